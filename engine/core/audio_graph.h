#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/bypassable_node.h"
#include "platform/audio_thread_log.h"

namespace tavrix {

// The thirteen nodes of the signal chain and the order they run in.
class AudioGraph {
public:
    using PostNodeHook = void (*)(void* context, int nodeIndex, AudioBufferView& view);
    using Order = std::vector<uint64_t>;

    AudioGraph();
    ~AudioGraph();

    // [control thread] Creates the thirteen nodes in index order; once per handle.
    void build();
    // [control thread]
    void addNode(std::unique_ptr<IAudioNode> node);
    // [control thread] while audio is stopped: prepares every node in index order.
    void prepare(const AudioConfig& config);
    // [audio thread] Runs the chain on one piece of a block.
    void process(AudioBufferView& view);

    // [control thread] Publishes the order used until a custom order is set.
    void publishDefaultOrder(Order order);
    bool hasDefaultOrder() const { return defaultOrder_.load() != nullptr; }
    // [audio thread] Installs an accepted custom order; it takes precedence for the handle's life.
    void setCustomOrder(const uint64_t* order, uint64_t count);

    void setPostNodeHook(PostNodeHook hook, void* context) {
        hook_ = hook;
        hookContext_ = context;
    }

    int nodeCount() const { return static_cast<int>(nodes_.size()); }
    BypassableNode* node(int index) {
        return index >= 0 && index < nodeCount() ? nodes_[static_cast<size_t>(index)].get() : nullptr;
    }
    const AudioConfig& format() const { return format_; }

    // Order the next call would run, for tests and diagnostics. [audio thread]
    std::vector<int> effectiveOrder() const;
    bool hasCustomOrder() const { return customSet_; }

private:
    int nodeAt(int position, const Order* defaults) const;

    std::vector<std::unique_ptr<BypassableNode>> nodes_;
    AudioConfig format_;
    // Published only by prepare, while the audio thread is stopped, so the audio thread never
    // drops the last reference of an order.
    std::atomic<std::shared_ptr<const Order>> defaultOrder_;
    std::array<uint64_t, 16> customOrder_{};
    uint64_t customCount_ = 0;
    bool customSet_ = false;
    PostNodeHook hook_ = nullptr;
    void* hookContext_ = nullptr;
    // The stage lines, and the block path's lines of the handle that owns the graph, are written
    // by this writer.
    platform::AudioThreadLog::Use logWriter_;
};

// [audio thread] Prints the statistics of channel 0 of a piece with a stage name.
void printStageStatistics(const char* stage, const AudioBufferView& view);

}  // namespace tavrix
