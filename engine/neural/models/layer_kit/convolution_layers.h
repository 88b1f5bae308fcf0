#pragma once

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "neural/models/layer_kit/layer.h"

// Two-dimensional frames are feature-major: filter f at feature position m is element m * F + f,
// which is element (f, m) of an F x M column-major matrix.
namespace LayerKit {

// Causal, dilated, optionally grouped convolution over time; the recent frames live in a ring of
// state columns. Kernel tap 0 is the current frame.
template <typename T>
class Conv1D : public Layer<T> {
public:
    Conv1D(int32_t in, int32_t out, int32_t kernelSize, int32_t dilation, int32_t groups);
    std::string typeName() const override { return "conv1d"; }
    void resetState() override;
    void processFrame(const T* input, T* output) override;

    int32_t dilation, kernelSize, stateSize, groups, inputsPerGroup, outputsPerGroup;
    std::vector<Eigen::MatrixXf> kernels;  // out matrices of (in / G) x K
    Eigen::VectorXf bias;
    Eigen::MatrixXf state;  // in x S
    Eigen::MatrixXf tapColumns;
    std::vector<int32_t> tapPositions;
    int32_t writePosition = 0;
};

// Strided convolution along the feature axis of one frame; adds into a partial-sum matrix.
template <typename T>
class Conv1DStateless : public Layer<T> {
public:
    Conv1DStateless(int32_t filtersIn, int32_t featuresIn, int32_t filtersOut, int32_t kernelSize, int32_t stride,
                    bool valid);
    std::string typeName() const override { return "conv1d_stateless"; }
    // Adds this frame's result into partial (Fo x Mo); never clears it.
    void processFrame(const T* input, T* output) override;
    void accumulate(const T* input, Eigen::Ref<Eigen::MatrixXf> partial) const;

    // Output positions of M features: the quotient is taken in float32 and rounded up.
    static int32_t featuresOut(int32_t features, int32_t kernelSize, int32_t stride, bool valid);

    int32_t Fi, M, Fo, K, s, Mo;
    bool valid;
    int32_t padLeft = 0, padRight = 0;
    std::vector<Eigen::MatrixXf> kernels;  // Fo matrices of Fi x K
};

// Causal convolution over time of two-dimensional frames: one feature-axis convolution per time
// tap, accumulated into a ring of partial sums, each output at its own future frame.
template <typename T>
class Conv2D : public Layer<T> {
public:
    Conv2D(int32_t filtersIn, int32_t filtersOut, int32_t featuresIn, int32_t kernelTime, int32_t kernelFeature,
           int32_t dilation, int32_t stride, bool valid);
    std::string typeName() const override { return "conv2d"; }
    void resetState() override;
    void processFrame(const T* input, T* output) override;
    // table[i][o][c][k]: element (c, k) of kernel o of tap i; a missing entry raises
    // std::out_of_range("invalid vector subscript").
    void assignKernel(const std::vector<std::vector<std::vector<std::vector<float>>>>& table);

    int32_t Fi, M, Fo, Kt, Kf, d, s, Mo, R;
    bool valid;
    std::vector<std::unique_ptr<Conv1DStateless<T>>> taps;
    std::vector<Eigen::MatrixXf> partialSums;  // R matrices of Fo x Mo
    int32_t currentIndex = 0;
    Eigen::VectorXf bias;
};

}  // namespace LayerKit
