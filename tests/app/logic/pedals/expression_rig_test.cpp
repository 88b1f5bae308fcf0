/*
 * Turns small JSON texts into pedal rigs and presets and pins what comes out, then checks how a
 * raw pedal value becomes a position from 0 to 1. Reading forgives missing keys, unknown names and
 * numbers out of range, but a rig number of the wrong JSON type throws, where a preset falls back.
 * Expected values are mostly whole structs, so a row also pins the fields its JSON leaves out. The
 * writing test closes the loop by parsing its own output back into an equal rig.
 */
#include "features/pedals/domain/tavrix_expression_rig.h"
#include "core/json/tavrix_json_reading.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

using Json = TavrixExpJson;

// The list holds a single element, so the second pedal is absent and the rig has to fill it in by
// itself.
TavrixExpRig rigWithFirstPedal(const Json& pedal) { return TavrixExpRig::fromJson(Json{{"pedals", Json::array({pedal})}}); }

// Integers are truncated and then held in range: 11.9 reads as 11, cc 300 as 127, channel 17 as
// 16, axis 9 as 5 and padId 99 as 15. A missing or unknown kind gives none, not midiCc. An
// "invert" that is the string "true" counts as false, and a null cc counts as missing and gives
// 11. rawMin and rawMax are calibration values and are not clamped, so -5.5 and 900 survive.
TEST(ExpressionRig, LenientSourceReadingClampsAndFallsBack) {
    struct Case {
        const char* json;
        TavrixExpSource expected;
    } cases[] = {
        {R"({"cc":300})", [] { auto s = TavrixExpSource::forController(127); s.kind = TavrixExpSourceKind::none; return s; }()},
        {R"({"kind":"midiCc","cc":11.9})", TavrixExpSource::forController(11)},
        {R"({"kind":"midiCc","cc":-4})", TavrixExpSource::forController(0)},
        {R"({"kind":"midiCc","channel":17,"axis":9,"padId":99})", [] { auto s = TavrixExpSource::forController(11); s.channel = 16; s.axis = 5; s.padId = 15; return s; }()},
        {R"({"kind":"keyboard"})", [] { auto s = TavrixExpSource::forController(11); s.kind = TavrixExpSourceKind::none; return s; }()},
        {R"({"kind":"midiCc","invert":"true"})", TavrixExpSource::forController(11)},
        {R"({"kind":"midiCc","invert":true,"taper":"sCurve","rawMin":-5.5,"rawMax":900})", [] { auto s = TavrixExpSource::forController(11); s.invert = true; s.taper = TavrixExpTaper::sCurve; s.rawMin = -5.5; s.rawMax = 900; return s; }()},
        {R"({"kind":"gamePad","taper":"curvy","cc":null})", [] { auto s = TavrixExpSource::forController(11); s.kind = TavrixExpSourceKind::gamePad; return s; }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rigWithFirstPedal(Json::parse(c.json)).pedals[0], c.expected) << c.json;
    }
}

TEST(ExpressionRig, PedalListShapes) {
    // One object: EXP 2 stays the default controller-7 pedal.
    const auto one = rigWithFirstPedal(Json{{"kind", "midiCc"}, {"cc", 20}});
    // The one-element list gives the first pedal its values without disturbing the second.
    EXPECT_EQ(one.pedals[0].cc, 20);
    EXPECT_EQ(one.pedals[1], TavrixExpSource::forController(7));
    // A present second pedal without "cc" reads controller 11, not its default 7.
    const auto second = TavrixExpRig::fromJson(Json::parse(R"({"pedals":[{}, {"kind":"midiCc"}]})"));
    EXPECT_EQ(second.pedals[1].cc, 11);
    // Not an array, non-object elements, extra elements.
    EXPECT_EQ(TavrixExpRig::fromJson(Json::parse(R"({"pedals":5})")), TavrixExpRig());
    const auto mixed = TavrixExpRig::fromJson(Json::parse(R"({"pedals":[3, {"kind":"gamePad"}, {"cc":1}]})"));
    // The 3 is no object, so this pedal keeps its full default, kind midiCc included. An object
    // without "kind" would read as kind none instead, as the {"cc":300} row above shows. The third
    // element has no pedal to go to and is ignored.
    EXPECT_EQ(mixed.pedals[0], TavrixExpSource::forController(11));
    EXPECT_EQ(mixed.pedals[1].kind, TavrixExpSourceKind::gamePad);
}

