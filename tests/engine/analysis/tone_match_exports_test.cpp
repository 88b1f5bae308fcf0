/*
 * Exercises the C interface of the tone match: analysing two takes, copying results out through
 * accessors, and merging the correction filter into an impulse response. A small owner type holds
 * each result handle and frees it, while its helpers turn the accessor calls into vectors. Buffers
 * are filled beforehand with a marker value, so a write beyond the promised count shows up.
 * Refusals and failures still return a handle, which carries a message and has to be freed like
 * any other. The last tests run the whole path into a real cabinet file and load the built shared
 * library by name.
 */
#if !defined(_WIN32)
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "analysis/tone_match/tone_match_analysis.h"
#include "engine/analysis/tone_match_test_signals.h"
#include "nodes/ir_wav_loader.h"
#include "tavrix_engine/tavrix_engine.h"

namespace tavrix {
namespace {

using test::kRate;
using test::kNaN;
using test::kInf;
// Marks memory that must stay unwritten. 123.25 is exact in both float and double, so it can fill
// either kind of buffer and still be compared with EXPECT_EQ.
constexpr float kExportsUntouched = 123.25f;

// Lives until the program ends, which the case tables below rely on when they store bare pointers
// into it.
const std::vector<float>& twoSecondPerformance() {
    static const std::vector<float> x = test::guitarLike(static_cast<std::size_t>(2 * kRate), kRate);
    return x;
}

// The shared take with a 5 dB dip at 1.5 kHz. It has the same length as its source, so one length
// can serve for both.
const std::vector<float>& coloured() {
    static const std::vector<float> x = test::PeakingEq(kRate, 1500.0, -5.0, 1.5).apply(twoSecondPerformance());
    return x;
}

// Owns one result handle and frees it when the scope ends, also when an ASSERT leaves the test
// early. The filter rate, smoothing and amount are fixed in the vector constructor, so tests vary
// only the takes, their rates and the live flag.
struct Analysis {
    TavrixToneMatchResult* result;
    // Takes over a handle made elsewhere, for calls that the vector constructor cannot express,
    // such as null pointers or an injected failure.
    explicit Analysis(TavrixToneMatchResult* r) : result(r) {}
    Analysis(const std::vector<float>& reference, const std::vector<float>& own, int live = 0, double referenceRate = kRate,
             double ownRate = kRate)
        : result(tavrix_tm_analyze(reference.data(), static_cast<int>(reference.size()), referenceRate, own.data(),
                                   static_cast<int>(own.size()), ownRate, 48000.0, 6, 1.0, live)) {}
    ~Analysis() { tavrix_tm_result_free(result); }
    // A copy would hold the same handle and free it a second time.
    Analysis(const Analysis&) = delete;
    Analysis& operator=(const Analysis&) = delete;

