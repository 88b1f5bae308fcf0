// The rig setup editor's app bar: what RESET and a MY PRESETS entry copy into the edited record
// (a table over the record's fields), SAVE, deleting an entry, and song mode.
#include "live_setup_fixture.h"

#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdio>

namespace tavrix {
namespace {

using testing::LiveSetupTest;
using testing::spinEventLoop;
using F = TavrixPresetFields;

void bump(double& v) { v += 1.25; }
void bump(bool& v) { v = !v; }
void bump(int& v) { v += 1; }
void bump(std::optional<int>& v) { v = v.value_or(0) + 1; }
void bump(TavrixNamModelId& v) { v = v == TavrixNamModelId::plexi ? TavrixNamModelId::jubilee : TavrixNamModelId::plexi; }
void bump(std::optional<TavrixNamModelId>& v) {
    v = v == TavrixNamModelId::markIIC ? TavrixNamModelId::amp5150III : TavrixNamModelId::markIIC;
}
void bump(TavrixDriveModelId& v) { v = v == TavrixDriveModelId::ice ? TavrixDriveModelId::vexlo : TavrixDriveModelId::ice; }
void bump(std::optional<QString>& v) { v = v.value_or(QStringLiteral("tavrix_gb_606")) + QStringLiteral("x"); }
void bump(std::vector<int>& v) { std::rotate(v.begin(), v.begin() + 1, v.end()); }
void bump(std::optional<TavrixJsonMap>& v) {
    static int n = 0;
    v = TavrixJsonMap{{"edited", ++n}};
}

struct FieldCase {
    const char* name;
    std::function<void(TavrixPresetValues&)> change;
    std::function<bool(const TavrixPresetValues&, const TavrixPresetValues&)> same;
    bool reset;  // RESET puts it back
    bool load;   // a MY PRESETS entry brings it in
};

template <typename T>
FieldCase field(const char* name, T F::*member, bool reset, bool load) {
    return {name, [member](TavrixPresetValues& v) { bump(v.*member); },
            [member](const TavrixPresetValues& a, const TavrixPresetValues& b) { return a.*member == b.*member; }, reset,
            load};
}

// The record's fields and what RESET and a MY PRESETS entry do with each. The level reference
// goes with the amp model in both, so the level matching stays the entry's own.
std::vector<FieldCase> fieldCases() {
    std::vector<FieldCase> cases = {
        field("namModel", &F::namModel, true, true),
        field("levelRefModel", &F::levelRefModel, true, true),
        field("namUserId", &F::namUserId, true, true),
        field("presetLevelMatchingDb", &F::presetLevelMatchingDb, true, true),
        field("chainOrder", &F::chainOrder, true, true),
        field("driveModel", &F::driveModel, true, true),
        field("guitarModel", &F::guitarModel, true, true),
        field("guitarPosition", &F::guitarPosition, true, true),
        field("guitarVolume", &F::guitarVolume, true, true),
        field("guitarTone", &F::guitarTone, true, true),
        field("guitarPiezoFx", &F::guitarPiezoFx, true, true),
        field("morph", &F::morphJson, true, true),
        field("rack80", &F::rack80Json, true, true),
        field("wah", &F::wahJson, true, true),
        field("expression", &F::expressionJson, true, true),
        field("phaser", &F::phaserJson, true, true),
        field("cabinetIrId", &F::cabinetIrId, false, false),
    };
    for (auto [name, member] : std::initializer_list<std::pair<const char*, bool F::*>>{
             {"inputGainOn", &F::inputGainOn}, {"noiseGateOn", &F::noiseGateOn}, {"compressorOn", &F::compressorOn},
             {"overdriveOn", &F::overdriveOn}, {"amplifierOn", &F::amplifierOn}, {"cabinetOn", &F::cabinetOn},
             {"cabinetOnFullRig", &F::cabinetOnFullRig}, {"eqOn", &F::eqOn}}) {
        cases.push_back(field(name, member, true, true));
    }
    for (auto [name, member] : std::initializer_list<std::pair<const char*, bool F::*>>{
             {"delayOn", &F::delayOn}, {"chorusOn", &F::chorusOn}, {"reverbOn", &F::reverbOn}}) {
        cases.push_back(field(name, member, false, true));
    }
    for (auto [name, member] : std::initializer_list<std::pair<const char*, double F::*>>{
             {"inputGainDb", &F::inputGainDb},
             {"noiseGateThresholdDb", &F::noiseGateThresholdDb},
             {"noiseGateAttackMs", &F::noiseGateAttackMs},
             {"noiseGateReleaseMs", &F::noiseGateReleaseMs},
             {"compressorThresholdDb", &F::compressorThresholdDb},
             {"compressorRatio", &F::compressorRatio},
             {"compressorAttackMs", &F::compressorAttackMs},
             {"compressorReleaseMs", &F::compressorReleaseMs},
             {"compressorMakeupGainDb", &F::compressorMakeupGainDb},
             {"overdriveDrive", &F::overdriveDrive},
             {"overdriveOutputLevel", &F::overdriveOutputLevel},
             {"overdriveTone", &F::overdriveTone},
             {"overdrivePresence", &F::overdrivePresence},
             {"overdriveMidFocus", &F::overdriveMidFocus},
             {"overdriveTight", &F::overdriveTight},
             {"overdriveMore", &F::overdriveMore},
             {"overdriveBassDb", &F::overdriveBassDb},
             {"overdriveMidDb", &F::overdriveMidDb},
             {"overdriveTrebleDb", &F::overdriveTrebleDb},
             {"ampGain", &F::ampGain},
             {"ampPreampGainDb", &F::ampPreampGainDb},
             {"ampOutputLevel", &F::ampOutputLevel},
             {"ampBassDb", &F::ampBassDb},
             {"ampMidDb", &F::ampMidDb},
             {"ampTrebleDb", &F::ampTrebleDb},
             {"ampSagAmount", &F::ampSagAmount},
             {"eqLowDb", &F::eqLowDb},
             {"eqMidDb", &F::eqMidDb},
             {"eqHighDb", &F::eqHighDb}}) {
        cases.push_back(field(name, member, true, true));
    }
    for (auto [name, member] : std::initializer_list<std::pair<const char*, double F::*>>{
             {"delayTimeMs", &F::delayTimeMs},
             {"delayFeedbackPercent", &F::delayFeedbackPercent},
             {"delayMixPercent", &F::delayMixPercent},
             {"delayLevelDb", &F::delayLevelDb},
             {"delayFeedbackHighCutHz", &F::delayFeedbackHighCutHz},
             {"delayFeedbackLowCutHz", &F::delayFeedbackLowCutHz},
             {"chorusRateHz", &F::chorusRateHz},
             {"chorusDepthPercent", &F::chorusDepthPercent},
             {"chorusMixPercent", &F::chorusMixPercent},
             {"chorusLevelDb", &F::chorusLevelDb},
             {"chorusStereoWidthPercent", &F::chorusStereoWidthPercent},
             {"reverbDecayMs", &F::reverbDecayMs},
             {"reverbPreDelayMs", &F::reverbPreDelayMs},
             {"reverbMixPercent", &F::reverbMixPercent},
             {"reverbLevelDb", &F::reverbLevelDb},
             {"reverbDampingPercent", &F::reverbDampingPercent},
             {"reverbHighCutHz", &F::reverbHighCutHz},
             {"reverbLowCutHz", &F::reverbLowCutHz}}) {
        cases.push_back(field(name, member, false, true));
    }
    return cases;
}

double levelMatchingSent(const std::vector<std::string>& calls) {
    double value = 1e9;
    for (const auto& c : calls) std::sscanf(c.c_str(), "level_matching %lf", &value);
    return value;
}

class LiveSetupActionsTest : public LiveSetupTest {
protected:
    void answerName(const QString& text) {
        ASSERT_NE(page->nameDialog(), nullptr);
        EXPECT_EQ(page->nameDialog()->windowTitle(), QStringLiteral("SALVAR PRESET"));
        auto* field = page->nameDialog()->findChild<QLineEdit*>(QStringLiteral("setupSaveName"));
        EXPECT_EQ(field->placeholderText(), QStringLiteral("Nome do preset (ex.: Meu Clean)"));
        field->setText(text);
        page->nameDialog()->findChild<QPushButton*>(QStringLiteral("setupSaveConfirm"))->click();
        ASSERT_TRUE(vault->waitForIdle());
        spinEventLoop();
    }
    std::vector<TavrixUserPreset> stored() const { return TavrixUserPresetStore(store).loadAll(); }
};

TEST_F(LiveSetupActionsTest, ResetPutsBackItsFieldsAndLeavesTheTimeEffectsAndTheCabinet) {
    const TavrixPresetValues base = values;
    store->setString(TavrixCabinetIrManager::kSelectedKey, QStringLiteral("tavrix_v30_mix"));
    LiveSetupScreen& setup = open();
    const auto cases = fieldCases();
    for (const auto& c : cases) c.change(values);
    setup.selectCabinetIr(QStringLiteral("tavrix_gb_606"));
    settle();
    clearSent();
    setup.findChild<QPushButton*>(QStringLiteral("setupReset"))->click();
    settle();
    for (const auto& c : cases) {
        EXPECT_EQ(c.same(values, base), c.reset) << c.name;
    }
    EXPECT_EQ(values.id(), QStringLiteral("clean"));
    // The whole preset is sent; the cabinet stays as last chosen.
    EXPECT_FALSE(sentStartingWith("select_nam_model").empty());
    EXPECT_FALSE(sentStartingWith("level_matching").empty());
    EXPECT_TRUE(sentStartingWith("load_cabinet_ir").empty());
    EXPECT_EQ(setup.cabinetIrId(), QStringLiteral("tavrix_gb_606"));
}

TEST_F(LiveSetupActionsTest, AMyPresetsEntryBringsInItsFieldsAndTheTimeEffects) {
    const TavrixPresetValues base = values;
    TavrixPresetValues entryValues(QStringLiteral("entry"));
    const auto cases = fieldCases();
    for (const auto& c : cases) c.change(entryValues);
    LiveSetupScreen& setup = open();
    const QString shownIr = setup.cabinetIrId();
    setup.findChild<QPushButton*>(QStringLiteral("setupMyPresets"))->click();
    ASSERT_TRUE(presetAnswer);
    presetAnswer(UserPresetPickerResult{TavrixUserPreset{QStringLiteral("1"), QStringLiteral("Meu Clean"), entryValues,
                                                         std::nullopt},
                                        false});
    settle();
    for (const auto& c : cases) {
        if (c.load) {
            EXPECT_TRUE(c.same(values, entryValues)) << c.name;
        } else {
            EXPECT_TRUE(c.same(values, base)) << c.name;
        }
    }
    EXPECT_EQ(values.id(), QStringLiteral("clean"));
    EXPECT_EQ(setup.messageText(), QStringLiteral("Preset \"Meu Clean\" carregado"));
    // No cabinet in the entry: the IR and its switch stay.
    EXPECT_TRUE(sentStartingWith("load_cabinet_ir").empty());
    EXPECT_EQ(setup.cabinetIrId(), shownIr);
    EXPECT_FALSE(sentStartingWith("select_nam_model").empty());
}

TEST_F(LiveSetupActionsTest, AfterALoadTheLevelMatchingSentIsTheEntrysOwn) {
    TavrixPresetValues entryValues(QStringLiteral("entry"));
    entryValues.namModel = TavrixNamModelId::plexi;
    entryValues.levelRefModel = TavrixNamModelId::lstm;
    entryValues.presetLevelMatchingDb = 2;
    values.namModel = TavrixNamModelId::jubilee;
    values.levelRefModel = TavrixNamModelId::jubilee;
    // Reading the edited record's reference would give another level.
    TavrixPresetValues mixed = entryValues;
    mixed.levelRefModel = TavrixNamModelId::jubilee;
    ASSERT_NE(mixed.effectivePresetLevelMatchingDb(), entryValues.effectivePresetLevelMatchingDb());

    LiveSetupScreen& setup = open();
    setup.findChild<QPushButton*>(QStringLiteral("setupMyPresets"))->click();
    presetAnswer(UserPresetPickerResult{TavrixUserPreset{QStringLiteral("1"), QStringLiteral("Plexi"), entryValues,
                                                         QStringLiteral("tavrix_gb_606")},
                                        false});
    settle();
    EXPECT_NEAR(levelMatchingSent(sent()), entryValues.effectivePresetLevelMatchingDb(), 1e-4);
    // The entry's cabinet is chosen and remembered app-wide.
    EXPECT_EQ(setup.cabinetIrId(), QStringLiteral("tavrix_gb_606"));
    EXPECT_EQ(store->getString(TavrixCabinetIrManager::kSelectedKey), std::optional<QString>("tavrix_gb_606"));

    // RESET after the load goes back to the opening record's own reference.
    clearSent();
    setup.revertToOriginal();
    EXPECT_EQ(values.levelReference(), TavrixNamModelId::jubilee);
    EXPECT_NEAR(levelMatchingSent(sent()), values.effectivePresetLevelMatchingDb(), 1e-4);
}

TEST_F(LiveSetupActionsTest, DismissedOrDeletedEntriesLoadNothing) {
    TavrixUserPresetStore presets(store, vault);
    presets.save(QStringLiteral("Velho"), TavrixPresetValues(QStringLiteral("x")), std::nullopt, QStringLiteral("old"));
    ASSERT_TRUE(vault->waitForIdle());
    const TavrixPresetValues before = values;
    LiveSetupScreen& setup = open();
    setup.openMyPresetsPicker();
    ASSERT_EQ(sheetPresets.size(), 1u);
    presetAnswer(std::nullopt);
    EXPECT_TRUE(sent().empty());
    setup.openMyPresetsPicker();
    presetAnswer(UserPresetPickerResult{sheetPresets[0], true});
    ASSERT_TRUE(vault->waitForIdle());
    spinEventLoop();
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(setup.messageText(), QStringLiteral("Preset \"Velho\" excluído"));
    EXPECT_EQ(values, before);
    EXPECT_TRUE(sent().empty());
}

TEST_F(LiveSetupActionsTest, EverySaveAddsAnEntryWithTheShownCabinetAndTheCardsMorph) {
    qint64 clock = 1000;
    vault->setPresetIdClock([&clock] { return clock++; });
    values.guitarModel = 2;
    store->setString(TavrixCabinetIrManager::kSelectedKey, QStringLiteral("tavrix_v30_mix"));
    TavrixMorphSettings morph = TavrixMorphSettings::fromA(values);
    morph.riseMs = 900;
    LiveSetupScreen& setup = open(std::nullopt, {}, morph);
    setup.findChild<QPushButton*>(QStringLiteral("setupSave"))->click();
    answerName(QStringLiteral("  Meu Clean "));
    EXPECT_EQ(setup.messageText(), QStringLiteral("Preset \"Meu Clean\" salvo em MY PRESETS"));
    setup.saveAsUserPreset();
    answerName(QStringLiteral("Meu Clean"));
    const auto all = stored();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0].id, all[1].id);
    for (const auto& entry : all) {
        EXPECT_EQ(entry.name, QStringLiteral("Meu Clean"));
        EXPECT_EQ(entry.cabinetIrId, std::optional<QString>("tavrix_v30_mix"));
        ASSERT_TRUE(entry.values.morphJson.has_value());
        EXPECT_EQ(TavrixMorphSettings::fromJson(*entry.values.morphJson).riseMs, 900);
    }
    EXPECT_FALSE(values.morphJson.has_value());  // the edited record keeps its own
    EXPECT_TRUE(sent().empty());
}

