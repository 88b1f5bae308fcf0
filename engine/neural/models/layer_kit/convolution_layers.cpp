/*
 * Runs streaming convolutions one frame at a time, keeping between calls only the past that the
 * kernels still need. The 1-D causal layer stores past inputs in a ring and gathers its dilated
 * taps from it on every frame. The 2-D layer works the other way round: it runs one stateless
 * feature-axis convolution per time tap and adds each result to the partial sum of the output
 * frame it belongs to, so past inputs are not stored. Both advance their ring index once per
 * frame, so frames must arrive in order.
 */
#include "neural/models/layer_kit/convolution_layers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace LayerKit {

// Each output channel owns an (in / g x k) kernel. g must divide both in and out, because the
// divisions truncate. The ring holds d * (k - 1) + 1 columns, just enough for the current frame
// and the oldest one a tap reaches.
template <typename T>
Conv1D<T>::Conv1D(int32_t in, int32_t out, int32_t k, int32_t d, int32_t g)
    : Layer<T>(in, out), dilation(d), kernelSize(k), stateSize(d * (k - 1) + 1), groups(g), inputsPerGroup(in / g),
      outputsPerGroup(out / g), kernels(static_cast<size_t>(out), Eigen::MatrixXf::Zero(in / g, k)),
      bias(Eigen::VectorXf::Zero(out)), state(Eigen::MatrixXf::Zero(in, d * (k - 1) + 1)),
      tapColumns(Eigen::MatrixXf::Zero(in / g, k)), tapPositions(static_cast<size_t>(k), 0) {}

// Clears the history but keeps kernels and bias, so the next frame is computed as if only zeros
// came before it.
template <typename T>
void Conv1D<T>::resetState() {
    writePosition = 0;
    std::fill(tapPositions.begin(), tapPositions.end(), 0);
    tapColumns.setZero();
    state.setZero();
}

template <typename T>
void Conv1D<T>::processFrame(const T* input, T* output) {
    const int32_t in = this->inSize;
    for (int32_t c = 0; c < in; ++c) state(c, writePosition) = input[c];
    // Tap 0 is the newest frame. Adding stateSize keeps the left side of % positive, as k *
    // dilation is at most stateSize - 1. With 3 taps, dilation 2 and writePosition 1, the size is
    // 5 and the taps read columns 1, 4 and 2.
    for (int32_t k = 0; k < kernelSize; ++k) tapPositions[k] = (writePosition + stateSize - k * dilation) % stateSize;
    if (groups == 1) {
        for (int32_t k = 0; k < kernelSize; ++k) tapColumns.col(k) = state.col(tapPositions[k]);
        for (int32_t o = 0; o < this->outSize; ++o) {
            output[o] = kernels[o].cwiseProduct(tapColumns).sum() + bias[o];
        }
    } else {
        for (int32_t o = 0; o < this->outSize; ++o) {
            const int32_t g = o / outputsPerGroup;
            // tapColumns has room for one group's rows only, so it is refilled for each output
            // channel.
            for (int32_t k = 0; k < kernelSize; ++k) {
                tapColumns.col(k) = state.col(tapPositions[k]).segment(g * inputsPerGroup, inputsPerGroup);
            }
            output[o] = kernels[o].cwiseProduct(tapColumns).sum() + bias[o];
        }
    }
    if (++writePosition == stateSize) writePosition = 0;
}

template <typename T>
int32_t Conv1DStateless<T>::featuresOut(int32_t features, int32_t kernelSize, int32_t stride, bool valid) {
    // Float division lets ceil count a last partial stride. For 8 features, kernel 3 and stride 2,
    // valid gives 3 outputs and padded gives 4.
    const float span = valid ? static_cast<float>(features - kernelSize + 1) : static_cast<float>(features);
    return static_cast<int32_t>(std::ceil(span / static_cast<float>(stride)));
}

template <typename T>
Conv1DStateless<T>::Conv1DStateless(int32_t fi, int32_t m, int32_t fo, int32_t k, int32_t stride, bool isValid)
    : Layer<T>(fi * m, fo * featuresOut(m, k, stride, isValid)), Fi(fi), M(m), Fo(fo), K(k), s(stride),
      Mo(featuresOut(m, k, stride, isValid)), valid(isValid), kernels(static_cast<size_t>(fo), Eigen::MatrixXf::Zero(fi, k)) {
    if (!valid) {
        // Padding is what the last window lacks, with an odd extra column on the right: M = 7, K =
        // 3, s = 2 gives 1 and 1, while M = 8 gives 0 and 1.
        const int32_t r = (M % s == 0) ? s : M % s;
        const int32_t total = std::max(K - r, 0);
        padLeft = total / 2;
        padRight = total - padLeft;
    }
}