    std::string message() const { return tavrix_tm_result_message(result); }
    std::vector<double> scalars() const {
        // Asks for 16 values although 10 are expected. The returned count is then the accessor's
        // own and not the buffer's limit, and resize cuts the vector down to it. The curve and
        // filter helpers oversize their buffers for the same reason.
        std::vector<double> s(16, kExportsUntouched);
        s.resize(static_cast<std::size_t>(tavrix_tm_result_scalars(result, s.data(), 16)));
        return s;
    }
    std::vector<float> curve(int id) const {
        std::vector<float> c(2048);
        c.resize(static_cast<std::size_t>(tavrix_tm_result_curve(result, id, c.data(), 2048)));
        return c;
    }
    std::vector<float> fir() const {
        std::vector<float> f(16384);
        f.resize(static_cast<std::size_t>(tavrix_tm_result_fir(result, f.data(), 16384)));
        return f;
    }
};

TEST(ToneMatchExports, AccessorsCopyWhatFitsAndNoMore) {
    const Analysis a(twoSecondPerformance(), coloured());
    ASSERT_NE(a.result, nullptr);
    EXPECT_EQ(tavrix_tm_result_ok(a.result), 1);
    EXPECT_EQ(a.message(), "");

    const std::vector<double> scalars = a.scalars();
    ASSERT_EQ(scalars.size(), 10u);
    // Index 9 is the confidence, -1 because this analysis is not live, and index 5 is the lag.
    // Callers depend on these positions, so the order of the scalars must not change.
    EXPECT_EQ(scalars[9], -1.0);
    EXPECT_EQ(scalars[5], 0.0);
    // Index 3 is the number of active reference frames. Eight is the least an accepted take can
    // have, as a take with seven is refused further down.
    EXPECT_GE(scalars[3], 8.0);
    // The count travels as a double like the other scalars but must still be a whole number.
    EXPECT_EQ(scalars[3], std::floor(scalars[3]));
    // The buffer has one slot more than the count passed in, so the fourth shows whether the
    // accessor stops at three.
    double few[4] = {kExportsUntouched, kExportsUntouched, kExportsUntouched, kExportsUntouched};
    EXPECT_EQ(tavrix_tm_result_scalars(a.result, few, 3), 3);
    EXPECT_EQ(few[2], scalars[2]);
    EXPECT_EQ(few[3], kExportsUntouched);

    EXPECT_EQ(a.fir().size(), 2048u);
    for (int id = 0; id < 6; ++id) EXPECT_EQ(a.curve(id).size(), 479u) << id;
    EXPECT_TRUE(a.curve(6).empty());
    EXPECT_EQ(a.curve(0).front(), 20.0f);

    std::vector<float> out(200, kExportsUntouched);
    // Curve ids run from 0 to 6, so 7 is the first one past the end.
    for (int id : {7, -1, 1000}) EXPECT_EQ(tavrix_tm_result_curve(a.result, id, out.data(), 200), 0) << id;
    // The curve has 479 points, but only the first 100 are wanted. The copy starts at the front,
    // and element 100 must keep its marker.
    EXPECT_EQ(tavrix_tm_result_curve(a.result, 2, out.data(), 100), 100);
    EXPECT_EQ(out[99], a.curve(2)[99]);
    EXPECT_EQ(out[100], kExportsUntouched);
    // Negative counts have to be caught before any conversion to an unsigned size, where -4 would
    // become enormous.
    for (int count : {0, -4}) {
        EXPECT_EQ(tavrix_tm_result_curve(a.result, 2, out.data(), count), 0);
        EXPECT_EQ(tavrix_tm_result_fir(a.result, out.data(), count), 0);
        EXPECT_EQ(tavrix_tm_result_scalars(a.result, few, count), 0);
    }
    EXPECT_EQ(tavrix_tm_result_curve(a.result, 2, nullptr, 100), 0);
    EXPECT_EQ(tavrix_tm_result_fir(a.result, nullptr, 100), 0);
    EXPECT_EQ(tavrix_tm_result_scalars(a.result, nullptr, 10), 0);
    EXPECT_EQ(tavrix_tm_result_fir(a.result, out.data(), 5), 5);
    EXPECT_EQ(out[4], a.fir()[4]);
}

TEST(ToneMatchExports, NullResultAnswersNothing) {
    // Only element 0 receives the marker, since the rest of a partly initialised array is zero.
    // That is why the checks below look at element 0 alone.
    float f[4] = {kExportsUntouched};
    double d[4] = {kExportsUntouched};
    EXPECT_EQ(tavrix_tm_result_ok(nullptr), 0);
    // Even without a result the message is an empty string and not null, so callers can build a
    // string from it directly.
    ASSERT_NE(tavrix_tm_result_message(nullptr), nullptr);
    EXPECT_STREQ(tavrix_tm_result_message(nullptr), "");
    EXPECT_EQ(tavrix_tm_result_scalars(nullptr, d, 4), 0);
    EXPECT_EQ(tavrix_tm_result_curve(nullptr, 0, f, 4), 0);
    EXPECT_EQ(tavrix_tm_result_fir(nullptr, f, 4), 0);
    EXPECT_EQ(f[0], kExportsUntouched);
    EXPECT_EQ(d[0], kExportsUntouched);
    // Freeing null does nothing, so an owner holding no result can be destroyed normally.
    tavrix_tm_result_free(nullptr);
}

TEST(ToneMatchExports, LiveAnalysisFillsLagConfidenceAndCoherence) {
    std::vector<float> late(twoSecondPerformance().size(), 0.0f);
    // Shifts the take by 480 samples, 10 ms at 48 kHz, and drops its end to keep the length. The
    // lag read below must be exactly that.
    std::copy(twoSecondPerformance().begin(), twoSecondPerformance().end() - 480, late.begin() + 480);
    const Analysis a(twoSecondPerformance(), late, 1);
    ASSERT_EQ(tavrix_tm_result_ok(a.result), 1);
    const std::vector<double> s = a.scalars();
    EXPECT_EQ(s[5], 10.0);
    EXPECT_GT(s[9], 0.99);
    EXPECT_EQ(a.curve(6).size(), 479u);
}

// Every refusal: the message, ok 0, no filter, and only what came before the refusal.
TEST(ToneMatchExports, RefusedInputsAnswerWithTheirMessage) {
    const std::vector<float>& good = twoSecondPerformance();
    const std::vector<float> silence(good.size(), 0.0f);
    // One sample below the shortest accepted length. The next recording has exactly 32768 and gets
    // past this check, only to be refused later for having too few frames.
    const std::vector<float> tooShort(32767, 0.3f);
    const std::vector<float> justLongEnough = test::noise(32768, 11, 0.3f);
    // Frames are 8192 samples long and start every 4096. Two seconds are 96000 samples: 87808 /
    // 4096 rounds down to 21, plus the first frame makes 22.
    const int frames = static_cast<int>((good.size() - 8192) / 4096 + 1);
    // Messages are compared in full, accents included, so changing the wording in the engine means
    // changing it here too.
    const std::string shortAudio = "Áudio curto demais: grave pelo menos 5 segundos tocando.";
    const std::string silentReference = "A referência quase não tem som (ou está muito baixa).";
    const std::string silentOwn = "O som da TAVRIX quase não tem som: toque mais tempo.";
    const std::string noMidEnergy = "Sem energia de 100 Hz a 5 kHz em um dos sinais.";
    const std::string badRate = "Taxa de amostragem inválida em um dos sinais.";
    // Besides the message, a case states how far the analysis got: the frame counts and whether
    // the frequency grid was already built when it stopped.
    struct Case {
        const char* name;
        const float* reference;
        int referenceLength;
        double referenceRate;
        const float* own;
        int ownLength;
        double ownRate;
        std::string message;
        int referenceFrames, ownFrames;
        bool grid;
    };
    const int n = static_cast<int>(good.size());
    // The rows also fix which refusal wins. When both takes are silent the reference is named, and
    // a silent own take still reports the reference's frames. An invalid rate is refused before
    // any frames are counted. 384001 lies just above the highest accepted rate.
    const std::vector<Case> cases = {
        {"null reference", nullptr, n, kRate, good.data(), n, kRate, shortAudio, 0, 0, false},
        {"null own", good.data(), n, kRate, nullptr, n, kRate, shortAudio, 0, 0, false},
        {"short reference", tooShort.data(), 32767, kRate, good.data(), n, kRate, shortAudio, 0, 0, false},
        {"short own", good.data(), n, kRate, tooShort.data(), 32767, kRate, shortAudio, 0, 0, false},
        {"negative length", good.data(), -n, kRate, good.data(), n, kRate, shortAudio, 0, 0, false},
        // 32768 samples pass the length check but hold only 7 frames.
        {"32768 samples", justLongEnough.data(), 32768, kRate, good.data(), n, kRate, silentReference, 7, frames, false},
        {"silent reference", silence.data(), n, kRate, good.data(), n, kRate, silentReference, 0, frames, false},
        {"both silent", silence.data(), n, kRate, silence.data(), n, kRate, silentReference, 0, 0, false},
        {"silent own", good.data(), n, kRate, silence.data(), n, kRate, silentOwn, frames, 0, false},
        // At 150 Hz nothing between 100 Hz and 5 kHz lies below Nyquist.
        {"no mid energy", good.data(), n, kRate, good.data(), n, 150.0, noMidEnergy, frames, frames, true},
        {"reference rate 0", good.data(), n, 0.0, good.data(), n, kRate, badRate, 0, 0, false},
        {"reference rate -1", good.data(), n, -1.0, good.data(), n, kRate, badRate, 0, 0, false},
        {"reference rate NaN", good.data(), n, kNaN, good.data(), n, kRate, badRate, 0, 0, false},
        {"reference rate inf", good.data(), n, kInf, good.data(), n, kRate, badRate, 0, 0, false},
        {"reference rate 1e9", good.data(), n, 1e9, good.data(), n, kRate, badRate, 0, 0, false},
        {"own rate 0", good.data(), n, kRate, good.data(), n, 0.0, badRate, 0, 0, false},
        {"own rate -inf", good.data(), n, kRate, good.data(), n, -kInf, badRate, 0, 0, false},
        {"own rate NaN", good.data(), n, kRate, good.data(), n, kNaN, badRate, 0, 0, false},
        {"own rate 384001", good.data(), n, kRate, good.data(), n, 384001.0, badRate, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asking for alignment must not change a refusal, so each case runs both ways.
        for (int live : {0, 1}) {
            // Calls the C function directly, because several cases need a null pointer or a length
            // that differs from the recording's real one.
            const Analysis a(tavrix_tm_analyze(c.reference, c.referenceLength, c.referenceRate, c.own, c.ownLength, c.ownRate,
                                               48000.0, 6, 1.0, live));
            ASSERT_NE(a.result, nullptr);
            EXPECT_EQ(a.message(), c.message);
            EXPECT_EQ(tavrix_tm_result_ok(a.result), 0);
            EXPECT_TRUE(a.fir().empty());
            const std::vector<double> s = a.scalars();
            ASSERT_EQ(s.size(), 10u);
            EXPECT_EQ(s[3], c.referenceFrames);
            EXPECT_EQ(s[4], c.ownFrames);
            EXPECT_EQ(s[9], -1.0);
            // Only the case without mid energy gets as far as the grid, and no refusal leaves any
            // of the later curves behind.
            EXPECT_EQ(a.curve(0).size(), c.grid ? 479u : 0u);
            for (int id = 1; id < 7; ++id) EXPECT_TRUE(a.curve(id).empty()) << id;
        }
    }
}

// One sample that is not finite, anywhere in either take, refuses the analysis with the values
// of a result that never started: no metric may come back as NaN.
TEST(ToneMatchExports, NonFiniteSampleRefusesTheRecording) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::size_t n = twoSecondPerformance().size();
    struct Case {
        const char* name;
        bool inReference;
        float value;
        std::size_t at;
    };
    // The positions cover the start, middle and end. The last is the hardest: 22 frames end at
    // sample 21 * 4096 + 8192 = 94208, so sample 95999 lies in no frame and only a check of the
    // whole recording finds it.
    const std::vector<Case> cases = {
        {"NaN in reference", true, nan, n / 2},     {"+inf in reference", true, inf, 0},
        {"-inf in reference", true, -inf, n - 1},   {"NaN in own", false, nan, n - 1},
        {"+inf in own", false, inf, n / 2},         {"-inf in own", false, -inf, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both takes are copied anew for each case, so exactly one bad sample is present at a
        // time.
        std::vector<float> reference = twoSecondPerformance();
        std::vector<float> own = twoSecondPerformance();
        (c.inReference ? reference : own)[c.at] = c.value;
        for (int live : {0, 1}) {
            SCOPED_TRACE(live);
            const Analysis a(reference, own, live);
            ASSERT_NE(a.result, nullptr);
            EXPECT_EQ(a.message(), "Uma das gravações tem amostras inválidas.");
            EXPECT_EQ(tavrix_tm_result_ok(a.result), 0);
            EXPECT_TRUE(a.fir().empty());
            const std::vector<double> s = a.scalars();
            for (double v : s) EXPECT_FALSE(std::isnan(v));
            // Nine zeros and a confidence of -1 are the values of a record that was never filled.
            // Unlike a refusal for silence, no frame counts remain.
            EXPECT_EQ(s, (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0, -1}));
            for (int id = 0; id < 7; ++id) EXPECT_TRUE(a.curve(id).empty()) << id;
        }
    }
}

TEST(ToneMatchExports, HighestAcceptedRecordingRateIsAnalysed) {
    // At 384 kHz these 96000 samples last only a quarter of a second and are still accepted,
    // because the length limit counts samples and not seconds. Live is on, so the alignment runs
    // at this rate too.
    const Analysis a(twoSecondPerformance(), coloured(), 1, 384000.0, 384000.0);
    EXPECT_EQ(tavrix_tm_result_ok(a.result), 1) << a.message();
}

// The analysis calls the given function with a step number as it proceeds, and throwing from it
// imitates running out of memory at that point. The exception must be caught inside and turned
// into a result with a message, since it may not pass through a C interface.
TEST(ToneMatchExports, FailureInsideTheAnalysisResetsTheRecord) {
    ToneMatchRequest request;
    request.reference = twoSecondPerformance().data();
    request.referenceLength = static_cast<int32_t>(twoSecondPerformance().size());
    request.referenceSampleRate = kRate;
    request.own = coloured().data();
    request.ownLength = request.referenceLength;
    request.ownSampleRate = kRate;
    // Live is switched on so that the steps of the alignment run as well.
    request.live = 1;
    // Whether the failure comes early or late, the record has to look the same: whatever was
    // already computed is discarded, frame counts included.
    for (int failingStep : {2, 11, 17, 19, 20}) {
        SCOPED_TRACE(failingStep);
        const Analysis a(runToneMatch(request, [&](int step) {
            if (step == failingStep) throw std::bad_alloc();
        }));
        ASSERT_NE(a.result, nullptr);
        EXPECT_EQ(a.message(), "Falha no calculo (memoria).");
        EXPECT_EQ(tavrix_tm_result_ok(a.result), 0);
        EXPECT_TRUE(a.fir().empty());
        const std::vector<double> s = a.scalars();
        EXPECT_EQ(s, (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0, -1}));
        for (int id = 0; id < 7; ++id) EXPECT_TRUE(a.curve(id).empty()) << id;
    }
    // The same request without the fault succeeds.
    const Analysis fine(runToneMatch(request));
    EXPECT_EQ(tavrix_tm_result_ok(fine.result), 1);
}

// Two different analyses run at the same time must give exactly what each gives alone, which would
// fail if they shared working buffers.
TEST(ToneMatchExports, ConcurrentAnalysesMatchTheirSingleRuns) {
    const std::vector<float> other = test::guitarLike(static_cast<std::size_t>(2 * kRate), kRate, 99);
    const auto run = [](const std::vector<float>& reference, const std::vector<float>& own, int live) {
        const Analysis a(reference, own, live);
        // Gathers everything a result offers into one comparable value: the filter first, then the
        // seven curves, then the scalars narrowed to float so that they fit the same type.
        std::vector<std::vector<float>> out{a.fir()};
        for (int id = 0; id < 7; ++id) out.push_back(a.curve(id));
        const std::vector<double> s = a.scalars();
        out.emplace_back(s.begin(), s.end());
        return out;
    };
    // The single runs come first. They provide the expected values and also make sure the shared
    // recordings are built before the threads start.
    const auto aloneA = run(twoSecondPerformance(), coloured(), 1);
    const auto aloneB = run(other, twoSecondPerformance(), 0);
    std::vector<std::vector<float>> togetherA, togetherB;
    // Each thread writes only its own variable, and the main thread reads both after the joins, so
    // no lock is needed.
    std::thread first([&] { togetherA = run(twoSecondPerformance(), coloured(), 1); });
    std::thread second([&] { togetherB = run(other, twoSecondPerformance(), 0); });
    first.join();
    second.join();
    EXPECT_EQ(togetherA, aloneA);
    EXPECT_EQ(togetherB, aloneB);
    // If both analyses gave the same answer, a mix-up between them would go unnoticed.
    EXPECT_NE(aloneA, aloneB);
}

// The plain textbook convolution, accumulated in double as the yardstick for the merge. Both
// inputs must be non-empty, because the length a + b - 1 is computed in an unsigned type.
std::vector<double> convolve(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<double> y(a.size() + b.size() - 1, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) y[i + j] += static_cast<double>(a[i]) * b[j];
    return y;
}

// The gain expected at sample j: 1 until the last g samples, then half a cosine down towards 0.
// With keep 100 and g 25, sample 75 still has gain 1 and sample 99 about 0.004. When g is 0, every
// j below keep takes the first branch, so there is no division by zero.
double fade(int64_t j, int64_t keep, int64_t g) {
    return j < keep - g ? 1.0 : 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(j - keep + g) / static_cast<double>(g));
}

