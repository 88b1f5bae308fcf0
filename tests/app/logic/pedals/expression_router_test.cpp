/*
 * Feeds the expression router MIDI, pad and virtual pedal values and checks which calls reach a
 * recording sink, in which order. The sink also answers whether the wah is on and whether a morph
 * exists, and those answers decide the role of a smart pedal. Time comes from a variable the tests
 * step by hand, so the rest time of the wah needs no sleeping. The log is emptied whenever it is
 * taken, so an expectation covers the calls since the last take, including those made by assigning
 * a preset.
 */
#include "features/pedals/application/tavrix_expression_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrix {
namespace {

using namespace std::chrono_literals;

struct RecordingSink final : TavrixExpSink {
    // Tests may set these two flags directly. That leaves no entry in the log, so a test assigns
    // the preset again to have the roles resolved with the new answer.
    bool on = false;
    bool morphs = false;
    std::vector<std::string> calls;

    bool wahOn() const override { return on; }
    bool hasMorph() const override { return morphs; }
    void wahPosition(double x) override { calls.push_back("wah " + fmt(x)); }
    void volume(double x) override { calls.push_back("volume " + fmt(x)); }
    void morph(double x) override { calls.push_back("morph " + fmt(x)); }
    void param(TavrixExpTarget t, double x) override { calls.push_back(std::string(tavrixExpName(t)) + " " + fmt(x)); }
    void setWahOn(bool value) override {
        // The flag has to change along with the log entry, since the router asks wahOn() when it
        // works out roles after a toggle.
        on = value;
        calls.push_back(value ? "wahOn" : "wahOff");
    }
    // Four fixed decimals let positions be compared as text without rounding noise.
    static std::string fmt(double x) {
        char b[32];
        std::snprintf(b, sizeof b, "%.4f", x);
        return b;
    }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

class ExpressionRouterTest : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point now{};
    RecordingSink sink;
    // Declared after the clock and the sink, so both exist before the router is built and outlive
    // it. The lambda reads the member at call time, so stepping now takes effect at once.
    TavrixExpressionRouter router{sink, [this] { return now; }};

