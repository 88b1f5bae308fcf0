/*
 * Checks what applyTo() sends to the engine and in what order: amp model, reload, drive model,
 * cabinet question, level, chain order and node states, then block parameters, rack, phaser and
 * wah. Besides sending messages, applying a preset updates static state of the preset class, such
 * as the last applied preset and the current guitar, and calls the hooks that are registered
 * there. Tests that apply twice clear the recorder in between, so each application is judged
 * alone.
 */
#include "core/logging/tavrix_console_log.h"
#include "features/presets/application/tavrix_library_nam_lookup.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "support/recording_bridge_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace tavrix {
namespace {

using Json = TavrixJsonMap;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Resets the preset class's static state around each test. Without that, a current guitar or last
// applied preset from one test would be visible to the next.
class PresetApplyTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        TavrixPresetValues::resetSharedState();
    }
    void TearDown() override {
        TavrixPresetValues::resetSharedState();
        RecordingBridgeTest::TearDown();
    }
};

// The whole sequence of the "clean" card, on a bridge that has not sent a chain order yet.
TEST_F(PresetApplyTest, CleanCardGoldenSequence) {
    const TavrixPresetValues clean = originalFactoryPresetsCopy().at(0);
    ASSERT_EQ(clean.id(), QStringLiteral("clean"));
    // This order differs from the card's only in the places of 7 and 8, which is enough. The
    // recorder is cleared next so that this call is not counted.
    bridge->setChainOrder({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});  // so the card's order is sent
    recorder.reset();
    clean.applyTo(*bridge, TavrixLibraryNamLookup());
    // An enqueue line reads block, parameter, value. The card's table values show up in it: gate
    // -48 in "enqueue 1 0", drive 1 in "enqueue 3 0", gain 2 in "enqueue 4 0", delay 380 in
    // "enqueue 7 0". "enqueue 14 3" and "enqueue 13 2" are listed twice because they are expected
    // twice; order and count both matter, so the repeats must stay.
    const std::vector<std::string> expected{
        "select_nam_model 0",
        "reload_nam",
        "drive_model 0",
        "bypasses_cabinet",
        "level_matching 17.5",
        "chain_order 0 1 2 3 4 5 6 8 7 9",
        "node_state 0 0", "node_state 1 0", "node_state 2 0", "node_state 3 0", "node_state 4 0",
        "node_state 5 0", "node_state 6 0", "node_state 7 0", "node_state 8 0", "node_state 9 0",
        "enqueue 0 0 0",
        "enqueue 1 0 -48", "enqueue 1 1 1", "enqueue 1 2 70",
        "enqueue 2 0 -22", "enqueue 2 1 2.8", "enqueue 2 2 6", "enqueue 2 3 110", "enqueue 2 4 1",
        "enqueue 3 0 1", "enqueue 3 1 0.72", "enqueue 3 2 0.5", "enqueue 3 3 0", "enqueue 3 4 0", "enqueue 3 5 0",
        "enqueue 3 6 0", "enqueue 3 7 0", "enqueue 3 8 0", "enqueue 3 9 0",
        "enqueue 4 0 2", "enqueue 4 1 0.8", "enqueue 4 2 0", "enqueue 4 3 0.5", "enqueue 4 4 1.8", "enqueue 4 5 0.2",
        "enqueue 4 6 0",
        "enqueue 6 0 0", "enqueue 6 1 0.3", "enqueue 6 2 0.8",
        "enqueue 7 0 380", "enqueue 7 1 18", "enqueue 7 2 12", "enqueue 7 3 0", "enqueue 7 4 9000", "enqueue 7 5 100",
        "enqueue 8 0 0.6", "enqueue 8 1 32", "enqueue 8 2 24", "enqueue 8 3 0", "enqueue 8 4 75",
        "enqueue 9 0 1700", "enqueue 9 1 15", "enqueue 9 2 16", "enqueue 9 3 0", "enqueue 9 4 35", "enqueue 9 5 8500",
        "enqueue 9 6 140",
        // Dero 80 off, then phaser (11 + switch) and wah (14 + position + switch) with their defaults.
        "rack80_mute 0", "node_state 10 2",
        "enqueue 14 0 1", "enqueue 14 1 1", "enqueue 14 3 1200", "enqueue 14 2 200", "enqueue 14 3 1200",
        "enqueue 14 4 0", "enqueue 14 5 0.5", "enqueue 14 6 4", "enqueue 14 7 0", "enqueue 14 8 0", "enqueue 14 9 2.1",
        "node_state 12 2",
        "enqueue 13 1 0", "enqueue 13 2 350", "enqueue 13 3 2200", "enqueue 13 2 350", "enqueue 13 4 6",
        "enqueue 13 5 0.5", "enqueue 13 6 1", "enqueue 13 7 0.12", "enqueue 13 8 0", "enqueue 13 9 0",
        "enqueue 13 10 -2", "enqueue 13 11 12", "enqueue 13 12 15", "enqueue 13 13 180", "enqueue 13 0 0.5",
        "node_state 11 2",
    };
    EXPECT_THAT(calls(), ElementsAreArray(expected));
    ASSERT_TRUE(TavrixPresetValues::lastApplied.has_value());
    EXPECT_EQ(*TavrixPresetValues::lastApplied, clean);
}

