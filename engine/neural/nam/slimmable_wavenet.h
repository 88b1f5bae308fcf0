#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/nam/dsp.h"
#include "neural/nam/model_file.h"
#include "neural/nam/slimmable_model.h"
#include "neural/nam/wavenet_config.h"

// A WaveNet whose channel count per layer array shrinks at run time: the leading rows and columns
// of every weight tensor of the full network make a smaller ordinary WaveNet, built on the control
// thread and taken over by the audio thread at the start of a block.
namespace nam::slimmable_wavenet {

// The only slimming method there is.
extern const std::string kSliceChannelsUniform;

// A built (and, once the owner has prepared, prepared) WaveNet with its channel count per array.
struct StagedSlimModel {
    std::unique_ptr<DSP> model;
    std::vector<int32_t> channels;
};

class SlimmableWavenet : public DSP, public SlimmableModel {
public:
    // [control thread] Checks the allowed lists and builds the full-size WaveNet, which checks the
    // weights.
    SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layerArrays, std::vector<std::vector<int32_t>> allowedChannels,
                     int32_t inChannels, float headScale, bool withHead, nlohmann::json conditionDspConfig,
                     std::vector<float> weights, double expectedSampleRate);
    ~SlimmableWavenet() override;

    // [control thread] The current model's, then the staged one's.
    void warmUp() override;
    // [audio thread] Takes a staged model first (a pointer exchange; the replaced model goes to a
    // retire slot the control thread empties), then runs the current one. No lock, no allocation,
    // no free.
    void process(const float* const* input, float* const* output, int32_t frames) override;
    int32_t warmUpSampleCount() const override;
    // [control thread] Not while the audio thread processes: the current model is prepared in place.
    void prepare(double sampleRate, int32_t maxFrames) override;
    void setWarmUpOnPrepare(bool value) override;
    // [control thread] Also sizes the current and the staged model: a slimmable WaveNet nested as a
    // condition model is only ever sized, never prepared, by its WaveNet.
    void setMaxFrames(int32_t maxFrames) override;

    // [control thread] Builds, prepares and stages the model for size. A failure leaves the current
    // and the staged model as they were.
    void setSize(double size) override;
    std::vector<double> sizeBreakpoints() const override;

    // [control thread] Building blocks, public for tests.
    std::unique_ptr<DSP> buildModel(const std::vector<int32_t>& counts) const;
    std::vector<float> sliceWeights(const std::vector<int32_t>& counts) const;
    std::vector<wavenet::LayerArrayParams> sliceLayerArrays(const std::vector<int32_t>& counts) const;
    // The channel counts size picks.
    std::vector<int32_t> countsFor(double size) const;

    // [control thread] What the control side knows: the counts of the model running now (or that
    // runs from the next block when no newer stage waits) and of a staged model (empty for none).
    std::vector<int32_t> currentChannels();
    std::vector<int32_t> stagedChannels();

private:
    void stageChannels(const std::vector<int32_t>& counts);
    void applyChannels(const std::vector<int32_t>& counts);
    // Takes the staged record back from the audio thread, learning whether it was applied.
    std::unique_ptr<StagedSlimModel> reclaimStaged();
    void emptyRetired();

    std::vector<wavenet::LayerArrayParams> layerArrays_;
    std::vector<std::vector<int32_t>> allowedChannels_;
    int32_t inChannels_;
    float headScale_;
    bool withHead_;
    nlohmann::json conditionDspConfig_;
    std::vector<float> weights_;
    // Written by the audio thread when it takes a staged record; the control thread reads it only
    // while no record is staged (so no swap can happen) or under the owner's no-processing rule.
    StagedSlimModel* current_ = nullptr;
    std::atomic<StagedSlimModel*> staged_{nullptr};
    std::atomic<StagedSlimModel*> retired_{nullptr};
    // The control side's own record of the counts last staged or applied.
    std::vector<int32_t> controlCurrent_;
    std::vector<int32_t> controlStaged_;
    bool pending_ = false;
    int32_t preparedFrames_ = 0;
    double preparedRate_ = 0.0;
    int32_t receptiveField_ = 0;
};

class SlimmableWavenetConfig : public ModelConfig {
public:
    SlimmableWavenetConfig(nlohmann::json config, double expectedSampleRate)
        : config_(std::move(config)), expectedSampleRate_(expectedSampleRate) {}
    // [control thread] Parses the WaveNet configuration and the slimming objects.
    std::unique_ptr<DSP> createDsp(std::vector<float> weights, double expectedSampleRate) const override;

private:
    nlohmann::json config_;
    double expectedSampleRate_;
};

}  // namespace nam::slimmable_wavenet