    // The range applies to the first pedal; the second one runs over 0 to 100. Setting the preset
    // can itself send a position, so tests take the log afterwards where that matters.
    void assign(TavrixExpTarget a, TavrixExpTarget b, bool autoEngage = false, double min = 0, double max = 100) {
        router.setPreset({{TavrixExpAssign{a, min, max}, TavrixExpAssign{b, 0, 100}}}, autoEngage);
    }
};

using V = std::vector<std::string>;

// When a smart pedal turns into volume it stays silent until it has moved clearly away from where
// it stood, so the loudness does not jump. The role changes at 0.70: 0.69 and 0.72 are at most
// 0.02 away and are held back, 0.67 is 0.03 away and passes. From then on 0.71 passes too,
// although it is close to 0.70 again.
TEST_F(ExpressionRouterTest, SoftTakeoverWhenSmartBecomesVolume) {
    sink.morphs = true;
    assign(TavrixExpTarget::smart, TavrixExpTarget::none);
    router.feedVirtual(0.7);
    EXPECT_EQ(sink.take(), V{"morph 0.7000"});
    sink.morphs = false;  // a preset without morph while the wah is off
    assign(TavrixExpTarget::smart, TavrixExpTarget::none);
    EXPECT_EQ(router.role(0), TavrixExpRole::volume);
    router.feedVirtual(0.69);
    router.feedVirtual(0.72);
    EXPECT_TRUE(sink.take().empty());
    router.feedVirtual(0.67);
    router.feedVirtual(0.71);
    EXPECT_EQ(sink.take(), (V{"volume 0.6700", "volume 0.7100"}));

    // Same from the other side.
    sink.morphs = true;
    assign(TavrixExpTarget::smart, TavrixExpTarget::none);
    router.feedVirtual(0.7);
    sink.morphs = false;
    assign(TavrixExpTarget::smart, TavrixExpTarget::none);
    // Drops the morph call, so that what follows shows just the volume side.
    sink.take();
    router.feedVirtual(0.73);
    EXPECT_EQ(sink.take(), V{"volume 0.7300"});
}

// A pedal assigned to volume or a parameter by name has no soft takeover: assigning sends its last
// known position straight away, with no new pedal message. Feeding it as morph first gives the
// router that position.
TEST_F(ExpressionRouterTest, ExplicitVolumeAndParamsTakeThePositionAtOnce) {
    assign(TavrixExpTarget::none, TavrixExpTarget::morph);
    router.rig.pedals[1] = TavrixExpSource::forController(7);
    router.feedMidi(0xB0, 7, 127);
    sink.take();
    assign(TavrixExpTarget::none, TavrixExpTarget::volume);
    EXPECT_EQ(sink.take(), V{"volume 1.0000"});
    assign(TavrixExpTarget::none, TavrixExpTarget::drive);
    EXPECT_EQ(sink.take(), V{"drive 1.0000"});
}

TEST_F(ExpressionRouterTest, ParametersAreThinned) {
    assign(TavrixExpTarget::drive, TavrixExpTarget::none, false, 20, 80);
    router.feedVirtual(0.5);
    router.feedVirtual(0.5015);
    router.feedVirtual(0.503);
    // Over 20 to 80 the position 0.5015 becomes 0.2 + 0.5015 * 0.6 = 0.5009, too close to the
    // 0.5000 already sent. 0.503 becomes 0.5018 and goes out. The distance counts from the last
    // value sent, not the last one fed, or a slow sweep would be lost.
    EXPECT_EQ(sink.take(), (V{"drive 0.5000", "drive 0.5018"}));
    // Reversed range.
    assign(TavrixExpTarget::delayMix, TavrixExpTarget::none, false, 80, 20);
    // Sent by the assignment from the last position: 0.8 - 0.503 * 0.6 = 0.4982.
    EXPECT_EQ(sink.take(), V{"delayMix 0.4982"});
}

// Leaving the heel switches the wah on, resting there for 400 ms switches it off. The position
// goes out before "wahOn", so the effect starts where the pedal is. The switching off happens in
// tick(), because a resting pedal sends nothing.
TEST_F(ExpressionRouterTest, AutoEngageSwitchesTheWahByMovement) {
    assign(TavrixExpTarget::wah, TavrixExpTarget::none, true);
    router.feedVirtual(0.05);
    EXPECT_FALSE(sink.on);
    router.feedVirtual(0.09);
    EXPECT_TRUE(sink.on);
    router.feedVirtual(0.02);
    now += 399ms;
    router.tick();
    EXPECT_TRUE(sink.on);
    now += 1ms;
    router.tick();
    EXPECT_FALSE(sink.on);
    EXPECT_EQ(sink.take(), (V{"wah 0.0500", "wah 0.0900", "wahOn", "wah 0.0200", "wahOff"}));

    // A value of 0.03 before the rest time is over keeps the wah on.
    router.feedVirtual(0.5);
    ASSERT_TRUE(sink.on);
    router.feedVirtual(0.02);
    now += 300ms;
    // 0.03 no longer counts as resting, so the wait begun at 0.02 is dropped and the 500 ms after
    // it switch nothing off.
    router.feedVirtual(0.03);
    now += 500ms;
    router.tick();
    EXPECT_TRUE(sink.on);
}

// A smart pedal is a wah because the wah is on; switching it off from the heel would take away its
// own role. A full second at 0 therefore changes nothing.
TEST_F(ExpressionRouterTest, SmartWahNeverAutoEngages) {
    sink.on = true;
    assign(TavrixExpTarget::smart, TavrixExpTarget::none, true);
    router.feedVirtual(0.0);
    now += 1s;
    router.tick();
    EXPECT_TRUE(sink.on);
}

TEST_F(ExpressionRouterTest, MidiChannelsAndTheSwitch) {
    assign(TavrixExpTarget::volume, TavrixExpTarget::none);
    router.rig.pedals[0].channel = 2;
    // The pedal's channel counts from 1 and the low four bits of the status from 0, so channel 2
    // is 0xB1. The return value tells whether the message was used.
    EXPECT_FALSE(router.feedMidi(0xB0, 11, 127));
    EXPECT_TRUE(router.feedMidi(0xB1, 11, 127));
    EXPECT_FALSE(router.feedMidi(0x91, 11, 127));  // not a control change
    EXPECT_EQ(sink.take(), V{"volume 1.0000"});
    EXPECT_EQ(router.raw()[0], 127);

    struct Case {
        int value;
        bool toggles;
    } cases[] = {{64, true}, {63, false}, {127, true}, {0, false}};
    for (const auto& c : cases) {
        const bool before = sink.on;
        // The switch has no channel of its own, so 0xB5 reaches it. Values below 64 toggle nothing
        // but still count as used.
        EXPECT_TRUE(router.feedMidi(0xB5, 84, c.value)) << c.value;
        EXPECT_EQ(sink.on != before, c.toggles) << c.value;
    }
}

// A match on the pedal must not end the search, or the switch would miss its message; the pedal is
// served first.
TEST_F(ExpressionRouterTest, ControllerSharedByPedalAndSwitchDrivesBoth) {
    assign(TavrixExpTarget::volume, TavrixExpTarget::none);
    router.rig.wahSwitch.cc = 11;
    EXPECT_TRUE(router.feedMidi(0xB0, 11, 127));
    EXPECT_EQ(sink.take(), (V{"volume 1.0000", "wahOn"}));
}

TEST_F(ExpressionRouterTest, GamePadDeadBandAndSwitchPress) {
    assign(TavrixExpTarget::volume, TavrixExpTarget::none);
    // This reads axis 2 of pad 1 over 0 to 65535, so the dead band is 65.5 steps: 65 is swallowed
    // and 66 gets through.
    router.rig.pedals[0] = {TavrixExpSourceKind::gamePad, 11, 0, 1, 2, 0, 65535, false, TavrixExpTaper::linear};
    router.rig.wahSwitch = {TavrixExpSourceKind::gamePad, 84, 1, 0};
    router.feedPad(1, {0, 0, 32767, 0, 0, 0}, 0);
    router.feedPad(1, {0, 0, 32767 + 65, 0, 0, 0}, 0);  // inside 0.1 % of the span
    router.feedPad(0, {0, 0, 0, 0, 0, 0}, 1);           // other controller
    router.feedPad(1, {0, 0, 32767 + 66, 0, 0, 0}, 0);
    EXPECT_EQ(sink.take().size(), 2u);
    // Bit 0 is the button. The wah toggles on the change from up to down, so holding and releasing
    // add nothing, and the unchanged axis sends no volume.
    router.feedPad(1, {0, 0, 32833, 0, 0, 0}, 1);
    router.feedPad(1, {0, 0, 32833, 0, 0, 0}, 1);  // held
    router.feedPad(1, {0, 0, 32833, 0, 0, 0}, 0);  // released
    EXPECT_EQ(sink.take(), V{"wahOn"});
    router.feedPad(1, {0, 0, 32833}, 3);  // a short axis list still works for axis 2
    EXPECT_EQ(sink.take(), V{"wahOff"});
}

TEST_F(ExpressionRouterTest, WahStateChangeReResolvesRoles) {
    assign(TavrixExpTarget::wahOrVolume, TavrixExpTarget::none);
    router.feedVirtual(0.4);
    EXPECT_EQ(sink.take(), V{"volume 0.4000"});
    router.toggleWah();
    // Becoming a wah sends the current position at once, while the way back to volume waits for
    // movement.
    EXPECT_EQ(sink.take(), (V{"wahOn", "wah 0.4000"}));
    router.toggleWah();
    router.feedVirtual(0.42);  // back to volume: soft takeover from 0.4
    EXPECT_EQ(sink.take(), V{"wahOff"});
    router.feedVirtual(0.44);
    EXPECT_EQ(sink.take(), V{"volume 0.4400"});
}

TEST_F(ExpressionRouterTest, VirtualPedalIsClampedAndMovedAxis) {
    assign(TavrixExpTarget::volume, TavrixExpTarget::none);
    router.feedVirtual(1.4);
    EXPECT_EQ(sink.take(), V{"volume 1.0000"});
    // A virtual position comes from no controller, so there is no raw value to show.
    EXPECT_FALSE(router.raw()[0]);

    // The two lists are an earlier and a later state. An axis must move by about 4000 steps to
    // count; direction does not matter, the largest move wins, and on a tie the lower index.
    // Without an earlier state there is nothing to compare.
    EXPECT_EQ(TavrixExpressionRouter::movedAxis({32767, 0}, {32767, 3999}), std::nullopt);
    EXPECT_EQ(TavrixExpressionRouter::movedAxis({32767, 0}, {32767, 4001}), 1);
    EXPECT_EQ(TavrixExpressionRouter::movedAxis({0, 0, 0}, {5000, 5000}), 0);
    EXPECT_EQ(TavrixExpressionRouter::movedAxis({0, 0}, {-4500, 6000}), 1);
    EXPECT_EQ(TavrixExpressionRouter::movedAxis({}, {9000}), std::nullopt);
}

}  // namespace
}  // namespace tavrix
