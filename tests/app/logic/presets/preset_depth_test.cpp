// A stored preset or song board nested far deeper than any the app writes is refused where the
// lists are taken in, unread, and nothing written from the lists grows faster than their text.
#include "composition/app_startup.h"
#include "core/prefs/preference_store.h"
#include "core/startup/startup_sequence.h"
#include "core/state/provider_container.h"
#include "features/morph/domain/tavrix_morph_settings.h"
#include "features/pedals/domain/tavrix_expression_rig.h"
#include "features/presets/domain/tavrix_song_board.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using DeepNestJson = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char* const kDeepNestPresets = "tavrix_user_presets_v1";
const char* const kDeepNestBoards = "tavrix_song_boards_v1";
const char* const kDeepNestWhy = "aninhado em mais de 64 níveis";

// Values as deep as the app makes them: a morph whose second side carries expression pedals.
TavrixPresetValues deepNestRealValues() {
    TavrixPresetValues b(QStringLiteral("b"));
    b.expressionJson = TavrixExpPreset::defaults().toJson();
    TavrixPresetValues values(QStringLiteral("v"));
    values.morphJson = TavrixMorphSettings{b, 300, 500, true}.toJson();
    values.expressionJson = TavrixExpPreset::defaults().toJson();
    return values;
}

std::string deepNestRealPreset(const char* id) {
    return TavrixUserPreset{QString::fromLatin1(id), QStringLiteral("P"), deepNestRealValues(), std::nullopt}.toJson().dump();
}

std::string deepNestRealBoard(const char* id) {
    TavrixSongBoard board;
    board.id = QString::fromLatin1(id);
    board.songName = QStringLiteral("S");
    board.songSlots[0] = TavrixSongSlot{TavrixSongPresetBaseSource::myPreset, QStringLiteral("p"), QStringLiteral("P"),
                                        deepNestRealValues()};
    return board.toJson().dump();
}

// `head` and then a morph of objects, each holding the next, until the whole nests `levels` deep
// (`outer` of them are `head`'s). Written as text: the library would build and write it a level at
// a time, on the stack. `spaced` lays it out as a hand-written file might.
std::string deepNestMorph(const std::string& head, size_t outer, size_t levels, const std::string& tail, bool spaced = false) {
    std::string text = head;
    const size_t chain = levels - outer;
    for (size_t i = 0; i < chain; ++i) text += spaced ? "{ \"m\" : " : "{\"m\":";
    text += "1";
    text.append(chain, '}');
    return text + tail;
}

std::string deepNestPreset(const char* id, size_t levels, bool spaced = false) {
    // The preset and its values hold the morph.
    return deepNestMorph(std::string("{\"id\":\"") + id + "\",\"name\":\"D\",\"values\":{\"id\":\"v\",\"morph\":", 2, levels,
                         "}}", spaced);
}

std::string deepNestBoard(const char* id, size_t levels) {
    // The board, its slots, the slot and its values hold the morph.
    return deepNestMorph(std::string("{\"id\":\"") + id +
                             "\",\"songName\":\"S\",\"slots\":[{\"baseSource\":\"factory\",\"basePresetId\":\"p\","
                             "\"basePresetName\":\"P\",\"values\":{\"id\":\"v\",\"morph\":",
                         4, levels, "}}]}");
}

