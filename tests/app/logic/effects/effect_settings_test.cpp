/*
 * Checks how effect settings are read from JSON, limited, written back and turned into engine
 * commands for the wah, the phaser and the Dero 80. The first half works on plain values: tables
 * of input and expected result, then tap tempo. The second half sends through a recording bridge
 * and compares the commands as text, including their order. Rack80State and TavrixPresetValues
 * hold static state shared by all tests in the program, so tests that change it reset it.
 */
#include "features/effects/application/rack80_state.h"
#include "features/effects/application/tavrix_phaser_controller.h"
#include "features/effects/application/tavrix_tap_tempo.h"
#include "core/json/tavrix_json_reading.h"
#include "features/effects/domain/tavrix_phaser_settings.h"
#include "features/effects/domain/tavrix_wah_settings.h"
#include "support/recording_bridge_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using Json = TavrixJsonMap;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- Wah ----

TEST(WahSettings, FromJsonTable) {
    // Fields missing from the JSON take the value of the chosen voice, and an unknown voice counts
    // as "classico". Numbers are limited, not refused: minHz 90 becomes 150 and autoReleaseMs 5000
    // becomes 2000. A null reads like a missing key.
    struct Case {
        const char* json;
        const char* voice;
        double minHz, maxHz, q, levelDb, autoReleaseMs, parkPosition;
        bool on;
    } cases[] = {
        {R"({"voice": "funk"})", "funk", 500, 2600, 8.0, -4.4, 180, 0.5, false},
        {R"({"voice": "nenhum", "minHz": 90})", "classico", 150, 2200, 6.0, -2.0, 180, 0.5, false},
        {R"({"on": 1})", "classico", 350, 2200, 6.0, -2.0, 180, 0.5, false},
        {R"({"on": true, "autoReleaseMs": 5000})", "classico", 350, 2200, 6.0, -2.0, 2000, 0.5, true},
        {R"({"maxHz": 9000, "q": 0.1, "levelDb": -40, "parkPosition": 3})", "classico", 350, 4000, 0.7, -24, 180, 1,
         false},
        {R"({"voice": null, "minHz": null})", "classico", 350, 2200, 6.0, -2.0, 180, 0.5, false},
    };
    for (const auto& c : cases) {
        const auto s = TavrixWahSettings::fromJson(Json::parse(c.json));
        EXPECT_EQ(s.voice, c.voice) << c.json;
        EXPECT_EQ(s.minHz, c.minHz) << c.json;
        EXPECT_EQ(s.maxHz, c.maxHz) << c.json;
        EXPECT_EQ(s.q, c.q) << c.json;
        EXPECT_EQ(s.levelDb, c.levelDb) << c.json;
        EXPECT_EQ(s.autoReleaseMs, c.autoReleaseMs) << c.json;
        EXPECT_EQ(s.parkPosition, c.parkPosition) << c.json;
        EXPECT_EQ(s.on, c.on) << c.json;
    }
    EXPECT_EQ(TavrixWahSettings::fromJson(std::nullopt), TavrixWahSettings());
    // A voice or number of the wrong kind throws, unlike "on", where the number 1 in the table
    // above simply reads as off.
    EXPECT_THROW(TavrixWahSettings::fromJson(Json::parse(R"({"voice": 3})")), TavrixJsonTypeError);
    EXPECT_THROW(TavrixWahSettings::fromJson(Json::parse(R"({"q": "8"})")), TavrixJsonTypeError);
}

TEST(WahSettings, LoadVoiceKeepsTheSwitchesAndJsonRoundTrips) {
    TavrixWahSettings s;
    s.autoWah = true;
    s.parkPosition = 0.2;
    // Loading a voice replaces its tone values, here the range 280 to 2800, but leaves the auto
    // switch and the park position as the player set them.
    s.loadVoice(std::string("amplo"));
    EXPECT_TRUE(s.autoWah);
    EXPECT_EQ(s.minHz, 280);
    EXPECT_EQ(s.maxHz, 2800);
    EXPECT_EQ(s.parkPosition, 0.2);
    s.loadVoice(std::string("x"));
    EXPECT_EQ(s.voice, "classico");
    const Json j = s.toJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // ElementsAre compares the order too, so this pins the order in which the keys are written as
    // well as their names.
    EXPECT_THAT(keys, ElementsAre("on", "auto", "voice", "minHz", "maxHz", "q", "qTracking", "body", "drive", "fat",
                                  "levelDb", "autoSensitivity", "autoAttackMs", "autoReleaseMs", "autoEngage",
                                  "parkPosition"));
    EXPECT_EQ(TavrixWahSettings::fromJson(j), s);
}

