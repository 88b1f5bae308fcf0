/*
 * Runs pointwise and causal dilated convolutions over blocks of frames, with weights, past input
 * and output held in Eigen matrices sized ahead of processing. Weights come from a caller's
 * iterator, which is left just past the last value read, so several layers can share one list. The
 * dilated form writes a block into InputHistory, reads it back once per tap at that tap's delay,
 * sums the products into its output and then advances the history. It needs setSize first, then
 * setWeights and setMaxBufferSize, before process.
 */
#include "neural/nam/convolution.h"

#include <stdexcept>
#include <string>

namespace nam {
namespace {

void checkGroups(int32_t in, int32_t out, int32_t groups) {
    // A group count below 1 would divide by zero below.
    if (groups < 1) throw std::runtime_error("numGroups (" + std::to_string(groups) + ") must be positive");
    // The remainder tests alone would let some negative counts through, since -4 % 2 is 0. A count
    // of zero is accepted.
    if (in < 0 || out < 0) {
        throw std::runtime_error("Channel counts (" + std::to_string(in) + ", " + std::to_string(out) +
                                 ") must not be negative");
    }
    if (in % groups != 0) {
        throw std::runtime_error("in_channels (" + std::to_string(in) + ") must be divisible by numGroups (" +
                                 std::to_string(groups) + ")");
    }
    if (out % groups != 0) {
        throw std::runtime_error("out_channels (" + std::to_string(out) + ") must be divisible by numGroups (" +
                                 std::to_string(groups) + ")");
    }
}

}  // namespace

PointwiseConvolution::PointwiseConvolution(int32_t in, int32_t out, bool bias, int32_t groups) : groups_(groups) {
    checkGroups(in, out, groups);
    // With 4 groups, 4 inputs and 4 outputs each group is a 1x1 block, so 4 weights stand in for a
    // 4x4 matrix that is zero off its diagonal.
    depthwise_ = groups == in && groups == out;
    if (depthwise_) {
        channels_ = in;
        depthwiseWeight_ = Eigen::VectorXf::Zero(in);
    } else {
        // Entries outside the group blocks stay zero, so process can use one full matrix product
        // and still keep the groups apart.
        weight_ = Eigen::MatrixXf::Zero(out, in);
    }
    doBias_ = bias;
    if (bias) bias_ = Eigen::VectorXf::Zero(out);
}

void PointwiseConvolution::setWeights(WeightIterator& weights) {
    if (depthwise_) {
        for (int32_t c = 0; c < channels_; ++c) depthwiseWeight_(c) = *weights++;
    } else {
        const Eigen::Index outPerGroup = weight_.rows() / groups_;
        const Eigen::Index inPerGroup = weight_.cols() / groups_;
        for (int32_t s = 0; s < groups_; ++s) {
            for (Eigen::Index i = 0; i < outPerGroup; ++i) {
                // With 4 inputs, 6 outputs and 2 groups a block is 3x2: group 1 fills rows 3 to 5
                // of columns 2 to 3, and the list supplies 12 values, not 24.
                for (Eigen::Index j = 0; j < inPerGroup; ++j) weight_(s * outPerGroup + i, s * inPerGroup + j) = *weights++;
            }
        }
    }
    if (doBias_) {
        for (Eigen::Index i = 0; i < bias_.size(); ++i) bias_(i) = *weights++;
    }
}

int32_t PointwiseConvolution::outChannels() const {
    return depthwise_ ? channels_ : static_cast<int32_t>(weight_.rows());
}

// The resized columns hold no defined values until process assigns them, so read only the frames
// last processed.
void PointwiseConvolution::setMaxBufferSize(int32_t frames) { output_.resize(outChannels(), frames); }

void PointwiseConvolution::process(const InputBlock& input, int32_t frames) {
    auto out = output_.leftCols(frames);
    if (depthwise_) {
        // noalias writes the product straight into output_ without a temporary, so input must not
        // be a view of output_.
        out.noalias() = depthwiseWeight_.asDiagonal() * input.leftCols(frames);
    } else {
        out.noalias() = weight_ * input.leftCols(frames);
    }
    if (doBias_) out.colwise() += bias_;
}

void InputHistory::reset(int32_t channels, int32_t maxBufferSize) {
    maxBufferSize_ = maxBufferSize;
    // The lookback must be set before this call. With lookback 4 and blocks of up to 64 there are
    // 72 columns, and the first write lands at column 4, after four zero columns that act as
    // silence before the stream.
    storage_ = Eigen::MatrixXf::Zero(channels, static_cast<Eigen::Index>(maxBufferSize) + 2 * lookback_);
    writePosition_ = lookback_;
}

void InputHistory::write(const InputBlock& block, int32_t frames) {
    // With lookback 4 and 64-frame blocks in 72 columns, the second write would start at 68 and
    // end at 132, so columns 64 to 67 move to 0 to 3 and writing resumes at 4.
    if (static_cast<Eigen::Index>(writePosition_) + frames > storage_.cols()) {
        if (lookback_ == 0) {
            writePosition_ = 0;
        } else {
            // Source and destination never overlap: a rewind happens only past 2 x lookback.
            storage_.leftCols(lookback_) = storage_.middleCols(writePosition_ - lookback_, lookback_);
            writePosition_ = lookback_;
        }
    }
    // The position stays at the start of this block so that read can count back from it; the
    // caller advances once its reads are done.
    storage_.middleCols(writePosition_, frames) = block.leftCols(frames);
}

Eigen::Block<const Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> InputHistory::read(int32_t frames,
                                                                                             int32_t lookback) const {
    // The write position is at least lookback_ after a reset or write, so a lookback of up to
    // lookback_ never starts before column 0.
    return storage_.middleCols(writePosition_ - lookback, frames);
}

void DilatedConvolution::setSize(int32_t in, int32_t out, int32_t kernelSize, bool bias, int32_t dilation,
                                 int32_t groups) {
    checkGroups(in, out, groups);
    if (kernelSize < 0) throw std::runtime_error("kernel_size (" + std::to_string(kernelSize) + ") must not be negative");
    if (dilation < 0) throw std::runtime_error("dilation (" + std::to_string(dilation) + ") must not be negative");
    groups_ = groups;
    dilation_ = dilation;
    depthwise_ = groups == in && groups == out;
    // Both lists are emptied because setSize may switch an object between the two forms, and the
    // unused one should not keep old weights.
    weight_.clear();
    depthwiseWeight_.clear();
    if (depthwise_) {
        depthwiseWeight_.assign(static_cast<size_t>(kernelSize), Eigen::VectorXf::Zero(in));
        channels_ = in;
    } else {
        weight_.assign(static_cast<size_t>(kernelSize), Eigen::MatrixXf::Zero(out, in));
        channels_ = 0;
    }
    if (bias) {
        bias_ = Eigen::VectorXf::Zero(out);
    } else {
        // An empty bias vector is what marks "no bias": setWeights then reads nothing for it and
        // process skips the addition.
        bias_.resize(0);
    }
}

void DilatedConvolution::setWeights(WeightIterator& weights) {
    const int32_t taps = kernelSize();
    if (depthwise_) {
        for (int32_t c = 0; c < channels_; ++c) {
            // This is the grouped order with 1x1 blocks, so both forms read the same list layout.
            for (int32_t k = 0; k < taps; ++k) depthwiseWeight_[static_cast<size_t>(k)](c) = *weights++;
        }
    } else if (taps > 0) {
        const Eigen::Index outPerGroup = weight_[0].rows() / groups_;
        const Eigen::Index inPerGroup = weight_[0].cols() / groups_;
        for (int32_t s = 0; s < groups_; ++s) {
            for (Eigen::Index i = 0; i < outPerGroup; ++i) {
                for (Eigen::Index j = 0; j < inPerGroup; ++j) {
                    for (int32_t k = 0; k < taps; ++k) {
                        weight_[static_cast<size_t>(k)](s * outPerGroup + i, s * inPerGroup + j) = *weights++;
                    }
                }
            }
        }
    }
    for (Eigen::Index i = 0; i < bias_.size(); ++i) bias_(i) = *weights++;
}

int32_t DilatedConvolution::inChannels() const {
    if (depthwise_) return channels_;
    return weight_.empty() ? 0 : static_cast<int32_t>(weight_[0].cols());
}

int32_t DilatedConvolution::outChannels() const {
    if (depthwise_) return channels_;
    return weight_.empty() ? 0 : static_cast<int32_t>(weight_[0].rows());
}

int32_t DilatedConvolution::kernelSize() const {
    return static_cast<int32_t>(depthwise_ ? depthwiseWeight_.size() : weight_.size());
}

void DilatedConvolution::setMaxBufferSize(int32_t frames) {
    maxBufferSize_ = frames;
    const int32_t taps = kernelSize();
    // Without the guard, zero taps would give a negative lookback. The lookback goes in before
    // reset, which sizes the storage from it.
    history_.setLookback(taps > 0 ? (taps - 1) * dilation_ : 0);
    history_.reset(inChannels(), frames);
    output_ = Eigen::MatrixXf::Zero(outChannels(), frames);
}

void DilatedConvolution::process(const InputBlock& input, int32_t frames) {
    history_.write(input, frames);
    auto out = output_.leftCols(frames);
    // The taps accumulate with +=, so the previous block's result must be cleared first.
    out.setZero();
    const int32_t taps = kernelSize();
    for (int32_t k = 0; k < taps; ++k) {
        // With 3 taps and dilation 2 the delays are 4, 2 and 0 frames: tap 0 weighs the oldest
        // input and the last tap the current one.
        const auto block = history_.read(frames, (taps - 1 - k) * dilation_);
        if (depthwise_) {
            out.noalias() += depthwiseWeight_[static_cast<size_t>(k)].asDiagonal() * block;
        } else {
            out.noalias() += weight_[static_cast<size_t>(k)] * block;
        }
    }
    if (bias_.size() > 0) out.colwise() += bias_;
    history_.advance(frames);
}

}  // namespace nam
