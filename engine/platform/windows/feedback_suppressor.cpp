/*
 * Filters each stereo sample through a cascade of notches and a smoothed gain, while every 512
 * samples a 1024-point FFT of the unfiltered mono mix looks for howls. Analysis collects level and
 * peakiness entries for one spectral peak; a run that passes a growth or steadiness test becomes a
 * notch, and repeats add ducking or muting. Analysis runs inside the sample loop and shares the
 * notches, gain target, countdowns and sample counter with it without locks, so prepare and
 * process must not overlap.
 */
#include "platform/windows/feedback_suppressor.h"

#include <algorithm>
#include <cmath>

namespace tavrix::dsp::platform::windows {

namespace {

constexpr double kSuppressorTwoPi = 6.283185307179586;
constexpr float kTrackLevelDb = -45.0f;
constexpr float kTrackPeakiness = 0.55f;
constexpr float kGrowingMs = 300.0f, kGrowingRiseDb = 8.0f, kGrowingFinalDb = -30.0f;
constexpr float kSteadyMs = 1200.0f, kSteadyLevelDb = -28.0f, kSteadySpreadDb = 1.5f, kSteadyPeakiness = 0.9f;
// Looser spread and peakiness than the steady test, paid for with 13 dB more level, so a loud howl
// is caught after 0.8 s instead of 1.2 s.
constexpr float kLoudMs = 800.0f, kLoudLevelDb = -15.0f, kLoudSpreadDb = 2.0f, kLoudPeakiness = 0.85f;
constexpr double kNotchLifetimeS = 30.0;
constexpr double kLowestHz = 200.0;
constexpr double kNotchQ = 20.0;

// A peaking equaliser with negative gain, not a full null: the response at f is A squared, so -24
// dB gives A = 0.251 and a factor of 0.063. s1 and s2 stay untouched, so a running filter can be
// deepened without losing its memory.
void designNotch(FeedbackSuppressor::Notch& n, double rate, double f, double gainDb) {
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w = kSuppressorTwoPi * f / rate;
    const double alpha = std::sin(w) / (2.0 * kNotchQ);
    const double a0 = 1.0 + alpha / A;
    n.b0 = static_cast<float>((1.0 + alpha * A) / a0);
    n.b1 = n.a1 = static_cast<float>(-2.0 * std::cos(w) / a0);
    n.b2 = static_cast<float>((1.0 - alpha * A) / a0);
    n.a2 = static_cast<float>((1.0 - alpha / A) / a0);
    n.frequency = static_cast<float>(f);
    n.gainDb = static_cast<float>(gainDb);
}

}  // namespace

FeedbackSuppressor::FeedbackSuppressor() { prepare(48000); }

void FeedbackSuppressor::prepare(int32_t sampleRate) {
    // Negative rates also become 48000. The upper clamp keeps the longest window inside the
    // history: 1.2 s at 768000 is 1800 hops, against 1801 entries.
    sampleRate_ = sampleRate > 0 ? std::min(sampleRate, kMaxSampleRate) : 48000;
    for (int i = 0; i < kFftSize; ++i) window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(kSuppressorTwoPi * i / 1023.0));
    std::fill(std::begin(ring_), std::end(ring_), 0.0f);
    std::fill(std::begin(spectrum_), std::end(spectrum_), std::complex<double>());
    for (int k = 0; k < kFftSize / 2; ++k) twiddles_[k] = {std::cos(-kSuppressorTwoPi * k / kFftSize), std::sin(-kSuppressorTwoPi * k / kFftSize)};
    const double r = sampleRate_;
    // One-pole coefficients with time constants of 5 ms for falling gain and 500 ms for rising
    // gain.
    attack_ = static_cast<float>(1.0 - std::exp(-1.0 / (r * 0.005)));
    release_ = static_cast<float>(1.0 - std::exp(-1.0 / (r * 0.5)));
    writePos_ = 0;
    hopCounter_ = 0;
    trackedBin_ = -1;
    clearHistory();
    gain_ = target_ = 1.0f;
    duckCountdown_ = muteCountdown_ = 0;
    // A reconnect starts with pass-through slots and silent memory, not the last stream's state.
    for (Notch& n : notches_) n = Notch{};
    notchCount_ = 0;
    std::fill(std::begin(howlTimes_), std::end(howlTimes_), -1e9);
    howlIndex_ = 0;
    sampleCount_ = 0.0;
}

