/*
 * Tests how an imported preset's level is decided and how past imports are kept on disk. The level
 * tests feed a calibration, a factory level lookup and a cap to the rule, then check the decision
 * and its text; the factory tests check the source of those levels and of the cap. The archive
 * tests remember and forget records under a temporary root, then read back the list, its backup
 * and the stored pack copies.
 */
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/tone_pack/application/tavrix_factory_levels.h"
#include "features/tone_pack/domain/tavrix_level_rule.h"
#include "features/tone_pack/domain/tavrix_pack_import_record.h"
#include "features/tone_pack/infrastructure/tavrix_pack_archive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

TavrixPackCalibration levelCalibration(TavrixPackPlatform platform, std::optional<std::string> base,
                                       std::optional<double> baseLevel) {
    return TavrixPackCalibration{platform, std::move(base), baseLevel};
}

// Knows only "rock", at 2 dB. The nullopt for other ids is what makes "gone" an unknown base.
std::optional<double> levelLookup(const QString& id) {
    if (id == QStringLiteral("rock")) return 2.0;
    return std::nullopt;
}

// `amountDb` is the change from `level` to `levelDb`, as in 8 capped to 6 giving -2. A null `text`
// leaves the wording unchecked.
struct LevelCase {
    const char* what;
    TavrixPackCalibration calibration;
    double level;
    double cap;
    TavrixLevelRule rule;
    double levelDb;
    double amountDb;
    const char* text;
};

TEST(TavrixLevelRuleTest, DecidesTheLevelByCalibration) {
    const auto android = TavrixPackPlatform::android;
    // A windows calibration keeps the level even at 20 over a cap of 6. Otherwise, when both
    // factory levels are known, their difference is applied: "rock" is 2 here and 5 at the
    // creator, so 3 + (2 - 5) = 0. If either is missing, only the cap counts, and it must be
    // exceeded: 6 against 6 stays unchanged, 8 becomes 6. A NaN cap compares false with any level,
    // so 30 passes.
    const LevelCase cases[] = {
        {"windows above the cap", levelCalibration(TavrixPackPlatform::windows, "rock", 5.0), 20, 6,
         TavrixLevelRule::samePlatform, 20, 0, "Volume igual ao do criador."},
        {"android calibrated", levelCalibration(android, "rock", 5.0), 3, 6, TavrixLevelRule::calibrated, 0, -3,
         "Volume ajustado para Windows (-3.0 dB, igual à calibração de fábrica)."},
        {"capped", levelCalibration(android, std::nullopt, std::nullopt), 8, 6, TavrixLevelRule::capped, 6, -2,
         "Volume limitado ao máximo de fábrica (-2.0 dB). Confira o volume."},
        {"at the cap", levelCalibration(android, std::nullopt, std::nullopt), 6, 6, TavrixLevelRule::unchanged, 6, 0,
         "Volume do criador. Confira o volume antes de tocar."},
        {"unknown base id", levelCalibration(TavrixPackPlatform::other, "gone", 5.0), 8, 6, TavrixLevelRule::capped, 6,
         -2, "Volume limitado ao máximo de fábrica (-2.0 dB). Confira o volume."},
        {"base known, creator level missing", levelCalibration(android, "rock", std::nullopt), 3, 6,
         TavrixLevelRule::unchanged, 3, 0, "Volume do criador. Confira o volume antes de tocar."},
        {"no factory presets", levelCalibration(android, std::nullopt, std::nullopt), 30,
         -std::numeric_limits<double>::infinity(), TavrixLevelRule::capped,
         -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), nullptr},
        {"NaN cap never caps", levelCalibration(android, std::nullopt, std::nullopt), 30,
         std::numeric_limits<double>::quiet_NaN(), TavrixLevelRule::unchanged, 30, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decision = tavrixImportLevel(c.calibration, &levelLookup, c.level, c.cap);
        EXPECT_EQ(decision.rule, c.rule);
        // Equal infinities pass this comparison, which the row without factory presets relies on;
        // NaN would not, but no row expects one.
        EXPECT_DOUBLE_EQ(decision.levelDb, c.levelDb);
        EXPECT_DOUBLE_EQ(decision.amountDb, c.amountDb);
        if (c.text) {
            EXPECT_EQ(decision.describe(), c.text);
        }
    }
}

