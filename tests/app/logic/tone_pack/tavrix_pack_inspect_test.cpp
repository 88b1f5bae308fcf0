/*
 * Runs the pack inspection program as a child process and checks its exit code and the one line of
 * JSON it prints. `pack` zips a manifest with extra entries, `write` stores the bytes in a
 * temporary folder and `inspect` starts the tool on that path. The code exists only when the build
 * defines the tool's path, which must be a string literal.
 */
#ifdef TAVRIX_PACK_INSPECT_PATH

#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/domain/tavrix_zip.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using Json = TavrixPackJson;

// An `exitCode` of -1 means the tool did not finish; no expectation below uses it, so a hang shows
// as a mismatch.
struct ToolRun {
    int exitCode = -1;
    std::string out;
};

ToolRun inspect(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral(TAVRIX_PACK_INSPECT_PATH), arguments);
    // This is false when the program cannot start as well as after 60 seconds.
    if (!p.waitForFinished(60000)) return {};
    return {p.exitCode(), p.readAllStandardOutput().toStdString()};
}

class TavrixPackInspect : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes) {
        // The counter rises before use (p1, p2, ...), so a later pack never overwrites an earlier
        // one of the same test.
        const QString path = dir_.filePath(QStringLiteral("p%1.tavrix").arg(++count_));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // `f` closes as it goes out of scope, which flushes the bytes before the caller starts the
        // tool.
        return path;
    }

    static QByteArray pack(const Json& manifest, std::vector<TavrixZipEntry> more = {}) {
        std::vector<TavrixZipEntry> entries{{"manifest.json", QByteArray::fromStdString(manifest.dump())}};
        for (auto& e : more) entries.push_back(std::move(e));
        return tavrixZipEncode(entries);
    }

    // Names presets/p1.json without supplying it: a test must pass that entry to `pack`, or the
    // pack lacks its preset.
    static Json manifest() {
        return Json{{"format", "tavrix-pack"}, {"presets", Json::array({Json{{"file", "presets/p1.json"}, {"name", "Um"}}})}};
    }

    QTemporaryDir dir_;
    int count_ = 0;
};

TEST_F(TavrixPackInspect, OneLineForEveryOutcome) {
    const QByteArray model = "model bytes";
    const std::string sha = QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex().toStdString();
    Json good = manifest();
    // 11 is the length of "model bytes".
    good["resources"] = Json::array({Json{{"sha256", sha}, {"type", "nam"}, {"included", true}, {"bytes", 11}}});
    const ToolRun ok = inspect({write(pack(good, {{"presets/p1.json", "{\"values\":{\"a\":1}}"},
                                              {"resources/" + sha + ".nam", model},
                                              {"LICENSE.txt", "créditos"}}))});
    EXPECT_EQ(ok.exitCode, 0);
    ASSERT_EQ(std::count(ok.out.begin(), ok.out.end(), '\n'), 1) << ok.out;
    const Json line = Json::parse(ok.out);
    EXPECT_EQ(line["ok"], true);
    EXPECT_EQ(line["manifest"]["format"], "tavrix-pack");
    EXPECT_EQ(line["presets"].dump(), R"({"presets/p1.json":{"values":{"a":1}}})");
    EXPECT_EQ(line["resources"][sha], 11);
    EXPECT_EQ(line["licenseText"], "créditos");

    struct Row {
        QByteArray bytes;
        int exitCode;
        std::string out;
    };
    Json newer = manifest();
    newer["requires"] = Json{{"minFormatVersion", 2}};
    Json typed = manifest();
    typed["formatVersion"] = "1";
    // Code 2 goes with a refused pack and an `error` text, 3 with a manifest value of the wrong
    // type and a `typeError` text. The "../x.nam" pack also lacks its preset, yet the entry's name
    // is what gets reported.
    const std::vector<Row> rows = {
        {QByteArray(5, 'x'), 2, R"({"ok":false,"error":"Este arquivo não é um pacote TAVRIX (vazio ou cortado)."})"},
        {tavrixZipEncode({{"a", "x"}, {"a", "y"}}), 2, R"({"ok":false,"error":"O pacote tem o arquivo \"a\" repetido."})"},
        {pack(newer), 2,
         R"({"ok":false,"error":"Este pacote foi feito numa TAVRIX mais nova. Atualize a TAVRIX Rigwerk para abrir."})"},
        {pack(manifest()), 2, R"({"ok":false,"error":"O preset \"Um\" está faltando dentro do pacote."})"},
        {pack(manifest(), {{"../x.nam", "x"}}), 2,
         R"({"ok":false,"error":"O pacote tem um arquivo que a TAVRIX não aceita (\"../x.nam\"). Por segurança, nada foi importado."})"},
        {pack(typed), 3, R"({"ok":false,"typeError":"O campo \"formatVersion\" do manifesto não é um número."})"},
    };
    for (const Row& r : rows) {
        const ToolRun run = inspect({write(r.bytes)});
        EXPECT_EQ(run.exitCode, r.exitCode) << r.out;
        EXPECT_EQ(run.out, r.out + "\n");
    }

    const ToolRun missing = inspect({dir_.filePath(QStringLiteral("nada.tavrix"))});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_EQ(Json::parse(missing.out)["ok"], false);
    EXPECT_TRUE(Json::parse(missing.out).contains("readError"));
    // The tool takes exactly one argument: none and two both give 64.
    EXPECT_EQ(inspect({}).exitCode, 64);
    EXPECT_EQ(inspect({QStringLiteral("a"), QStringLiteral("b")}).exitCode, 64);
}

}  // namespace
}  // namespace tavrix

#endif
