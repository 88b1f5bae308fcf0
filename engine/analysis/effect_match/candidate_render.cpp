#include "analysis/effect_match/candidate_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/audio_types.h"
#include "nodes/chorus_node.h"
#include "dsp/dsp_primitives.h"
#include "dsp/filter_designs.h"
#include "nodes/delay_node.h"
#include "nodes/parameter_clamp.h"
#include "nodes/reverb_node.h"
#include "platform/platform_services.h"

namespace tavrix {
namespace {

constexpr int32_t kRenderBlock = 512;
constexpr double kBandCentres[kBandCount] = {100,  125,  160,  200,  250,  315,  400,  500,  630,  800,
                                             1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000};

}  // namespace

void applySettingsToNodes(dsp::nodes::ChorusNode& chorus, const EffectMatchSettings& s, dsp::nodes::DelayNode& delay,
                          dsp::nodes::ReverbNode& reverb) {
    auto f = [](double v) { return static_cast<float>(v); };
    chorus.setRateHz(f(s.chorusRateHz));
    chorus.setDepthPercent(f(s.chorusDepthPercent));
    chorus.setMixPercent(f(s.chorusMixPercent));
    chorus.setLevelDb(f(s.chorusLevelDb));
    chorus.setStereoWidthPercent(f(s.chorusStereoWidthPercent));
    delay.setTimeMs(f(s.delayTimeMs));
    delay.setFeedbackPercent(f(s.delayFeedbackPercent));
    delay.setMixPercent(f(s.delayMixPercent));
    delay.setLevelDb(f(s.delayLevelDb));
    delay.setFeedbackHighCutHz(f(s.delayFeedbackHighCutHz));
    delay.setFeedbackLowCutHz(f(s.delayFeedbackLowCutHz));
    reverb.setDecayMs(f(s.reverbDecayMs));
    reverb.setPreDelayMs(f(s.reverbPreDelayMs));
    reverb.setMixPercent(f(s.reverbMixPercent));
    reverb.setLevelDb(f(s.reverbLevelDb));
    reverb.setDampingPercent(f(s.reverbDampingPercent));
    reverb.setHighCutHz(f(s.reverbHighCutHz));
    reverb.setLowCutHz(f(s.reverbLowCutHz));
}

namespace {

// The reverb node's fixed layout, as the node builds it: comb lengths, early-tap times and gains.
constexpr double kReverbCombLengthMs[dsp::nodes::ReverbNode::kCombCount] = {29.7, 37.1, 41.1, 43.7, 47.3, 53.9};
constexpr float kReverbEarlyTapSeconds[dsp::nodes::ReverbNode::kEarlyTapCount] = {0.007f, 0.011f, 0.017f, 0.023f, 0.031f, 0.041f};
constexpr float kReverbEarlyTapGain[dsp::nodes::ReverbNode::kEarlyTapCount] = {1.0f, 0.7f, 0.55f, 0.42f, 0.3f, 0.22f};

bool reverbSettingsFinite(const EffectMatchSettings& s) {
    return std::isfinite(s.reverbDecayMs) && std::isfinite(s.reverbPreDelayMs) && std::isfinite(s.reverbMixPercent) &&
           std::isfinite(s.reverbLevelDb) && std::isfinite(s.reverbDampingPercent) && std::isfinite(s.reverbHighCutHz) &&
           std::isfinite(s.reverbLowCutHz);
}

// Four floats side by side, of which the reverb uses two (left and right); with contraction off
// each lane rounds as the scalar expression does.
typedef float Quad __attribute__((vector_size(4 * sizeof(float))));
typedef int32_t QuadMask __attribute__((vector_size(4 * sizeof(int32_t))));

inline Quad splat(float v) { return Quad{v, v, v, v}; }

// sanitizeSample per lane: +0 for values that are not finite or below 1e-15 in size.
inline Quad sanitizeLanes(Quad v) {
    const QuadMask bits = reinterpret_cast<QuadMask>(v);
    const Quad magnitude = reinterpret_cast<Quad>(bits & QuadMask{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff});
    const QuadMask keep = (magnitude >= splat(1e-15f)) & (magnitude <= splat(std::numeric_limits<float>::max()));
    return reinterpret_cast<Quad>(bits & keep);
}

// Biquad::process in two lanes with one set of coefficients.
struct QuadBiquad {
    Quad b0, b1, b2, a1, a2;
    Quad x1{}, x2{}, y1{}, y2{};
    QuadBiquad(const Biquad& l, const Biquad& r)
        : b0{l.b0, r.b0, 0.0f, 0.0f}, b1{l.b1, r.b1, 0.0f, 0.0f}, b2{l.b2, r.b2, 0.0f, 0.0f}, a1{l.a1, r.a1, 0.0f, 0.0f},
          a2{l.a2, r.a2, 0.0f, 0.0f} {}
    Quad process(Quad x) {
        const Quad y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The reverb alone over two channels, both in the lanes of one vector. The node's two channels
// share their layout but for the all-passes: the input filters, pre-delay lines, early taps and
// combs have the same lengths and coefficients, so they run side by side here, and the all-passes
// run per channel. Every operation is the node's own, in its order. The node's settled values
// (comb gains, damping, pre-delay, cut-offs, mix and level) are read from a node taken through the
// same warm-up without channels: its ramps move exactly as in a full render, and silence leaves
// every line and filter memory at +0, as fresh.
void renderReverbInLanes(std::vector<float>& left, std::vector<float>& right, double rate, const EffectMatchSettings& s) {
    using dsp::nodes::ReverbNode;
    platform::ScopedDenormalFlush flush;
    dsp::nodes::ChorusNode chorus;
    dsp::nodes::DelayNode delay;
    ReverbNode node;
    applySettingsToNodes(chorus, s, delay, node);
    AudioConfig config;
    config.sampleRate = rate;
    config.blockFrames = kRenderBlock;
    config.channels = 2;
    node.prepare(config);
    applySettingsToNodes(chorus, s, delay, node);
    const std::size_t warmBlocks = renderWarmUpBlocks(rate);
    for (std::size_t b = 0; b < warmBlocks; ++b) {
        AudioBufferView view{nullptr, 0, kRenderBlock};
        node.process(view);
    }
    const float sampleRate = static_cast<float>(rate);
    const int32_t length = node.preLength();
    if (length <= 0) return;  // the node writes nothing either
    const int32_t pre = node.preDelaySamples();
    const float damp = node.dampCoef();
    const float mix = node.mixPercent() / 100.0f;
    const float level = dbToGain(node.levelDb());
    Quad gains[ReverbNode::kCombCount];
    for (int j = 0; j < ReverbNode::kCombCount; ++j) gains[j] = Quad{node.combGain(0, j), node.combGain(1, j), 0.0f, 0.0f};
    int32_t early[ReverbNode::kEarlyTapCount];
    for (int t = 0; t < ReverbNode::kEarlyTapCount; ++t) early[t] = saturatingToInt(sampleRate * kReverbEarlyTapSeconds[t]);

    Biquad highPass, lowPass;
    highPass.sampleRate = lowPass.sampleRate = sampleRate;
    dsp::nodes::designHighPass(highPass, node.appliedLowCutHz());
    dsp::nodes::designLowPass(lowPass, node.appliedHighCutHz());
    QuadBiquad inputFilter(highPass, highPass), outputFilter(lowPass, lowPass);

    // Lines hold left and right side by side (two lanes unused: whole-vector loads and stores).
    std::vector<Quad> preLine(static_cast<std::size_t>(length), Quad{});
    std::vector<Quad> combs[ReverbNode::kCombCount];
    int32_t combLength[ReverbNode::kCombCount];
    int32_t combIndex[ReverbNode::kCombCount] = {};
    Quad combState[ReverbNode::kCombCount] = {};
    for (int j = 0; j < ReverbNode::kCombCount; ++j) {
        combLength[j] = static_cast<int32_t>(std::ceil(kReverbCombLengthMs[j] * static_cast<double>(sampleRate) / 1000.0)) + 1;
        combs[j].assign(static_cast<std::size_t>(combLength[j]), Quad{});
    }
    std::vector<float> allPass[2][2];
    int32_t allPassIndex[2][2] = {};
    for (int c = 0; c < 2; ++c)
        for (int st = 0; st < 2; ++st) allPass[c][st].assign(static_cast<std::size_t>(node.allPassLength(c, st)), 0.0f);

    const auto wrap = [length](int32_t index) { return static_cast<std::size_t>(index < 0 ? index + length : index); };
    const Quad dampLanes = splat(damp), keepLanes = splat(1.0f - damp), half = splat(0.5f);
    const Quad dryLanes = splat(1.0f - mix), mixLanes = splat(mix), levelLanes = splat(level);
    Quad tapGain[ReverbNode::kEarlyTapCount];
    for (int t = 0; t < ReverbNode::kEarlyTapCount; ++t) tapGain[t] = splat(kReverbEarlyTapGain[t]);
    int32_t preIndex = 0;
    // The node's parts feed one another forward only (each keeps its own feedback inside), so a
    // chunk runs part by part: each part's samples, states and lines follow the node's order, and
    // the short loops keep their few recurrences apart.
    constexpr std::size_t kChunk = 256;
    Quad dry[kChunk], tap[kChunk], earlySum[kChunk], sum[kChunk];
    float signal[2][kChunk];
    for (std::size_t offset = 0; offset < left.size(); offset += kChunk) {
        const std::size_t n = std::min(kChunk, left.size() - offset);
        float* outL = left.data() + offset;
        float* outR = right.data() + offset;
        for (std::size_t i = 0; i < n; ++i) {
            dry[i] = Quad{outL[i], outR[i], 0.0f, 0.0f};
            const Quad u = sanitizeLanes(inputFilter.process(sanitizeLanes(dry[i])));
            preLine[static_cast<std::size_t>(preIndex)] = u;
            tap[i] = preLine[wrap(preIndex - pre)];
            Quad e = splat(0.0f);
            for (int t = 0; t < ReverbNode::kEarlyTapCount; ++t) e += tapGain[t] * preLine[wrap(preIndex - early[t] - pre)];
            earlySum[i] = e;
            if (++preIndex == length) preIndex = 0;
        }
        for (std::size_t i = 0; i < n; ++i) {
            Quad total = splat(0.0f);
            for (int j = 0; j < ReverbNode::kCombCount; ++j) {
                Quad& slot = combs[j][static_cast<std::size_t>(combIndex[j])];
                const Quad y = slot;
                combState[j] = sanitizeLanes(dampLanes * combState[j] + keepLanes * y);
                slot = sanitizeLanes(gains[j] * combState[j] + tap[i]);
                if (++combIndex[j] == combLength[j]) combIndex[j] = 0;
                total += y;
            }
            sum[i] = total;
        }
        for (int c = 0; c < 2; ++c) {
            std::vector<float>& first = allPass[c][0];
            std::vector<float>& second = allPass[c][1];
            int32_t& firstIndex = allPassIndex[c][0];
            int32_t& secondIndex = allPassIndex[c][1];
            for (std::size_t i = 0; i < n; ++i) {
                float v = sum[i][c];
                {
                    const float b = first[static_cast<std::size_t>(firstIndex)];
                    const float o = b - 0.5f * v;
                    first[static_cast<std::size_t>(firstIndex)] = sanitizeSample(0.5f * o + v);
                    if (++firstIndex == static_cast<int32_t>(first.size())) firstIndex = 0;
                    v = sanitizeSample(o);
                }
                {
                    const float b = second[static_cast<std::size_t>(secondIndex)];
                    const float o = b - 0.5f * v;
                    second[static_cast<std::size_t>(secondIndex)] = sanitizeSample(0.5f * o + v);
                    if (++secondIndex == static_cast<int32_t>(second.size())) secondIndex = 0;
                    v = sanitizeSample(o);
                }
                signal[c][i] = v;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Quad sig = {signal[0][i], signal[1][i], 0.0f, 0.0f};
            Quad wet = sanitizeLanes(half * earlySum[i] + sig);
            wet = sanitizeLanes(outputFilter.process(wet));
            const Quad y = (dryLanes * dry[i] + wet * mixLanes) * levelLanes;
            outL[i] = y[0];
            outR[i] = y[1];
        }
    }
}

// Builds the three nodes, prepares those that run and plays the signal in place through them:
// one second of silence first, then the channels block by block.
void renderThrough(std::vector<float>& left, std::vector<float>& right, double rate, const EffectMatchSettings& s,
                   bool chorusRuns, bool delayRuns, bool reverbRuns) {
    if (reverbRuns && !chorusRuns && !delayRuns && reverbSettingsFinite(s) && left.size() == right.size()) {
        renderReverbInLanes(left, right, rate, s);
        return;
    }
    // Tails in the denormal range would make the render many times slower, as on the live path.
    platform::ScopedDenormalFlush flush;
    dsp::nodes::ChorusNode chorus;
    dsp::nodes::DelayNode delay;
    dsp::nodes::ReverbNode reverb;
    applySettingsToNodes(chorus, s, delay, reverb);
    AudioConfig config;
    config.sampleRate = rate;
    config.blockFrames = kRenderBlock;
    config.channels = 2;
    if (chorusRuns) chorus.prepare(config);
    if (delayRuns) delay.prepare(config);
    if (reverbRuns) reverb.prepare(config);
    applySettingsToNodes(chorus, s, delay, reverb);
    auto run = [&](AudioBufferView& view) {
        if (chorusRuns) chorus.process(view);
        if (delayRuns) delay.process(view);
        if (reverbRuns) reverb.process(view);
    };
    std::array<float, kRenderBlock> scratchA{}, scratchB{};
    float* channels[2] = {scratchA.data(), scratchB.data()};
    const std::size_t warmBlocks = renderWarmUpBlocks(rate);
    for (std::size_t b = 0; b < warmBlocks; ++b) {
        scratchA.fill(0.0f);
        scratchB.fill(0.0f);
        AudioBufferView view{channels, 2, kRenderBlock};
        run(view);
    }
    for (std::size_t offset = 0; offset < left.size(); offset += kRenderBlock) {
        float* block[2] = {left.data() + offset, right.data() + offset};
        AudioBufferView view{block, 2, static_cast<int32_t>(std::min<std::size_t>(kRenderBlock, left.size() - offset))};
        run(view);
    }
}

}  // namespace

StagedRender renderBeforeReverb(const float* signal, std::size_t length, double rate, const EffectMatchSettings& s,
                                std::size_t tail) {
    StagedRender staged;
    staged.rate = rate;
    staged.left.assign(length + tail, 0.0f);
    if (length > 0) std::copy_n(signal, length, staged.left.begin());
    staged.right = staged.left;
    // The chorus and delay of silence are exact zeros, so the reverb's own warm-up in the second
    // part sees what it would have seen behind them.
    if (s.chorusOn || s.delayOn) renderThrough(staged.left, staged.right, rate, s, s.chorusOn, s.delayOn, false);
    return staged;
}

std::vector<float> renderReverbOver(const StagedRender& staged, const EffectMatchSettings& s) {
    std::vector<float> out = staged.left;
    if (s.reverbOn) {
        std::vector<float> second = staged.right;
        renderThrough(out, second, staged.rate, s, false, false, true);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = (out[i] + second[i]) * 0.5f;
    } else if (s.chorusOn || s.delayOn) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = (out[i] + staged.right[i]) * 0.5f;
    }
    return out;
}

namespace {

bool sameWetKey(const EffectMatchSettings& a, const EffectMatchSettings& b) {
    return a.reverbDecayMs == b.reverbDecayMs && a.reverbPreDelayMs == b.reverbPreDelayMs &&
           a.reverbDampingPercent == b.reverbDampingPercent && a.reverbHighCutHz == b.reverbHighCutHz &&
           a.reverbLowCutHz == b.reverbLowCutHz && a.reverbLevelDb == b.reverbLevelDb;
}

bool allFinite(const std::vector<float>& x) {
    for (float v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

ReverbWetCache::ReverbWetCache(const StagedRender& staged, std::size_t capacity)
    : staged_(staged), capacity_(std::max<std::size_t>(1, capacity)), finite_(allFinite(staged.left) && allFinite(staged.right)) {}

std::vector<float> ReverbWetCache::render(const EffectMatchSettings& s) {
    // At 0 dB the node's level gain is exactly 1, so a full-mix render is the wet signal itself
    // (up to the sign of a zero, which no later stage can see).
    if (!s.reverbOn || !finite_ || dbToGain(static_cast<float>(s.reverbLevelDb)) != 1.0f) return renderReverbOver(staged_, s);
    Entry* hit = nullptr;
    for (Entry& e : entries_)
        if (sameWetKey(e.key, s)) hit = &e;
    if (!hit) {
        if (entries_.size() < capacity_) {
            entries_.emplace_back();
            hit = &entries_.back();
        } else {
            hit = &*std::min_element(entries_.begin(), entries_.end(),
                                     [](const Entry& a, const Entry& b) { return a.used < b.used; });
        }
        hit->key = s;
        hit->key.reverbMixPercent = 100.0;
        hit->left = staged_.left;
        hit->right = staged_.right;
        renderThrough(hit->left, hit->right, staged_.rate, hit->key, false, false, true);
    }
    hit->used = ++clock_;
    // The node's own mix: the clamped percentage over 100, and its output expression.
    const float m = dsp::nodes::clampParameter(static_cast<float>(s.reverbMixPercent), 0.0f, 100.0f) / 100.0f;
    const float level = 1.0f;
    std::vector<float> out(staged_.left.size());
    const float* xl = staged_.left.data();
    const float* xr = staged_.right.data();
    const float* wl = hit->left.data();
    const float* wr = hit->right.data();
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float l = ((1.0f - m) * xl[i] + wl[i] * m) * level;
        const float r = ((1.0f - m) * xr[i] + wr[i] * m) * level;
        out[i] = (l + r) * 0.5f;
    }
    return out;
}

std::vector<float> renderCandidate(const float* signal, std::size_t length, double rate, const EffectMatchSettings& s,
                                   std::size_t tail) {
    if (!s.chorusOn && !s.delayOn && !s.reverbOn) {
        std::vector<float> out(length + tail, 0.0f);
        if (length > 0) std::copy_n(signal, length, out.begin());
        return out;
    }
    return renderReverbOver(renderBeforeReverb(signal, length, rate, s, tail), s);
}

EnvelopeDecayAnalysis renderEnvelopeWithoutDelay(const std::vector<float>& signal, double rate, EffectMatchSettings settings) {
    settings.delayOn = false;
    return analyseEnvelopeDecay(renderCandidate(signal.data(), signal.size(), rate, settings, 0), rate);
}

std::size_t renderWarmUpBlocks(double rate) {
    const std::size_t whole = samplesFor(rate, 1.0);
    return (whole + kRenderBlock - 1) / kRenderBlock;
}

std::pair<int, int> bandBinRange(int band, double rate) {
    const double a = std::pow(2.0, 1.0 / 6.0);
    const double fc = kBandCentres[band];
    const int first = std::max(1, static_cast<int>(fc / a * 1024.0 / rate));
    const int last = std::min(512, std::max(first, static_cast<int>(fc * a * 1024.0 / rate)));
    return {first, last};
}

BandSpectrogram bandSpectrogram(const std::vector<float>& x, double rate) {
    BandSpectrogram frames;
    // At least one sample: below about 94 Hz the hop would be 0 and the frames never advance.
    const std::size_t hop = static_cast<std::size_t>(std::max(1, static_cast<int>(rate * 0.0107)));
    const std::vector<double> window = hannWindow(1024);
    std::pair<int, int> ranges[kBandCount];
    for (int b = 0; b < kBandCount; ++b) ranges[b] = bandBinRange(b, rate);
    std::vector<Complex> buf(1024);
    for (std::size_t s = 0; s + 1024 <= x.size(); s += hop) {
        for (std::size_t i = 0; i < 1024; ++i) buf[i] = Complex(x[s + i] * window[i], 0.0);
        cachedFft(buf, false);
        std::vector<double> levels(kBandCount);
        for (int b = 0; b < kBandCount; ++b) {
            double sum = 0.0;
            for (int k = ranges[b].first; k <= ranges[b].second; ++k) sum += std::norm(buf[static_cast<std::size_t>(k)]);
            levels[static_cast<std::size_t>(b)] = 10.0 * std::log10(sum + 1e-20);
        }
        frames.push_back(std::move(levels));
    }
    return frames;
}

}  // namespace tavrix
