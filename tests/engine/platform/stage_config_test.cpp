// The Stage Desk block decoder with its clamps and defaults, the three-slot exchange, and the
// driver's publishing call with its lines and input exclusions.

#include "engine/platform/sim_fixture.h"
#include "platform/windows/stage_config.h"
#include "platform/windows/stage_desk_router.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace tavrix::dsp::platform::windows::test {
namespace {

// Builds an enabled block for the decoder: a 16-float header, then 16 floats for each output, so
// the default 144 is 16 + 8 * 16. Slot 2, the output count, stays 0, and a test that wants outputs
// has to set it. A count below 16 gives only zeros.
std::vector<float> block(int count = 144) {
    std::vector<float> v(static_cast<size_t>(count), 0.0f);
    if (count >= 16) {
        v[0] = 1.0f;   // enabled
        v[1] = -6.0f;  // trim
        v[4] = 120.0f;
        v[5] = 4.0f;
        v[6] = 1.0f;
        v[7] = 1.0f;
        v[9] = -1.0f;
        v[10] = -1.0f;
    }
    // A record is filled only when all 16 of its floats fit: with a count of 48, i = 1 needs 16 +
    // 32 = 48 and is filled, while i = 2 would need 64.
    for (int i = 0; 16 * i + 32 <= count; ++i) {
        float* o = v.data() + 16 + 16 * i;
        o[1] = 2.0f;
        o[6] = -100.0f;
        o[7] = -100.0f;
        o[14] = 1000.0f;
    }
    return v;
}

// The block itself says enabled, so the false flag is what shows that a header short of 16 floats
// is ignored. The trim of -6 and the output count of 0 are the same in the block and in the
// defaults, so those two checks could not tell them apart.
TEST(StageConfigDecode, ShortOrNullBlocksGiveTheDefaults) {
    const auto v = block();
    for (int count : {0, 15}) {
        const StageConfig c = decodeStageConfig(v.data(), count);
        EXPECT_FALSE(c.enabled);
        EXPECT_EQ(c.outputCount, 0);
        EXPECT_FLOAT_EQ(c.sumTrimDb, -6.0f);
    }
    // The count promises a full block here, so the pointer has to be checked independently of the
    // count.
    EXPECT_FALSE(decodeStageConfig(nullptr, 144).enabled);
}

// The count in slot 2 is a request, capped by what the length can hold. A bare header stays
// enabled with no outputs, 48 floats hold (48 - 16) / 16 = 2 of the 8 asked for, and 144 hold all
// 8.
TEST(StageConfigDecode, OutputsTheBlockCannotHoldAreDropped) {
    auto v = block();
    v[2] = 3.0f;
    EXPECT_EQ(decodeStageConfig(v.data(), 16).outputCount, 0);
    EXPECT_TRUE(decodeStageConfig(v.data(), 16).enabled);
    v[2] = 8.0f;
    v[16 + 16] = 5.0f;  // output 1 ch
    const StageConfig c = decodeStageConfig(v.data(), 48);
    EXPECT_EQ(c.outputCount, 2);
    EXPECT_EQ(c.outputs[1].ch, 5);
    EXPECT_EQ(decodeStageConfig(v.data(), 144).outputCount, 8);
}

TEST(StageConfigDecode, HeaderRoundingAndClamps) {
    struct Case {
        int index;
        float value;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        int32_t (*field)(const StageConfig&);
        int32_t expected;
    };
    const auto outputs = [](const StageConfig& c) { return c.outputCount; };
    const auto beats = [](const StageConfig& c) { return c.beatsPerBar; };
    const auto sound = [](const StageConfig& c) { return c.sound; };
    const auto retL = [](const StageConfig& c) { return c.returnInputL; };
    const auto token = [](const StageConfig& c) { return c.clickRestartToken; };
    const auto sub = [](const StageConfig& c) { return c.subdivision; };
    // Counts and inputs round to the nearest integer, with 2.5 going to 3, and the limited ones
    // are clamped, so 0.2 beats become 1. The restart token drops its fraction instead: 3.9 gives
    // 3 and -3.9 gives -3. 2147483520 is the largest float below 2^31, so it still converts to
    // int32_t, while -2^31 is itself a float. A return input has no channel limit at this stage:
    // 70 stays 70.
    const Case cases[] = {
        {2, 2.4f, outputs, 2}, {2, 2.5f, outputs, 3}, {2, -0.7f, outputs, 0}, {2, 1e30f, outputs, 8},
        {5, 0.2f, beats, 1},   {5, 40.0f, beats, 16}, {8, 7.0f, sound, 1},    {9, -1.0f, retL, -1},
        {9, 1.5f, retL, 2},    {9, 70.0f, retL, 70},  {9, 1e30f, retL, 2147483520}, {9, -1e30f, retL, -2147483647 - 1},
        {11, 3.9f, token, 3},  {11, -3.9f, token, -3}, {11, 1e30f, token, 2147483520}, {6, 9.0f, sub, 4},
    };
    for (const Case& k : cases) {
        auto v = block();
        v[static_cast<size_t>(k.index)] = k.value;
        EXPECT_EQ(k.field(decodeStageConfig(v.data(), 144)), k.expected) << "[" << k.index << "] = " << k.value;
    }
    // Trim and tempo are float fields, which the integer table cannot hold. Both ends are tried:
    // trim stays within -12 to 0 dB, tempo within 20 to 320.
    auto v = block();
    v[1] = 3.0f;
    v[4] = 10.0f;
    StageConfig c = decodeStageConfig(v.data(), 144);
    EXPECT_FLOAT_EQ(c.sumTrimDb, 0.0f);
    EXPECT_FLOAT_EQ(c.bpm, 20.0f);
    v[1] = -40.0f;
    v[4] = 999.0f;
    c = decodeStageConfig(v.data(), 144);
    EXPECT_FLOAT_EQ(c.sumTrimDb, -12.0f);
    EXPECT_FLOAT_EQ(c.bpm, 320.0f);
}

// Each slot written in the record lies outside its range on one side, so each expected value is a
// limit. Slots 6 to 9 keep the values from block() and are not checked.
TEST(StageConfigDecode, OutputClamps) {
    auto v = block();
    v[2] = 1.0f;
    float* o = v.data() + 16;
    o[0] = 99.0f;
    o[1] = 0.0f;
    o[2] = 5.0f;
    o[3] = 9.0f;
    o[4] = 40.0f;
    o[5] = -500.0f;
    o[10] = 5000.0f;
    o[11] = 30000.0f;
    o[12] = 20.0f;
    o[13] = -20.0f;
    o[14] = 50.0f;
    o[15] = 99.0f;
    const StageOutputConfig c = decodeStageConfig(v.data(), 144).outputs[0];
    EXPECT_EQ(c.ch, 63);
    EXPECT_EQ(c.n, 1);
    EXPECT_EQ(c.role, 2);
    EXPECT_EQ(c.mode, 4);
    EXPECT_FLOAT_EQ(c.level, 12.0f);
    EXPECT_FLOAT_EQ(c.guitar, -100.0f);
    EXPECT_FLOAT_EQ(c.lc, 1000.0f);
    EXPECT_FLOAT_EQ(c.hc, 20000.0f);
    EXPECT_FLOAT_EQ(c.lo, 15.0f);
    EXPECT_FLOAT_EQ(c.mid, -15.0f);
    EXPECT_FLOAT_EQ(c.midHz, 200.0f);
    EXPECT_FLOAT_EQ(c.hi, 15.0f);
}

// Non-finite values in every field give that field's default; huge finite ones clamp. The
// sanitizer build turns any undefined float-to-integer conversion into a failure.
TEST(StageConfigDecode, NonFiniteAndHugeValuesInEveryField) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Default-constructed records serve as the reference, so most checks follow a changed default
    // by themselves. The return input and the restart token are compared with literals instead.
    const StageConfig d;
    const StageOutputConfig od;
    for (float bad : {nan, inf, -inf}) {
        for (int field = 0; field < 144; ++field) {
            if (field == 2) continue;  // keeps the output count at 8
            auto v = block();
            v[2] = 8.0f;
            v[static_cast<size_t>(field)] = bad;
            const StageConfig c = decodeStageConfig(v.data(), 144);
            SCOPED_TRACE(field);
            ASSERT_EQ(c.outputCount, 8);
            if (field == 0) {
                EXPECT_EQ(c.enabled, d.enabled);
            }
            if (field == 1) {
                EXPECT_FLOAT_EQ(c.sumTrimDb, d.sumTrimDb);
            }
            if (field == 4) {
                EXPECT_FLOAT_EQ(c.bpm, d.bpm);
            }
            if (field == 7) {
                EXPECT_EQ(c.accent, d.accent);
            }
            if (field == 9) {
                EXPECT_EQ(c.returnInputL, -1);
            }
            if (field == 11) {
                EXPECT_EQ(c.clickRestartToken, 0);
            }
            // All eight outputs are checked whichever slot was bad, so a non-finite value cannot
            // slip into a neighbouring record or pass through from the header.
            for (const StageOutputConfig& o : c.outputs) {
                for (float x : {o.level, o.guitar, o.click, o.ret, o.lc, o.hc, o.lo, o.mid, o.midHz, o.hi}) EXPECT_TRUE(std::isfinite(x));
            }
            // Past the header, the quotient picks the output and the remainder its slot: field 38
            // gives 22 / 16 = 1 and 22 % 16 = 6, the click level of the second output.
            if (field >= 16) {
                const StageOutputConfig& o = c.outputs[(field - 16) / 16];
                switch ((field - 16) % 16) {
                    case 1: EXPECT_EQ(o.n, od.n); break;
                    case 4: EXPECT_FLOAT_EQ(o.level, od.level); break;
                    case 6: EXPECT_FLOAT_EQ(o.click, od.click); break;
                    case 14: EXPECT_FLOAT_EQ(o.midHz, od.midHz); break;
                    default: break;
                }
            }
        }
    }
    auto v = block();
    // The loop skips the count slot because its default of 0 would break the check for eight
    // outputs, so it gets its own case.
    v[2] = nan;
    EXPECT_EQ(decodeStageConfig(v.data(), 144).outputCount, 0);
    for (float& x : v) x = 1e30f;
    const StageConfig c = decodeStageConfig(v.data(), 144);
    EXPECT_EQ(c.outputCount, 8);
    EXPECT_FLOAT_EQ(c.outputs[7].level, 12.0f);
    EXPECT_EQ(c.outputs[7].ch, 63);
}

