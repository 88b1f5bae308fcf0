#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <Eigen/Core>

#include "neural/models/neural_model.h"

namespace VazevaReviv {

// Raised for a WaveNet file that this model would play with the wrong maths (a gated array, an
// activation other than tanh, a head convolution wider than one tap, a post-stack head). The
// message names the key; the loader hands such a file to the model core instead.
class WaveNetFeatureRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A matrix applied to every frame. weights is (outSize x inSize), column-major.
struct DynConv1x1 {
    DynConv1x1(int64_t in, int64_t out, bool withBias);

    int64_t inSize;
    int64_t outSize;
    bool hasBias;
    Eigen::MatrixXf weights;
    Eigen::VectorXf bias;
};

// One layer of an array: a dilated causal convolution over the layer's input history, the input
// mixin of the condition, fast tanh, then the 1x1 convolution whose output plus the input is the
// next layer's input.
struct DynWaveNetLayer {
    DynWaveNetLayer(int64_t channels, int64_t conditionSize, int64_t kernelSize, int64_t dilation);

    int64_t channels;
    int64_t kernelSize;
    int64_t dilation;
    std::vector<Eigen::MatrixXf> taps;  // K matrices (C x C), tap 0 reads the oldest frame
    Eigen::VectorXf convBias;
    DynConv1x1 inputMixin;
    DynConv1x1 layer1x1;
    Eigen::MatrixXf z;        // (C x 64) activated convolution output of the current chunk
    Eigen::MatrixXf history;  // (C x (R + 1600)) the layer's input, one column per frame
    int64_t receptive;        // R = d (K - 1)
    int64_t position = 0;     // column where the current chunk's input starts
};

struct DynWaveNetLayerArray {
    DynWaveNetLayerArray(int64_t inputSize, int64_t conditionSize, int64_t headSize, int64_t channels,
                         int64_t kernelSize, bool headBias, const std::vector<int64_t>& dilations);

    int64_t channels;
    std::vector<DynWaveNetLayer> layers;
    DynConv1x1 rechannel;
    DynConv1x1 headRechannel;
    int64_t lastLayer;
    Eigen::MatrixXf layerOutput;  // (C x 64)
    Eigen::MatrixXf headOutput;   // (head size x 64)
};

// The sizes of one layer array as a file gives them.
struct DynWaveNetArrayShape {
    int64_t inputSize = 1;
    int64_t conditionSize = 1;
    int64_t headSize = 1;
    int64_t channels = 1;
    int64_t kernelSize = 1;
    bool headBias = false;
    std::vector<int64_t> dilations;
};

class DynWaveNet {
public:
    static constexpr int64_t kChunkFrames = 64;
    // Columns a history holds beyond its receptive span, and the spacing of the staggered starts.
    static constexpr int64_t kHistorySlack = 1600;
    static constexpr int64_t kStaggerSpan = 1536;
    static constexpr int64_t kStaggerSteps = 24;

    // Shapes must have passed checkShapes.
    explicit DynWaveNet(const std::vector<DynWaveNetArrayShape>& shapes);

    // [control thread] Refuses shapes that processing could not run within bounds: sizes below 1,
    // array sizes that do not chain, sizes or buffers beyond the loader's caps. Allocates nothing.
    static void checkShapes(const std::vector<DynWaveNetArrayShape>& shapes);
    // Number of weights a .nam file of these shapes holds, the head scale included.
    static int64_t weightCount(const std::vector<DynWaveNetArrayShape>& shapes);
    // Floats the network's buffers take.
    static int64_t bufferFloats(const std::vector<DynWaveNetArrayShape>& shapes);

    std::vector<DynWaveNetLayerArray> arrays;
    int64_t lastArray;
    Eigen::MatrixXf headInput;  // (first array's C x 64)
    float headScale = 1.0f;
    int64_t maxFrames = kChunkFrames;

    // [audio thread] n <= 64 frames.
    void processChunk(const float* input, float* output, int64_t n);
    // [control thread] One silent frame that settles every history.
    void warmUp();

private:
    // settle: fill each layer's span with its current input first (warm-up).
    void runLayers(DynWaveNetLayerArray& array, Eigen::MatrixXf& head, const float* condition, int64_t n,
                   bool settle);
};

// WaveNet amp model of any consistent size from a .nam file, non-gated with fast tanh.
class InternalWaveNetModelDyn : public InternalModel {
public:
    ~InternalWaveNetModelDyn() override;
    // [control thread] Largest chunk: frames, or 64 for anything above 64 or below 1.
    void setMaxBlockFrames(int32_t frames) override;
    // [audio thread] Allocates nothing.
    void process(const float* input, float* output, size_t frames) override;
    // [control thread]
    void warmUp() override;
    bool loadKerasJson(const Json&) override { return false; }
    // [control thread] Raises the JSON library's errors, English runtime errors for sizes out of
    // range or a wrong weight count, and WaveNetFeatureRefused for what this model cannot play.
    bool loadNamConfig(const Json& file) override;

    const DynWaveNet* network() const { return network_.get(); }

    // [control thread] The shapes of a .nam WaveNet file's config, checked; raises as loadNamConfig.
    static std::vector<DynWaveNetArrayShape> readShapes(const Json& config);

private:
    std::unique_ptr<DynWaveNet> network_;
};

}  // namespace VazevaReviv
