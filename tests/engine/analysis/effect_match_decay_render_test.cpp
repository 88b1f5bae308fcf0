/*
 * Checks how decay is measured and how candidate settings are rendered to audio. The decay tests
 * feed noise with a known fall time, or plucked notes, to the band and envelope measurements.
 * Several render tests drive the real effect nodes by hand and expect renderCandidate and
 * renderReverbOver to return the same samples; ReverbWetCache is then held to renderReverbOver.
 * The hand-run side has to keep the same steps: set and prepare the nodes, run about a second of
 * silent 512-frame blocks, process the signal in such blocks, then average the two channels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "analysis/effect_match/candidate_render.h"
#include "analysis/effect_match/reverb_decay.h"
#include "core/audio_types.h"
#include "engine/analysis/tone_match_test_signals.h"
#include "nodes/chorus_node.h"
#include "nodes/delay_node.h"
#include "nodes/reverb_node.h"

namespace tavrix {
namespace {

using test::kRate;

// Noise whose level falls by 60 dB in rt60 seconds, starting with a unit impulse.
std::vector<float> decayingNoise(double rate, double seconds, double rt60, uint64_t seed = 5) {
    std::vector<float> x = test::noise(static_cast<std::size_t>(rate * seconds), seed, 0.5f);
    // The factor works on amplitude, hence 3 decades for 60 dB: with rt60 = 1.5, the sample at 1.5
    // s is scaled by 10^-3.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] *= static_cast<float>(std::pow(10.0, -3.0 * (i / rate) / rt60));
    x[0] = 1.0f;
    return x;
}

TEST(EffectMatchDecay, ExponentialNoiseMeasuresItsDecayTime) {
    // 2.5 s at a 1.5 s decay falls by 100 dB, so the whole 60 dB drop lies inside the signal. The
    // allowed 75 ms is 5 % of the decay time.
    const std::vector<float> ir = decayingNoise(kRate, 2.5, 1.5);
    const ReverbBandMeasurement m = measureReverbBands(ir, 0, ir.size(), kRate);
    ASSERT_TRUE(m.ok);
    for (int b = 0; b < 4; ++b) {
        EXPECT_TRUE(m.valid[static_cast<std::size_t>(b)]) << b;
        EXPECT_NEAR(m.decayMs[static_cast<std::size_t>(b)], 1500.0, 75.0) << b;
        EXPECT_GT(m.wetDb[static_cast<std::size_t>(b)], 0.0) << b;
    }
}

TEST(EffectMatchDecay, ShortTailsAndLowRates) {
    // Too little tail gives ok = false with a zero peak and no valid band, not a rough estimate.
    const std::vector<float> shortTail = decayingNoise(kRate, 0.2, 0.3);
    const ReverbBandMeasurement none = measureReverbBands(shortTail, 0, shortTail.size(), kRate);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.peakMs, 0.0);
    for (int b = 0; b < 4; ++b) EXPECT_FALSE(none.valid[static_cast<std::size_t>(b)]);

    const std::vector<float> low = decayingNoise(8000.0, 2.5, 1.0);
    // At 8 kHz nothing above 4 kHz exists, so the top band is reported as invalid with zero values
    // while the measurement as a whole still counts as ok.
    const ReverbBandMeasurement m = measureReverbBands(low, 0, low.size(), 8000.0);
    ASSERT_TRUE(m.ok);
    EXPECT_FALSE(m.valid[3]);
    EXPECT_EQ(m.decayMs[3], 0.0);
    EXPECT_EQ(m.wetDb[3], 0.0);
    EXPECT_TRUE(m.valid[0]);

    // 800 samples are only 0.1 s. A failed fit must leave the output argument alone, so callers
    // may preset a fallback in it.
    double untouched = 42.0;
    EXPECT_FALSE(fitDecayTime(low, 0, 800, 8000.0, untouched));
    EXPECT_EQ(untouched, 42.0);
}

TEST(EffectMatchDecay, SmallTools) {
    EXPECT_EQ(percentile({}, 0.5), 0.0);
    EXPECT_EQ(percentile({3, 1, 2}, 1.5), 3.0);
    // Values between entries are interpolated: 0.3 of the way from 0 to 10 is 3.
    EXPECT_DOUBLE_EQ(percentile({0, 10}, 0.3), 3.0);
    // One envelope point needs two 10 ms hops, 960 samples at 48 kHz; 480 samples give none.
    EXPECT_TRUE(energyEnvelope(std::vector<float>(480, 1.0f), kRate).empty());
    EXPECT_EQ(energyEnvelope(std::vector<float>(960, 1.0f), kRate).size(), 1u);
    EXPECT_TRUE(bandPass({}, 100, 1000, kRate).empty());
    const EnvelopeDecayAnalysis shortOne = analyseEnvelopeDecay(std::vector<float>(static_cast<std::size_t>(2.9 * kRate), 0.1f), kRate);
    EXPECT_EQ(shortOne.attackCount, 0);
    EXPECT_EQ(shortOne.attackDrops[0], 0.0);
}

// The one-pass band envelopes must be energyEnvelope of bandPass's bands exactly, at a rate where
// the top band is cut at 0.45 × rate too, and at lengths around whole hops.
TEST(EffectMatchDecay, BandEnvelopesEqualTheSingleBandFilters) {
    // These limits repeat the ones envelopeBandEnergies works with, in the same order, and must
    // change with them. At 8 kHz the 7000 Hz edge becomes 3600 Hz.
    const double edges[3][2] = {{250.0, 1000.0}, {1000.0, 3500.0}, {150.0, 7000.0}};
    for (double rate : {48000.0, 44100.0, 8000.0}) {
        const std::size_t hop = static_cast<std::size_t>(0.01 * rate);
        std::vector<float> x = test::guitarLike(static_cast<std::size_t>(2 * rate) + 7, rate);
        const std::vector<float> n = test::noise(x.size(), 3, 0.05f);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += n[i];
        // The 7 extra samples make the full length end inside a hop, 200 hops end exactly on one,
        // 2 hops give a single point and one sample less gives none.
        for (std::size_t length : {x.size(), 200 * hop, 2 * hop, 2 * hop - 1, std::size_t{0}}) {
            const std::vector<float> part(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(length));
            std::vector<double> env[3];
            envelopeBandEnergies(part, rate, env);
            for (int b = 0; b < 3; ++b) {
                const std::vector<double> expected = energyEnvelope(bandPass(part, edges[b][0], edges[b][1], rate), rate);
                ASSERT_EQ(env[b].size(), expected.size()) << rate << " length " << length;
                // An empty vector may return a null data pointer, which memcmp must not be given
                // even for zero bytes.
                if (!expected.empty()) {
                    EXPECT_EQ(std::memcmp(env[b].data(), expected.data(), expected.size() * sizeof(double)), 0)
                        << rate << " length " << length << " band " << b;
                }
            }
        }
    }
}

TEST(EffectMatchDecay, EnvelopeAnalysisOfPluckedNotes) {
    const std::vector<float> notes = test::guitarLike(static_cast<std::size_t>(12 * kRate), kRate);
    const EnvelopeDecayAnalysis a = analyseEnvelopeDecay(notes, kRate);
    EXPECT_GE(a.attackCount, 6);
    EXPECT_EQ(envelopeDistance(a, a), 0.0);
    EnvelopeDecayAnalysis b = a;
    b.endCount = 1;
    // Doubling and adding 1 changes the tail even where the measured one is 0, so a distance that
    // looked at it would no longer be 0.
    b.endTails[0] = a.endTails[0] * 2.0 + 1.0;
    EXPECT_EQ(envelopeDistance(a, b), 0.0);  // one note end: the level part only
    b.attackDrops[0] += 3.0;
    EXPECT_DOUBLE_EQ(envelopeDistance(a, b), 1.0);
    EXPECT_DOUBLE_EQ(envelopeDistance(b, a), 1.0);
}

TEST(EffectMatchRender, AllOffReturnsTheInputAndTailBitForBit) {
    const std::vector<float> x = test::noise(1500, 9);
    const std::vector<float> y = renderCandidate(x.data(), x.size(), kRate, EffectMatchSettings{}, 100);
    ASSERT_EQ(y.size(), 1600u);
    EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + 1500), x);
    for (std::size_t i = 1500; i < 1600; ++i) EXPECT_EQ(y[i], 0.0f);
}

TEST(EffectMatchRender, WarmUpIsOneSecondOfBlocks) {
    // A second is rounded up to whole blocks of 512: 48000 / 512 = 93.75 gives 94, and 44100 / 512
    // = 86.1 gives 87.
    EXPECT_EQ(renderWarmUpBlocks(48000.0), 94u);
    EXPECT_EQ(renderWarmUpBlocks(44100.0), 87u);
}

TEST(EffectMatchRender, OnlyTheReverbGivesTheReverbsResponse) {
    EffectMatchSettings s;
    s.reverbOn = true;
    s.reverbDecayMs = 1200;
    const float one = 1.0f;
    const std::size_t tail = 3000;
    const std::vector<float> y = renderCandidate(&one, 1, kRate, s, tail);
    ASSERT_EQ(y.size(), tail + 1);

    dsp::nodes::ReverbNode reverb;
    // Only the decay is set here, so the match also depends on the other reverb defaults of
    // EffectMatchSettings agreeing with those of the node.
    reverb.setDecayMs(1200);
    AudioConfig config;
    config.sampleRate = kRate;
    config.blockFrames = 512;
    reverb.prepare(config);
    std::vector<float> a(512), b(512);
    float* ch[2] = {a.data(), b.data()};
    // 94 silent blocks are the warm-up at 48 kHz. Leaving them out could start the node in another
    // state than the rendered one and break the exact comparison.
    for (int blk = 0; blk < 94; ++blk) {
        std::fill(a.begin(), a.end(), 0.0f);
        std::fill(b.begin(), b.end(), 0.0f);
        AudioBufferView v{ch, 2, 512};
        reverb.process(v);
    }
    std::vector<float> l(tail + 1, 0.0f), r(tail + 1, 0.0f);
    l[0] = r[0] = 1.0f;
    for (std::size_t off = 0; off < l.size(); off += 512) {
        float* blk[2] = {l.data() + off, r.data() + off};
        // The last block is shorter: 3001 samples are five blocks of 512 and one of 441.
        AudioBufferView v{blk, 2, static_cast<int32_t>(std::min<std::size_t>(512, l.size() - off))};
        reverb.process(v);
    }
    double energy = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        EXPECT_EQ(y[i], (l[i] + r[i]) * 0.5f) << i;
        // Sample 0 is left out so that the dry impulse alone can't make the energy positive.
        if (i > 0) energy += y[i] * y[i];
    }
    EXPECT_GT(energy, 0.0);
}

// The reverb node over two channels, block by block after the one-second warm-up, as the
// straightforward render runs it: the mean of its two outputs.
std::vector<float> reverbNodeRender(const std::vector<float>& x, const std::vector<float>& y, double rate, const EffectMatchSettings& s) {
    // Chorus and delay are here only because applySettingsToNodes takes the three nodes together;
    // they are neither prepared nor run.
    dsp::nodes::ChorusNode chorus;
    dsp::nodes::DelayNode delay;
    dsp::nodes::ReverbNode reverb;
    applySettingsToNodes(chorus, s, delay, reverb);
    AudioConfig config;
    config.sampleRate = rate;
    config.blockFrames = 512;
    reverb.prepare(config);
    applySettingsToNodes(chorus, s, delay, reverb);
    std::vector<float> a(512), b(512);
    float* ch[2] = {a.data(), b.data()};
    for (std::size_t blk = 0; blk < renderWarmUpBlocks(rate); ++blk) {
        std::fill(a.begin(), a.end(), 0.0f);
        std::fill(b.begin(), b.end(), 0.0f);
        AudioBufferView v{ch, 2, 512};
        reverb.process(v);
    }
    // y must hold at least as many samples as x, because the block loop is bounded by the left
    // channel alone.
    std::vector<float> l(x), r(y);
    for (std::size_t off = 0; off < l.size(); off += 512) {
        float* blk[2] = {l.data() + off, r.data() + off};
        AudioBufferView v{blk, 2, static_cast<int32_t>(std::min<std::size_t>(512, l.size() - off))};
        reverb.process(v);
    }
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = (l[i] + r[i]) * 0.5f;
    return l;
}

// A reverb-only render runs both channels in the lanes of one vector; the samples must be the
// node's, bit for bit, for every setting and rate, over equal and over different channels.
TEST(EffectMatchRender, ReverbInLanesEqualsTheNode) {
    struct Case {
        double rate, decay, pre, mix, level, damping, highCut, lowCut;
    };
    // Some rows leave the usual ranges: high cuts above half the rate, such as 15000 Hz at 22050
    // Hz, and a last row with 150 % mix and -10 % damping. The lanes must treat such values just
    // as the node does. A pre-delay of 37.5 ms at 44100 Hz is 1653.75 samples, which falls between
    // two samples.
    const Case cases[] = {
        {48000, 1800, 15, 30, 0, 40, 8000, 150},   {48000, 200, 0, 100, 0, 0, 20000, 20},
        {48000, 8000, 100, 7.3, -6, 100, 1000, 1000}, {44100, 2500, 37.5, 46, 2.5, 65, 5000, 90},
        {22050, 1200, 60, 25, 0, 15, 15000, 400},  {96000, 4000, 8, 55, -1, 40, 12000, 60},
        {8000, 700, 100, 32, 0, 90, 20000, 20},    {48000, 9000, 150, 150, 0, -10, 30000, 5},
    };
    for (const Case& c : cases) {
        EffectMatchSettings s;
        s.reverbOn = true;
        s.reverbDecayMs = c.decay;
        s.reverbPreDelayMs = c.pre;
        s.reverbMixPercent = c.mix;
        s.reverbLevelDb = c.level;
        s.reverbDampingPercent = c.damping;
        s.reverbHighCutHz = c.highCut;
        s.reverbLowCutHz = c.lowCut;
        std::vector<float> x = test::guitarLike(static_cast<std::size_t>(1.5 * c.rate), c.rate);
        // A second of silence after the notes lets the reverb ring out inside x, which is why the
        // render is asked for no extra tail.
        x.resize(x.size() + static_cast<std::size_t>(c.rate), 0.0f);
        const std::vector<float> expected = reverbNodeRender(x, x, c.rate, s);
        const std::vector<float> got = renderCandidate(x.data(), x.size(), c.rate, s, 0);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0) << c.rate << " decay " << c.decay;

        StagedRender staged;
        staged.rate = c.rate;
        staged.left = x;
        staged.right = test::guitarLike(x.size(), c.rate, 11);
        const std::vector<float> expectedApart = reverbNodeRender(staged.left, staged.right, c.rate, s);
        const std::vector<float> gotApart = renderReverbOver(staged, s);
        ASSERT_EQ(gotApart.size(), expectedApart.size());
        EXPECT_EQ(std::memcmp(gotApart.data(), expectedApart.data(), gotApart.size() * sizeof(float)), 0) << c.rate << " decay " << c.decay;
    }
    // Samples that are not finite pass through both the same way.
    EffectMatchSettings s;
    s.reverbOn = true;
    std::vector<float> x = test::guitarLike(30000, kRate);
    std::vector<float> y = test::noise(30000, 4, 0.3f);
    x[4000] = std::numeric_limits<float>::infinity();
    y[9000] = -std::numeric_limits<float>::infinity();
    StagedRender staged{x, y, kRate};
    const std::vector<float> expected = reverbNodeRender(x, y, kRate, s);
    const std::vector<float> got = renderReverbOver(staged, s);
    ASSERT_EQ(got.size(), expected.size());
    // An infinity can turn into NaN in later arithmetic, and NaN is unequal to itself, so the
    // outputs are compared as bytes.
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
}

TEST(EffectMatchRender, SplitRenderEqualsTheWholeChain) {
    EffectMatchSettings s;
    s.chorusOn = s.delayOn = s.reverbOn = true;
    s.delayTimeMs = 120;
    s.chorusMixPercent = 40;
    const std::vector<float> x = test::guitarLike(3000, kRate);
    const std::vector<float> y = renderCandidate(x.data(), x.size(), kRate, s, 700);

    dsp::nodes::ChorusNode chorus;
    dsp::nodes::DelayNode delay;
    dsp::nodes::ReverbNode reverb;
    applySettingsToNodes(chorus, s, delay, reverb);
    AudioConfig config;
    config.sampleRate = kRate;
    config.blockFrames = 512;
    chorus.prepare(config);
    delay.prepare(config);
    reverb.prepare(config);
    applySettingsToNodes(chorus, s, delay, reverb);
    // The effects run in the order chorus, delay, reverb, and the hand-run chain must keep it to
    // match the render sample for sample.
    auto run = [&](AudioBufferView& v) {
        chorus.process(v);
        delay.process(v);
        reverb.process(v);
    };
    std::vector<float> a(512), b(512);
    float* ch[2] = {a.data(), b.data()};
    for (int blk = 0; blk < 94; ++blk) {
        std::fill(a.begin(), a.end(), 0.0f);
        std::fill(b.begin(), b.end(), 0.0f);
        AudioBufferView v{ch, 2, 512};
        run(v);
    }
    std::vector<float> l(x), r(x);
    l.resize(3700, 0.0f);
    r.resize(3700, 0.0f);
    for (std::size_t off = 0; off < l.size(); off += 512) {
        float* blk[2] = {l.data() + off, r.data() + off};
        AudioBufferView v{blk, 2, static_cast<int32_t>(std::min<std::size_t>(512, l.size() - off))};
        run(v);
    }
    ASSERT_EQ(y.size(), l.size());
    for (std::size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], (l[i] + r[i]) * 0.5f) << i;
}

// The shared wet part must give the full render's samples for every mix, across evictions and for
// the settings it leaves to the full render.
TEST(EffectMatchRender, WetCacheEqualsTheFullReverbRender) {
    EffectMatchSettings base;
    base.chorusOn = base.delayOn = base.reverbOn = true;
    base.delayTimeMs = 90;
    base.chorusMixPercent = 40;
    // A width of 80 % drives left and right apart; with equal channels the cache could swap them
    // unnoticed, so the ASSERT_NE below guards that premise.
    base.chorusStereoWidthPercent = 80;
    const std::vector<float> x = test::guitarLike(6000, kRate);
    const StagedRender staged = renderBeforeReverb(x.data(), x.size(), kRate, base, 900);
    ASSERT_NE(staged.left, staged.right);
    ReverbWetCache cache(staged, 2);
    struct Case {
        double decay, mix, damping, level;
        bool on;
    };
    // Rows that differ only in mix can share a wet part. The cache is built for 2, and three other
    // decay and damping pairs follow 1500 / 40 before row eight returns to it, so an evicted wet
    // part has to be made again. The last four rows change the level, switch the reverb off and
    // take the mix to 150 and -5.
    const Case cases[] = {
        {1500, 30, 40, 0, true},   {1500, 0, 40, 0, true},   {1500, 100, 40, 0, true}, {1500, 22.5, 40, 0, true},
        {3000, 22.5, 40, 0, true}, {3000, 7.3, 65, 0, true}, {700, 46, 15, 0, true},   {1500, 37.7, 40, 0, true},
        {1500, 30, 40, -3, true},  {1500, 30, 40, 0, false}, {3000, 150, 40, 0, true}, {3000, -5, 40, 0, true},
    };
    for (const Case& c : cases) {
        EffectMatchSettings s = base;
        s.reverbDecayMs = c.decay;
        s.reverbMixPercent = c.mix;
        s.reverbDampingPercent = c.damping;
        s.reverbLevelDb = c.level;
        s.reverbOn = c.on;
        const std::vector<float> expected = renderReverbOver(staged, s);
        const std::vector<float> got = cache.render(s);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "decay " << c.decay << " mix " << c.mix << " at " << i;
    }

    StagedRender bad = staged;
    bad.left[100] = std::numeric_limits<float>::infinity();
    ReverbWetCache badCache(bad);
    EffectMatchSettings s = base;
    s.reverbMixPercent = 30;
    const std::vector<float> expected = renderReverbOver(bad, s);
    const std::vector<float> got = badCache.render(s);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
}

// The render is the mean of two channels, yet a change of width alone must still alter it, or a
// mono comparison could not tell widths apart.
TEST(EffectMatchRender, StereoWidthReachesTheMonoRender) {
    const std::vector<float> x = test::guitarLike(static_cast<std::size_t>(kRate), kRate);
    EffectMatchSettings s;
    s.chorusOn = true;
    s.chorusMixPercent = 50;
    s.chorusStereoWidthPercent = 0;
    const std::vector<float> narrow = renderCandidate(x.data(), x.size(), kRate, s, 0);
    s.chorusStereoWidthPercent = 100;
    const std::vector<float> wide = renderCandidate(x.data(), x.size(), kRate, s, 0);
    ASSERT_EQ(narrow.size(), wide.size());
    EXPECT_NE(narrow, wide);
}

TEST(EffectMatchRender, EnvelopeWithoutDelayIgnoresTheDelay) {
    const std::vector<float> x = test::guitarLike(static_cast<std::size_t>(4 * kRate), kRate);
    EffectMatchSettings s;
    s.delayOn = true;
    s.delayMixPercent = 50;
    // Delay is the only effect switched on, so leaving it out gives the dry envelope exactly; the
    // caller's settings keep their delayOn.
    const EnvelopeDecayAnalysis a = renderEnvelopeWithoutDelay(x, kRate, s);
    EXPECT_TRUE(s.delayOn);
    const EnvelopeDecayAnalysis dry = analyseEnvelopeDecay(x, kRate);
    EXPECT_EQ(envelopeDistance(a, dry), 0.0);
}

}  // namespace
}  // namespace tavrix
