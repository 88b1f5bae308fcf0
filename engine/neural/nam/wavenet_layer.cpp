/*
 * Builds and runs one residual layer of a WaveNet layer array. The constructor turns entry j of
 * the array's parameters into an input convolution, a condition mix-in, an activation stage,
 * optional 1x1 convolutions and optional FiLM modulators. Weights are then read from a shared
 * stream, and setMaxFrames must size the buffers before process runs. In process both convolutions
 * are summed into z_, the activation stage rewrites z_ in place, and its top bottleneck rows feed
 * the residual and head outputs.
 */
#include "neural/nam/wavenet_layer.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet {
namespace {

// Gated and blended layers need two values per bottleneck channel: the top b rows go to the
// primary activation, the bottom b to the secondary. With b = 8 the width is 8 for none and 16
// otherwise.
int32_t doubledWidth(GatingMode mode, int32_t b) { return mode == GatingMode::none ? b : 2 * b; }

activations::ActivationPtr makeActivation(const activations::ActivationConfig& config) {
    activations::ActivationPtr a = activations::getActivation(config);
    // Rejecting a null here lets the apply calls during processing go through the pointer
    // unchecked.
    if (!a) throw std::invalid_argument("WaveNet layer: unsupported activation");
    return a;
}

// The settings of the eight points in table order, with the width each one modulates.
struct FilmSlot {
    // Points into the LayerArrayParams given to filmSlots, so a slot must not outlive it.
    const FiLMParams* params;
    int32_t width;
};

// The position in this array becomes the index into films_, so the order must match the k...
// indices used by process. It also fixes the order in which FiLM weights are read.
std::array<FilmSlot, 8> filmSlots(const LayerArrayParams& p, size_t j) {
    const int32_t b = p.bottleneck;
    const int32_t dw = doubledWidth(p.gating_modes[j], b);
    return {FilmSlot{&p.conv_pre_film, p.channels},
            FilmSlot{&p.conv_post_film, dw},
            FilmSlot{&p.input_mixin_pre_film, p.condition_size},
            FilmSlot{&p.input_mixin_post_film, dw},
            FilmSlot{&p.activation_pre_film, dw},
            FilmSlot{&p.activation_post_film, b},
            FilmSlot{&p.layer1x1_post_film, p.channels},
            FilmSlot{&p.head1x1_post_film, p.head1x1.out_channels}};
}

}  // namespace

// Each output channel sees in / groups inputs, and a bias adds one weight per output. For in 4,
// out 8, kernel 3, groups 2 with bias: 8 * 2 * 3 + 8 = 56. A group count below 1 is taken as 1,
// which also avoids dividing by zero.
int64_t convolutionWeightCount(int64_t in, int64_t out, int64_t kernelSize, bool bias, int64_t groups) {
    if (groups < 1) groups = 1;
    return out * (in / groups) * kernelSize + (bias ? out : 0);
}

void checkActivationWidth(const activations::ActivationConfig& config, int64_t width, const std::string& where) {
    if (config.type != activations::ActivationType::PReLU || !config.negativeSlopes) return;
    const int64_t n = static_cast<int64_t>(config.negativeSlopes->size());
    if (n != 1 && n != width) {
        throw std::invalid_argument(where + ": PReLU negative_slopes has " + std::to_string(n) + " entries; it needs 1 or " +
                                    std::to_string(width) + " (one per channel)");
    }
}

// With shift on, the convolution yields 2 * width rows: scales in the upper half, shifts in the
// lower.
FiLM::FiLM(int32_t conditionSize, int32_t width, const FiLMParams& params)
    : conv_(conditionSize, params.shift ? 2 * width : width, true, params.groups), width_(width), shift_(params.shift) {}

void FiLM::setMaxFrames(int32_t frames) {
    conv_.setMaxBufferSize(frames);
    output_ = Eigen::MatrixXf::Zero(width_, frames);
}

// Computes scale * block + shift per channel and frame, with both factors derived from the
// condition. The result lives in output_, which the next call overwrites; only its first n columns
// are current. n must not exceed the frames given to setMaxFrames.
const Eigen::MatrixXf& FiLM::process(const InputBlock& block, const InputBlock& condition, int32_t n) {
    conv_.process(condition, n);
    const Eigen::MatrixXf& m = conv_.output();
    auto out = output_.leftCols(n);
    out = m.topRows(width_).leftCols(n).cwiseProduct(block.leftCols(n));
    if (shift_) out += m.middleRows(width_, width_).leftCols(n);
    return output_;
}

GatingActivation::GatingActivation(activations::ActivationPtr primary, activations::ActivationPtr secondary,
                                   int32_t channels)
    : primary_(std::move(primary)), secondary_(std::move(secondary)), channels_(channels) {
    if (channels < 1) throw std::invalid_argument("GatingActivation: number of input channels must be positive");
    a_ = Eigen::MatrixXf::Zero(channels, 1);
    b_ = Eigen::MatrixXf::Zero(channels, 1);
}

