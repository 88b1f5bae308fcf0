/*
 * Evaluates LSTM, WaveNet and Keras-style models one frame at a time with nested loops, giving
 * tests direct outputs to compare against. A static factory turns a JSON file into an object, run
 * feeds it samples through step, and step returns the output and advances the state held in the
 * object. That state is h and c for recurrent layers, frame rings for the WaveNet and a full input
 * history for the stack's convolutions. A second run therefore continues from the first, and a
 * fresh start needs a new object.
 */
#include "engine/neural/support/reference_models.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tavrix::test {

float referenceFastTanh(float x) {
    const float a = std::fabs(x);
    // The first bracket depends only on |x| and x squared, so the final factor x makes the result
    // odd. For x = 1 the quotient is about 6.625 / 8.697 = 0.762. Regrouping the terms would
    // change the rounding and so the last bits of each comparison.
    const float numerator = ((0.82122666f * a + 0.89322984f) * (x * x) + (2.4555075f * a + 2.4555075f)) * x;
    // The added constant keeps the denominator at 2.4450665 or more, so x = 0 divides cleanly to
    // 0. For large |x| the quotient tends to 0.82122666 / 0.8146427, about 1.008, so callers must
    // not assume a bound of exactly 1.
    const float denominator = std::fabs(0.8146427f * x * a + x) * (x * x + 2.4450665f) + 2.4450665f;
    return numerator / denominator;
}

// Uses the identity sigmoid(x) = (tanh(x / 2) + 1) / 2, so x = 0 gives 0.5. The result inherits
// the small overshoot of the tanh and can pass slightly beyond 0 and 1.
float referenceFastSigmoid(float x) { return (referenceFastTanh(x / 2.0f) + 1.0f) * 0.5f; }

ReferenceLstm ReferenceLstm::fromNam(const nlohmann::json& file) {
    ReferenceLstm m;
    const int hidden = file.at("config").at("hidden_size").get<int>();
    const int count = file.at("config").at("num_layers").get<int>();
    const std::vector<float> w = file.at("weights").get<std::vector<float>>();
    // One running index over the flat weight list: the order of the loops below is the file
    // format, and swapping two of them would load the wrong numbers without an error. A list that
    // is too short makes at() throw, while surplus weights are ignored.
    size_t p = 0;
    m.hidden_ = hidden;
    for (int k = 0; k < count; ++k) {
        Layer layer;
        // The first layer sees the single input sample and later layers see the previous layer's
        // h. With hidden = 2 the first layer takes 8 x 3 weights, 8 biases and 4 state values, 36
        // in all, the second takes 8 x 4 + 8 + 4 = 44, and the head takes 3.
        layer.inputs = k == 0 ? 1 : hidden;
        layer.w.assign(4 * hidden, std::vector<float>(layer.inputs + hidden));
        for (int r = 0; r < 4 * hidden; ++r) {
            for (int c = 0; c < layer.inputs + hidden; ++c) layer.w[r][c] = w.at(p++);
        }
        for (int r = 0; r < 4 * hidden; ++r) layer.b.push_back(w.at(p++));
        for (int j = 0; j < hidden; ++j) layer.h.push_back(w.at(p++));
        for (int j = 0; j < hidden; ++j) layer.c.push_back(w.at(p++));
        m.layers_.push_back(layer);
    }
    for (int j = 0; j < hidden; ++j) m.headW_.push_back(w.at(p++));
    m.headB_ = w.at(p++);
    return m;
}

