// The morph table builder, the M2 test and the morph settings' JSON form.
#include "core/json/tavrix_json_reading.h"
#include "features/morph/domain/tavrix_morph_settings.h"
#include "features/morph/domain/tavrix_morph_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Covers the pure part of the morph: which entries and switches two presets produce, whether they
// differ in something that cannot be faded, and how the settings are read and written as JSON.
// Tests start from default presets and change single fields, so what the builder returns comes
// from those changes or from the kept keys. The table tests turn results into short strings, which
// makes whole tables, their order and even NaN values comparable. The last tests tie the parts
// together: settings made from side A must give a table without entries.
TavrixPresetValues preset(const std::function<void(TavrixPresetFields&)>& change = {}) {
    TavrixPresetFields f;
    if (change) change(f);
    return TavrixPresetValues(QStringLiteral("p"), f);
}

// "node/param/curve a->b" per entry, "s node a b" per switch: compact to compare.
std::vector<std::string> describe(const TavrixMorphTable& t) {
    // Switches are listed before entries whatever the table holds, so the expected lists must put
    // them first too. The curve prints as its number: 0 linear, 1 geometric, 2 step.
    std::vector<std::string> out;
    for (const auto& s : t.discrete) out.push_back("s " + std::to_string(s.node) + " " + std::to_string(s.stateA) + " " + std::to_string(s.stateB));
    for (const auto& e : t.entries) {
        char line[96];
        std::snprintf(line, sizeof line, "%d/%d/%d %g->%g", e.node, e.param, static_cast<int>(e.curve), e.a, e.b);
        out.push_back(line);
    }
    return out;
}

std::set<QString> keysOf(std::initializer_list<const char*> keys) {
    std::set<QString> out;
    for (const char* k : keys) out.insert(QString::fromLatin1(k));
    return out;
}

// The row order matters beyond this test, since entries come out in the same order as the rows.
TEST(MorphTable, ParameterTableRowsAndOrder) {
    const auto& rows = tavrixMorphParams();
    ASSERT_EQ(rows.size(), 46u);
    // Spot rows that are easy to get wrong: the engine row, the amp's preamp gain as param 6 and
    // the curves of the time effects.
    EXPECT_EQ(rows[0].node, 10);
    EXPECT_EQ(rows[20].node, 4);
    EXPECT_EQ(rows[20].param, 6);
    EXPECT_EQ(rows[28].curve, TavrixMorphCurve::step);
    EXPECT_EQ(rows[33].curve, TavrixMorphCurve::geometric);
    EXPECT_EQ(rows[45].node, 9);
    EXPECT_EQ(rows[45].param, 6);
    // Every row reads its own field: a preset whose every value differs gives 46 distinct entries.
    const TavrixPresetValues a = preset();
    TavrixPresetValues b = preset([](TavrixPresetFields& f) {
        // All 46 fields are listed, the level matching last although it is row 0. The order here
        // is free, because each field gets the same change.
        for (double* v : {&f.inputGainDb, &f.noiseGateThresholdDb, &f.noiseGateAttackMs, &f.noiseGateReleaseMs,
                          &f.compressorThresholdDb, &f.compressorRatio, &f.compressorAttackMs, &f.compressorReleaseMs,
                          &f.compressorMakeupGainDb, &f.overdriveDrive, &f.overdriveOutputLevel, &f.overdriveTone,
                          &f.overdrivePresence, &f.overdriveMidFocus, &f.overdriveTight, &f.overdriveMore,
                          &f.overdriveBassDb, &f.overdriveMidDb, &f.overdriveTrebleDb, &f.ampPreampGainDb,
                          &f.ampOutputLevel, &f.ampBassDb, &f.ampMidDb, &f.ampTrebleDb, &f.eqLowDb, &f.eqMidDb,
                          &f.eqHighDb, &f.delayTimeMs, &f.delayFeedbackPercent, &f.delayMixPercent, &f.delayLevelDb,
                          &f.delayFeedbackHighCutHz, &f.delayFeedbackLowCutHz, &f.chorusRateHz,
                          &f.chorusDepthPercent, &f.chorusMixPercent, &f.chorusLevelDb, &f.chorusStereoWidthPercent,
                          &f.reverbDecayMs, &f.reverbPreDelayMs, &f.reverbMixPercent, &f.reverbLevelDb,
                          &f.reverbDampingPercent, &f.reverbHighCutHz, &f.reverbLowCutHz, &f.presetLevelMatchingDb}) {
            *v += 1000;
        }
    });
    const TavrixMorphTable t = buildTavrixMorphTable(a, b);
    ASSERT_EQ(t.entries.size(), 46u);
    // Had a row read the wrong field on one side only, the difference would not be 1000, as the
    // defaults vary from field to field.
    for (size_t i = 0; i < t.entries.size(); ++i) {
        EXPECT_EQ(t.entries[i].node, rows[i].node);
        EXPECT_EQ(t.entries[i].param, rows[i].param);
        EXPECT_DOUBLE_EQ(t.entries[i].b - t.entries[i].a, 1000) << i;
    }
    // No on/off flag was changed, so a difference in values alone must not create a switch.
    EXPECT_TRUE(t.discrete.empty());
}

