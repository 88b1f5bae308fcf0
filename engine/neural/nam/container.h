#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/nam/dsp.h"
#include "neural/nam/model_file.h"
#include "neural/nam/slimmable_model.h"

// Several complete models of one amp, each serving a range of sizes; exactly one runs. The model
// core builds it for a "SlimmableContainer" nested inside another model file.
namespace nam::container {

struct Submodel {
    double maxValue = 0.0;
    std::unique_ptr<DSP> model;
};

class ContainerModel : public DSP, public SlimmableModel {
public:
    // [control thread] Raises for max values out of order, a last max value below 1.0, a submodel
    // trained at another rate, and a submodel without exactly one input and one output (process
    // hands each one channel).
    ContainerModel(std::vector<Submodel> submodels, double expectedSampleRate);
    ~ContainerModel() override;

    // [control thread] The active submodel's.
    void warmUp() override;
    // [audio thread] Reads the active submodel once and runs it; no lock, no allocation.
    void process(const float* const* input, float* const* output, int32_t frames) override;
    int32_t warmUpSampleCount() const override;
    // [control thread] Prepares only the active submodel; excludes setSize.
    void prepare(double sampleRate, int32_t maxFrames) override;
    void setWarmUpOnPrepare(bool value) override;
    // [control thread] Also sizes the active submodel: a container nested as a WaveNet's condition
    // model is only ever sized, never prepared, by that WaveNet.
    void setMaxFrames(int32_t maxFrames) override;

    // [control thread] Prepares the submodel for size before it becomes active. Returns at once,
    // without locking, when the pick is the active submodel.
    void setSize(double size) override;
    std::vector<double> sizeBreakpoints() const override;

    size_t activeIndex() const { return active_.load(); }
    size_t submodelCount() const { return submodels_.size(); }
    const DSP& submodel(size_t index) const { return *submodels_.at(index).model; }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    std::vector<Submodel> submodels_;
    std::atomic<size_t> active_;
    // The submodel the audio thread is running, kNone between blocks; setSize never prepares it.
    std::atomic<size_t> running_{kNone};
    std::mutex lock_;
};

class ContainerConfig : public ModelConfig {
public:
    ContainerConfig(nlohmann::json config, double expectedSampleRate)
        : config_(std::move(config)), expectedSampleRate_(expectedSampleRate) {}
    // [control thread] Builds every submodel; the container's own weights are not used.
    std::unique_ptr<DSP> createDsp(std::vector<float> weights, double expectedSampleRate) const override;

private:
    nlohmann::json config_;
    double expectedSampleRate_;
};

// The parser registered as "SlimmableContainer": stores the configuration, reads nothing yet.
std::unique_ptr<ModelConfig> parseConfig(const nlohmann::json& config, double expectedSampleRate);

}  // namespace nam::container
