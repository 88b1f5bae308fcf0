#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "core/audio_node.h"
#include "dsp/dsp_primitives.h"

namespace tavrix {

// Wraps one node with its state: 0 on, 1 mute, 2 bypass (a 20 ms crossfade to the dry signal);
// any other value acts as on.
class BypassableNode final : public IAudioNode {
public:
    enum State : int32_t { kOn = 0, kMute = 1, kBypass = 2 };

    explicit BypassableNode(std::unique_ptr<IAudioNode> inner);
    ~BypassableNode() override;

    // [control thread] while audio is stopped.
    void prepare(const AudioConfig& config) override;
    // [audio thread]
    void process(AudioBufferView& view) override;
    const char* name() const override { return inner_->name(); }

    // [any thread] Takes effect at the node's next block.
    void setState(int32_t s) { state_.store(s, std::memory_order_relaxed); }
    int32_t state() const { return state_.load(std::memory_order_relaxed); }

    IAudioNode& inner() { return *inner_; }
    const LinearRamp& bypassRamp() const { return bypass_; }

private:
    void processCrossfade(AudioBufferView& view, int32_t state);

    std::atomic<int32_t> state_{kOn};
    std::unique_ptr<IAudioNode> inner_;
    LinearRamp bypass_;
    AudioConfig format_;
    // Nodes get at most two working channels from the block path, so the dry copy always has room
    // for two whatever channel count was prepared.
    int32_t dryChannels_ = 0;
    std::vector<float> dry_;
    std::vector<float> ramp_;
    int32_t maxFrames_ = 0;
};

}  // namespace tavrix
