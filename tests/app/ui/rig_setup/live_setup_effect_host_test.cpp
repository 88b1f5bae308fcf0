/*
 * Checks how LiveSetupEffectHost stands between a preset record, the engine and the
 * effect-matching page. The host reaches the record and the bridge through functions, and a
 * recording bridge keeps each call as a line of text that the tests compare directly or fold into
 * a final engine state. Previewing and suspending touch the engine only; applying writes chosen
 * blocks to the record and then plays it; restoring plays the record again. The record class also
 * holds static state, which the first fixture resets around each test. A second fixture opens the
 * real page with such a host and checks that opening and leaving it plays and writes nothing.
 */
#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "design_system/shell/app_shell.h"
#include "design_system/tavrix_theme.h"
#include "features/effect_match/presentation/effect_match_screen.h"
#include "features/presets/application/tavrix_library_nam_lookup.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/rig_setup/presentation/live_setup_effect_host.h"
#include "support/recording_bridge_fixture.h"
#include "support/event_loop.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using Json = TavrixJsonMap;

// Spelled out here and not taken from the host, so a change of the user's text shows up as a
// failing test.
const QString kRack80Note = QStringLiteral("O Dero 80 deste preset foi desligado (ele calava o delay e o reverb da TAVRIX).");

// Every time-effect field holds its position in the host's list of 21 values (1-based), so each
// value shows where it travelled.
TavrixPresetValues numberedRecord() {
    TavrixPresetValues v(QStringLiteral("rock"));
    // The three on flags take positions 1, 8 and 14, which is why those numbers are missing among
    // the values.
    v.delayOn = true;
    v.delayTimeMs = 2;
    v.delayFeedbackPercent = 3;
    v.delayMixPercent = 4;
    v.delayLevelDb = 5;
    v.delayFeedbackHighCutHz = 6;
    v.delayFeedbackLowCutHz = 7;
    // The chorus is the one block that is off, so the tests can see what happens to an off block
    // next to two that are on.
    v.chorusOn = false;
    v.chorusRateHz = 9;
    v.chorusDepthPercent = 10;
    v.chorusMixPercent = 11;
    // Position 12 is the width and 13 the level. The engine numbers these two the other way round,
    // so a mix-up shows as 12 and 13 swapped.
    v.chorusStereoWidthPercent = 12;
    v.chorusLevelDb = 13;
    v.reverbOn = true;
    v.reverbDecayMs = 15;
    v.reverbPreDelayMs = 16;
    v.reverbMixPercent = 17;
    v.reverbLevelDb = 18;
    v.reverbDampingPercent = 19;
    v.reverbHighCutHz = 20;
    v.reverbLowCutHz = 21;
    return v;
}

// A candidate from effect matching: values 101..121 by position, all three blocks on.
EffectMatchParams candidate() {
    // Each value is the record's number plus 100, so its origin can be read off: a delay level of
    // 5 comes from the record, 105 from the candidate.
    return EffectMatchParams{.delayOn = true,
                             .delayTimeMs = 102,
                             .delayFeedbackPercent = 103,
                             .delayMixPercent = 104,
                             .delayLevelDb = 105,
                             .delayFeedbackHighCutHz = 106,
                             .delayFeedbackLowCutHz = 107,
                             .chorusOn = true,
                             .chorusRateHz = 109,
                             .chorusDepthPercent = 110,
                             .chorusMixPercent = 111,
                             .chorusStereoWidthPercent = 112,
                             .chorusLevelDb = 113,
                             .reverbOn = true,
                             .reverbDecayMs = 115,
                             .reverbPreDelayMs = 116,
                             .reverbMixPercent = 117,
                             .reverbLevelDb = 118,
                             .reverbDampingPercent = 119,
                             .reverbHighCutHz = 120,
                             .reverbLowCutHz = 121};
}

// A Dero 80 that is on and leaves the app's own effects audible. Preset, mix, bpm and glide reach
// the engine as node 12's values 0 to 3: 5, 0.7, 100 and 1.
Json rack80On() { return Json{{"on", true}, {"preset", 5}, {"mix", 0.7}, {"bpm", 100}, {"glide", true}, {"muteTavrixFx", false}}; }

