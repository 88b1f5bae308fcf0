/*
 * Checks that model, cabinet and capture files work when their paths hold characters a narrow
 * Windows path may not be able to express. Names are written as UTF-8 bytes, turned into
 * filesystem paths by the platform helpers and handed to the engine either as UTF-8 or in the
 * process's own code page. Both good and failing paths are tried, since reporting a failure must
 * cope with the same names. Helpers here find a name that the current code page can hold and skip
 * nothing silently when there is none.
 */
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/core/engine_test_support.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/temp_dir.h"
#include "neural/models/model_loader.h"
#include "nodes/builtin_amp_models.h"
#include "nodes/nam_amplifier_node.h"
#include "platform/platform_services.h"

namespace tavrix::test {
namespace {

namespace fs = std::filesystem;

// Folder and file names outside any single ANSI code page (Cyrillic, CJK, a symbol, a character
// beyond the 16-bit plane): the names a narrow Windows path cannot hold.
const std::string kFolderUtf8 = "Modelos \xD0\xB3\xD0\xB8\xD1\x82\xD0\xB0\xD1\x80\xD0\xB0 \xE9\x9F\xB3 \xE2\x98\x83";
// Written as byte escapes so that the source encoding does not matter. A hex escape runs on
// through following hex digits, so the character after one must not be 0-9 or a-f; here a space
// and a dot end them. The last four bytes form one character, which takes two UTF-16 units on
// Windows.
const std::string kFileUtf8 = "\xE5\xA3\xB0 amp \xF0\x9D\x84\x9E.nam";

// writeModel tells the test to put a valid model at the path; loads is the result expected from
// the engine. A row with the first true and the second false therefore fails for its name alone.
struct PathCase {
    const char* what;
    std::string relativeUtf8;  // under the test folder; empty: no file is written
    bool writeModel;
    bool loads;
};

TEST(ModelFilePaths, UserModelsWithNamesOutsideTheCodePageLoadOrReportTheirFailure) {
    TempDir dir;
    const fs::path folder = dir.path() / platform::pathFromUtf8(kFolderUtf8);
    fs::create_directories(folder);
    const PathCase cases[] = {
        {"a model under a non-ASCII name", kFolderUtf8 + "/" + kFileUtf8, true, true},
        {"a missing file under a non-ASCII name", kFolderUtf8 + "/ausente \xE2\x98\x83.nam", false, false},
        {"an unknown extension with non-ASCII letters", kFolderUtf8 + "/modelo.n\xC3\xA2m", true, false},
        {"a malformed file under a non-ASCII name", kFolderUtf8 + "/quebrado \xE9\x9F\xB3.nam", false, false},
    };
    // The malformed file is written by hand because its row has writeModel false, which would
    // otherwise leave it missing like the row for the absent file.
    writeTextFile(dir.path() / platform::pathFromUtf8(kFolderUtf8 + "/quebrado \xE9\x9F\xB3.nam"), "{ not json");

    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.path() / platform::pathFromUtf8(c.relativeUtf8);
        if (c.writeModel) writeModelFile(file, makeNamLstm(1, 4, 7, 0.5f));
        // A new engine for each row keeps the failure flag of one case from reaching the next.
        EnginePtr e = makePreparedEngine();
        const std::string utf8 = platform::pathToUtf8(file);
        tavrix_engine_select_nam_file(e.get(), utf8.c_str(), true);
        // Selecting leaves the load pending and this call carries it out, returning whether it
        // succeeded. The failure flag must then be the exact opposite.
        EXPECT_EQ(tavrix_engine_reload_nam_model_if_pending(e.get()), c.loads);
        EXPECT_EQ(tavrix_engine_nam_user_model_failed(e.get()), !c.loads);
        // The choice is settled either way: nothing stays pending.
        EXPECT_FALSE(tavrix_engine_reload_nam_model_if_pending(e.get()));
    }
}

TEST(ModelFilePaths, ExtensionIsTakenFromTheNameInItsOwnCharacters) {
    // The rows also fix two edge cases: a name that is only a dot and letters, such as .nam, has
    // no extension, and neither has a name without a dot. Results are compared as UTF-8 to avoid a
    // narrow conversion.
    const std::pair<std::string, std::string> rows[] = {
        {kFolderUtf8 + "/" + kFileUtf8, ".nam"},
#ifdef _WIN32
        {"/x/\xE2\x98\x83.json:stream", ".json"},  // an alternate stream
#else
        {"/x/\xE2\x98\x83.json:stream", ".json:stream"},
#endif
        {"/x/modelo.n\xC3\xA2m", ".n\xC3\xA2m"},
        {"/x/.nam", ""},
        {"/x/sem extensao", ""},
    };
    for (const auto& [path, extension] : rows)
        EXPECT_EQ(platform::pathToUtf8(VazevaReviv::modelFileExtension(platform::pathFromUtf8(path))), extension) << path;
}

TEST(ModelFilePaths, FailingBuiltinFolderWithSuchNamesDoesNotThrowOutOfPrepare) {
    TempDir dir;
    // The built-in model folder is shared by the process, so it is saved here and put back at the
    // end. The checks between are EXPECT, not ASSERT, because a failing ASSERT would return before
    // the restore.
    const fs::path saved = builtinModelDirectory();
    const fs::path folder = dir.path() / platform::pathFromUtf8(kFolderUtf8);
    fs::create_directories(folder / "lstm.nam");  // a folder under the file's name: found, and its load fails
    setBuiltinModelDirectory(folder);
    dsp::nodes::NamAmplifierNode node;
    // On Windows, path::string() can throw for characters the code page lacks, so building an
    // error message from this folder's name is enough to break prepare.
    EXPECT_NO_THROW(node.prepare(AudioConfig{48000.0, 128, 2}));
    EXPECT_FALSE(node.currentLoaded());
    // Only the file name of the unusable path is kept and looked up in the configured folder.
    EXPECT_EQ(resolveBuiltinModelPath("/nowhere/lstm.nam"), folder / "lstm.nam");
    setBuiltinModelDirectory(saved);
}

const fs::path kFactoryCabinet = fs::path(TAVRIX_SOURCE_DIR) / "assets" / "cabinet_irs" / "default_cabinet.wav";

TEST(ModelFilePaths, CabinetResponseUnderANonAsciiNameLoadsThroughTheUtf8Export) {
    TempDir dir;
    const fs::path folder = dir.path() / platform::pathFromUtf8(kFolderUtf8);
    fs::create_directories(folder);
    const fs::path ir = folder / platform::pathFromUtf8("caixa \xE5\xA3\xB0 \xF0\x9D\x84\x9E.wav");
    // A copy of a real response is used, so that a failed load points to the path and not to the
    // contents.
    fs::copy_file(kFactoryCabinet, ir);
    EnginePtr e = makePreparedEngine();
    EXPECT_TRUE(tavrix_engine_load_cabinet_ir_utf8(e.get(), platform::pathToUtf8(ir).c_str()));
    const fs::path missing = folder / platform::pathFromUtf8("ausente \xE2\x98\x83.wav");
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir_utf8(e.get(), platform::pathToUtf8(missing).c_str()));
}