// The second publish replaces the first before anyone reads it. A take that finds nothing new
// returns false and leaves the caller's record as it was, so a reader can keep using its last
// copy.
TEST(StageConfigExchangeTest, OnlyTheNewestOfTwoPublishesIsTaken) {
    StageConfigExchange x;
    StageConfig out;
    EXPECT_FALSE(x.take(out));
    StageConfig a, b;
    a.bpm = 100.0f;
    b.bpm = 200.0f;
    x.publish(a);
    x.publish(b);
    ASSERT_TRUE(x.waiting());
    ASSERT_TRUE(x.take(out));
    EXPECT_FLOAT_EQ(out.bpm, 200.0f);
    EXPECT_FALSE(x.take(out));
    EXPECT_FLOAT_EQ(out.bpm, 200.0f);
}

// Every field of a record carries the same stamp; a torn record would mix two stamps, and the
// stamps a reader sees only ever grow.
TEST(StageConfigExchangeTest, WriterAndReaderThreadsNeverSeeATornRecord) {
    StageConfigExchange x;
    constexpr int kRecords = 20000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int s = 1; s <= kRecords; ++s) {
            StageConfig c;
            // The stamp runs far beyond eight outputs, so this relies on the exchange passing
            // records on without clamping. The float copies compare exactly, since a float holds
            // every integer up to 2^24.
            c.outputCount = s;
            c.bpm = static_cast<float>(s);
            c.clickRestartToken = s;
            for (auto& o : c.outputs) {
                o.ch = s;
                o.level = static_cast<float>(s);
            }
            c.returnInputR = s;
            x.publish(c);
        }
        done.store(true);
    });
    int last = 0, torn = 0, backwards = 0;
    StageConfig c;
    while (true) {
        const bool finished = done.load();
        if (x.take(c)) {
            const int s = c.outputCount;
            bool same = c.bpm == static_cast<float>(s) && c.clickRestartToken == s && c.returnInputR == s;
            for (const auto& o : c.outputs) same = same && o.ch == s && o.level == static_cast<float>(s);
            if (!same) ++torn;
            // Gaps between stamps are fine, because the writer never waits and may overwrite
            // unread records. A repeated stamp counts as an error just like an older one.
            if (s <= last) ++backwards;
            last = s;
        }
        // Once done is seen, no further publish can follow. Leaving only when nothing is waiting
        // either makes sure the final record was taken, which the check of last against kRecords
        // needs.
        if (finished && !x.waiting()) break;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(last, kRecords);
}

