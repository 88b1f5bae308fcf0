#include "core/json/tavrix_json_reading.h"
#include "features/presets/domain/tavrix_preset_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrix {
namespace {

using Json = TavrixJsonMap;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::vector<int> kDefaultOrder{1, 2, 3, 4, 5, 6, 8, 7, 9};

Json parse(const char* text) { return Json::parse(text); }

TEST(PresetReader, OnlyAnIdGivesTheConstructorDefaults) {
    const auto preset = TavrixPresetValues::fromJson(parse(R"({"id": "p"})"));
    EXPECT_EQ(preset, TavrixPresetValues(QStringLiteral("p")));
    EXPECT_EQ(preset.levelReference(), TavrixNamModelId::lstm);
    EXPECT_EQ(preset.chainOrder, kDefaultOrder);
    EXPECT_FALSE(preset.guitarModel.has_value());
    EXPECT_EQ(preset.noiseGateThresholdDb, -40);
    EXPECT_EQ(preset.ampSagAmount, 0.35);
    EXPECT_EQ(preset.reverbLowCutHz, 150);
}

TEST(PresetReader, WrongKindsFailTheWholeRead) {
    const char* cases[] = {
        R"({})",
        R"({"id": 7})",
        R"({"id": "p", "delayOn": 1})",
        R"({"id": "p", "delayTimeMs": "350"})",
        R"({"id": "p", "namModel": 19.0})",
        R"({"id": "p", "driveModel": "1"})",
        R"({"id": "p", "chainOrder": "1,2,3"})",
        R"({"id": "p", "chainOrder": [1, 2, "3", 4, 5, 6, 7, 8, 9]})",
        R"({"id": "p", "guitar": {"volume": "8"}})",
        R"({"id": "p", "guitar": {"piezoFx": 1}})",
        R"({"id": "p", "cabinetIrId": 3})",
        R"({"id": "p", "presetLevelMatchingDb": true})",
    };
    for (const char* text : cases) {
        EXPECT_THROW(TavrixPresetValues::fromJson(parse(text)), TavrixJsonTypeError) << text;
    }
    EXPECT_THROW(TavrixPresetValues::fromJson(parse("[1]")), TavrixJsonTypeError);
}

TEST(PresetReader, LevelReferenceOnlyFromAnInteger) {
    struct Case {
        const char* text;
        TavrixNamModelId expected;
    } cases[] = {
        {R"({"id": "p", "namModel": 20, "levelRefModel": 19})", TavrixNamModelId::plexi},
        {R"({"id": "p", "namModel": 20, "levelRefModel": 19.0})", TavrixNamModelId::jubilee},
        {R"({"id": "p", "namModel": 20, "levelRefModel": "19"})", TavrixNamModelId::jubilee},
        {R"({"id": "p", "namModel": 20, "levelRefModel": null})", TavrixNamModelId::jubilee},
        {R"({"id": "p", "namModel": 14})", TavrixNamModelId::plexi},  // an older id
        {R"({"id": "p", "namModel": 99})", TavrixNamModelId::lstm},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TavrixPresetValues::fromJson(parse(c.text)).levelReference(), c.expected) << c.text;
    }
}

TEST(PresetReader, GuitarAndDriveModelAreBounded) {
    struct Case {
        const char* guitar;
        int model, position;
        double volume, tone;
        bool piezo;
    } cases[] = {
        {R"({})", 0, 3, 10, 10, false},
        {R"({"position": 9.7, "volume": -2})", 0, 7, 0, 10, false},
        {R"({"model": 7})", 0, 3, 10, 10, false},
        {R"({"model": 5.9, "position": 0, "tone": 12, "piezoFx": true})", 5, 1, 10, 10, true},
        {R"({"model": null, "position": null, "volume": 4.5, "piezoFx": null})", 0, 3, 4.5, 10, false},
        {R"({"model": -1e300})", 0, 3, 10, 10, false},
    };
    for (const auto& c : cases) {
        Json j = parse(R"({"id": "p"})");
        j["guitar"] = parse(c.guitar);
        const auto preset = TavrixPresetValues::fromJson(j);
        ASSERT_TRUE(preset.guitarModel.has_value()) << c.guitar;
        EXPECT_EQ(*preset.guitarModel, c.model) << c.guitar;
        EXPECT_EQ(preset.guitarPosition, c.position) << c.guitar;
        EXPECT_EQ(preset.guitarVolume, c.volume) << c.guitar;
        EXPECT_EQ(preset.guitarTone, c.tone) << c.guitar;
        EXPECT_EQ(preset.guitarPiezoFx, c.piezo) << c.guitar;
    }
    EXPECT_FALSE(TavrixPresetValues::fromJson(parse(R"({"id": "p", "guitar": "x"})")).guitarModel.has_value());
    for (const char* text : {R"({"id": "p", "driveModel": 7})", R"({"id": "p", "driveModel": -1})"}) {
        EXPECT_EQ(TavrixPresetValues::fromJson(parse(text)).driveModel, TavrixDriveModelId::legacy);
    }
    EXPECT_EQ(TavrixPresetValues::fromJson(parse(R"({"id": "p", "driveModel": 6})")).driveModel,
              TavrixDriveModelId::modernLead);
}

