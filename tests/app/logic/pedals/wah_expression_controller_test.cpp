/*
 * Drives the wah and expression controller through fakes and checks what leaves it. Input enters
 * as MIDI, game-pad readings or the on-screen pedal; results come out as recorded bridge messages,
 * maps for the card, morph moves, log lines and the rig saved in preferences. make() builds the
 * controller and then empties the recorder, so a stored rig has to be written before it is called.
 * Time stands still until a test moves the hand-set clock or the fake timers.
 */
#include "core/platform/virtual_game_controller.h"
#include "core/prefs/preference_store.h"
#include "features/pedals/application/tavrix_wah_expression_controller.h"
#include "features/presets/domain/tavrix_amp_gain_range.h"
#include "support/recording_bridge_fixture.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using Json = TavrixJsonMap;

class WahExpressionControllerTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        prefs = std::make_shared<PreferenceStore>(dir.filePath("prefs.json"));
        prefs->load();
        auto api = std::make_unique<platform::VirtualGameController>();
        // The raw pointer is taken before the API object is moved into pedalInput, which owns it
        // from then on; tests may use pads only while pedalInput lives.
        pads = api.get();
        pedalInput = std::make_unique<TavrixGamePedalInput>(std::move(api), timers, [](const QString&) {});
    }
    void TearDown() override {
        // The controller goes first because its callbacks reach into the bridge and it was given a
        // bare pointer to pedalInput. Preferences are flushed while the temporary directory still
        // exists, since dir is removed only with the fixture.
        controller.reset();
        prefs->flush();
        RecordingBridgeTest::TearDown();
    }
    // The callbacks capture the fixture and read its fields at call time, so a test can change
    // preset, morphs or now afterwards. A second call replaces the controller with one that reads
    // the preferences again.
    void make() {
        TavrixWahExpressionController::Callbacks callbacks{
            [this]() -> TavrixEngineBridge& { return *bridge; },
            [this]() -> const TavrixPresetValues& { return preset; },
            [this] { return morphs; },
            [this](const Json& wah, const Json& exp) { cards.push_back({wah, exp}); },
            [this](double x) { morphMoves.push_back(x); },
        };
        TavrixWahExpressionController::Services services{prefs, pedalInput.get(), timers, [this] { return now; },
                                                         [this](const QString& l) { lines.push_back(l); }};
        controller = std::make_unique<TavrixWahExpressionController>(callbacks, services);
        controller->start();
        recorder.reset();
    }
    std::optional<QString> storedRig() const { return prefs->getString("tavrix_expression_rig_v1"); }

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<testing::FakeTimers> timers = std::make_shared<testing::FakeTimers>();
    platform::VirtualGameController* pads = nullptr;
    std::unique_ptr<TavrixGamePedalInput> pedalInput;
    // Separate from timers: advancing one does not move the other.
    std::chrono::steady_clock::time_point now{};
    TavrixPresetValues preset{QStringLiteral("card")};
    bool morphs = false;
    std::vector<std::pair<Json, Json>> cards;
    std::vector<double> morphMoves;
    QStringList lines;
    std::unique_ptr<TavrixWahExpressionController> controller;
};

TEST_F(WahExpressionControllerTest, StoredRigIsReadAndAnUnreadableOneGivesTheDefault) {
    prefs->setString("tavrix_expression_rig_v1", R"({"pedals":[{"kind":"midiCc","cc":20}]})");
    make();
    // The stored text names one pedal with cc 20; the second is absent and keeps its default cc 7.
    EXPECT_EQ(controller->router().rig.pedals[0].cc, 20);
    EXPECT_EQ(controller->router().rig.pedals[1].cc, 7);
    EXPECT_TRUE(lines.isEmpty());

    // A wrong field type, valid JSON of the wrong shape and broken syntax. Each must give the
    // complete default rig and exactly one log line.
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {{R"({"pedals":[{"cc":"7"}]})", "string cc"}, {"[1,2]", "not an object"}, {"{oops", "not JSON"}};
    for (const auto& c : cases) {
        lines.clear();
        prefs->setString("tavrix_expression_rig_v1", c.text);
        make();
        EXPECT_EQ(controller->router().rig, TavrixExpRig()) << c.reason;
        ASSERT_EQ(lines.size(), 1) << c.reason;
        EXPECT_TRUE(lines[0].startsWith("TAVRIX PEDAL: equipamento salvo ilegível, usando o padrão: ")) << c.reason;
    }
}

