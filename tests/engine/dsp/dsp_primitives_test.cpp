/*
 * Compares the signal building blocks with values worked out independently: ramps, biquad filters,
 * sample clean-up, cubic interpolation, integer conversion and block math functions. Exact
 * comparison is used where the result must be reproducible to the bit, and a tolerance where
 * rounding or measurement allows a small difference. The filter tests design a Biquad and then
 * either read its coefficients or send a sine through it to measure the gain.
 */
#include "dsp/dsp_primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavrix {
namespace {

TEST(LinearRamp, ReachesTargetAfterLengthAndDoesNotRestartOnSameTarget) {
    LinearRamp r;
    r.reset(0.0f, 480);
    r.setTarget(1.0f);
    float expected = 0.0f;
    const float step = 1.0f / 480.0f;
    for (int i = 0; i < 480; ++i) {
        // The expected value is built by repeated addition, like a ramp that adds a fixed step, so
        // both gather similar rounding errors.
        expected += step;
        ASSERT_FLOAT_EQ(r.next(), expected) << i;
    }
    // Exactly 1 is required after the last step, not the sum of 480 rounded steps, which may be
    // slightly off.
    EXPECT_EQ(r.next(), 1.0f);
    r.setTarget(1.0f);
    EXPECT_EQ(r.remaining, 0);

    LinearRamp fresh;
    EXPECT_EQ(fresh.length, 1);
    fresh.reset(0.5f, 10);
    EXPECT_EQ(fresh.next(), 0.5f);
}

// 48000 * 20 / 1000 gives 960, while 44100 * 15 / 1000 = 661.5 is cut to 661. A zero time or a NaN
// rate gives 1, so a ramp length is never zero here.
TEST(LinearRamp, LengthFromMilliseconds) {
    EXPECT_EQ(rampLengthFor(48000.0, 20.0f), 960);
    EXPECT_EQ(rampLengthFor(48000.0, 0.0f), 1);
    EXPECT_EQ(rampLengthFor(44100.0, 15.0f), 661);
    EXPECT_EQ(rampLengthFor(std::nan(""), 10.0f), 1);
}

TEST(Biquad, ConstructedPassesThroughAndZeroDbShelfIsIdentity) {
    Biquad b;
    for (float x : {1.0f, -0.5f, 0.25f, 0.0f}) EXPECT_EQ(b.process(x), x);

    Biquad shelf;
    shelf.design(Biquad::HighShelf, 3000.0f, 0.7f, 0.0f);
    // At 0 dB the numerator must equal the denominator, whose leading coefficient is taken as 1.
    // The two cancel and the filter passes its input unchanged.
    EXPECT_NEAR(shelf.b0, 1.0f, 1e-6f);
    EXPECT_NEAR(shelf.b1, shelf.a1, 1e-6f);
    EXPECT_NEAR(shelf.b2, shelf.a2, 1e-6f);
}

// Magnitude of the designed response at a frequency, measured by driving a sine through it.
float measuredGainDb(Biquad b, float freq) {
    b.resetState();
    const int n = 48000;
    double peak = 0.0;
    for (int i = 0; i < n; ++i) {
        const float y = b.process(std::sin(6.2831853f * freq * static_cast<float>(i) / b.sampleRate));
        // The first half is ignored so the filter's start-up transient can die away. The input has
        // amplitude 1, so the remaining peak is the gain itself.
        if (i > n / 2) peak = std::max(peak, static_cast<double>(std::fabs(y)));
    }
    return static_cast<float>(20.0 * std::log10(peak));
}

// With q at 0.7071, the pass filters sit at 20 * log10(0.7071) = -3.01 dB at their corner. The
// shelves are probed far beyond theirs, at 30 Hz for 200 and 15 kHz for 4 kHz, where the gain has
// nearly levelled out; hence the wider tolerances.
TEST(Biquad, DesignedResponses) {
    struct Row { int type; float f0, q, gainDb, probe, expectDb, tol; };
    const Row rows[] = {
        {Biquad::LowPass, 1000.0f, 0.7071f, 0.0f, 1000.0f, -3.01f, 0.1f},
        {Biquad::LowPass, 1000.0f, 0.7071f, 0.0f, 100.0f, 0.0f, 0.05f},
        {Biquad::HighPass, 1000.0f, 0.7071f, 0.0f, 1000.0f, -3.01f, 0.1f},
        {Biquad::Peak, 2000.0f, 1.0f, 6.0f, 2000.0f, 6.0f, 0.05f},
        {Biquad::LowShelf, 200.0f, 1.0f, -6.0f, 30.0f, -6.0f, 0.2f},
        {Biquad::HighShelf, 4000.0f, 1.0f, 6.0f, 15000.0f, 6.0f, 0.3f},
    };
    for (const Row& r : rows) {
        Biquad b;
        b.design(r.type, r.f0, r.q, r.gainDb);
        EXPECT_NEAR(measuredGainDb(b, r.probe), r.expectDb, r.tol) << "type " << r.type << " at " << r.probe;
    }
}

TEST(SampleFunctions, SanitizeAndCubicRead) {
    // The cut-off for tiny values lies between 1e-16, which becomes zero, and 2e-15, which is kept
    // as it is. NaN and infinity become zero so they cannot circulate in a feedback path.
    EXPECT_EQ(sanitizeSample(1e-16f), 0.0f);
    EXPECT_EQ(sanitizeSample(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(sanitizeSample(std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(sanitizeSample(2e-15f), 2e-15f);

    const std::vector<float> buf = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
    // On a whole index the fraction is 0 and the polynomial reduces to the stored sample, so
    // equality is exact.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(readCubic(buf.data(), 5, static_cast<float>(i)), buf[static_cast<size_t>(i)]);
    // At 0.5 the left neighbour of index 0 wraps to the last sample.
    const float y0 = 16.0f, y1 = 1.0f, y2 = 2.0f, y3 = 4.0f, f = 0.5f;
    // With these points c1 = -7, c2 = 15.5 and c3 = -7.5, which gives 0.4375 at the halfway
    // position.
    const float c1 = 0.5f * (y2 - y0), c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3, c3 = 1.5f * (y1 - y2) + 0.5f * (y3 - y0);
    EXPECT_FLOAT_EQ(readCubic(buf.data(), 5, 0.5f), ((c3 * f + c2) * f + c1) * f + y1);
}

// Bit for bit the four-point formula on wrapped indices at every quarter position of a line, next to
// both ends included, whether or not a read needs the wrap.
TEST(SampleFunctions, CubicReadEqualsTheWrappedFormulaEverywhere) {
    // Four is the shortest line whose four points are all different samples. Quarter steps are
    // exact in float, so the fraction carries no rounding of its own.
    for (int32_t len : {4, 5, 9, 64}) {
        std::vector<float> buf(static_cast<size_t>(len));
        for (int32_t k = 0; k < len; ++k) buf[static_cast<size_t>(k)] = std::sin(1.7f * static_cast<float>(k)) + 0.1f * static_cast<float>(k);
        // The remainder of a negative number is negative in C++, so the length is added before the
        // second one: for -1 and length 5, -1 becomes 4.
        auto wrapped = [&](int32_t k) { return buf[static_cast<size_t>(((k % len) + len) % len)]; };
        for (float pos = 0.0f; pos < static_cast<float>(len); pos += 0.25f) {
            const int32_t i = static_cast<int32_t>(pos);
            const float f = pos - static_cast<float>(i);
            const float y0 = wrapped(i - 1), y1 = wrapped(i), y2 = wrapped(i + 1), y3 = wrapped(i + 2);
            const float c1 = 0.5f * (y2 - y0);
            const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
            const float c3 = 1.5f * (y1 - y2) + 0.5f * (y3 - y0);
            ASSERT_EQ(readCubic(buf.data(), len, pos), ((c3 * f + c2) * f + c1) * f + y1) << len << " at " << pos;
        }
    }
}

TEST(SampleFunctions, SaturatingToInt) {
    // NaN gives the fallback argument. 2147483520 is the largest float below 2^31, so the upper
    // limit stays convertible, while -2^31 is itself a float and can be reached. Other values are
    // cut toward zero, 3.9 to 3.
    EXPECT_EQ(saturatingToInt(std::nanf(""), 7), 7);
    EXPECT_EQ(saturatingToInt(1e30f), 2147483520);
    EXPECT_EQ(saturatingToInt(-1e30f), INT32_MIN);
    EXPECT_EQ(saturatingToInt(3.9f), 3);
}

}  // namespace
// The block forms of tanh, cos, sin, exp2 and tan against the exact values (the library's double
// functions, rounded) over their ranges of use: at most one unit of the last place apart, the
// sign kept, odd lengths included.
TEST(SampleFunctions, BlockFunctionsStayWithinAFloatPlace) {
    struct Case {
        const char* name;
        void (*block)(float*, int32_t);
        float (*scalar)(float);
        float from, to;
    };
    const Case cases[] = {
        {"tanh", tanhBlock, [](float x) { return static_cast<float>(std::tanh(static_cast<double>(x))); }, -25.0f, 25.0f},
        {"cos", cosBlock, [](float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }, -7.0f, 7.0f},
        {"sin", sinBlock, [](float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }, -7.0f, 7.0f},
        {"exp2", exp2Block, [](float x) { return static_cast<float>(std::exp2(static_cast<double>(x))); }, -100.0f, 100.0f},
        {"tan", tanBlock, [](float x) { return static_cast<float>(std::tan(static_cast<double>(x))); }, -1.5f, 1.5f},
    };
    for (const Case& c : cases) {
        std::vector<float> x;
        for (int i = 0; i <= 20001; ++i) x.push_back(c.from + (c.to - c.from) * static_cast<float>(i) / 20001.0f);
        for (float v : {0.0f, -0.0f, 1e-7f, -3e-5f}) x.push_back(v);
        // The block functions overwrite their input, so the arguments stay in x for the reference
        // and the messages.
        std::vector<float> y = x;
        c.block(y.data(), static_cast<int32_t>(y.size()));
        for (size_t i = 0; i < x.size(); ++i) {
            const float expected = c.scalar(x[i]);
            // The gap between the expected magnitude and the next larger float, so the allowed
            // error scales with the result.
            const float place = std::nextafter(std::fabs(expected), std::numeric_limits<float>::infinity()) - std::fabs(expected);
            ASSERT_LE(std::fabs(y[i] - expected), place) << c.name << "(" << x[i] << ")";
            // Positive and negative zero count as equal, so the sign matters only for a nonzero
            // result.
            if (expected != 0.0f) {
                ASSERT_EQ(std::signbit(y[i]), std::signbit(expected)) << c.name << "(" << x[i] << ")";
            }
        }
    }
    // At 20.5 tanh differs from 1 by far less than a float can show, so exactly 1 is expected.
    // Infinities must saturate too, and NaN must come through instead of being clamped.
    float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 20.5f, -1e30f};
    tanhBlock(special, 5);
    EXPECT_TRUE(std::isnan(special[0]));
    EXPECT_EQ(special[1], 1.0f);
    EXPECT_EQ(special[2], -1.0f);
    EXPECT_EQ(special[3], 1.0f);
    EXPECT_EQ(special[4], -1.0f);
}

}  // namespace tavrix
