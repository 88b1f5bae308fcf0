/*
 * Makes test signals, drives them through any audio node in blocks and measures what comes out. A
 * generated vector goes to render, which copies it piece by piece into a Block, lets the node
 * overwrite it in place and collects each channel's output for the level and peak helpers. The
 * helpers keep no state between calls, so equal arguments give equal signals.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/audio_node.h"
#include "core/audio_types.h"

namespace tavrix::test {

// Owns deinterleaved channels and hands out a view over the first `frames` of them.
class Block {
public:
    // The pointers are taken after all channels exist and stay valid while no channel is resized.
    Block(int channels, int frames) : data_(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames))) {
        for (auto& c : data_) ptrs_.push_back(c.data());
    }
    // A negative count means the whole block. A given count must not exceed the block's length,
    // and the view must not outlive the Block.
    AudioBufferView view(int frames = -1) {
        AudioBufferView v;
        v.channels = ptrs_.data();
        v.channelCount = static_cast<int32_t>(ptrs_.size());
        v.frameCount = frames < 0 ? static_cast<int32_t>(data_[0].size()) : frames;
        return v;
    }
    std::vector<float>& operator[](int c) { return data_[static_cast<size_t>(c)]; }
    int channels() const { return static_cast<int>(data_.size()); }
    int frames() const { return static_cast<int>(data_[0].size()); }
    void fill(float v) {
        for (auto& c : data_) std::fill(c.begin(), c.end(), v);
    }

private:
    std::vector<std::vector<float>> data_;
    std::vector<float*> ptrs_;
};

inline AudioConfig config(double rate = 48000.0, int block = 512, int channels = 2) {
    AudioConfig c;
    c.sampleRate = rate;
    c.blockFrames = block;
    c.channels = channels;
    return c;
}

// Runs a whole signal through a node in blocks of `block` frames; every channel gets `input`.
inline std::vector<std::vector<float>> render(IAudioNode& node, const std::vector<float>& input, int channels,
                                               int block) {
    std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(input.size()));
    Block b(channels, block);
    for (size_t start = 0; start < input.size(); start += static_cast<size_t>(block)) {
        // The last block is shortened, not padded: 1000 samples in blocks of 512 run as 512 and
        // 488, so nodes also meet a partial block.
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), input.size() - start));
        for (int c = 0; c < channels; ++c) std::copy_n(input.begin() + static_cast<long>(start), n, b[c].begin());
        auto v = b.view(n);
        node.process(v);
        for (int c = 0; c < channels; ++c) std::copy_n(b[c].begin(), n, out[static_cast<size_t>(c)].begin() + static_cast<long>(start));
    }
    return out;
}

inline std::vector<float> sine(float hz, float amplitude, int frames, double rate = 48000.0) {
    std::vector<float> s(static_cast<size_t>(frames));
    // The phase is computed in double from the index, so rounding does not build up over long
    // signals.
    for (int i = 0; i < frames; ++i)
        s[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
    return s;
}

// Needs at least one frame, as the first sample is written unconditionally.
inline std::vector<float> impulse(int frames, float amplitude = 1.0f) {
    std::vector<float> s(static_cast<size_t>(frames), 0.0f);
    s[0] = amplitude;
    return s;
}

// Level in dB of the RMS of x over [from, to).
inline double rmsDb(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    // Taking 10 log10 of the mean square equals 20 log10 of the RMS. The floor of 1e-30 turns
    // silence into -300 dB instead of minus infinity.
    return 10.0 * std::log10(std::max(1e-30, sum / static_cast<double>(to - from)));
}

inline size_t argMaxAbs(const std::vector<float>& x, size_t from, size_t to) {
    // Equal peaks yield the earliest index, and an empty range returns from.
    size_t best = from;
    for (size_t i = from; i < to; ++i)
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    return best;
}

}  // namespace tavrix::test

namespace tavrix::test {

// Deterministic white noise in [-amplitude, amplitude).
inline std::vector<float> noise(int frames, float amplitude = 1.0f, uint32_t seed = 12345u) {
    std::vector<float> s(static_cast<size_t>(frames));
    uint32_t state = seed;
    for (auto& v : s) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence everywhere.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly. Divided by 2^23 they span 0 to just under 2, so a
        // value of 8388608 maps to 0.
        v = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return s;
}

inline bool allFinite(const std::vector<float>& x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

inline float maxAbs(const std::vector<float>& x) {
    float m = 0.0f;
    // A NaN loses this comparison and is passed over, so allFinite has to be checked separately.
    for (float v : x) m = std::max(m, std::fabs(v));
    return m;
}

}  // namespace tavrix::test