// Runs the host against a record and a recording bridge that the test can inspect. The calls are
// compared either as a list, where order matters, or folded by engineState(), where only the
// outcome does.
class LiveSetupEffectHostTest : public testing::RecordingBridgeTest {
protected:
    // The base class goes first because it provides the bridge. The host gets functions instead of
    // references, so a test may replace the record after the host is built.
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        TavrixPresetValues::resetSharedState();
        host = std::make_unique<LiveSetupEffectHost>([this]() -> TavrixPresetValues& { return *record; },
                                                     [this]() -> TavrixEngineBridge& { return *bridge; },
                                                     [this] { ++repaints; });
    }
    // The shared state is static and would outlive the fixture, so it is also cleared here for
    // whatever test runs next in the process.
    void TearDown() override {
        TavrixPresetValues::resetSharedState();
        RecordingBridgeTest::TearDown();
    }

    // What the engine holds after the recorded calls: the last accepted value of every parameter
    // and the last state of every node, by call prefix ("enqueue 7 0", "node_state 10", "rack80_mute").
    std::map<std::string, std::string> engineState() const {
        // A later call overwrites an earlier one with the same key, so what remains is the final
        // outcome and not the path to it. After "node_state 7 2" and then "node_state 7 0", the
        // entry "node_state 7" holds "0".
        std::map<std::string, std::string> state;
        for (const std::string& call : calls()) {
            std::istringstream in(call);
            std::vector<std::string> words;
            for (std::string w; in >> w;) words.push_back(w);
            if (words.empty()) continue;
            // The last word is the value and the words before it form the key: "enqueue 7 0 102"
            // becomes "enqueue 7 0" = "102". The word count keeps calls of another shape out of
            // the map.
            if (words[0] == "enqueue" && words.size() == 4) {
                state[words[0] + " " + words[1] + " " + words[2]] = words[3];
            } else if (words[0] == "node_state" && words.size() == 3) {
                state[words[0] + " " + words[1]] = words[2];
            } else if (words[0] == "rack80_mute" && words.size() == 2) {
                state[words[0]] = words[1];
            }
        }
        return state;
    }
    // The time effects and the Dero 80 only: delay, reverb and the Dero 80 with their values, the
    // chorus by its state (its values do not play while it is bypassed).
    static std::map<std::string, std::string> timeEffects(const std::map<std::string, std::string>& all) {
        std::map<std::string, std::string> out;
        for (const auto& [key, value] : all) {
            // rfind with position 0 tests for a prefix. The space at the end matters: it makes the
            // node number match whole, so "enqueue 7 " would not take in a node 70.
            const bool keep = key.rfind("enqueue 7 ", 0) == 0 || key.rfind("enqueue 9 ", 0) == 0 ||
                              key.rfind("enqueue 12 ", 0) == 0 || key == "node_state 7" || key == "node_state 8" ||
                              key == "node_state 9" || key == "node_state 10" || key == "rack80_mute";
            if (keep) out[key] = value;
        }
        return out;
    }

    // Held by pointer so that a test can swap in another record, which the host then sees at its
    // next call. It starts as the numbered record, with no Dero 80.
    std::unique_ptr<TavrixPresetValues> record = std::make_unique<TavrixPresetValues>(numberedRecord());
    std::unique_ptr<LiveSetupEffectHost> host;
    // Counts the host's third callback, which apply() is expected to run once and preview() not at
    // all.
    int repaints = 0;
};

TEST_F(LiveSetupEffectHostTest, CurrentReadsTheRecordInTheListOrder) {
    const TavrixPresetValues before = *record;
    // Designated initialisers follow the declaration order: the width comes 12th, the level 13th.
    EXPECT_EQ(host->current(), (EffectMatchParams{.delayOn = true,
                                                  .delayTimeMs = 2,
                                                  .delayFeedbackPercent = 3,
                                                  .delayMixPercent = 4,
                                                  .delayLevelDb = 5,
                                                  .delayFeedbackHighCutHz = 6,
                                                  .delayFeedbackLowCutHz = 7,
                                                  .chorusOn = false,
                                                  .chorusRateHz = 9,
                                                  .chorusDepthPercent = 10,
                                                  .chorusMixPercent = 11,
                                                  .chorusStereoWidthPercent = 12,
                                                  .chorusLevelDb = 13,
                                                  .reverbOn = true,
                                                  .reverbDecayMs = 15,
                                                  .reverbPreDelayMs = 16,
                                                  .reverbMixPercent = 17,
                                                  .reverbLevelDb = 18,
                                                  .reverbDampingPercent = 19,
                                                  .reverbHighCutHz = 20,
                                                  .reverbLowCutHz = 21}));
    // Reading must leave no trace: no engine call and no change to the record.
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(*record, before);

    // The record is asked for at each call.
    record = std::make_unique<TavrixPresetValues>(QStringLiteral("clean"));
    // The numbered record gave 12 and 13 here. Getting 70 and 0 shows that the host did not hold
    // on to the first record, and the two differ enough to reveal a swap of width and level.
    EXPECT_EQ(host->current().chorusStereoWidthPercent, 70);
    EXPECT_EQ(host->current().chorusLevelDb, 0);
}

