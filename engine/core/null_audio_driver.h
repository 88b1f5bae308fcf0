#pragma once

#include "core/audio_driver.h"

namespace tavrix {

// Driver of a handle on a system without an audio back end: never starts.
class NullAudioDriver final : public IAudioDriver {
public:
    bool start(const AudioConfig&, BlockCallback) override { return false; }
    void stop() override {}
    bool isRunning() const override { return false; }
    AudioConfig actualConfig() const override { return {}; }
    LatencyInfo latencyInfo() const override { return {}; }
    const char* backendName() const override { return "none"; }
};

}  // namespace tavrix
