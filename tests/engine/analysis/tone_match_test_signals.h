#pragma once

// Deterministic recordings for the tone-match tests: noise, a guitar-like performance and a
// peaking EQ to colour it.

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace tavrix::test {

// The rate every analysis test records and measures at.
inline constexpr double kRate = 48000.0;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Uniform noise in [-1, 1) from a fixed linear congruential sequence.
inline std::vector<float> noise(std::size_t count, uint64_t seed, float amplitude = 1.0f) {
    std::vector<float> out(count);
    uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    for (float& v : out) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double u = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
        v = amplitude * static_cast<float>(2.0 * u - 1.0);
    }
    return out;
}

// Plucked notes every half second (harmonics falling as 1/k, upper ones decaying faster) over a
// pick-noise bed, so that every region from 60 Hz to 12 kHz carries power.
inline std::vector<float> guitarLike(std::size_t count, double rate, uint64_t seed = 7) {
    std::vector<float> out = noise(count, seed, 0.05f);
    const double notes[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 220.0, 164.81};
    const std::size_t noteLength = static_cast<std::size_t>(rate / 2);
    for (std::size_t start = 0, n = 0; start < count; start += noteLength, ++n) {
        const double f0 = notes[n % 8];
        for (std::size_t i = 0; i < noteLength && start + i < count; ++i) {
            const double t = static_cast<double>(i) / rate;
            double v = 0.0;
            for (int k = 1; k <= 40 && k * f0 < rate / 2; ++k)
                v += std::exp(-t * (1.5 + 0.4 * k)) / k * std::sin(2.0 * std::numbers::pi * f0 * k * t + 0.37 * k);
            out[start + i] += static_cast<float>(0.25 * v);
        }
    }
    return out;
}

// Peaking EQ biquad (direct form I, double state).
struct PeakingEq {
    double b0, b1, b2, a1, a2;
    PeakingEq(double rate, double f0, double gainDb, double q) {
        const double a = std::pow(10.0, gainDb / 40.0);
        const double w = 2.0 * std::numbers::pi * f0 / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha / a;
        b0 = (1.0 + alpha * a) / a0;
        b1 = -2.0 * std::cos(w) / a0;
        b2 = (1.0 - alpha * a) / a0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha / a) / a0;
    }
    std::vector<float> apply(const std::vector<float>& in) const {
        std::vector<float> out(in.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double x = in[i];
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            out[i] = static_cast<float>(y);
        }
        return out;
    }
    double responseDb(double f, double rate) const {
        const double w = 2.0 * std::numbers::pi * f / rate;
        const double cr = std::cos(w), ci = -std::sin(w), c2r = std::cos(2 * w), c2i = -std::sin(2 * w);
        const double nr = b0 + b1 * cr + b2 * c2r, ni = b1 * ci + b2 * c2i;
        const double dr = 1.0 + a1 * cr + a2 * c2r, di = a1 * ci + a2 * c2i;
        return 10.0 * std::log10((nr * nr + ni * ni) / (dr * dr + di * di));
    }
};

}  // namespace tavrix::test
