#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <Eigen/Core>

#include "neural/nam/activations.h"
#include "neural/nam/convolution.h"
#include "neural/nam/wavenet_config.h"

// One dilated residual layer of a WaveNet layer array, its conditioning modulation and the two
// two-input activations.
namespace nam::wavenet {

// Weights of a pointwise or dilated convolution block, in 64-bit arithmetic (groups divide the
// channel counts; the blocks check that themselves).
int64_t convolutionWeightCount(int64_t in, int64_t out, int64_t kernelSize, bool bias, int64_t groups);

// Refuses a PReLU whose slope list is neither one slope nor one per channel of the width it is
// applied to: any other length would spread the slopes over the wrong values.
void checkActivationWidth(const activations::ActivationConfig& config, int64_t width, const std::string& where);

// A scale, and optionally a shift, computed from the condition signal by a 1x1 convolution.
class FiLM {
public:
    // [control thread]
    FiLM(int32_t conditionSize, int32_t width, const FiLMParams& params);
    void setWeights(WeightIterator& weights) { conv_.setWeights(weights); }
    void setMaxFrames(int32_t frames);
    // [audio thread] scale x block (+ shift) into the output matrix, whose first n columns it returns.
    const Eigen::MatrixXf& process(const InputBlock& block, const InputBlock& condition, int32_t n);
    const Eigen::MatrixXf& output() const { return output_; }

private:
    PointwiseConvolution conv_;
    Eigen::MatrixXf output_;
    int32_t width_;
    bool shift_;
};

// first half = primary(first half) x secondary(second half), frame by frame.
class GatingActivation {
public:
    // Raises "GatingActivation: number of input channels must be positive" for channels below 1.
    GatingActivation(activations::ActivationPtr primary, activations::ActivationPtr secondary, int32_t channels);
    // [audio thread] Writes the first `channels` rows of z's first n columns.
    void apply(Eigen::MatrixXf& z, int32_t n);

private:
    activations::ActivationPtr primary_, secondary_;
    int32_t channels_;
    Eigen::MatrixXf a_, b_;
};

// first half = primary(p) x w + p x (1 - w) with w = secondary(second half), frame by frame.
class BlendingActivation {
public:
    BlendingActivation(activations::ActivationPtr primary, activations::ActivationPtr secondary, int32_t channels);
    void apply(Eigen::MatrixXf& z, int32_t n);

private:
    activations::ActivationPtr primary_, secondary_;
    int32_t channels_;
    Eigen::MatrixXf p_, a_, w_;
};

class WaveNetLayer {
public:
    // [control thread] Layer j of the array; raises std::invalid_argument for the layer rules and
    // the convolutions' own errors.
    WaveNetLayer(const LayerArrayParams& params, size_t j);

    // [control thread] conv, mixin, layer 1x1, head 1x1, then the modulations in table order.
    void setWeights(WeightIterator& weights);
    static int64_t weightCount(const LayerArrayParams& params, size_t j);
    void setMaxFrames(int32_t frames);
    // [audio thread] Fills z, the residual output and the head output for the first n frames.
    void process(const InputBlock& x, const InputBlock& condition, int32_t n);

    // What the array adds into its head accumulator: z itself or the head output.
    const Eigen::MatrixXf& headContribution() const { return headIsZ_ ? z_ : headOutput_; }
    const Eigen::MatrixXf& residualOutput() const { return residual_; }
    int32_t kernelSize() const { return conv_.kernelSize(); }
    int32_t dilation() const { return conv_.dilation(); }

private:
    enum FilmPoint { kConvPre, kConvPost, kMixinPre, kMixinPost, kActivationPre, kActivationPost, kLayer1x1Post,
                     kHead1x1Post, kFilmPoints };

    DilatedConvolution conv_;
    PointwiseConvolution mixin_;
    std::optional<PointwiseConvolution> layer1x1_;
    std::optional<PointwiseConvolution> head1x1_;
    Eigen::MatrixXf z_;
    Eigen::MatrixXf residual_;
    Eigen::MatrixXf headOutput_;
    int32_t headRows_;
    activations::ActivationPtr activation_;
    GatingMode gatingMode_;
    int32_t channels_;
    int32_t bottleneck_;
    bool headIsZ_;
    std::optional<GatingActivation> gating_;
    std::optional<BlendingActivation> blending_;
    std::array<std::unique_ptr<FiLM>, kFilmPoints> films_;
};

}  // namespace nam::wavenet
