/*
 * Runs the exported effect match call on synthetic recordings and checks what reaches the caller's
 * buffers when an input is refused, cleaned up, cut short or fails midway. The helper prefills the
 * settings and metrics with a marker, so a slot the call leaves alone shows up. The tests of the
 * cuts and of a failed allocation call the inner functions with hooks instead, whose checkpoint
 * throws to end the run early. The last test checks the delay decision and the tempo match on
 * their own.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "analysis/effect_match/effect_match_analysis.h"
#include "engine/analysis/effect_match_test_signals.h"
#include "tavrix_engine/tavrix_engine.h"

namespace tavrix {
namespace {

using test::kRate;
using test::kNaN;
using test::kInf;
// Equal to no value the tests expect, so a slot that still holds it was never written.
constexpr double kUntouched = 123.25;

// The settings block in export order. The recovery tests read index 0 and 1 as delay switch and
// time, 7 and 8 as chorus switch and rate, 13 and 14 as reverb switch and decay.
const std::array<double, 21> kDefaults = {0, 350, 35, 30, 0, 12000, 60, 0, 0.8, 40, 35, 70, 0, 0, 1800, 15, 30, 0, 40, 8000, 150};

struct Call {
    int ok = -1;
    std::array<double, 21> params{};
    std::array<double, 14> metrics{};
    std::string message;
};

Call analyse(const float* ref, int refLength, double refRate, const float* own, int ownLength, double ownRate, int live,
             const double* paramsIn = nullptr) {
    Call c;
    c.params.fill(kUntouched);
    c.metrics.fill(kUntouched);
    char text[512];
    std::memset(text, 'x', sizeof text);
    c.ok = tavrix_em_analyze(ref, refLength, refRate, own, ownLength, ownRate, live, paramsIn, c.params.data(), c.metrics.data(),
                             text, 512);
    c.message = text;
    return c;
}

Call analyse(const std::vector<float>& ref, double refRate, const std::vector<float>& own, double ownRate, int live,
             const double* paramsIn = nullptr) {
    return analyse(ref.data(), static_cast<int>(ref.size()), refRate, own.data(), static_cast<int>(own.size()), ownRate, live,
                   paramsIn);
}

// Exactly 8 seconds, 384000 samples at 48 kHz, the shortest take accepted at this rate: one sample
// less is refused as too short. The noise is built once and shared, so a test copies it before
// changing it.
const std::vector<float>& loud8s() {
    static const std::vector<float> x = test::noise(static_cast<std::size_t>(8 * kRate), 77, 0.2f);
    return x;
}

// Stops an analysis after its input stage, so the cuts are seen without running the stages.
struct Stop {};

TEST(EffectMatchExport, RefusalsKeepTheCallersSettings) {
    const std::vector<float>& x = loud8s();
    const std::vector<float> silent(x.size(), 0.0f);
    const std::vector<float> shortOne(x.begin(), x.end() - 1);
    struct Row {
        const char* name;
        const float* ref;
        int refLength;
        double refRate;
        const float* own;
        int ownLength;
        double ownRate;
        int live;
        const char* message;
    };
    const int n = static_cast<int>(x.size());
    // The expected message also fixes which check wins. With both takes silent the reference is
    // named, and a rate of exactly 0 is reported as a silent own take. At 500 kHz the 384000
    // samples last only 0.768 s, yet the rate is reported and not the length.
    const std::vector<Row> rows = {
        {"null reference", nullptr, n, kRate, x.data(), n, kRate, 0, kEffectMatchShortAudio},
        {"null own", x.data(), n, kRate, nullptr, n, kRate, 0, kEffectMatchShortAudio},
        {"one sample short", shortOne.data(), n - 1, kRate, x.data(), n, kRate, 0, kEffectMatchShortAudio},
        {"negative count", x.data(), -5, kRate, x.data(), n, kRate, 0, kEffectMatchShortAudio},
        {"own rate 0", x.data(), n, kRate, x.data(), n, 0.0, 0, kEffectMatchSilentOwn},
        {"both silent", silent.data(), n, kRate, silent.data(), n, kRate, 0, kEffectMatchSilentReference},
        {"own silent", x.data(), n, kRate, silent.data(), n, kRate, 1, kEffectMatchSilentOwn},
        {"NaN rate", x.data(), n, kNaN, x.data(), n, kRate, 0, kEffectMatchBadRate},
        {"infinite rate", x.data(), n, kRate, x.data(), n, kInf, 0, kEffectMatchBadRate},
        {"80 Hz paired", x.data(), n, 80.0, x.data(), n, 80.0, 1, kEffectMatchBadRate},
        {"500 kHz", x.data(), n, 500000.0, x.data(), n, kRate, 0, kEffectMatchBadRate},
        {"negative rate", x.data(), n, -48000.0, x.data(), n, kRate, 0, kEffectMatchBadRate},
    };
    std::array<double, 21> in = kDefaults;
    in[1] = 420.0;
    in[7] = 1.0;
    for (const Row& r : rows) {
        const Call c = analyse(r.ref, r.refLength, r.refRate, r.own, r.ownLength, r.ownRate, r.live, in.data());
        EXPECT_EQ(c.ok, 0) << r.name;
        EXPECT_EQ(c.message, r.message) << r.name;
        EXPECT_EQ(c.params, in) << r.name;
        for (int i = 0; i < 13; ++i) EXPECT_EQ(c.metrics[static_cast<std::size_t>(i)], 0.0) << r.name << " " << i;
        EXPECT_GE(c.metrics[13], 0.0) << r.name;
    }
}

// One sample that is not finite, anywhere in either take, is refused like any other input: the
// caller's settings come back and no metric is NaN.
TEST(EffectMatchExport, NonFiniteSampleRefusesTheRecording) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::size_t n = loud8s().size();
    struct Row {
        const char* name;
        bool inReference;
        float value;
        std::size_t at;
    };
    // The bad values sit at the first, middle and last sample, so a scan that leaves out either
    // end is caught.
    const std::vector<Row> rows = {
        {"NaN in reference", true, nan, n / 2},     {"+inf in reference", true, inf, 0},
        {"-inf in reference", true, -inf, n - 1},   {"NaN in own", false, nan, n - 1},
        {"+inf in own", false, inf, n / 2},         {"-inf in own", false, -inf, 0},
    };
    std::array<double, 21> in = kDefaults;
    in[1] = 420.0;
    in[7] = 1.0;
    for (const Row& r : rows) {
        std::vector<float> ref = loud8s();
        std::vector<float> own = loud8s();
        (r.inReference ? ref : own)[r.at] = r.value;
        for (int live : {0, 1}) {
            const Call c = analyse(ref, kRate, own, kRate, live, in.data());
            EXPECT_EQ(c.ok, 0) << r.name << " live " << live;
            EXPECT_EQ(c.message, "Uma das gravações tem amostras inválidas.") << r.name << " live " << live;
            EXPECT_EQ(c.params, in) << r.name << " live " << live;
            for (double m : c.metrics) EXPECT_FALSE(std::isnan(m)) << r.name << " live " << live;
            for (int i = 0; i < 13; ++i) EXPECT_EQ(c.metrics[static_cast<std::size_t>(i)], 0.0) << r.name << " " << i;
            EXPECT_GE(c.metrics[13], 0.0) << r.name;
        }
    }
}

// Two silent takes are refused, and a refusal hands the settings back, so the returned block shows
// just how the input block was read.
TEST(EffectMatchExport, InputBlockFlagsAndNonFiniteValues) {
    const std::vector<float>& x = loud8s();
    const std::vector<float> silent(x.size(), 0.0f);
    auto refuse = [&](const double* in) { return analyse(silent, kRate, silent, kRate, 0, in); };
    EXPECT_EQ(refuse(nullptr).params, kDefaults);

    std::array<double, 21> in = kDefaults;
    // A switch counts as on only above 0.5: exactly 0.5 becomes 0 and 0.51 becomes 1. NaN becomes
    // 0.
    in[0] = 0.5;
    in[7] = 0.51;
    in[13] = kNaN;
    const Call flags = refuse(in.data());
    EXPECT_EQ(flags.params[0], 0.0);
    EXPECT_EQ(flags.params[7], 1.0);
    EXPECT_EQ(flags.params[13], 0.0);

    std::array<double, 21> bad = kDefaults;
    // Values that are not finite are replaced one at a time by their own default, here 350, 35,
    // 1800 and 150, while the finite 5000 at index 5 stays.
    bad[1] = kNaN;
    bad[2] = kInf;
    bad[14] = -kInf;
    bad[20] = kNaN;
    bad[5] = 5000.0;
    const Call replaced = refuse(bad.data());
    std::array<double, 21> expected = kDefaults;
    expected[5] = 5000.0;
    EXPECT_EQ(replaced.params, expected);
}

TEST(EffectMatchExport, MessageBufferAndNullOutputs) {
    const std::vector<float> silent(loud8s().size(), 0.0f);
    const int n = static_cast<int>(silent.size());
    // The array has no terminator of its own. A size of 0 must leave it alone, 1 leaves room for
    // the terminator only, and 4 for three characters plus the terminator.
    char text[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(tavrix_em_analyze(silent.data(), n, kRate, silent.data(), n, kRate, 0, nullptr, nullptr, nullptr, text, 0), 0);
    EXPECT_EQ(text[0], 'a');
    EXPECT_EQ(tavrix_em_analyze(silent.data(), n, kRate, silent.data(), n, kRate, 0, nullptr, nullptr, nullptr, text, 1), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'b');
    EXPECT_EQ(tavrix_em_analyze(silent.data(), n, kRate, silent.data(), n, kRate, 0, nullptr, nullptr, nullptr, text, 4), 0);
    EXPECT_EQ(std::string(text), "A r");
    std::array<double, 21> params;
    params.fill(kUntouched);
    EXPECT_EQ(tavrix_em_analyze(silent.data(), n, kRate, silent.data(), n, kRate, 0, nullptr, params.data(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(params, kDefaults);
}

TEST(EffectMatchExport, CutsAndModes) {
    struct Row { const char* name; std::size_t refCount, ownCount; double refRate, ownRate; int live; std::size_t keptRef, keptOwn; };
    // The paired row keeps the shorter take's 20 s of both. Two different rates turn pairing off,
    // so the 30 s at 44.1 kHz stay whole. The cap is 90 * 48000 = 4320000 samples and applies to a
    // take by itself: 5000000 is cut, 2000000 is not.
    const std::vector<Row> rows = {
        {"paired 20 s and 30 s", 960000, 1440000, kRate, kRate, 1, 960000, 960000},
        {"live at two rates is reference-only", 960000, 1323000, kRate, 44100, 1, 960000, 1323000},
        {"90 s cap", 5000000, 2000000, kRate, kRate, 0, 4320000, 2000000},
    };
    for (const Row& r : rows) {
        const std::vector<float> ref = test::noise(r.refCount, 5, 0.2f);
        const std::vector<float> own = test::noise(r.ownCount, 6, 0.2f);
        std::size_t keptRef = 0, keptOwn = 0;
        EffectMatchHooks hooks;
        // Has to be called before the first checkpoint, since the throw there ends the run and the
        // zeros would remain.
        hooks.kept = [&](std::size_t a, std::size_t b) {
            keptRef = a;
            keptOwn = b;
        };
        hooks.checkpoint = [](int) { throw Stop{}; };
        EffectMatchInput input;
        input.referenceSampleRate = r.refRate;
        input.ownSampleRate = r.ownRate;
        input.live = r.live != 0;
        EXPECT_THROW(analyzeEffectMatch(input, ref.data(), ref.size(), own.data(), own.size(), hooks), Stop) << r.name;
        EXPECT_EQ(keptRef, r.keptRef) << r.name;
        EXPECT_EQ(keptOwn, r.keptOwn) << r.name;
    }
}

// Unlike a refusal, a failure during the stages returns the defaults, not the caller's 1 and 500,
// and zeroes all 14 metrics. The exception must not leave runEffectMatch.
TEST(EffectMatchExport, AllocationFailureGivesDefaultsAndTheMemoryMessage) {
    const std::vector<float>& x = loud8s();
    std::array<double, 21> in = kDefaults;
    in[0] = 1.0;
    in[1] = 500.0;
    std::array<double, 21> params;
    std::array<double, 14> metrics;
    metrics.fill(kUntouched);
    char text[64];
    EffectMatchHooks hooks;
    hooks.checkpoint = [](int stage) {
        if (stage == 2) throw std::bad_alloc();
    };
    const int ok = runEffectMatch(x.data(), static_cast<int>(x.size()), kRate, x.data(), static_cast<int>(x.size()), kRate, 1,
                                  in.data(), params.data(), metrics.data(), text, 64, hooks);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(params, kDefaults);
    for (double m : metrics) EXPECT_EQ(m, 0.0);
    EXPECT_STREQ(text, kEffectMatchFailure);
}

// The first value has to reach a bound that lies above 3.9 and no higher than 4.0, and the second
// must exceed 0.3. A high 0.99 or 30 in one does not make up for the other.
TEST(EffectMatchDecision, DelayThresholdsAndTempo) {
    EXPECT_TRUE(delayAccepted({4.0, 0.31}));
    EXPECT_FALSE(delayAccepted({3.9, 0.99}));
    EXPECT_FALSE(delayAccepted({30.0, 0.3}));
    struct Row { double ms, bpm; int code; };
    // Codes 1, 2, 3 and 6 go with a delay of one, three quarters, half and two beats. At 120 bpm a
    // beat is 500 ms, so 375 ms gives code 2; 500 ms is read as three quarters of the 667 ms beat
    // at 90 bpm, not as a whole beat at 120. Without a match, as for 100 ms, both results are 0.
    for (const Row& r : {Row{375, 120, 2}, Row{500, 90, 2}, Row{1000, 60, 1}, Row{250, 120, 3}, Row{333.3, 135, 2}, Row{2000, 60, 6},
                         Row{100, 0, 0}}) {
        const auto [bpm, code] = tempoMatch(r.ms);
        EXPECT_EQ(bpm, r.bpm) << r.ms;
        EXPECT_EQ(code, r.code) << r.ms;
    }
}

}  // namespace
}  // namespace tavrix