TEST(ExpressionRig, SwitchReading) {
    EXPECT_EQ(TavrixExpRig::fromJson(Json::object()).wahSwitch, TavrixExpSwitch{});
    EXPECT_EQ(TavrixExpRig::fromJson(Json::parse(R"({"wahSwitch":"x"})")).wahSwitch, TavrixExpSwitch{});
    const auto sw = TavrixExpRig::fromJson(Json::parse(R"({"wahSwitch":{"kind":"gamePad","button":40,"cc":128,"padId":-1}})")).wahSwitch;
    // Field order is kind, cc, padId, button: cc 128 comes down to 127, padId -1 up to 0 and
    // button 40 down to 31.
    EXPECT_EQ(sw, (TavrixExpSwitch{TavrixExpSourceKind::gamePad, 127, 0, 31}));
    const auto noCc = TavrixExpRig::fromJson(Json::parse(R"({"wahSwitch":{"kind":"midiCc"}})")).wahSwitch;
    // A missing cc falls back to 84 for the switch, where a pedal would get 11 or 7.
    EXPECT_EQ(noCc.cc, 84);
}

// A string, a boolean or an array where a number belongs throws, unlike null, which reads as
// missing. In the second text the first pedal is fine and the bad value sits in the second, yet
// the caller still gets no rig at all.
TEST(ExpressionRig, NumberOfTheWrongTypeFailsTheWholeRig) {
    for (const char* json : {R"({"pedals":[{"cc":"7"}]})", R"({"pedals":[{}, {"rawMax":true}]})",
                             R"({"wahSwitch":{"button":"1"}})", R"({"pedals":[{"axis":[1]}]})"}) {
        EXPECT_THROW(TavrixExpRig::fromJson(Json::parse(json)), TavrixJsonTypeError) << json;
    }
}

TEST(ExpressionRig, WrittenFormKeepsKeyOrderAndRoundTrips) {
    TavrixExpRig rig;
    rig.pedals[1].kind = TavrixExpSourceKind::gamePad;
    // 1000 lies above the default rawMax of 127. The pair must be written and read back as it is,
    // because a reversed calibration is valid and turns the travel round.
    rig.pedals[1].rawMin = 1000;
    rig.pedals[1].taper = TavrixExpTaper::reverseAudio;
    rig.wahSwitch.button = 3;
    // The comparison below is on text, so a changed key order or a raw bound written as 0 instead
    // of 0.0 fails, even if the values are equal.
    const auto text = rig.toJson().dump();
    EXPECT_EQ(text,
              R"({"pedals":[{"kind":"midiCc","cc":11,"channel":0,"padId":0,"axis":0,"rawMin":0.0,"rawMax":127.0,"invert":false,"taper":"linear"},)"
              R"({"kind":"gamePad","cc":7,"channel":0,"padId":0,"axis":0,"rawMin":1000.0,"rawMax":127.0,"invert":false,"taper":"reverseAudio"}],)"
              R"("wahSwitch":{"kind":"midiCc","cc":84,"padId":0,"button":3}})");
    EXPECT_EQ(TavrixExpRig::fromJson(Json::parse(text)), rig);
    EXPECT_EQ(TavrixExpPreset::defaults().toJson().dump(),
              R"({"pedals":[{"target":"smart","min":0.0,"max":100.0},{"target":"volume","min":0.0,"max":100.0}]})");
}

