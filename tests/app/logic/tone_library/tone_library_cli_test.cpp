#include "tone_library_fixture.h"

#include "features/tone_library/infrastructure/tone_library_store.h"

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
    const QString folder = sources + "/pasta";
    writeAll(folder + "/amp.nam", "modelo");
    writeAll(folder + "/cab.wav", "cabinet");
    writeAll(folder + "/notas.txt", "texto");
    const QString copy = source("copia.wav", "cabinet");

    const ToolRun imported = runTool({"import", "--root", root, folder, copy});
    EXPECT_EQ(imported.exitCode, 0) << imported.out;
    ASSERT_EQ(std::count(imported.out.begin(), imported.out.end(), '\n'), 1) << imported.out;
    const Json answer = Json::parse(imported.out);
    ASSERT_EQ(answer["candidates"].size(), 3u);
    std::map<std::string, Json> byName;
    for (const auto& c : answer["candidates"])
        byName[QFileInfo(QString::fromStdString(c["sourcePath"].get<std::string>())).fileName().toStdString()] = c;
    EXPECT_EQ(byName["amp.nam"]["status"], "imported");
    EXPECT_EQ(byName["amp.nam"]["message"], "Adicionado.");
    EXPECT_EQ(byName["amp.nam"]["id"], sha("modelo"));
    EXPECT_TRUE(byName["amp.nam"]["blockReason"].is_null());
    EXPECT_EQ(byName["cab.wav"]["message"],
              "Guardado, mas a cópia para o motor não pôde ser feita: este IR não pode ser usado no som.");
    EXPECT_EQ(byName["copia.wav"]["blockReason"], "Já está na biblioteca.");
    EXPECT_TRUE(byName["copia.wav"]["status"].is_null());
    EXPECT_TRUE(byName["copia.wav"]["id"].is_null());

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