// The path as the system spells it in the process's file-system code page, or nothing when the
// page cannot hold every character of it (checked by converting back).
std::optional<std::string> inProcessCodePage(const fs::path& p) {
#if defined(_WIN32)
    // Windows can switch its narrow file functions between the ANSI and OEM code pages; the
    // conversion must use the one in force.
    const UINT page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const std::wstring& wide = p.native();
    // The first call has no output buffer and returns the size needed. As the length is given
    // explicitly, no terminator is counted.
    const int n = WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), n, nullptr, nullptr);
    const int m = MultiByteToWideChar(page, 0, narrow.data(), n, nullptr, 0);
    std::wstring back(static_cast<std::size_t>(std::max(m, 0)), L'\0');
    MultiByteToWideChar(page, 0, narrow.data(), n, back.data(), m);
    // The conversion replaces characters it cannot hold, for instance with a question mark,
    // without failing. Converting back and comparing exposes that.
    if (back != wide) return std::nullopt;
    return narrow;
#else
    return p.native();  // UTF-8 here
#endif
}

TEST(ModelFilePaths, NarrowExportsTakeThePathInTheProcessCodePage) {
    // Letters outside ASCII from the Latin, Cyrillic, Greek and CJK pages: the first the process's
    // page holds names the folder, so its narrow form has bytes above 0x7F.
    const char* const names[] = {"ac\xC3\xBAstica \xC3\xA7\xC3\xA3o", "\xD0\xB3\xD0\xB8\xD1\x82\xD0\xB0\xD1\x80\xD0\xB0",
                                 "\xCE\xAE\xCF\x87\xCE\xBF\xCF\x82", "\xE9\x9F\xB3\xE7\xAE\xB1"};
    TempDir dir;
    fs::path folder;
    for (const char* name : names) {
        const fs::path candidate = dir.path() / platform::pathFromUtf8(name);
        // The whole candidate is tested, temporary folder included, since the complete path is
        // what the exports receive.
        if (inProcessCodePage(candidate)) {
            folder = candidate;
            break;
        }
    }
    ASSERT_FALSE(folder.empty()) << "the process code page holds none of the names";
    fs::create_directories(folder);
    // The file names added below are plain ASCII, so once the folder converts, these paths convert
    // too and the optionals can be dereferenced.
    const fs::path ir = folder / "gabinete.wav";
    fs::copy_file(kFactoryCabinet, ir);
    const std::string narrowIr = *inProcessCodePage(ir);
    // Confirms that the path really has non-ASCII bytes. The cast is needed because char may be
    // signed, which makes such bytes negative.
    ASSERT_NE(std::find_if(narrowIr.begin(), narrowIr.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }),
              narrowIr.end());

    EnginePtr player = makePreparedEngine();  // at the response's own rate
    EXPECT_TRUE(tavrix_engine_load_cabinet_ir(player.get(), narrowIr.c_str()));
    // The temporary string lives until the end of the full expression, so the pointer from c_str()
    // stays valid for the call.
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir(player.get(), inProcessCodePage(folder / "ausente.wav")->c_str()));

    // The capture fills sooner at the lowest rate.
    EnginePtr e = makePreparedEngine(8000.0, 1024, 2);
    StereoBlock b(1024, 0.1f, 0.1f);
    // The limit of 1000 blocks, 1024000 frames or 128 seconds of audio at 8 kHz, ends the loop if
    // the capture never completes; the ASSERT then reports it.
    for (int i = 0; i < 1000 && !tavrix_engine_is_dry_wet_capture_complete(e.get()); ++i) process(e.get(), b);
    ASSERT_TRUE(tavrix_engine_is_dry_wet_capture_complete(e.get()));
    const fs::path dry = folder / "seco.wav", wet = folder / "molhado.wav";
    EXPECT_TRUE(tavrix_engine_write_dry_wet_capture(e.get(), inProcessCodePage(dry)->c_str(), inProcessCodePage(wet)->c_str()));
    // Looked up through the original paths, not the narrow ones, so a file created under a garbled
    // name would not be found.
    EXPECT_TRUE(fs::is_regular_file(dry));
    EXPECT_TRUE(fs::is_regular_file(wet));
}