TEST_F(LiveSetupActionsTest, SaveWithoutAGuitarWritesTheCurrentGuitarIntoTheRecord) {
    TavrixPresetValues::currentGuitar = TavrixCurrentGuitar{4, 2, 8, 6};
    TavrixPresetValues::currentGuitarPiezoFx = true;
    values.morphJson = TavrixMorphSettings::fromA(values).toJson();
    LiveSetupScreen& setup = open();
    setup.saveAsUserPreset();
    answerName(QStringLiteral("Sem guitarra"));
    EXPECT_EQ(values.guitarModel, std::optional<int>(4));
    EXPECT_EQ(values.guitarPosition, 2);
    EXPECT_EQ(values.guitarVolume, 8);
    EXPECT_EQ(values.guitarTone, 6);
    EXPECT_TRUE(values.guitarPiezoFx);
    const auto all = stored();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].values.guitarModel, std::optional<int>(4));
    EXPECT_EQ(all[0].values.morphJson, values.morphJson);  // without a morph argument: the record's own
}

TEST_F(LiveSetupActionsTest, AnEmptyOrCancelledNameStoresNothing) {
    LiveSetupScreen& setup = open();
    setup.saveAsUserPreset();
    answerName(QStringLiteral("   "));
    setup.saveAsUserPreset();
    page->nameDialog()->findChild<QPushButton*>(QStringLiteral("setupSaveCancel"))->click();
    ASSERT_TRUE(vault->waitForIdle());
    spinEventLoop();
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(setup.messageText(), QString());
    EXPECT_FALSE(values.guitarModel.has_value());
}

