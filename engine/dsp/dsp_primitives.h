#pragma once

#include <cmath>
#include <cstdint>

// Value types and sample functions shared by the engine core and every node. They hold no
// resources, allocate nothing and take no lock, so they are safe on the audio thread.
namespace tavrix {

// Ramp length in samples for a duration: max(1, trunc(rate x ms / 1000)) in single precision.
inline int32_t rampLengthFor(double sampleRate, float ms) {
    const float samples = static_cast<float>(sampleRate) * ms / 1000.0f;
    if (!(samples >= 1.0f)) return 1;  // also catches NaN
    if (samples >= 2147483520.0f) return 2147483520;
    return static_cast<int32_t>(samples);
}

inline float dbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

// Float to int conversion that is defined for every input: NaN gives fallback, out-of-range values
// saturate. Use it wherever a parameter value becomes an index.
inline int32_t saturatingToInt(float v, int32_t fallback = 0) {
    if (std::isnan(v)) return fallback;
    if (v >= 2147483520.0f) return 2147483520;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Linear parameter ramp. next() is called once per sample frame.
struct LinearRamp {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int32_t length = 1;
    int32_t remaining = 0;

    void reset(float value, int32_t lengthSamples) {
        current = value;
        target = value;
        step = 0.0f;
        remaining = 0;
        length = lengthSamples;
    }

    void setTarget(float v) {
        if (v == target) return;
        target = v;
        remaining = length;
        step = (v - current) / static_cast<float>(length);
    }

    // next() would return the target from now on.
    bool settled() const { return remaining <= 0 && current == target; }

    float next() {
        if (remaining > 0) {
            current += step;
            --remaining;
        } else {
            current = target;
        }
        return current;
    }

    bool isSettled() const { return remaining <= 0; }
};

// Second-order section, direct form I; coefficients stored divided by a0.
struct Biquad {
    enum Type : int { LowPass = 0, HighPass = 1, Peak = 2, LowShelf = 3, HighShelf = 4 };

    float sampleRate = 48000.0f;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;

    float process(float x) {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void resetState() { x1 = x2 = y1 = y2 = 0.0f; }

    // Sets the coefficients for sampleRate; keeps the filter memory. Unknown types leave them as they are.
    void design(int type, float f0, float q, float gainDb);
};

// [any thread] tanh of n values in place, each within a unit of the last float place of the
// exact value: with AVX2 four at a time through a double exponential of our own, else one at a
// time through the library's. +-1 beyond 20; NaN stays NaN.
void tanhBlock(float* values, int32_t n);

// [any thread] cos, sin, 2^x and tan of n values in place, each within a unit of the last float place
// of the exact value, four at a time with AVX2 (through double-precision series of our own), else
// through the library's functions. tanBlock takes |x| below pi/2, exp2Block results that are
// normal floats.
void cosBlock(float* values, int32_t n);
void sinBlock(float* values, int32_t n);
void exp2Block(float* values, int32_t n);
void tanBlock(float* values, int32_t n);

// 0 for non-finite values and for |v| < 1e-15; v otherwise.
inline float sanitizeSample(float v) {
    if (!std::isfinite(v) || std::fabs(v) < 1e-15f) return 0.0f;
    return v;
}

// Four-point Catmull-Rom read of a circular buffer of length len at 0 <= pos < len.
inline float readCubic(const float* buffer, int32_t len, float pos) {
    const int32_t i = static_cast<int32_t>(pos);
    const float f = pos - static_cast<float>(i);
    auto at = [&](int32_t k) {
        k %= len;
        if (k < 0) k += len;
        return buffer[k];
    };
    // Away from the ends the four points need no wrapping (and no divisions).
    float y0, y1, y2, y3;
    if (i >= 1 && i < len - 2) {
        y0 = buffer[i - 1];
        y1 = buffer[i];
        y2 = buffer[i + 1];
        y3 = buffer[i + 2];
    } else {
        y0 = at(i - 1);
        y1 = at(i);
        y2 = at(i + 1);
        y3 = at(i + 2);
    }
    const float c1 = 0.5f * (y2 - y0);
    const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const float c3 = 1.5f * (y1 - y2) + 0.5f * (y3 - y0);
    return ((c3 * f + c2) * f + c1) * f + y1;
}

}  // namespace tavrix
