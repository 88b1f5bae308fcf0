/*
 * Finds the pitch of a sample stream with the YIN method and hands it to readers on other threads.
 * feed collects back-to-back windows and updates the lag differences as each sample arrives; a
 * full window goes to conclude, which derives note and cents and calls publish. snapshot reads the
 * published copy without a lock. prepare, feed and analyze must stay on one writer thread. When no
 * pitch is found the other fields keep their old values, so readers must check valid.
 */
#include "analysis/pitch_detector.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace tavrix {

namespace {

// Lags are periods in samples: at 48 kHz, 1200 Hz gives 40 and 55 Hz gives 872, before the cap at
// kHalf. The 1e6 test keeps the conversion to int in range.
int32_t lagLimit(double sr, bool upper) {
    const double d = upper ? sr / 55.0 : sr / 1200.0;
    return upper ? std::min(PitchDetector::kHalf, d < 1e6 ? static_cast<int>(d) : 1000000)
                 : std::max(2, d < 1e6 ? static_cast<int>(d) : 1000000);
}

}  // namespace

PitchDetector::PitchDetector() : maxLag_(lagLimit(sampleRate_, true)) {}

void PitchDetector::prepare(double sampleRate) {
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    maxLag_ = lagLimit(sampleRate_, true);
    fill_ = 0;
    valid_ = false;
    publish();
}

void PitchDetector::feed(const float* samples, int count) {
    for (int i = 0; i < count; ++i) {
        window_[fill_] = samples[i];
        // The mirrored copy lets accumulate walk both the past samples and the lags forwards in
        // memory. Both copies must be written before the call.
        reversed_[kWindow - 1 - fill_] = samples[i];
        accumulate(fill_);
        if (++fill_ >= kWindow) {
            conclude();
            fill_ = 0;
        }
    }
}

void PitchDetector::accumulate(int j) {
    if (j == 0)
        for (int tau = 0; tau < maxLag_; ++tau) difference_[tau] = 0.0f;
    // Terms k = j - tau for every lag with 0 <= k < kHalf; x[j - tau] = reversed_[kWindow - 1 - j + tau].
    const int first = std::max(0, j - (kHalf - 1));
    const int last = std::min(maxLag_ - 1, j);
    const float xj = window_[j];
    const float* back = reversed_ + (kWindow - 1 - j);
    for (int tau = first; tau <= last; ++tau) {
        const float d = back[tau] - xj;
        difference_[tau] += d * d;
    }
}

void PitchDetector::analyze() {
    for (int tau = 0; tau < maxLag_; ++tau) {
        float sum = 0.0f;
        for (int k = 0; k < kHalf; ++k) {
            const float d = window_[k] - window_[k + tau];
            sum += d * d;
        }
        difference_[tau] = sum;
    }
    conclude();
}

void PitchDetector::conclude() {
    const float* x = window_;
    const double sr = sampleRate_;

    float peak = 0.0f;
    for (int i = 0; i < kWindow; ++i) peak = std::max(peak, std::fabs(x[i]));
    // The negated test also rejects a window holding NaN.
    if (!(peak >= 0.01f)) {
        valid_ = false;
        publish();
        return;
    }

    const int minLag = lagLimit(sr, false);
    const int maxLag = lagLimit(sr, true);
    // Very low rates leave no lag to search: at 110 Hz both limits are 2.
    if (minLag >= maxLag) {
        valid_ = false;
        publish();
        return;
    }

    normalized_[0] = 1.0f;
    float running = 0.0f;
    for (int tau = 1; tau < maxLag; ++tau) {
        running += difference_[tau];
        normalized_[tau] = difference_[tau] * static_cast<float>(tau) / std::max(running, 1e-12f);
    }

    int tau = -1;
    // Takes the first dip, not the deepest, because multiples of the period dip too and would read
    // octaves low. The walk after it goes down to the bottom of that dip.
    for (int t = minLag; t <= maxLag - 2; ++t) {
        if (normalized_[t] < 0.12f) {
            tau = t;
            break;
        }
    }
    if (tau < 0) {
        valid_ = false;
        publish();
        return;
    }
    while (tau + 1 < maxLag && normalized_[tau + 1] < normalized_[tau]) ++tau;

    float t = static_cast<float>(tau);
    if (tau > 0 && tau < maxLag - 1) {
        const float a = normalized_[tau - 1];
        const float b = normalized_[tau];
        const float c = normalized_[tau + 1];
        const float den = a - 2.0f * b + c;
        // Vertex of the parabola through three points: 0.2, 0.05, 0.1 moves the lag by 0.25. Whole
        // lags are too coarse, as 40 and 41 lie about 43 cents apart at 48 kHz.
        if (std::fabs(den) > 1e-12f) t = static_cast<float>(tau) + 0.5f * (a - c) / den;
    }
    if (!(t > 0.0f)) {
        valid_ = false;
        publish();
        return;
    }
    const float f = static_cast<float>(sr) / t;
    // Refinement can leave the range: lag 39.8 at 48 kHz is 1206 Hz.
    if (!(f >= 55.0f && f <= 1200.0f)) {
        valid_ = false;
        publish();
        return;
    }

    // Note numbers put 440 Hz at 69. For 450 Hz m is 69.39, giving index 9, octave 4 and about 39
    // cents.
    const float m = 12.0f * std::log2(f / 440.0f) + 69.0f;
    const int32_t n = static_cast<int32_t>(std::lround(m));
    cents_ = (m - static_cast<float>(n)) * 100.0f;
    noteIndex_ = ((n % 12) + 12) % 12;
    octave_ = n / 12 - 1;
    frequencyHz_ = f;
    valid_ = true;
    publish();
}

void PitchDetector::publish() {
    // Single writer: the sequence is odd while the fields change.
    const uint32_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    // A reader that sees any new field must then also see the odd sequence, so this fence has to
    // come before the field stores.
    std::atomic_thread_fence(std::memory_order_release);
    pubFrequencyHz_.store(frequencyHz_, std::memory_order_relaxed);
    pubCents_.store(cents_, std::memory_order_relaxed);
    pubNoteIndex_.store(noteIndex_, std::memory_order_relaxed);
    pubOctave_.store(octave_, std::memory_order_relaxed);
    pubValid_.store(valid_, std::memory_order_relaxed);
    sequence_.store(s + 2, std::memory_order_release);
}

TunerSnapshot PitchDetector::snapshot() const {
    TunerSnapshot out{};
    for (unsigned attempt = 0;; ++attempt) {
        const uint32_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1u) == 0) {
            out.frequencyHz = pubFrequencyHz_.load(std::memory_order_relaxed);
            out.cents = pubCents_.load(std::memory_order_relaxed);
            out.noteIndex = pubNoteIndex_.load(std::memory_order_relaxed);
            out.octave = pubOctave_.load(std::memory_order_relaxed);
            out.valid = pubValid_.load(std::memory_order_relaxed);
            // Keeps the field loads ahead of the second sequence read; an unchanged even value
            // means they belong to one publication.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) == before) return out;
        }
        // The writer holds the sequence odd for a handful of stores; if it was pre-empted there,
        // give it the processor.
        if (attempt >= 64) std::this_thread::yield();
    }
}

}  // namespace tavrix
