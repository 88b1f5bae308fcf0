/*
 * Renders a table of short decaying tones for one stream rate, then plays from it one sample per
 * call. Each call compares a running sample clock with the time the next tick is due; when that is
 * reached, the tick's place in the bar picks the tone and playback starts from its first sample.
 * synthesize comes first, because the tones and the tick spacing both depend on the rate it
 * stores.
 */
#include "platform/windows/stage_desk_click.h"

#include <algorithm>
#include <cmath>

namespace tavrix::dsp::platform::windows {

namespace {
constexpr double kClickTwoPi = 6.28318530717958;
}  // namespace

void StageClickTrack::synthesize(double sampleRate) {
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    sampleRate_ = rate;
    // At 48000 Hz this gives 2400 samples; above 192000 Hz the array size takes over and the sound
    // is shorter than 50 ms.
    length_ = static_cast<int32_t>(std::min(std::trunc(rate * 0.05), static_cast<double>(kMaxLength)));
    static constexpr double kAmplitude[kKinds] = {0.7, 0.5, 0.32};
    static constexpr double kFrequency[kKits][kKinds] = {{1760.0, 1320.0, 990.0}, {2600.0, 2000.0, 1600.0}};
    for (int kit = 0; kit < kKits; ++kit) {
        for (int kind = 0; kind < kKinds; ++kind) {
            const double f = kFrequency[kit][kind];
            const double a = kAmplitude[kind];
            for (int k = 0; k < kMaxLength; ++k) {
                if (k >= length_) {
                    sounds_[kit][kind][k] = 0.0f;
                    continue;
                }
                const double t = k / rate;
                const double attack = std::min(t / 0.0005, 1.0);
                double s;
                if (kit == 0)
                    s = std::exp(-t / 0.012) * attack * a * std::sin(kClickTwoPi * f * t);
                else
                    s = (0.6 * std::sin(kClickTwoPi * f * t) + 0.4 * std::sin(kClickTwoPi * 2.37 * f * t)) * std::exp(-t / 0.004) * attack * a;
                sounds_[kit][kind][k] = static_cast<float>(s);
            }
        }
    }
}

void StageClickTrack::restart() {
    // The clock itself is not rewound: the tick is made due now, so the next call with the click
    // on begins tick 0.
    nextTickTime_ = sampleClock_;
    tickIndex_ = 0;
    playPosition_ = -1;
}

float StageClickTrack::next(const StageConfig& c) {
    if (!c.clickOn) return 0.0f;
    if (sampleClock_ >= nextTickTime_) {
        // A metre that shrank without a restart keeps the index inside the new bar.
        tickIndex_ %= c.subdivision * c.beatsPerBar;
        // At 48000 Hz, 120 bpm and 2 ticks per beat this is 12000 samples.
        const double samplesPerTick = sampleRate_ * 60.0 / (static_cast<double>(c.bpm) * c.subdivision);
        const bool onBeat = tickIndex_ % c.subdivision == 0;
        kind_ = tickIndex_ == 0 && c.accent ? 0 : (onBeat ? 1 : 2);
        playPosition_ = 0;
        if (onBeat) {
            // Stored before the count goes up, so a reader who sees the new count and then reads
            // the beat gets this beat or a later one.
            beatInBar_.store(tickIndex_ / c.subdivision, std::memory_order_relaxed);
            beatCount_.fetch_add(1);
        }
        // Added to the due time, not to the clock, so fractions of a sample carry over instead of
        // building up as drift.
        nextTickTime_ += samplesPerTick;
        tickIndex_ = (tickIndex_ + 1) % (c.subdivision * c.beatsPerBar);
    }
    sampleClock_ += 1.0;
    if (playPosition_ < 0) return 0.0f;
    const float s = sounds_[std::clamp(c.sound, 0, kKits - 1)][kind_][playPosition_];
    if (++playPosition_ >= length_) playPosition_ = -1;
    return s;
}

}  // namespace tavrix::dsp::platform::windows
