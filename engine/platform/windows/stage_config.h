#pragma once
// The Stage Desk configuration as the audio thread uses it, decoded from the app's flat block of
// floats, and the lock-free three-slot exchange that hands it from the control thread over.

#include <atomic>
#include <cstdint>

namespace tavrix::dsp::platform::windows {

enum StageRole : int32_t { foh = 0, monitor = 1, other = 2 };
enum StageMode : int32_t { stereo = 0, sum = 1, copyL = 2, copyR = 3, mute = 4 };

struct StageOutputConfig {
    int32_t ch = 0;
    int32_t n = 2;
    int32_t role = foh;
    int32_t mode = stereo;
    float level = 0.0f;
    float guitar = 0.0f;
    float click = -100.0f;
    float ret = -100.0f;
    bool inv = false;
    bool eq = false;
    float lc = 0.0f;
    float hc = 0.0f;
    float lo = 0.0f;
    float mid = 0.0f;
    float midHz = 1000.0f;
    float hi = 0.0f;
};

struct StageConfig {
    static constexpr int kMaxOutputs = 8;
    bool enabled = false;
    float sumTrimDb = -6.0f;
    int32_t outputCount = 0;
    StageOutputConfig outputs[kMaxOutputs];
    bool clickOn = false;
    float bpm = 120.0f;
    int32_t beatsPerBar = 4;
    int32_t subdivision = 1;
    bool accent = true;
    int32_t sound = 0;
    int32_t clickRestartToken = 0;
    int32_t returnInputL = -1;
    int32_t returnInputR = -1;
};

// [any thread] Pure. Null or fewer than 16 values give the defaults (router off). A non-finite
// value gives its field's default; everything else is clamped before any integer conversion.
StageConfig decodeStageConfig(const float* values, int32_t count);

// Single writer, single reader; the writer side must be serialised by the caller.
class StageConfigExchange {
public:
    static constexpr uint32_t kWaiting = 4;
    // [control thread]
    void publish(const StageConfig& config);
    // [audio thread] True when a newer record was taken into `out`.
    bool take(StageConfig& out);
    // [any thread] A published record waits to be taken.
    bool waiting() const { return (sharedIndex_.load() & kWaiting) != 0; }

private:
    StageConfig slots_[3];
    std::atomic<uint32_t> sharedIndex_{1};
    uint32_t writerIndex_ = 0;
    uint32_t readerIndex_ = 2;
};

}  // namespace tavrix::dsp::platform::windows
