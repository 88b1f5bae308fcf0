#include <gtest/gtest.h>

#include <filesystem>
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
const std::string kFileUtf8 = "\xE5\xA3\xB0 amp \xF0\x9D\x84\x9E.nam";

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
    writeTextFile(dir.path() / platform::pathFromUtf8(kFolderUtf8 + "/quebrado \xE9\x9F\xB3.nam"), "{ not json");

    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.path() / platform::pathFromUtf8(c.relativeUtf8);
        if (c.writeModel) writeModelFile(file, makeNamLstm(1, 4, 7, 0.5f));
        EnginePtr e = makePreparedEngine();
        const std::string utf8 = platform::pathToUtf8(file);
        tavrix_engine_select_nam_file(e.get(), utf8.c_str(), true);
        EXPECT_EQ(tavrix_engine_reload_nam_model_if_pending(e.get()), c.loads);
        EXPECT_EQ(tavrix_engine_nam_user_model_failed(e.get()), !c.loads);
        // The choice is settled either way: nothing stays pending.
        EXPECT_FALSE(tavrix_engine_reload_nam_model_if_pending(e.get()));
    }
}

TEST(ModelFilePaths, ExtensionIsTakenFromTheNameInItsOwnCharacters) {
    const std::pair<std::string, std::string> rows[] = {
        {kFolderUtf8 + "/" + kFileUtf8, ".nam"},
        {"/x/\xE2\x98\x83.json:stream", ".json"},
        {"/x/modelo.n\xC3\xA2m", ".n\xC3\xA2m"},
        {"/x/.nam", ""},
        {"/x/sem extensao", ""},
    };
    for (const auto& [path, extension] : rows)
        EXPECT_EQ(platform::pathToUtf8(VazevaReviv::modelFileExtension(platform::pathFromUtf8(path))), extension) << path;
}

TEST(ModelFilePaths, FailingBuiltinFolderWithSuchNamesDoesNotThrowOutOfPrepare) {
    TempDir dir;
    const fs::path saved = builtinModelDirectory();
    const fs::path folder = dir.path() / platform::pathFromUtf8(kFolderUtf8);
    fs::create_directories(folder / "lstm.nam");  // a folder under the file's name: found, and its load fails
    setBuiltinModelDirectory(folder);
    dsp::nodes::NamAmplifierNode node;
    EXPECT_NO_THROW(node.prepare(AudioConfig{48000.0, 128, 2}));
    EXPECT_FALSE(node.currentLoaded());
    EXPECT_EQ(resolveBuiltinModelPath("/nowhere/lstm.nam"), folder / "lstm.nam");
    setBuiltinModelDirectory(saved);
}

TEST(ModelFilePaths, Utf8PathConversionsAndTheExecutableFolder) {
    const std::string utf8 = kFolderUtf8 + "/" + kFileUtf8;
    const fs::path p = platform::pathFromUtf8(utf8);
    EXPECT_EQ(platform::pathToUtf8(p), utf8);
    EXPECT_EQ(p.filename(), platform::pathFromUtf8(kFileUtf8));
#if !defined(_WIN32)
    EXPECT_EQ(platform::pathToCodePage(p), utf8);  // the file-system code page is UTF-8 here
#endif

    const std::string exe = platform::executablePath();
    ASSERT_FALSE(exe.empty());
#if defined(_WIN32)
    EXPECT_TRUE(fs::equivalent(platform::pathFromUtf8(exe), fs::path(TAVRIX_OUTPUT_DIR) / "tavrix_engine_tests.exe"));
#else
    EXPECT_TRUE(fs::equivalent(platform::pathFromUtf8(exe), fs::read_symlink("/proc/self/exe")));
#endif
    EXPECT_EQ(platform::pathFromUtf8(platform::executableDirectory()), platform::pathFromUtf8(exe).parent_path());
}

}  // namespace
}  // namespace tavrix::test