size_t deepNestCount(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// One app's preference file and preset vault in a folder of their own.
struct DeepNestApp {
    QTemporaryDir root;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<TavrixPresetVault> vault;
    std::vector<std::string> logs;

    DeepNestApp() {
        vault = std::make_shared<TavrixPresetVault>(root.filePath(QStringLiteral("docs/TAVRIX Guitar/Presets")));
        vault->setLogSink([this](const QString& line) { logs.push_back(line.toStdString()); });
        prefs = std::make_shared<PreferenceStore>(prefsFile());
    }
    ~DeepNestApp() { EXPECT_TRUE(vault->waitForIdle()); }
    QString prefsFile() const { return root.filePath(QStringLiteral("prefs.json")); }
    QString vaultFile() const { return vault->file(); }
    static void write(const QString& path, const std::string& text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(text.data(), qint64(text.size())), qint64(text.size()));
    }
    static std::string read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    std::string prefText(const char* key) const {
        std::string text;
        prefs->readText(QString::fromLatin1(key), [&text](std::string_view stored) { text.assign(stored); });
        return text;
    }
    // The app's start-up steps (the preference file read, the vault's restore among them), and
    // the vault's rewrite behind them.
    void start() {
        ProviderContainer container;
        container.overrideWith(preferenceStoreProvider, [prefs = prefs](ProviderRef&) { return prefs; });
        container.overrideWith(tavrixPresetVaultProvider, [vault = vault](ProviderRef&) { return vault; });
        StartupSequence startup;
        addAppStartupSteps(startup, container);
        bool finished = false;
        startup.run([&finished] { finished = true; });
        QDeadlineTimer deadline(120000);  // a guard against a hang, not a timing check
        while (!finished && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(finished);
        ASSERT_TRUE(vault->waitForIdle());
    }
};

TEST(PresetDepthTest, AStartRefusesEntriesNestedTooDeepAndWritesABoundedVault) {
    const struct {
        const char* key;
        bool inVault;  // the deep entry is in the vault's file, else in the preference's list
        size_t levels;
    } cases[] = {
        {kDeepNestPresets, false, 10000}, {kDeepNestPresets, true, 10000}, {kDeepNestBoards, false, 10000},
        {kDeepNestBoards, true, 10000},   {kDeepNestPresets, false, 100000}, {kDeepNestPresets, true, 100000},
        {kDeepNestBoards, false, 100000}, {kDeepNestBoards, true, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.inVault ? " in the vault, " : " in the preference, ") +
                     std::to_string(c.levels) + " deep");
        DeepNestApp app;
        ASSERT_TRUE(app.root.isValid());
        const bool presets = std::string(c.key) == kDeepNestPresets;
        const std::string normal = presets ? deepNestRealPreset("real") : deepNestRealBoard("real");
        const std::string deep = presets ? deepNestPreset("deep", c.levels) : deepNestBoard("deep", c.levels);
        const std::string withDeep = "[" + normal + "," + deep + "]";
        const std::string withoutDeep = "[" + normal + "]";
        DeepNestJson prefFile = DeepNestJson::object();
        prefFile[kDeepNestPresets] = "[" + deepNestRealPreset("p") + "]";
        prefFile[kDeepNestBoards] = "[" + deepNestRealBoard("b") + "]";
        prefFile[c.key] = c.inVault ? withoutDeep : withDeep;
        const std::string prefText = prefFile.dump();
        DeepNestApp::write(app.prefsFile(), prefText);
        if (c.inVault) DeepNestApp::write(app.vaultFile(), "{\"" + std::string(c.key) + "\":" + withDeep + "}");

        app.start();
        const std::string written = DeepNestApp::read(app.vaultFile());
        ASSERT_LE(written.size(), 4 * prefText.size()) << "a vault of " << written.size() << " bytes";
        const std::string refusal = "TAVRIX COFRE: item recusado (" + std::string(c.key) + "): " + kDeepNestWhy;
        EXPECT_EQ(std::count(app.logs.begin(), app.logs.end(), refusal), 1) << ::testing::PrintToString(app.logs);
        const DeepNestJson vault = DeepNestJson::parse(written);
        EXPECT_EQ(vault[c.key], DeepNestJson::parse(withoutDeep));
        // The preference keeps what it held: the deep entry is never taken back from the vault.
        EXPECT_EQ(app.prefText(c.key), c.inVault ? withoutDeep : withDeep);
        if (!presets) continue;
        ::testing::internal::CaptureStderr();
        std::vector<QString> ids;
        for (const TavrixUserPreset& preset : TavrixUserPresetStore(app.prefs).loadAll()) ids.push_back(preset.id);
        const std::string skipped = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(ids, ElementsAre(QStringLiteral("real")));
        EXPECT_EQ(deepNestCount(skipped, std::string("TAVRIX PRESETS: preset ignorado: ") + kDeepNestWhy),
                  c.inVault ? 0u : 1u) << skipped;
    }
}