TEST_F(PresetApplyTest, EffectsOffSendNoParametersButBypassTheirNodes) {
    TavrixPresetFields f;
    f.delayOn = false;
    f.chorusOn = false;
    f.reverbOn = false;
    TavrixPresetValues(QStringLiteral("dry"), f).applyTo(*bridge, TavrixLibraryNamLookup());
    // The trailing space ends the block number, so a longer number that begins with the same digit
    // would not match.
    for (const char* prefix : {"enqueue 7 ", "enqueue 8 ", "enqueue 9 "}) EXPECT_THAT(callsStartingWith(prefix), IsEmpty());
    // State 2 bypasses the node, where the clean card sends 0 for a block that is on.
    EXPECT_THAT(callsStartingWith("node_state 7 "), ElementsAre("node_state 7 2"));
    EXPECT_THAT(callsStartingWith("node_state 8 "), ElementsAre("node_state 8 2"));
    EXPECT_THAT(callsStartingWith("node_state 9 "), ElementsAre("node_state 9 2"));

    recorder.reset();
    f.chorusOn = true;
    TavrixPresetValues(QStringLiteral("chorus"), f).applyTo(*bridge, TavrixLibraryNamLookup());
    // Parameters 0 to 4, as in the clean card's sequence. The delay is still off and stays silent.
    EXPECT_EQ(callsStartingWith("enqueue 8 ").size(), 5u);
    EXPECT_THAT(callsStartingWith("enqueue 7 "), IsEmpty());
}

TEST_F(PresetApplyTest, CabinetRuleOverItsFourCombinations) {
    // Node 5 is on (0) only when cabinetOn is set and either the model does not bypass the cabinet
    // or cabinetOnFullRig is set. So true, false, true gives 2, and turning fullRig on changes
    // that to 0; with cabinetOn false, fullRig makes no difference.
    struct Case {
        bool cabinetOn, fullRig, modelBypasses;
        const char* expected;
    } cases[] = {
        {true, false, false, "node_state 5 0"}, {true, false, true, "node_state 5 2"},
        {true, true, true, "node_state 5 0"},   {false, true, true, "node_state 5 2"},
        {false, false, false, "node_state 5 2"},
    };
    for (const auto& c : cases) {
        setBypassesCabinet(c.modelBypasses);
        recorder.reset();
        setBypassesCabinet(c.modelBypasses);  // reset clears it
        TavrixPresetFields f;
        f.cabinetOn = c.cabinetOn;
        f.cabinetOnFullRig = c.fullRig;
        TavrixPresetValues(QStringLiteral("cab"), f).applyTo(*bridge, TavrixLibraryNamLookup());
        EXPECT_THAT(callsStartingWith("node_state 5 "), ElementsAre(c.expected))
            << c.cabinetOn << c.fullRig << c.modelBypasses;
        // Asked after the reload, so it answers for the model just chosen.
        const auto sent = calls();
        // Both searches run over one copy of the calls, because iterators can be ordered only
        // within the same container.
        const auto reload = std::find(sent.begin(), sent.end(), "reload_nam");
        const auto ask = std::find(sent.begin(), sent.end(), "bypasses_cabinet");
        EXPECT_LT(reload, ask);
    }
}

