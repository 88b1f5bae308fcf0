// Diagnostic log files: rotation, archive, size limit, queue limit and line format.

#include "platform/windows/wide_text.h"
#include "sim_fixture.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavrix::dsp::platform::windows::test {
namespace {
namespace fs = std::filesystem;

// A private root for each test. The process id separates parallel runs and the clock ticks
// separate tests within one run. Each test declares it after the simulator, so the folder is
// removed first.
struct TempRoot {
    fs::path path;
    TempRoot() {
        path = fs::temp_directory_path() / ("tavrix_log_test_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path);
    }
    ~TempRoot() {
        std::error_code ec;
        // The overload with an error code does not throw, which matters in a destructor; a file
        // that cannot be deleted is left behind without failing the test.
        fs::remove_all(path, ec);
    }
    // Mirrors the folders that the log creates below its root, so both have to change together.
    fs::path logs() const { return path / "TAVRIX" / "logs"; }
};

// Binary mode keeps the byte counts exact. A file that cannot be opened reads as an empty string,
// so an empty result alone does not prove that the file exists.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Counts newline characters, so a last line without its newline is not included.
size_t countLinesIn(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// Two logs on the same root stand for two runs of the program: creating the second one moves the
// first one's file aside and archives a copy.
TEST(DiagnosticLogFiles, SecondRunKeepsThePreviousLogAndArchivesIt) {
    winsim::Sim sim;
    TempRoot root;
    DiagnosticLog* first = DiagnosticLog::createForTest(root.path);
    first->write("primeira execucao");
    // The line has to be on disk before the modification time is read and before the second log
    // rotates the file.
    first->waitIdle();
    const fs::path log = root.logs() / "tavrix_audio.log";
    ASSERT_TRUE(fs::exists(log));
    // The archive is named after the log's last write in local time, not after the moment of
    // rotation. The time must be read now, because creating the second log replaces this file.
    const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(log));
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[64];
    std::snprintf(name, sizeof name, "sessao_%04d-%02d-%02d_%02d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);

    DiagnosticLog* second = DiagnosticLog::createForTest(root.path);
    EXPECT_EQ(second->logPathUtf8(), log.string());
    const std::string previous = readFile(root.logs() / "tavrix_audio_anterior.log");
    EXPECT_NE(previous.find("primeira execucao\n"), std::string::npos);
    EXPECT_EQ(readFile(root.logs() / "testes_de_interface" / name), previous);
    EXPECT_EQ(readFile(log), "");
}

// The folder starts exactly full, and the previous run leaves two files to archive. 300 + 2 is two
// over the limit, so the two oldest names must go and the third must survive.
TEST(DiagnosticLogFiles, KeepsAtMostThreeHundredArchives) {
    winsim::Sim sim;
    TempRoot root;
    const fs::path history = root.logs() / "testes_de_interface";
    fs::create_directories(history);
    for (int i = 0; i < 300; ++i) {
        char name[64];
        // Minutes and seconds come from i, so 61 gives 00-01-01. The names are distinct and sort
        // in order of time.
        std::snprintf(name, sizeof name, "sessao_1999-01-01_00-%02d-%02d.log", i / 60, i % 60);
        std::ofstream(history / name) << "x";
    }
    std::ofstream(root.logs() / "tavrix_audio.log") << "run\n";
    std::ofstream(root.logs() / "tavrix_audio_continuacao.log") << "more\n";
    // There is no waitIdle before the checks, so archiving and trimming must be finished when
    // creation returns.
    DiagnosticLog::createForTest(root.path);
    size_t count = 0;
    for (auto& e : fs::directory_iterator(history)) count += e.path().extension() == ".log";
    EXPECT_EQ(count, 300u);
    EXPECT_FALSE(fs::exists(history / "sessao_1999-01-01_00-00-00.log"));
    EXPECT_FALSE(fs::exists(history / "sessao_1999-01-01_00-00-01.log"));  // the continuation copy counted too
    EXPECT_TRUE(fs::exists(history / "sessao_1999-01-01_00-00-02.log"));
    EXPECT_FALSE(fs::exists(root.logs() / "tavrix_audio_continuacao.log"));
}

TEST(DiagnosticLogFiles, ContinuesInASecondFileAtThreeMebibytes) {
    winsim::Sim sim;
    TempRoot root;
    DiagnosticLog* log = DiagnosticLog::createForTest(root.path);
    const std::string body(1000, 'x');  // 13 + 1000 + 1 = 1014 bytes a line
    for (int i = 0; i < 3200; ++i) {
        log->write(body.c_str());
        // Draining every 1000 lines keeps the queue far below its limit of 4096, so no line is
        // lost and the byte counts are exact.
        if (i % 1000 == 999) log->waitIdle();
    }
    log->waitIdle();
    const std::string main = readFile(root.logs() / "tavrix_audio.log");
    const std::string limit = "[LOG] limite de tamanho atingido, continua em tavrix_audio_continuacao.log\n";
    ASSERT_EQ(limit.size(), 75u);
    // The 75 bytes are the notice alone, so it is written without the time that starts the other
    // lines.
    EXPECT_EQ(main.size(), 3103u * 1014u + 75u);
    EXPECT_EQ(main.substr(main.size() - 75), limit);
    EXPECT_EQ(countLinesIn(readFile(root.logs() / "tavrix_audio_continuacao.log")), 97u);
}

// When the queue is full the newest lines are refused and the waiting ones kept: 0 to 4095 survive
// and the last 904 are lost. The exact count also shows that no extra line is written about the
// loss.
TEST(DiagnosticLogFiles, LinesBeyondFourThousandNinetySixWaitingAreLost) {
    winsim::Sim sim;
    TempRoot root;
    DiagnosticLog* log = DiagnosticLog::createForTest(root.path);
    // The writer is held before the first line; otherwise it would drain the queue during the loop
    // and the number lost would depend on timing.
    log->holdWriter(true);
    for (int i = 0; i < 5000; ++i) log->write(("linha " + std::to_string(i)).c_str());
    log->holdWriter(false);
    log->waitIdle();
    const std::string text = readFile(root.logs() / "tavrix_audio.log");
    EXPECT_EQ(countLinesIn(text), 4096u);
    // The leading space ties the text to the end of the time field, so the whole message is
    // matched.
    EXPECT_NE(text.find(" linha 4095\n"), std::string::npos);
    EXPECT_EQ(text.find(" linha 4096\n"), std::string::npos);
}

// Lines from the audio thread wait in a ring of their own with kAudioSlots places. The texts 1023
// and 1024 below rely on that constant being 1024 and have to change with it.
TEST(DiagnosticLogFiles, AudioThreadLinesBeyondTheRingAreDroppedAndCounted) {
    winsim::Sim sim;
    TempRoot root;
    DiagnosticLog* log = DiagnosticLog::createForTest(root.path);
    log->holdWriter(true);
    const size_t total = DiagnosticLog::kAudioSlots + 5;
    for (size_t i = 0; i < total; ++i) log->writeFromAudioThread(("audio " + std::to_string(i)).c_str());
    // The writer is still held, so the drops are counted at the moment of writing and not when the
    // ring is drained.
    EXPECT_EQ(log->droppedAudioLines(), 5u);
    ::testing::internal::CaptureStderr();
    // Stderr is captured before the writer is released and after all lines were queued. Finding
    // "audio 0" there shows that the echo comes from the writer and not from the audio thread's
    // call.
    log->holdWriter(false);
    log->waitIdle();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string text = readFile(root.logs() / "tavrix_audio.log");
    EXPECT_EQ(countLinesIn(text), DiagnosticLog::kAudioSlots);
    EXPECT_NE(text.find(" audio 1023\n"), std::string::npos);
    EXPECT_EQ(text.find(" audio 1024\n"), std::string::npos);
    EXPECT_NE(err.find("[TAVRIX_WIN] audio 0\n"), std::string::npos);
}

// The simulated clock is fixed and not advanced, so the whole file can be compared. Hours, minutes
// and seconds have two digits and milliseconds three, so 7 becomes 007; the date does not appear
// in the line.
TEST(DiagnosticLogFiles, LinesStartWithTheLocalTimeOfQueueing) {
    winsim::Sim sim;
    SYSTEMTIME t{};
    t.wYear = 2025;
    t.wMonth = 3;
    t.wDay = 4;
    t.wHour = 14;
    t.wMinute = 5;
    t.wSecond = 9;
    t.wMilliseconds = 7;
    sim.setLocalTimeBase(t);
    TempRoot root;
    DiagnosticLog* log = DiagnosticLog::createForTest(root.path);
    log->write("ola");
    log->waitIdle();
    EXPECT_EQ(readFile(root.logs() / "tavrix_audio.log"), "14:05:09.007 ola\n");
}

TEST(DiagnosticLogFiles, NoKnownFolderMeansNoFilesAndNoPath) {
    winsim::Sim sim;
    sim.addFault({"SHGetKnownFolderPath", L"", 1, INT_MAX, -1, E_FAIL});
    // Without an explicit root the log asks for the known folder, and that call fails here. Both
    // paths are then empty, and a later write is dropped while waitIdle still returns.
    DiagnosticLog* log = DiagnosticLog::createForTest(std::nullopt);
    EXPECT_EQ(log->logPathUtf8(), "");
    EXPECT_EQ(log->folderUtf8(), "");
    log->write("perdida");
    log->waitIdle();
    EXPECT_EQ(sim.coTaskMemBalance(), 0);
}

TEST(DiagnosticLogFiles, KnownFolderIsTheStateFolderHere) {
    winsim::Sim sim;
    TempRoot root;
    // With no explicit root, the log must place its usual folders below whatever the known folder
    // call returns. The memory balance shows that the returned path was released.
    sim.setKnownFolderRoot(root.path.wstring());
    DiagnosticLog* log = DiagnosticLog::createForTest(std::nullopt);
    EXPECT_EQ(log->logPathUtf8(), (root.logs() / "tavrix_audio.log").string());
    EXPECT_EQ(sim.coTaskMemBalance(), 0);
}

// A new user has no ~/.local/state yet; Windows always has local application data.
TEST(DiagnosticLogFiles, AMissingStateFolderIsCreated) {
    winsim::Sim sim;
    TempRoot root;
    const fs::path state = root.path / "home" / ".local" / "state";
    // The value is copied before setenv, which may invalidate the pointer from getenv. An empty
    // value is treated like an unset one when it is restored.
    const std::string saved = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    // Three levels below the root are missing, so creation has to make the whole chain. The
    // variable is restored directly afterwards, and the later write still reaches the folder found
    // at creation.
    DiagnosticLog* log = DiagnosticLog::createForTest(std::nullopt);
    if (saved.empty()) ::unsetenv("XDG_STATE_HOME");
    else ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    log->write("primeira linha");
    log->waitIdle();
    EXPECT_EQ(log->logPathUtf8(), (state / "TAVRIX" / "logs" / "tavrix_audio.log").string());
    EXPECT_NE(readFile(state / "TAVRIX" / "logs" / "tavrix_audio.log").find("primeira linha"), std::string::npos);
}

TEST_F(SimTest, AppNotesAreOneLineCutOnACharacterBoundary) {
    const std::string text(600, 'a');
    logAppNote(text.c_str());
    // The limit of 511 bytes includes the prefix: "APP " takes 4, which leaves 507 of the 600
    // characters.
    EXPECT_TRUE(hasLine("APP " + std::string(507, 'a')));
    logAppNote("linha 1\r\nlinha 2");
    // Carriage return and line feed each become one space, hence the two spaces between the parts.
    EXPECT_TRUE(hasLine("APP linha 1  linha 2"));
    // 506 ASCII bytes then a two-byte character straddling the 511-byte limit: it is left out.
    const std::string straddle = std::string(506, 'b') + "\xC3\xA7" + "c";
    // The prefix and the 506 letters make 510 bytes and the next character needs two more, which
    // gives 512. The text is cut there, so the "c" behind it is dropped too, although one byte was
    // free.
    logAppNote(straddle.c_str());
    EXPECT_TRUE(hasLine("APP " + std::string(506, 'b')));
    logAppNote(nullptr);
    EXPECT_FALSE(diagnosticLogPath().empty());
}

TEST(WideText, ConversionsRefuseMalformedText) {
    winsim::Sim sim;
    bool ok = false;
    EXPECT_EQ(utf8ToWide("Configura\xC3\xA7\xC3\xA3o", &ok), L"Configura\u00E7\u00E3o");
    EXPECT_TRUE(ok);
    // A lead byte without its continuation makes the whole conversion fail with an empty result.
    // The flag was true from the call above, so this also shows that failure resets it.
    EXPECT_EQ(utf8ToWide("\xC3", &ok), L"");
    EXPECT_FALSE(ok);
    EXPECT_EQ(wideToUtf8(L"\u00E7", &ok), "\xC3\xA7");
    EXPECT_TRUE(ok);
    // "ab" uses two of the three bytes and the next character needs two, so it is left out whole
    // and the result is shorter than the limit.
    EXPECT_EQ(wideToUtf8Limited(L"ab\u00E7", 3), "ab");
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