TEST_F(LiveSetupEffectHostTest, PreviewSendsEveryValueAndSwitchesTheDero80Off) {
    record->rack80Json = rack80On();
    const TavrixPresetValues before = *record;
    EffectMatchParams p = candidate();
    // Two blocks are off in the candidate, yet their values are expected below all the same.
    // Preview sends the full set and lets the state decide what is heard.
    p.reverbOn = false;
    p.chorusOn = false;
    // Two levels of optional keep two cases apart: the outer one is empty if the hook was not
    // called, the inner one if it was called with no Dero 80.
    std::optional<std::optional<Json>> hooked;
    TavrixPresetValues::onRack80Applied.set(this, [&hooked](const std::optional<Json>& map) { hooked = map; });
    host->preview(p);
    // The order is part of the check. The 18 values (6 delay, 5 chorus, 7 reverb) come before the
    // states, so a block that starts playing already has its new settings. The Dero 80 follows:
    // first its mute is released, then it is bypassed with state 2.
    EXPECT_THAT(calls(),
                ElementsAre("enqueue 7 0 102", "enqueue 7 1 103", "enqueue 7 2 104", "enqueue 7 3 105", "enqueue 7 4 106",
                            "enqueue 7 5 107",
                            // the engine's chorus numbers: level 3, width 4
                            "enqueue 8 0 109", "enqueue 8 1 110", "enqueue 8 2 111", "enqueue 8 3 113", "enqueue 8 4 112",
                            "enqueue 9 0 115", "enqueue 9 1 116", "enqueue 9 2 117", "enqueue 9 3 118", "enqueue 9 4 119",
                            "enqueue 9 5 120", "enqueue 9 6 121", "node_state 7 0", "node_state 8 2", "node_state 9 2",
                            "rack80_mute 0", "node_state 10 2"));
    // A preview is only heard. The record stays as it was, including a Dero 80 that is on, which
    // is what lets restore() bring everything back.
    EXPECT_EQ(*record, before);
    EXPECT_EQ(repaints, 0);
    ASSERT_TRUE(hooked.has_value());
    EXPECT_FALSE(hooked->has_value());  // the Live page hears the Dero 80 went off
}

TEST_F(LiveSetupEffectHostTest, PreviewIgnoresRefusedValues) {
    // The queue takes three values and refuses the rest. Refused attempts are recorded too, so 6 +
    // 5 + 7 = 18 calls means one try for each value. The states still go out, so a full queue does
    // not keep a block from being switched.
    recorder.setQueueRoom(3);
    host->preview(candidate());
    EXPECT_EQ(callsStartingWith("enqueue").size(), 18u);  // each tried once, none again
    EXPECT_THAT(callsStartingWith("node_state"),
                ElementsAre("node_state 7 0", "node_state 8 0", "node_state 9 0", "node_state 10 2"));
}

TEST_F(LiveSetupEffectHostTest, SuspendSilencesTheTimeEffectsAndTheDero80Only) {
    record->rack80Json = rack80On();
    const TavrixPresetValues before = *record;
    host->suspend();
    // Only states are sent and no values, since a bypassed block has no use for them. The mute is
    // released as well, so it does not outlast the Dero 80 being off.
    EXPECT_THAT(calls(), ElementsAre("node_state 7 2", "node_state 8 2", "node_state 9 2", "rack80_mute 0",
                                     "node_state 10 2"));
    EXPECT_EQ(*record, before);
}