void FeedbackSuppressor::process(float* left, float* right, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        ring_[writePos_] = (left[i] + right[i]) * 0.5f;
        writePos_ = (writePos_ + 1) % kFftSize;
        if (++hopCounter_ >= kHop) {
            hopCounter_ = 0;
            analyze();
        }
        // Both inputs are read before either output is written, which is what lets right equal
        // left.
        float x[2] = {left[i], right[i]};
        for (int j = 0; j < notchCount_; ++j) {
            Notch& n = notches_[j];
            for (int c = 0; c < 2; ++c) {
                const float y = n.b0 * x[c] + n.s1[c];
                n.s1[c] = n.b1 * x[c] - n.a1 * y + n.s2[c];
                n.s2[c] = n.b2 * x[c] - n.a2 * y;
                x[c] = y;
            }
        }
        // Mute outranks duck: it forces the target to 0 on each sample, and the duck countdown
        // stands still meanwhile.
        if (muteCountdown_ > 0) {
            target_ = 0.0f;
            if (--muteCountdown_ == 0) target_ = 1.0f;
        } else if (duckCountdown_ > 0) {
            if (--duckCountdown_ == 0) target_ = 1.0f;
        }
        gain_ += (target_ - gain_) * (gain_ > target_ ? attack_ : release_);
        left[i] = gain_ * x[0];
        right[i] = gain_ * x[1];
        sampleCount_ += 1.0;
    }
}

// back must be between 1 and historySize_; a larger value would reach entries outside the current
// run.
const FeedbackSuppressor::Entry& FeedbackSuppressor::fromEnd(int back) const {
    return history_[(historyStart_ + historySize_ - back) % kHistoryCapacity];
}

// In-place radix-2 transform: bit-reversed reordering, then butterflies of doubling size. Smaller
// stages stride through the one twiddle table; size 4 uses entries 0 and 256. The result is
// unscaled, which does no harm because analyze uses only power ratios and differences of logs.
void FeedbackSuppressor::fft() {
    for (int i = 1, j = 0; i < kFftSize; ++i) {
        int bit = kFftSize >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(spectrum_[i], spectrum_[j]);
    }
    for (int size = 2; size <= kFftSize; size <<= 1) {
        const int half = size / 2, step = kFftSize / size;
        for (int start = 0; start < kFftSize; start += size) {
            for (int j = 0; j < half; ++j) {
                const std::complex<double> t = twiddles_[j * step] * spectrum_[start + j + half];
                spectrum_[start + j + half] = spectrum_[start + j] - t;
                spectrum_[start + j] += t;
            }
        }
    }
}