TEST(TavrixLevelRuleTest, AmountTextRoundsToOneDecimalWithAPoint) {
    // Amounts that round to zero lose their sign, so 0.04 and -0.04 both read "0". The double
    // nearest to 0.05 lies slightly above it and therefore rounds up to 0.1.
    const std::pair<double, const char*> cases[] = {{0.04, "0"}, {-0.04, "0"}, {0, "0"}, {2, "+2.0"},
                                                    {-3, "-3.0"}, {2.46, "+2.5"}, {0.05, "+0.1"}};
    for (const auto& [amount, text] : cases) {
        const TavrixLevelDecision decision{0, TavrixLevelRule::capped, amount};
        EXPECT_EQ(decision.describe(), std::string("Volume limitado ao máximo de fábrica (") + text +
                                           " dB). Confira o volume.")
            << amount;
    }
}

TEST(TavrixLevelRuleTest, MaxLevelOfNoneAndWithANaN) {
    // Minus infinity is below any finite level, so with no presets a cap taken from here would
    // limit all of them.
    EXPECT_EQ(tavrixMaxLevel({}), -std::numeric_limits<double>::infinity());
    std::vector<TavrixPresetValues> presets{TavrixPresetValues(QStringLiteral("a")), TavrixPresetValues(QStringLiteral("b"))};
    presets[0].presetLevelMatchingDb = 3;
    presets[1].presetLevelMatchingDb = -1;
    EXPECT_EQ(tavrixMaxLevel(presets), 3);
    presets[1].presetLevelMatchingDb = std::numeric_limits<double>::quiet_NaN();
    // A NaN must come through rather than be skipped. It needs isnan, since NaN is not equal even
    // to itself.
    EXPECT_TRUE(std::isnan(tavrixMaxLevel(presets)));
}

TEST(TavrixFactoryLevelsTest, KnowsTheFactoryPresetsAndNothingElse) {
    const auto levels = TavrixFactoryLevels::current();
    // With an empty map the loop below would check nothing and still pass.
    EXPECT_FALSE(levels.levels.empty());
    EXPECT_FALSE(levels.of(QStringLiteral("not_a_factory_preset")).has_value());
    double most = -std::numeric_limits<double>::infinity();
    for (const auto& [id, level] : levels.levels) {
        EXPECT_EQ(levels.of(id), level);
        most = std::max(most, level);
    }
    // Exact equality is right here: the maximum is one of the stored values, with no arithmetic in
    // between.
    EXPECT_EQ(levels.maxLevelDb(), most);
}

class TavrixPackArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // Replaces the member's initial value. If the assertion above fails, GoogleTest skips the
        // test body, so no test runs against an archive without its folder.
        archive = TavrixPackArchive(root.path());
    }

    // `micros` counts microseconds since the Unix epoch. Preset ids and resources are the same in
    // each record, so records differ by pack id, title and time.
    static TavrixPackImportRecord record(const std::string& packId, std::int64_t micros) {
        return TavrixPackImportRecord{packId, "Som " + packId, ToneDateTime::fromMicros(micros), {"p1", "p2"}, {"ab"}};
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // A failed assertion leaves only this helper; the calling test goes on, though it is
        // marked as failed.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A file that cannot be opened reads as empty. The contents expected in these tests are not
    // empty, so a missing file still fails the comparison.
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir root;
    TavrixPackArchive archive{QString()};
};

TEST_F(TavrixPackArchiveTest, RecordsRoundTripWithTheStoredCopy) {
    const auto first = record("abc", 1765000000123456);
    const auto second = record("///", 1765000001000000);
    archive.remember(first, QByteArray("pack one"));
    archive.remember(second, QByteArray("pack two"));
    EXPECT_EQ(archive.records(), (std::vector<TavrixPackImportRecord>{first, second}));
    // The copy is named by pack id and import time in milliseconds: 1765000000123456 microseconds
    // becomes 1765000000123.
    EXPECT_EQ(read(archive.dir() + "/abc_1765000000123.tavrix"), QByteArray("pack one"));
    // A pack id made only of forbidden characters stores under "pacote".
    EXPECT_EQ(read(archive.dir() + "/pacote_1765000001000.tavrix"), QByteArray("pack two"));

    archive.forget(first);
    EXPECT_EQ(archive.records(), (std::vector<TavrixPackImportRecord>{second}));
    // Forgetting removes the record from the list but leaves the stored pack on disk.
    EXPECT_TRUE(QFile::exists(archive.dir() + "/abc_1765000000123.tavrix"));
    // Forgetting a vanished record rewrites the list unchanged.
    archive.forget(first);
    EXPECT_EQ(archive.records(), (std::vector<TavrixPackImportRecord>{second}));
}

