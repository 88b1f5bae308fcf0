// The pieces of exclusive mode that stand alone, without a stream: the queue's control of its fill,
// the render conversion, the format and the period setting.

#include "platform/windows/exclusive_mode.h"
#include "platform/windows/exclusive_queue.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tavrix::dsp::platform::windows::test {
namespace {

// ---------------------------------------------------------------------------------------------
// The queue

struct QueueRig {
    std::vector<float> storage;
    ExclusiveQueue q;
    std::vector<float> staging;
    // The queue keeps the raw pointer given to reset, so storage must not be resized while it is
    // in use, and a copied rig would still work on the first one's memory. Capacity is in frames:
    // the default 2880 frames take 5760 floats.
    explicit QueueRig(uint32_t period = 144, uint32_t capacity = 144 * 20) : storage(capacity * 2), staging(period * 2) {
        q.reset(storage.data(), capacity, 2, period);
    }
    // Counts frames, not floats, and puts the same value on both channels.
    void push(uint32_t frames, float value) {
        std::vector<float> f(frames * 2, value);
        q.append(f.data(), frames);
    }
};

TEST(ExclusiveQueueControl, UnderrunsGrowTheTargetOnlyWhenTheyComeWithinFiveSeconds) {
    struct Case {
        const char* name;
        std::vector<uint64_t> underrunsMs;
        uint32_t target;
    };
    // Growth is half a period, 72 of 144 frames, for each underrun less than 5 s after the one
    // before. The first never grows the target, so three close ones give 2 x 72 = 144. Six would
    // give 360 but stop at two periods, 288.
    const Case cases[] = {
        {"one underrun", {1000}, 0},
        {"two 6 s apart", {1000, 7000}, 0},
        {"two within 5 s", {1000, 5999}, 72},
        {"three close", {1000, 1003, 1006}, 144},
        {"many close: at most two periods", {1000, 1003, 1006, 1009, 1012, 1015}, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueRig r;
        for (uint64_t t : c.underrunsMs) r.q.underrun(t);
        EXPECT_EQ(r.q.target(), c.target);
        EXPECT_EQ(r.q.fill(), c.target);  // padded with silence up to the target
    }
    QueueRig one(1);
    // Half of a one-frame period would round down to 0 and the target could never grow, so the
    // step is at least 1.
    EXPECT_EQ(one.q.growthStep(), 1u);
}

TEST(ExclusiveQueueControl, OverflowCutTakesTheFillBackToExactlyTheTarget) {
    QueueRig r;
    r.push(288, 0.1f);
    // The limit is the target plus two periods and is itself still allowed. Frame 289 crosses it,
    // and the cut then goes down to the target, not merely back to the limit.
    EXPECT_EQ(r.q.cutOverflow(), 0u);  // 2 periods over a target of 0: kept
    r.push(1, 0.1f);
    EXPECT_EQ(r.q.cutOverflow(), 289u);
    EXPECT_EQ(r.q.fill(), 0u);
    r.q.underrun(0);
    r.q.underrun(1);
    ASSERT_EQ(r.q.target(), 72u);
    ASSERT_EQ(r.q.fill(), 72u);  // padded with silence
    r.push(288, 0.3f);
    EXPECT_EQ(r.q.cutOverflow(), 0u);
    r.push(5, 0.4f);
    // The target of 72 moves the limit to 72 + 288 = 360. With five more frames the fill is 365,
    // so 293 are dropped.
    EXPECT_EQ(r.q.cutOverflow(), 365u - 72u);
    EXPECT_EQ(r.q.fill(), 72u);
    // The newest frames stay.
    EXPECT_EQ(r.q.takePeriod(r.staging.data()), 72u);
    // Of the 72 frames kept, the last five are the 0.4 ones, at 67 to 71, with 0.3 before them.
    // takePeriod returns 72, the real frames, and the rest of the period reads as silence.
    EXPECT_FLOAT_EQ(r.staging[66 * 2], 0.3f);
    EXPECT_FLOAT_EQ(r.staging[67 * 2], 0.4f);
    EXPECT_FLOAT_EQ(r.staging[71 * 2 + 1], 0.4f);
    EXPECT_FLOAT_EQ(r.staging[72 * 2], 0.0f);
}

TEST(ExclusiveQueueControl, LastingExcessIsTrimmedWhenQuietOrAfterThreeSeconds) {
    struct Case {
        const char* name;
        float level;
        uint64_t trimAtMs;  // first time a period is dropped
    };
    const Case cases[] = {{"quiet", 0.01f, 300}, {"loud", 0.5f, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueRig r;
        // Ten frames more than a period above the target of 0, so dropping one period leaves 10.
        // The excess has to last 300 ms when the signal is quiet and 3000 ms when it is loud.
        r.push(144 + 10, c.level);
        uint64_t trimmedAt = 0;
        for (uint64_t t = 0; t <= 4000 && !trimmedAt; t += 1)
            if (r.q.trim(t)) trimmedAt = t;
        EXPECT_EQ(trimmedAt, c.trimAtMs);
        EXPECT_EQ(r.q.fill(), 10u);
    }
    QueueRig below;
    // One frame short of a full period of excess, so even complete silence must not cause a trim.
    below.push(143, 0.0f);
    for (uint64_t t = 0; t < 1000; ++t) EXPECT_EQ(below.q.trim(t), 0u);
}

TEST(ExclusiveQueueControl, RingWrapsAndLosesWhatDoesNotFit) {
    // With room for 10 frames and writes of 4, the third write covers positions 8 to 11 and so
    // crosses the end of the ring.
    QueueRig r(4, 10);
    for (int i = 0; i < 3; ++i) {
        r.push(4, static_cast<float>(i + 1));
        EXPECT_EQ(r.q.takePeriod(r.staging.data()), 4u);
        EXPECT_EQ(r.staging[0], static_cast<float>(i + 1));
        EXPECT_EQ(r.staging[7], static_cast<float>(i + 1));
    }
    r.push(12, 9.0f);
    // Twelve frames are offered and ten fit; the other two are lost without disturbing the fill
    // count.
    EXPECT_EQ(r.q.fill(), 10u);
    EXPECT_EQ(r.q.takePeriod(r.staging.data()), 4u);
    r.q.takePeriod(r.staging.data());
    EXPECT_EQ(r.q.takePeriod(r.staging.data()), 2u);
    EXPECT_EQ(r.staging[3], 9.0f);
    // The last take has only two frames, floats 0 to 3. The floats after them held 9 from the take
    // before, so the 0 shows that the shortfall is overwritten with silence.
    EXPECT_EQ(r.staging[4], 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Pieces on their own

WAVEFORMATEXTENSIBLE formatOf(WORD tag, WORD bits, WORD channels, bool floatSub = false) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    // 22 is the number of bytes that follow the basic header in the extensible form; the plain
    // tags carry none.
    f.Format.cbSize = tag == WAVE_FORMAT_EXTENSIBLE ? 22 : 0;
    f.SubFormat = floatSub ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

TEST(ExclusiveRenderConversion, FullScaleClampingAndWidths) {
    const float staging[] = {1.5f, -1.0f, 0.5f, -2.0f};  // two frames of two channels
    {
        const auto f = formatOf(WAVE_FORMAT_PCM, 16, 2);
        int16_t out[4] = {};
        convertExclusiveRender(reinterpret_cast<BYTE*>(out), staging, 2, 2, &f.Format);
        EXPECT_EQ(out[0], 32767);
        EXPECT_EQ(out[1], -32767);
        // As in shared mode the scale is 32767, but here the result is rounded: 0.5 gives 16383.5
        // and becomes 16384.
        EXPECT_EQ(out[2], 16384);
        EXPECT_EQ(out[3], -32767);
    }
    {
        const auto f = formatOf(WAVE_FORMAT_EXTENSIBLE, 24, 2);
        BYTE out[12] = {};
        convertExclusiveRender(out, staging, 2, 2, &f.Format);
        // Little-endian 24-bit values: 8388607, -8388607, then 0.5 rounded up to 4194304, which is
        // 0x400000, and -8388607 again for the clamped -2.0.
        const BYTE expected[12] = {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80, 0x00, 0x00, 0x40, 0x01, 0x00, 0x80};
        EXPECT_EQ(std::memcmp(out, expected, 12), 0);
    }
    {
        const auto f = formatOf(WAVE_FORMAT_EXTENSIBLE, 32, 2);
        int32_t out[4] = {};
        convertExclusiveRender(reinterpret_cast<BYTE*>(out), staging, 2, 2, &f.Format);
        EXPECT_EQ(out[0], 2147483647);
        EXPECT_EQ(out[1], -2147483647);
        EXPECT_EQ(out[2], 1073741824);
    }
    // Float can be declared by the subformat or by the plain tag, and both must take the same
    // path.
    for (const auto& f : {formatOf(WAVE_FORMAT_EXTENSIBLE, 32, 2, true), formatOf(WAVE_FORMAT_IEEE_FLOAT, 32, 2)}) {
        float out[4] = {};
        convertExclusiveRender(reinterpret_cast<BYTE*>(out), staging, 2, 2, &f.Format);
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_EQ(out[1], -1.0f);
        EXPECT_EQ(out[2], 0.5f);
    }
    {
        const auto f = formatOf(WAVE_FORMAT_PCM, 8, 2);
        BYTE out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        convertExclusiveRender(out, staging, 2, 2, &f.Format);
        // An unsupported width leaves the device buffer untouched, whereas the shared-mode writer
        // clears it.
        EXPECT_EQ(out[0], 0xAA);
        EXPECT_EQ(out[3], 0xAA);
    }
    {
        // Three device channels from a one-channel staging block: each repeats it.
        const auto f = formatOf(WAVE_FORMAT_PCM, 16, 3);
        const float mono[] = {0.25f};
        int16_t out[3] = {};
        convertExclusiveRender(reinterpret_cast<BYTE*>(out), mono, 1, 1, &f.Format);
        // 0.25 x 32767 = 8191.75, rounded to 8192. Device channels beyond the staging block must
        // reuse its last channel and not read past it.
        EXPECT_EQ(out[0], 8192);
        EXPECT_EQ(out[2], 8192);
    }
}

TEST(ExclusiveFormat, FortyBytesFromTheMixFormat) {
    auto mix = formatOf(WAVE_FORMAT_IEEE_FLOAT, 32, 2);
    WAVEFORMATEXTENSIBLE x{};
    // The mix format supplies the channels, while the rate, container width and valid bits come
    // from the arguments. The result is integer PCM even though the mix is float, and a frame is 2
    // x 32 / 8 = 8 bytes.
    makeExclusiveFormat(x, &mix.Format, 44100, 32, 24);
    EXPECT_EQ(x.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(x.Format.nChannels, 2);
    EXPECT_EQ(x.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(x.Format.nBlockAlign, 8);
    EXPECT_EQ(x.Format.nAvgBytesPerSec, 44100u * 8);
    EXPECT_EQ(x.Format.cbSize, 22);
    EXPECT_EQ(x.Samples.wValidBitsPerSample, 24);
    EXPECT_EQ(x.dwChannelMask, 3u);
    EXPECT_TRUE(IsEqualGUID(x.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
    // A plain format has no speaker mask, so one is derived from the channel count: 4 for mono, 3
    // for stereo, 0 for six channels. An extensible format keeps its own mask, even when that is
    // 0.
    const struct {
        WORD tag, channels;
        DWORD mask;
        DWORD expected;
    } masks[] = {{WAVE_FORMAT_PCM, 1, 0, 4}, {WAVE_FORMAT_PCM, 6, 0, 0}, {WAVE_FORMAT_EXTENSIBLE, 6, 0x3F, 0x3F},
                 {WAVE_FORMAT_EXTENSIBLE, 2, 0, 0}};
    for (const auto& m : masks) {
        auto f = formatOf(m.tag, 16, m.channels);
        f.dwChannelMask = m.mask;
        makeExclusiveFormat(x, &f.Format, 48000, 16, 16);
        EXPECT_EQ(x.dwChannelMask, m.expected);
    }
}

TEST(ExclusivePeriodSetting, ParsedTheSameUnderADecimalCommaLocale) {
    struct Case {
        const char* text;
        double ms;  // < 0: ignored
    };
    // Both ends of the range 1 to 10 are accepted and leading spaces are skipped. NaN has to be
    // turned away as well, although it is neither below 1 nor above 10.
    const Case cases[] = {{"2.5", 2.5}, {"1", 1.0}, {"10", 10.0}, {"10.01", -1}, {"0.99", -1}, {"abc", -1}, {"", -1},
                          {" 3.25", 3.25}, {"nan", -1}};
    // Under a Portuguese locale the C library would read "2.5" as 2; where such a locale is
    // installed the cases run under it.
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the string returned by setlocale may be overwritten by the next call to it.
    const std::string restore = saved ? saved : "C";
    if (!std::setlocale(LC_NUMERIC, "pt_BR.UTF-8")) std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = parseExclusivePeriodMs(c.text);
        if (c.ms < 0) EXPECT_FALSE(v.has_value());
        else {
            ASSERT_TRUE(v.has_value());
            EXPECT_EQ(*v, c.ms);
        }
    }
    // The locale belongs to the whole process, so leaving it changed would affect number handling
    // in the tests that run after this one.
    std::setlocale(LC_NUMERIC, restore.c_str());
}

}  // namespace
}  // namespace tavrix::dsp::platform::windows::test
