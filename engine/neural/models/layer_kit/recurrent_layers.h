#pragma once

#include <string>

#include <Eigen/Core>

#include "neural/models/layer_kit/layer.h"
#include "neural/models/layer_kit/maths_providers.h"

namespace LayerKit {

// Gated recurrent unit. Row blocks of both kernels: update gate z, reset gate r, candidate; the
// last column of each kernel is its bias, applied to a constant 1.
template <typename T, typename P>
class GRULayer : public Layer<T> {
public:
    GRULayer(int32_t in, int32_t units)
        : Layer<T>(in, units), kernel(Eigen::MatrixXf::Zero(3 * units, in + 1)),
          recurrentKernel(Eigen::MatrixXf::Zero(3 * units, units + 1)), extendedInput(Eigen::VectorXf::Zero(in + 1)),
          extendedState(Eigen::VectorXf::Zero(units + 1)), inputPart(Eigen::VectorXf::Zero(3 * units)),
          recurrentPart(Eigen::VectorXf::Zero(3 * units)), gates(Eigen::VectorXf::Zero(2 * units)),
          candidate(Eigen::VectorXf::Zero(units)) {
        extendedInput[in] = 1.0f;
        extendedState[units] = 1.0f;
    }
    std::string typeName() const override { return "gru"; }
    void resetState() override {
        extendedState.setZero();
        extendedState[this->outSize] = 1.0f;
    }
    void processFrame(const T* input, T* output) override {
        const int32_t n = this->outSize;
        for (int32_t i = 0; i < this->inSize; ++i) extendedInput[i] = input[i];
        inputPart.noalias() = kernel * extendedInput;
        recurrentPart.noalias() = recurrentKernel * extendedState;
        gates = inputPart.head(2 * n) + recurrentPart.head(2 * n);
        P::sigmoid(gates);
        // The reset gate scales the recurrent side after the product, its bias included.
        candidate = inputPart.tail(n) + gates.tail(n).cwiseProduct(recurrentPart.tail(n));
        P::tanh(candidate);
        auto h = extendedState.head(n);
        h = candidate + gates.head(n).cwiseProduct(h - candidate);
        for (int32_t j = 0; j < n; ++j) output[j] = extendedState[j];
    }

    Eigen::MatrixXf kernel;           // 3N x (in + 1)
    Eigen::MatrixXf recurrentKernel;  // 3N x (N + 1)
    Eigen::VectorXf extendedInput, extendedState, inputPart, recurrentPart, gates, candidate;
};

// Long short-term memory cell. Row blocks of the weights: forget f, input i, output o, candidate
// g; columns: input, previous output, bias (applied to a constant 1).
template <typename T, typename P>
class LSTMLayer : public Layer<T> {
public:
    LSTMLayer(int32_t in, int32_t units)
        : Layer<T>(in, units), weights(Eigen::MatrixXf::Zero(4 * units, in + units + 1)),
          combinedInput(Eigen::VectorXf::Zero(in + units + 1)), gateSums(Eigen::VectorXf::Zero(4 * units)),
          gateValues(Eigen::VectorXf::Zero(3 * units)), cellCandidate(Eigen::VectorXf::Zero(units)),
          cellTanh(Eigen::VectorXf::Zero(units)), h(Eigen::VectorXf::Zero(units)), c(Eigen::VectorXf::Zero(units)) {
        combinedInput[in + units] = 1.0f;
    }
    std::string typeName() const override { return "lstm"; }
    void resetState() override {
        h.setZero();
        c.setZero();
        combinedInput.setZero();
        combinedInput[this->inSize + this->outSize] = 1.0f;
    }
    void processFrame(const T* input, T* output) override {
        const int32_t in = this->inSize;
        const int32_t n = this->outSize;
        for (int32_t i = 0; i < in; ++i) combinedInput[i] = input[i];
        gateSums.noalias() = weights * combinedInput;
        gateValues = gateSums.head(3 * n);
        P::sigmoid(gateValues);
        cellCandidate = gateSums.tail(n);
        P::tanh(cellCandidate);
        c = gateValues.head(n).cwiseProduct(c) + gateValues.segment(n, n).cwiseProduct(cellCandidate);
        cellTanh = c;
        P::tanh(cellTanh);
        h = gateValues.segment(2 * n, n).cwiseProduct(cellTanh);
        combinedInput.segment(in, n) = h;
        for (int32_t j = 0; j < n; ++j) output[j] = h[j];
    }

    Eigen::MatrixXf weights;  // 4N x (in + N + 1)
    Eigen::VectorXf combinedInput, gateSums, gateValues, cellCandidate, cellTanh, h, c;
};

}  // namespace LayerKit