void FeedbackSuppressor::analyze() {
    for (int j = 0; j < notchCount_;) {
        if (sampleCount_ - notches_[j].lastHit > sampleRate_ * kNotchLifetimeS) {
            // The last notch moves here with its filter memory, so j stays put to test it next.
            // The vacated slot must be reset because addNotch reuses slots without clearing s1 and
            // s2.
            notches_[j] = notches_[notchCount_ - 1];
            notches_[notchCount_ - 1] = Notch{};
            --notchCount_;
        } else {
            ++j;
        }
    }

    double energy = 0.0;
    for (int j = 0; j < kFftSize; ++j) {
        // writePos_ points at the oldest sample, so the copy runs in time order.
        const double x = ring_[(writePos_ + j) % kFftSize];
        spectrum_[j] = {x * window_[j], 0.0};
        energy += x * x;
    }
    const float level = static_cast<float>(10.0 * std::log10(energy / kFftSize + 1e-20));
    fft();

    // Roughly 200 Hz to 10 kHz, which is bins 4 to 213 at 48000. The limits 2 and 509 keep peak -
    // 2 and peak + 2 within bins 0 to 511.
    const int first = std::max(2, static_cast<int>(kLowestHz * kFftSize / sampleRate_));
    const int last = std::min(509, static_cast<int>(10240000.0 / sampleRate_));
    int peak = -1;
    double peakPower = -1.0, bandPower = 0.0;
    for (int k = first; k <= last; ++k) {
        const double p = std::norm(spectrum_[k]);
        bandPower += p;
        if (p > peakPower) {
            peakPower = p;
            peak = k;
        }
    }
    // A band-edge maximum that still rises outward is the skirt of a tone outside the band:
    // notching the edge would leave that tone alone and count it as a howl.
    const bool skirt = peak >= 0 && ((peak == first && std::norm(spectrum_[first - 1]) > peakPower) ||
                                     (peak == last && std::norm(spectrum_[last + 1]) > peakPower));
    double peakiness = 0.0;
    if (peak >= 0 && !skirt && bandPower > 0.0) {
        double nearPower = 0.0;
        // The window spreads a pure tone over a few bins, so five are summed; a lone tone then
        // scores close to 1.
        for (int k = peak - 2; k <= peak + 2; ++k) nearPower += std::norm(spectrum_[k]);
        peakiness = nearPower / bandPower;
    }
    if (peak < 0 || peakiness < kTrackPeakiness || level < kTrackLevelDb) {
        clearHistory();
        trackedBin_ = -1;
        return;
    }
    // trackedBin_ keeps the bin that started the run, so drift is bounded: from 40, peaks at 39 to
    // 41 continue the run and 42 starts a new one.
    if (trackedBin_ == -1 || std::abs(trackedBin_ - peak) > 1) {
        clearHistory();
        trackedBin_ = peak;
    }
    const Entry entry{level, static_cast<float>(peakiness)};
    if (historySize_ == kHistoryCapacity) {
        history_[historyStart_] = entry;
        historyStart_ = (historyStart_ + 1) % kHistoryCapacity;
    } else {
        history_[(historyStart_ + historySize_) % kHistoryCapacity] = entry;
        ++historySize_;
    }

    const float rate = static_cast<float>(sampleRate_);
    const int w1 = std::min(kHistoryCapacity, static_cast<int>(std::max(4.0f, kGrowingMs * 0.001f * rate / kHop)));
    const int w2 = std::min(kHistoryCapacity, static_cast<int>(kSteadyMs * 0.001f * rate / kHop));
    const int w3 = std::min(kHistoryCapacity, static_cast<int>(kLoudMs * 0.001f * rate / kHop));
    const int n = historySize_;
    // Entry i of the last w entries, counted from the oldest of them.
    const auto at = [&](int w, int i) -> const Entry& { return fromEnd(w - i); };

    bool howl = false;
    // Growing howl, over 28 entries at 48000. A steady 0.3 dB per hop passes with 8.1 dB in total,
    // while one sudden jump fails the 3 dB step limit. The midpoint check demands that the level
    // is still climbing in the second half, so a rise that has flattened out fails.
    if (n >= w1) {
        bool smooth = true;
        for (int i = 1; i < w1 && smooth; ++i) {
            const float d = at(w1, i).levelDb - at(w1, i - 1).levelDb;
            smooth = d <= 3.0f && d >= -0.6f;
        }
        const float firstDb = at(w1, 0).levelDb, lastDb = at(w1, w1 - 1).levelDb;
        howl = smooth && lastDb - firstDb >= kGrowingRiseDb && lastDb >= kGrowingFinalDb && lastDb >= at(w1, w1 / 2).levelDb + 2.0f;
    }
    // Besides the spread, the fall from the oldest entry to the current level is limited, which
    // rejects decaying notes: sliding from -20.0 to -20.8 dB fits a 1.5 dB spread but fails a 0.5
    // dB drop.
    const auto steadyOver = [&](int w, float spread, float drop, float minPeakiness) {
        float lo = at(w, 0).levelDb, hi = lo;
        double peakinessSum = 0.0;
        for (int i = 0; i < w; ++i) {
            lo = std::min(lo, at(w, i).levelDb);
            hi = std::max(hi, at(w, i).levelDb);
            peakinessSum += at(w, i).peakiness;
        }
        return hi - lo <= spread && at(w, 0).levelDb - level < drop && peakinessSum / w >= minPeakiness;
    };
    // At very low rates a window can round down to 0 entries, which would divide by zero in
    // steadyOver.
    if (!howl && w2 > 0 && n >= w2 && level >= kSteadyLevelDb) howl = steadyOver(w2, kSteadySpreadDb, 0.5f, kSteadyPeakiness);
    if (!howl && w3 > 0 && n >= w3 && level >= kLoudLevelDb) howl = steadyOver(w3, kLoudSpreadDb, 1.0f, kLoudPeakiness);
    if (!howl) return;

    // Fits a parabola through three log powers to place the peak between bins. With neighbours 2
    // below and 1 below the centre, delta is 0.167, so bin 20 at 48000 becomes about 945 Hz. The
    // small offsets keep the logs finite for empty bins.
    const double a = std::log(std::norm(spectrum_[peak - 1]) + 1e-30);
    const double b = std::log(std::norm(spectrum_[peak]) + 1e-30);
    const double c = std::log(std::norm(spectrum_[peak + 1]) + 1e-30);
    const double delta = 0.5 * (a - c) / (a - 2.0 * b + c + 1e-30);
    addNotch((peak + delta) * sampleRate_ / kFftSize);
    // The next howl has to fill a whole window again, so one event isn't counted on successive
    // hops.
    clearHistory();
    trackedBin_ = -1;
}