// The bound refuses nothing a real preset reaches: one as deep as the bound is read, one level
// more is not, in the preference's list and from the vault's.
TEST(PresetDepthTest, AnEntryAsDeepAsTheBoundIsTakenAndOneLevelMoreIsNot) {
    DeepNestApp app;
    ASSERT_TRUE(app.root.isValid());
    const std::string list = "[" + deepNestPreset("64", 64) + "," + deepNestPreset("65", 65) + "]";
    ::testing::internal::CaptureStderr();
    std::vector<QString> ids;
    for (const TavrixUserPreset& preset : TavrixUserPresetStore::readAll(list)) ids.push_back(preset.id);
    const std::string skipped = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(ids, ElementsAre(QStringLiteral("64")));
    EXPECT_EQ(deepNestCount(skipped, std::string("TAVRIX PRESETS: preset ignorado: ") + kDeepNestWhy), 1u) << skipped;

    DeepNestApp::write(app.prefsFile(), "{}");
    DeepNestApp::write(app.vaultFile(), std::string("{\"") + kDeepNestPresets + "\":" + list + "}");
    app.start();
    EXPECT_EQ(DeepNestJson::parse(app.prefText(kDeepNestPresets)),
              DeepNestJson::array({DeepNestJson::parse(deepNestPreset("64", 64))}));
    EXPECT_THAT(app.logs,
                ::testing::Contains(std::string("TAVRIX COFRE: item recusado (") + kDeepNestPresets + "): " + kDeepNestWhy));
}

// A save over a list laid out by hand writes the other entries as the library does; a deep one
// it cannot read stays as it was, and the vault's copy of the list stays within its size.
TEST(PresetDepthTest, ASaveOverAListLaidOutByHandKeepsADeepEntryAsItWas) {
    for (const size_t levels : {size_t(10000), size_t(100000)}) {
        SCOPED_TRACE(std::to_string(levels) + " deep");
        DeepNestApp app;
        ASSERT_TRUE(app.root.isValid());
        app.prefs->load();  // no file yet: an empty store
        const std::string deep = deepNestPreset("deep", levels, true);
        app.prefs->setText(QString::fromLatin1(kDeepNestPresets), "[ " + deepNestRealPreset("real") + " , " + deep + " ]");
        bool saved = false;
        TavrixUserPresetStore(app.prefs, app.vault)
            .save(QStringLiteral("N"), TavrixPresetValues(QStringLiteral("v")), std::nullopt, QStringLiteral("new"),
                  [&saved](std::optional<TavrixUserPreset> preset, QString) { saved = preset.has_value(); });
        ASSERT_TRUE(app.vault->waitForIdle());
        ASSERT_TRUE(saved);
        const std::string list = app.prefText(kDeepNestPresets);
        EXPECT_EQ(list.find(deep), deepNestRealPreset("real").size() + 2) << "the deep entry, second and as it was";
        // The vault holds the list as the preference does.
        ASSERT_LE(DeepNestApp::read(app.vaultFile()).size(), 4 * list.size());
        ::testing::internal::CaptureStderr();
        std::vector<QString> ids;
        for (const TavrixUserPreset& preset : TavrixUserPresetStore(app.prefs).loadAll()) ids.push_back(preset.id);
        const std::string skipped = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(ids, ElementsAre(QStringLiteral("real"), QStringLiteral("new")));
        EXPECT_EQ(deepNestCount(skipped, std::string("TAVRIX PRESETS: preset ignorado: ") + kDeepNestWhy), 1u) << skipped;
    }
}

}  // namespace
}  // namespace tavrix
