/*
 * Decodes a flat float block into a clamped StageConfig and passes records between two threads
 * without locks. The block is a 16-value header followed by 16 values per output, and each field
 * goes through a helper that deals with non-finite input before any integer conversion. The
 * exchange rotates three slots so that writer and reader hold different ones, and an untaken
 * record is replaced by a newer one.
 */
#include "platform/windows/stage_config.h"

#include <algorithm>
#include <cmath>

namespace tavrix::dsp::platform::windows {

namespace {

// Largest float below 2^31: every value clamped to it converts to int32 without overflow.
constexpr float kInt32High = 2147483520.0f;
constexpr float kInt32Low = -2147483648.0f;

float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

float clampedFloat(float v, float fallback, float lo, float hi) { return std::clamp(finiteOr(v, fallback), lo, hi); }

// Add 0.5 and truncate toward zero, after clamping, so the conversion is always defined.
int32_t roundedInt(float v, int32_t fallback, int32_t lo, int32_t hi) {
    if (!std::isfinite(v)) return fallback;
    const float c = std::clamp(v, static_cast<float>(lo), static_cast<float>(hi));
    // 2.6 becomes 3.1 and then 3. At the upper limit 8 becomes 8.5 and truncates back to 8.
    return std::clamp(static_cast<int32_t>(c + 0.5f), lo, hi);
}

bool flag(float v, bool fallback) { return std::isfinite(v) ? v >= 0.5f : fallback; }

int32_t channelIndex(float v) {
    if (!std::isfinite(v)) return -1;
    // floor keeps negatives apart from channel 0: -1 gives floor(-0.5) = -1, where truncation
    // would give 0.
    return static_cast<int32_t>(std::clamp(std::floor(v + 0.5f), kInt32Low, kInt32High));
}

int32_t token(float v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(v), kInt32Low, kInt32High));
}

}  // namespace

StageConfig decodeStageConfig(const float* values, int32_t count) {
    StageConfig c;
    if (!values || count < 16) return c;
    const StageConfig d;
    c.enabled = flag(values[0], d.enabled);
    c.sumTrimDb = clampedFloat(values[1], d.sumTrimDb, -12.0f, 0.0f);
    c.outputCount = roundedInt(values[2], d.outputCount, 0, StageConfig::kMaxOutputs);
    c.clickOn = flag(values[3], d.clickOn);
    c.bpm = clampedFloat(values[4], d.bpm, 20.0f, 320.0f);
    c.beatsPerBar = roundedInt(values[5], d.beatsPerBar, 1, 16);
    c.subdivision = roundedInt(values[6], d.subdivision, 1, 4);
    c.accent = flag(values[7], d.accent);
    c.sound = roundedInt(values[8], d.sound, 0, 1);
    c.returnInputL = channelIndex(values[9]);
    c.returnInputR = channelIndex(values[10]);
    c.clickRestartToken = token(values[11]);
    for (int32_t i = 0; i < c.outputCount; ++i) {
        // Output i ends at value 16 * i + 32. With 40 values and two outputs declared, the second
        // needs 48, so the count drops to 1 and no partial output is read.
        if (16 * i + 32 > count) {
            c.outputCount = i;
            break;
        }
        const float* v = values + 16 + 16 * i;
        const StageOutputConfig o0;
        StageOutputConfig& o = c.outputs[i];
        o.ch = roundedInt(v[0], o0.ch, 0, 63);
        o.n = roundedInt(v[1], o0.n, 1, 2);
        o.role = roundedInt(v[2], o0.role, 0, 2);
        o.mode = roundedInt(v[3], o0.mode, 0, 4);
        o.level = clampedFloat(v[4], o0.level, -100.0f, 12.0f);
        o.guitar = clampedFloat(v[5], o0.guitar, -100.0f, 12.0f);
        o.click = clampedFloat(v[6], o0.click, -100.0f, 12.0f);
        o.ret = clampedFloat(v[7], o0.ret, -100.0f, 12.0f);
        o.inv = flag(v[8], o0.inv);
        o.eq = flag(v[9], o0.eq);
        o.lc = clampedFloat(v[10], o0.lc, 0.0f, 1000.0f);
        o.hc = clampedFloat(v[11], o0.hc, 0.0f, 20000.0f);
        o.lo = clampedFloat(v[12], o0.lo, -15.0f, 15.0f);
        o.mid = clampedFloat(v[13], o0.mid, -15.0f, 15.0f);
        o.midHz = clampedFloat(v[14], o0.midHz, 200.0f, 8000.0f);
        o.hi = clampedFloat(v[15], o0.hi, -15.0f, 15.0f);
    }
    return c;
}

void StageConfigExchange::publish(const StageConfig& config) {
    slots_[writerIndex_] = config;
    // Swaps the filled slot for the shared one, and the mask strips the waiting flag from the
    // index. From the initial 0, 1, 2 the shared value becomes 4 (slot 0, waiting) and the writer
    // moves to slot 1.
    writerIndex_ = sharedIndex_.exchange(writerIndex_ | kWaiting) & 3u;
}

bool StageConfigExchange::take(StageConfig& out) {
    if ((sharedIndex_.load() & kWaiting) == 0) return false;
    // Hands the reader's old slot back without the flag, which marks the record as taken. The slot
    // gained stays the reader's until the next take, so the copy below cannot be overwritten
    // meanwhile.
    readerIndex_ = sharedIndex_.exchange(readerIndex_) & 3u;
    out = slots_[readerIndex_];
    return true;
}

}  // namespace tavrix::dsp::platform::windows
