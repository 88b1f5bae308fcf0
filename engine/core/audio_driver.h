#pragma once

#include "core/audio_types.h"

namespace tavrix {

// Block callback handed to a driver: a plain function and its context, so calling it on the
// audio thread never allocates.
struct BlockCallback {
    void (*fn)(void* context, AudioBufferView& view) = nullptr;
    void* context = nullptr;
    void operator()(AudioBufferView& view) const { fn(context, view); }
    explicit operator bool() const { return fn != nullptr; }
};

struct LatencyInfo {
    double inputMs = 0.0;
    double outputMs = 0.0;
    int32_t devicePeriodFrames = 0;
    double roundTripMs = -1.0;  // -1: not measured
    bool roundTripEstimated = true;
};

// The audio device interface the engine handle drives.
class IAudioDriver {
public:
    virtual ~IAudioDriver() = default;
    // [control thread] Stores the format and callback, opens the devices and starts the audio
    // thread, which calls the callback once per block. False when every attempt failed.
    virtual bool start(const AudioConfig& requested, BlockCallback callback) = 0;
    // [control thread] Clears the running flag, joins the audio thread, releases the devices.
    virtual void stop() = 0;
    // [any thread]
    virtual bool isRunning() const = 0;
    // [control thread] The format actually opened.
    virtual AudioConfig actualConfig() const = 0;
    // [control thread]
    virtual LatencyInfo latencyInfo() const = 0;
    // [any thread] Static name of the back end.
    virtual const char* backendName() const = 0;
};

}  // namespace tavrix
