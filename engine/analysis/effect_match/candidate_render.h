#pragma once

// Candidate settings played through the rig's own chorus, delay and reverb nodes, and the
// third-octave band spectrogram by which renders are compared.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/effect_match/effect_match_types.h"
#include "analysis/effect_match/reverb_decay.h"
#include "analysis/effect_match/signal_features.h"

namespace tavrix {

namespace dsp::nodes {
class ChorusNode;
class DelayNode;
class ReverbNode;
}  // namespace dsp::nodes

inline constexpr int kBandCount = 20;

// Renders with flush-to-zero set for its duration; the settings' on-flags choose the nodes.
std::vector<float> renderCandidate(const float* signal, std::size_t length, double rate, const EffectMatchSettings& settings,
                                   std::size_t tail);
// A render in two parts: the chorus and delay, kept per channel, then the reverb and the average
// of the channels. Renders that differ only in their reverb values share the first part; the
// result is the same, sample for sample, as renderCandidate's.
struct StagedRender {
    std::vector<float> left;
    std::vector<float> right;
    double rate = 0.0;
};
StagedRender renderBeforeReverb(const float* signal, std::size_t length, double rate, const EffectMatchSettings& settings,
                                std::size_t tail);
std::vector<float> renderReverbOver(const StagedRender& staged, const EffectMatchSettings& settings);

// renderReverbOver for searches that try many reverb mixes: the reverb's wet part depends on
// every reverb value but the mix, so it is rendered once (at full mix) and the node's own mix
// arithmetic is applied to it. The answer is renderReverbOver's, sample for sample; settings the
// shortcut cannot reproduce exactly (a level other than 0 dB, a non-finite input) render in full.
class ReverbWetCache {
public:
    explicit ReverbWetCache(const StagedRender& staged, std::size_t capacity = 4);
    std::vector<float> render(const EffectMatchSettings& settings);

private:
    struct Entry {
        EffectMatchSettings key;
        std::vector<float> left, right;
        uint64_t used = 0;
    };
    const StagedRender& staged_;
    std::size_t capacity_;
    bool finite_;
    uint64_t clock_ = 0;
    std::vector<Entry> entries_;
};

void applySettingsToNodes(dsp::nodes::ChorusNode& chorus, const EffectMatchSettings& settings, dsp::nodes::DelayNode& delay,
                          dsp::nodes::ReverbNode& reverb);
EnvelopeDecayAnalysis renderEnvelopeWithoutDelay(const std::vector<float>& signal, double rate, EffectMatchSettings settings);
BandSpectrogram bandSpectrogram(const std::vector<float>& signal, double rate);
// Silent 512-frame blocks that settle the nodes before a render: one second, rounded up.
std::size_t renderWarmUpBlocks(double rate);
// First and last bin of band b (0..19) of the 1024-point transform at rate.
std::pair<int, int> bandBinRange(int band, double rate);

}  // namespace tavrix