TEST(PresetReader, ChainOrders) {
    struct Case {
        const char* order;
        std::vector<int> expected;
    } cases[] = {
        {"[1, 2, 3, 4, 5, 6, 7, 8, 9]", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"[0, 1, 2, 3, 4, 5, 6, 7, 8]", kDefaultOrder},
        {"[1, 1, 2, 3, 4, 5, 6, 7, 8]", kDefaultOrder},
        {"[1, 2, 3, 4, 5, 6, 7, 8]", kDefaultOrder},
        {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]", kDefaultOrder},
        {"[9.0, 8, 7, 6, 5, 4, 3, 2, 1]", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"[9.7, 8, 7, 6, 5, 4, 3, 2, 1.2]", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"[]", kDefaultOrder},
        {"null", kDefaultOrder},
    };
    for (const auto& c : cases) {
        Json j = parse(R"({"id": "p"})");
        j["chainOrder"] = parse(c.order);
        EXPECT_EQ(TavrixPresetValues::fromJson(j).chainOrder, c.expected) << c.order;
    }
}

TEST(PresetReader, SubSettingsOnlyFromMapsAndNoRangeChecksOnParameters) {
    const auto preset = TavrixPresetValues::fromJson(
        parse(R"({"id": "p", "rack80": "x", "wah": {"on": true}, "phaser": [1], "delayTimeMs": -5e9, "eqLowDb": 7})"));
    EXPECT_FALSE(preset.rack80Json.has_value());
    EXPECT_FALSE(preset.phaserJson.has_value());
    ASSERT_TRUE(preset.wahJson.has_value());
    EXPECT_EQ((*preset.wahJson)["on"], true);
    EXPECT_EQ(preset.delayTimeMs, -5e9);
    EXPECT_EQ(preset.eqLowDb, 7.0);
    const Json written = preset.toJson();
    EXPECT_FALSE(written.contains("rack80"));
    EXPECT_TRUE(written.contains("wah"));
}

TEST(PresetWriter, KeysInTheFixedOrderWithNullCabinet) {
    const Json j = TavrixPresetValues(QStringLiteral("p")).toJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected{
        "id", "namModel", "cabinetIrId", "presetLevelMatchingDb", "levelRefModel", "inputGainOn", "noiseGateOn",
        "compressorOn", "overdriveOn", "amplifierOn", "cabinetOn", "cabinetOnFullRig", "chainOrder", "eqOn", "delayOn",
        "chorusOn", "reverbOn", "inputGainDb", "noiseGateThresholdDb", "noiseGateAttackMs", "noiseGateReleaseMs",
        "compressorThresholdDb", "compressorRatio", "compressorAttackMs", "compressorReleaseMs",
        "compressorMakeupGainDb", "driveModel", "overdriveDrive", "overdriveOutputLevel", "overdriveTone",
        "overdrivePresence", "overdriveMidFocus", "overdriveTight", "overdriveMore", "overdriveBassDb",
        "overdriveMidDb", "overdriveTrebleDb", "ampGain", "ampPreampGainDb", "ampOutputLevel", "ampBassDb", "ampMidDb",
        "ampTrebleDb", "ampSagAmount", "eqLowDb", "eqMidDb", "eqHighDb", "delayTimeMs", "delayFeedbackPercent",
        "delayMixPercent", "delayLevelDb", "delayFeedbackHighCutHz", "delayFeedbackLowCutHz", "chorusRateHz",
        "chorusDepthPercent", "chorusMixPercent", "chorusLevelDb", "chorusStereoWidthPercent", "reverbDecayMs",
        "reverbPreDelayMs", "reverbMixPercent", "reverbLevelDb", "reverbDampingPercent", "reverbHighCutHz",
        "reverbLowCutHz"};
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(j["cabinetIrId"].is_null());
    EXPECT_TRUE(j["delayTimeMs"].is_number_float());
    EXPECT_TRUE(j["namModel"].is_number_integer());
    EXPECT_EQ(j["chainOrder"], Json::parse("[1, 2, 3, 4, 5, 6, 8, 7, 9]"));
    // The text form of whole numbers keeps them doubles.
    EXPECT_NE(j.dump().find("\"delayTimeMs\":350.0"), std::string::npos);
}

