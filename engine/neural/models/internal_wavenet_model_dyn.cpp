/*
 * Loads a WaveNet amp model from a .nam file and runs it on audio in chunks. Loading goes from the
 * config to shapes, which are checked against each other and against size limits before buffers
 * are allocated, and then copies the flat weight list in layout order. At run time each layer
 * reads its own history, adds its activation to a head sum and writes its result straight into the
 * next layer's history. Arrays are chained the same way, through the layer output and the head
 * output. The histories and their positions carry the state from one chunk to the next.
 */
#include "neural/models/internal_wavenet_model_dyn.h"

#include <cstring>
#include <string>

#include "neural/models/fast_math.h"
#include "neural/models/json_reading.h"
#include "neural/models/model_limits.h"

namespace VazevaReviv {
namespace {

// The longest span one layer, and all layers together, may look back: ten seconds at 192 kHz.
constexpr int64_t kMaxReceptiveFrames = kMaxReceptiveFieldSeconds * 192000;
// Every buffer of one network together: 128 MiB of floats. A large real model takes a few MiB.
constexpr int64_t kMaxBufferFloats = 32LL * 1024 * 1024;

std::string arrayName(size_t index) { return "WaveNet layer array " + std::to_string(index); }

[[noreturn]] void refuseShape(size_t index, const std::string& what) {
    throw std::runtime_error(arrayName(index) + " " + what);
}

// Takes either a plain name or an object whose "type" holds the name; an object without "type"
// does not count as tanh. Both accepted names run through the same fastTanh.
bool isTanhName(const Json& a) {
    const Json* name = &a;
    if (a.is_object()) {
        const auto t = a.find("type");
        if (t == a.end()) return false;
        name = &*t;
    }
    return *name == Json("Tanh") || *name == Json("Fasttanh");
}

// What this model cannot play, checked before any size is read so that such a file is handed on
// whatever else it holds.
void refuseUnplayable(const Json& config) {
    // A null "head" counts as absent here and in the per-array check below.
    if (const auto head = config.find("head"); head != config.end() && !head->is_null()) {
        throw WaveNetFeatureRefused("WaveNet config has a post-stack \"head\", which the run-time-sized WaveNet does not run");
    }
    const auto layers = config.find("layers");
    if (layers == config.end()) return;
    size_t index = 0;
    for (const Json& array : *layers) {
        const size_t a = index++;
        // An entry that is not an object is passed over here, because array.at() in readShapes
        // raises on it. The index has already moved on, so later messages still name the right
        // array.
        if (!array.is_object()) continue;
        // Just an absent key or a literal false passes. A list such as [false, false] is refused,
        // since it is not a boolean.
        if (const auto gated = array.find("gated"); gated != array.end() && !(gated->is_boolean() && !gated->get<bool>())) {
            throw WaveNetFeatureRefused(arrayName(a) + " has \"gated\": " + gated->dump() +
                                        "; the run-time-sized WaveNet runs only non-gated layers");
        }
        // The key may be missing, in which case the layers still run tanh. A list has to name tanh
        // in each of its entries.
        if (const auto act = array.find("activation"); act != array.end()) {
            bool tanh = true;
            if (act->is_array()) {
                for (const Json& each : *act) tanh = tanh && isTanhName(each);
            } else {
                tanh = isTanhName(*act);
            }
            if (!tanh) {
                throw WaveNetFeatureRefused(arrayName(a) + " has \"activation\": " + act->dump() +
                                            "; the run-time-sized WaveNet runs only Tanh");
            }
        }
        // Per-layer kernel sizes: one size for the whole array is all this model runs.
        if (const auto sizes = array.find("kernel_sizes"); sizes != array.end()) {
            // The list needs "kernel_size" beside it to compare with: 3 with [3, 3, 3] passes, 3
            // with [3, 3, 5] is refused, and so is a list on its own.
            const auto single = array.find("kernel_size");
            bool uniform = single != array.end() && sizes->is_array();
            if (uniform) {
                for (const Json& k : *sizes) uniform = uniform && k == *single;
            }
            if (!uniform) {
                throw WaveNetFeatureRefused(arrayName(a) + " has \"kernel_sizes\": " + sizes->dump() +
                                            "; the run-time-sized WaveNet runs one \"kernel_size\" per array");
            }
        }
        // A head that is not an object, or has no "kernel_size", leaves kernel null and is
        // refused. Passing here is what lets readShapes take the sizes from the object without
        // looking at its kernel again.
        if (const auto head = array.find("head"); head != array.end() && !head->is_null()) {
            const Json* kernel = head->is_object() && head->contains("kernel_size") ? &(*head)["kernel_size"] : nullptr;
            int64_t k = 0;
            if (!kernel || !kernel->is_number() || !jsonToInt64(*kernel, k) || k != 1) {
                throw WaveNetFeatureRefused(arrayName(a) + " has a \"head\" whose \"kernel_size\" is " +
                                            (kernel ? kernel->dump() : std::string("not given")) +
                                            "; the run-time-sized WaveNet runs only a one-tap head");
            }
        }
    }
}

// The lower bound is 1 for each size read this way, so zero and negative sizes never reach the
// shape arithmetic.
int64_t boundedSize(const Json& value, size_t index, const char* key, int64_t hi) {
    return jsonToBoundedInt(value, arrayName(index) + " " + key, 1, hi);
}

template <typename Block>
void fastTanhInPlace(Block&& block) {
    float* p = block.data();
    const int64_t count = block.size();
    for (int64_t i = 0; i < count; ++i) p[i] = fastTanh(p[i]);
}

}  // namespace

// Weights are out x in, so a matrix with one frame per column is multiplied from the left. Without
// a bias the vector has length 0, and callers must test hasBias before adding it.
DynConv1x1::DynConv1x1(int64_t in, int64_t out, bool withBias)
    : inSize(in),
      outSize(out),
      hasBias(withBias),
      weights(Eigen::MatrixXf::Zero(out, in)),
      bias(Eigen::VectorXf::Zero(withBias ? out : 0)) {}

// Matrices hold one frame per column. The history needs d * (k - 1) columns of look-back, for
// example 8 for kernel 3 and dilation 4, plus slack so that it can run for several chunks before
// it is rewound. Everything is allocated here so that running a chunk can reuse it.
DynWaveNetLayer::DynWaveNetLayer(int64_t c, int64_t conditionSize, int64_t k, int64_t d)
    : channels(c),
      kernelSize(k),
      dilation(d),
      taps(static_cast<size_t>(k), Eigen::MatrixXf::Zero(c, c)),
      convBias(Eigen::VectorXf::Zero(c)),
      inputMixin(conditionSize, c, false),
      layer1x1(c, c, true),
      z(Eigen::MatrixXf::Zero(c, DynWaveNet::kChunkFrames)),
      history(Eigen::MatrixXf::Zero(c, d * (k - 1) + DynWaveNet::kHistorySlack)),
      receptive(d * (k - 1)) {}

// Expects at least one dilation: lastLayer would be -1 without one, and the chunk code takes
// layers.front(). checkShapes refuses an empty list beforehand.
DynWaveNetLayerArray::DynWaveNetLayerArray(int64_t inputSize, int64_t conditionSize, int64_t headSize, int64_t c,
                                           int64_t kernelSize, bool headBias, const std::vector<int64_t>& dilations)
    : channels(c),
      rechannel(inputSize, c, false),
      headRechannel(c, headSize, headBias),
      lastLayer(static_cast<int64_t>(dilations.size()) - 1),
      layerOutput(Eigen::MatrixXf::Zero(c, DynWaveNet::kChunkFrames)),
      headOutput(Eigen::MatrixXf::Zero(headSize, DynWaveNet::kChunkFrames)) {
    layers.reserve(dilations.size());
    for (int64_t d : dilations) layers.emplace_back(c, conditionSize, kernelSize, d);
}

// Raises on the first shape that cannot be run. The order matters: single sizes are bounded first,
// so the products formed later for look-back, weights and buffers work on small factors.
void DynWaveNet::checkShapes(const std::vector<DynWaveNetArrayShape>& shapes) {
    if (shapes.empty()) throw std::runtime_error("WaveNet config has no layer arrays");
    int64_t receptiveTotal = 0;
    for (size_t a = 0; a < shapes.size(); ++a) {
        const DynWaveNetArrayShape& s = shapes[a];
        if (s.dilations.empty()) refuseShape(a, "has no \"dilations\"");
        const struct {
            const char* key;
            int64_t value;
            int64_t hi;
        } sizes[] = {{"input_size", s.inputSize, kMaxWaveNetChannels},
                     {"condition_size", s.conditionSize, kMaxWaveNetChannels},
                     {"head_size", s.headSize, kMaxWaveNetChannels},
                     {"channels", s.channels, kMaxWaveNetChannels},
                     {"kernel_size", s.kernelSize, kMaxWaveNetKernelSize}};
        for (const auto& size : sizes) {
            if (size.value < 1 || size.value > size.hi) {
                refuseShape(a, std::string("\"") + size.key + "\" " + std::to_string(size.value) +
                                   " is out of range (1 to " + std::to_string(size.hi) + ")");
            }
        }
        // Every array's condition is the model's one input sample.
        if (s.conditionSize != 1) {
            refuseShape(a, "has \"condition_size\" " + std::to_string(s.conditionSize) +
                               "; the condition is the one input sample");
        }
        if (a == 0 && s.inputSize != 1) {
            refuseShape(a, "has \"input_size\" " + std::to_string(s.inputSize) + "; the first array takes the one input sample");
        }
        if (a > 0) {
            const DynWaveNetArrayShape& prev = shapes[a - 1];
            // The rechannel of this array multiplies the previous array's layerOutput, which has
            // one row per channel of that array.
            if (s.inputSize != prev.channels) {
                refuseShape(a, "has \"input_size\" " + std::to_string(s.inputSize) + " but the array before it has " +
                                   std::to_string(prev.channels) + " channels");
            }
            // This array adds its activations directly into the previous array's headOutput, so
            // the row counts must agree.
            if (prev.headSize != s.channels) {
                refuseShape(a, "has " + std::to_string(s.channels) + " channels but the array before it has \"head_size\" " +
                                   std::to_string(prev.headSize));
            }
        }
        for (int64_t d : s.dilations) {
            if (d < 1 || d > INT32_MAX) refuseShape(a, "has dilation " + std::to_string(d) + " (at least 1)");
            // A layer looks back d * (k - 1) frames: kernel 3 with dilation 512 gives 1024. The
            // running total is tested after each addition, so it cannot grow far past the limit.
            const int64_t r = d * (s.kernelSize - 1);
            receptiveTotal += r;
            if (r > kMaxReceptiveFrames || receptiveTotal > kMaxReceptiveFrames) {
                refuseShape(a, "looks back more than " + std::to_string(kMaxReceptiveFrames) + " frames");
            }
        }
    }
    const int64_t weights = weightCount(shapes);
    if (weights > kMaxModelWeights) {
        throw std::runtime_error("WaveNet model would need " + std::to_string(weights) + " weights (at most " +
                                 std::to_string(kMaxModelWeights) + ")");
    }
    // Tested before a network is constructed, so an oversized file ends in a message and not in a
    // huge allocation.
    const int64_t floats = bufferFloats(shapes);
    if (floats > kMaxBufferFloats) {
        throw std::runtime_error("WaveNet model would need " + std::to_string(floats) + " buffer values (at most " +
                                 std::to_string(kMaxBufferFloats) + ")");
    }
}

// Must match the reads in loadNamConfig value for value. With one array of 2 channels, kernel 3,
// one layer, input, condition and head size 1 and no head bias, a layer takes 12 + 2 + 2 + 4 + 2 =
// 22, the array 2 + 22 + 2 = 26, and the final head scale makes 27.
int64_t DynWaveNet::weightCount(const std::vector<DynWaveNetArrayShape>& shapes) {
    int64_t total = 0;
    for (const DynWaveNetArrayShape& s : shapes) {
        const int64_t c = s.channels;
        const int64_t perLayer = c * c * s.kernelSize + c + c * s.conditionSize + c * c + c;
        total += c * s.inputSize + static_cast<int64_t>(s.dilations.size()) * perLayer + s.headSize * c +
                 (s.headBias ? s.headSize : 0);
    }
    return total + 1;
}

// Follows the allocations in the constructors and has to change with them. The head bias is
// counted even when absent, so the result may be slightly high. The last term is headInput.
int64_t DynWaveNet::bufferFloats(const std::vector<DynWaveNetArrayShape>& shapes) {
    int64_t total = 0;
    for (const DynWaveNetArrayShape& s : shapes) {
        const int64_t c = s.channels;
        for (int64_t d : s.dilations) {
            total += c * c * s.kernelSize + c + c * s.conditionSize + c * c + c + c * kChunkFrames +
                     c * (d * (s.kernelSize - 1) + kHistorySlack);
        }
        total += c * s.inputSize + s.headSize * c + s.headSize + c * kChunkFrames + s.headSize * kChunkFrames;
    }
    return total + (shapes.empty() ? 0 : shapes[0].channels * kChunkFrames);
}

DynWaveNet::DynWaveNet(const std::vector<DynWaveNetArrayShape>& shapes)
    : lastArray(static_cast<int64_t>(shapes.size()) - 1),
      headInput(Eigen::MatrixXf::Zero(shapes.at(0).channels, kChunkFrames)) {
    arrays.reserve(shapes.size());
    int64_t k = 0;
    for (const DynWaveNetArrayShape& s : shapes) {
        arrays.emplace_back(s.inputSize, s.conditionSize, s.headSize, s.channels, s.kernelSize, s.headBias, s.dilations);
        // Staggered starts: the layers rewind their histories in different blocks.
        for (DynWaveNetLayer& layer : arrays.back().layers) {
            // The position must not be below receptive, or the oldest tap would read before the
            // first column. k counts layers across all arrays, so the pattern carries on from one
            // array into the next.
            layer.position = layer.receptive + kStaggerSpan - kChunkFrames * (k % kStaggerSteps);
            ++k;
        }
    }
}

// Expects the first layer's input already written at its position, and n no larger than
// kChunkFrames. Activations are added to head without clearing it, so the caller decides what the
// sum starts from. With settle, the look-back is first filled with the current input column.
void DynWaveNet::runLayers(DynWaveNetLayerArray& array, Eigen::MatrixXf& head, const float* condition, int64_t n,
                           bool settle) {
    const size_t count = array.layers.size();
    for (size_t i = 0; i < count; ++i) {
        DynWaveNetLayer& layer = array.layers[i];
        Eigen::MatrixXf& h = layer.history;
        const int64_t p = layer.position;
        if (settle) {
            for (int64_t col = p - layer.receptive; col < p; ++col) h.col(col) = h.col(p);
        }
        const int64_t kLast = layer.kernelSize - 1;
        auto z = layer.z.leftCols(n);
        // The last tap acts on the current frames and overwrites what z held from the previous
        // chunk; the older taps are then added. noalias() avoids a temporary, which is possible
        // because z and the history are separate buffers.
        z.noalias() = layer.taps[static_cast<size_t>(kLast)] * h.middleCols(p, n);
        for (int64_t t = 0; t < kLast; ++t) {
            // Tap t reads (kLast - t) * dilation frames back. With kernel 3 and dilation 4, tap 0
            // starts at p - 8, tap 1 at p - 4 and tap 2 at p.
            z.noalias() += layer.taps[static_cast<size_t>(t)] * h.middleCols(p + (t - kLast) * layer.dilation, n);
        }
        // Bias and the mixin of the one condition sample, then the activation, frame by frame.
        const float* bias = layer.convBias.data();
        // With a condition size of 1 the mixin is a single column, so its data can be indexed by
        // channel.
        const float* mixin = layer.inputMixin.weights.data();
        const int64_t c = layer.channels;
        for (int64_t f = 0; f < n; ++f) {
            float* col = z.data() + f * c;
            const float cond = condition[f];
            for (int64_t r = 0; r < c; ++r) col[r] = fastTanh(col[r] + bias[r] + mixin[r] * cond);
        }
        head.leftCols(n) += z;
        // The result goes directly to where the next layer will read its input, at that layer's
        // own position, which differs from this one's. The last layer writes layerOutput for the
        // next array instead.
        auto dest = i + 1 < count ? array.layers[i + 1].history.middleCols(array.layers[i + 1].position, n)
                                  : array.layerOutput.leftCols(n);
        dest.noalias() = layer.layer1x1.weights * z;
        dest.colwise() += layer.layer1x1.bias;
        // The residual path: the layer's input is added to its 1x1 output. It has to be read
        // before the rewind below moves the history.
        dest += h.middleCols(p, n);
        layer.position += n;
        // Room for a full chunk is required even if n was smaller, because the next call may bring
        // one and the preceding layer writes here before this layer runs again. The rewind keeps
        // the last r columns and continues at column r; with kernel size 1, r is 0 and nothing is
        // kept.
        if (h.cols() < layer.position + kChunkFrames) {
            const int64_t r = layer.receptive;
            // The tail may overlap the start for long spans; memmove copies it whole.
            std::memmove(h.data(), h.data() + (layer.position - r) * c, static_cast<size_t>(r * c) * sizeof(float));
            layer.position = r;
        }
    }
}

// n must not exceed kChunkFrames, the width of the work buffers. The output is written after the
// last array has read input as its condition, so both pointers may name the same buffer.
void DynWaveNet::processChunk(const float* input, float* output, int64_t n) {
    // Just the first head sum needs clearing. Later arrays add to the headOutput of the array
    // before them, which is assigned afresh in each chunk.
    headInput.setZero();
    for (size_t a = 0; a < arrays.size(); ++a) {
        DynWaveNetLayerArray& array = arrays[a];
        DynWaveNetLayer& first = array.layers.front();
        auto dst = first.history.middleCols(first.position, n);
        if (a == 0) {
            // The first array takes one input value, so its rechannel is one column and each frame
            // is that column times the sample.
            const float* w = array.rechannel.weights.data();
            const int64_t c = array.channels;
            for (int64_t f = 0; f < n; ++f) {
                float* col = dst.data() + f * c;
                for (int64_t r = 0; r < c; ++r) col[r] = w[r] * input[f];
            }
        } else {
            dst.noalias() = array.rechannel.weights * arrays[a - 1].layerOutput.leftCols(n);
        }
        // The previous headOutput serves as this array's accumulator, so after runLayers it holds
        // the sum of both and no longer that array's own result.
        Eigen::MatrixXf& head = a == 0 ? headInput : arrays[a - 1].headOutput;
        runLayers(array, head, input, n, false);
        auto out = array.headOutput.leftCols(n);
        out.noalias() = array.headRechannel.weights * head.leftCols(n);
        if (array.headRechannel.hasBias) out.colwise() += array.headRechannel.bias;
    }
    const Eigen::MatrixXf& last = arrays.back().headOutput;
    for (int64_t f = 0; f < n; ++f) output[f] = headScale * last(0, f);
}

// Brings the histories to the state that endless silence would leave, using one frame per layer
// instead of running the whole look-back. Arrays go in order because each needs the settled output
// of the one before. The head sums are not cleared first: processChunk rebuilds them and they do
// not feed back into the layers.
void DynWaveNet::warmUp() {
    const float silence = 0.0f;
    for (size_t a = 0; a < arrays.size(); ++a) {
        DynWaveNetLayerArray& array = arrays[a];
        DynWaveNetLayer& first = array.layers.front();
        if (a == 0) {
            first.history.col(first.position).setZero();
        } else {
            first.history.col(first.position).noalias() = array.rechannel.weights * arrays[a - 1].layerOutput.col(0);
        }
        Eigen::MatrixXf& head = a == 0 ? headInput : arrays[a - 1].headOutput;
        // Each layer's input is constant under silence: every layer fills its span with it before
        // stepping one frame, which writes the next layer's input.
        runLayers(array, head, &silence, 1, true);
        auto out = array.headOutput.leftCols(1);
        out.noalias() = array.headRechannel.weights * head.leftCols(1);
        if (array.headRechannel.hasBias) out.colwise() += array.headRechannel.bias;
    }
}

InternalWaveNetModelDyn::~InternalWaveNetModelDyn() = default;

// Without a network there is nowhere to keep the value, so loadNamConfig calls this again after
// installing one. A request of -1 becomes 4294967295 as unsigned and therefore takes the cap.
void InternalWaveNetModelDyn::setMaxBlockFrames(int32_t frames) {
    if (!network_) return;
    // Compared as unsigned, so negative values take the cap too; 0 would never advance.
    const uint32_t asked = static_cast<uint32_t>(frames);
    network_->maxFrames = asked == 0 || asked > DynWaveNet::kChunkFrames ? DynWaveNet::kChunkFrames : asked;
}

// Writes silence until a network is loaded. Longer blocks are split: with maxFrames at 64, 150
// frames run as 64, 64 and 22. The histories carry over, so the split does not break the
// look-back.
void InternalWaveNetModelDyn::process(const float* input, float* output, size_t frames) {
    if (!network_) {
        for (size_t i = 0; i < frames; ++i) output[i] = 0.0f;
        return;
    }
    const size_t chunk = static_cast<size_t>(network_->maxFrames);
    for (size_t done = 0; done < frames;) {
        const size_t n = frames - done < chunk ? frames - done : chunk;
        network_->processChunk(input + done, output + done, static_cast<int64_t>(n));
        done += n;
    }
}

void InternalWaveNetModelDyn::warmUp() {
    if (network_) network_->warmUp();
}

// Features this model does not run are refused before sizes are read, so such a file raises
// WaveNetFeatureRefused even if its sizes are bad too. A missing "layers" key raises earlier
// still.
std::vector<DynWaveNetArrayShape> InternalWaveNetModelDyn::readShapes(const Json& config) {
    const Json& layers = config.at("layers");
    refuseUnplayable(config);
    std::vector<DynWaveNetArrayShape> shapes;
    size_t index = 0;
    for (const Json& array : layers) {
        const size_t a = index++;
        DynWaveNetArrayShape s;
        const Json& dilations = array.at("dilations");
        if (!dilations.is_array()) (void)dilations.get<std::vector<int64_t>>();  // the library's type error
        s.dilations.reserve(dilations.size());
        for (const Json& d : dilations) s.dilations.push_back(boundedSize(d, a, "dilation", INT32_MAX));
        // A one-tap "head" object stands for the older head keys.
        const auto head = array.find("head");
        // With a head object, "bias" and "out_channels" replace "head_bias" and "head_size", which
        // may then be missing.
        const bool headObject = head != array.end() && head->is_object();
        s.headBias = headObject ? head->at("bias").get<bool>() : array.at("head_bias").get<bool>();
        s.kernelSize = boundedSize(array.at("kernel_size"), a, "kernel_size", kMaxWaveNetKernelSize);
        s.channels = boundedSize(array.at("channels"), a, "channels", kMaxWaveNetChannels);
        s.headSize = boundedSize(headObject ? head->at("out_channels") : array.at("head_size"), a, "head_size",
                                 kMaxWaveNetChannels);
        s.conditionSize = boundedSize(array.at("condition_size"), a, "condition_size", kMaxWaveNetChannels);
        s.inputSize = boundedSize(array.at("input_size"), a, "input_size", kMaxWaveNetChannels);
        shapes.push_back(std::move(s));
    }
    DynWaveNet::checkShapes(shapes);
    return shapes;
}

// Returns true or raises. The new network is built aside and installed after the last weight is
// read, so a failed load leaves the previous one in place.
bool InternalWaveNetModelDyn::loadNamConfig(const Json& file) {
    const std::vector<DynWaveNetArrayShape> shapes = readShapes(file.at("config"));
    const int64_t expected = DynWaveNet::weightCount(shapes);
    const Json& weights = file.at("weights");
    if (!weights.is_array()) (void)weights.get<std::vector<float>>();  // the library's type error
    // The exact match is what lets next() below index the list without its own bounds check.
    if (static_cast<int64_t>(weights.size()) != expected) {
        throw std::runtime_error("Wrong number of weights. Expected " + std::to_string(expected) + " but got " +
                                 std::to_string(weights.size()));
    }

    auto net = std::make_unique<DynWaveNet>(shapes);
    size_t pos = 0;
    auto next = [&]() { return jsonToFloat32(weights[pos++]); };
    // The file stores matrices row by row while Eigen's default storage is by column, so values
    // are placed one at a time rather than copied as a block.
    auto rows = [&](Eigen::MatrixXf& m) {
        for (Eigen::Index r = 0; r < m.rows(); ++r) {
            for (Eigen::Index c = 0; c < m.cols(); ++c) m(r, c) = next();
        }
    };
    for (DynWaveNetLayerArray& array : net->arrays) {
        rows(array.rechannel.weights);
        for (DynWaveNetLayer& layer : array.layers) {
            // The taps of one output and input pair lie together, oldest first. With 2 channels
            // and kernel 3, value 7 of this run, counted from 0, goes to taps[1](1, 0).
            for (int64_t o = 0; o < layer.channels; ++o) {
                for (int64_t i = 0; i < layer.channels; ++i) {
                    for (int64_t t = 0; t < layer.kernelSize; ++t) layer.taps[static_cast<size_t>(t)](o, i) = next();
                }
            }
            for (int64_t o = 0; o < layer.channels; ++o) layer.convBias(o) = next();
            rows(layer.inputMixin.weights);
            rows(layer.layer1x1.weights);
            for (int64_t o = 0; o < layer.channels; ++o) layer.layer1x1.bias(o) = next();
        }
        rows(array.headRechannel.weights);
        if (array.headRechannel.hasBias) {
            for (Eigen::Index o = 0; o < array.headRechannel.bias.size(); ++o) array.headRechannel.bias(o) = next();
        }
    }
    // The single value after all arrays, which weightCount adds as its + 1.
    net->headScale = next();
    network_ = std::move(net);
    // Has to follow the assignment of network_, since setMaxBlockFrames returns at once without a
    // network.
    setMaxBlockFrames(settings_ ? settings_->maxBlockFrames : 128);
    return true;
}

}  // namespace VazevaReviv