TEST_F(LiveSetupEffectHostTest, SuspendThenRestoreLeavesTheEngineAsTheRecordSays) {
    record->rack80Json = rack80On();
    // Playing the record in the ordinary way gives the baseline of what the engine should hold for
    // it.
    record->applyTo(*bridge, TavrixLibraryNamLookup());
    const auto asApplied = timeEffects(engineState());
    // Guards for the baseline: the Dero 80 must really be playing with its values, or the checks
    // after restore() would prove little.
    ASSERT_EQ(asApplied.at("node_state 10"), "0");
    ASSERT_EQ(asApplied.at("enqueue 12 0"), "5");
    ASSERT_EQ(asApplied.at("rack80_mute"), "0");

    host->preview(candidate());
    host->suspend();
    // Makes sure that preview and suspend moved the engine away from the baseline, so restore()
    // has something to undo.
    EXPECT_NE(timeEffects(engineState()), asApplied);
    // Dropping the calls so far leaves only those of restore() to be counted below.
    recorder.reset();
    host->restore();
    // Only the blocks that are on get their values; the chorus, off here, only its state.
    EXPECT_THAT(callsStartingWith("enqueue 8"), ElementsAre());
    // Six values for the delay and seven for the reverb are their full sets. Sending fewer would
    // leave some of the candidate's numbers in the engine.
    EXPECT_THAT(callsStartingWith("enqueue 7").size(), 6u);
    EXPECT_THAT(callsStartingWith("enqueue 9").size(), 7u);
    EXPECT_THAT(callsStartingWith("node_state"),
                ElementsAre("node_state 7 0", "node_state 8 2", "node_state 9 0", "node_state 10 0"));
    EXPECT_EQ(callsStartingWith("rack80_mute"), std::vector<std::string>{"rack80_mute 0"});
    EXPECT_EQ(callsStartingWith("enqueue 12"),
              (std::vector<std::string>{"enqueue 12 0 5", "enqueue 12 1 0.7", "enqueue 12 2 100", "enqueue 12 3 1"}));
    // The static copy of the last Dero 80 must follow the record again, not stay at the "off" that
    // the preview announced.
    EXPECT_EQ(TavrixPresetValues::lastRack80Json, record->rack80Json);
}

TEST_F(LiveSetupEffectHostTest, ApplyWritesTheFlaggedBlocksWithoutTheirLevels) {
    // Which blocks apply() is told to write, in the order of its arguments: chorus, delay, reverb.
    struct Case {
        bool chorus, delay, reverb;
    };
    const Case cases[] = {{true, false, false}, {false, true, false}, {false, false, true}, {true, true, true},
                          {false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "chorus " << c.chorus << " delay " << c.delay << " reverb " << c.reverb);
        record = std::make_unique<TavrixPresetValues>(numberedRecord());
        // With the delay off as well as the chorus, the test can see apply() turn each of them on.
        // The reverb is already on and stays on in all the cases.
        record->delayOn = false;
        TavrixPresetValues expected = *record;
        // The expected record is built by hand, field by field. delayLevelDb is left out on
        // purpose: it keeps the record's 5 and does not become 105.
        if (c.delay) {
            expected.delayOn = true;
            expected.delayTimeMs = 102;
            expected.delayFeedbackPercent = 103;
            expected.delayMixPercent = 104;
            expected.delayFeedbackHighCutHz = 106;
            expected.delayFeedbackLowCutHz = 107;
        }
        // For the chorus the stereo width stays as well as the level: 12 and 13 remain, not 112
        // and 113.
        if (c.chorus) {
            expected.chorusOn = true;
            expected.chorusRateHz = 109;
            expected.chorusDepthPercent = 110;
            expected.chorusMixPercent = 111;
        }
        // Here too the level is missing from the list, so the reverb keeps 18 and does not take
        // 118.
        if (c.reverb) {
            expected.reverbOn = true;
            expected.reverbDecayMs = 115;
            expected.reverbPreDelayMs = 116;
            expected.reverbMixPercent = 117;
            expected.reverbDampingPercent = 119;
            expected.reverbHighCutHz = 120;
            expected.reverbLowCutHz = 121;
        }
        repaints = 0;
        recorder.reset();
        // The candidate's own on flags do not decide what is written: only the flags given.
        EffectMatchParams p = candidate();
        p.delayOn = p.chorusOn = p.reverbOn = false;
        // The note is about turning a Dero 80 off. This record has none, so nothing is returned
        // even when delay or reverb is written.
        EXPECT_EQ(host->apply(p, c.chorus, c.delay, c.reverb), std::nullopt);  // no Dero 80 here
        EXPECT_EQ(*record, expected);
        // One repaint for each call, also in the last case, where no block is flagged and the
        // record does not change.
        EXPECT_EQ(repaints, 1);
        // Then the record plays, every block as the record says.
        const auto state = engineState();
        EXPECT_EQ(state.at("node_state 7"), expected.delayOn ? "0" : "2");
        EXPECT_EQ(state.at("node_state 8"), expected.chorusOn ? "0" : "2");
        EXPECT_EQ(state.at("node_state 9"), "0");
        // A block that is off gets its state but no values, as in restore(). So the key for the
        // delay time exists only in the cases that switch the delay on.
        EXPECT_EQ(state.count("enqueue 7 0"), expected.delayOn ? 1u : 0u);
        if (expected.delayOn) {
            EXPECT_EQ(state.at("enqueue 7 3"), "5");  // the record's own level
        }
        // The reverb is on in all the cases, so its level is sent each time, and it is the
        // record's 18 even when the reverb block came from the candidate.
        EXPECT_EQ(state.at("enqueue 9 3"), "18");
        EXPECT_EQ(state.at("node_state 10"), "2");
    }
}

