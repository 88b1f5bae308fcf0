#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>

// The convolution building blocks of the WaveNet family. A block of audio is a matrix with one row
// per channel and one column per frame (column-major, float32).
namespace nam {

using WeightIterator = std::vector<float>::const_iterator;
// An input block: any column-major float matrix or block of one, whatever its column stride.
using InputBlock = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

// 1x1 convolution: one matrix product per frame. With groups, output slice s depends only on
// input slice s; groups = in = out is the depthwise form (one weight per channel).
class PointwiseConvolution {
public:
    // [control thread] Raises when in or out is not divisible by groups, or groups is below 1.
    PointwiseConvolution(int32_t in, int32_t out, bool bias, int32_t groups);

    // [control thread] Reads the weights (per group, output row, input column), then the bias; the
    // owner has counted the list.
    void setWeights(WeightIterator& weights);
    // [control thread]
    void setMaxBufferSize(int32_t frames);
    // [audio thread] Fills output's leftmost frames columns; frames within setMaxBufferSize.
    void process(const InputBlock& input, int32_t frames);

    int32_t outChannels() const;
    const Eigen::MatrixXf& output() const { return output_; }

private:
    Eigen::MatrixXf weight_;
    Eigen::VectorXf depthwiseWeight_;
    bool depthwise_ = false;
    int32_t channels_ = 0;
    Eigen::VectorXf bias_;
    int32_t groups_ = 1;
    Eigen::MatrixXf output_;
    bool doBias_ = false;
};

// Past input columns of a dilated convolution. The storage keeps 2 x lookback spare columns so a
// rewind copies lookback columns at most once per (maxBufferSize + lookback) frames.
class InputHistory {
public:
    void setLookback(int32_t lookback) { lookback_ = lookback; }
    // [control thread]
    void reset(int32_t channels, int32_t maxBufferSize);
    // [audio thread] frames within maxBufferSize.
    void write(const InputBlock& block, int32_t frames);
    // frames columns starting lookback columns before the write position (no copy).
    Eigen::Block<const Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> read(int32_t frames,
                                                                                   int32_t lookback) const;
    void advance(int32_t frames) { writePosition_ += frames; }

    int32_t lookback() const { return lookback_; }
    int32_t writePosition() const { return writePosition_; }

private:
    Eigen::MatrixXf storage_;
    int32_t writePosition_ = 0;
    int32_t lookback_ = 0;
    int32_t maxBufferSize_ = 0;
};

// Causal dilated 1-D convolution: y[t] = bias + sum_k W_k x[t - (kernelSize - 1 - k) dilation].
class DilatedConvolution {
public:
    // [control thread] The same divisibility errors as PointwiseConvolution; a negative kernel size
    // or dilation is refused.
    void setSize(int32_t in, int32_t out, int32_t kernelSize, bool bias, int32_t dilation, int32_t groups);
    // [control thread] Per group, output row, input column, tap (innermost); then the bias.
    void setWeights(WeightIterator& weights);
    // [control thread]
    void setMaxBufferSize(int32_t frames);
    // [audio thread] Fills output's leftmost frames columns; frames within setMaxBufferSize.
    void process(const InputBlock& input, int32_t frames);

    int32_t inChannels() const;
    int32_t outChannels() const;
    int32_t kernelSize() const;
    int32_t dilation() const { return dilation_; }
    const Eigen::MatrixXf& output() const { return output_; }

private:
    std::vector<Eigen::MatrixXf> weight_;
    std::vector<Eigen::VectorXf> depthwiseWeight_;
    bool depthwise_ = false;
    int32_t channels_ = 0;
    Eigen::VectorXf bias_;
    int32_t dilation_ = 1;
    int32_t groups_ = 1;
    InputHistory history_;
    Eigen::MatrixXf output_;
    int32_t maxBufferSize_ = 0;
};

}  // namespace nam