TEST(ToneMatchMerge, CutsFadesAndReportsTheTail) {
    const std::vector<float> taps = test::noise(2048, 21, 0.1f);
    // The full merge has irLength + 2047 samples, kept up to the capacity and never beyond 8192.
    // If something is cut off, the end is faded over a quarter of the kept length, at most 512
    // samples: 100 kept gives 25, 3 kept gives 0 and 4000 kept gives 512. An uncut merge has no
    // fade, as in the first case.
    struct Case {
        int irLength, capacity, expected, fadeLength;
    };
    for (const Case& c : {Case{1, 8192, 2048, 0}, Case{8192, 8192, 8192, 512}, Case{1000, 100, 100, 25}, Case{1000, 3, 3, 0},
                          Case{8192, 100000, 8192, 512}, Case{3000, 4000, 4000, 512}}) {
        SCOPED_TRACE(c.irLength);
        SCOPED_TRACE(c.capacity);
        std::vector<float> ir = test::noise(static_cast<std::size_t>(c.irLength), 22);
        if (c.irLength == 1) ir[0] = 1.0f;
        for (std::size_t i = 0; i < ir.size(); i += 3) ir[i] = 0.0f;  // skipped zeros change nothing
        // The loop has just zeroed index 0, which is the whole of a one-sample response. Without
        // restoring it, that case would test silence.
        if (c.irLength == 1) ir[0] = 1.0f;
        const std::vector<double> y = convolve(ir, taps);
        std::vector<float> out(static_cast<std::size_t>(c.capacity), kExportsUntouched);
        double tailDb = 5.0;
        ASSERT_EQ(tavrix_tm_merge_ir(ir.data(), c.irLength, taps.data(), 2048, out.data(), c.capacity, &tailDb), c.expected);
        for (int j = 0; j < c.expected; ++j)
            ASSERT_NEAR(out[static_cast<std::size_t>(j)], y[static_cast<std::size_t>(j)] * fade(j, c.expected, c.fadeLength), 1e-6) << j;
        // Looks one sample past the result, which is possible only when the buffer has room left.
        if (c.capacity > c.expected) {
            EXPECT_EQ(out[static_cast<std::size_t>(c.expected)], kExportsUntouched);
        }
        // The tail is the share of energy beyond the cut, taken from the full convolution before
        // any fade. Losing a thousandth of the energy would read as -30 dB, and losing none is
        // reported as -200 because the logarithm of zero is not finite.
        double total = 0.0, tail = 0.0;
        for (std::size_t j = 0; j < y.size(); ++j) {
            total += y[j] * y[j];
            if (j >= static_cast<std::size_t>(c.expected)) tail += y[j] * y[j];
        }
        EXPECT_NEAR(tailDb, tail > 0.0 ? 10.0 * std::log10(tail / total) : -200.0, 1e-9);
    }
}

