#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/audio_graph.h"

namespace tavrix {

// The app's node states, with the Dero 80's mute of delay, chorus and reverb in between: while
// the rack mutes them, the app's states of those three are kept aside and the nodes stay bypassed;
// lifting the mute restores them.
class TimeEffectsMute {
public:
    // [control thread]
    TimeEffectsMute();

    // [control thread] The app's state for a node; one of the three is held back while muted.
    // Nodes outside the graph are ignored.
    void setNodeState(AudioGraph& graph, int node, int state);
    // [control thread]
    void setMuted(AudioGraph& graph, bool mute);

private:
    std::atomic<bool> muted_{false};
    std::array<std::atomic<int32_t>, 3> saved_{};
};

}  // namespace tavrix
