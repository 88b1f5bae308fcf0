/*
 * Starts the headless tone library program as a child process, reads its exit code and the JSON it
 * prints, then checks the folders it left on disk. Without TAVRIX_TONE_LIBRARY_TOOL at build time
 * the runners do nothing and the fixture skips the tests. The first test follows one library from
 * import, through an opening that rebuilds a removed index, to an opening refused while this
 * process holds the lock. The second copies a prepared library afresh for each run, plants a
 * special file over its index or backup, and limits the program's time and bytes.
 */
#include "tone_library_fixture.h"

#include "core/files/regular_file.h"
#include "features/tone_library/infrastructure/tone_library_store.h"
#include "tone_special_files_support.h"
#include "wav_ir_test_support.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QProcess>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

namespace tavrix::tone_test {
namespace {

using Json = nlohmann::ordered_json;

struct ToolRun {
    // Stays -1 when there was no run or it was killed, so a check for 0, 1 or 2 cannot pass by
    // accident.
    int exitCode = -1;
    std::string out;
};

ToolRun runTool(const QStringList& args) {
#if defined(TAVRIX_TONE_LIBRARY_TOOL)
    QProcess tool;
    tool.start(QStringLiteral(TAVRIX_TONE_LIBRARY_TOOL), args);
    EXPECT_TRUE(tool.waitForFinished(120000));
    return {tool.exitCode(), tool.readAllStandardOutput().toStdString()};
#else
    (void)args;
    return {};
#endif
}

// The same, ended (and failed) when it has not answered within the bound or has written far more
// under `watched` than the library holds.
ToolRun runToolWatched(const QStringList& args, const QString& watched) {
#if defined(TAVRIX_TONE_LIBRARY_TOOL)
    QProcess tool;
    tool.start(QStringLiteral(TAVRIX_TONE_LIBRARY_TOOL), args);
    const QDeadlineTimer deadline(kToneSpecialAnswerMs);
    // waitForFinished also returns false when the process has already ended or never started, so
    // the state is checked too; otherwise such a run would be polled until the deadline. The 50 ms
    // wait is the polling interval.
    while (!tool.waitForFinished(50) && tool.state() != QProcess::NotRunning) {
        // Measured on each round, because a copy from /dev/zero never ends by itself and could
        // fill the disk before the time limit.
        const qint64 bytes = toneBytesUnder(watched);
        if (!deadline.hasExpired() && bytes <= kToneSpecialMostBytes) continue;
        tool.kill();
        tool.waitForFinished(30000);
        ADD_FAILURE() << args.join(' ').toStdString() << ": "
                      << (bytes > kToneSpecialMostBytes ? "wrote far past the files it copies"
                                                        : "no answer within 30 s");
        return {};
    }
    return {tool.exitCode(), tool.readAllStandardOutput().toStdString()};
#else
    (void)args;
    (void)watched;
    return {};
#endif
}

// A small LSTM of one cell (16 weights) the analysis and the probe accept; `last` tells copies apart.
QByteArray toolTestModel(int last) {
    // The digits go after "0." in the last weight: 1 ends the list in 0.1 and 2 in 0.2. The bytes
    // then differ, and so do the ids, which are taken from the contents.
    return "{\"version\":\"0.5.4\",\"architecture\":\"LSTM\",\"config\":{\"num_layers\":1,\"hidden_size\":1},"
           "\"sample_rate\":48000,\"metadata\":{\"loudness\":-10,\"gear_type\":\"amp\"},"
           "\"weights\":[0.5,0.1,0.2,0.3,0.1,0.2,0.3,0.4,0.5,0.1,0.2,0.3,0.4,0.5,0.9,0." +
           QByteArray::number(last) + "]}";
}

// Recreates the tree file by file under `to`, making parent folders on the way; empty folders are
// not carried over. QFile::copy does not overwrite, so `to` must be a new path.
void copyToolTestFolder(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        ASSERT_TRUE(QFile::copy(file, target)) << target.toStdString();
    }
}

class ToneLibraryToolTest : public ToneLibraryFixture {
protected:
    void SetUp() override {
#if !defined(TAVRIX_TONE_LIBRARY_TOOL)
        // GTEST_SKIP returns from SetUp, so neither the base fixture's set-up nor the test body
        // runs.
        GTEST_SKIP() << "the headless entry is not built here";
#endif
        ToneLibraryFixture::SetUp();
    }
};

TEST_F(ToneLibraryToolTest, ImportsOpensAndAnswersBusy) {
    // A small LSTM of one cell (16 weights) and a 44.1 kHz 16-bit response: the analysis and the
    // probe accept the model, the conversion makes the response's engine copy.
    const QByteArray model =
        "{\"version\":\"0.5.4\",\"architecture\":\"LSTM\",\"config\":{\"num_layers\":1,\"hidden_size\":1},"
        "\"sample_rate\":48000,\"metadata\":{\"loudness\":-10,\"gear_type\":\"amp\"},"
        "\"weights\":[0.5,0.1,0.2,0.3,0.1,0.2,0.3,0.4,0.5,0.1,0.2,0.3,0.4,0.5,0.9,0.01]}";
    const std::string wavText = wav_ir_test::wav(wav_ir_test::response(4000), 1, 1, 44100, 16);
    const QByteArray cabinet(wavText.data(), static_cast<qsizetype>(wavText.size()));
    const QString folder = sources + "/pasta";
    writeAll(folder + "/amp.nam", model);
    writeAll(folder + "/cab.wav", cabinet);
    writeAll(folder + "/notas.txt", "texto");
    const QString copy = source("copia.wav", cabinet);
    const ToolRun imported = runTool({"import", "--root", root, folder, copy});
    EXPECT_EQ(imported.exitCode, 0) << imported.out;
    ASSERT_EQ(std::count(imported.out.begin(), imported.out.end(), '\n'), 1) << imported.out;
    const Json answer = Json::parse(imported.out);
    // These are amp.nam, cab.wav and copia.wav; notas.txt in the folder is passed over without
    // becoming a candidate.
    ASSERT_EQ(answer["candidates"].size(), 3u);
    std::map<std::string, Json> byName;
    for (const auto& c : answer["candidates"])
        byName[QFileInfo(QString::fromStdString(c["sourcePath"].get<std::string>())).fileName().toStdString()] = c;
    EXPECT_EQ(byName["amp.nam"]["status"], "imported") << imported.out;
    EXPECT_EQ(byName["amp.nam"]["message"], "Adicionado.");
    EXPECT_EQ(byName["amp.nam"]["id"], sha(model));
    EXPECT_TRUE(byName["amp.nam"]["blockReason"].is_null());
    EXPECT_EQ(byName["cab.wav"]["message"], "Adicionado.");
    // Each file's findings as the analysis words them.
    EXPECT_EQ(byName["cab.wav"]["findings"][0],
              (Json{{"code", "ir_resample"},
                    {"severity", "limitation"},
                    {"message", "Taxa de 44,1 kHz será convertida para 48 kHz numa cópia. O arquivo original não muda."},
                    {"guidance", nullptr}}));
    // Blocked as a duplicate although cab.wav arrived only in this same import; a blocked
    // candidate has neither status nor id.
    EXPECT_EQ(byName["copia.wav"]["blockReason"], "Já está na biblioteca.");
    EXPECT_TRUE(byName["copia.wav"]["status"].is_null());
    EXPECT_TRUE(byName["copia.wav"]["id"].is_null());
    // The engine copy: float 32-bit mono 48 kHz, levelled, and its steps in order.
    const std::string cabId = byName["cab.wav"]["id"].get<std::string>();
    QFile converted(root + "/convertidos/" + QString::fromStdString(cabId) + ".wav");
    ASSERT_TRUE(converted.open(QIODevice::ReadOnly));
    const QByteArray engineCopy = converted.readAll();
    // A 44-byte header and four bytes for each sample: 4000 * 48000 / 44100 is about 4353.7, taken
    // to 4354, which makes 17460 bytes.
    EXPECT_EQ(engineCopy.size(), 44 + 4 * 4354);  // 4000 samples at 44.1 kHz are 4354 at 48 kHz
    // Bytes 20 and 21 of a WAV header hold the format tag, low byte first; 3 means IEEE float. The
    // length is given because the second byte is zero and would end the literal.
    EXPECT_EQ(engineCopy.mid(20, 2), QByteArray("\x03\x00", 2));
    QFile index(root + "/library.json");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const Json items = Json::parse(index.readAll().toStdString())["items"];
    for (const Json& item : items) {
        if (item["id"] != cabId) continue;
        ASSERT_EQ(item["conversion"]["steps"].size(), 2u) << item.dump();
        EXPECT_EQ(item["conversion"]["steps"][0], "Taxa convertida de 44,1 kHz para 48 kHz.");
    }

    // An import cut short before the index was written is rebuilt from the sidecars.
    QFile::remove(root + "/library.json");
    // The backup has to go as well, or the opening would read that instead of rebuilding.
    QFile::remove(root + "/library.json.bak");
    // A leftover in the staging folder, which the opening clears and counts as stagingCleaned.
    writeAll(root + "/preparo/x.1.part", "sobra");
    const ToolRun opened = runTool({"open", "--root", root});
    EXPECT_EQ(opened.exitCode, 0);
    // Compared as text, so the order of the fields and the single closing line break count too.
    // The two rebuilt items are the model and the response.
    EXPECT_EQ(opened.out,
              "{\"indexSource\":\"none\",\"stagingCleaned\":1,\"rebuilt\":2,\"missingCopies\":0,\"unreadable\":0,"
              "\"items\":2}\n");

    ToneLibraryStore holder(root);
    // The lock is held in this process while the program runs in another. Exit code 2 tells busy
    // apart from the 1 given for a wrong command.
    holder.openAndLock();
    const ToolRun busy = runTool({"open", "--root", root});
    EXPECT_EQ(busy.exitCode, 2);
    EXPECT_EQ(busy.out, std::string("{\"busy\":true,\"error\":\"") + ToneLibraryBusyException::kText + "\"}\n");
    holder.close();

    const ToolRun wrong = runTool({"apagar"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_TRUE(Json::parse(wrong.out).contains("error"));
}

// A FIFO, a folder or a link to /dev/zero where the tool finds the index or its backup: open and
// import each answer, the library opens from what reads, and nothing is copied past its length.
TEST_F(ToneLibraryToolTest, SpecialFilesInPlaceOfTheIndexOrItsBackup) {
    const QString made = dir.path() + "/feita";
    ASSERT_EQ(runTool({"import", "--root", made, source("um.nam", toolTestModel(1))}).exitCode, 0);
    ASSERT_EQ(runTool({"import", "--root", made, source("dois.nam", toolTestModel(2))}).exitCode, 0);
    const QString third = source("tres.nam", toolTestModel(3));
    ASSERT_TRUE(QFileInfo::exists(made + "/library.json.bak"));

    struct Case {
        const char* file;
        bool damagedIndex;       // library.json does not read, so the backup is read
        const char* openSource;  // what `open` reports
    };
    // A bad index sends the opening to the backup, a bad backup goes unread while the index is
    // good, and with both bad the source is none.
    const std::vector<Case> cases = {
        {"library.json", false, "backup"},
        {"library.json.bak", false, "main"},
        {"library.json.bak", true, "none"},
    };
    int run = 0;
    for (const Case& c : cases) {
        for (const ToneSpecialKind kind : {ToneSpecialKind::fifo, ToneSpecialKind::folder, ToneSpecialKind::zeroLink}) {
            for (const char* command : {"open", "import"}) {
                const std::string what = std::string(command) + ": " + toneSpecialName(kind) + " as " + c.file +
                                         (c.damagedIndex ? " behind a damaged index" : "");
                SCOPED_TRACE(what);
                const QString at = dir.path() + "/lib" + QString::number(++run);
                copyToolTestFolder(made, at);
                // Read before planting, since in two of the cases the special file takes the
                // backup's place.
                const QByteArray goodBackup = readAll(at + "/library.json.bak");
                if (c.damagedIndex) writeAll(at + "/library.json", "{");
                plantToneSpecial(at + "/" + c.file, kind);

                QStringList args{command, "--root", at};
                if (std::string(command) == "import") args << third;
                // The watch covers the whole temporary folder, so bytes written outside this run's
                // library are counted as well.
                const ToolRun ran = runToolWatched(args, dir.path());
                ASSERT_EQ(ran.exitCode, 0) << ran.out;
                // With exceptions off, text that is not JSON gives a discarded value; the next
                // check then fails and shows the output.
                const Json answer = Json::parse(ran.out, nullptr, false);
                ASSERT_TRUE(answer.is_object()) << ran.out;
                if (std::string(command) == "open") {
                    EXPECT_EQ(answer.value("indexSource", ""), c.openSource) << ran.out;
                    EXPECT_EQ(answer.value("items", 0), 2) << ran.out;
                    // The opening restored the index from the good backup and kept it as it was.
                    if (std::string(c.file) == "library.json") {
                        EXPECT_EQ(readAll(at + "/library.json.bak"), goodBackup);
                    }
                } else {
                    ASSERT_TRUE(answer.contains("candidates")) << ran.out;
                    EXPECT_EQ(answer["candidates"][0].value("status", ""), "imported") << ran.out;
                    EXPECT_EQ(ToneLibraryStore(at).loadIndex().items.size(), 3u);
                }
                EXPECT_TRUE(tavrixIsRegularFile(at + "/library.json"));
                EXPECT_NE(tavrixPathKind(at + "/library.json.bak"), TavrixPathKind::other);
                // QDir::System is needed for the listing to include FIFOs and links to devices.
                // One match means the planted entry was set aside under a new name, once.
                const QStringList aside =
                    QDir(at).entryList({QString(c.file) + ".damaged-*"}, QDir::AllEntries | QDir::System);
                EXPECT_EQ(aside.size(), 1);
                EXPECT_LT(toneBytesUnder(at), 1 << 20);
            }
        }
    }
}

}  // namespace
}  // namespace tavrix::tone_test
