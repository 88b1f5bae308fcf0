/*
 * Per-frame layers without memory between frames: a dense layer, element-wise activations, softmax
 * and two batch normalisations. Each processFrame turns one frame of inSize values into outSize
 * values. The vector activations share one path: load copies the input into a member, the subclass
 * computes result from that copy, and store writes result out. Weights and statistics are public
 * members that start at neutral or zero values and are filled from outside. In the batch
 * normalisations recomputeScale must run after such a fill, because processFrame reads only the
 * derived scale.
 */
#pragma once

#include <cmath>
#include <functional>
#include <string>

#include <Eigen/Core>

#include "neural/models/layer_kit/layer.h"
#include "neural/models/layer_kit/maths_providers.h"

namespace LayerKit {

// Fully connected layer; the bias is the last weight column, applied to a constant 1.
template <typename T>
class Dense : public Layer<T> {
public:
    Dense(int32_t in, int32_t out)
        : Layer<T>(in, out), weights(Eigen::MatrixXf::Zero(out, in + 1)), extendedInput(Eigen::VectorXf::Zero(in + 1)),
          result(Eigen::VectorXf::Zero(out)) {
        // This entry multiplies the bias column. processFrame writes only entries 0 to in - 1, so
        // setting it once here is enough; overwriting it would scale every bias.
        extendedInput[in] = 1.0f;
    }
    std::string typeName() const override { return "dense"; }
    // With in = 2, a weight row {0.5, -1, 0.25} and input {2, 3}, the output is 0.5 * 2 - 1 * 3 +
    // 0.25 * 1 = -1.75. The whole input is copied before any output is written, so both pointers
    // may name the same buffer.
    void processFrame(const T* input, T* output) override {
        const int32_t in = this->inSize;
        for (int32_t i = 0; i < in; ++i) extendedInput[i] = input[i];
        // noalias lets Eigen write straight into result instead of through a temporary; that is
        // valid because result overlaps neither factor.
        result.noalias() = weights * extendedInput;
        for (int32_t o = 0; o < this->outSize; ++o) output[o] = result[o];
    }

    Eigen::MatrixXf weights;  // out x (in + 1)
    Eigen::VectorXf extendedInput;
    Eigen::VectorXf result;
};

template <typename T>
class Activation : public Layer<T> {
public:
    // The function may be left empty only if a subclass overrides processFrame: calling an empty
    // std::function throws std::bad_function_call.
    Activation(int32_t size, std::string layerName, std::function<T(T)> function = {})
        : Layer<T>(size, size), name(std::move(layerName)), elementFunction(std::move(function)) {}
    std::string typeName() const override { return name; }
    void processFrame(const T* input, T* output) override {
        for (int32_t i = 0; i < this->outSize; ++i) output[i] = elementFunction(input[i]);
    }

    std::string name;
    std::function<T(T)> elementFunction;
};

// Shared storage of the concrete activations: a copy of the input and the result.
template <typename T>
class VectorActivation : public Activation<T> {
public:
    // No element function is handed to the base, so each concrete activation has to bring its own
    // processFrame.
    VectorActivation(int32_t size, std::string layerName)
        : Activation<T>(size, std::move(layerName)), inputCopy(Eigen::VectorXf::Zero(size)),
          result(Eigen::VectorXf::Zero(size)) {}

protected:
    void load(const T* input) {
        for (int32_t i = 0; i < this->inSize; ++i) inputCopy[i] = input[i];
    }
    void store(T* output) const {
        for (int32_t i = 0; i < this->outSize; ++i) output[i] = result[i];
    }

public:
    Eigen::VectorXf inputCopy;
    Eigen::VectorXf result;
};

template <typename T, typename P>
class TanhActivation : public VectorActivation<T> {
public:
    explicit TanhActivation(int32_t size) : VectorActivation<T>(size, "tanh") {}
    void processFrame(const T* input, T* output) override {
        this->load(input);
        this->result = this->inputCopy;
        // The provider overwrites its argument, which is why it gets result and inputCopy keeps
        // the plain input.
        P::tanh(this->result);
        this->store(output);
    }
};

template <typename T>
class ReLuActivation : public VectorActivation<T> {
public:
    explicit ReLuActivation(int32_t size) : VectorActivation<T>(size, "relu") {}
    void processFrame(const T* input, T* output) override {
        this->load(input);
        this->result = this->inputCopy.cwiseMax(0.0f);
        this->store(output);
    }
};

template <typename T, typename P>
class SigmoidActivation : public VectorActivation<T> {
public:
    explicit SigmoidActivation(int32_t size) : VectorActivation<T>(size, "sigmoid") {}
    void processFrame(const T* input, T* output) override {
        this->load(input);
        this->result = this->inputCopy;
        P::sigmoid(this->result);
        this->store(output);
    }
};

// No subtraction of the maximum: large inputs overflow exp, as the trained models expect.
template <typename T, typename P>
class SoftmaxActivation : public VectorActivation<T> {
public:
    explicit SoftmaxActivation(int32_t size) : VectorActivation<T>(size, "softmax") {}
    void processFrame(const T* input, T* output) override {
        this->load(input);
        this->result = this->inputCopy;
        P::exp(this->result);
        // The sum is reduced to one scalar before the division starts, so all entries share the
        // same divisor. Exponentials of 1 and 3 give 0.25 and 0.75.
        this->result /= this->result.sum();
        this->store(output);
    }
};

template <typename T, typename P>
class ELuActivation : public VectorActivation<T> {
public:
    explicit ELuActivation(int32_t size)
        : VectorActivation<T>(size, "elu"), ones(Eigen::VectorXf::Ones(size)) {}
    void processFrame(const T* input, T* output) override {
        this->load(input);
        for (int32_t i = 0; i < this->inSize; ++i) {
            const float x = this->inputCopy[i];
            // Positive values pass unchanged. For x = -1 the result is (0.368 - 1) * alpha, about
            // -0.632, and it levels off at -alpha for very negative x.
            this->result[i] = x > 0.0f ? x : (std::exp(x) - ones[i]) * alpha;
        }
        this->store(output);
    }