TEST(ModelFilePaths, Utf8PathConversionsAndTheExecutableFolder) {
    const std::string utf8 = kFolderUtf8 + "/" + kFileUtf8;
    const fs::path p = platform::pathFromUtf8(utf8);
    EXPECT_EQ(platform::pathToUtf8(p), utf8);
    // Splitting off the file name must work on the converted path, with no byte of a multi-byte
    // character taken for a separator.
    EXPECT_EQ(p.filename(), platform::pathFromUtf8(kFileUtf8));
#if !defined(_WIN32)
    EXPECT_EQ(platform::pathToCodePage(p), utf8);  // the file-system code page is UTF-8 here
#endif

    const std::string exe = platform::executablePath();
    // Checked first because fs::equivalent throws when a path does not exist. It compares the
    // files themselves, so a different spelling of the same path still passes.
    ASSERT_FALSE(exe.empty());
#if defined(_WIN32)
    EXPECT_TRUE(fs::equivalent(platform::pathFromUtf8(exe), fs::path(TAVRIX_OUTPUT_DIR) / "tavrix_engine_tests.exe"));
#else
    EXPECT_TRUE(fs::equivalent(platform::pathFromUtf8(exe), fs::read_symlink("/proc/self/exe")));
#endif
    // Compared as paths, so a trailing separator on the folder would count as a difference.
    EXPECT_EQ(platform::pathFromUtf8(platform::executableDirectory()), platform::pathFromUtf8(exe).parent_path());
}

}  // namespace
}  // namespace tavrix::test