TEST_F(WahExpressionControllerTest, LearningAMidiPedalBindsAnyChannelAndConsumesTheMessage) {
    make();
    controller->learnPedal(1);
    EXPECT_FALSE(controller->feedMidi(0xC4, 3, 0));  // a program change passes on to the MIDI map
    EXPECT_EQ(controller->learningPedal(), 1);
    // The high nibble B is a control change and the low nibble 4 is channel 5. Returning true
    // keeps the message from the MIDI map.
    EXPECT_TRUE(controller->feedMidi(0xB4, 74, 90));  // channel 5
    EXPECT_FALSE(controller->learningPedal());
    const auto& learned = controller->router().rig.pedals[1];
    EXPECT_EQ(learned.kind, TavrixExpSourceKind::midiCc);
    EXPECT_EQ(learned.cc, 74);
    // 0 stands for any channel, which is why the message on channel 10 (0xB9) below still moves
    // the pedal.
    EXPECT_EQ(learned.channel, 0);
    // The range is the full 7-bit scale, not the 90 that happened to be seen while learning.
    EXPECT_EQ(learned.rawMax, 127);
    EXPECT_TRUE(calls().empty());  // learning does not play
    ASSERT_TRUE(storedRig());
    EXPECT_EQ(TavrixExpRig::fromJson(Json::parse(storedRig()->toStdString())), controller->router().rig);
    EXPECT_EQ(controller->activity(), 0);
    // From now on, any channel moves EXP 2 (a volume pedal by default).
    EXPECT_TRUE(controller->feedMidi(0xB9, 74, 127));
    EXPECT_THAT(calls(), ElementsAre("enqueue 10 7 1"));
    EXPECT_EQ(controller->activity(), 1);
}

TEST_F(WahExpressionControllerTest, LearningAGamePadAxisNeedsMoreThanJitter) {
    pads->plug(2, u"Pedal");
    pads->move(2, 1, 30000);
    make();  // starts the controller input: the first reading sets the last axes
    controller->learnPedal(0);
    // Each value is within 3999 of the resting 30000, so learning stays armed. The step from 33999
    // to 26001 is 7998, so the comparison has to be with the first reading, not the previous one.
    for (int v : {31000, 33999, 26001}) {
        pads->move(2, 1, std::uint32_t(v));
        timers->advance(10);
    }
    EXPECT_EQ(controller->learningPedal(), 0);
    pads->move(2, 3, 4001);  // another axis, from 0
    timers->advance(10);
    EXPECT_FALSE(controller->learningPedal());
    const auto& s = controller->router().rig.pedals[0];
    EXPECT_EQ(s.kind, TavrixExpSourceKind::gamePad);
    EXPECT_EQ(s.padId, 2);
    EXPECT_EQ(s.axis, 3);
    EXPECT_EQ(s.rawMin, 0);
    EXPECT_EQ(s.rawMax, 65535);
    EXPECT_TRUE(storedRig());
}

TEST_F(WahExpressionControllerTest, LearningTheSwitchIgnoresHeldButtonsAndTakesTheLowestNewOne) {
    make();
    controller->feedPad(0, {0, 0, 0, 0, 0, 0}, 0b0001);  // held before learning
    controller->learnSwitch();
    controller->feedPad(0, {0, 0, 0, 0, 0, 0}, 0b0001);
    EXPECT_TRUE(controller->learningSwitch());
    // Bits 0, 2 and 3 are down. Bit 0 was held before, so 2 and 3 are new, and the lower one
    // becomes the last field of the switch below.
    controller->feedPad(0, {0, 0, 0, 0, 0, 0}, 0b1101);
    EXPECT_FALSE(controller->learningSwitch());
    EXPECT_EQ(controller->router().rig.wahSwitch, (TavrixExpSwitch{TavrixExpSourceKind::gamePad, 84, 0, 2}));
}

