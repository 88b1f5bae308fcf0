#pragma once

#include "core/audio_types.h"

namespace tavrix {

// One processing node of the graph. prepare runs on the control thread while audio is stopped;
// process runs on the audio thread and must not allocate, lock or block.
class IAudioNode {
public:
    virtual ~IAudioNode() = default;
    // [control thread] Sizes buffers and coefficients for the rate, largest block and channels.
    virtual void prepare(const AudioConfig& config) = 0;
    // [audio thread] Processes the block in place.
    virtual void process(AudioBufferView& view) = 0;
    // [any thread] Static display and log name.
    virtual const char* name() const = 0;
    // [any thread] A bypassed node answering true keeps running on a faded input so its tail rings out.
    virtual bool keepsTailWhenBypassed() const { return false; }
    // [any thread] For a node that keeps its tail: the longest time, in frames, that a sound can
    // stay inside it without reaching its output (its delay lines end to end). A settled bypass
    // stops running the node only after its output has been quiet for that long.
    virtual int32_t tailMemoryFrames() const { return 0; }
    // [audio thread] For a node that keeps its tail, switched on: called instead of process for a
    // block of silent input once its output has stayed quiet for its memory span. A node that can
    // skip the block silences its lines as a rest begins (what they still hold stays below the
    // floor in the output of the node that keeps running, and dies away there), advances whatever
    // runs free of the signal (LFOs, random generators) exactly as processing the block would, and
    // returns true; false means the block must be processed (a setting is still moving).
    virtual bool restOnSilence(int32_t /*frames*/) { return false; }
};

}  // namespace tavrix
