#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "core/audio_node.h"
#include "dsp/dsp_primitives.h"

namespace tavrix {

// Wraps one node with its state: 0 on, 1 mute, 2 bypass (a 20 ms crossfade to the dry signal);
// any other value acts as on.
//
// A settled bypass costs nothing: a node without a tail does not run at all (the block already is
// the dry signal), and a node with a tail runs on silence only until its tail has died away (its
// output below -120 dBFS for its whole memory span), then stops too. Either keeps its state while
// it rests and resumes from it when switched on again, under the 20 ms fade-in from the dry signal;
// the kept state is the node's own memory of the same player's signal, so it enters as part of the
// effect fading in, never as a step. A switched-on tail node fed silence rests the same way once its
// output has been quiet for its memory span, if the node can skip the block (restOnSilence), and
// runs again from the first block holding a sound.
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
    // [audio thread] The inner node did not run in the last block (settled bypass, or a tail that
    // died away on silence).
    bool resting() const { return resting_; }

private:
    void processCrossfade(AudioBufferView& view, int32_t state);
    // Counts the frames of a bypassed tail node's silent-input output that stayed below the floor.
    void watchTail(const AudioBufferView& view);
    // A switched-on, settled tail node: runs, or rests on silence once its output stayed quiet.
    void processOnTail(AudioBufferView& view);
    static bool quiet(const AudioBufferView& view);
    bool spanPassed() const;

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
    int64_t quietFrames_ = 0;
    bool resting_ = false;
    // The inner node ran on a live input since prepare.
    bool heard_ = false;
};

}  // namespace tavrix
