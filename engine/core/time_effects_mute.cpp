/*
 * Passes node states to the graph, but while muted only records those of delay, chorus and reverb,
 * which setMuted writes back when the mute ends.
 */
#include "core/time_effects_mute.h"

#include "core/node_ids.h"

namespace tavrix {

TimeEffectsMute::TimeEffectsMute() {
    for (auto& s : saved_) s.store(0);
}

void TimeEffectsMute::setNodeState(AudioGraph& graph, int node, int state) {
    if (node >= kNodeDelay && node <= kNodeReverb) {
        // Saved even when unmuted, so a later mute has a state to restore; chorus, node 8, uses
        // slot 1.
        saved_[static_cast<size_t>(node - kNodeDelay)].store(state, std::memory_order_relaxed);
        if (muted_.load(std::memory_order_relaxed)) return;
    }
    if (node >= 0 && node < graph.nodeCount()) graph.node(node)->setState(state);
}

void TimeEffectsMute::setMuted(AudioGraph& graph, bool mute) {
    // A repeated call changes no node.
    if (mute == muted_.load(std::memory_order_relaxed)) return;
    muted_.store(mute, std::memory_order_relaxed);
    for (int node = kNodeDelay; node <= kNodeReverb; ++node) {
        BypassableNode* n = graph.node(node);
        if (!n) continue;
        n->setState(mute ? BypassableNode::kBypass : saved_[static_cast<size_t>(node - kNodeDelay)].load(std::memory_order_relaxed));
    }
}

}  // namespace tavrix
