#pragma once

#include "core/audio_node.h"

namespace tavrix {

// Pass-through stand-in for a node whose processing is not built yet; carries the node's name.
class PlaceholderNode final : public IAudioNode {
public:
    PlaceholderNode(const char* name, bool keepsTail) : name_(name), keepsTail_(keepsTail) {}
    void prepare(const AudioConfig&) override {}
    void process(AudioBufferView&) override {}
    const char* name() const override { return name_; }
    bool keepsTailWhenBypassed() const override { return keepsTail_; }

private:
    const char* name_;
    bool keepsTail_;
};

}  // namespace tavrix
