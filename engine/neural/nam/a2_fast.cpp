/*
 * Runs one fixed WaveNet shape with arithmetic written for it, at 3 or 8 channels. matchesA2Shape
 * decides whether a config has that shape, A2FastConfig picks the channel count, and the
 * A2FastModel constructor unpacks the flat weight list. In process each layer writes its input to
 * its own HistoryRing, convolves over that history, adds its activation to a shared head sum and
 * passes a residual to the next layer; the head then filters the sum to one output channel.
 * setMaxFrames sizes and clears the rings and buffers together.
 */
#include "neural/nam/a2_fast.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace nam::wavenet::a2_fast {
namespace {

using nlohmann::json;

bool absentOrNull(const json& obj, const char* key) {
    const auto it = obj.find(key);
    return it == obj.end() || it->is_null();
}

// The key's number, or the default when absent; the library's type error for another kind.
double numberOr(const json& obj, const char* key, double fallback) { return obj.value(key, fallback); }

// Entries must be JSON integers: 6.0 is refused although it equals 6. The size test comes first,
// so the loop stays inside both tables.
bool integerTable(const json& obj, const char* key, const std::array<int32_t, kLayerCount>& table) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_array() || it->size() != table.size()) return false;
    for (size_t i = 0; i < table.size(); ++i) {
        const json& v = (*it)[i];
        if (!v.is_number_integer() || v.get<int64_t>() != table[i]) return false;
    }
    return true;
}

// Inactive means absent, null, false, or an object whose "active" is absent or false; any other
// value counts as active and makes the shape not match.
bool filmInactive(const json& l, const char* key) {
    const auto it = l.find(key);
    if (it == l.end() || it->is_null() || *it == json(false)) return true;
    if (!it->is_object()) return false;
    return !it->value("active", false);
}

int64_t powerOfTwoAtLeast(int64_t n) {
    int64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

// Answers no for every option the fixed arithmetic in process leaves out, since accepting one
// would play the wrong sound without an error. A value of the wrong kind under a key read through
// numberOr raises instead of answering no.
ShapeMatch matchesA2Shape(const json& config) {
    ShapeMatch no;
    if (!config.is_object()) return no;
    const auto layers = config.find("layers");
    if (layers == config.end() || !layers->is_array() || layers->size() != 1) return no;
    if (!absentOrNull(config, "head") || !absentOrNull(config, "condition_dsp")) return no;
    const auto scale = config.find("head_scale");
    // Only its presence as a number matters here; the model takes its head scale from the last
    // weight in the list.
    if (scale == config.end() || !scale->is_number()) return no;
    if (numberOr(config, "in_channels", 1.0) != 1.0) return no;

    const json& l = (*layers)[0];
    if (numberOr(l, "input_size", 0.0) != 1.0 || numberOr(l, "condition_size", 0.0) != 1.0) return no;
    const double channels = numberOr(l, "channels", 0.0);
    // Bottleneck must equal channels because one width C serves the layer signal, the convolution
    // output and the head sum.
    if (channels != numberOr(l, "bottleneck", 0.0) || (channels != 3.0 && channels != 8.0)) return no;
    // With both kernel forms the general parser refuses the file; it must not slip through here.
    if (l.contains("kernel_size")) return no;
    if (!integerTable(l, "kernel_sizes", kKernelSizes) || !integerTable(l, "dilations", kDilations)) return no;

    const auto activation = l.find("activation");
    if (activation == l.end() || !activation->is_array() || activation->size() != kLayerCount) return no;
    for (const json& a : *activation) {
        if (!a.is_object() || a.value("type", std::string()) != "LeakyReLU") return no;
        const float slope = static_cast<float>(numberOr(a, "negative_slope", 0.0));
        // Written as a negated comparison so that a NaN slope is refused too.
        if (!(std::fabs(slope - 0.01f) <= 1e-7f)) return no;
    }

    if (const auto gm = l.find("gating_mode"); gm != l.end() && !gm->is_null()) {
        if (!gm->is_array() || gm->size() != kLayerCount) return no;
        for (const json& g : *gm) {
            if (g != json("none")) return no;
        }
    }
    if (const auto gated = l.find("gated"); gated != l.end() && gated->is_boolean() && gated->get<bool>()) return no;
    if (const auto sa = l.find("secondary_activation"); sa != l.end() && !sa->is_null()) {
        if (!sa->is_array() || sa->size() != kLayerCount) return no;
        for (const json& s : *sa) {
            if (!s.is_null()) return no;
        }
    }
    if (const auto h = l.find("head1x1"); h != l.end() && h->is_object() && h->value("active", false)) return no;
    const auto l1 = l.find("layer1x1");
    // Unlike the other options this one must be active: process applies conv1x1 and bias1x1 in
    // every layer, and the constructor always reads their weights.
    if (l1 == l.end() || !l1->is_object() || !l1->value("active", false) || numberOr(*l1, "groups", 1.0) != 1.0) {
        return no;
    }
    const auto head = l.find("head");
    if (head == l.end() || !head->is_object()) return no;
    // The head bias is required because the constructor always takes one weight for it; without
    // it, the head scale would be read as the bias.
    if (numberOr(*head, "out_channels", 0.0) != 1.0 || numberOr(*head, "kernel_size", 0.0) != 16.0 ||
        numberOr(*head, "head_dilation", 1.0) != 1.0 || !head->value("bias", false)) {
        return no;
    }
    for (const char* key : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                            "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"}) {
        if (!filmInactive(l, key)) return no;
    }
    if (numberOr(l, "groups_input", 1.0) != 1.0 || numberOr(l, "groups_input_mixin", 1.0) != 1.0) return no;
    if (!absentOrNull(l, "slimmable")) return no;
    return ShapeMatch{true, static_cast<int32_t>(channels)};
}