// ---- Phaser ----

TEST(PhaserSettings, FromJsonTable) {
    struct Case {
        const char* json;
        int stages;
    } stageCases[] = {{R"({"stages": 7})", 6}, {R"({"stages": 1})", 2}, {R"({"stages": 9.9})", 8},
                      {R"({"stages": 4})", 4}, {R"({"stages": -5})", 2}, {R"({"stages": 5.5})", 4}};
    for (const auto& c : stageCases) EXPECT_EQ(TavrixPhaserSettings::fromJson(Json::parse(c.json)).stages, c.stages) << c.json;

    // The voice alone brings its stages, wave shape and range, but does not switch the effect on.
    const auto spatial = TavrixPhaserSettings::fromJson(Json::parse(R"({"voice": "espacial"})"));
    EXPECT_EQ(spatial.stages, 8);
    EXPECT_TRUE(spatial.triangle);
    EXPECT_EQ(spatial.minHz, 150);
    EXPECT_EQ(spatial.maxHz, 2500);
    EXPECT_FALSE(spatial.on);

    // Nearly every number lies outside its range, so each limit shows in the result: rateHz 50
    // stops at 10, feedback 2 at 0.9 and levelDb 40 at 12. The unknown voice falls back to
    // "classico".
    const auto limited = TavrixPhaserSettings::fromJson(Json::parse(
        R"({"on": true, "voice": "?", "rateHz": 50, "depth": -1, "minHz": 10, "maxHz": 9000, "feedback": 2,
            "mix": 3, "triangle": true, "color": null, "levelDb": 40})"));
    EXPECT_TRUE(limited.on);
    EXPECT_EQ(limited.voice, "classico");
    EXPECT_EQ(limited.rateHz, 10);
    EXPECT_EQ(limited.depth, 0);
    EXPECT_EQ(limited.minHz, 50);
    EXPECT_EQ(limited.maxHz, 8000);
    EXPECT_EQ(limited.feedback, 0.9);
    EXPECT_EQ(limited.mix, 1);
    EXPECT_TRUE(limited.triangle);
    EXPECT_FALSE(limited.color);
    EXPECT_EQ(limited.levelDb, 12);
    // Here a switch given as a number throws, while the wah reads the same mistake in "on" as off.
    EXPECT_THROW(TavrixPhaserSettings::fromJson(Json::parse(R"({"triangle": 1})")), TavrixJsonTypeError);
    EXPECT_THROW(TavrixPhaserSettings::fromJson(Json::parse(R"({"rateHz": "1"})")), TavrixJsonTypeError);
    // Limited values must pass through a second reading unchanged, or saving and loading a preset
    // would slowly alter it.
    EXPECT_EQ(TavrixPhaserSettings::fromJson(limited.toJson()), limited);
    EXPECT_TRUE(limited.toJson()["stages"].is_number_integer());
}

// ---- Dero 80 state ----

class Rack80StateTest : public ::testing::Test {
protected:
    // The state is static, so it is reset on both sides: before, to be free of earlier tests, and
    // after, to leave nothing for later ones.
    void SetUp() override { Rack80State::reset(); }
    void TearDown() override { Rack80State::reset(); }
};