// One builder case: the changes to each side, the keys to keep, and the result in the form
// describe() gives. An empty function leaves that side at its defaults.
struct BuildCase {
    const char* name;
    std::function<void(TavrixPresetFields&)> a;
    std::function<void(TavrixPresetFields&)> b;
    std::set<QString> keep;
    std::vector<std::string> expected;
    std::set<QString> keys;
};

// Pins the builder's rules: an effect off on both sides adds nothing, a time effect on at one side
// only is faded, other effects just switch state, and a kept key brings in a row or switch even
// when both sides are equal.
TEST(MorphTable, BuilderCases) {
    const std::vector<BuildCase> cases{
        {"identical sides, no keep", {}, {}, {}, {}, {}},
        {"delay on at A, off at B",
         [](TavrixPresetFields& f) { f.delayMixPercent = 40; f.delayLevelDb = -3; },
         [](TavrixPresetFields& f) {
             // The side that has the delay on supplies the settings for both, so the time is
             // 350->350 in spite of B's 900. The fade lies in the mix, 40->0, and the level,
             // -3->0. The switch reads 0 on both sides because the delay must keep running while
             // it fades; state 2 at B would bypass it.
             f.delayOn = false;
             f.delayTimeMs = 900;  // B's own settings of an effect it has off do not count
             f.delayFeedbackPercent = 80;
             f.delayMixPercent = 70;
         },
         {},
         {"s 7 0 0", "7/0/2 350->350", "7/1/0 35->35", "7/2/0 40->0", "7/3/0 -3->0", "7/4/1 12000->12000",
          "7/5/1 60->60"},
         keysOf({"s:7", "p:7:0", "p:7:1", "p:7:2", "p:7:3", "p:7:4", "p:7:5"})},
        {"delay off at A, on at B",
         [](TavrixPresetFields& f) { f.delayOn = false; },
         [](TavrixPresetFields& f) { f.delayTimeMs = 500; },
         {},
         {"s 7 0 0", "7/0/2 500->500", "7/1/0 35->35", "7/2/0 0->30", "7/3/0 0->0", "7/4/1 12000->12000",
          "7/5/1 60->60"},
         {}},
        {"reverb off on both sides with different settings",
         [](TavrixPresetFields& f) { f.reverbOn = false; },
         [](TavrixPresetFields& f) { f.reverbOn = false; f.reverbMixPercent = 90; f.reverbDecayMs = 5000; },
         {}, {}, {}},
        {"reverb off on both sides, kept",
         [](TavrixPresetFields& f) { f.reverbOn = false; },
         [](TavrixPresetFields& f) { f.reverbOn = false; f.reverbMixPercent = 90; },
         keysOf({"s:9", "p:9:2"}),
         {"s 9 2 2", "9/2/0 30->90"},
         keysOf({"s:9", "p:9:2"})},
        {"gate on at A, off at B",
         {}, [](TavrixPresetFields& f) { f.noiseGateOn = false; }, {}, {"s 1 0 2"}, keysOf({"s:1"})},
        {"switch order: time effects first, then 0, 1, 2, 3, 6",
         [](TavrixPresetFields& f) { f.eqOn = false; f.inputGainOn = false; },
         [](TavrixPresetFields& f) { f.chorusOn = false; f.compressorOn = false; },
         {},
         {"s 8 0 0", "s 0 2 0", "s 2 0 2", "s 6 2 0", "8/0/1 0.8->0.8", "8/1/0 40->40", "8/2/0 35->0",
          "8/3/0 0->0", "8/4/0 70->70"},
         {}},
        {"kept preamp gain with equal values",
         [](TavrixPresetFields& f) { f.ampPreampGainDb = 6; },
         [](TavrixPresetFields& f) { f.ampPreampGainDb = 6; },
         keysOf({"p:4:6"}), {"4/6/0 6->6"}, keysOf({"p:4:6"})},
        {"kept switch of a chain node with equal states",
         {}, {}, keysOf({"s:3"}), {"s 3 0 0"}, keysOf({"s:3"})},
        {"amp and cabinet flags never become switches",
         {}, [](TavrixPresetFields& f) { f.amplifierOn = false; f.cabinetOn = false; }, keysOf({"s:4", "s:5"}), {}, {}},
        {"effective level matching: same stored value and reference, different amp models",
         [](TavrixPresetFields& f) { f.presetLevelMatchingDb = 3; f.levelRefModel = TavrixNamModelId::lstm; },
         [](TavrixPresetFields& f) {
             // Both sides store 3 with the same reference, yet B plays another amp model than its
             // reference. The builder compares the effective levels, so row 0 appears although the
             // stored numbers are equal.
             f.presetLevelMatchingDb = 3;
             f.levelRefModel = TavrixNamModelId::lstm;
             f.namModel = TavrixNamModelId::plexi;
         },
         {}, {"FIRST 10/0"}, {}},
        {"each side its own level reference: the stored values on both sides",
         [](TavrixPresetFields& f) { f.presetLevelMatchingDb = 3; },
         [](TavrixPresetFields& f) { f.presetLevelMatchingDb = 3; f.namModel = TavrixNamModelId::plexi; f.levelRefModel = TavrixNamModelId::plexi; },
         {}, {}, {}},
        {"a NaN value is always a difference",
         [](TavrixPresetFields& f) { f.eqMidDb = std::numeric_limits<double>::quiet_NaN(); },
         [](TavrixPresetFields& f) { f.eqMidDb = std::numeric_limits<double>::quiet_NaN(); },
         {}, {"6/1/0 nan->nan"}, keysOf({"p:6:1"})},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Sides equal in every field still go through the builder with the keep set, since that
        // set alone can add rows.
        const TavrixMorphTable t = buildTavrixMorphTable(preset(c.a), preset(c.b), c.keep);
        const auto got = describe(t);
        // The marker stands for a case whose B value depends on the amp models' levels. Only the
        // row, A's 3 and the fact that B differs are checked, not the exact B value.
        if (!c.expected.empty() && c.expected[0].rfind("FIRST ", 0) == 0) {
            ASSERT_EQ(t.entries.size(), 1u);
            EXPECT_EQ(t.entries[0].node, 10);
            EXPECT_EQ(t.entries[0].param, 0);
            EXPECT_NE(t.entries[0].a, t.entries[0].b);
            EXPECT_DOUBLE_EQ(t.entries[0].a, 3);
            continue;
        }
        EXPECT_EQ(got, c.expected);
        // The keys are compared when a case lists them or expects an empty table. A case with a
        // result but no listed keys leaves them unchecked, so fill in keys when they matter.
        if (!c.keys.empty() || c.expected.empty()) {
            EXPECT_EQ(t.keys, c.keys);
        }
    }
}