ReferenceLstm ReferenceLstm::fromKeras(const nlohmann::json& file) {
    ReferenceLstm m;
    const auto& layers = file.at("layers");
    // The width of the first layer is used for every LSTM layer and for the dense head, so all
    // recurrent layers in the file must share it.
    const int hidden = layers.at(0).at("shape").back().get<int>();
    m.hidden_ = hidden;
    // The last entry is the dense head, handled after the loop, so the loop stops one short.
    // Writing the bound as k + 1 also keeps an unsigned size of 0 from wrapping.
    for (size_t k = 0; k + 1 < layers.size(); ++k) {
        const auto& weights = layers[k].at("weights");
        const auto kernel = weights.at(0).get<std::vector<std::vector<float>>>();     // [I][4H]
        const auto recurrent = weights.at(1).get<std::vector<std::vector<float>>>();  // [H][4H]
        const auto bias = weights.at(2).get<std::vector<float>>();
        Layer layer;
        layer.inputs = static_cast<int>(kernel.size());
        layer.w.assign(4 * hidden, std::vector<float>(layer.inputs + hidden));
        for (int r = 0; r < 4 * hidden; ++r) {
            // The file indexes by input first and gate row second, so both matrices are transposed
            // here. Input columns come first and recurrent columns follow at offset layer.inputs,
            // which is the order in which step joins the input and h.
            for (int i = 0; i < layer.inputs; ++i) layer.w[r][i] = kernel[i][r];
            for (int j = 0; j < hidden; ++j) layer.w[r][layer.inputs + j] = recurrent[j][r];
        }
        layer.b = bias;
        layer.h.assign(hidden, 0.0f);
        layer.c.assign(hidden, 0.0f);
        m.layers_.push_back(layer);
    }
    const auto& dense = layers.back().at("weights");
    const auto kernel = dense.at(0).get<std::vector<std::vector<float>>>();  // [H][1]
    for (int j = 0; j < hidden; ++j) m.headW_.push_back(kernel[j][0]);
    m.headB_ = dense.at(1).get<std::vector<float>>().at(0);
    return m;
}

float ReferenceLstm::step(float x) {
    std::vector<float> in{x};
    const int H = hidden_;
    // The vector named in carries the signal up the stack: it starts as the one sample and is
    // replaced by each layer's new h. Its length must equal layer.inputs, because w has exactly
    // inputs + H columns.
    for (Layer& layer : layers_) {
        std::vector<float> xh = in;
        xh.insert(xh.end(), layer.h.begin(), layer.h.end());
        // All gate sums are finished before c or h changes, so each row sees the h of the previous
        // sample. Rows come in blocks of H: with H = 2, rows 0-1 are the input gate, 2-3 the
        // forget gate, 4-5 the candidate and 6-7 the output gate.
        std::vector<float> gates(4 * H);
        for (int r = 0; r < 4 * H; ++r) {
            float sum = 0.0f;
            for (size_t c = 0; c < xh.size(); ++c) sum += layer.w[r][c] * xh[c];
            gates[r] = sum + layer.b[r];
        }
        for (int j = 0; j < H; ++j) {
            const float i = referenceFastSigmoid(gates[j]);
            const float f = referenceFastSigmoid(gates[H + j]);
            const float g = referenceFastTanh(gates[2 * H + j]);
            layer.c[j] = i * g + f * layer.c[j];
        }
        // Runs after the c update because h is formed from the new c, not the one from the
        // previous sample.
        for (int j = 0; j < H; ++j) {
            layer.h[j] = referenceFastSigmoid(gates[3 * H + j]) * referenceFastTanh(layer.c[j]);
        }
        in = layer.h;
    }
    float y = 0.0f;
    // After the loop, in holds the h of the last layer, which is what the dense head weighs.
    for (int j = 0; j < H; ++j) y += headW_[j] * in[j];
    return y + headB_;
}

std::vector<float> ReferenceLstm::run(const std::vector<float>& input) {
    std::vector<float> out;
    out.reserve(input.size());
    for (float x : input) out.push_back(step(x));
    return out;
}

namespace {

// Accepts a plain number or a non-empty array, of which the last entry counts.
int lastOrSame(const nlohmann::json& v) { return v.is_array() ? v.back().get<int>() : v.get<int>(); }

}  // namespace

void ReferenceWaveNet::FrameRing::store(long frame, const float* values, int count, int frameWidth, long span) {
    // The first store fixes the width and the slot count, and later calls ignore frameWidth and
    // span, so a ring must be used with the same geometry throughout. One slot more than the span
    // keeps the oldest needed frame: kernel 3 with dilation 4 has span 8 and 9 slots, so at frame
    // 20 (slot 2) frame 12 is still in slot 3.
    if (slots == 0) {
        width = frameWidth;
        slots = span + 1;
        data.assign(static_cast<size_t>(slots) * static_cast<size_t>(width), 0.0f);
        zeros.assign(static_cast<size_t>(width), 0.0f);
    }
    float* slot = data.data() + static_cast<size_t>(frame % slots) * static_cast<size_t>(width);
    // Clearing first means a frame with fewer than width values leaves nothing behind from the
    // frame that used the slot before. Values beyond width are dropped.
    std::fill(slot, slot + width, 0.0f);
    std::copy(values, values + std::min(count, width), slot);
}