TEST_F(PresetApplyTest, LevelMatchingBetweenTwoAmpModels) {
    TavrixPresetFields f;
    f.presetLevelMatchingDb = 17.5;
    TavrixPresetValues preset(QStringLiteral("p"), f);
    preset.applyTo(*bridge, TavrixLibraryNamLookup());
    EXPECT_THAT(callsStartingWith("level_matching"), ElementsAre("level_matching 17.5"));
    recorder.reset();
    // The level was set for lstm, so sending it to plexi adds the difference between the two
    // models: 17.5 - 24.6 = -7.1.
    preset.namModel = TavrixNamModelId::plexi;  // reference stays lstm
    preset.applyTo(*bridge, TavrixLibraryNamLookup());
    EXPECT_THAT(callsStartingWith("level_matching"), ElementsAre("level_matching -7.1"));
    EXPECT_THAT(callsStartingWith("select_nam_model"), ElementsAre("select_nam_model 19"));
}

TEST_F(PresetApplyTest, WithoutGuitarTheCurrentGuitarAndItsHookStayUntouched) {
    int hookCalls = 0;
    TavrixPresetValues::onGuitarApplied.set(this, [&hookCalls](int, int, double, double) { ++hookCalls; });
    TavrixPresetValues::currentGuitar = TavrixCurrentGuitar{3, 5, 7, 8};
    TavrixPresetValues(QStringLiteral("none")).applyTo(*bridge, TavrixLibraryNamLookup());
    EXPECT_THAT(callsStartingWith("enqueue 10 "), IsEmpty());
    EXPECT_EQ(hookCalls, 0);
    EXPECT_EQ(TavrixPresetValues::currentGuitar, (TavrixCurrentGuitar{3, 5, 7, 8}));

    recorder.reset();
    TavrixPresetFields f;
    // 0 is a real model here, not the absence of one: the guitar counts as given because the
    // optional holds a value.
    f.guitarModel = 0;
    f.guitarPosition = 2;
    f.guitarVolume = 6;
    f.guitarTone = 4.5;
    f.guitarPiezoFx = true;
    std::vector<double> hooked;
    // The hook gets the same four values that end up in currentGuitar; storing them all as doubles
    // lets one matcher check them.
    TavrixPresetValues::onGuitarApplied.set(this, [&hooked](int model, int position, double volume, double tone) {
        hooked = {double(model), double(position), volume, tone};
    });
    TavrixPresetValues(QStringLiteral("own"), f).applyTo(*bridge, TavrixLibraryNamLookup());
    EXPECT_THAT(callsStartingWith("enqueue 10 "),
                ElementsAre("enqueue 10 8 1", "enqueue 10 4 2", "enqueue 10 5 6", "enqueue 10 6 4.5", "enqueue 10 3 0"));
    EXPECT_EQ(TavrixPresetValues::currentGuitar, (TavrixCurrentGuitar{0, 2, 6, 4.5}));
    EXPECT_TRUE(TavrixPresetValues::currentGuitarPiezoFx);
    EXPECT_THAT(hooked, ElementsAre(0, 2, 6, 4.5));
}