// One case for the M2 test, with the changes to each side and the expected answer.
struct M2Case {
    const char* name;
    std::function<void(TavrixPresetFields&)> a;
    std::function<void(TavrixPresetFields&)> b;
    bool expected;
};

// M2 is needed when something differs that cannot be faded: the amp model, the drive model, the
// cabinet or the guitar. The test has a direction: a cabinet or guitar missing at B counts as A's,
// so it is no difference, while one named only at B is. Once B names a guitar its other settings
// count too, as the tone, piezo and position cases show. Guitar model 0 is a real guitar, not an
// absent one.
TEST(MorphTable, HasM2Cases) {
    const std::vector<M2Case> cases{
        {"identical", {}, {}, false},
        {"continuous and on/off differences only", {},
         [](TavrixPresetFields& f) { f.ampPreampGainDb = 12; f.delayOn = false; f.cabinetOn = false; f.eqHighDb = 4; },
         false},
        {"amp model", {}, [](TavrixPresetFields& f) { f.namModel = TavrixNamModelId::jubilee; }, true},
        {"library amp model", {}, [](TavrixPresetFields& f) { f.namUserId = QStringLiteral("lib:x"); }, true},
        {"both without library model", [](TavrixPresetFields& f) { f.namUserId.reset(); }, {}, false},
        {"drive model", {}, [](TavrixPresetFields& f) { f.driveModel = TavrixDriveModelId::ice; }, true},
        {"B names A's cabinet", [](TavrixPresetFields& f) { f.cabinetIrId = QStringLiteral("tavrix_v30_dyn"); },
         [](TavrixPresetFields& f) { f.cabinetIrId = QStringLiteral("tavrix_v30_dyn"); }, false},
        {"B without a cabinet id uses A's", [](TavrixPresetFields& f) { f.cabinetIrId = QStringLiteral("tavrix_v30_dyn"); },
         {}, false},
        {"B names another cabinet", {}, [](TavrixPresetFields& f) { f.cabinetIrId = QStringLiteral("tavrix_gb_606"); }, true},
        {"B without a guitar uses A's", [](TavrixPresetFields& f) { f.guitarModel = 3; }, {}, false},
        {"only the guitar's tone", [](TavrixPresetFields& f) { f.guitarModel = 3; },
         [](TavrixPresetFields& f) { f.guitarModel = 3; f.guitarTone = 4; }, true},
        {"same guitar", [](TavrixPresetFields& f) { f.guitarModel = 3; }, [](TavrixPresetFields& f) { f.guitarModel = 3; }, false},
        {"A without a guitar, B with one", {}, [](TavrixPresetFields& f) { f.guitarModel = 0; }, true},
        {"piezo flag", [](TavrixPresetFields& f) { f.guitarModel = 5; },
         [](TavrixPresetFields& f) { f.guitarModel = 5; f.guitarPiezoFx = true; }, true},
        {"position", [](TavrixPresetFields& f) { f.guitarModel = 5; },
         [](TavrixPresetFields& f) { f.guitarModel = 5; f.guitarPosition = 1; }, true},
    };
    for (const M2Case& c : cases) {
        // The order of the arguments matters here, because only B falls back to the other side.
        EXPECT_EQ(tavrixMorphHasM2(preset(c.a), preset(c.b)), c.expected) << c.name;
    }
}

