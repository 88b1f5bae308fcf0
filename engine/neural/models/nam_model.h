#pragma once

#include <cstdint>
#include <memory>

#include "neural/models/neural_model.h"
#include "neural/nam/dsp.h"

namespace VazevaReviv {

// Runs a model of the neural amp model core: owns one nam::DSP and forwards processing, warm-up
// and block size to it.
class NAMModel : public NeuralModelImpl {
public:
    // [control thread] Switches the model core to the fast tanh for the whole process.
    NAMModel();
    ~NAMModel() override;

    // [control thread] Builds and prepares the core model for settings' largest block without
    // warming it, then lets every later preparation warm it. Refuses a model whose input or output
    // count is not 1: process hands it one channel each way.
    void load(const ModelLoadSettings& settings, const Json& file);

    int32_t implementationKind() const override { return kModelCore; }
    bool isScalable() const override { return scalable_; }
    float scale() const override { return scale_; }
    // [control thread] Only a slimmable core model resizes; may run while the audio thread
    // processes. Values below 0 count as 0, above 1 and NaN as 1.
    void setScale(float value) override;
    // [control thread] Prepares (and warms) the core model again for a new largest block.
    void setMaxBlockFrames(int32_t frames) override;
    int32_t warmUpSampleCount() const override;
    // [audio thread] Allocates nothing.
    void process(const float* input, float* output, size_t frames) override;
    // [control thread]
    void warmUp() override;

    nam::DSP* dsp() const { return dsp_.get(); }
    int32_t maxBlockFrames() const { return maxBlockFrames_; }

private:
    std::unique_ptr<nam::DSP> dsp_;
    int32_t maxBlockFrames_ = -1;
    float scale_ = 1.0f;
    bool scalable_ = false;
};

}  // namespace VazevaReviv