TEST(PresetWriter, AFullRecordRoundTripsAndTheOptionalKeysFollowInOrder) {
    TavrixPresetFields f;
    f.morphJson = Json::parse(R"({"b": {"ampGain": 4}})");
    f.rack80Json = Json::parse(R"({"on": true, "preset": 3})");
    f.wahJson = Json::parse(R"({"voice": "funk"})");
    f.expressionJson = Json::parse(R"({"pedals": []})");
    f.phaserJson = Json::parse(R"({"stages": 6})");
    f.guitarModel = 5;
    f.guitarPosition = 6;
    f.guitarVolume = 7.5;
    f.guitarTone = 2.25;
    f.guitarPiezoFx = true;
    f.namModel = TavrixNamModelId::plexi;
    f.namUserId = QStringLiteral("lib:") + QString(64, QLatin1Char('a'));
    f.cabinetIrId = QStringLiteral("tavrix_gb_606");
    f.presetLevelMatchingDb = -3.25;
    f.levelRefModel = TavrixNamModelId::markIIC;
    f.cabinetOnFullRig = true;
    f.chainOrder = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    f.chorusOn = false;
    f.driveModel = TavrixDriveModelId::ice;
    f.overdriveTrebleDb = 1.125;
    f.ampPreampGainDb = -12.5;
    f.reverbLowCutHz = 333.3;
    const TavrixPresetValues preset(QStringLiteral("full"), f);
    const Json j = preset.toJson();
    EXPECT_EQ(TavrixPresetValues::fromJson(j), preset);
    EXPECT_EQ(TavrixPresetValues::fromJson(Json::parse(j.dump())), preset);

    std::vector<std::string> tail;
    for (auto it = j.begin(); it != j.end(); ++it) tail.push_back(it.key());
    EXPECT_EQ(tail[2], "namUserId");
    EXPECT_THAT(std::vector<std::string>(tail.end() - 6, tail.end()),
                ElementsAre("morph", "rack80", "wah", "expression", "phaser", "guitar"));
    std::vector<std::string> guitarKeys;
    for (auto it = j["guitar"].begin(); it != j["guitar"].end(); ++it) guitarKeys.push_back(it.key());
    EXPECT_THAT(guitarKeys, ElementsAre("model", "position", "volume", "tone", "piezoFx"));
}

TEST(PresetCopies, CopiesAndJsonResultsShareNoMaps) {
    TavrixPresetFields f;
    f.phaserJson = Json::parse(R"({"stages": 6})");
    TavrixPresetValues card(QStringLiteral("card"), f);
    TavrixPresetValues copy = card.copy();
    (*copy.phaserJson)["stages"] = 2;
    EXPECT_EQ((*card.phaserJson)["stages"], 6);
    // Editing a JSON result never reaches the record (value semantics).
    Json j = card.toJson();
    j["phaser"]["stages"] = 8;
    EXPECT_EQ((*card.phaserJson)["stages"], 6);
}

TEST(PresetCopies, CopyValuesFromKeepsTheIdAndTheUnsanitisedOrder) {
    TavrixPresetValues source(QStringLiteral("source"));
    source.chainOrder = {1, 1, 1};  // set in place: never sanitised
    source.guitarModel = 3;
    source.ampGain = 9;
    source.wahJson = Json::parse(R"({"on": true})");
    TavrixPresetValues target(QStringLiteral("target"));
    target.copyValuesFrom(source);
    EXPECT_EQ(target.id(), QStringLiteral("target"));
    EXPECT_THAT(target.chainOrder, ElementsAre(1, 1, 1));
    EXPECT_EQ(target.guitarModel, 3);
    EXPECT_EQ(target.ampGain, 9);
    (*target.wahJson)["on"] = false;
    EXPECT_EQ((*source.wahJson)["on"], true);
    EXPECT_EQ(source.copy().chainOrder, kDefaultOrder);  // copy sanitises
}

TEST(PresetCopies, CaptureCurrentGuitarOnlyWhenUnset) {
    TavrixPresetValues::resetSharedState();
    TavrixPresetValues::currentGuitar = TavrixCurrentGuitar{4, 2, 6.5, 3.5};
    TavrixPresetValues::currentGuitarPiezoFx = true;
    TavrixPresetValues preset(QStringLiteral("p"));
    preset.captureCurrentGuitarIfUnset();
    EXPECT_EQ(preset.guitarModel, 4);
    EXPECT_EQ(preset.guitarPosition, 2);
    EXPECT_EQ(preset.guitarVolume, 6.5);
    EXPECT_EQ(preset.guitarTone, 3.5);
    EXPECT_TRUE(preset.guitarPiezoFx);
    TavrixPresetValues::currentGuitar = TavrixCurrentGuitar{1, 1, 1, 1};
    preset.captureCurrentGuitarIfUnset();
    EXPECT_EQ(preset.guitarModel, 4);
    TavrixPresetValues::resetSharedState();
}

TEST(PresetLevel, EffectiveLevelCorrectsFromTheReferenceModel) {
    TavrixPresetFields f;
    f.presetLevelMatchingDb = 17.5;
    TavrixPresetValues preset(QStringLiteral("p"), f);
    EXPECT_DOUBLE_EQ(preset.effectivePresetLevelMatchingDb(), 17.5);
    preset.namModel = TavrixNamModelId::plexi;
    EXPECT_NEAR(preset.effectivePresetLevelMatchingDb(), -7.1, 1e-12);
    EXPECT_THAT(sanitizeTavrixChainOrder(std::nullopt), ElementsAreArray(kDefaultOrder));
}

}  // namespace
}  // namespace tavrix
