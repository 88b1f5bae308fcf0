/*
 * Puts known effects on synthetic playing and checks that the exported analysis finds them again.
 * renderCandidate turns a dry take into the reference; analyse then passes it on with the same dry
 * take as the own recording in the paired mode, or with another take in the reference-only mode.
 * The settings found are compared with the ones rendered. The shared dry takes are built once and
 * only read, which lets concurrent calls use them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "analysis/effect_match/candidate_render.h"
#include "analysis/effect_match/effect_match_analysis.h"
#include "engine/analysis/effect_match_test_signals.h"
#include "tavrix_engine/tavrix_engine.h"

namespace tavrix {
namespace {

using test::kRate;
constexpr double kSeconds = 12.0;

struct Outcome {
    int ok = -1;
    std::array<double, 21> params{};
    std::array<double, 14> metrics{};
    std::string message;
};

// The null settings block makes the analysis start from the defaults, where the effect switches
// are off, so a switch that comes back on was found in the recordings.
Outcome analyse(const std::vector<float>& ref, const std::vector<float>& own, bool paired) {
    Outcome o;
    char text[512];
    o.ok = tavrix_em_analyze(ref.data(), static_cast<int>(ref.size()), kRate, own.data(), static_cast<int>(own.size()), kRate,
                             paired ? 1 : 0, nullptr, o.params.data(), o.metrics.data(), text, 512);
    o.message = text;
    return o;
}

const std::vector<float>& dry() {
    static const std::vector<float> x = test::dryPlaying(static_cast<std::size_t>(kSeconds * kRate), kRate, 1);
    return x;
}

// Another take of similar playing, for the reference-only mode.
const std::vector<float>& otherTake() {
    static const std::vector<float> x = test::dryPlaying(static_cast<std::size_t>(kSeconds * kRate), kRate, 2);
    return x;
}

// The render starts from dry(), so a paired call has to pass that same take as the own recording.
std::vector<float> through(const EffectMatchSettings& s) { return renderCandidate(dry().data(), dry().size(), kRate, s, 0); }

EffectMatchSettings delayOf(double ms) {
    EffectMatchSettings s;
    s.delayOn = true;
    s.delayTimeMs = ms;
    s.delayFeedbackPercent = 35;
    s.delayMixPercent = 30;
    return s;
}

TEST(EffectMatchRecovery, DelayTimeAndTempoInBothModes) {
    struct Row { double ms; bool paired; double bpm; };
    // 375 ms is three quarters of the 500 ms beat at 120 bpm and 500 ms three quarters of the 667
    // ms beat at 90, which is why both rows expect code 2.
    for (const Row& r : {Row{375, true, 120}, Row{500, false, 90}}) {
        const Outcome o = analyse(through(delayOf(r.ms)), r.paired ? dry() : otherTake(), r.paired);
        EXPECT_EQ(o.ok, 1) << r.ms;
        EXPECT_EQ(o.params[0], 1.0) << r.ms;
        EXPECT_NEAR(o.params[1], r.ms, 1.0) << r.ms;
        // Metric 3 repeats the delay time, while 5 and 6 hold the matched tempo and its note code.
        EXPECT_NEAR(o.metrics[3], r.ms, 1.0) << r.ms;
        EXPECT_EQ(o.metrics[5], r.bpm) << r.ms;
        EXPECT_EQ(o.metrics[6], 2.0) << r.ms;
        EXPECT_GT(o.metrics[0], 0.5) << r.ms;
        EXPECT_NEAR(o.params[3], 30.0, 10.0) << r.ms;
        EXPECT_EQ(o.params[4], 0.0);
        EXPECT_EQ(o.params[12], 0.0);
        EXPECT_EQ(o.params[17], 0.0);
        EXPECT_TRUE(o.message.empty()) << o.message;
        // The render comparison needs the dry take behind the reference, so this flag is 0 when
        // the reference is analysed alone.
        EXPECT_EQ(o.metrics[12], r.paired ? 1.0 : 0.0);
    }
}

TEST(EffectMatchRecovery, ChorusRateInBothModes) {
    EffectMatchSettings s;
    s.chorusOn = true;
    s.chorusRateHz = 0.8;
    s.chorusDepthPercent = 25;
    s.chorusMixPercent = 50;
    s.chorusStereoWidthPercent = 0;
    // Strummed more than picked: without a strong noisy part the notes' pitch peaks mask the
    // chorus lag when the reference is analysed alone.
    const std::size_t n = static_cast<std::size_t>(kSeconds * kRate);
    const std::vector<float> strummed = test::dryPlaying(n, kRate, 1, 0.15f);
    const std::vector<float> otherStrum = test::dryPlaying(n, kRate, 2, 0.15f);
    const std::vector<float> ref = renderCandidate(strummed.data(), n, kRate, s, 0);
    for (bool paired : {true, false}) {
        const Outcome o = analyse(ref, paired ? strummed : otherStrum, paired);
        EXPECT_EQ(o.ok, 1) << paired;
        EXPECT_EQ(o.params[7], 1.0) << paired;
        EXPECT_NEAR(o.params[8], 0.8, 0.08) << paired;
        EXPECT_GT(o.metrics[1], 0.0) << paired;
    }
}

TEST(EffectMatchRecovery, ReverbDecayPaired) {
    EffectMatchSettings s;
    s.reverbOn = true;
    s.reverbDecayMs = 2000;
    s.reverbMixPercent = 30;
    const Outcome o = analyse(through(s), dry(), true);
    EXPECT_EQ(o.ok, 1);
    EXPECT_EQ(o.params[13], 1.0);
    EXPECT_NEAR(o.params[14], 2000.0, 500.0);
    EXPECT_GT(o.metrics[2], 0.0);
    EXPECT_GT(o.metrics[7], 0.0);
    // The long tail must not be taken for an echo.
    EXPECT_EQ(o.params[0], 0.0);
}

TEST(EffectMatchRecovery, DryReferenceFindsNothing) {
    const Outcome o = analyse(dry(), otherTake(), false);
    // Finding nothing is still a success: ok is 1 and the message says so, unlike a refusal, which
    // returns 0.
    EXPECT_EQ(o.ok, 1);
    EXPECT_EQ(o.message, kEffectMatchNothingFound);
    EXPECT_EQ(o.params[0], 0.0);
    EXPECT_EQ(o.params[7], 0.0);
    EXPECT_EQ(o.params[13], 0.0);
    EXPECT_EQ(o.params[4], 0.0);
    EXPECT_EQ(o.params[12], 0.0);
    EXPECT_EQ(o.params[17], 0.0);
}

// What each kind of reference gives against the dry phrase it came from, in the paired mode whose
// rendered comparison the page shows: only the time effects are found, and whatever is found
// brings the render closer to the reference (final distance below the one without effects).
// Tone alone (a +12 dB peak at 1.6 kHz, a saturation) is no effect.
TEST(EffectMatchRecovery, ReferenceTableInPairedMode) {
    const std::vector<float> phrase = test::dryPlaying(static_cast<std::size_t>(8.0 * kRate), kRate, 3);
    const auto render = [&](const EffectMatchSettings& s) { return renderCandidate(phrase.data(), phrase.size(), kRate, s, 0); };
    std::vector<float> saturated(phrase);
    // Small samples pass nearly unchanged, while loud ones bend towards 0.25: 0.5 becomes tanh(2)
    // / 4 = 0.241. Each output sample depends on its own input sample alone, so there is no
    // delayed sound to find.
    for (float& v : saturated) v = std::tanh(4.0f * v) / 4.0f;
    EffectMatchSettings chorus;
    chorus.chorusOn = true;
    chorus.chorusRateHz = 0.8;
    chorus.chorusDepthPercent = 25;
    chorus.chorusMixPercent = 50;
    chorus.chorusStereoWidthPercent = 0;
    EffectMatchSettings reverb;
    reverb.reverbOn = true;
    reverb.reverbDecayMs = 2000;
    reverb.reverbMixPercent = 30;
    struct Row {
        const char* name;
        std::vector<float> reference;
        bool delay, chorus, reverb;
    };
    const std::vector<Row> rows = {
        {"dry", phrase, false, false, false},
        {"EQ only", test::PeakingEq(kRate, 1600.0, 12.0, 1.0).apply(phrase), false, false, false},
        {"saturated", saturated, false, false, false},
        {"chorus", render(chorus), false, true, false},
        {"echo", render(delayOf(375)), true, false, false},
        {"reverb", render(reverb), false, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Outcome o = analyse(r.reference, phrase, true);
        // A failed analysis ends the whole test here, since its settings and metrics would say
        // nothing about the effects.
        ASSERT_EQ(o.ok, 1) << o.message;
        EXPECT_EQ(o.params[0], r.delay ? 1.0 : 0.0);
        EXPECT_EQ(o.params[7], r.chorus ? 1.0 : 0.0);
        EXPECT_EQ(o.params[13], r.reverb ? 1.0 : 0.0);
        if (!r.chorus) {
            EXPECT_EQ(o.metrics[1], 0.0) << "no chorus confidence without a chorus";
        }
        EXPECT_EQ(o.metrics[12], 1.0) << "the render comparison ran";
        // Index 10 is the distance without effects and 11 the one with the effects found. With
        // nothing found both describe the same render, so they must be exactly equal, not just
        // close.
        if (r.delay || r.chorus || r.reverb) {
            EXPECT_LT(o.metrics[11], o.metrics[10]) << "the found effects bring the render closer";
        } else {
            EXPECT_EQ(o.message, kEffectMatchNothingFound);
            EXPECT_EQ(o.metrics[11], o.metrics[10]);
        }
        if (r.delay) {
            EXPECT_NEAR(o.params[1], 375.0, 1.0);
        }
        if (r.chorus) {
            EXPECT_NEAR(o.params[8], 0.8, 0.08);
        }
        if (r.reverb) {
            EXPECT_NEAR(o.params[14], 2000.0, 500.0);
        }
    }
}

TEST(EffectMatchRecovery, RepeatedAndConcurrentCallsAgree) {
    const std::vector<float> ref = through(delayOf(375));
    const Outcome first = analyse(ref, dry(), true);
    Outcome a, b;
    // Each new thread begins with empty FFT tables, while the first call ran on the test's own
    // thread, so exact equality shows that the result depends on neither the cache nor the other
    // call.
    std::thread ta([&] { a = analyse(ref, dry(), true); });
    std::thread tb([&] { b = analyse(ref, dry(), true); });
    ta.join();
    tb.join();
    for (const Outcome* o : {&a, &b}) {
        EXPECT_EQ(o->ok, first.ok);
        EXPECT_EQ(o->params, first.params);
        // The last metric is not held to be repeatable and stays out of the comparison.
        for (int i = 0; i < 13; ++i) EXPECT_EQ(o->metrics[static_cast<std::size_t>(i)], first.metrics[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(o->message, first.message);
    }
}

}  // namespace
}  // namespace tavrix