TEST_F(LiveSetupEffectHostTest, ApplyTurnsAMutingDero80OffOnlyForDelayOrReverb) {
    struct Case {
        bool chorus, delay, reverb;
        std::optional<Json> rack80;
        // True where the Dero 80 is expected to be turned off; the note and the change to the
        // record go together.
        bool note;
    };
    const Json off = Json{{"on", false}, {"preset", 5}};
    const Case cases[] = {
        {true, false, false, rack80On(), false},  // the chorus alone never touches it
        {false, true, false, rack80On(), true},
        {false, false, true, rack80On(), true},
        {true, true, true, rack80On(), true},
        {false, true, true, off, false},
        {false, true, true, std::nullopt, false},
        {false, true, false, Json{{"on", "yes"}}, false},  // only a true "on" counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "chorus " << c.chorus << " delay " << c.delay << " reverb " << c.reverb
                                          << " rack80 " << (c.rack80 ? c.rack80->dump() : "none"));
        record = std::make_unique<TavrixPresetValues>(numberedRecord());
        record->rack80Json = c.rack80;
        recorder.reset();
        const auto note = host->apply(candidate(), c.chorus, c.delay, c.reverb);
        EXPECT_EQ(note, c.note ? std::optional<QString>(kRack80Note) : std::nullopt);
        std::optional<Json> expectedRack80 = c.rack80;
        // The other keys, such as preset 5 and mix 0.7, must survive, so the user can switch the
        // Dero 80 on again with the same settings.
        if (c.note) (*expectedRack80)["on"] = false;  // a copy with "on" false, the rest kept
        EXPECT_EQ(record->rack80Json, expectedRack80);
        // Compares JSON values without converting them: a missing "on" falls back to false, and
        // the string "yes" is not equal to true. Both count as not playing.
        const bool playing = record->rack80Json && record->rack80Json->value("on", Json(false)) == Json(true);
        const auto state = engineState();
        // Checks the engine against the record after the call. For the chorus alone the Dero 80
        // plays on with state 0; after a note it is bypassed with 2.
        EXPECT_EQ(state.at("node_state 10"), playing ? "0" : "2");
        EXPECT_EQ(state.at("rack80_mute"), "0");  // rack80On() keeps the rig's effects; off releases them
        // Holds in each case, also with no Dero 80 at all, because applying ends with the record
        // being played.
        EXPECT_EQ(TavrixPresetValues::lastRack80Json, record->rack80Json);
    }
}