class StageConfigDriverTest : public SimTest {};

// The block counts channels and inputs from 0 and the log from 1: returns 2 and 3 appear as 3/4,
// and a pair starting at channel 2 as 3-4. The second output keeps the values from block(), which
// gives the plain 1-2 line. hasLine compares whole lines, so any change in wording or number
// format fails here.
TEST_F(StageConfigDriverTest, EnabledRecordLogsItsOutputsAndExcludesTheReturns) {
    auto v = block();
    v[2] = 2.0f;
    v[3] = 1.0f;
    v[9] = 2.0f;
    v[10] = 3.0f;
    float* o = v.data() + 16;
    o[0] = 2.0f;
    o[2] = 1.0f;
    o[8] = 1.0f;
    o[9] = 1.0f;
    makeDriver().setStageConfig(v.data(), 144);
    EXPECT_TRUE(hasLine("STAGE_DESK config: LIGADO saidas=2 click=on bpm=120.00 retorno=3/4"));
    EXPECT_TRUE(hasLine("STAGE_DESK saida1 canais=3-4 funcao=1 modo=0 nivel=0.0 guitarra=0.0 click=-100.0 retorno=-100.0 fase=invertida eq=on"));
    EXPECT_TRUE(hasLine("STAGE_DESK saida2 canais=1-2 funcao=0 modo=0 nivel=0.0 guitarra=0.0 click=-100.0 retorno=-100.0 fase=normal eq=off"));
}

// The same block is published twice with only the enabled slot changed. The disabled record still
// reports its output count and returns, where input 1 is logged as 2 and the unset -1 as 0.
TEST_F(StageConfigDriverTest, DisabledRecordLogsOnlyTheConfigLineAndClearsTheExclusions) {
    // Channel 1 is the louder input; while it is a return the automatic choice skips it.
    addDefaultPair(4, 2);
    auto v = block();
    v[2] = 2.0f;
    v[9] = 1.0f;
    v[10] = -1.0f;
    makeDriver().setStageConfig(v.data(), 144);
    v[0] = 0.0f;
    driver->setStageConfig(v.data(), 144);
    EXPECT_TRUE(hasLine("STAGE_DESK config: desligado saidas=2 click=off bpm=120.00 retorno=2/0"));
    EXPECT_EQ(countLines("STAGE_DESK saida"), 2);  // only the enabled record's two output lines
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