// Without a map, or with "pedals" that is no list, the defaults apply: smart and volume, both over
// 0 to 100. A min above its max is kept, since 80 to 20 is a reversed range. Limits are clamped,
// so -5 and 250 become 0 and 100. The string "10" falls back to 0 here, where a rig number of that
// type would throw. The empty object in second place takes volume, the default of that place.
TEST(ExpressionRig, AssignmentReading) {
    struct Case {
        std::optional<Json> map;
        TavrixExpPreset expected;
    } cases[] = {
        {std::nullopt, TavrixExpPreset::defaults()},
        {Json::parse(R"({"pedals":"x"})"), TavrixExpPreset::defaults()},
        {Json::parse(R"({"pedals":[{"target":"drive","min":80,"max":20}]})"),
         {{TavrixExpAssign{TavrixExpTarget::drive, 80, 20}, TavrixExpAssign{TavrixExpTarget::volume, 0, 100}}}},
        {Json::parse(R"({"pedals":[{"target":"bogus","min":-5,"max":250}, {"target":"morph","min":"10"}]})"),
         {{TavrixExpAssign{TavrixExpTarget::smart, 0, 100}, TavrixExpAssign{TavrixExpTarget::morph, 0, 100}}}},
        {Json::parse(R"({"pedals":[1, {}]})"),
         {{TavrixExpAssign{TavrixExpTarget::smart, 0, 100}, TavrixExpAssign{TavrixExpTarget::volume, 0, 100}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TavrixExpPreset::fromJson(c.map), c.expected) << (c.map ? c.map->dump() : "none");
    }
}

// The raw value is scaled over the calibrated span, then 2 % is cut at both ends and the remaining
// 96 % stretched to 0..1. For 64: 64/127 is 0.5039, less 0.02 is 0.4839, divided by 0.96 is
// 0.5041. Raw 2 gives 0.0157, which is inside the heel dead zone, so it reads 0.
TEST(ExpressionRig, NormalizeTable) {
    const auto plain = TavrixExpSource::forController(11);
    auto inverted = plain;
    inverted.invert = true;
    auto flat = plain;
    // With equal bounds the span is zero and there is nothing to divide by, so the result has to
    // be a fixed position.
    flat.rawMax = flat.rawMin = 40;
    auto reversed = plain;
    // With 127 as rawMin and 0 as rawMax the span is negative: raw 127 gives 0/-127, the heel, and
    // raw 0 gives -127/-127, the toe.
    std::swap(reversed.rawMin, reversed.rawMax);
    auto sCurve = plain;
    sCurve.taper = TavrixExpTaper::sCurve;
    struct Case {
        const char* what;
        TavrixExpSource source;
        double raw;
        double expected;
    } cases[] = {
        {"heel", plain, 0, 0},
        {"heel dead zone", plain, 2, 0},
        {"toe", plain, 127, 1},
        {"middle", plain, 64, (64.0 / 127 - 0.02) / 0.96},
        {"beyond toe", plain, 500, 1},
        {"inverted heel", inverted, 0, 1},
        {"inverted toe", inverted, 127, 0},
        {"no span", flat, 90, 0},
        {"reversed calibration", reversed, 127, 0},
        {"reversed calibration heel", reversed, 0, 1},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.source.normalize(c.raw), c.expected, 1e-12) << c.what;
    flat.invert = true;
    // Inversion still applies without a span: the fixed 0 becomes 1.
    EXPECT_EQ(flat.normalize(3), 1);
    EXPECT_NEAR(plain.normalize(64), 0.5041, 1e-4);
    // A raw value that lands on 0.25 after the dead zones goes through the S-curve.
    EXPECT_NEAR(sCurve.normalize((0.25 * 0.96 + 0.02) * 127), 0.15625, 1e-12);
}

TEST(ExpressionRig, CurvesAndLabels) {
    EXPECT_DOUBLE_EQ(tavrixExpCurve(TavrixExpTaper::sCurve, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(tavrixExpCurve(TavrixExpTaper::sCurve, 0.25), 0.15625);
    // At 0.5 the audio result equals x², and the reverse one below equals 1 - (1 - x)², its mirror
    // image. Input beyond 1 is clamped, as the linear case shows.
    EXPECT_DOUBLE_EQ(tavrixExpCurve(TavrixExpTaper::audio, 0.5), 0.25);
    EXPECT_DOUBLE_EQ(tavrixExpCurve(TavrixExpTaper::reverseAudio, 0.5), 0.75);
    EXPECT_DOUBLE_EQ(tavrixExpCurve(TavrixExpTaper::linear, 1.5), 1);

    auto s = TavrixExpSource::forController(74);
    EXPECT_EQ(s.label(), "MIDI CC 74");
    s.channel = 5;
    EXPECT_EQ(s.label(), "MIDI CC 74 · canal 5");
    s.kind = TavrixExpSourceKind::gamePad;
    s.padId = 2;
    s.axis = 3;
    // Pads and buttons count from 0 in the data but from 1 in the label, so padId 2 shows as 3.
    // Channel 5 is still set here but has no place in a pad label.
    EXPECT_EQ(s.label(), "USB controle 3 · eixo R");
    s.kind = TavrixExpSourceKind::none;
    EXPECT_EQ(s.label(), "nenhum");
    EXPECT_EQ((TavrixExpSwitch{TavrixExpSourceKind::gamePad, 84, 1, 0}).label(), "USB controle 2 · botão 1");
    // The switch says "nenhuma" where the pedal source says "nenhum"; the two texts differ in
    // Portuguese gender and can't be shared.
    EXPECT_EQ((TavrixExpSwitch{TavrixExpSourceKind::none, 84, 1, 0}).label(), "nenhuma");
    EXPECT_EQ(TavrixExpSwitch{}.label(), "MIDI CC 84");

    EXPECT_EQ(tavrixExpLabel(TavrixExpTarget::smart), "AUTOMÁTICO");
    EXPECT_EQ(tavrixExpHint(TavrixExpTarget::phaserRate), "velocidade do phaser (0,1 a 10 Hz)");
    EXPECT_EQ(tavrixExpLabel(TavrixExpTaper::audio), "LOG (volume)");
    int params = 0;
    for (auto t : kTavrixExpTargets) params += tavrixExpIsParam(t) ? 1 : 0;
    // A new target that counts as a parameter changes this total.
    EXPECT_EQ(params, 6);
    EXPECT_FALSE(tavrixExpIsParam(TavrixExpTarget::morph));
    EXPECT_TRUE(tavrixExpIsParam(TavrixExpTarget::drive));
}

}  // namespace
}  // namespace tavrix