const float* ReferenceWaveNet::FrameRing::at(long frame) const {
    // Frames before the start read as silence. Any other frame must be among the last slots frames
    // stored, since older ones have been overwritten and the modulo would return a newer frame. At
    // least one store has to come first, because it sets slots and sizes both buffers.
    if (frame < 0) return zeros.data();
    return data.data() + static_cast<size_t>(frame % slots) * static_cast<size_t>(width);
}

ReferenceWaveNet ReferenceWaveNet::fromNam(const nlohmann::json& file, Activation activation) {
    ReferenceWaveNet m;
    m.activation_ = activation;
    const std::vector<float> w = file.at("weights").get<std::vector<float>>();
    size_t p = 0;
    // Each call consumes the next weight, so the sequence of calls below, including those inside
    // matrix, defines the layout that is read. A list that is too short throws from at().
    auto next = [&] { return w.at(p++); };
    auto matrix = [&](int rows, int cols) {
        Matrix mat(rows, std::vector<float>(cols));
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) mat[r][c] = next();
        }
        return mat;
    };
    for (const auto& la : file.at("config").at("layers")) {
        Array a;
        a.inputSize = la.at("input_size").get<int>();
        a.conditionSize = la.at("condition_size").get<int>();
        a.channels = la.at("channels").get<int>();
        // An object under "head" supplies kernel, dilation and bias for the head convolution.
        // Otherwise the older flat keys are read, and headKernel and headDilation keep their
        // default of 1.
        if (la.contains("head") && la["head"].is_object()) {
            a.headSize = la["head"].at("out_channels").get<int>();
            a.headKernel = la["head"].at("kernel_size").get<int>();
            a.headDilation = la["head"].value("head_dilation", 1);
            a.headBias = la["head"].at("bias").get<bool>();
        } else {
            a.headSize = la.at("head_size").get<int>();
            a.headBias = la.at("head_bias").get<bool>();
        }
        const auto dilations = la.at("dilations").get<std::vector<int>>();
        const int C = a.channels;
        a.rechannel = matrix(C, a.inputSize);
        for (size_t l = 0; l < dilations.size(); ++l) {
            Layer layer;
            layer.dilation = dilations[l];
            // Individual kernel sizes win when present. The fallback gives each layer of the array
            // the same size.
            layer.kernel = la.contains("kernel_sizes") ? la["kernel_sizes"].at(l).get<int>() : lastOrSame(la.at("kernel_size"));
            layer.taps.assign(layer.kernel, Matrix(C, std::vector<float>(C)));
            for (int i = 0; i < C; ++i) {
                for (int j = 0; j < C; ++j) {
                    // The tap runs fastest in the file but is the outermost index in memory, so
                    // that step can handle one past frame at a time. With 2 channels and kernel 3,
                    // the fifth weight (index 4) lands in taps[1][0][1].
                    for (int k = 0; k < layer.kernel; ++k) layer.taps[k][i][j] = next();
                }
            }
            for (int i = 0; i < C; ++i) layer.bias.push_back(next());
            layer.mixin = matrix(C, a.conditionSize);
            layer.conv1x1 = matrix(C, C);
            for (int i = 0; i < C; ++i) layer.bias1x1.push_back(next());
            a.layers.push_back(layer);
        }
        a.headTaps.assign(a.headKernel, Matrix(a.headSize, std::vector<float>(C)));
        for (int h = 0; h < a.headSize; ++h) {
            for (int j = 0; j < C; ++j) {
                for (int k = 0; k < a.headKernel; ++k) a.headTaps[k][h][j] = next();
            }
        }
        if (a.headBias) {
            for (int h = 0; h < a.headSize; ++h) a.headBiasValues.push_back(next());
        }
        m.arrays_.push_back(a);
    }
    m.headScale_ = next();
    // Records how many weights the config called for. Surplus weights do not raise an error here,
    // so a caller can detect them by comparing weightCount with the length of the file's list.
    m.weightsRead_ = p;
    return m;
}

