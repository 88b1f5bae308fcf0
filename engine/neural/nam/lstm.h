#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "neural/nam/convolution.h"
#include "neural/nam/dsp.h"
#include "neural/nam/model_file.h"

// The model core's recurrent model: stacked LSTM cells and a linear head, one frame at a time.
namespace nam::lstm {

// One layer: input size I, hidden size H.
class LSTMCell {
public:
    LSTMCell(int32_t inputSize, int32_t hiddenSize);
    // [control thread] weight row by row, bias, initial hidden state, initial cell state.
    void setWeights(WeightIterator& weights);
    // [audio thread] One frame of I input values; the gate functions follow the fast-tanh flag.
    void step(const float* x);
    const float* hidden() const { return xh_.data() + inputSize_; }
    int32_t hiddenSize() const { return hiddenSize_; }

private:
    int32_t inputSize_;
    int32_t hiddenSize_;
    Eigen::MatrixXf weight_;  // 4H x (I + H): input, forget, cell candidate and output gate rows
    Eigen::VectorXf bias_;
    Eigen::VectorXf xh_;      // the frame's input, then the hidden state
    Eigen::VectorXf gates_;
    Eigen::VectorXf cell_;
};

class LSTM : public DSP {
public:
    // [control thread] Bounds every size and counts the weights before allocating: inputSize must
    // equal inChannels and the list must hold at least the layout's count (a surplus is ignored).
    LSTM(int32_t numLayers, int32_t inputSize, int32_t hiddenSize, int32_t inChannels, int32_t outChannels,
         const std::vector<float>& weights, double expectedSampleRate);

    // [audio thread]
    void process(const float* const* input, float* const* output, int32_t frames) override;
    // Half a second of the file's rate; 1 when the file gives none.
    int32_t warmUpSampleCount() const override;

    // The layout's weight count, in 64-bit arithmetic.
    static int64_t weightCount(int64_t numLayers, int64_t inputSize, int64_t hiddenSize, int64_t outChannels);

private:
    void frameStep();

    Eigen::MatrixXf headWeight_;
    Eigen::VectorXf headBias_;
    std::vector<LSTMCell> layers_;
    Eigen::VectorXf input_;
    Eigen::VectorXf output_;
};

struct LSTMConfig : ModelConfig {
    int32_t numLayers = 0;
    int32_t inputSize = 0;
    int32_t hiddenSize = 0;
    int32_t inChannels = 1;
    int32_t outChannels = 1;

    std::unique_ptr<DSP> createDsp(std::vector<float> weights, double expectedSampleRate) const override;
};

// The parser registered as "LSTM". Missing keys raise the JSON library's "key '...' not found".
std::unique_ptr<ModelConfig> parseConfig(const nlohmann::json& config, double expectedSampleRate);

}  // namespace nam::lstm