TEST(MorphSettings, JsonRoundTripLeavesSideBsMorphOut) {
    TavrixMorphSettings s = TavrixMorphSettings::fromA(preset([](TavrixPresetFields& f) { f.reverbMixPercent = 55; }));
    // Side B is given a morph of its own to prove that it is dropped on writing; otherwise
    // settings could nest inside settings.
    s.b.morphJson = TavrixJsonMap{{"b", "ignored"}};
    s.riseMs = 1200;
    s.fallMs = 80;
    s.momentary = true;
    const TavrixJsonMap json = s.toJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    // ElementsAre also checks the order, so the JSON type has to keep keys in the order they were
    // added.
    EXPECT_THAT(keys, ElementsAre("b", "riseMs", "fallMs", "momentary"));
    EXPECT_FALSE(json["b"].contains("morph"));
    const TavrixMorphSettings back = TavrixMorphSettings::fromJson(json);
    EXPECT_FALSE(back.b.morphJson.has_value());
    EXPECT_EQ(back.b.reverbMixPercent, 55);
    EXPECT_EQ(back.riseMs, 1200);
    EXPECT_EQ(back.fallMs, 80);
    EXPECT_TRUE(back.momentary);
    // The nested morph is the one part that is not written, so it has to go before the two can be
    // equal.
    s.b.morphJson.reset();
    EXPECT_EQ(back, s);
}