float ReferenceWaveNet::activate(float v) const {
    if (activation_ == Activation::FastTanh) return referenceFastTanh(v);
    return v > 0.0f ? v : 0.01f * v;
}

float ReferenceWaveNet::step(float x) {
    // All rings share this frame number, and it advances once per step. It is signed because the
    // lookback below can go under zero at the start of a run.
    const long n = static_cast<long>(frame_++);
    input_.assign(1, x);
    headOut_.clear();
    for (size_t ai = 0; ai < arrays_.size(); ++ai) {
        Array& a = arrays_[ai];
        const int C = a.channels;
        current_.assign(static_cast<size_t>(C), 0.0f);
        for (int i = 0; i < C; ++i) {
            for (int j = 0; j < a.inputSize; ++j) current_[i] += a.rechannel[i][j] * input_[j];
        }
        if (ai == 0) {
            head_.assign(static_cast<size_t>(C), 0.0f);
        } else {
            // A later array starts from the previous array's head output instead of zero. The
            // layers below add to C entries of head_, so the previous head size has to match this
            // array's channels.
            head_.assign(headOut_.begin(), headOut_.end());
        }
        for (Layer& layer : a.layers) {
            // The current frame must be stored before the taps are read, because the newest tap
            // looks at frame n itself.
            layer.history.store(n, current_.data(), C, C, static_cast<long>(layer.kernel - 1) * layer.dilation);
            z_.assign(layer.bias.begin(), layer.bias.end());
            for (int t = 0; t < layer.kernel; ++t) {
                // Kernel 3 with dilation 4 at frame 20 reads frames 12, 16 and 20 for taps 0, 1
                // and 2. At frame 5 it reads -3, 1 and 5, and the negative one comes back as
                // zeros.
                const float* past = layer.history.at(n + (t - layer.kernel + 1) * layer.dilation);
                for (int i = 0; i < C; ++i) {
                    for (int j = 0; j < C; ++j) z_[i] += layer.taps[t][i][j] * past[j];
                }
            }
            for (int i = 0; i < C; ++i) {
                // The mixin sees the raw sample x in every array, not the rechannelled signal, and
                // each condition column multiplies that same x.
                for (int j = 0; j < a.conditionSize; ++j) z_[i] += layer.mixin[i][j] * x;
                z_[i] = activate(z_[i]);
                // The head takes the activated value before the 1x1 convolution, so conv1x1 and
                // bias1x1 affect only the path to the next layer.
                head_[i] += z_[i];
            }
            next_.resize(static_cast<size_t>(C));
            for (int i = 0; i < C; ++i) {
                float v = layer.bias1x1[i];
                for (int j = 0; j < C; ++j) v += layer.conv1x1[i][j] * z_[j];
                next_[i] = v + current_[i];
            }
            // Hands the residual output to the next layer by exchanging buffers, which avoids a
            // copy and keeps both allocations.
            current_.swap(next_);
        }
        a.headHistory.store(n, head_.data(), static_cast<int>(head_.size()), C,
                            static_cast<long>(a.headKernel - 1) * a.headDilation);
        headOut_.assign(static_cast<size_t>(a.headSize), 0.0f);
        for (int k = 0; k < a.headKernel; ++k) {
            const float* past = a.headHistory.at(n + (k - a.headKernel + 1) * a.headDilation);
            for (int h = 0; h < a.headSize; ++h) {
                for (int j = 0; j < C; ++j) headOut_[h] += a.headTaps[k][h][j] * past[j];
            }
        }
        for (size_t h = 0; h < a.headBiasValues.size(); ++h) headOut_[h] += a.headBiasValues[h];
        // Two signals leave an array: the layer output becomes the next array's input here, while
        // headOut_ seeds its accumulator. The layer output of the last array is not used further.
        input_.assign(current_.begin(), current_.end());
    }
    return headScale_ * headOut_.at(0);
}

std::vector<float> ReferenceWaveNet::run(const std::vector<float>& input) {
    std::vector<float> out;
    out.reserve(input.size());
    for (float x : input) out.push_back(step(x));
    return out;
}

}  // namespace tavrix::test