TEST_F(Rack80StateTest, FromJsonClampsAndNullOnlySwitchesOff) {
    // Preset 20 stops at 14 and bpm 30 rises to 40. The mix of 1.5 is kept, as this mix may go
    // above 1, unlike that of the phaser.
    Rack80State::fromJson(Json::parse(R"({"on": true, "preset": 20, "bpm": 30, "mix": 1.5, "glide": true})"));
    EXPECT_TRUE(Rack80State::on);
    EXPECT_EQ(Rack80State::preset, 14);
    EXPECT_EQ(Rack80State::bpm, 40);
    EXPECT_EQ(Rack80State::mix, 1.5);
    EXPECT_TRUE(Rack80State::glide);
    EXPECT_TRUE(Rack80State::muteTavrixFx);  // kept
    // Null changes the switch alone. Preset and mix survive, so switching on again finds the
    // earlier settings.
    Rack80State::fromJson(std::nullopt);
    EXPECT_FALSE(Rack80State::on);
    EXPECT_EQ(Rack80State::preset, 14);
    EXPECT_EQ(Rack80State::mix, 1.5);
    Rack80State::fromJson(Json::parse(R"({"preset": -3.7, "bpm": 900, "mix": -1, "on": "yes"})"));
    EXPECT_EQ(Rack80State::preset, 0);
    EXPECT_EQ(Rack80State::bpm, 400);
    EXPECT_EQ(Rack80State::mix, 0);
    EXPECT_FALSE(Rack80State::on);
    // A wrong kind changes nothing.
    EXPECT_THROW(Rack80State::fromJson(Json::parse(R"({"on": true, "preset": "3"})")), TavrixJsonTypeError);
    EXPECT_THROW(Rack80State::fromJson(Json::parse(R"({"on": true, "glide": 1})")), TavrixJsonTypeError);
    // Both maps ask for "on" before their faulty key, and it is still off. The whole map has to be
    // read before any of it is stored.
    EXPECT_FALSE(Rack80State::on);
    // The glide value still comes from the first map, because keys missing from later maps keep
    // their current value instead of going back to a default.
    EXPECT_EQ(Rack80State::toJson(),
              Json::parse(R"({"on": false, "preset": 0, "mix": 0.0, "bpm": 400.0, "muteTavrixFx": true, "glide": true})"));
}

// ---- Tap tempo ----

TEST(TapTempo, PhaserAndRackRules) {
    // The argument is the longest gap in milliseconds that still belongs to the same series. A
    // first tap has no interval; even taps 500 ms apart give 500, or 2 cycles per second.
    TavrixTapTempo phaser(2500);
    EXPECT_FALSE(phaser.tap(0));
    EXPECT_DOUBLE_EQ(*phaser.tap(500), 500);
    EXPECT_DOUBLE_EQ(*phaser.tap(1000), 500);
    EXPECT_DOUBLE_EQ(1000.0 / *phaser.tap(1500), 2.0);
    // The gap from 1500 to 4500 is 3000, above the limit of 2500. This tap becomes the first of a
    // new series, so the count is 1.
    EXPECT_FALSE(phaser.tap(4500));  // a long gap starts over
    EXPECT_EQ(phaser.count(), 1);

    TavrixTapTempo six(2500);
    std::optional<double> interval;
    for (int i = 0; i < 6; ++i) interval = six.tap(i * 400);
    // Six taps leave a count of 5, because the oldest drops out. The interval stays 400 ms, which
    // is 2.5 per second.
    EXPECT_EQ(six.count(), 5);
    EXPECT_DOUBLE_EQ(1000.0 / *interval, 2.5);

    TavrixTapTempo rack(2000);
    // Each gap of 2500 exceeds this limit of 2000, so each tap is a first one and gives no
    // interval.
    for (qint64 t : {0, 2500, 5000, 7500}) EXPECT_FALSE(rack.tap(t));
    TavrixTapTempo same(2000);
    same.tap(10);
    EXPECT_FALSE(same.tap(10));  // no interval
}

// ---- What the senders post ----

using SenderTest = testing::RecordingBridgeTest;

TEST_F(SenderTest, WahSendsFourteenMessagesWithTheLowerEndTwice) {
    TavrixWahSettings s;
    s.autoWah = true;
    s.sendParams(*bridge);
    // The first number addresses the wah, the second the parameter, the third is its value. The
    // lower end is sent before and after the upper end, which makes 14 messages out of 13
    // parameters.
    EXPECT_THAT(calls(), ElementsAre("enqueue 13 1 1", "enqueue 13 2 350", "enqueue 13 3 2200", "enqueue 13 2 350",
                                     "enqueue 13 4 6", "enqueue 13 5 0.5", "enqueue 13 6 1", "enqueue 13 7 0.12",
                                     "enqueue 13 8 0", "enqueue 13 9 0", "enqueue 13 10 -2", "enqueue 13 11 12",
                                     "enqueue 13 12 15", "enqueue 13 13 180"));
}

