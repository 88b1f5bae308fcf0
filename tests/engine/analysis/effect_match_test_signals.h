#pragma once

// A dry guitar-like recording for the effect-match tests: plucked notes at irregular times and
// pitches over a pick-noise bed, so that neither the note pattern nor the pitches repeat at a
// fixed period.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/analysis/tone_match_test_signals.h"

namespace tavrix::test {

inline std::vector<float> dryPlaying(std::size_t count, double rate, uint64_t seed = 1, float bed = 0.03f) {
    std::vector<float> out = noise(count, seed + 100, bed);
    uint64_t state = seed * 2862933555777941757ULL + 3037000493ULL;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    double t = 0.05;
    while (t < static_cast<double>(count) / rate) {
        const double f0 = 146.83 * std::pow(2.0, std::floor(uniform() * 24.0) / 12.0);
        const double length = 0.25 + 0.9 * uniform();
        const double amp = 0.15 + 0.2 * uniform();
        const std::size_t start = static_cast<std::size_t>(t * rate);
        const std::size_t n = static_cast<std::size_t>(length * rate);
        for (std::size_t i = 0; i < n && start + i < count; ++i) {
            const double tt = static_cast<double>(i) / rate;
            double v = 0.0;
            for (int k = 1; k <= 12 && k * f0 < 0.45 * rate; ++k)
                v += std::sin(2.0 * std::numbers::pi * k * f0 * tt + k) / k * std::exp(-tt * (2.0 + 0.8 * k));
            // Notes stop short (a muted string), so the dry decay is quick.
            const double release = std::min(1.0, static_cast<double>(n - i) / (0.01 * rate));
            out[start + i] += static_cast<float>(amp * v * release);
        }
        t += length + 0.05 + 0.4 * uniform();
    }
    return out;
}

}  // namespace tavrix::test