// Multiplies the activated top half by the activated bottom half, one frame at a time. The product
// replaces the top c rows; the bottom rows keep their old values, so callers must read only the
// top.
void GatingActivation::apply(Eigen::MatrixXf& z, int32_t n) {
    const Eigen::Index c = channels_;
    for (int32_t t = 0; t < n; ++t) {
        a_ = z.block(0, t, c, 1);
        primary_->apply(a_);
        b_ = z.block(c, t, c, 1);
        secondary_->apply(b_);
        z.block(0, t, c, 1) = a_.cwiseProduct(b_);
    }
}

BlendingActivation::BlendingActivation(activations::ActivationPtr primary, activations::ActivationPtr secondary,
                                       int32_t channels)
    : primary_(std::move(primary)), secondary_(std::move(secondary)), channels_(channels) {
    const Eigen::Index c = channels > 0 ? channels : 0;
    p_ = Eigen::MatrixXf::Zero(c, 1);
    a_ = Eigen::MatrixXf::Zero(c, 1);
    w_ = Eigen::MatrixXf::Zero(c, 1);
}

// Uses the activated bottom half as a weight w between the activated and the raw top half. With
// raw 2, activated 0.5 and w 0.25 the result is 0.5 * 0.25 + 2 * 0.75 = 1.625.
void BlendingActivation::apply(Eigen::MatrixXf& z, int32_t n) {
    const Eigen::Index c = channels_;
    for (int32_t t = 0; t < n; ++t) {
        p_ = z.block(0, t, c, 1);
        // The activation works in place, so p_ must keep the raw values for the mix below.
        a_ = p_;
        primary_->apply(a_);
        w_ = z.block(c, t, c, 1);
        secondary_->apply(w_);
        z.block(0, t, c, 1) = a_.cwiseProduct(w_) + p_.cwiseProduct((1.0f - w_.array()).matrix());
    }
}

// j must be a valid index into the per-layer lists; the secondary activation list is read only for
// gated or blended layers. The mix-in has no bias of its own, as the convolution it is added to
// already has one.
WaveNetLayer::WaveNetLayer(const LayerArrayParams& p, size_t j)
    : mixin_(p.condition_size, doubledWidth(p.gating_modes[j], p.bottleneck), false, p.groups_input_mixin),
      headRows_(p.head1x1.active ? p.head1x1.out_channels : p.bottleneck),
      gatingMode_(p.gating_modes[j]),
      channels_(p.channels),
      bottleneck_(p.bottleneck) {
    const int32_t b = p.bottleneck;
    const int32_t dw = doubledWidth(gatingMode_, b);
    conv_.setSize(p.channels, dw, p.kernel_sizes[j], true, p.dilations[j], p.groups_input);
    const std::string where = "Layer " + std::to_string(j);
    checkActivationWidth(p.activation_configs[j], b, where + " activation");
    activation_ = makeActivation(p.activation_configs[j]);
    if (p.layer1x1.active) {
        layer1x1_.emplace(b, p.channels, true, p.layer1x1.groups);
    } else {
        if (b != p.channels) {
            throw std::invalid_argument("When layer1x1.active is false, bottleneck (" + std::to_string(b) +
                                        ") must equal channels (" + std::to_string(p.channels) + ")");
        }
        if (p.layer1x1_post_film.active) {
            throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
        }
    }
    if (p.head1x1.active) {
        head1x1_.emplace(b, p.head1x1.out_channels, true, p.head1x1.groups);
    } else if (p.head1x1_post_film.active) {
        throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");
    }
    // Here z_ has exactly bottleneck rows and already is the head signal, so process skips the
    // copy and leaves headOutput_ untouched.
    headIsZ_ = !p.head1x1.active && gatingMode_ == GatingMode::none;
    if (gatingMode_ != GatingMode::none) {
        checkActivationWidth(p.secondary_activation_configs[j], b, where + " secondary_activation");
        activations::ActivationPtr secondary = makeActivation(p.secondary_activation_configs[j]);
        if (gatingMode_ == GatingMode::gated) {
            gating_.emplace(activation_, std::move(secondary), b);
        } else {
            blending_.emplace(activation_, std::move(secondary), b);
        }
    }
    const auto slots = filmSlots(p, j);
    for (size_t k = 0; k < slots.size(); ++k) {
        // Inactive points stay null, which is how the other methods know to skip them.
        if (slots[k].params->active) films_[k] = std::make_unique<FiLM>(p.condition_size, slots[k].width, *slots[k].params);
    }
}