// A howl within 4% of an existing notch retunes it and deepens it from -24 to -36 and then -48 dB,
// ducking to 0.1 for 0.3 s. Otherwise it takes a free slot without ducking.
void FeedbackSuppressor::addNotch(double f) {
    Notch* found = nullptr;
    for (int j = 0; j < notchCount_ && !found; ++j)
        if (std::fabs(notches_[j].frequency - f) < 0.04 * f) found = &notches_[j];
    bool noneLeft = false;
    if (found) {
        designNotch(*found, sampleRate_, f, std::max(static_cast<double>(found->gainDb) - 12.0, -48.0));
        found->lastHit = sampleCount_;
        target_ = 0.1f;
        duckCountdown_ = static_cast<int32_t>(sampleRate_ * 0.3);
    } else if (notchCount_ < kMaxNotches) {
        Notch& n = notches_[notchCount_++];
        designNotch(n, sampleRate_, f, -24.0);
        n.lastHit = sampleCount_;
    } else {
        noneLeft = true;
    }
    howlTimes_[howlIndex_] = sampleCount_;
    howlIndex_ = (howlIndex_ + 1) % 3;
    int recent = 0;
    for (double t : howlTimes_)
        if (sampleCount_ - t <= sampleRate_ * 10.0) ++recent;
    // Three howls within 10 s mute, as does one that finds no slot. Resetting the times to far in
    // the past means three fresh howls are needed before repetition mutes again.
    if (recent == 3 || noneLeft) {
        muteCountdown_ = static_cast<int32_t>(sampleRate_ * 3.0);
        std::fill(std::begin(howlTimes_), std::end(howlTimes_), -1e9);
    }
}

}  // namespace tavrix::dsp::platform::windows