namespace tavrix::test {
namespace {

// A shape with four entries describes features and filters, flattened into one frame: 8 and 4 in
// the last two places give 32. For other arrays the last entry is the width, and a plain number is
// the width itself.
int shapeSize(const nlohmann::json& shape) {
    if (!shape.is_array()) return shape.get<int>();
    if (shape.size() == 4) return shape[2].get<int>() * shape[3].get<int>();
    return shape.back().get<int>();
}

int lastOf(const nlohmann::json& v) { return v.is_array() ? v.back().get<int>() : v.get<int>(); }

float sigmoidExact(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// The whole frame is needed only for softmax, where x must be one of its elements for the outputs
// to sum to 1. The sum is taken in double because a float exp overflows for inputs above about 88,
// and it is computed again for each element.
float activateNamed(const std::string& name, float x, const std::vector<float>& frame) {
    if (name == "tanh") return std::tanh(x);
    if (name == "relu") return x > 0.0f ? x : 0.0f;
    if (name == "sigmoid") return sigmoidExact(x);
    if (name == "elu") return x > 0.0f ? x : std::exp(x) - 1.0f;
    if (name == "softmax") {
        double sum = 0.0;
        for (float v : frame) sum += std::exp(static_cast<double>(v));
        return static_cast<float>(std::exp(static_cast<double>(x)) / sum);
    }
    throw std::runtime_error("reference: unknown activation " + name);
}

}  // namespace

ReferenceLayerStack ReferenceLayerStack::fromKeras(const nlohmann::json& document) {
    ReferenceLayerStack stack;
    // next follows the width of the signal through the stack. Layers that give no size of their
    // own take it as input width, and each accepted layer updates it.
    int next = shapeSize(document.at("in_shape"));
    for (const auto& spec : document.at("layers")) {
        Layer layer;
        layer.type = spec.at("type").get<std::string>();
        layer.spec = spec;
        layer.in = next;
        const int size = shapeSize(spec.at("shape"));
        const std::string activation = spec.contains("activation") ? spec["activation"].get<std::string>() : "";
        const std::string& t = layer.type;
        if (t == "activation") {
            // An activation without a name is the identity, so it is left out and next stays
            // unchanged.
            if (activation.empty()) continue;
            layer.in = size;
            layer.out = size;
        } else if (t == "dense" || t == "time-distributed-dense" || t == "conv1d" || t == "gru" || t == "lstm") {
            layer.out = size;
        } else if (t == "conv2d") {
            const int fo = lastOf(spec["num_filters_out"]);
            const int m = lastOf(spec["num_features_in"]);
            const int kf = lastOf(spec["kernel_size_feature"]);
            const int s = lastOf(spec["strides"]);
            // Counts output positions along the features. With m = 8, kernel 3 and stride 2, valid
            // padding gives 5 / 2 + 1 = 3 by integer division, and the other case rounds 8 / 2 up,
            // giving 4.
            const int mo = spec["padding"] == "valid" ? (m - kf) / s + 1 : (m + s - 1) / s;
            // A frame is one flat vector holding each feature with all its filters, so widths are
            // products. The input width comes from the spec here, not from next.
            layer.in = lastOf(spec["num_filters_in"]) * m;
            layer.out = fo * mo;
        } else if (t == "batchnorm2d") {
            layer.in = layer.out = spec["num_filters_in"].get<int>() * spec["num_features_in"].get<int>();
        } else if (t == "prelu" || t == "batchnorm") {
            layer.out = next;
        } else {
            continue;  // a type the stack does not know adds nothing
        }
        layer.h.assign(static_cast<size_t>(layer.out), 0.0f);
        layer.c.assign(static_cast<size_t>(layer.out), 0.0f);
        next = layer.out;
        stack.layers_.push_back(layer);
        // An activation named on another layer becomes a separate stage right after it, so apply
        // deals with it in one place. The gru and lstm branches already contain their own tanh and
        // sigmoid, and adding a stage for them would apply the function twice.
        if (!activation.empty() && t != "activation" && t != "gru" && t != "lstm") {
            Layer a;
            a.type = "activation";
            a.spec = {{"activation", activation}};
            a.in = a.out = next;
            stack.layers_.push_back(a);
        }
    }
    return stack;
}

std::vector<float> ReferenceLayerStack::stepFrame(const std::vector<float>& input) {
    std::vector<float> x = input;
    // Order matters beyond the signal itself: each apply also advances that layer's state, so
    // every frame has to pass through all layers exactly once.
    for (Layer& layer : layers_) x = apply(layer, x);
    return x;
}

std::vector<float> ReferenceLayerStack::run(const std::vector<float>& input) {
    std::vector<float> out;
    out.reserve(input.size());
    for (float v : input) out.push_back(step(v));
    return out;
}

std::vector<float> ReferenceLayerStack::apply(Layer& layer, const std::vector<float>& xIn) {
    const nlohmann::json& spec = layer.spec;
    const std::string& t = layer.type;
    // Takes the first layer.in values, so the incoming frame must be at least that long and
    // anything beyond is dropped.
    std::vector<float> x(xIn.begin(), xIn.begin() + layer.in);
    std::vector<float> y(static_cast<size_t>(layer.out), 0.0f);
    // Weights stay in the JSON and are converted at each use, so every branch indexes them exactly
    // as the file nests them.
    const auto w = [&](size_t i) -> const nlohmann::json& { return spec["weights"][i]; };
    if (t == "activation") {
        const std::string name = spec["activation"].get<std::string>();
        for (int i = 0; i < layer.out; ++i) y[i] = activateNamed(name, x[i], x);
    } else if (t == "dense" || t == "time-distributed-dense") {
        for (int o = 0; o < layer.out; ++o) {
            float sum = spec["weights"].size() > 1 ? w(1)[o].get<float>() : 0.0f;
            for (int i = 0; i < layer.in; ++i) sum += w(0)[i][o].get<float>() * x[i];
            y[o] = sum;
        }
    } else if (t == "prelu") {
        const auto& slopes = w(0)[0];
        for (int i = 0; i < layer.out; ++i) {
            // A single slope is shared by all elements; otherwise there must be one for each
            // element.
            const float a = slopes.size() == 1 ? slopes[0].get<float>() : slopes[i].get<float>();
            y[i] = x[i] >= 0.0f ? x[i] : a * x[i];
        }
    } else if (t == "batchnorm" || t == "batchnorm2d") {
        // Four weight arrays are gamma, beta, mean and variance. With two, only mean and variance
        // are present, and gamma = 1 and beta = 0 leave the normalised value as it is.
        const bool four = spec["weights"].size() == 4;
        const int filters = t == "batchnorm" ? layer.out : spec["num_filters_in"].get<int>();
        const float eps = spec["epsilon"].get<float>();
        for (int i = 0; i < layer.out; ++i) {
            // With 4 filters, element 9 belongs to feature 2 and filter 1, and uses the statistics
            // of filter 1.
            const int f = i % filters;  // feature-major frames: element m * F + f
            const float gamma = four ? w(0)[f].get<float>() : 1.0f;
            const float beta = four ? w(1)[f].get<float>() : 0.0f;
            const float mean = w(four ? 2 : 0)[f].get<float>();
            const float var = w(four ? 3 : 1)[f].get<float>();
            y[i] = gamma * (x[i] - mean) / std::sqrt(var + eps) + beta;
        }
    } else if (t == "conv1d") {
        // The history keeps each input of the run, so an index into it is the frame number and no
        // wrapping is needed. Memory therefore grows with the length of the run.
        layer.history.push_back(x);
        const int k = lastOf(spec["kernel_size"]);
        const int d = lastOf(spec["dilation"]);
        const int groups = spec.contains("groups") ? spec["groups"].get<int>() : 1;
        const int inPer = layer.in / groups, outPer = layer.out / groups;
        const long now = static_cast<long>(layer.history.size()) - 1;
        for (int o = 0; o < layer.out; ++o) {
            float sum = w(1)[o].get<float>();
            // An output reads only the inputs of its own group. With 4 inputs, 6 outputs and 2
            // groups, output 4 is in group 1 and reads inputs 2 and 3. Both widths must be
            // divisible by groups.
            const int g = o / outPer;
            for (int tap = 0; tap < k; ++tap) {
                const long frame = now - static_cast<long>(k - 1 - tap) * d;
                if (frame < 0) continue;
                for (int c = 0; c < inPer; ++c) {
                    sum += w(0)[tap][c][o].get<float>() * layer.history[static_cast<size_t>(frame)][g * inPer + c];
                }
            }
            y[o] = sum;
        }
    } else if (t == "conv2d") {
        layer.history.push_back(x);
        const int fi = lastOf(spec["num_filters_in"]), fo = lastOf(spec["num_filters_out"]);
        const int m = lastOf(spec["num_features_in"]);
        const int kt = lastOf(spec["kernel_size_time"]), kf = lastOf(spec["kernel_size_feature"]);
        const int d = lastOf(spec["dilation"]), s = lastOf(spec["strides"]);
        const bool valid = spec["padding"] == "valid";
        const int mo = layer.out / fo;
        // The padding total is what the last window needs beyond m, and the left side gets the
        // smaller half. With m = 8, kernel 3 and stride 2 there are 4 positions and a total of 1,
        // so padLeft is 0 and the last window covers 6, 7 and 8, of which 8 is skipped below as
        // zero padding.
        const int padLeft = valid ? 0 : std::max((mo - 1) * s + kf - m, 0) / 2;
        const long now = static_cast<long>(layer.history.size()) - 1;
        for (int j = 0; j < mo; ++j) {
            for (int f = 0; f < fo; ++f) {
                float sum = w(1)[f].get<float>();
                for (int i = 0; i < kt; ++i) {
                    const long frame = now - static_cast<long>(kt - 1 - i) * d;
                    if (frame < 0) continue;
                    const auto& in = layer.history[static_cast<size_t>(frame)];
                    for (int q = 0; q < kf; ++q) {
                        const int pos = j * s - padLeft + q;
                        if (pos < 0 || pos >= m) continue;
                        for (int c = 0; c < fi; ++c) sum += w(0)[i][q][c][f].get<float>() * in[pos * fi + c];
                    }
                }
                y[j * fo + f] = sum;
            }
        }
    } else if (t == "gru") {
        const int n = layer.out;
        // Input and recurrent sums are kept apart because the reset gate scales only the recurrent
        // one in the candidate. Each side has its own bias row, w(2)[0] and w(2)[1], so the
        // recurrent bias is scaled along with it.
        std::vector<float> pre(3 * n), rec(3 * n);
        for (int r = 0; r < 3 * n; ++r) {
            float a = w(2)[0][r].get<float>(), b = w(2)[1][r].get<float>();
            for (int i = 0; i < layer.in; ++i) a += w(0)[i][r].get<float>() * x[i];
            for (int k = 0; k < n; ++k) b += w(1)[k][r].get<float>() * layer.h[k];
            pre[r] = a;
            rec[r] = b;
        }
        for (int j = 0; j < n; ++j) {
            const float z = sigmoidExact(pre[j] + rec[j]);
            const float rr = sigmoidExact(pre[n + j] + rec[n + j]);
            const float cand = std::tanh(pre[2 * n + j] + rr * rec[2 * n + j]);
            // z weighs the old state: z = 1 keeps h unchanged and z = 0 replaces it with the
            // candidate.
            y[j] = z * layer.h[j] + (1.0f - z) * cand;
        }
        layer.h = y;
    } else if (t == "lstm") {
        const int n = layer.out;
        std::vector<float> g(4 * n);
        for (int r = 0; r < 4 * n; ++r) {
            float a = w(2)[r].get<float>();
            for (int i = 0; i < layer.in; ++i) a += w(0)[i][r].get<float>() * x[i];
            for (int k = 0; k < n; ++k) a += w(1)[k][r].get<float>() * layer.h[k];
            g[r] = a;
        }
        for (int j = 0; j < n; ++j) {
            const float ig = sigmoidExact(g[j]), fg = sigmoidExact(g[n + j]);
            const float cand = std::tanh(g[2 * n + j]), og = sigmoidExact(g[3 * n + j]);
            // The cell is updated first because the output on the next line is taken from the new
            // c. All gate sums were formed above from the old h, which is replaced only after this
            // loop.
            layer.c[j] = fg * layer.c[j] + ig * cand;
            y[j] = og * std::tanh(layer.c[j]);
        }
        layer.h = y;
    }
    return y;
}

}  // namespace tavrix::test
