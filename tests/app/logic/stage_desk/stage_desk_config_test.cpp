// The Stage Desk configuration: its JSON form, the engine's block, the fit checks and the layouts.
#include "features/stage_desk/domain/stage_desk_config.h"

#include "core/json/tavrix_json_reading.h"
#include "platform/windows/stage_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;

// click and ret start at -60 dB, which the reach checks count as silent, so a test has to raise
// them on purpose.
StageOutput output(int ch, int n, StageRole role = StageRole::foh, double click = -60, double ret = -60) {
    StageOutput o;
    o.ch = ch;
    o.n = n;
    o.role = role;
    o.click = click;
    o.ret = ret;
    return o;
}

// Every field away from its default, output k made distinct from the others.
StageDeskConfig fullConfig(int outputs) {
    StageDeskConfig c;
    c.enabled = true;
    c.sumTrimDb = -3;
    c.clickOn = true;
    c.bpm = 97.5;
    c.beatsPerBar = 7;
    c.subdivision = 3;
    c.accent = false;
    c.sound = 1;
    c.clickGeneration = 5;
    c.returnInputL = 2;
    c.returnInputR = 3;
    // Small cycles give the outputs different widths, roles and modes, and the offsets by k keep
    // their levels and frequencies apart. Output 7 gets n = 1 + 7 % 2 = 2, role 7 % 3 = 1 and mode
    // 7 % 5 = 2. The halves are exact in binary, so they survive the change to float.
    for (int k = 0; k < outputs; ++k) {
        StageOutput o;
        o.ch = k;
        o.n = 1 + k % 2;
        o.role = static_cast<StageRole>(k % 3);
        o.mode = static_cast<StageMode>(k % 5);
        o.level = -1.5 - k;
        o.guitar = -2.5 - k;
        o.click = -3.5 - k;
        o.ret = -4.5 - k;
        o.inv = k % 2 == 0;
        o.eq = true;
        o.lc = 80 + k;
        o.hc = 9000 + k;
        o.lo = 1.5 + k;
        o.mid = -2 - k;
        o.midHz = 700 + k;
        o.hi = 3 + k;
        c.outputs.push_back(o);
    }
    return c;
}

// One output is added because an empty list would show none of the output keys. The full text also
// pins the number form: -6.0 keeps its decimal while bpb stays 4.
TEST(StageDeskConfigTest, JsonKeysInOrderWithIntegersAsIntegersAndRealsAsReals) {
    StageDeskConfig c;
    c.outputs.push_back(output(2, 2));
    const Json j = c.toJson();
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("v", "enabled", "sumTrim", "outputs", "clickOn", "bpm", "bpb", "sub", "accent",
                                  "sound", "retL", "retR"));
    std::vector<std::string> outputKeys;
    for (const auto& item : j["outputs"][0].items()) outputKeys.push_back(item.key());
    EXPECT_THAT(outputKeys, ElementsAre("ch", "n", "role", "mode", "level", "guitar", "click", "ret", "inv", "eq",
                                        "lc", "hc", "lo", "mid", "midHz", "hi"));
    EXPECT_EQ(j.dump(),
              R"({"v":1,"enabled":false,"sumTrim":-6.0,"outputs":[{"ch":2,"n":2,"role":0,"mode":0,"level":0.0,)"
              R"("guitar":0.0,"click":-60.0,"ret":-60.0,"inv":false,"eq":false,"lc":0.0,"hc":0.0,"lo":0.0,"mid":0.0,)"
              R"("midHz":1000.0,"hi":0.0}],"clickOn":false,"bpm":120.0,"bpb":4,"sub":1,"accent":true,"sound":0,)"
              R"("retL":-1,"retR":-1})");
}

// Goes through text, not just through a Json value, so number formatting is part of the trip. Nine
// outputs are used because the eight-output limit belongs to the engine block, not to the JSON.
TEST(StageDeskConfigTest, RoundTripKeepsEverythingButTheClickGeneration) {
    const StageDeskConfig c = fullConfig(9);
    StageDeskConfig back = StageDeskConfig::fromJson(Json::parse(c.toJson().dump()));
    // The click generation is not written, so it comes back as 0. Copying it over then lets one
    // comparison cover all the other fields.
    EXPECT_EQ(back.clickGeneration, 0);
    back.clickGeneration = c.clickGeneration;
    EXPECT_EQ(back, c);
}

