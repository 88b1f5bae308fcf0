/*
 * Builds and runs a WaveNet from parsed layer parameters and one flat list of weights. The
 * constructor bounds the sizes, checks that neighbouring arrays fit and hands the weights out in a
 * fixed order; setMaxFrames must then allocate the buffers, as a model without them gives silence.
 * For a block, the input is copied into a matrix and a condition signal is made from it, by a
 * nested model if there is one. Two streams then run from array to array: the residual output
 * becomes the next input, and the head output becomes the start of the next head accumulator. The
 * last head output is scaled and written out, directly or through the optional post-stack head.
 */
#include "neural/nam/wavenet.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "neural/models/model_limits.h"

namespace nam::wavenet {
namespace {

namespace limits = VazevaReviv;

// The row count of what a layer adds to the head accumulator. With bottleneck 8 and an active
// head1x1 of 4 channels it is 4; without the head1x1 it is 8. Sizing, weight counting and the fit
// checks share this one rule so that they cannot drift apart.
int32_t headInputWidthOf(const LayerArrayParams& p) { return p.head1x1.active ? p.head1x1.out_channels : p.bottleneck; }

// Called from the WaveNet initializer list, because the DSP base needs the output count before the
// constructor body runs. That is why the empty list is refused here: back() on an empty vector is
// undefined.
int32_t outputChannelsOf(const std::vector<LayerArrayParams>& arrays, bool withHead,
                         const std::optional<HeadConfig>& head) {
    if (arrays.empty()) throw std::runtime_error("WaveNet requires at least one layer array");
    // with_head without a head configuration falls through to head_size here; the constructor body
    // then refuses that combination.
    if (withHead && head) return head->out_channels;
    return arrays.back().head_size;
}

// Both bounds are inclusive. The value is 64-bit so that running totals and container sizes can be
// checked without being narrowed first.
void checkSize(const std::string& what, int64_t value, int64_t lo, int64_t hi) {
    if (value < lo || value > hi) {
        throw std::runtime_error("WaveNet " + what + " " + std::to_string(value) + " is out of range (" +
                                 std::to_string(lo) + " to " + std::to_string(hi) + ")");
    }
}

// 10 seconds at the file's rate (48 kHz when it gives none), at most at 384 kHz.
int64_t receptiveFieldCap(double expectedSampleRate) {
    // A zero, negative or NaN rate fails the comparison and becomes 48000. The upper clamp comes
    // before the cast, so even an infinite rate converts to a valid integer. At 44100 the cap is
    // 441000 samples.
    double rate = expectedSampleRate > 0.0 ? expectedSampleRate : 48000.0;
    rate = std::min(rate, 384000.0);
    return limits::kMaxReceptiveFieldSeconds * static_cast<int64_t>(rate);
}

// Every size within its bounds and the totals that decide memory (weights, buffer rows, history)
// computed in 64-bit arithmetic, before anything is allocated. Values the later checks refuse with
// their own texts (group counts, the head kernel sizes, a gated bottleneck) are left to them.
void boundSizes(int32_t inChannels, const std::vector<LayerArrayParams>& arrays, bool withHead,
                const std::optional<HeadConfig>& head, const DSP* condition, double expectedSampleRate) {
    const int64_t maxC = limits::kMaxWaveNetChannels;
    const int64_t maxK = limits::kMaxWaveNetKernelSize;
    checkSize("in_channels", inChannels, 1, maxC);
    checkSize("layer array count", static_cast<int64_t>(arrays.size()), 1, limits::kMaxWaveNetArrays);
    const int64_t rfCap = receptiveFieldCap(expectedSampleRate);
    // The start values cover what exists outside the arrays: one weight for the head scale at the
    // end of the list, and two buffers of in_channels rows for the input and its condition copy.
    // The field starts at the current sample, or at the nested model's own warm-up length.
    int64_t layers = 0, weights = 1, rows = 2LL * inChannels, history = 0;
    int64_t field = condition ? condition->warmUpSampleCount() : 1;
    if (condition) rows += 2LL * condition->outputChannels() + condition->inputChannels();
    for (size_t i = 0; i < arrays.size(); ++i) {
        const LayerArrayParams& p = arrays[i];
        const std::string a = "layer array " + std::to_string(i) + " ";
        checkSize(a + "input_size", p.input_size, 1, maxC);
        checkSize(a + "condition_size", p.condition_size, 1, maxC);
        checkSize(a + "channels", p.channels, 1, maxC);
        // One gated layer anywhere in the array widens the lower bottleneck bound for the whole
        // array.
        const bool gated = std::find(p.gating_modes.begin(), p.gating_modes.end(), GatingMode::gated) !=
                           p.gating_modes.end();
        checkSize(a + "bottleneck", p.bottleneck, gated ? -maxC : 1, maxC);
        checkSize(a + "head_size", p.head_size, 1, maxC);
        checkSize(a + "head kernel_size", p.head_kernel_size, 1, maxK);
        checkSize(a + "head_dilation", p.head_dilation, 1, rfCap);
        if (p.head1x1.active) checkSize(a + "head1x1.out_channels", p.head1x1.out_channels, 1, maxC);
        // The count runs on across arrays, so the limit holds for the whole model. It is checked
        // before the loop below, which therefore does a bounded amount of work.
        layers += static_cast<int64_t>(p.dilations.size());
        checkSize("layer count", layers, 0, limits::kMaxWaveNetLayers);
        // A bottleneck or head width below zero counts as zero, so that it cannot subtract from
        // the totals and hide the size of other layers.
        const int64_t C = p.channels, b = std::max<int64_t>(p.bottleneck, 0), hiw = headInputWidthOf(p) > 0 ? headInputWidthOf(p) : 0;
        for (size_t j = 0; j < p.dilations.size(); ++j) {
            checkSize(a + "kernel size", p.kernel_sizes[j], 1, maxK);
            checkSize(a + "dilation", p.dilations[j], 1, rfCap);
            // How far back the layer reads: kernel 3 at dilation 512 gives 1024 samples. The
            // history budget takes twice that per channel, so 16 channels add 32768 floats.
            const int64_t lookback = (static_cast<int64_t>(p.kernel_sizes[j]) - 1) * p.dilations[j];
            field += lookback;
            history += C * (2 * lookback);
            // Gated and blended layers are counted at twice the bottleneck, plain ones at the
            // bottleneck itself.
            const int64_t dw = p.gating_modes[j] == GatingMode::none ? b : 2 * b;
            rows += 3 * dw + 3 * C + 2 * hiw + 2 * b;
            for (const FiLMParams* f : {&p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film,
                                        &p.input_mixin_post_film, &p.activation_pre_film, &p.activation_post_film,
                                        &p.layer1x1_post_film, &p.head1x1_post_film}) {
                // An estimate by the widest signal in the layer, not by the one this FiLM works
                // on. With 16 channels, a doubled bottleneck of 32, head width 16 and condition
                // size 1, an active FiLM adds 3 x 32 = 96 rows.
                if (f->active) rows += 3 * std::max({C, dw, hiw, static_cast<int64_t>(p.condition_size)});
            }
            weights += WaveNetLayer::weightCount(p, j);
            // Leaves the loop as soon as the limit is passed. The check after the loop then throws
            // before the partly summed field is looked at.
            if (weights > limits::kMaxModelWeights) break;
        }
        const int64_t headLookback = (static_cast<int64_t>(p.head_kernel_size) - 1) * p.head_dilation;
        field += headLookback;
        history += hiw * (2 * headLookback);
        rows += 3 * C + 2 * hiw + p.head_size;
        weights += convolutionWeightCount(p.input_size, C, 1, false, 1) +
                   convolutionWeightCount(hiw, p.head_size, p.head_kernel_size, p.head_bias, 1);
        if (weights > limits::kMaxModelWeights) {
            throw std::runtime_error("WaveNet would need more than " + std::to_string(limits::kMaxModelWeights) +
                                     " weights");
        }
        // Tested after each array, so a long model is refused at the array that passes the cap.
        if (field > rfCap) {
            throw std::runtime_error("WaveNet receptive field " + std::to_string(field) + " exceeds " +
                                     std::to_string(rfCap) + " samples");
        }
    }
    if (withHead && head) {
        checkSize("head channels", head->channels, 1, maxC);
        checkSize("head out_channels", head->out_channels, 1, maxC);
        checkSize("head in_channels", head->in_channels, 1, maxC);
        checkSize("head kernel count", static_cast<int64_t>(head->kernel_sizes.size()), 0, limits::kMaxWaveNetLayers);
        // The width follows the signal through the head: in_channels into the first convolution,
        // channels between them, out_channels out of the last. Head's constructor and
        // Head::weightCount walk the same way and must change together with this.
        int64_t width = head->in_channels;
        for (size_t k = 0; k < head->kernel_sizes.size(); ++k) {
            const int64_t ks = head->kernel_sizes[k];
            checkSize("head kernel size", ks, -maxK, maxK);
            const int64_t out = k + 1 == head->kernel_sizes.size() ? head->out_channels : head->channels;
            // Kernel sizes below 1 add nothing here; they stay in the list so that Head's
            // constructor can refuse them with its own message.
            if (ks > 0) {
                field += ks - 1;
                history += width * 2 * (ks - 1);
                weights += convolutionWeightCount(width, out, ks, true, 1);
            }
            rows += 2 * width + out;
            width = out;
        }
    }
    // Weights and field are tested again because the post-stack head has added to both since the
    // last array.
    if (weights > limits::kMaxModelWeights) {
        throw std::runtime_error("WaveNet would need more than " + std::to_string(limits::kMaxModelWeights) + " weights");
    }
    if (field > rfCap) {
        throw std::runtime_error("WaveNet receptive field " + std::to_string(field) + " exceeds " +
                                 std::to_string(rfCap) + " samples");
    }
    // A row is one float per frame of the prepared block, so this bounds buffer memory in
    // proportion to the block size, while the history limit below counts floats outright.
    if (rows > limits::kMaxWaveNetBufferRows) {
        throw std::runtime_error("WaveNet would need " + std::to_string(rows) + " buffer rows (at most " +
                                 std::to_string(limits::kMaxWaveNetBufferRows) + ")");
    }
    if (history > limits::kMaxWaveNetHistoryFloats) {
        throw std::runtime_error("WaveNet would need " + std::to_string(history) + " floats of history (at most " +
                                 std::to_string(limits::kMaxWaveNetHistoryFloats) + ")");
    }
}

std::string prefixOf(size_t i) { return "layer array " + std::to_string(i); }

}  // namespace

// Layers are made in dilation order, which is also the order in which they take their weights and
// pass the signal on. The head rechannel maps the summed contributions to head_size and may have a
// kernel and a dilation of its own.
LayerArray::LayerArray(const LayerArrayParams& p)
    : rechannel_(p.input_size, p.channels, false, 1), channels_(p.channels), headInputWidth_(headInputWidthOf(p)) {
    layers_.reserve(p.dilations.size());
    for (size_t j = 0; j < p.dilations.size(); ++j) layers_.emplace_back(p, j);
    headRechannel_.setSize(headInputWidth_, p.head_size, p.head_kernel_size, p.head_bias, p.head_dilation, 1);
}

// Must add up exactly what setWeights takes. The iterator carries no end, so the WaveNet
// constructor relies on this sum to know that reading stays inside the list. Dilation is left out
// because it does not change the number of weights.
int64_t LayerArray::weightCount(const LayerArrayParams& p) {
    int64_t total = convolutionWeightCount(p.input_size, p.channels, 1, false, 1);
    for (size_t j = 0; j < p.dilations.size(); ++j) total += WaveNetLayer::weightCount(p, j);
    return total + convolutionWeightCount(headInputWidthOf(p), p.head_size, p.head_kernel_size, p.head_bias, 1);
}

// The iterator is shared by reference and moves forward through the parts. Changing this order
// would load each later tensor with another one's values without any error.
void LayerArray::setWeights(WeightIterator& weights) {
    rechannel_.setWeights(weights);
    for (WaveNetLayer& layer : layers_) layer.setWeights(weights);
    headRechannel_.setWeights(weights);
}

// Allocates, so it belongs on the control thread. process may afterwards be given at most this
// many frames, as it takes the first n columns of these matrices unchecked.
void LayerArray::setMaxFrames(int32_t frames) {
    rechannel_.setMaxBufferSize(frames);
    headRechannel_.setMaxBufferSize(frames);
    for (WaveNetLayer& layer : layers_) layer.setMaxFrames(frames);
    arrayOutput_ = Eigen::MatrixXf::Zero(channels_, frames);
    headAccumulator_ = Eigen::MatrixXf::Zero(headInputWidth_, frames);
}

// Runs the layers as a chain, layer j reading the residual output of layer j - 1, and adds their
// head contributions on top of what the accumulator already holds. Nothing is cleared here, which
// is how a preceding array's head output is carried along.
void LayerArray::process(const InputBlock& x, const InputBlock& condition, int32_t n) {
    rechannel_.process(x, n);
    // A view of the matrix, not a copy: the additions below write into headAccumulator_ itself.
    auto acc = headAccumulator_.leftCols(n);
    for (size_t j = 0; j < layers_.size(); ++j) {
        if (j == 0) {
            layers_[j].process(rechannel_.output(), condition, n);
        } else {
            layers_[j].process(layers_[j - 1].residualOutput(), condition, n);
        }
        acc += layers_[j].headContribution().leftCols(n);
    }
    // back() needs at least one layer, which LayerArrayParams ensures by refusing an empty kernel
    // list.
    arrayOutput_.leftCols(n) = layers_.back().residualOutput().leftCols(n);
    headRechannel_.process(headAccumulator_, n);
}

// Counts past samples only. Kernel 3 at dilations 1, 2 and 4 gives 2 + 4 + 8 = 14, and a head
// kernel of 1 adds nothing; the current sample is added once, by the WaveNet constructor.
int64_t LayerArray::receptiveField() const {
    int64_t total = 0;
    for (const WaveNetLayer& layer : layers_) total += static_cast<int64_t>(layer.kernelSize() - 1) * layer.dilation();
    return total + static_cast<int64_t>(headRechannel_.kernelSize() - 1) * headRechannel_.dilation();
}

// Validates while it builds, so a bad stage throws before the model exists. The activation is
// checked against the width entering the stage because it runs before that stage's convolution.
Head::Head(const HeadConfig& config) {
    if (config.kernel_sizes.empty()) throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
    int32_t width = config.in_channels;
    convs_.resize(config.kernel_sizes.size());
    for (size_t k = 0; k < config.kernel_sizes.size(); ++k) {
        const int32_t ks = config.kernel_sizes[k];
        if (ks < 1) throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
        checkActivationWidth(config.activation, width, "WaveNet Head");
        activations::ActivationPtr a = activations::getActivation(config.activation);
        if (!a) throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
        activations_.push_back(std::move(a));
        const int32_t out = k + 1 == config.kernel_sizes.size() ? config.out_channels : config.channels;
        convs_[k].setSize(width, out, ks, true, 1, 1);
        width = out;
    }
    scratch_.resize(convs_.size());
}

// Repeats the constructor's width walk without building anything. For in_channels 8, channels 16,
// out_channels 1 and two kernels, the stages counted are 8 to 16 and 16 to 1.
int64_t Head::weightCount(const HeadConfig& config) {
    int64_t total = 0;
    int64_t width = config.in_channels;
    for (size_t k = 0; k < config.kernel_sizes.size(); ++k) {
        const int64_t out = k + 1 == config.kernel_sizes.size() ? config.out_channels : config.channels;
        total += convolutionWeightCount(width, out, config.kernel_sizes[k], true, 1);
        width = out;
    }
    return total;
}

void Head::setWeights(WeightIterator& weights) {
    for (DilatedConvolution& c : convs_) c.setWeights(weights);
}

void Head::setMaxFrames(int32_t frames) {
    for (size_t k = 0; k < convs_.size(); ++k) {
        convs_[k].setMaxBufferSize(frames);
        // Holds the input of convolution k, hence its input channel count as rows.
        scratch_[k] = Eigen::MatrixXf::Zero(convs_[k].inChannels(), frames);
    }
}

// The activation overwrites its input, so the caller must pass a buffer it can lose. The result
// refers to the last convolution's output and is valid until the next block.
const Eigen::MatrixXf& Head::process(Eigen::MatrixXf& input, int32_t n) {
    for (size_t k = 0; k < convs_.size(); ++k) {
        Eigen::MatrixXf& in = k == 0 ? input : scratch_[k];
        // The preceding output is read-only, so it is copied into a scratch matrix before being
        // activated in place.
        if (k > 0) in.leftCols(n) = convs_[k - 1].output().leftCols(n);
        // Eigen stores columns one after another by default, so the first rows x n floats are
        // exactly the first n frames. With 8 rows and 64 frames that is 512 values; the rest of
        // the buffer is left alone.
        activations_[k]->apply(in.data(), static_cast<int64_t>(in.rows()) * n);
        convs_[k].process(in, n);
    }
    return convs_.back().output();
}

// Head convolutions have dilation 1, so kernel - 1 is their whole lookback: two kernels of 3 give
// 4.
int64_t Head::receptiveField() const {
    int64_t total = 0;
    for (const DilatedConvolution& c : convs_) total += c.kernelSize() - 1;
    return total;
}

WaveNet::WaveNet(int32_t in_channels, const std::vector<LayerArrayParams>& layer_arrays, float head_scale,
                 bool with_head, std::optional<HeadConfig> head, std::vector<float> weights,
                 std::unique_ptr<DSP> condition_dsp, double expectedSampleRate)
    : DSP(in_channels, outputChannelsOf(layer_arrays, with_head, head), expectedSampleRate),
      conditionDsp_(std::move(condition_dsp)),
      headScale_(head_scale) {
    // The nested model is fed the same input channels as this one, so the counts have to agree.
    if (conditionDsp_ && conditionDsp_->inputChannels() != in_channels) {
        throw std::runtime_error("input channels of WaveNet (" + std::to_string(in_channels) +
                                 ") don't match input channels of condition DSP (" +
                                 std::to_string(conditionDsp_->inputChannels()) + "!\n");
    }
    // Must come before a Head or LayerArray is made, since their constructors already allocate by
    // these sizes.
    boundSizes(in_channels, layer_arrays, with_head, head, conditionDsp_.get(), expectedSampleRate);
    const int32_t lastHeadSize = layer_arrays.back().head_size;
    if (with_head) {
        if (!head) throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
        if (head->in_channels != lastHeadSize) {
            throw std::runtime_error("WaveNet head in_channels (" + std::to_string(head->in_channels) +
                                     ") must match last layer array head_size (" + std::to_string(lastHeadSize) + ")");
        }
        head_ = std::make_unique<Head>(*head);
    } else if (head) {
        throw std::runtime_error("WaveNet: head configuration provided but with_head is false");
    }

    arrays_.reserve(layer_arrays.size());
    for (size_t i = 0; i < layer_arrays.size(); ++i) {
        const LayerArrayParams& p = layer_arrays[i];
        // One condition buffer serves all arrays, so each condition_size has to equal its row
        // count.
        if (conditionDsp_ && conditionDsp_->outputChannels() != p.condition_size) {
            throw std::runtime_error("condition_size of layer " + std::to_string(i) + " (" +
                                     std::to_string(p.condition_size) + ") doesn't match output channels of condition DSP (" +
                                     std::to_string(conditionDsp_->outputChannels()) + "!\n");
        }
        // The array's input is the model input or the preceding array's output, and its condition
        // is the model input unless a conditioning model makes it.
        const int32_t expectedInput = i == 0 ? in_channels : layer_arrays[i - 1].channels;
        if (p.input_size != expectedInput) {
            throw std::runtime_error("input_size of " + prefixOf(i) + " (" + std::to_string(p.input_size) +
                                     ") must equal " + (i == 0 ? "in_channels" : "channels of the preceding layer array") +
                                     " (" + std::to_string(expectedInput) + ")");
        }
        if (!conditionDsp_ && p.condition_size != in_channels) {
            throw std::runtime_error("condition_size of " + prefixOf(i) + " (" + std::to_string(p.condition_size) +
                                     ") must equal in_channels (" + std::to_string(in_channels) +
                                     ") without a condition model");
        }
        arrays_.emplace_back(p);
        // From the second array on, the accumulator is filled by a copy of the preceding head
        // output, so the widths must match. If the first array has 16 channels and head_size 8,
        // the second needs input_size 16, channels 8 and a head input width of 8.
        if (i > 0) {
            const int32_t previousHead = layer_arrays[i - 1].head_size;
            if (previousHead != p.channels) {
                throw std::runtime_error("channels of layer " + std::to_string(i) + " (" + std::to_string(p.channels) +
                                         ") doesn't match head_size of preceding layer (" +
                                         std::to_string(previousHead) + "!\n");
            }
            if (headInputWidthOf(p) != previousHead) {
                throw std::runtime_error("head input width of " + prefixOf(i) + " (" +
                                         std::to_string(headInputWidthOf(p)) +
                                         ") must equal head_size of the preceding layer array (" +
                                         std::to_string(previousHead) + ")");
            }
        }
    }

    // Starts at 1 for the head scale. The exact match is required before reading starts: too few
    // weights would run the iterator past the end, and extra ones mean the list belongs to another
    // layout.
    int64_t needed = 1;
    for (const LayerArrayParams& p : layer_arrays) needed += LayerArray::weightCount(p);
    if (head_) needed += Head::weightCount(*head);
    const int64_t provided = static_cast<int64_t>(weights.size());
    if (provided < needed) {
        throw std::runtime_error("Weight mismatch: provided " + std::to_string(provided) +
                                 " weights, but the model expects more.");
    }
    if (provided > needed) {
        throw std::runtime_error("Weight mismatch: assigned " + std::to_string(needed) + " weights, but " +
                                 std::to_string(provided) + " were provided.");
    }
    WeightIterator it = weights.cbegin();
    for (LayerArray& a : arrays_) a.setWeights(it);
    if (head_) head_->setWeights(it);
    // The last weight replaces the head_scale argument, which therefore has no effect on the
    // sound.
    headScale_ = *it++;

    // Two arrays with a lookback of 14 each and no head give 1 + 14 + 14 = 29 samples. The
    // narrowing is lossless because boundSizes has already capped the same sum.
    int64_t field = conditionDsp_ ? conditionDsp_->warmUpSampleCount() : 1;
    for (const LayerArray& a : arrays_) field += a.receptiveField();
    if (head_) field += head_->receptiveField();
    receptiveField_ = static_cast<int32_t>(field);
}

WaveNet::~WaveNet() = default;

void WaveNet::setWarmUpOnPrepare(bool value) {
    DSP::setWarmUpOnPrepare(value);
    if (conditionDsp_) conditionDsp_->setWarmUpOnPrepare(value);
}

// Reallocates everything that depends on the block size, so it must not run while process does. A
// negative size counts as 0, which leaves a model that answers with silence.
void WaveNet::setMaxFrames(int32_t maxFrames) {
    DSP::setMaxFrames(maxFrames);
    const int32_t n = std::max(maxFrames, 0);
    inputBuffer_ = Eigen::MatrixXf::Zero(inputChannels(), n);
    if (conditionDsp_) {
        conditionDsp_->setMaxFrames(n);
        conditionBuffer_ = Eigen::MatrixXf::Zero(conditionDsp_->outputChannels(), n);
        conditionInputs_.resize(static_cast<size_t>(conditionDsp_->inputChannels()));
        conditionOutputs_.resize(static_cast<size_t>(conditionDsp_->outputChannels()));
        // The pointer lists are rebuilt after each resize, because resizing can move the samples
        // and leave old pointers dangling.
        conditionInputPointers_.clear();
        conditionOutputPointers_.clear();
        for (auto& v : conditionInputs_) {
            v.resize(static_cast<size_t>(n), 0.0f);
            conditionInputPointers_.push_back(v.data());
        }
        for (auto& v : conditionOutputs_) {
            v.resize(static_cast<size_t>(n), 0.0f);
            conditionOutputPointers_.push_back(v.data());
        }
    } else {
        conditionBuffer_ = Eigen::MatrixXf::Zero(inputChannels(), n);
    }
    for (LayerArray& a : arrays_) a.setMaxFrames(n);
    if (head_) {
        head_->setMaxFrames(n);
        headInput_ = Eigen::MatrixXf::Zero(arrays_.back().headOutput().rows(), n);
    }
}

// Turns one pointer per channel into a matrix with one column per frame. Frames must not exceed
// the prepared size; process sees to that by cutting larger blocks.
void WaveNet::setConditionInput(const float* const* input, int32_t frames) {
    for (int32_t c = 0; c < inputChannels(); ++c) {
        const float* in = input[c];
        for (int32_t t = 0; t < frames; ++t) inputBuffer_(c, t) = in[t];
    }
}

// Fills the condition buffer from the input buffer, so setConditionInput has to run first. The
// nested model works on separate channel arrays, which is why the samples are copied out of the
// matrix and back.
void WaveNet::processCondition(int32_t frames) {
    if (!conditionDsp_) {
        conditionBuffer_.leftCols(frames) = inputBuffer_.leftCols(frames);
        return;
    }
    for (size_t c = 0; c < conditionInputs_.size(); ++c) {
        float* dst = conditionInputs_[c].data();
        for (int32_t t = 0; t < frames; ++t) dst[t] = inputBuffer_(static_cast<Eigen::Index>(c), t);
    }
    conditionDsp_->process(conditionInputPointers_.data(), conditionOutputPointers_.data(), frames);
    for (size_t c = 0; c < conditionOutputs_.size(); ++c) {
        const float* src = conditionOutputs_[c].data();
        for (int32_t t = 0; t < frames; ++t) conditionBuffer_(static_cast<Eigen::Index>(c), t) = src[t];
    }
}

void WaveNet::process(const float* const* input, float* const* output, int32_t frames) {
    // The column count of the input buffer is the prepared size, and 0 until setMaxFrames has run.
    const int32_t maxN = static_cast<int32_t>(inputBuffer_.cols());
    if (frames <= maxN) {
        if (frames > 0) processBlock(input, output, frames);
        return;
    }
    // A block above the prepared size would write past every buffer: it is cut into prepared-size
    // pieces instead (an unprepared model gives silence).
    if (maxN <= 0) {
        for (int32_t c = 0; c < outputChannels(); ++c) std::fill(output[c], output[c] + frames, 0.0f);
        return;
    }
    // Pointer tables on the stack avoid allocating on the audio thread. They are large enough
    // because the constructor limits input and output channels to the same constant. For 1000
    // frames prepared at 256, the pieces are 256, 256, 256 and 232.
    std::array<const float*, VazevaReviv::kMaxWaveNetChannels> in{};
    std::array<float*, VazevaReviv::kMaxWaveNetChannels> out{};
    for (int32_t done = 0; done < frames; done += maxN) {
        for (int32_t c = 0; c < inputChannels(); ++c) in[static_cast<size_t>(c)] = input[c] + done;
        for (int32_t c = 0; c < outputChannels(); ++c) out[static_cast<size_t>(c)] = output[c] + done;
        processBlock(in.data(), out.data(), std::min(maxN, frames - done));
    }
}

void WaveNet::processBlock(const float* const* input, float* const* output, int32_t frames) {
    const int32_t n = frames;
    setConditionInput(input, n);
    processCondition(n);
    for (size_t i = 0; i < arrays_.size(); ++i) {
        if (i == 0) {
            // The first array has no predecessor to start from. Without the clearing, its
            // contributions would pile up on those of the last block.
            arrays_[0].headAccumulator().setZero();
            arrays_[0].process(inputBuffer_, conditionBuffer_, n);
        } else {
            // Seeds the sum with the preceding head output, so the last array's head output
            // carries contributions from all arrays.
            arrays_[i].headAccumulator().leftCols(n) = arrays_[i - 1].headOutput().leftCols(n);
            arrays_[i].process(arrays_[i - 1].arrayOutput(), conditionBuffer_, n);
        }
    }
    const Eigen::MatrixXf& y = arrays_.back().headOutput();
    if (head_) {
        // The scale is applied before the head, whose activations are generally not linear, so
        // moving it behind them would change the result. The copy also keeps the array's output
        // from being overwritten in Head::process.
        headInput_.leftCols(n) = y.leftCols(n) * headScale_;
        const Eigen::MatrixXf& out = head_->process(headInput_, n);
        for (int32_t c = 0; c < outputChannels(); ++c) {
            for (int32_t t = 0; t < n; ++t) output[c][t] = out(c, t);
        }
    } else {
        for (int32_t c = 0; c < outputChannels(); ++c) {
            for (int32_t t = 0; t < n; ++t) output[c][t] = y(c, t) * headScale_;
        }
    }
}

}  // namespace nam::wavenet
