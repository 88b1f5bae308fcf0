#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "neural/models/neural_model.h"

namespace VazevaReviv {

// One LSTM layer of run-time size: input size I, hidden size H. weights is (4H x (I + H)),
// column-major: row r holds gate value r (input, forget, cell candidate, output blocks of H rows),
// columns 0..I-1 act on the input and I..I+H-1 on the previous hidden state.
struct DynLstmLayer {
    DynLstmLayer(int64_t inputSize, int64_t hiddenSize);

    int64_t inputSize;
    int64_t hiddenSize;
    int64_t combinedSize;
    int64_t gateSize;
    Eigen::MatrixXf weights;
    Eigen::VectorXf bias;
    Eigen::VectorXf xh;     // input followed by the hidden state h
    Eigen::VectorXf gates;  // last gate pre-activations
    Eigen::VectorXf cell;
    int64_t inputGateOffset = 0;
    int64_t forgetGateOffset;
    int64_t cellCandidateOffset;
    int64_t outputGateOffset;
    int64_t hiddenOffset;

    const float* hidden() const { return xh.data() + hiddenOffset; }
    // [audio thread] One time step with inputSize values.
    void step(const float* input);
};

// What a block kernel runs: count layers of one hidden size and the head's weights.
struct LstmLayerSet {
    DynLstmLayer* layers;
    int64_t count;
    const float* head;
    float headBias;
    // The one-layer kernel's own copy of the gate weights and biases (see DynLstmNetwork), or null.
    const float* scaledGates;
};

// Stacked LSTM layers of equal hidden size and a dense head to one output sample.
struct DynLstmNetwork {
    DynLstmNetwork(int64_t layerCount, int64_t hiddenSize);

    int64_t layerCount;
    int64_t lastLayer;
    int64_t hiddenSize;
    std::vector<DynLstmLayer> layers;
    Eigen::VectorXf headWeights;
    float headBias = 0.0f;

    // [audio thread] One sample through every layer and the head.
    float step(float sample);
    // [audio thread] A block; uses the kernels compiled for the common hidden sizes when one fits.
    void process(const float* input, float* output, size_t frames);
    // [control thread] The block kernel for this hidden size; with wideVectors the 512-bit one
    // where there is one. A hidden size that no vector kernel takes as it is runs on a zero-padded
    // copy of the weights made here, so it is called again whenever the weights change (the
    // loaders call it last). The constructor passes wideVectorsAvailable(); tests choose both.
    void chooseKernel(bool wideVectors);
    // Whether this processor and its system run 512-bit vector instructions.
    static bool wideVectorsAvailable();
    // The hidden size the block kernel runs: hiddenSize, or the padded size; 0 for the one-sample step.
    int64_t kernelHiddenSize() const { return kernelHiddenSize_; }

private:
    using BlockFn = void (*)(const LstmLayerSet&, const float*, float*, size_t);
    void processPadded(const float* input, float* output, size_t frames);
    // [control thread] Fills padded_ and paddedHead_ for a kernel of that hidden size.
    void padLayers(int64_t size);

    BlockFn blockFn_ = nullptr;
    int64_t kernelHiddenSize_ = 0;
    // Each gate block, the hidden state and the head padded with zeros to kernelHiddenSize_: the
    // padded rows' gates stay 0, so their cells and hidden values stay 0 and add nothing.
    std::vector<DynLstmLayer> padded_;
    Eigen::VectorXf paddedHead_;
    // For the one-layer 512-bit kernel: the layer's weight columns, then its biases, with the
    // sigmoid gates' rows halved. Halving is exact, so their sums come out as the halved sums the
    // sigmoid starts from, one multiplication earlier on the recurrent path.
    Eigen::VectorXf scaledGates_;
};

// LSTM amp model whose layer count and hidden size come from the file (.nam "LSTM" files and
// Keras-style files of LSTM layers followed by one dense layer).
class InternalLSTMModelDyn : public InternalModel {
public:
    ~InternalLSTMModelDyn() override;
    // [audio thread]
    void process(const float* input, float* output, size_t frames) override;
    // [control thread] 2048 samples of silence in blocks of 64.
    void warmUp() override;
    // [control thread] Answers false for a file that is not LSTM layers followed by one dense layer
    // of consistent sizes, so that the caller can hand it to the layer library.
    bool loadKerasJson(const Json& file) override;
    // [control thread] Raises on malformed files and on a weight count other than the layout's.
    bool loadNamConfig(const Json& file) override;

    const DynLstmNetwork* network() const { return network_.get(); }

    // Number of weights a .nam LSTM file of this size holds.
    static int64_t namWeightCount(int64_t layerCount, int64_t hiddenSize);

private:
    std::unique_ptr<DynLstmNetwork> network_;
};

}  // namespace VazevaReviv
