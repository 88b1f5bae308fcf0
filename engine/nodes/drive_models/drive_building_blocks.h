#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/audio_types.h"
#include "dsp/dsp_primitives.h"
#include "dsp/filter_designs.h"

// The decibel envelope follower and the oversampler that the drive models share; their filter
// designs are the effect nodes' (filter_designs.h).
namespace tavrix::dsp::nodes {

// Non-finite samples become 0, so one bad sample cannot leave a filter or envelope memory stuck.
inline float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// tanh through one double-precision exp: float-accurate and several times faster than the
// library's float tanh, which goes through expm1f. NaN stays NaN.
inline float driveTanh(float x) {
    if (std::fabs(x) > 20.0f) return std::copysign(1.0f, x);
    const double e = std::exp(2.0 * static_cast<double>(x));
    return static_cast<float>((e - 1.0) / (e + 1.0));
}

// Gives dst the coefficients of src (the same design for the other channel) without its memory.
inline void copyCoefficients(Biquad& dst, const Biquad& src) {
    dst.b0 = src.b0;
    dst.b1 = src.b1;
    dst.b2 = src.b2;
    dst.a1 = src.a1;
    dst.a2 = src.a2;
}

// One-pole follower of the input level in decibels.
struct DbEnvelope {
    float envelopeDb = -100.0f;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;

    // [control thread]
    void prepare(float rate, float attackSeconds, float releaseSeconds) {
        envelopeDb = -100.0f;
        attackCoef = std::exp(-1.0f / (rate * attackSeconds));
        releaseCoef = std::exp(-1.0f / (rate * releaseSeconds));
    }

    // [any thread] Level of a sample in dB, floored at -120; a non-finite sample counts as silence.
    static float levelDb(float x) { return 20.0f * std::log10(std::max(1e-6f, std::fabs(finiteOrZero(x)))); }

    // [audio thread]
    float step(float x) { return stepDb(levelDb(x)); }
    // [audio thread] The same step for a level already in dB.
    float stepDb(float e) {
        const float coef = e > envelopeDb ? attackCoef : releaseCoef;
        envelopeDb = (envelopeDb - e) * coef + e;
        return envelopeDb;
    }
};

// Remembers the last argument and result of an expensive pure function of one value, so that
// a control that holds still costs nothing per frame. NaN never matches, so it is recomputed.
struct CachedValue {
    float argument = std::numeric_limits<float>::quiet_NaN();
    float result = 0.0f;

    template <class F>
    float get(float arg, F&& f) {
        if (!(arg == argument)) {
            argument = arg;
            result = f(arg);
        }
        return result;
    }
    void invalidate() { argument = std::numeric_limits<float>::quiet_NaN(); }
};

// Up buffers and anti-alias sections of a drive model that clips at factor x the engine rate.
struct DriveOversampler {
    std::vector<float> upBuffer[2];
    Biquad stage1[2];
    Biquad stage2[2];
    float previous[2] = {0.0f, 0.0f};
    int32_t blockSize = 0;

    // [control thread] Buffers of factor x block zeros; low-pass sections at 0.45 x rate designed
    // at factor x rate; memories and previous samples zeroed.
    void prepare(const AudioConfig& config, int factor);

    // [audio thread] Factor-2 upsampling of the first n frames of one channel: the midpoint with
    // the previous sample, then the sample. Non-finite input samples enter as 0.
    void upsample2(int c, const float* x, int32_t n);

    // [audio thread]
    float antiAlias(int c, float y) { return stage2[c].process(stage1[c].process(y)); }
    // [audio thread] Gives channel `to` the memories of channel `from`.
    void copyChannelState(int from, int to) {
        stage1[to] = stage1[from];
        stage2[to] = stage2[from];
        previous[to] = previous[from];
    }
};

}  // namespace tavrix::dsp::nodes