TEST_F(PresetApplyTest, HooksGetTheSubSettingsAndChangeNoMessage) {
    TavrixPresetFields f;
    f.wahJson = Json::parse(R"({"on": true})");
    f.expressionJson = Json::parse(R"({"pedals": []})");
    f.phaserJson = Json::parse(R"({"on": true, "voice": "groove"})");
    f.rack80Json = Json::parse(R"({"on": true, "preset": 5})");
    const TavrixPresetValues preset(QStringLiteral("fx"), f);
    // The run without hooks gives the baseline. With the hooks set, the same preset must send the
    // identical list, so a hook informs its owner and does not replace engine messages.
    preset.applyTo(*bridge, TavrixLibraryNamLookup());
    const auto withoutHooks = calls();

    std::vector<std::string> order;
    TavrixPresetValues::onRack80Applied.set(this, [&](const std::optional<Json>& m) {
        order.push_back("rack80");
        EXPECT_EQ(m, f.rack80Json);
    });
    TavrixPresetValues::onPhaserApplied.set(this, [&](const std::optional<Json>& m) {
        order.push_back("phaser");
        EXPECT_EQ(m, f.phaserJson);
    });
    TavrixPresetValues::onWahApplied.set(this, [&](const std::optional<Json>& wah, const std::optional<Json>& exp) {
        order.push_back("wah");
        EXPECT_EQ(wah, f.wahJson);
        EXPECT_EQ(exp, f.expressionJson);
    });
    recorder.reset();
    preset.applyTo(*bridge, TavrixLibraryNamLookup());
    EXPECT_EQ(calls(), withoutHooks);
    // The hooks run in the order in which the rack, phaser and wah messages are sent.
    EXPECT_THAT(order, ElementsAre("rack80", "phaser", "wah"));
    EXPECT_EQ(TavrixPresetValues::lastPhaserJson, f.phaserJson);
    EXPECT_EQ(TavrixPresetValues::lastWahJson, f.wahJson);
    // Only the owner clears its hook.
    int other = 0;
    // The address of other serves only as a key that differs from the one passed to set().
    TavrixPresetValues::onWahApplied.clearIfOwnedBy(&other);
    EXPECT_TRUE(static_cast<bool>(TavrixPresetValues::onWahApplied));
    TavrixPresetValues::onWahApplied.clearIfOwnedBy(this);
    EXPECT_FALSE(static_cast<bool>(TavrixPresetValues::onWahApplied));
}

// The Live page's hooks write the applied card and the shared maps while they run; what they were
// handed must stay what the preset sent.
TEST_F(PresetApplyTest, HooksGetCopiesThatTheirOwnWritesLeaveAlone) {
    TavrixPresetFields f;
    f.wahJson = Json::parse(R"({"on": true})");
    f.expressionJson = Json::parse(R"({"pedals": []})");
    f.phaserJson = Json::parse(R"({"on": true})");
    f.rack80Json = Json::parse(R"({"on": true, "preset": 5})");
    // Not const, since the hooks write to this preset while applyTo() is still running on it.
    TavrixPresetValues card(QStringLiteral("card"), f);
    const Json changed = Json::parse(R"({"on": false})");
    TavrixPresetValues::onRack80Applied.set(this, [&](const std::optional<Json>& m) {
        // Overwrites the very map this hook was called for before comparing. A reference into the
        // card would now read {"on": false}, while f is untouched and still holds the right
        // answer.
        card.rack80Json = changed;
        EXPECT_EQ(m, f.rack80Json);
    });
    TavrixPresetValues::onPhaserApplied.set(this, [&](const std::optional<Json>& m) {
        TavrixPresetValues::lastPhaserJson = changed;
        EXPECT_EQ(m, f.phaserJson);
    });
    TavrixPresetValues::onWahApplied.set(this, [&](const std::optional<Json>& wah, const std::optional<Json>& exp) {
        // Changes the card's expression map and the shared wah map before the checks, so an
        // argument that referred to either would differ from f.
        card.expressionJson = changed;
        TavrixPresetValues::lastWahJson = changed;
        EXPECT_EQ(wah, f.wahJson);
        EXPECT_EQ(exp, f.expressionJson);
    });
    card.applyTo(*bridge, TavrixLibraryNamLookup());
}

