/*
 * Keeps the amp and drive choices and passes each one on to its node if the graph has it. Before
 * the graph is built the lookups find nothing and only the stored value changes; applyTo later
 * replays what was kept.
 */
#include "core/model_selections.h"

#include <filesystem>

#include "core/node_ids.h"
#include "nodes/drive_engine.h"
#include "nodes/nam_amplifier_node.h"

namespace tavrix {
namespace {

dsp::nodes::NamAmplifierNode* ampNode(AudioGraph& graph) {
    BypassableNode* n = graph.node(kNodeNeuralAmp);
    // The cast looks at the node inside the bypass wrapper and gives null for any other type,
    // which callers treat like a missing node.
    return n ? dynamic_cast<dsp::nodes::NamAmplifierNode*>(&n->inner()) : nullptr;
}

dsp::nodes::TavrixDriveEngine* driveNode(AudioGraph& graph) {
    BypassableNode* n = graph.node(kNodeDrive);
    return n ? dynamic_cast<dsp::nodes::TavrixDriveEngine*>(&n->inner()) : nullptr;
}

}  // namespace

void ModelSelections::selectBuiltinAmp(AudioGraph& graph, int32_t modelId) {
    builtinAmp_.store(modelId, std::memory_order_relaxed);
    // An empty path means no user file, so applyTo will stay with the built-in model.
    userAmpPath_.clear();
    if (auto* amp = ampNode(graph)) amp->selectBuiltinModel(modelId);
}

void ModelSelections::selectUserAmpFile(AudioGraph& graph, const std::u16string& path, bool cabinetIncluded) {
    userAmpPath_ = path;
    userAmpIncludesCabinet_ = cabinetIncluded;
    if (auto* amp = ampNode(graph)) amp->selectUserModelFile(std::filesystem::path(path), cabinetIncluded);
}

void ModelSelections::selectDrive(AudioGraph& graph, int32_t model) {
    drive_.store(model, std::memory_order_relaxed);
    if (auto* drive = driveNode(graph)) drive->selectModel(model);
}

void ModelSelections::applyTo(AudioGraph& graph) const {
    if (auto* amp = ampNode(graph)) {
        amp->selectBuiltinModel(builtinAmp_.load(std::memory_order_relaxed));
        // Comes after the built-in model so that the user's file is the last selection the node
        // receives.
        if (!userAmpPath_.empty()) amp->selectUserModelFile(std::filesystem::path(userAmpPath_), userAmpIncludesCabinet_);
    }
    if (auto* drive = driveNode(graph)) drive->selectModel(drive_.load(std::memory_order_relaxed));
}

}  // namespace tavrix