// Multiplying by 1 loses nothing, so the taps must come back bit for bit. The merged length 1 +
// 2048 - 1 fits, so nothing is cut or faded.
TEST(ToneMatchMerge, UnitImpulseReturnsTheTapsExactly) {
    const std::vector<float> taps = test::noise(2048, 23, 0.2f);
    const float one = 1.0f;
    std::vector<float> out(8192);
    double tailDb = 0.0;
    ASSERT_EQ(tavrix_tm_merge_ir(&one, 1, taps.data(), 2048, out.data(), 8192, &tailDb), 2048);
    EXPECT_TRUE(std::equal(taps.begin(), taps.end(), out.begin()));
    EXPECT_EQ(tailDb, -200.0);
    // The tail is optional.
    EXPECT_EQ(tavrix_tm_merge_ir(&one, 1, taps.data(), 2048, out.data(), 8192, nullptr), 2048);
}

TEST(ToneMatchMerge, SilentResponseAndMissingResponse) {
    const std::vector<float> taps = test::noise(2048, 24, 0.2f);
    const std::vector<float> zeros(8192, 0.0f);
    std::vector<float> out(8192, kExportsUntouched);
    double tailDb = 0.0;
    // The length does not depend on the content: 8192 + 2047 samples are cut to 8192 even when all
    // are zero. Total and tail energy are both zero then, and the tail must read -200 instead of
    // the NaN of 0 / 0.
    ASSERT_EQ(tavrix_tm_merge_ir(zeros.data(), 8192, taps.data(), 2048, out.data(), 8192, &tailDb), 8192);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(tailDb, -200.0);

    // Without a response the taps are copied as they are, with no 8192 limit and no tail.
    std::vector<float> big(10000, kExportsUntouched);
    // Set to a value the merge would not report, to show that the tail is left unwritten when
    // there is no response.
    tailDb = 5.0;
    ASSERT_EQ(tavrix_tm_merge_ir(nullptr, 0, taps.data(), 2048, big.data(), 10000, &tailDb), 2048);
    EXPECT_TRUE(std::equal(taps.begin(), taps.end(), big.begin()));
    EXPECT_EQ(big[2048], kExportsUntouched);
    EXPECT_EQ(tailDb, 5.0);
    const std::vector<float> longTaps = test::noise(9000, 25);
    // A length of -1 means no response even though the pointer is valid. All 9000 taps are copied,
    // more than the 8192 a real merge may keep.
    ASSERT_EQ(tavrix_tm_merge_ir(taps.data(), -1, longTaps.data(), 9000, big.data(), 10000, &tailDb), 9000);
    // Capacity still applies to the plain copy, which stops after 100 taps.
    ASSERT_EQ(tavrix_tm_merge_ir(nullptr, 0, longTaps.data(), 9000, big.data(), 100, &tailDb), 100);
    EXPECT_EQ(tailDb, 5.0);
}

