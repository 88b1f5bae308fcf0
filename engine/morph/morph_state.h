#pragma once

#include <atomic>
#include <cstdint>

namespace tavrix {

// Where the morph sends what it computes. The engine handle implements it: dispatch goes through
// the parameter dispatcher, node states are stored straight into the graph's bypass states.
class MorphSink {
public:
    virtual ~MorphSink() = default;
    // [audio thread] One interpolated value, handled exactly like a queued parameter message.
    virtual void dispatchMorphParameter(int target, int param, float value) = 0;
    // [audio thread] Number of nodes the graph holds (0 before the first prepare).
    virtual int morphNodeCount() const = 0;
    // [audio thread] Stores a node state directly; called only for 0 <= node < morphNodeCount().
    virtual void storeMorphNodeState(int node, int state) = 0;
};

struct MorphEntry {
    int32_t target = 0;
    int32_t param = 0;
    int32_t curve = 0;  // 0 linear, 1 geometric, 2 discrete; anything else acts as linear
    float valueA = 0.0f;
    float valueB = 0.0f;
};

struct MorphNodeEntry {
    int32_t node = 0;
    int32_t stateA = 0;
    int32_t stateB = 0;
};

// A/B morph: a double-buffered table received through parameter target 11 and a position that
// travels between A (0) and B (1). Everything but the published position lives on the audio thread.
class MorphState {
public:
    static constexpr int kMaxEntries = 64;
    static constexpr int kMaxNodeEntries = 10;

    enum Code : int {
        kReset = 0,
        kBegin = 1,
        kEntryKey = 2,
        kValueA = 3,
        kValueB = 4,
        kNodeEntry = 5,
        kCommit = 6,
        kRiseTime = 7,
        kFallTime = 8,
        kSide = 9,
        kPosition = 10,
    };

    // [control thread, audio stopped] The prepared rate, or 48000 when it is not above 0.
    void setSampleRate(double rate);
    // [audio thread] One protocol message {11, code, value}; codes outside 0..10 are ignored.
    void setParameter(int code, float value);
    // [audio thread] Once per block after the parameter drain: advances the position and sends
    // the table's values for it.
    void step(int frames, MorphSink& sink);
    // [any thread] The position published by the last block.
    float publishedPosition() const { return published_.load(std::memory_order_relaxed); }

    // [audio thread] Read-only views for tests and diagnostics.
    int activeCount() const { return activeCount_; }
    int activeNodeCount() const { return activeNodeCount_; }
    int stagingCount() const { return stagingCount_; }
    int stagingNodeCount() const { return stagingNodeCount_; }
    const MorphEntry& stagingEntry(int i) const { return staging_[i]; }
    const MorphNodeEntry& stagingNodeEntry(int i) const { return stagingNodes_[i]; }
    float currentPosition() const { return current_; }
    float targetPosition() const { return target_; }
    float riseMs() const { return riseMs_; }
    float fallMs() const { return fallMs_; }
    double sampleRate() const { return sampleRate_; }

private:
    double sampleRate_ = 48000.0;
    MorphEntry active_[kMaxEntries]{};
    MorphEntry staging_[kMaxEntries]{};
    MorphNodeEntry activeNodes_[kMaxNodeEntries]{};
    MorphNodeEntry stagingNodes_[kMaxNodeEntries]{};
    int32_t activeCount_ = 0;
    int32_t stagingCount_ = 0;
    int32_t activeNodeCount_ = 0;
    int32_t stagingNodeCount_ = 0;
    float current_ = 0.0f;
    float target_ = 0.0f;
    float riseMs_ = 400.0f;
    float fallMs_ = 400.0f;
    bool fast_ = false;
    bool lastSide_ = false;
    bool dirty_ = false;
    bool forceDiscrete_ = false;
    std::atomic<float> published_{0.0f};
};

// Splits a three-digit protocol key (hundreds, tens, units) after rounding it to an integer.
// A non-finite key decodes to {-1, -1, -1}, which no dispatcher row or node index accepts.
struct MorphKeyDigits {
    int32_t hundreds;
    int32_t tens;
    int32_t units;
};
MorphKeyDigits decodeMorphKey(float value);

}  // namespace tavrix
