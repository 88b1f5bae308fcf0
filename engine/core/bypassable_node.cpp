#include "core/bypassable_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrix {

BypassableNode::BypassableNode(std::unique_ptr<IAudioNode> inner) : inner_(std::move(inner)) {
    bypass_.reset(0.0f, 1);
    format_ = AudioConfig{48000.0, 128, 2};
}

BypassableNode::~BypassableNode() = default;

void BypassableNode::prepare(const AudioConfig& config) {
    format_ = config;
    inner_->prepare(config);
    const float start = state() == kBypass ? 1.0f : 0.0f;
    bypass_.reset(start, rampLengthFor(config.sampleRate, 20.0f));
    const int32_t frames = std::max(0, config.blockFrames);
    dryChannels_ = std::max(2, config.channels);
    dry_.assign(static_cast<size_t>(dryChannels_) * static_cast<size_t>(frames), 0.0f);
    ramp_.assign(static_cast<size_t>(frames), 0.0f);
    maxFrames_ = frames;
    quietFrames_ = 0;
    resting_ = false;
    heard_ = false;
}

void BypassableNode::process(AudioBufferView& view) {
    const int32_t s = state();
    if (s == kMute) {
        for (int32_t c = 0; c < view.channelCount; ++c)
            std::memset(view.channels[c], 0, sizeof(float) * static_cast<size_t>(std::max(0, view.frameCount)));
        return;
    }
    AudioBufferView v = view;
    if (v.frameCount > maxFrames_) v.frameCount = maxFrames_;  // the rest passes unprocessed
    processCrossfade(v, s);
}

namespace {

// -120 dBFS.
constexpr float kTailFloor = 1e-6f;

}  // namespace

bool BypassableNode::quiet(const AudioBufferView& view) {
    bool q = true;
    for (int32_t c = 0; c < view.channelCount && q; ++c) {
        const float* x = view.channels[c];
        for (int32_t i = 0; i < view.frameCount; ++i) q &= std::fabs(x[i]) < kTailFloor;  // NaN is loud
    }
    return q;
}

bool BypassableNode::spanPassed() const {
    // Memory that has heard nothing since prepare holds nothing: one quiet block tells.
    const int64_t block = std::max(1, maxFrames_);
    const int64_t span = heard_ ? std::max<int64_t>(block, inner_->tailMemoryFrames()) : block;
    return quietFrames_ >= span;
}

void BypassableNode::watchTail(const AudioBufferView& view) {
    quietFrames_ = quiet(view) ? quietFrames_ + view.frameCount : 0;
    if (spanPassed()) resting_ = true;
}

void BypassableNode::processOnTail(AudioBufferView& view) {
    // A switched-on tail node fed silence stops once its output has been quiet for its memory span:
    // its lines then hold less than the floor, and its free-running modulators keep advancing, so
    // the first sound after the rest meets the same state as if it had run all along.
    const bool silentInput = quiet(view);
    if (silentInput && spanPassed() && inner_->restOnSilence(view.frameCount)) {
        resting_ = true;  // the silent block passes as it came
        return;
    }
    resting_ = false;
    inner_->process(view);
    if (!silentInput) heard_ = true;
    quietFrames_ = silentInput && quiet(view) ? quietFrames_ + view.frameCount : 0;
}

void BypassableNode::processCrossfade(AudioBufferView& view, int32_t state) {
    const int32_t n = view.frameCount;
    bypass_.setTarget(state == kBypass ? 1.0f : 0.0f);
    const bool tail = inner_->keepsTailWhenBypassed();
    if (bypass_.remaining <= 0 && bypass_.current <= 0.0f) {
        if (tail) {
            processOnTail(view);
            return;
        }
        resting_ = false;
        heard_ = true;
        inner_->process(view);
        return;
    }
    if (bypass_.remaining <= 0 && bypass_.current >= 1.0f) {
        // Settled bypass: the block passes as it came, which is what the crossfade would give.
        if (!tail) {
            resting_ = true;
            return;
        }
        if (resting_) return;
        const int32_t channels = std::min(view.channelCount, dryChannels_);
        const size_t stride = static_cast<size_t>(maxFrames_);
        for (int32_t c = 0; c < channels; ++c) {
            float* x = view.channels[c];
            std::memcpy(&dry_[static_cast<size_t>(c) * stride], x, sizeof(float) * static_cast<size_t>(n));
            // The same product as the faded input at a bypass amount of 1.
            for (int32_t i = 0; i < n; ++i) x[i] *= 0.0f;
        }
        inner_->process(view);
        watchTail(view);
        for (int32_t c = 0; c < channels; ++c) {
            float* out = view.channels[c];
            const float* dry = &dry_[static_cast<size_t>(c) * stride];
            for (int32_t i = 0; i < n; ++i) out[i] += dry[i];
        }
        return;
    }
    resting_ = false;
    quietFrames_ = 0;
    heard_ = true;
    const int32_t channels = std::min(view.channelCount, dryChannels_);
    const size_t stride = static_cast<size_t>(maxFrames_);
    for (int32_t c = 0; c < channels; ++c)
        std::memcpy(&dry_[static_cast<size_t>(c) * stride], view.channels[c], sizeof(float) * static_cast<size_t>(n));

    for (int32_t i = 0; i < n; ++i) ramp_[static_cast<size_t>(i)] = bypass_.next();

    if (!tail) {
        inner_->process(view);
        for (int32_t c = 0; c < channels; ++c) {
            float* out = view.channels[c];
            const float* dry = &dry_[static_cast<size_t>(c) * stride];
            for (int32_t i = 0; i < n; ++i) {
                const float g = ramp_[static_cast<size_t>(i)];
                out[i] = (1.0f - g) * out[i] + g * dry[i];
            }
        }
        return;
    }

    for (int32_t c = 0; c < channels; ++c) {
        float* x = view.channels[c];
        for (int32_t i = 0; i < n; ++i) x[i] *= 1.0f - ramp_[static_cast<size_t>(i)];
    }
    inner_->process(view);
    for (int32_t c = 0; c < channels; ++c) {
        float* out = view.channels[c];
        const float* dry = &dry_[static_cast<size_t>(c) * stride];
        for (int32_t i = 0; i < n; ++i) out[i] += ramp_[static_cast<size_t>(i)] * dry[i];
    }
}

}  // namespace tavrix
