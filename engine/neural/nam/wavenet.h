#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "neural/nam/convolution.h"
#include "neural/nam/dsp.h"
#include "neural/nam/wavenet_config.h"
#include "neural/nam/wavenet_layer.h"

// The general WaveNet of the model core.
namespace nam::wavenet {

// A rechannel, dilated residual layers and a head rechannel over their summed head contributions.
class LayerArray {
public:
    explicit LayerArray(const LayerArrayParams& params);
    static int64_t weightCount(const LayerArrayParams& params);
    void setWeights(WeightIterator& weights);
    void setMaxFrames(int32_t frames);
    // [audio thread] The caller has filled the head accumulator's first n columns (or cleared it).
    void process(const InputBlock& x, const InputBlock& condition, int32_t n);

    Eigen::MatrixXf& headAccumulator() { return headAccumulator_; }
    const Eigen::MatrixXf& arrayOutput() const { return arrayOutput_; }
    const Eigen::MatrixXf& headOutput() const { return headRechannel_.output(); }
    // (kernel - 1) x dilation summed over the layers and the head rechannel.
    int64_t receptiveField() const;

private:
    PointwiseConvolution rechannel_;
    std::vector<WaveNetLayer> layers_;
    Eigen::MatrixXf arrayOutput_;
    Eigen::MatrixXf headAccumulator_;
    DilatedConvolution headRechannel_;
    int32_t channels_;
    int32_t headInputWidth_;
};

// The post-stack head: activation then convolution, per kernel size.
class Head {
public:
    explicit Head(const HeadConfig& config);
    static int64_t weightCount(const HeadConfig& config);
    void setWeights(WeightIterator& weights);
    void setMaxFrames(int32_t frames);
    // [audio thread] Activates input in place and runs the convolutions; returns the last output.
    const Eigen::MatrixXf& process(Eigen::MatrixXf& input, int32_t n);
    int64_t receptiveField() const;

private:
    std::vector<activations::ActivationPtr> activations_;
    std::vector<DilatedConvolution> convs_;
    std::vector<Eigen::MatrixXf> scratch_;
};

class WaveNet : public DSP {
public:
    // [control thread] Bounds every size before allocating, checks that the arrays fit together,
    // then reads exactly the weights the layout needs.
    WaveNet(int32_t in_channels, const std::vector<LayerArrayParams>& layer_arrays, float head_scale, bool with_head,
            std::optional<HeadConfig> head, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp,
            double expectedSampleRate);
    ~WaveNet() override;

    // [audio thread] A block above the last setMaxFrames is processed in pieces of that size.
    void process(const float* const* input, float* const* output, int32_t frames) override;
    int32_t warmUpSampleCount() const override { return receptiveField_; }
    void setWarmUpOnPrepare(bool value) override;
    void setMaxFrames(int32_t maxFrames) override;

    void setConditionInput(const float* const* input, int32_t frames);
    void processCondition(int32_t frames);
    int32_t conditionChannelCount() const { return inputChannels(); }
    float headScale() const { return headScale_; }

private:
    void processBlock(const float* const* input, float* const* output, int32_t frames);

    Eigen::MatrixXf inputBuffer_;
    Eigen::MatrixXf conditionBuffer_;
    std::unique_ptr<DSP> conditionDsp_;
    std::vector<std::vector<float>> conditionInputs_, conditionOutputs_;
    std::vector<const float*> conditionInputPointers_;
    std::vector<float*> conditionOutputPointers_;
    std::vector<LayerArray> arrays_;
    float headScale_;
    std::unique_ptr<Head> head_;
    Eigen::MatrixXf headInput_;
    int32_t receptiveField_ = 1;
};

}  // namespace nam::wavenet
