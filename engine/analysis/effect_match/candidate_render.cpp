#include "analysis/effect_match/candidate_render.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/audio_types.h"
#include "nodes/chorus_node.h"
#include "dsp/dsp_primitives.h"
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

// Builds the three nodes, prepares those that run and plays the signal in place through them:
// one second of silence first, then the channels block by block.
void renderThrough(std::vector<float>& left, std::vector<float>& right, double rate, const EffectMatchSettings& s,
                   bool chorusRuns, bool delayRuns, bool reverbRuns) {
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