TEST_F(SenderTest, ApplyWahWithoutAMapSendsClassicoAndBypasses) {
    // A map left from an earlier preset is placed here so the test can see that applying without
    // one clears it.
    TavrixPresetValues::lastWahJson = Json::parse(R"({"on": true})");
    TavrixPresetValues::applyWah(*bridge, std::nullopt);
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(sent[2], "enqueue 13 3 2200");
    // After the 14 parameter messages come the park position as parameter 0 and then the node
    // state, where 0 is active and 2 is bypassed. Node numbers differ from message numbers: the
    // wah is 13 in enqueue but 11 in node_state.
    EXPECT_EQ(sent[14], "enqueue 13 0 0.5");
    EXPECT_EQ(sent[15], "node_state 11 2");
    EXPECT_FALSE(TavrixPresetValues::lastWahJson.has_value());

    recorder.reset();
    const Json map = Json::parse(R"({"on": true, "voice": "funk", "parkPosition": 0.75})");
    TavrixPresetValues::applyWah(*bridge, map);
    EXPECT_EQ(calls()[14], "enqueue 13 0 0.75");
    EXPECT_EQ(calls()[15], "node_state 11 0");
    EXPECT_EQ(TavrixPresetValues::lastWahJson, map);
    TavrixPresetValues::resetSharedState();
}

TEST_F(SenderTest, PhaserSendsElevenMessagesWithTheUpperEndTwice) {
    TavrixPhaserSettings s;
    s.sendParams(*bridge);
    // The phaser mirrors the wah: the upper end goes out before and after the lower end. That
    // gives 11 messages for 10 parameters.
    EXPECT_THAT(calls(), ElementsAre("enqueue 14 0 1", "enqueue 14 1 1", "enqueue 14 3 1200", "enqueue 14 2 200",
                                     "enqueue 14 3 1200", "enqueue 14 4 0", "enqueue 14 5 0.5", "enqueue 14 6 4",
                                     "enqueue 14 7 0", "enqueue 14 8 0", "enqueue 14 9 2.1"));
    recorder.reset();
    TavrixPresetValues::applyPhaser(*bridge, std::nullopt);
    // The 11 parameters go out even when the effect ends up bypassed, followed by the state of
    // node 12.
    EXPECT_EQ(calls().size(), 12u);
    EXPECT_EQ(calls().back(), "node_state 12 2");
    EXPECT_FALSE(TavrixPresetValues::lastPhaserJson.has_value());
}

TEST_F(SenderTest, PhaserControllerUpdateSendsReportsAndNotifies) {
    std::vector<Json> reported;
    TavrixPhaserController controller([this]() -> TavrixEngineBridge& { return *bridge; },
                                      [&reported](const Json& map) { reported.push_back(map); });
    int notified = 0;
    QObject::connect(&controller, &TavrixPhaserController::changed, [&notified] { ++notified; });
    // A change by the player goes three ways, once each: all parameters and the node state to the
    // engine, the new map to the report callback, and the changed signal.
    controller.toggle();
    EXPECT_EQ(calls().size(), 12u);
    EXPECT_EQ(calls().back(), "node_state 12 0");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]["on"], true);
    EXPECT_EQ(notified, 1);

    recorder.reset();
    controller.restartCycle();
    EXPECT_THAT(calls(), ElementsAre("enqueue 14 10 0"));

    recorder.reset();
    // A preset being applied updates the settings and signals the change, but sends and reports
    // nothing. A report here would pass the preset's own values back as if the player had edited
    // them.
    controller.onPresetApplied(Json::parse(R"({"voice": "lento"})"));
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_EQ(controller.settings().voice, "lento");
    EXPECT_FALSE(controller.settings().on);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(reported.size(), 1u);

    // Reapplying is the opposite case: the engine gets everything again, while nothing is reported
    // or signalled because the settings are the same.
    controller.reapply(*bridge);
    EXPECT_EQ(calls().size(), 12u);
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(notified, 2);
}