TEST(MorphSettings, ReadingDefaultsAndFailures) {
    const TavrixJsonMap b = preset().toJson();
    // Only "b" is required. A missing time reads as 400 and a missing momentary flag as false.
    const TavrixMorphSettings missing = TavrixMorphSettings::fromJson(TavrixJsonMap{{"b", b}});
    EXPECT_EQ(missing.riseMs, 400);
    EXPECT_EQ(missing.fallMs, 400);
    EXPECT_FALSE(missing.momentary);
    // An explicit null reads the same as a missing key for these three values.
    const TavrixMorphSettings nulls =
        TavrixMorphSettings::fromJson(TavrixJsonMap{{"b", b}, {"riseMs", nullptr}, {"fallMs", nullptr}, {"momentary", nullptr}});
    EXPECT_EQ(nulls.riseMs, 400);
    EXPECT_EQ(nulls.fallMs, 400);
    EXPECT_FALSE(nulls.momentary);

    // Null is no excuse for "b", which must be an object. Values of the wrong type are refused
    // rather than converted: 1 is not taken for true, nor "fast" for a time. A list in place of
    // the whole object fails as well.
    for (const TavrixJsonMap& bad : {TavrixJsonMap{{"riseMs", 100}}, TavrixJsonMap{{"b", nullptr}},
                                     TavrixJsonMap{{"b", "text"}}, TavrixJsonMap{{"b", b}, {"riseMs", "fast"}},
                                     TavrixJsonMap{{"b", b}, {"momentary", 1}}, TavrixJsonMap::array()}) {
        EXPECT_THROW(TavrixMorphSettings::fromJson(bad), TavrixJsonTypeError) << bad.dump();
    }
}

TEST(MorphSettings, FromACopiesSideAWithoutItsMorph) {
    TavrixPresetValues a = preset([](TavrixPresetFields& f) { f.guitarModel = 2; f.chorusOn = false; });
    // A carries a morph, so the copy has something to leave out.
    a.morphJson = TavrixJsonMap{{"b", TavrixJsonMap::object()}};
    const TavrixMorphSettings s = TavrixMorphSettings::fromA(a);
    EXPECT_FALSE(s.b.morphJson.has_value());
    EXPECT_EQ(s.riseMs, 400);
    EXPECT_EQ(s.fallMs, 400);
    EXPECT_FALSE(s.momentary);
    // With its morph removed, A must equal the copy in every other field, including the guitar and
    // the chorus that is off.
    a.morphJson.reset();
    EXPECT_EQ(s.b, a);
    // A new morph therefore starts with nothing to move: the chorus is off on both sides and adds
    // no rows.
    EXPECT_TRUE(buildTavrixMorphTable(a, s.b).entries.empty());
}

}  // namespace
}  // namespace tavrix