    Eigen::VectorXf ones;
    // The loader sets no other value, so stacks built from a file use 1.
    float alpha = 1.0f;
};

template <typename T>
class PReLUActivation : public VectorActivation<T> {
public:
    explicit PReLUActivation(int32_t size) : VectorActivation<T>(size, "prelu"), slopes(Eigen::VectorXf::Zero(size)) {}
    void processFrame(const T* input, T* output) override {
        this->load(input);
        for (int32_t i = 0; i < this->inSize; ++i) {
            const float x = this->inputCopy[i];
            // With a slope of 0.25, an input of -2 becomes -0.5. Until slopes are loaded they are
            // 0, and negative inputs give zero.
            this->result[i] = x >= 0.0f ? x : x * slopes[i];
        }
        this->store(output);
    }

    Eigen::VectorXf slopes;
};

template <typename T>
class BatchNorm1DLayer : public Layer<T> {
public:
    explicit BatchNorm1DLayer(int32_t size)
        : Layer<T>(size, size), gamma(Eigen::VectorXf::Ones(size)), beta(Eigen::VectorXf::Zero(size)),
          runningMean(Eigen::VectorXf::Zero(size)), runningVariance(Eigen::VectorXf::Ones(size)),
          scale(Eigen::VectorXf::Ones(size)) {}
    std::string typeName() const override { return "batchnorm"; }
    // Folds gamma, variance and epsilon into one factor per element, which spares processFrame a
    // square root and a division. It must be called again after a change to one of the three.
    // Gamma 2, variance 4 and epsilon 0 give a scale of 1.
    void recomputeScale() { scale = (gamma.array() / (runningVariance.array() + epsilon).sqrt()).matrix(); }
    void processFrame(const T* input, T* output) override {
        // With mean 3, scale 1 and beta 0.5, an input of 5 becomes (5 - 3) * 1 + 0.5 = 2.5.
        for (int32_t i = 0; i < this->inSize; ++i) output[i] = (input[i] - runningMean[i]) * scale[i] + beta[i];
    }

    Eigen::VectorXf gamma, beta, runningMean, runningVariance, scale;
    float epsilon = 0.0f;
};

// Frames are feature-major: filter f at feature position m is element m * F + f.
template <typename T>
class BatchNorm2DLayer : public Layer<T> {
public:
    BatchNorm2DLayer(int32_t filters, int32_t features)
        : Layer<T>(filters * features, filters * features), F(filters), M(features), gamma(Eigen::VectorXf::Ones(filters)),
          beta(Eigen::VectorXf::Zero(filters)), runningMean(Eigen::VectorXf::Zero(filters)),
          runningVariance(Eigen::VectorXf::Ones(filters)), scale(Eigen::VectorXf::Ones(filters)) {}
    std::string typeName() const override { return "batchnorm2d"; }
    // One factor per filter, not per element; the same rule holds as in the one-dimensional layer,
    // so call it after changing gamma, runningVariance or epsilon.
    void recomputeScale() { scale = (gamma.array() / (runningVariance.array() + epsilon).sqrt()).matrix(); }
    void processFrame(const T* input, T* output) override {
        for (int32_t m = 0; m < M; ++m) {
            for (int32_t f = 0; f < F; ++f) {
                // Filters vary fastest: with F = 2, filter 1 at feature position 3 is element 7.
                // The statistics are indexed by f alone, so all feature positions of a filter
                // share them.
                const int32_t i = m * F + f;
                output[i] = beta[f] + scale[f] * (input[i] - runningMean[f]);
            }
        }
    }

    int32_t F, M;
    Eigen::VectorXf gamma, beta, runningMean, runningVariance, scale;
    float epsilon = 0.0f;
};

}  // namespace LayerKit