TEST_F(LiveSetupActionsTest, OutsideSongModeTheShownCabinetIsTheStoredChoiceAndNothingLoads) {
    store->setString(TavrixCabinetIrManager::kSelectedKey, QStringLiteral("tavrix_mesa_bal"));
    values.cabinetIrId = QStringLiteral("tavrix_gb_606");
    LiveSetupScreen& setup = open();
    EXPECT_TRUE(recorder.callsStartingWith("load_cabinet_ir").empty());
    EXPECT_EQ(setup.cabinetIrId(), QStringLiteral("tavrix_mesa_bal"));
    EXPECT_EQ(setup.titleText(), QStringLiteral("LIVE SETUP"));
    EXPECT_EQ(setup.subtitleText(), QStringLiteral("Clean Strat"));
    EXPECT_EQ(setup.findChild<QPushButton*>(QStringLiteral("setupSaveSong")), nullptr);
    EXPECT_EQ(setup.original(), values);
}

TEST_F(LiveSetupActionsTest, SongModePlaysTheSlotsCabinetAndSavesIntoTheSong) {
    store->setString(TavrixCabinetIrManager::kSelectedKey, QStringLiteral("tavrix_mesa_bal"));
    values.cabinetIrId = QStringLiteral("tavrix_gb_606");
    TavrixPresetValues::currentGuitar = TavrixCurrentGuitar{3, 1, 9, 7};
    TavrixPresetValues* handed = nullptr;
    std::function<void()> songDone;
    LiveSetupScreen& setup = open(QStringLiteral("Hino — slot 3"), [&](TavrixPresetValues& v, std::function<void()> done) {
        handed = &v;
        songDone = std::move(done);
    });
    EXPECT_EQ(setup.titleText(), QStringLiteral("Hino — slot 3"));
    EXPECT_EQ(setup.subtitleText(), QStringLiteral("baseado em: Clean Strat"));
    const auto loads = recorder.callsStartingWith("load_cabinet_ir_utf8");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_NE(loads[0].find("tavrix_gb_606.wav"), std::string::npos);
    EXPECT_EQ(setup.cabinetIrId(), QStringLiteral("tavrix_gb_606"));

    // A cabinet chosen here plays and stays with the slot, not app-wide.
    setup.stepCabinetIr(1);
    settle();
    EXPECT_EQ(setup.cabinetIrId(), QStringLiteral("tavrix_gb_57_low"));
    EXPECT_EQ(store->getString(TavrixCabinetIrManager::kSelectedKey), std::optional<QString>("tavrix_mesa_bal"));

    setup.findChild<QPushButton*>(QStringLiteral("setupSaveSong"))->click();
    EXPECT_EQ(handed, &values);
    EXPECT_EQ(values.cabinetIrId, std::optional<QString>("tavrix_gb_57_low"));
    EXPECT_EQ(values.guitarModel, std::optional<int>(3));
    EXPECT_EQ(setup.messageText(), QString());  // not before the song is stored
    ASSERT_TRUE(songDone);
    songDone();
    EXPECT_EQ(setup.messageText(), QStringLiteral("Ajustes da música salvos"));
}

TEST_F(LiveSetupActionsTest, TheOpeningCopyIsTakenOnceAndResetAlwaysReturnsToIt) {
    values.eqLowDb = 3;
    LiveSetupScreen& setup = open();
    values.eqLowDb = 7;
    setup.saveAsUserPreset();
    answerName(QStringLiteral("Um"));
    setup.revertToOriginal();
    EXPECT_EQ(values.eqLowDb, 3);
    values.eqLowDb = 9;
    setup.revertToOriginal();
    EXPECT_EQ(values.eqLowDb, 3);
    EXPECT_EQ(setup.original().eqLowDb, 3);
}

}  // namespace
}  // namespace tavrix