TEST(ToneMatchMerge, BadArgumentsWriteNothing) {
    const std::vector<float> taps = test::noise(64, 26);
    const std::vector<float> ir = test::noise(64, 27);
    struct Case {
        const char* name;
        const float* fir;
        int firLength;
        bool out;
        int capacity;
    };
    // Each row spoils one argument and leaves the others usable, so a return of 0 can be traced to
    // that argument. The impulse response is valid throughout.
    for (const Case& c : {Case{"null fir", nullptr, 64, true, 100}, Case{"no taps", taps.data(), 0, true, 100},
                          Case{"negative taps", taps.data(), -64, true, 100}, Case{"null out", taps.data(), 64, false, 100},
                          Case{"no room", taps.data(), 64, true, 0}, Case{"negative room", taps.data(), 64, true, -1}}) {
        SCOPED_TRACE(c.name);
        std::vector<float> out(100, kExportsUntouched);
        double tailDb = 5.0;
        // Nothing may be written on refusal, neither samples nor the tail, so a caller's earlier
        // values survive.
        EXPECT_EQ(tavrix_tm_merge_ir(ir.data(), 64, c.fir, c.firLength, c.out ? out.data() : nullptr, c.capacity, &tailDb), 0);
        EXPECT_EQ(tailDb, 5.0);
        for (float v : out) ASSERT_EQ(v, kExportsUntouched);
    }
}