TEST_F(PresetApplyTest, LibraryModelIsSelectedOnlyWhenCached) {
    const QString id = QStringLiteral("lib:") + QString(64, QLatin1Char('b'));
    TavrixPresetFields f;
    f.namUserId = id;
    const TavrixPresetValues preset(QStringLiteral("lib"), f);
    std::vector<QString> logged;
    // The sink is global and writes to the local logged by reference, so it has to be replaced
    // before the test ends. That happens below, ahead of ASSERT_GE, which can leave the test
    // early.
    setTavrixConsoleSink([&logged](const QString& line) { logged.push_back(line); });
    preset.applyTo(*bridge, TavrixLibraryNamLookup());
    EXPECT_THAT(callsStartingWith("select_nam_file"), IsEmpty());
    // The log says why the factory amp plays.
    EXPECT_THAT(logged, ElementsAre(QStringLiteral("TAVRIX PRESET: NAM da biblioteca indisponível (") + id +
                                    QStringLiteral("); toca o amp de fábrica do preset")));
    const TavrixLibraryNamLookup library([id](const QString& asked) -> std::optional<LibraryNamEntry> {
        if (asked != id) return std::nullopt;
        return LibraryNamEntry{id, QStringLiteral("Mine"), QStringLiteral("/models/mine.nam"), true};
    });
    recorder.reset();
    logged.clear();
    preset.applyTo(*bridge, library);
    setTavrixConsoleSink({});
    EXPECT_THAT(logged, IsEmpty());
    const auto sent = calls();
    ASSERT_GE(sent.size(), 3u);
    // The factory model is chosen first and the file after it, with the reload following both.
    // Without a cached file, the factory model is what remains.
    EXPECT_EQ(sent[0], "select_nam_model 0");
    EXPECT_EQ(sent[1], "select_nam_file /models/mine.nam 1");
    EXPECT_EQ(sent[2], "reload_nam");
    // A lookup needs the exact id: upper-case letters or a shortened id find nothing.
    EXPECT_FALSE(library.cachedNam(QStringLiteral("lib:") + QString(64, QLatin1Char('B'))));
    EXPECT_FALSE(library.cachedNam(QStringLiteral("lib:abc")));
}

TEST_F(PresetApplyTest, ChainOrderAlwaysStartsWithTheInputGain) {
    TavrixPresetFields f;
    // The list names nine nodes and leaves out 0; applying puts 0 in front and keeps the rest in
    // the given order.
    f.chainOrder = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    TavrixPresetValues(QStringLiteral("rev"), f).applyTo(*bridge, TavrixLibraryNamLookup());
    EXPECT_THAT(callsStartingWith("chain_order"), ElementsAre("chain_order 0 9 8 7 6 5 4 3 2 1"));
}

TEST_F(PresetApplyTest, ADisposedBridgeStopsAtTheFirstCall) {
    bridge->dispose();
    recorder.reset();
    const TavrixPresetValues preset(QStringLiteral("late"));
    EXPECT_ANY_THROW(preset.applyTo(*bridge, TavrixLibraryNamLookup()));
    EXPECT_THAT(calls(), IsEmpty());
    // lastApplied is set before the first bridge call, so it can name a preset whose messages did
    // not go out. It tells what was asked for, not what the engine received.
    ASSERT_TRUE(TavrixPresetValues::lastApplied.has_value());
    EXPECT_EQ(TavrixPresetValues::lastApplied->id(), QStringLiteral("late"));
    // Dropped here, so the fixture's teardown does not find a disposed bridge.
    bridge.reset();
}

}  // namespace
}  // namespace tavrix
