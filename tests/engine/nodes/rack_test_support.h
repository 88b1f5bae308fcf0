#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "core/audio_node.h"
#include "nodes/rack80_presets.h"

// Measuring helpers shared by the wah, phaser and Dero 80 tests.
namespace tavrix::rack_test {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// Owns deinterleaved channels and hands out a view over the first `frames` frames.
struct Buffers {
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;

    Buffers(int channels, int frames) : data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames))) {
        for (auto& ch : data) pointers.push_back(ch.data());
    }
    AudioBufferView view(int frames) {
        return AudioBufferView{pointers.data(), static_cast<int32_t>(pointers.size()), frames};
    }
    float* operator[](int c) { return data[static_cast<size_t>(c)].data(); }
};

// Runs `node` over a mono signal copied to `channels` channels in blocks; returns channel 0.
inline std::vector<float> runSignal(IAudioNode& node, const std::vector<float>& in, int channels = 2, int block = 256,
                                    std::vector<float>* secondChannel = nullptr) {
    Buffers b(channels, block);
    std::vector<float> out(in.size());
    if (secondChannel) secondChannel->assign(in.size(), 0.0f);
    for (size_t start = 0; start < in.size(); start += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min(in.size() - start, static_cast<size_t>(block)));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i) b[c][i] = in[start + static_cast<size_t>(i)];
        AudioBufferView v = b.view(n);
        node.process(v);
        for (int i = 0; i < n; ++i) {
            out[start + static_cast<size_t>(i)] = b[0][i];
            if (secondChannel && channels > 1) (*secondChannel)[start + static_cast<size_t>(i)] = b[1][i];
        }
    }
    return out;
}

inline std::vector<float> sine(double hz, double sampleRate, int frames, float amplitude = 0.5f) {
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) s[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / sampleRate));
    return s;
}

inline std::vector<float> noise(int frames, float amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> s(static_cast<size_t>(frames));
    for (auto& x : s) x = d(rng);
    return s;
}

inline double rms(const std::vector<float>& s, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(std::max<size_t>(1, to - from)));
}

inline double toDb(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

// Gain in dB of a sine at hz through a freshly made node: the node settles for `settle` frames,
// then the output level is compared with the input level over `measure` frames.
inline double sineGainDb(const std::function<std::unique_ptr<IAudioNode>()>& make, double hz, double sampleRate,
                         int settle = 9600, int measure = 9600) {
    const auto node = make();
    const auto in = sine(hz, sampleRate, settle + measure, 0.1f);
    const auto out = runSignal(*node, in);
    return toDb(rms(out, static_cast<size_t>(settle), in.size()) / rms(in, static_cast<size_t>(settle), in.size()));
}

inline std::array<dsp::nodes::Rack80Preset, dsp::nodes::kRack80PresetCount> rack80FactoryPresets() {
    std::array<dsp::nodes::Rack80Preset, dsp::nodes::kRack80PresetCount> presets{};
    dsp::nodes::makeRack80FactoryPresets(presets);
    return presets;
}

}  // namespace tavrix::rack_test