// A whole tone match of two guitar-like takes, merged into a factory cabinet.
TEST(ToneMatchEndToEnd, CorrectionMergesIntoAFactoryCabinet) {
    const test::PeakingEq bright(kRate, 3000.0, 6.0, 1.0);
    // The two takes differ in seed and length, as real recordings would, so they share a tone but
    // not the samples.
    const std::vector<float> reference = bright.apply(test::guitarLike(static_cast<std::size_t>(3 * kRate), kRate, 3));
    const std::vector<float> own = test::guitarLike(static_cast<std::size_t>(4 * kRate), kRate, 4);
    const Analysis a(reference, own);
    ASSERT_EQ(tavrix_tm_result_ok(a.result), 1) << a.message();
    const std::vector<float> grid = a.curve(0), correction = a.curve(3);
    for (std::size_t k = 0; k < grid.size(); ++k) {
        // The reference is 6 dB brighter at 3 kHz, so the own take needs a clear boost there. The
        // bound is only 3 dB because part of the difference goes into the level offset and the
        // takes do not match exactly.
        if (grid[k] > 2500.0 && grid[k] < 3500.0) {
            ASSERT_GT(correction[k], 3.0) << grid[k];
        }
    }
    const std::vector<double> s = a.scalars();
    EXPECT_LT(s[2], s[1]);

    const std::string path = std::string(TAVRIX_SOURCE_DIR) + "/assets/cabinet_irs/default_cabinet.wav";
    // Copying the path character by character into UTF-16 is correct for ASCII only, so the source
    // directory must not contain other characters.
    const auto cabinet = dsp::nodes::loadImpulseResponseWav(std::u16string(path.begin(), path.end()), "default_cabinet.wav", kRate);
    ASSERT_TRUE(cabinet);
    const std::vector<float> fir = a.fir();
    std::vector<float> merged(8192);
    double tailDb = 0.0;
    const int n = tavrix_tm_merge_ir(cabinet->samples.data(), static_cast<int>(cabinet->samples.size()), fir.data(),
                                     static_cast<int>(fir.size()), merged.data(), 8192, &tailDb);
    // The complete merge or the 8192 limit, whichever is shorter.
    EXPECT_EQ(n, std::min<int>(8192, static_cast<int>(cabinet->samples.size() + fir.size() - 1)));
    for (int j = 0; j < n; ++j) ASSERT_TRUE(std::isfinite(merged[static_cast<std::size_t>(j)]));
    // Less than a hundredth of the energy may be lost by the cut, so the shortened cabinet keeps
    // its sound.
    EXPECT_LT(tailDb, -20.0);
}