TEST_F(TavrixPackArchiveTest, RecordJsonIsLocalTimeWithoutAZone) {
    const auto json = record("x", 1765000000123456).toJson();
    const std::string at = json["importedAt"].get<std::string>();
    // Only the length is compared, because the hour depends on the time zone of the machine
    // running the test. The fraction is the same in any zone.
    EXPECT_EQ(at.size(), std::string("2025-12-06T05:46:40.123456").size()) << at;
    EXPECT_EQ(at.substr(at.size() - 7), ".123456");
    // Position 1 is just after the opening brace, so packId must be the first key written.
    EXPECT_EQ(json.dump().find("\"packId\""), 1u);
    // The first 19 characters are the date and time to the second. Microseconds that are whole
    // milliseconds are written with three digits instead of six.
    EXPECT_EQ(record("x", 1765000000123000).toJson()["importedAt"].get<std::string>().substr(19), ".123");

    // The import time is the one field whose absence rejects a record here; the next record has no
    // packId and still reads.
    EXPECT_FALSE(TavrixPackImportRecord::fromJson(TavrixPackJson::parse(R"({"packId":"x"})")).has_value());
    const auto lenient = TavrixPackImportRecord::fromJson(
        TavrixPackJson::parse(R"({"importedAt":"2026-01-02T03:04:05.000","presetIds":[1,"a"],"title":null})"));
    ASSERT_TRUE(lenient.has_value());
    EXPECT_EQ(lenient->presetIds, std::vector<std::string>{"a"});
    // A `newResources` that is not a list throws, whereas a wrong element inside `presetIds` is
    // just left out.
    EXPECT_THROW(TavrixPackImportRecord::fromJson(
                     TavrixPackJson::parse(R"({"importedAt":"2026-01-02T03:04:05","newResources":"x"})")),
                 TavrixPackTypeError);
}

TEST_F(TavrixPackArchiveTest, ADamagedRecordsFileFallsBackToItsCopyAndIsKeptAside) {
    const struct {
        const char* what;
        QByteArray damage;
    } cases[] = {{"not JSON", "[{\"packId\": "}, {"object at the top", "{\"packId\":\"x\"}"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so the aside file counted below can come only from this
        // case.
        const QString caseRoot = root.filePath(QString::number(++n));
        archive = TavrixPackArchive(caseRoot);
        const auto first = record("one", 1765000000000000);
        const auto second = record("two", 1765000002000000);
        archive.remember(first, "1");
        archive.remember(second, "2");  // the .bak copy now holds only the first
        write(archive.recordsPath(), c.damage);
        // The second record is lost: the backup is one `remember` behind the main file.
        EXPECT_EQ(archive.records(), std::vector<TavrixPackImportRecord>{first});
        const auto third = record("three", 1765000003000000);
        // Adds to the list recovered from the backup, which is how the first record survives the
        // damage.
        archive.remember(third, "3");
        EXPECT_EQ(archive.records(), (std::vector<TavrixPackImportRecord>{first, third}));
        // The damaged file is kept aside, and the good copy was not replaced by it.
        const QStringList aside = QDir(archive.dir()).entryList({"importacoes.json.damaged-*"});
        // Must stop on failure, as the next line indexes the list.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(read(archive.dir() + "/" + aside[0]), c.damage);
        // Neither file reads: no records, never an error.
        write(archive.recordsPath(), "x");
        write(archive.recordsPath() + ".bak", "y");
        EXPECT_TRUE(archive.records().empty());
    }
}

TEST_F(TavrixPackArchiveTest, WorkFoldersAreNewAndInThePackFolder) {
    const QString work = archive.workDir();
    EXPECT_TRUE(work.startsWith(root.path() + "/pacotes/preparo_"));
    // `workDir` only picks a name; creating the folder is left to the caller.
    EXPECT_FALSE(QFile::exists(work));
}

}  // namespace
}  // namespace tavrix