TEST_F(WahExpressionControllerTest, CalibrationNeedsFifteenPercentOfTheScale) {
    make();
    controller->startCalibration(0);
    // The span is 55 - 40 = 15 of 127, about 12 percent, so the calibration is refused and neither
    // the range nor the preferences change.
    for (int v : {40, 55, 47}) controller->feedMidi(0xB0, 11, v);
    EXPECT_FALSE(controller->finishCalibration());
    EXPECT_EQ(controller->router().rig.pedals[0].rawMin, 0);
    EXPECT_EQ(controller->router().rig.pedals[0].rawMax, 127);
    EXPECT_FALSE(storedRig());

    controller->updateRig([](TavrixExpRig& rig) {
        rig.pedals[1] = {TavrixExpSourceKind::gamePad, 7, 0, 0, 0, 0, 65535, false, TavrixExpTaper::linear};
    });
    controller->startCalibration(1);
    // The extremes come in the middle of the sweep, so the first and last readings cannot pass for
    // them. 60000 - 1000 = 59000 is about 90 percent of the scale.
    for (double v : {30000.0, 1000.0, 60000.0, 20000.0}) controller->feedPad(0, {v, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(controller->seenMin(), 1000);
    EXPECT_EQ(controller->seenMax(), 60000);
    EXPECT_TRUE(controller->finishCalibration());
    EXPECT_EQ(controller->router().rig.pedals[1].rawMin, 1000);
    EXPECT_EQ(controller->router().rig.pedals[1].rawMax, 60000);
    EXPECT_EQ(TavrixExpRig::fromJson(Json::parse(storedRig()->toStdString())).pedals[1].rawMin, 1000);
    EXPECT_FALSE(controller->finishCalibration());  // nothing being calibrated
}

TEST_F(WahExpressionControllerTest, ParameterTable) {
    make();
    // x is the pedal travel from 0 to 1. Delay and reverb mix become percent (0.25 gives 25),
    // while the phaser mix stays a fraction. The phaser rate is not proportional: half travel
    // gives 1, full travel 10.
    struct Case {
        TavrixExpTarget target;
        double x;
        const char* expected;
    } cases[] = {
        {TavrixExpTarget::drive, 0.5, "enqueue 3 0 8"},
        {TavrixExpTarget::ampGain, 0.5, "enqueue 4 6 9"},
        {TavrixExpTarget::delayMix, 0.25, "enqueue 7 2 25"},
        {TavrixExpTarget::reverbMix, 1, "enqueue 9 2 100"},
        {TavrixExpTarget::phaserRate, 0.5, "enqueue 14 0 1"},
        {TavrixExpTarget::phaserRate, 1, "enqueue 14 0 10"},
        {TavrixExpTarget::phaserMix, 0.3, "enqueue 14 5 0.3"},
    };
    preset.namModel = TavrixNamModelId::deluxe57Clean;  // -12..30 dB
    // Guards the ampGain row: halfway through -12 to 30 dB is -12 + 0.5 * 42 = 9.
    ASSERT_EQ(TavrixAmpGainRange::forModel(preset.namModel).minDb(), -12);
    for (const auto& c : cases) {
        recorder.reset();
        controller->param(c.target, c.x);
        EXPECT_THAT(calls(), ElementsAre(c.expected)) << tavrixExpName(c.target);
    }
}

TEST_F(WahExpressionControllerTest, SwitchingTheWahOnResendsThePositionFirst) {
    make();
    controller->onPresetApplied(Json::parse(R"({"parkPosition": 0.3})"), std::nullopt);
    EXPECT_EQ(controller->position(), 0.3);
    EXPECT_EQ(controller->expression(), TavrixExpPreset::defaults());
    controller->router().toggleWah();
    // The position goes out before the node is switched on, so the wah does not come in at an old
    // position. Node state 0 is on and 2 is bypassed.
    EXPECT_THAT(calls(), ElementsAre("enqueue 13 0 0.3", "node_state 11 0"));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].first["on"], true);
    recorder.reset();
    controller->setWahOn(true);  // unchanged: nothing
    EXPECT_TRUE(calls().empty());

    // EXP 1 is smart: with the wah on, the on-screen pedal plays the wah.
    controller->feedVirtual(0.8);
    EXPECT_THAT(calls(), ElementsAre("enqueue 13 0 0.8"));
    EXPECT_EQ(controller->position(), 0.8);
}