// On Windows the export-table check reads the DLL's names instead.
#if !defined(_WIN32)
TEST(ToneMatchExports, LeaveTheSharedLibraryByName) {
    // Loads the built library at run time and looks the functions up by their plain names, as a
    // host program would. Linking the test against them would not prove that they are exported.
    const std::string path = std::string(TAVRIX_OUTPUT_DIR) + "/libtavrix_engine.so";
    // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here and
    // not in a later call. RTLD_LOCAL keeps its symbols out of the lookup for other libraries.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {"tavrix_tm_analyze", "tavrix_tm_result_ok", "tavrix_tm_result_message", "tavrix_tm_result_scalars",
                             "tavrix_tm_result_curve", "tavrix_tm_result_fir", "tavrix_tm_result_free", "tavrix_tm_merge_ir"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    using Analyze = TavrixToneMatchResult* (*)(const float*, int, double, const float*, int, double, double, int, double, int);
    using Message = const char* (*)(const TavrixToneMatchResult*);
    using Free = void (*)(TavrixToneMatchResult*);
    // dlsym returns an untyped pointer, so the compiler cannot check these signatures. They have
    // to be kept equal to the declarations in the public header by hand.
    auto analyze = reinterpret_cast<Analyze>(dlsym(lib, "tavrix_tm_analyze"));
    auto message = reinterpret_cast<Message>(dlsym(lib, "tavrix_tm_result_message"));
    auto release = reinterpret_cast<Free>(dlsym(lib, "tavrix_tm_result_free"));
    ASSERT_TRUE(analyze && message && release);
    // An empty request is enough: it is refused straight away but still returns a handle, so
    // creating, reading and freeing all run inside the loaded library.
    TavrixToneMatchResult* r = analyze(nullptr, 0, kRate, nullptr, 0, kRate, 48000.0, 6, 1.0, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(message(r), "Áudio curto demais: grave pelo menos 5 segundos tocando.");
    // The result goes back to the library that made it, and before dlclose, after which these
    // function pointers may no longer be called.
    release(r);
    dlclose(lib);
}
#endif

}  // namespace
}  // namespace tavrix