// Must mirror the constructor's shapes. For channels 4, bottleneck 4, condition 1, kernel 3, no
// gating or groups and only layer1x1 active: 52 + 4 + 20 = 76.
int64_t WaveNetLayer::weightCount(const LayerArrayParams& p, size_t j) {
    const int64_t b = p.bottleneck;
    const int64_t dw = doubledWidth(p.gating_modes[j], p.bottleneck);
    int64_t total = convolutionWeightCount(p.channels, dw, p.kernel_sizes[j], true, p.groups_input);
    total += convolutionWeightCount(p.condition_size, dw, 1, false, p.groups_input_mixin);
    if (p.layer1x1.active) total += convolutionWeightCount(b, p.channels, 1, true, p.layer1x1.groups);
    if (p.head1x1.active) total += convolutionWeightCount(b, p.head1x1.out_channels, 1, true, p.head1x1.groups);
    const auto slots = filmSlots(p, j);
    for (const FilmSlot& s : slots) {
        if (!s.params->active) continue;
        const int64_t out = (s.params->shift ? 2 : 1) * static_cast<int64_t>(s.width);
        total += convolutionWeightCount(p.condition_size, out, 1, true, s.params->groups);
    }
    return total;
}

// The parts take their weights from one iterator in turn, so this order is the layout of the
// stream; swapping two calls would give both the wrong values.
void WaveNetLayer::setWeights(WeightIterator& weights) {
    conv_.setWeights(weights);
    mixin_.setWeights(weights);
    if (layer1x1_) layer1x1_->setWeights(weights);
    if (head1x1_) head1x1_->setWeights(weights);
    for (auto& film : films_) {
        if (film) film->setWeights(weights);
    }
}

void WaveNetLayer::setMaxFrames(int32_t frames) {
    conv_.setMaxBufferSize(frames);
    mixin_.setMaxBufferSize(frames);
    if (layer1x1_) layer1x1_->setMaxBufferSize(frames);
    if (head1x1_) head1x1_->setMaxBufferSize(frames);
    for (auto& film : films_) {
        if (film) film->setMaxFrames(frames);
    }
    // Sized for the doubled width, since gating and blending read both halves from z_.
    z_ = Eigen::MatrixXf::Zero(doubledWidth(gatingMode_, bottleneck_), frames);
    residual_ = Eigen::MatrixXf::Zero(channels_, frames);
    headOutput_ = Eigen::MatrixXf::Zero(headRows_, frames);
}

// Requires 1x1, FiLM and layer buffers sized for at least n frames. Results are left in residual_
// and, unless headIsZ_ is set, headOutput_.
void WaveNetLayer::process(const InputBlock& x, const InputBlock& condition, int32_t n) {
    const int32_t b = bottleneck_;
    if (films_[kConvPre]) {
        conv_.process(films_[kConvPre]->process(x, condition, n), n);
    } else {
        conv_.process(x, n);
    }
    const Eigen::MatrixXf* convOut = &conv_.output();
    if (films_[kConvPost]) convOut = &films_[kConvPost]->process(*convOut, condition, n);

    if (films_[kMixinPre]) {
        // The condition modulates itself here, so this FiLM is condition_size wide.
        mixin_.process(films_[kMixinPre]->process(condition, condition, n), n);
    } else {
        mixin_.process(condition, n);
    }
    const Eigen::MatrixXf* mixinOut = &mixin_.output();
    if (films_[kMixinPost]) mixinOut = &films_[kMixinPost]->process(*mixinOut, condition, n);

    auto z = z_.leftCols(n);
    z = convOut->leftCols(n) + mixinOut->leftCols(n);
    // Passing z_ in and assigning back to it works because FiLM writes to its own buffer first.
    if (films_[kActivationPre]) z = films_[kActivationPre]->process(z_, condition, n).leftCols(n);

    switch (gatingMode_) {
        // Matrices are stored column by column, so the first n frames form one contiguous run of
        // rows * n values.
        case GatingMode::none: activation_->apply(z_.data(), static_cast<int64_t>(z_.rows()) * n); break;
        case GatingMode::gated: gating_->apply(z_, n); break;
        case GatingMode::blended: blending_->apply(z_, n); break;
    }

    auto a = z_.topRows(b).leftCols(n);
    if (films_[kActivationPost]) a = films_[kActivationPost]->process(z_.topRows(b), condition, n).leftCols(n);

    const Eigen::MatrixXf* layerOut = nullptr;
    if (layer1x1_) {
        layer1x1_->process(z_.topRows(b), n);
        layerOut = &layer1x1_->output();
        if (films_[kLayer1x1Post]) layerOut = &films_[kLayer1x1Post]->process(*layerOut, condition, n);
    }

    if (head1x1_) {
        head1x1_->process(z_.topRows(b), n);
        const Eigen::MatrixXf* headOut = &head1x1_->output();
        if (films_[kHead1x1Post]) headOut = &films_[kHead1x1Post]->process(*headOut, condition, n);
        headOutput_.leftCols(n) = headOut->leftCols(n);
    } else if (gatingMode_ != GatingMode::none) {
        headOutput_.leftCols(n) = z_.topRows(b).leftCols(n);
    }

    if (layerOut) {
        // x is read again after all the other stages, so its buffer must still hold the layer's
        // input at this point.
        residual_.leftCols(n) = x.leftCols(n) + layerOut->leftCols(n);
    } else {
        residual_.leftCols(n) = x.leftCols(n);
    }
}

}  // namespace nam::wavenet
