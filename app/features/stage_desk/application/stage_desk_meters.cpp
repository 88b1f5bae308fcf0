/*
 * Turns raw peak readings into steady meter values: they jump up at once and fall by a fixed
 * factor per tick, while clip and beat lights last a set number of ticks. reset sizes the channel
 * lists before tick can fill them. tick then compares a text of what would be shown with the last
 * one, so its caller can skip needless repaints. The free functions format device information and
 * keep no state.
 */
#include "features/stage_desk/application/stage_desk_meters.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

// Equal to -120 dB; values at or below it never reach log10, which has no finite result for 0.
constexpr double kSilent = 0.000001;
// About -2.3 dB per tick, against about -0.4 dB for the hold, so the hold mark lingers above the
// falling level.
constexpr double kLevelFall = 0.771;
constexpr double kHoldFall = 0.952;
constexpr int kClipTicks = 19;
constexpr int kBeatTicks = 2;

QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

}  // namespace

void StageDeskMeters::reset(int channels) {
    const auto n = static_cast<size_t>(std::max(0, channels));
    levels_.assign(n, 0.0);
    holds_.assign(n, 0.0);
    // The signature is left alone: another channel count changes its number of '|' marks, so the
    // next tick reports a change.
    clipShown_.assign(n, false);
    clipCounters_.assign(n, 0);
}

bool StageDeskMeters::tick(const StageMeterReading& reading) {
    const size_t count = std::min(levels_.size(), reading.levels.size());
    for (size_t i = 0; i < count; ++i) {
        const double read = reading.levels[i];
        levels_[i] = std::max(read, levels_[i] * kLevelFall);
        holds_[i] = std::max(read, holds_[i] * kHoldFall);
        if (i < reading.clips.size() && reading.clips[i]) clipCounters_[i] = kClipTicks;
        // Counts down in the tick that set it, so 19 becomes 18 and the light shows for 18 ticks
        // after the last clip.
        if (clipCounters_[i] > 0) --clipCounters_[i];
        clipShown_[i] = clipCounters_[i] > 0;
    }
    returnPeak_ = std::max(reading.returnPeak, returnPeak_ * kLevelFall);
    // The stored count starts at -1, so a first reading of 0 already counts as a beat. This tick
    // does not count down, so the flash lasts two ticks.
    if (reading.beatCount != lastBeatCount_) {
        lastBeatCount_ = reading.beatCount;
        beatInBar_ = reading.beatInBar;
        beatFlash_ = kBeatTicks;
    } else if (beatFlash_ > 0) {
        --beatFlash_;
    }
    QString signature;
    for (size_t i = 0; i < levels_.size(); ++i) {
        signature += shownDb(levels_[i]) + shownDb(holds_[i]);
        if (clipShown_[i]) signature += QLatin1Char('T');
        signature += QLatin1Char('|');
    }
    signature += shownDb(returnPeak_);
    if (beatFlash_ > 0) signature += QLatin1Char('b') + QString::number(beatInBar_);
    if (signature == signature_) return false;
    signature_ = signature;
    ++changes_;
    return true;
}

QString StageDeskMeters::shownDb(double value) {
    // Written as a negated comparison so that NaN also gives "-".
    if (!(value > kSilent)) return QStringLiteral("-");
    return oneDecimal(std::clamp(20.0 * std::log10(value), -61.0, 6.0));
}

double StageDeskMeters::position(double value) {
    if (!(value > kSilent)) return 0;
    // A value of 0.1 is -20 dB, so it sits at 40/60, about 0.67.
    return std::clamp((20.0 * std::log10(value) + 60.0) / 60.0, 0.0, 1.0);
}

QString StageDeskMeters::valueText(double level, bool clip) {
    if (clip) return QStringLiteral("  TETO");
    const double db = level > kSilent ? 20.0 * std::log10(level) : -99.0;
    QString text;
    // Very low levels above kSilent also land here: 0.00001 is -100 dB and reads "-inf".
    if (db <= -99) {
        text = QStringLiteral("-inf");
    } else if (db >= -60) {
        text = oneDecimal(db);
    } else {
        text = QStringLiteral("< -60");
    }
    return QStringLiteral("  ") + text + QStringLiteral(" dBFS");
}

std::vector<int> stageBufferChoices(const std::optional<TavrixAsioInfo>& info) {
    if (!info) return {32, 48, 64, 96, 128, 192, 256, 512};
    std::vector<int> out;
    if (info->granularity == -1) {
        // Doubling from 0 would never pass the maximum, so such a range offers nothing. From 64 to
        // 512 it gives 64, 128, 256 and 512.
        if (info->min < 1) return out;
        for (long long v = info->min; v <= info->max; v *= 2) out.push_back(static_cast<int>(v));
        return out;
    }
    if (info->granularity < 1) return {info->preferred};
    // The cap of 64 entries bounds the list for a wide range with a small step.
    for (long long v = info->min; v <= info->max && out.size() < 64; v += info->granularity) {
        out.push_back(static_cast<int>(v));
    }
    return out;
}

QString stageMsText(double samples, int rate) {
    // 256 samples at 48000 Hz give "5.3".
    return oneDecimal(rate < 1 ? 0.0 : samples * 1000.0 / rate);
}

QString stageDriverText(const TavrixStageInfo& info) {
    const bool asio = info.mode == QStringLiteral("ASIO");
    QString text = asio ? QStringLiteral("ASIO") : QStringLiteral("WASAPI ") + info.mode.toLower();
    text += QStringLiteral("  ·  ") + QString::number(info.sampleRate) + QStringLiteral(" Hz  ·  ");
    text += asio ? QStringLiteral("buffer") : QStringLiteral("período");
    text += QLatin1Char(' ') + QString::number(info.periodFrames) + QStringLiteral(" amostras (") +
            stageMsText(info.periodFrames, info.sampleRate) + QStringLiteral(" ms)");
    return text;
}

}  // namespace tavrix
