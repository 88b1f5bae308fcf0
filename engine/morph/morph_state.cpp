#include "morph/morph_state.h"

#include <algorithm>
#include <cmath>

#include "dsp/dsp_primitives.h"

namespace tavrix {

MorphKeyDigits decodeMorphKey(float value) {
    if (!std::isfinite(value)) return {-1, -1, -1};
    // Huge keys saturate instead of overflowing; their digits then name no known target or node.
    const int32_t k = saturatingToInt(value + 0.5f);
    return {k / 100, k / 10 - (k / 100) * 10, k - (k / 10) * 10};
}

void MorphState::setSampleRate(double rate) { sampleRate_ = rate > 0.0 ? rate : 48000.0; }

void MorphState::setParameter(int code, float value) {
    switch (code) {
        case kReset:
            activeCount_ = 0;
            activeNodeCount_ = 0;
            current_ = 0.0f;
            target_ = 0.0f;
            fast_ = false;
            lastSide_ = false;
            dirty_ = false;
            published_.store(0.0f, std::memory_order_relaxed);
            break;
        case kBegin:
            stagingCount_ = 0;
            stagingNodeCount_ = 0;
            break;
        case kEntryKey:
            if (stagingCount_ < kMaxEntries) {
                const MorphKeyDigits d = decodeMorphKey(value);
                staging_[stagingCount_++] = MorphEntry{d.hundreds, d.tens, d.units, 0.0f, 0.0f};
            }
            break;
        case kValueA:
            if (stagingCount_ > 0) staging_[stagingCount_ - 1].valueA = value;
            break;
        case kValueB:
            if (stagingCount_ > 0) staging_[stagingCount_ - 1].valueB = value;
            break;
        case kNodeEntry:
            if (stagingNodeCount_ < kMaxNodeEntries) {
                const MorphKeyDigits d = decodeMorphKey(value);
                stagingNodes_[stagingNodeCount_++] = MorphNodeEntry{d.hundreds, d.tens, d.units};
            }
            break;
        case kCommit:
            std::copy(std::begin(staging_), std::end(staging_), std::begin(active_));
            activeCount_ = stagingCount_;
            std::copy(std::begin(stagingNodes_), std::end(stagingNodes_), std::begin(activeNodes_));
            activeNodeCount_ = stagingNodeCount_;
            dirty_ = true;
            forceDiscrete_ = true;
            break;
        case kRiseTime:
            // A NaN time would make the position NaN for good; keep the last valid one.
            if (!std::isnan(value)) riseMs_ = std::min(std::max(value, 50.0f), 10000.0f);
            break;
        case kFallTime:
            if (!std::isnan(value)) fallMs_ = std::min(std::max(value, 50.0f), 10000.0f);
            break;
        case kSide:
            target_ = value >= 0.5f ? 1.0f : 0.0f;
            fast_ = false;
            break;
        case kPosition:
            if (std::isnan(value)) break;  // same reason as the times
            target_ = std::min(std::max(value, 0.0f), 1.0f);
            fast_ = true;
            break;
        default:
            break;
    }
}

void MorphState::step(int frames, MorphSink& sink) {
    if (activeCount_ == 0 && activeNodeCount_ == 0) return;

    if (current_ != target_) {
        const float ms = fast_ ? 60.0f : (target_ > current_ ? riseMs_ : fallMs_);
        const float delta = static_cast<float>(frames) / (static_cast<float>(sampleRate_) * ms / 1000.0f);
        // Float steps do not add up exactly (75 x 256/19200 gives 0.9999993): a remainder far
        // below one step counts as arrived instead of costing a block of its own.
        const float snap = delta * (1.0f / 1024.0f);
        if (target_ > current_) {
            const float next = current_ + delta;
            current_ = next >= target_ - snap ? target_ : next;
        } else {
            const float next = current_ - delta;
            current_ = next <= target_ + snap ? target_ : next;
        }
        published_.store(current_, std::memory_order_relaxed);
    } else if (!dirty_) {
        return;  // resting: nothing to send
    }

    dirty_ = false;
    const bool side = current_ >= 0.5f;
    const bool changed = forceDiscrete_ || side != lastSide_;
    lastSide_ = side;
    forceDiscrete_ = false;

    // A dispatched value may itself be a morph code; the fixed-size table keeps that harmless.
    const int32_t count = activeCount_;
    for (int32_t i = 0; i < count; ++i) {
        const MorphEntry& e = active_[i];
        if (e.curve == 2) {
            if (changed) sink.dispatchMorphParameter(e.target, e.param, side ? e.valueB : e.valueA);
        } else if (e.curve == 1 && e.valueA > 0.0f && e.valueB > 0.0f) {
            sink.dispatchMorphParameter(e.target, e.param, e.valueA * std::pow(e.valueB / e.valueA, current_));
        } else {
            sink.dispatchMorphParameter(e.target, e.param, e.valueA + (e.valueB - e.valueA) * current_);
        }
    }

    if (changed) {
        const int nodeCount = sink.morphNodeCount();
        const int32_t nodes = activeNodeCount_;
        for (int32_t i = 0; i < nodes; ++i) {
            const MorphNodeEntry& n = activeNodes_[i];
            // A negative or huge key decodes to a node outside the graph: skip it.
            if (n.node < 0 || n.node >= nodeCount) continue;
            sink.storeMorphNodeState(n.node, side ? n.stateB : n.stateA);
        }
    }
}

}  // namespace tavrix
