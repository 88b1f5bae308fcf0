#include "analysis/effect_match/candidate_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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

// The reverb alone over two equal channels. The node's two channels differ only in their
// all-passes: the input filter, pre-delay, early taps and combs see the same samples and hold the
// same values, so they run once here and feed both all-pass chains. Every operation is the node's
// own, in its order. The node's settled values (comb gains, damping, pre-delay, cut-offs, mix and
// level) are read from a node taken through the same warm-up without channels: its ramps move
// exactly as in a full render, and silence leaves every line and filter memory at +0, as fresh.
void renderReverbOverEqualChannels(std::vector<float>& left, std::vector<float>& right, double rate, const EffectMatchSettings& s) {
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
    float gains[ReverbNode::kCombCount];
    for (int j = 0; j < ReverbNode::kCombCount; ++j) gains[j] = node.combGain(0, j);
    int32_t early[ReverbNode::kEarlyTapCount];
    for (int t = 0; t < ReverbNode::kEarlyTapCount; ++t) early[t] = saturatingToInt(sampleRate * kReverbEarlyTapSeconds[t]);

    Biquad highPass, lowPass[2];
    highPass.sampleRate = lowPass[0].sampleRate = lowPass[1].sampleRate = sampleRate;
    dsp::nodes::designHighPass(highPass, node.appliedLowCutHz());
    dsp::nodes::designLowPass(lowPass[0], node.appliedHighCutHz());
    dsp::nodes::designLowPass(lowPass[1], node.appliedHighCutHz());

    std::vector<float> preLine(static_cast<std::size_t>(length), 0.0f);
    std::vector<float> combs[ReverbNode::kCombCount];
    int32_t combIndex[ReverbNode::kCombCount] = {};
    float combState[ReverbNode::kCombCount] = {};
    for (int j = 0; j < ReverbNode::kCombCount; ++j)
        combs[j].assign(static_cast<std::size_t>(std::ceil(kReverbCombLengthMs[j] * static_cast<double>(sampleRate) / 1000.0)) + 1, 0.0f);
    std::vector<float> allPass[2][2];
    int32_t allPassIndex[2][2] = {};
    for (int c = 0; c < 2; ++c)
        for (int st = 0; st < 2; ++st) allPass[c][st].assign(static_cast<std::size_t>(node.allPassLength(c, st)), 0.0f);

    const auto wrap = [length](int32_t index) { return index < 0 ? index + length : index; };
    int32_t preIndex = 0;
    float* out[2] = {left.data(), right.data()};
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float x = left[i];
        const float u = sanitizeSample(highPass.process(sanitizeSample(x)));
        preLine[static_cast<std::size_t>(preIndex)] = u;
        const float tap = preLine[static_cast<std::size_t>(wrap(preIndex - pre))];
        float earlySum = 0.0f;
        for (int t = 0; t < ReverbNode::kEarlyTapCount; ++t)
            earlySum += kReverbEarlyTapGain[t] * preLine[static_cast<std::size_t>(wrap(preIndex - early[t] - pre))];
        float sum = 0.0f;
        for (int j = 0; j < ReverbNode::kCombCount; ++j) {
            std::vector<float>& comb = combs[j];
            const float y = comb[static_cast<std::size_t>(combIndex[j])];
            combState[j] = sanitizeSample(damp * combState[j] + (1.0f - damp) * y);
            comb[static_cast<std::size_t>(combIndex[j])] = sanitizeSample(gains[j] * combState[j] + tap);
            if (++combIndex[j] == static_cast<int32_t>(comb.size())) combIndex[j] = 0;
            sum += y;
        }
        for (int c = 0; c < 2; ++c) {
            float signal = sum;
            for (int st = 0; st < 2; ++st) {
                std::vector<float>& ap = allPass[c][st];
                int32_t& index = allPassIndex[c][st];
                const float b = ap[static_cast<std::size_t>(index)];
                const float o = b - 0.5f * signal;
                ap[static_cast<std::size_t>(index)] = sanitizeSample(0.5f * o + signal);
                if (++index == static_cast<int32_t>(ap.size())) index = 0;
                signal = sanitizeSample(o);
            }
            float wet = sanitizeSample(0.5f * earlySum + signal);
            wet = sanitizeSample(lowPass[c].process(wet));
            out[c][i] = ((1.0f - mix) * x + wet * mix) * level;
        }
        if (++preIndex == length) preIndex = 0;
    }
}

// Builds the three nodes, prepares those that run and plays the signal in place through them:
// one second of silence first, then the channels block by block.
void renderThrough(std::vector<float>& left, std::vector<float>& right, double rate, const EffectMatchSettings& s,
                   bool chorusRuns, bool delayRuns, bool reverbRuns) {
    if (reverbRuns && !chorusRuns && !delayRuns && reverbSettingsFinite(s) && left.size() == right.size() &&
        (left.empty() || std::memcmp(left.data(), right.data(), left.size() * sizeof(float)) == 0)) {
        renderReverbOverEqualChannels(left, right, rate, s);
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