TEST(StageDeskConfigTest, ReadingIsLenientWhereTheFormAllowsAndFailsOnAWrongKind) {
    struct Case {
        const char* name;
        const char* json;
        std::function<bool(const StageDeskConfig&)> check;
    };
    const StageDeskConfig defaults;
    // n is held to 1 or 2, so 5 gives 2 and 0 gives 1, and roles and modes out of range also end
    // on a valid value. Flags take only a JSON boolean: "no" leaves accent at its default true,
    // and 1 leaves enabled false. Reals drop their fraction towards zero, -3.7 to -3, while 1e300
    // fits no int and gives 0.
    const Case cases[] = {
        {"only v", R"({"v":1})", [&](const StageDeskConfig& c) { return c == defaults; }},
        {"n 5 and n 0", R"({"outputs":[{"n":5},{"n":0}]})",
         [](const StageDeskConfig& c) { return c.outputs.size() == 2 && c.outputs[0].n == 2 && c.outputs[1].n == 1; }},
        {"role 7", R"({"outputs":[{"role":7}]})", [](const StageDeskConfig& c) { return c.outputs[0].role == StageRole::other; }},
        {"mode -3", R"({"outputs":[{"mode":-3}]})", [](const StageDeskConfig& c) { return c.outputs[0].mode == StageMode::stereo; }},
        {"accent as text", R"({"accent":"no"})", [](const StageDeskConfig& c) { return c.accent; }},
        {"accent false", R"({"accent":false})", [](const StageDeskConfig& c) { return !c.accent; }},
        {"enabled 1", R"({"enabled":1,"clickOn":"true"})", [](const StageDeskConfig& c) { return !c.enabled && !c.clickOn; }},
        {"1e300 in ch", R"({"outputs":[{"ch":1e300,"n":1.9}]})",
         [](const StageDeskConfig& c) { return c.outputs[0].ch == 0 && c.outputs[0].n == 1; }},
        {"real into an integer truncates", R"({"bpb":-3.7,"retL":2.9,"outputs":null})",
         [](const StageDeskConfig& c) { return c.beatsPerBar == -3 && c.returnInputL == 2 && c.outputs.empty(); }},
        {"non-map outputs skipped", R"({"outputs":[3,{"ch":4},"x",null]})",
         [](const StageDeskConfig& c) { return c.outputs.size() == 1 && c.outputs[0].ch == 4; }},
        {"nulls give defaults", R"({"bpm":null,"outputs":[{"click":null,"midHz":null}]})",
         [](const StageDeskConfig& c) { return c.bpm == 120 && c.outputs[0].click == -60 && c.outputs[0].midHz == 1000; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.check(StageDeskConfig::fromJson(Json::parse(c.json))));
    }
    // Unlike flags, numbers and lists do not fall back on a wrong kind: text or true for a number,
    // or a map for outputs, throws. Null is the exception, as the table above shows.
    for (const char* bad : {R"({"bpm":"120"})", R"({"outputs":{}})", R"({"outputs":[{"level":"0"}]})",
                            R"({"sumTrim":true})", R"([1])"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(StageDeskConfig::fromJson(Json::parse(bad)), TavrixJsonTypeError);
    }
}

TEST(StageDeskConfigTest, EngineBlockPlacesTheHeaderAndAtMostEightOutputs) {
    // The size is fixed at 16 header floats plus 8 outputs of 16 each, 144 in all, even with no
    // outputs. The slots checked are the sum trim, the output count, accent and the left return,
    // where -1 means none.
    const auto empty = StageDeskConfig().toFloats();
    ASSERT_EQ(empty.size(), 144u);
    EXPECT_EQ(empty[1], -6.0f);
    EXPECT_EQ(empty[2], 0.0f);
    EXPECT_EQ(empty[7], 1.0f);
    EXPECT_EQ(empty[9], -1.0f);
    for (size_t i = 12; i < 144; ++i) EXPECT_EQ(empty[i], 0.0f) << i;

    const StageDeskConfig nine = fullConfig(9);
    const auto block = nine.toFloats();
    ASSERT_EQ(block.size(), 144u);
    // The third value is 8 although the configuration has nine outputs: the count has to match
    // what the block holds. The click generation, absent from the JSON, is sent here as the 5 in
    // slot 11.
    const std::vector<float> header{1, -3, 8, 1, 97.5f, 7, 3, 0, 1, 2, 3, 5, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<float>(block.begin(), block.begin() + 16), header);
    const StageOutput& o = nine.outputs[7];
    // Output 7 starts at 16 + 16 * 7 = 128 and fills the block to its end. Its values follow from
    // k = 7: level -1.5 - 7 = -8.5, low cut 80 + 7 = 87, and inv is 0 because 7 is odd.
    const std::vector<float> last{7, 2, 1, 2, -8.5f, -9.5f, -10.5f, -11.5f, 0, 1, 87, 9007, 8.5f, -9, 707, 10};
    EXPECT_EQ(std::vector<float>(block.begin() + 16 + 16 * 7, block.end()), last);
    EXPECT_EQ(o.ch, 7);
}

// The engine's own decoder reads back every field the app wrote, and only the first eight outputs.
TEST(StageDeskConfigTest, EngineDecoderReadsBackEveryField) {
    using namespace tavrix::dsp::platform::windows;
    // The two sides agree only on slot positions, so a field moved on one side alone shows up
    // here. The values differ between outputs, which also reveals a wrong step from one to the
    // next.
    const StageDeskConfig c = fullConfig(9);
    const auto block = c.toFloats();
    const StageConfig d = decodeStageConfig(block.data(), static_cast<int32_t>(block.size()));
    EXPECT_TRUE(d.enabled);
    EXPECT_FLOAT_EQ(d.sumTrimDb, -3);
    EXPECT_EQ(d.outputCount, 8);
    EXPECT_TRUE(d.clickOn);
    EXPECT_FLOAT_EQ(d.bpm, 97.5f);
    EXPECT_EQ(d.beatsPerBar, 7);
    EXPECT_EQ(d.subdivision, 3);
    EXPECT_FALSE(d.accent);
    EXPECT_EQ(d.sound, 1);
    // The generation of the app is the restart token of the engine.
    EXPECT_EQ(d.clickRestartToken, 5);
    EXPECT_EQ(d.returnInputL, 2);
    EXPECT_EQ(d.returnInputR, 3);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const StageOutput& o = c.outputs[static_cast<size_t>(k)];
        const StageOutputConfig& e = d.outputs[k];
        EXPECT_EQ(e.ch, o.ch);
        EXPECT_EQ(e.n, o.n);
        EXPECT_EQ(e.role, static_cast<int>(o.role));
        EXPECT_EQ(e.mode, static_cast<int>(o.mode));
        // The app keeps doubles but the block carries floats, so the expected value is narrowed
        // first.
        EXPECT_FLOAT_EQ(e.level, static_cast<float>(o.level));
        EXPECT_FLOAT_EQ(e.guitar, static_cast<float>(o.guitar));
        EXPECT_FLOAT_EQ(e.click, static_cast<float>(o.click));
        EXPECT_FLOAT_EQ(e.ret, static_cast<float>(o.ret));
        EXPECT_EQ(e.inv, o.inv);
        EXPECT_EQ(e.eq, o.eq);
        EXPECT_FLOAT_EQ(e.lc, static_cast<float>(o.lc));
        EXPECT_FLOAT_EQ(e.hc, static_cast<float>(o.hc));
        EXPECT_FLOAT_EQ(e.lo, static_cast<float>(o.lo));
        EXPECT_FLOAT_EQ(e.mid, static_cast<float>(o.mid));
        EXPECT_FLOAT_EQ(e.midHz, static_cast<float>(o.midHz));
        EXPECT_FLOAT_EQ(e.hi, static_cast<float>(o.hi));
    }
}

TEST(StageDeskConfigTest, ChannelLabels) {
    // Labels count from one: channel 2 with width 2 reads "3-4", and a single channel is one
    // number.
    EXPECT_EQ(channelLabel(output(2, 2)), QStringLiteral("3-4"));
    EXPECT_EQ(channelLabel(output(1, 1)), QStringLiteral("2"));
}

TEST(StageDeskConfigTest, ProblemsComeInOrderWithOneTextPerRepeatedChannel) {
    StageDeskConfig c;
    // The two equal outputs share channels 0 and 1, which gives one text for each channel. The
    // third reaches channel 3, past the two that exist. None of them is a monitor, so click and
    // return both have nowhere to go.
    c.outputs = {output(0, 2), output(0, 2), output(2, 2)};
    c.clickOn = true;
    c.returnInputL = 0;
    c.returnInputR = 3;
    EXPECT_THAT(c.problemsFor(2, 2),
                ElementsAre("Saída 3-4: a interface só tem 2 saídas. Ela fica muda.",
                            "Canal 1 usado por duas saídas: os sinais se somam.",
                            "Canal 2 usado por duas saídas: os sinais se somam.",
                            "Retorno do técnico: a interface só tem 2 entradas.",
                            "Metrônomo ligado, mas nenhuma saída de MONITOR tem volume de click. Ele nunca toca no PA/FOH.",
                            "Retorno do técnico escolhido, mas nenhuma saída de MONITOR tem volume de retorno."));

    // A right return alone is checked for range but asks for no reach; -60 dB on a monitor is silent.
    StageDeskConfig r;
    r.returnInputR = 3;
    r.clickOn = true;
    // The second output has click and return at 0 dB but is FOH, so it does not count; only
    // monitors can be reached.
    r.outputs = {output(0, 1, StageRole::monitor, -60, -59.5), output(1, 1, StageRole::foh, 0, 0)};
    EXPECT_THAT(r.problemsFor(2, 2),
                ElementsAre("Retorno do técnico: a interface só tem 2 entradas.",
                            "Metrônomo ligado, mas nenhuma saída de MONITOR tem volume de click. Ele nunca toca no PA/FOH."));
    // The monitor's return at -59.5 dB is just above silence and counts, while its click at
    // exactly -60 does not.
    EXPECT_TRUE(r.returnReachesAnyMonitor());
    EXPECT_FALSE(r.clickReachesAnyMonitor());
    r.outputs[0].click = -59.9;
    EXPECT_TRUE(r.clickReachesAnyMonitor());
    // With the click now reaching the monitor and no return chosen, the two single outputs fit and
    // nothing is left to report.
    r.returnInputR = -1;
    EXPECT_TRUE(r.problemsFor(2, 2).isEmpty());
}

// Layouts appear once the interface has the channels they need. Three channels offer no more than
// two, five add the pairs on 3-4, and eight add a sixth layout using 5-6.
TEST(StageDeskConfigTest, LayoutsByChannelCount) {
    const auto names = [](int channels) {
        std::vector<std::string> out;
        for (const auto& l : StageLayout::forChannels(channels)) out.push_back(l.name.toStdString());
        return out;
    };
    EXPECT_TRUE(names(0).empty());
    EXPECT_TRUE(names(-1).empty());
    EXPECT_THAT(names(1), ElementsAre("PA mono (1)"));
    const std::vector<std::string> two{"PA estéreo (1-2)", "PA mono nas saídas 1 e 2", "PA mono (1) + Monitor mono (2)"};
    EXPECT_EQ(names(2), two);
    EXPECT_EQ(names(3), two);
    EXPECT_THAT(names(5), ElementsAre(two[0], two[1], two[2], "PA estéreo (1-2) + Monitor estéreo (3-4)",
                                      "PA mono (1-2) + Monitor estéreo (3-4)"));
    const auto eight = StageLayout::forChannels(8);
    // The indexes below rely on this size and on the larger layouts coming after the smaller ones.
    ASSERT_EQ(eight.size(), 6u);
    EXPECT_EQ(eight[5].name, QStringLiteral("PA (1-2) + Monitor (3-4) + Click da banda (5-6)"));
    EXPECT_EQ(eight[5].description,
              QStringLiteral("Click/retorno sozinhos no 5-6 (baterista/IEM da banda), sem guitarra."));
    const auto band = eight[5].build();
    ASSERT_EQ(band.size(), 3u);
    // Channel 4 is the zero-based start of the pair that the layout name calls 5-6.
    EXPECT_EQ(band[2].ch, 4);
    EXPECT_EQ(band[2].role, StageRole::monitor);
    EXPECT_EQ(band[2].mode, StageMode::mute);
    // The guitar is silenced both by the mute mode and by its own level, leaving click at -6 dB
    // and return at 0 dB.
    EXPECT_EQ(band[2].guitar, -60);
    EXPECT_EQ(band[2].click, -6);
    EXPECT_EQ(band[2].ret, 0);
    EXPECT_EQ(band[2].midHz, 1000);
    // Index 2 is "PA mono (1) + Monitor mono (2)". Its monitor gets the click at -9 dB, 3 dB below
    // the click-only pair.
    const auto monitor = eight[2].build();
    EXPECT_EQ(monitor[1].click, -9);
    // Each call builds new outputs: editing one leaves the layout as it was.
    auto first = eight[0].build();
    first[0].level = -20;
    EXPECT_EQ(eight[0].build()[0].level, 0);
}

}  // namespace
}  // namespace tavrix