std::unique_ptr<A2FastConfig> create_a2_fast_config(const json& config) {
    const ShapeMatch m = matchesA2Shape(config);
    if (!m.matches) throw std::runtime_error("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig>(m.channels);
}

// Turns the run-time channel count into a compile-time width. The model copies the weights into
// its own matrices while it is constructed, so the local vector may end with this call.
std::unique_ptr<DSP> A2FastConfig::createDsp(std::vector<float> weights, double expectedSampleRate) const {
    std::vector<float> owned = std::move(weights);
    if (channels == 3) return std::make_unique<A2FastModel<3>>(owned, expectedSampleRate);
    if (channels == 8) return std::make_unique<A2FastModel<8>>(owned, expectedSampleRate);
    throw std::runtime_error("A2FastConfig: unsupported channel count " + std::to_string(channels));
}

// The capacity is a power of two so that positions wrap with a mask. For a lookback of 70 and 128
// frames, 198 rounds up to 256, and the storage has 384 columns: the ring plus a 128-column mirror
// of its start.
template <int C>
void HistoryRing<C>::reset(int32_t maxFrames) {
    capacity = static_cast<int32_t>(powerOfTwoAtLeast(static_cast<int64_t>(maxFrames) + lookback));
    mask = capacity - 1;
    storage = Frames::Zero(C, static_cast<Eigen::Index>(capacity) + maxFrames);
    // Starting past the lookback lets the first block reach back to column 0 and find zeros, which
    // is silence as history.
    writePosition = lookback;
}

// Stores n columns and returns where they begin, which is the position the caller counts its taps
// back from. n must not exceed maxFrames, and maxFrames must be the value given to reset, because
// it fixes the mirror's width.
template <int C>
int32_t HistoryRing<C>::write(const Frames& block, int32_t n, int32_t maxFrames) {
    const int32_t start = writePosition;
    // In a ring of 256, a block of 128 starting at 200 puts 56 columns at the end and 72 at the
    // beginning.
    const int32_t first = std::min(n, capacity - start);
    storage.middleCols(start, first) = block.leftCols(first);
    if (first < n) storage.leftCols(n - first) = block.middleCols(first, n - first);
    // Refreshes the mirror so that a read of up to maxFrames columns from any ring position is
    // contiguous. Without it, a read crossing the end would get stale columns.
    storage.middleCols(capacity, maxFrames) = storage.leftCols(maxFrames);
    writePosition = (start + n) & mask;
    return start;
}

// Consumes the weights strictly in file order, so the order of these loops is the format:
// rechannel, then per layer taps, bias, mixin, 1x1 matrix and 1x1 bias, then head taps, head bias
// and head scale. Too few or too many weights raise.
template <int C>
A2FastModel<C>::A2FastModel(const std::vector<float>& weights, double expectedSampleRate)
    : DSP(1, 1, expectedSampleRate) {
    size_t p = 0;
    auto next = [&]() -> float {
        if (p >= weights.size()) throw std::runtime_error("A2FastModel: weight stream exhausted");
        return weights[p++];
    };
    for (int c = 0; c < C; ++c) rechannel_(c) = next();
    // The head contributes its tap count, current sample included; each layer adds only its
    // lookback.
    int32_t field = kHeadTaps;
    for (int32_t l = 0; l < kLayerCount; ++l) {
        Layer& layer = layers_[static_cast<size_t>(l)];
        layer.kernelSize = kKernelSizes[static_cast<size_t>(l)];
        // The arithmetic below is written for the two kernel sizes of the table.
        if (layer.kernelSize != 6 && layer.kernelSize != 15) {
            throw std::runtime_error("A2FastModel: unexpected kernel_size " + std::to_string(layer.kernelSize));
        }
        layer.dilation = kDilations[static_cast<size_t>(l)];
        // Distance from the newest tap to the oldest: 6 taps at a dilation of 3 reach back 15
        // samples.
        layer.ring.lookback = (layer.kernelSize - 1) * layer.dilation;
        field += layer.ring.lookback;
        layer.taps.assign(static_cast<size_t>(layer.kernelSize), Square::Zero());
        for (int o = 0; o < C; ++o) {
            for (int i = 0; i < C; ++i) {
                // The tap index runs fastest in the list, while the taps are stored as one C by C
                // matrix each, so that process can multiply whole blocks. Tap 0 is the oldest
                // sample.
                for (int32_t k = 0; k < layer.kernelSize; ++k) layer.taps[static_cast<size_t>(k)](o, i) = next();
            }
        }
        for (int c = 0; c < C; ++c) layer.bias(c) = next();
        for (int c = 0; c < C; ++c) layer.mixin(c) = next();
        for (int o = 0; o < C; ++o) {
            for (int i = 0; i < C; ++i) layer.conv1x1(o, i) = next();
        }
        for (int c = 0; c < C; ++c) layer.bias1x1(c) = next();
    }
    for (int c = 0; c < C; ++c) {
        for (int32_t k = 0; k < kHeadTaps; ++k) headTaps_[static_cast<size_t>(k)](0, c) = next();
    }
    headBias_ = next();
    headScale_ = next();
    if (p < weights.size()) {
        throw std::runtime_error("A2FastModel: weight stream has " + std::to_string((weights.size() - p) * 4) +
                                 " trailing bytes");
    }
    headRing_.lookback = kHeadTaps - 1;
    receptiveField_ = field;
}

// Allocates, and clears all history, so audio after this call starts from silence. All buffers and
// rings get the same n, which process recovers from layerInput_'s column count.
template <int C>
void A2FastModel<C>::setMaxFrames(int32_t maxFrames) {
    DSP::setMaxFrames(maxFrames);
    const int32_t n = std::max(maxFrames, 1);
    layerInput_ = Frames::Zero(C, n);
    headAccumulator_ = Frames::Zero(C, n);
    convolution_ = Frames::Zero(C, n);
    raw_ = Eigen::Matrix<float, 1, Eigen::Dynamic>::Zero(1, n);
    out_ = Eigen::Matrix<float, 1, Eigen::Dynamic>::Zero(1, n);
    for (Layer& layer : layers_) layer.ring.reset(n);
    headRing_.reset(n);
}

template <int C>
void A2FastModel<C>::process(const float* const* input, float* const* output, int32_t frames) {
    const int32_t n = frames;
    if (n <= 0) return;
    // A block larger than prepared, or a first call without preparation, resizes here, which
    // allocates and drops the history.
    if (n > maxFrames() || layerInput_.cols() == 0) setMaxFrames(std::max(n, maxFrames()));
    const int32_t maxN = static_cast<int32_t>(layerInput_.cols());
    const float* in = input[0];
    for (int32_t t = 0; t < n; ++t) raw_(t) = in[t];
    layerInput_.leftCols(n).noalias() = rechannel_ * raw_.leftCols(n);
    headAccumulator_.leftCols(n).setZero();

    for (Layer& layer : layers_) {
        HistoryRing<C>& ring = layer.ring;
        // Must come before the residual update below, because the ring has to hold this layer's
        // input and layerInput_ is overwritten with the next layer's.
        const int32_t start = ring.write(layerInput_, n, maxN);
        auto z = convolution_.leftCols(n);
        z.colwise() = layer.bias;
        const int32_t K = layer.kernelSize;
        for (int32_t k = 0; k < K; ++k) {
            // The mask also wraps negative positions: in a ring of 256, start 10 less 15 is -5,
            // which becomes 251.
            const int32_t from = (start - (K - 1 - k) * layer.dilation) & ring.mask;
            z.noalias() += layer.taps[static_cast<size_t>(k)] * ring.storage.middleCols(from, n);
        }
        // The mixin takes the raw input samples, not the layer signal, in every layer.
        z.noalias() += layer.mixin * raw_.leftCols(n);
        // Leaky ReLU without a branch: 3 stays 3, and -2 becomes -0.02 as the larger of the two.
        z = z.cwiseMax(0.01f * z);
        // The head takes the activation itself, before the 1x1 matrix.
        headAccumulator_.leftCols(n) += z;
        layerInput_.leftCols(n).noalias() += layer.conv1x1 * z;
        layerInput_.leftCols(n).colwise() += layer.bias1x1;
    }

    const int32_t start = headRing_.write(headAccumulator_, n, maxN);
    auto y = out_.leftCols(n);
    y.setConstant(headBias_);
    for (int32_t k = 0; k < kHeadTaps; ++k) {
        const int32_t from = (start - (kHeadTaps - 1 - k)) & headRing_.mask;
        y.noalias() += headTaps_[static_cast<size_t>(k)] * headRing_.storage.middleCols(from, n);
    }
    float* out = output[0];
    // The scale is applied last, so it also multiplies the head bias.
    for (int32_t t = 0; t < n; ++t) out[t] = y(t) * headScale_;
}

// The template bodies live in this source file, so other sources can link only against these
// widths. A new channel count needs instantiations here, a branch in createDsp and a change in
// matchesA2Shape.
template struct HistoryRing<3>;
template struct HistoryRing<8>;
template class A2FastModel<3>;
template class A2FastModel<8>;

}  // namespace nam::wavenet::a2_fast
