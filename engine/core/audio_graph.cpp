/*
 * Runs each piece of audio in place through a list of bypassable nodes, where the order is data
 * looked up per position. The nodes must be added before prepare, which sizes them and derives an
 * identity order from their count if none is published. process then picks the custom order or the
 * default, and on some calls logs levels before the chain and after each node.
 */
#include "core/audio_graph.h"

#include <cmath>
#include <cstdio>

#include "core/node_factory.h"
#include "core/node_ids.h"
#include "platform/audio_thread_log.h"

namespace tavrix {
namespace {
// Shared by all graphs in the process, so the logging interval counts their calls together.
// Relaxed order is enough because no other data depends on it.
std::atomic<uint64_t> graphCallCounter{0};
}

AudioGraph::AudioGraph() = default;
AudioGraph::~AudioGraph() = default;

void AudioGraph::build() {
    for (int i = 0; i < kNodeCount; ++i) {
        addNode(createNode(i));
        if (i == kNodeRack80 || i == kNodeWah || i == kNodePhaser) nodes_.back()->setState(BypassableNode::kBypass);
    }
}

void AudioGraph::addNode(std::unique_ptr<IAudioNode> node) {
    nodes_.push_back(std::make_unique<BypassableNode>(std::move(node)));
}

void AudioGraph::prepare(const AudioConfig& config) {
    format_ = config;
    for (auto& n : nodes_) n->prepare(config);
    // An order published earlier survives a repeated prepare.
    if (!hasDefaultOrder()) {
        Order identity(nodes_.size());
        for (size_t i = 0; i < identity.size(); ++i) identity[i] = i;
        publishDefaultOrder(std::move(identity));
    }
}

void AudioGraph::publishDefaultOrder(Order order) {
    defaultOrder_.store(std::shared_ptr<const Order>(std::make_shared<Order>(std::move(order))));
}

void AudioGraph::setCustomOrder(const uint64_t* order, uint64_t count) {
    for (uint64_t i = 0; i < count && i < customOrder_.size(); ++i) customOrder_[i] = order[i];
    customCount_ = count;
    customSet_ = true;
}

// A custom order hides the default entirely: with {2, 0}, positions 0 and 1 give nodes 2 and 0,
// while position 2 falls through to node 2 itself.
int AudioGraph::nodeAt(int i, const Order* defaults) const {
    const auto pos = static_cast<uint64_t>(i);
    if (customSet_ && pos < customCount_) return static_cast<int>(customOrder_[pos]);
    if (!customSet_ && defaults && pos < defaults->size()) return static_cast<int>((*defaults)[pos]);
    return i;
}

void AudioGraph::process(AudioBufferView& view) {
    // Read once, so a call logs either all its stages or none; counts 0, 40 and 80 log.
    const bool diagnostics = graphCallCounter.load(std::memory_order_relaxed) % 40 == 0;
    if (diagnostics) printStageStatistics("RAW", view);

    // Held for the whole pass, which keeps the order alive while nodeAt reads it through a raw
    // pointer.
    std::shared_ptr<const Order> defaults;
    if (!customSet_) defaults = defaultOrder_.load();

    const int count = nodeCount();
    for (int i = 0; i < count; ++i) {
        const int a = nodeAt(i, defaults.get());
        if (a < 0 || a >= count) continue;
        BypassableNode& n = *nodes_[static_cast<size_t>(a)];
        n.process(view);
        if (hook_) hook_(hookContext_, a, view);
        if (diagnostics) printStageStatistics(n.name(), view);
    }
    graphCallCounter.fetch_add(1, std::memory_order_relaxed);
}

std::vector<int> AudioGraph::effectiveOrder() const {
    std::shared_ptr<const Order> defaults = defaultOrder_.load();
    std::vector<int> out;
    for (int i = 0; i < nodeCount(); ++i) {
        const int a = nodeAt(i, customSet_ ? nullptr : defaults.get());
        if (a >= 0 && a < nodeCount()) out.push_back(a);
    }
    return out;
}

void printStageStatistics(const char* stage, const AudioBufferView& view) {
    const int32_t m = view.frameCount;
    // Guards the read of x[0] and the divisions by m.
    if (m < 1 || view.channelCount < 1) return;
    const float* x = view.channels[0];
    float mn = x[0], mx = x[0], peak = 0.0f;
    double sum = 0.0, sq = 0.0;
    for (int32_t i = 0; i < m; ++i) {
        const float v = x[i];
        // fmin and fmax pass over a NaN sample, but the sums do not, so it shows up in rms and dc.
        mn = std::fmin(mn, v);
        mx = std::fmax(mx, v);
        peak = std::fmax(peak, std::fabs(v));
        sum += v;
        sq += static_cast<double>(v) * v;
    }
    platform::audioThreadLine("TAVRIX DIAG_DSP stage=%-10s frames=%d min=%.6f max=%.6f rms=%.6f peak=%.6f dc=%.6f\n",
                              stage, m, static_cast<double>(mn), static_cast<double>(mx), std::sqrt(sq / m),
                              static_cast<double>(peak), sum / m);
}

}  // namespace tavrix
