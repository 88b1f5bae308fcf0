#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/audio_graph.h"

namespace tavrix {

// The amp and drive selections made through the C interface. Each reaches its node at once when
// the graph exists and is kept, so that the graph built by the first prepare starts with it.
class ModelSelections {
public:
    // [control thread] A built-in amp model; forgets any user model file.
    void selectBuiltinAmp(AudioGraph& graph, int32_t modelId);
    // [control thread] A user amp model file (UTF-16 path).
    void selectUserAmpFile(AudioGraph& graph, const std::u16string& path, bool cabinetIncluded);
    // [control thread]
    void selectDrive(AudioGraph& graph, int32_t model);
    // [control thread] Hands every kept selection to the nodes of a graph just built.
    void applyTo(AudioGraph& graph) const;

private:
    std::atomic<int32_t> builtinAmp_{0};
    std::u16string userAmpPath_;
    bool userAmpIncludesCabinet_ = false;
    std::atomic<int32_t> drive_{0};
};

}  // namespace tavrix