TEST_F(WahExpressionControllerTest, EditingTheWahBeforeAnyPedalSendsTheParkPosition) {
    make();
    controller->updateWah([](TavrixWahSettings& w) { w.parkPosition = 0.2; });
    EXPECT_THAT(callsStartingWith("enqueue 13 0 "), ElementsAre("enqueue 13 0 0.2"));
    // The wah is still off, so its node is sent as bypassed although the edited settings go out.
    EXPECT_EQ(calls().back(), "node_state 11 2");
    controller->feedVirtual(0.6);  // EXP 1 now has a position: a later edit leaves it alone
    recorder.reset();
    controller->updateWah([](TavrixWahSettings& w) { w.parkPosition = 0.9; });
    EXPECT_TRUE(callsStartingWith("enqueue 13 0 ").empty());
    EXPECT_EQ(cards.size(), 2u);
}

TEST_F(WahExpressionControllerTest, AutoEngageThroughTheTickTimer) {
    make();
    controller->updateExpression([](TavrixExpPreset& p) { p.pedals[0].target = TavrixExpTarget::wah; });
    controller->updateWah([](TavrixWahSettings& w) { w.autoEngage = true; });
    controller->feedVirtual(0.5);
    EXPECT_TRUE(controller->wah().on);
    controller->feedVirtual(0.0);
    // Both clocks move: now supplies the time spent at 0, and the timers fire the tick that looks
    // at it.
    now += std::chrono::milliseconds(450);
    timers->advance(50);
    EXPECT_FALSE(controller->wah().on);
    controller->dispose();
    EXPECT_EQ(timers->count(), 2);  // only the game-controller input's own timers remain
}

TEST_F(WahExpressionControllerTest, ReapplySendsTheWholeWahThenPositionThenNode) {
    make();
    controller->onPresetApplied(Json::parse(R"({"on": true, "parkPosition": 0.7})"), std::nullopt);
    EXPECT_TRUE(calls().empty());  // the preset application already sent it
    controller->reapply(*bridge);
    const auto sent = calls();
    // Fourteen settings, one position and one node state. No pedal has moved yet, so the position
    // is the preset's park position.
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(sent[14], "enqueue 13 0 0.7");
    EXPECT_EQ(sent[15], "node_state 11 0");
    for (size_t i = 0; i < 14; ++i) EXPECT_EQ(sent[i].rfind("enqueue 13 ", 0), 0u) << sent[i];
}

TEST_F(WahExpressionControllerTest, AssignmentEditsReachTheCard) {
    make();
    controller->updateExpression([](TavrixExpPreset& p) { p.pedals[1] = {TavrixExpTarget::reverbMix, 10, 60}; });
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(TavrixExpPreset::fromJson(cards[0].second).pedals[1], (TavrixExpAssign{TavrixExpTarget::reverbMix, 10, 60}));
    EXPECT_FALSE(storedRig());  // assignments travel with the card, never in the rig
    // Full travel lands on the upper end of the assigned range: 10 + 1 * (60 - 10) = 60.
    controller->feedMidi(0xB0, 7, 127);
    EXPECT_THAT(calls(), ElementsAre("enqueue 9 2 60"));
}

TEST_F(WahExpressionControllerTest, MorphAndUnhandledMessages) {
    morphs = true;
    make();
    controller->feedMidi(0xB0, 11, 127);
    EXPECT_EQ(morphMoves, std::vector<double>{1.0});
    EXPECT_FALSE(controller->feedMidi(0xB0, 50, 1));
    // 0x90 is a note-on, so the matching number 11 is not enough: the message must be a control
    // change. Neither unhandled message counts as activity.
    EXPECT_FALSE(controller->feedMidi(0x90, 11, 1));
    EXPECT_EQ(controller->activity(), 1);
}

}  // namespace
}  // namespace tavrix