TEST_F(SenderTest, ApplyRack80OnOffAndDefaults) {
    std::vector<std::optional<Json>> hooked;
    // The hook keeps a reference to a local of this test, so it must not be called after the test
    // has ended.
    TavrixPresetValues::onRack80Applied.set(this, [&hooked](const std::optional<Json>& map) { hooked.push_back(map); });
    TavrixPresetValues::applyRack80(*bridge, Json::parse(R"({"on": true})"));
    // Missing keys go out as preset 13, mix 1, 120 BPM and no glide. When the rack is off the
    // parameters are left out, and just the unmute and the bypass are sent.
    EXPECT_THAT(calls(), ElementsAre("enqueue 12 0 13", "enqueue 12 1 1", "enqueue 12 2 120", "enqueue 12 3 0",
                                     "rack80_mute 1", "node_state 10 0"));
    recorder.reset();
    TavrixPresetValues::applyRack80(*bridge, Json::parse(R"({"on": false, "preset": 2})"));
    EXPECT_THAT(calls(), ElementsAre("rack80_mute 0", "node_state 10 2"));
    recorder.reset();
    TavrixPresetValues::applyRack80(*bridge, std::nullopt);
    EXPECT_THAT(calls(), ElementsAre("rack80_mute 0", "node_state 10 2"));
    recorder.reset();
    // A wrong kind sends nothing.
    EXPECT_THROW(TavrixPresetValues::applyRack80(*bridge, Json::parse(R"({"on": true, "mix": "1"})")),
                 TavrixJsonTypeError);
    EXPECT_THAT(calls(), IsEmpty());
    // Three calls succeeded and the throwing one did not reach the hook. The hook gets the map as
    // it was given, without defaults filled in, and an empty value when there was none.
    ASSERT_EQ(hooked.size(), 3u);
    EXPECT_EQ(hooked[1], Json::parse(R"({"on": false, "preset": 2})"));
    EXPECT_FALSE(hooked[2].has_value());
    TavrixPresetValues::resetSharedState();
}

TEST_F(SenderTest, Rack80ApplyAllAndSheetActions) {
    Rack80State::reset();
    // Unlike applyRack80, this sends the parameters even while the rack is off. The mute goes out
    // as 0 although its switch is on by default, since it takes effect only together with the
    // rack.
    rack80ApplyAll(*bridge);
    EXPECT_THAT(calls(), ElementsAre("enqueue 12 0 13", "enqueue 12 1 1", "enqueue 12 2 120", "enqueue 12 3 0",
                                     "rack80_mute 0", "node_state 10 2"));
    recorder.reset();
    Rack80State::muteTavrixFx = false;
    Rack80State::choosePreset(*bridge, 3);  // off: switches on, mutes only when the mute switch is on
    EXPECT_THAT(calls(), ElementsAre("enqueue 12 0 3", "rack80_mute 0", "node_state 10 0"));
    EXPECT_TRUE(Rack80State::on);
    recorder.reset();
    // Stepping past either end stays at the limit, so 401 is sent as 400 and 39 as 40. Tempo is
    // sent in whole BPM, which turns 119.6 into 120.
    Rack80State::bpm = 400;
    Rack80State::setTempo(*bridge, Rack80State::bpm + 1);
    Rack80State::bpm = 40;
    Rack80State::setTempo(*bridge, Rack80State::bpm - 1);
    Rack80State::setTempo(*bridge, 119.6);
    EXPECT_THAT(calls(), ElementsAre("enqueue 12 2 400", "enqueue 12 2 40", "enqueue 12 2 120"));
    recorder.reset();
    // Earlier taps would count into the interval, so the series starts empty. Taps 500 ms apart
    // give 60000 / 500 = 120 BPM.
    Rack80State::taps.clear();
    for (qint64 t : {0, 500, 1000, 1500}) Rack80State::tap(*bridge, t);
    EXPECT_EQ(Rack80State::bpm, 120);
    Rack80State::clearRepeats(*bridge);
    EXPECT_EQ(calls().back(), "enqueue 12 4 1");
    // This fixture does not reset the rack state by itself, so the test does it at both ends.
    Rack80State::reset();
}

}  // namespace
}  // namespace tavrix