// The first call writes "on" false into the record, so the second finds no playing Dero 80 and has
// nothing to report.
TEST_F(LiveSetupEffectHostTest, TheDero80NoteComesOnce) {
    record->rack80Json = rack80On();
    EXPECT_EQ(host->apply(candidate(), false, true, false), kRack80Note);
    EXPECT_EQ(engineState().at("node_state 10"), "2");
    recorder.reset();
    EXPECT_EQ(host->apply(candidate(), false, true, false), std::nullopt);
    // The record is still played in full the second time, so the bypass is sent again even though
    // there is no note.
    EXPECT_THAT(callsStartingWith("node_state 10"), ElementsAre("node_state 10 2"));
    EXPECT_EQ(LiveSetupEffectHost::rack80OffNote(), kRack80Note);
}

// Until effect cloning arrives, its page only says so and goes back.
class EffectMatchPageOpeningTest : public testing::RecordingBridgeTest {
protected:
    // The preferences live in a temporary folder, so the test neither reads nor changes the user's
    // own. The store must exist before the cabinet manager that is built on it. The host gets no
    // repaint callback here.
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        cabinets = std::make_unique<TavrixCabinetIrManager>(TavrixCabinetIrManager::Options{store, {}});
        host = std::make_shared<LiveSetupEffectHost>([this]() -> TavrixPresetValues& { return record; },
                                                     [this]() -> TavrixEngineBridge& { return *bridge; });
    }
    // The page is returned as a bare pointer, so each test has to hand it to an owner: one pushes
    // it onto the shell, the other lets it delete itself on close.
    EffectMatchScreen* newPage() {
        // The page shares the fixture's bridge without owning it.
        return new EffectMatchScreen(std::shared_ptr<TavrixEngineBridge>(bridge.get(), [](TavrixEngineBridge*) {}),
                                     *cabinets, host);
    }

    // Declared first and so destroyed last: the folder is removed only after the store and the
    // cabinet manager that use it are gone.
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    std::unique_ptr<TavrixCabinetIrManager> cabinets;
    TavrixPresetValues record{QStringLiteral("rock")};
    std::shared_ptr<LiveSetupEffectHost> host;
};

TEST_F(EffectMatchPageOpeningTest, OpensTheRealPageAndItsBackArrowPopsIt) {
    // The theme can only be applied to a QApplication; the cast gives null for a plain core
    // application and the step is skipped.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
    AppRouter router(QStringLiteral("/live"));
    router.addRoute(QStringLiteral("/live"), [](const std::any&) { return new QWidget; });
    router.start();
    AppShell shell(router);
    shell.resize(1440, 900);
    shell.show();
    // A QPointer turns null by itself when the page is deleted, which is how the test can tell
    // later that the page is gone without touching freed memory.
    QPointer<EffectMatchScreen> page = newPage();
    EXPECT_EQ(page->host(), host);
    // Counts the answers passed back when the page is popped. Exactly one is expected, so a page
    // that closed without answering, or answered twice, would fail.
    int answers = 0;
    shell.push(page, [&answers](const std::any&) { ++answers; });
    testing::spinEventLoop();
    EXPECT_EQ(shell.topPage(), page.data());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("effectMatchTitle"))->text(), QStringLiteral("CLONAR EFEITOS"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("effectMatchUnavailable")), nullptr);
    // A copy taken while the page is open, to be compared after it has gone.
    const TavrixPresetValues before = record;

    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    testing::spinEventLoop();
    // The event loop ran after the click, so a deletion that was put off until then has happened
    // by now.
    EXPECT_TRUE(page.isNull());
    EXPECT_EQ(answers, 1);
    // With the pushed page gone, the top page is again the one the router shows.
    EXPECT_EQ(shell.topPage(), shell.currentPage());
    // The host is not called: nothing is played or written.
    EXPECT_TRUE(callsStartingWith("node_state").empty());
    EXPECT_TRUE(callsStartingWith("enqueue").empty());
    EXPECT_TRUE(callsStartingWith("rack80_mute").empty());
    EXPECT_EQ(record, before);
}

TEST_F(EffectMatchPageOpeningTest, OutsideAShellTheBackArrowClosesItsWindow) {
    QPointer<EffectMatchScreen> page = newPage();
    // Closing a widget only hides it by default. With this attribute the close also deletes it, so
    // the pointer turning null shows that the arrow closed the window.
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->show();
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    testing::spinEventLoop();
    EXPECT_TRUE(page.isNull());
}

}  // namespace
}  // namespace tavrix
