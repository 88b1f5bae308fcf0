#include "tone_library_fixture.h"

#include "features/tone_library/infrastructure/tone_library_store.h"
#include "wav_ir_test_support.h"

#include <QProcess>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

namespace tavrix::tone_test {
namespace {

using Json = nlohmann::ordered_json;

struct ToolRun {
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

class ToneLibraryToolTest : public ToneLibraryFixture {
protected:
    void SetUp() override {
#if !defined(TAVRIX_TONE_LIBRARY_TOOL)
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
    EXPECT_EQ(byName["copia.wav"]["blockReason"], "Já está na biblioteca.");
    EXPECT_TRUE(byName["copia.wav"]["status"].is_null());
    EXPECT_TRUE(byName["copia.wav"]["id"].is_null());
    // The engine copy: float 32-bit mono 48 kHz, levelled, and its steps in order.
    const std::string cabId = byName["cab.wav"]["id"].get<std::string>();
    QFile converted(root + "/convertidos/" + QString::fromStdString(cabId) + ".wav");
    ASSERT_TRUE(converted.open(QIODevice::ReadOnly));
    const QByteArray engineCopy = converted.readAll();
    EXPECT_EQ(engineCopy.size(), 44 + 4 * 4354);  // 4000 samples at 44.1 kHz are 4354 at 48 kHz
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
    QFile::remove(root + "/library.json.bak");
    writeAll(root + "/preparo/x.1.part", "sobra");
    const ToolRun opened = runTool({"open", "--root", root});
    EXPECT_EQ(opened.exitCode, 0);
    EXPECT_EQ(opened.out,
              "{\"indexSource\":\"none\",\"stagingCleaned\":1,\"rebuilt\":2,\"missingCopies\":0,\"unreadable\":0,"
              "\"items\":2}\n");

    ToneLibraryStore holder(root);
    holder.openAndLock();
    const ToolRun busy = runTool({"open", "--root", root});
    EXPECT_EQ(busy.exitCode, 2);
    EXPECT_EQ(busy.out, std::string("{\"busy\":true,\"error\":\"") + ToneLibraryBusyException::kText + "\"}\n");
    holder.close();

    const ToolRun wrong = runTool({"apagar"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_TRUE(Json::parse(wrong.out).contains("error"));
}

}  // namespace
}  // namespace tavrix::tone_test