// Adds to partial instead of overwriting it, which lets Conv2D sum several taps in one matrix.
template <typename T>
void Conv1DStateless<T>::accumulate(const T* input, Eigen::Ref<Eigen::MatrixXf> partial) const {
    const Eigen::Map<const Eigen::MatrixXf> x(input, Fi, M);
    for (int32_t o = 0; o < Fo; ++o) {
        const Eigen::MatrixXf& kernel = kernels[static_cast<size_t>(o)];
        if (valid) {
            for (int32_t j = 0; j < Mo; ++j) partial(o, j) += kernel.cwiseProduct(x.middleCols(j * s, K)).sum();
            continue;
        }
        // Padding is never stored; windows over an edge use only the kernel columns that meet real
        // features. With M = 7, K = 3, s = 2, output 0 uses the last 2 kernel columns, outputs 1
        // and 2 the whole kernel, and output 3 the first 2.
        int32_t j = 0;
        for (; j < Mo && j * s < padLeft; ++j) {
            const int32_t t = j * s + K - padLeft;
            partial(o, j) += kernel.rightCols(t).cwiseProduct(x.leftCols(t)).sum();
        }
        for (; j < Mo && j * s - padLeft + K < M; ++j) {
            partial(o, j) += kernel.cwiseProduct(x.middleCols(j * s - padLeft, K)).sum();
        }
        // A window ending exactly on the last feature also lands here, with v equal to K.
        for (; j < Mo && j * s - padLeft + K <= M + padRight; ++j) {
            const int32_t v = padLeft + M - j * s;
            partial(o, j) += kernel.leftCols(v).cwiseProduct(x.rightCols(v)).sum();
        }
    }
}

template <typename T>
void Conv1DStateless<T>::processFrame(const T* input, T* output) {
    Eigen::Map<Eigen::MatrixXf> out(output, Fo, Mo);
    accumulate(input, out);
}

template <typename T>
Conv2D<T>::Conv2D(int32_t fi, int32_t fo, int32_t m, int32_t kt, int32_t kf, int32_t dil, int32_t stride, bool isValid)
    : Layer<T>(fi * m, fo * Conv1DStateless<T>::featuresOut(m, kf, stride, isValid)), Fi(fi), M(m), Fo(fo), Kt(kt),
      Kf(kf), d(dil), s(stride), Mo(Conv1DStateless<T>::featuresOut(m, kf, stride, isValid)), R(dil * (kt - 1) + 1),
      valid(isValid), bias(Eigen::VectorXf::Zero(fo)) {
    taps.reserve(static_cast<size_t>(Kt));
    for (int32_t i = 0; i < Kt; ++i) taps.push_back(std::make_unique<Conv1DStateless<T>>(Fi, M, Fo, Kf, s, valid));
    partialSums.assign(static_cast<size_t>(R), Eigen::MatrixXf::Zero(Fo, Mo));
}

template <typename T>
void Conv2D<T>::resetState() {
    currentIndex = 0;
    for (auto& p : partialSums) p.setZero();
}

template <typename T>
void Conv2D<T>::processFrame(const T* input, T* output) {
    // Tap i contributes to the output R - 1 - i * d frames ahead, so tap 0 weighs the oldest
    // frame, the reverse of Conv1D. With Kt = 3 and d = 2 the offsets are 4, 2 and 0; the last tap
    // completes the current slot before it is read.
    for (int32_t i = 0; i < Kt; ++i) {
        taps[static_cast<size_t>(i)]->accumulate(input, partialSums[static_cast<size_t>((currentIndex + R - 1 - i * d) % R)]);
    }
    Eigen::MatrixXf& current = partialSums[static_cast<size_t>(currentIndex)];
    for (int32_t j = 0; j < Mo; ++j) {
        for (int32_t f = 0; f < Fo; ++f) output[j * Fo + f] = bias[f] + current(f, j);
    }
    // The next frame's tap 0 adds to this same slot, so it must be empty by then.
    current.setZero();
    if (++currentIndex == R) currentIndex = 0;
}

// The table is indexed by time tap, output channel, input channel, then feature tap. A table that
// is too short throws midway, leaving earlier weights already replaced; surplus entries are
// ignored.
template <typename T>
void Conv2D<T>::assignKernel(const std::vector<std::vector<std::vector<std::vector<float>>>>& table) {
    const auto at = [](const auto& v, int32_t i) -> const auto& {
        if (i < 0 || static_cast<size_t>(i) >= v.size()) throw std::out_of_range("invalid vector subscript");
        return v[static_cast<size_t>(i)];
    };
    for (int32_t i = 0; i < Kt; ++i) {
        for (int32_t o = 0; o < Fo; ++o) {
            for (int32_t c = 0; c < Fi; ++c) {
                for (int32_t k = 0; k < Kf; ++k) taps[i]->kernels[o](c, k) = at(at(at(at(table, i), o), c), k);
            }
        }
    }
}

// The template bodies are visible only here, so other element types would need their own
// instantiation.
template class Conv1D<float>;
template class Conv1DStateless<float>;
template class Conv2D<float>;

}  // namespace LayerKit
