#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "neural/models/neural_model.h"

namespace VazevaReviv {

// Several complete models of one amp; one active submodel processes.
class CompositeModel : public NeuralModelImpl {
public:
    ~CompositeModel() override;

    // [any thread] The active submodel's answers; the base defaults while there is none.
    int32_t implementationKind() const override;
    bool isFixedSize() const override;
    int32_t warmUpSampleCount() const override;
    // [control thread] Reaches every submodel, active or not.
    void setMaxBlockFrames(int32_t frames) override;
    // [audio thread] Reads the active index once. Without a submodel (never after a load) it
    // writes silence rather than leave the caller's buffer holding old audio.
    void process(const float* input, float* output, size_t frames) override;
    // [control thread] Warm-up mode 1 warms only the active submodel, otherwise every submodel.
    void warmUp() override;

    size_t submodelCount() const { return submodels_.size(); }
    NeuralModel* submodel(size_t index) const { return submodels_.at(index).get(); }
    int32_t activeIndex() const { return activeIndex_.load(std::memory_order_acquire); }
    int32_t warmUpMode() const { return warmUpMode_; }

protected:
    NeuralModel* active() const;

    std::vector<std::unique_ptr<NeuralModel>> submodels_;
    std::atomic<int32_t> activeIndex_{-1};
    int32_t warmUpMode_ = 0;
};

// A "SlimmableContainer" file: each submodel serves sizes up to its max value.
class ScalableCompositeModel : public CompositeModel {
public:
    ~ScalableCompositeModel() override;

    bool isScalable() const override { return true; }
    float scale() const override { return scale_.load(std::memory_order_relaxed); }
    // [control thread] Whether the submodel for value can start at once (it is active or warm).
    bool isScaleReady(float value) const override;
    // [control thread] May run while the audio thread processes: the chosen submodel is warmed (in
    // warm-up mode 1) before it is published through the atomic index.
    void setScale(float value) override;

    // [control thread] Builds every submodel through the loader with this model's settings. Raises
    // for malformed entries, a submodel nothing can run and a container without submodels.
    bool loadContainerJson(Json& file);

    // The submodel for a size value: the first by ascending max value that reaches value, else the
    // one with the largest max value.
    int32_t pick(float value) const;
    const std::vector<std::pair<int32_t, float>>& breakpoints() const { return breakpoints_; }

private:
    std::atomic<float> scale_{1.0f};
    std::vector<std::pair<int32_t, float>> breakpoints_;
};

}  // namespace VazevaReviv
