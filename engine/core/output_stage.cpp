/*
 * Holds the output level down with two envelope followers and keeps timing totals per block. The
 * limiter smooths its attack in decibels, so a fast peak can pass it; the ceiling follows the
 * linear peak at once and leaves no sample above kCeiling. Both envelopes carry over from block to
 * block, and the channels of a frame share one gain. Peak hold and timing values are atomics, so
 * other threads can read them during processing.
 */
#include "core/output_stage.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {
template <class T>
void raiseMax(std::atomic<T>& target, T v) {
    T cur = target.load(std::memory_order_relaxed);
    // A failed exchange reloads cur and the test runs again, so a positive v still lands if
    // takePeakHold has just put 0 there.
    while (v > cur && !target.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
    }
}
void addAtomic(std::atomic<double>& target, double v) {
    double cur = target.load(std::memory_order_relaxed);
    while (!target.compare_exchange_weak(cur, cur + v, std::memory_order_relaxed)) {
    }
}
float frameAbsPeak(const AudioBufferView& view, int32_t j) {
    float p = 0.0f;
    // A NaN sample fails the comparison inside std::max and leaves p as it was; an infinite one
    // becomes the peak.
    for (int32_t c = 0; c < view.channelCount; ++c) p = std::max(p, std::fabs(view.channels[c][j]));
    return p;
}
}  // namespace

void raiseAtomicMax(std::atomic<float>& target, float v) { raiseMax(target, v); }

void OutputLimiter::prepare(double sampleRate) {
    const float rate = static_cast<float>(sampleRate);
    envelopeDb = -100.0f;
    // Time constants of 3 ms up and 120 ms down; at 48 kHz the attack is exp(-1/144), about 0.993.
    attackCoef = std::exp(-1.0f / (rate * 0.003f));
    releaseCoef = std::exp(-1.0f / (rate * 0.120f));
}

void OutputLimiter::process(AudioBufferView& view) {
    for (int32_t j = 0; j < view.frameCount; ++j) {
        const float p = frameAbsPeak(view, j);
        // The floor of 1e-6, or -120 dB, keeps silence from giving minus infinity.
        const float level = 20.0f * std::log10(std::max(p, 1e-6f));
        const float coef = level > envelopeDb ? attackCoef : releaseCoef;
        envelopeDb = (1.0f - coef) * level + coef * envelopeDb;
        if (!std::isfinite(envelopeDb)) envelopeDb = -100.0f;  // a NaN frame must not stick
        const float excess = envelopeDb + 1.5f;
        // An envelope of 0 dB gives an excess of 1.5, a reduction of 1.35 dB and a gain near
        // 0.856.
        const float reduction = excess > 0.0f ? 0.9f * excess : 0.0f;
        if (reduction == 0.0f) continue;  // a gain of 10^-0, exactly 1
        const float gain = std::pow(10.0f, -reduction / 20.0f);
        for (int32_t c = 0; c < view.channelCount; ++c) view.channels[c][j] *= gain;
    }
}

OutputCeiling::OutputCeiling() : releaseCoef(std::exp(-1.0f / (48000.0f * 0.1f))) {}

void OutputCeiling::prepare(double sampleRate) {
    envelope = 0.0f;
    releaseCoef = std::exp(-1.0f / (static_cast<float>(sampleRate) * 0.1f));
}

void OutputCeiling::process(AudioBufferView& view) {
    float blockPeak = 0.0f;
    for (int32_t k = 0; k < view.frameCount; ++k) {
        // Non-finite samples leave as silence and do not enter the envelope.
        for (int32_t c = 0; c < view.channelCount; ++c)
            if (!std::isfinite(view.channels[c][k])) view.channels[c][k] = 0.0f;
        const float p = frameAbsPeak(view, k);
        blockPeak = std::max(blockPeak, p);
        // The envelope is thus never below p, and a peak of 2.0 gets a gain near 0.446; the clamp
        // below only takes up rounding.
        if (p > envelope) envelope = p;
        else envelope = (1.0f - releaseCoef) * p + releaseCoef * envelope;
        if (envelope > kCeiling) {
            const float g = kCeiling / envelope;
            for (int32_t c = 0; c < view.channelCount; ++c)
                view.channels[c][k] = std::clamp(g * view.channels[c][k], -kCeiling, kCeiling);
        }
    }
    raiseAtomicMax(outputPeakHold, blockPeak);
}

void BlockTimingStats::reset(double sampleRate) {
    sampleRate_.store(sampleRate);
    maxMs_.store(0.0);
    totalMs_.store(0.0);
    realTimeMs_.store(0.0);
    blockCount_.store(0);
}

void BlockTimingStats::record(double d, int32_t frames) {
    lastMs_.store(d, std::memory_order_relaxed);
    raiseMax(maxMs_, d);
    addAtomic(totalMs_, d);
    const double rate = sampleRate_.load(std::memory_order_relaxed);
    // 480 frames at 48 kHz add 10 ms, so 2.5 ms of work on such a block is a load of 25 percent.
    if (rate > 0.0) addAtomic(realTimeMs_, frames * 1000.0 / rate);
    blockCount_.fetch_add(1, std::memory_order_relaxed);
}

BlockTimingStats::Snapshot BlockTimingStats::snapshot() const {
    Snapshot s{};
    s.lastMs = lastMs_.load();
    s.blockCount = blockCount_.load();
    const double total = totalMs_.load();
    const double realTime = realTimeMs_.load();
    s.averageMs = s.blockCount > 0 ? total / static_cast<double>(s.blockCount) : 0.0;
    s.maxMs = maxMs_.load();
    s.loadPercent = realTime > 0.0 ? total * 100.0 / realTime : 0.0;
    return s;
}

}  // namespace tavrix
