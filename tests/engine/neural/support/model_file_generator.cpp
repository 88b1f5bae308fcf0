/*
 * Builds model documents for tests from a seed, in memory as JSON, and writes them out as compact
 * text. The makers share one pattern: seed a SeededRandom, draw weights in the order the format
 * stores them, and wrap them in the keys that describe the shape. The .nam makers first count the
 * weights a shape needs, since those sit in one flat list, while the Keras-style makers nest them
 * per layer. Because values depend on the order of draws, reordering or adding a draw changes the
 * models that existing seeds produce.
 */
#include "engine/neural/support/model_file_generator.h"

#include "engine/neural/support/reference_wavenet.h"

#include <charconv>
#include <fstream>
#include <stdexcept>

namespace tavrix::test {

float SeededRandom::uniform(float lo, float hi) {
    // Unsigned overflow wraps, which gives the generator its modulus of 2^64.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 24 bits fit a float exactly, so unit lies in [0, 1) without rounding up to 1. The
    // high bits are also the better ones, as the low bits of such a generator repeat after short
    // periods. A middle value of 2^23 gives 0.5, which uniform(-0.4, 0.4) maps to 0.
    const float unit = static_cast<float>(state_ >> 40) / static_cast<float>(1ULL << 24);
    return lo + (hi - lo) * unit;
}

std::vector<float> SeededRandom::values(size_t count, float scale) {
    std::vector<float> out(count);
    for (float& v : out) v = uniform(-scale, scale);
    return out;
}

namespace {

// Walks the document recursively and appends to one string. Containers are written by hand only so
// that the floats inside them reach the float branch; other values go to the library's dump().
void writeValue(const Json& v, std::string& out) {
    switch (v.type()) {
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& e : v) {
                if (!first) out += ',';
                first = false;
                writeValue(e, out);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                // Going through dump() adds the quotes and escapes special characters in the key.
                out += Json(it.key()).dump();
                out += ':';
                writeValue(it.value(), out);
            }
            out += '}';
            break;
        }
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            const float f = static_cast<float>(d);
            // Plain double settings take this path too: 0.02 has no exact float32 form and keeps
            // its double digits, while -20.5 passes on to the float branch.
            if (static_cast<double>(f) != d) {  // not a float32 value (hostile test files)
                out += v.dump();
                break;
            }
            char buf[64];
            // Chooses the shortest text that identifies the float: 0.1f, held as the double
            // 0.10000000149..., is written as 0.1. No terminator is added, so the append has to
            // stop at r.ptr. A whole value such as 1.0f becomes 1, which a parser reads as an
            // integer.
            const auto r = std::to_chars(buf, buf + sizeof buf, f);
            out.append(buf, r.ptr);
            break;
        }
        default: out += v.dump(); break;
    }
}

Json tensor2(SeededRandom& rng, int rows, int cols, float scale) {
    Json t = Json::array();
    for (int r = 0; r < rows; ++r) t.push_back(floatArray(rng.values(static_cast<size_t>(cols), scale)));
    return t;
}


Json waveNetArrayJson(const WaveNetArraySpec& a) {
    Json j;
    j["input_size"] = a.inputSize;
    j["condition_size"] = a.conditionSize;
    j["channels"] = a.channels;
    j["dilations"] = a.dilations;
    // A single entry applies to all layers and is written as a scalar; otherwise the list needs
    // one size per dilation.
    if (a.kernelSizes.size() == 1) {
        j["kernel_size"] = a.kernelSizes[0];
    } else {
        j["kernel_sizes"] = a.kernelSizes;
    }
    j["activation"] = a.activation;
    j["gated"] = false;
    if (a.headKernel > 0) {
        j["head"] = {{"out_channels", a.headSize}, {"kernel_size", a.headKernel}, {"bias", a.headBias}};
    } else {
        j["head_size"] = a.headSize;
        j["head_bias"] = a.headBias;
    }
    return j;
}

}  // namespace

std::string writeModelJson(const Json& document) {
    std::string out;
    writeValue(document, out);
    return out;
}

void writeTextFile(const std::filesystem::path& path, const std::string& text) {
    // Binary mode keeps line endings as given on every platform, and an existing file is replaced.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path.string());
    f << text;
}

void writeModelFile(const std::filesystem::path& path, const Json& document) {
    writeTextFile(path, writeModelJson(document));
}

Json floatArray(const std::vector<float>& values) {
    Json a = Json::array();
    // Widening to double is exact, so writeValue() can narrow the number again and recognise it as
    // float32.
    for (float v : values) a.push_back(static_cast<double>(v));
    return a;
}

// Must agree with the weight order of the format. For one layer of 16 units: 4 * 16 * (1 + 16) =
// 1088 matrix weights, 64 biases and 32 initial states, then 16 head weights and a bias, 1201 in
// all.
int64_t namLstmWeightCount(int layers, int hidden) {
    int64_t total = 0;
    for (int k = 0; k < layers; ++k) {
        // The first layer reads the single input sample, later ones the hidden state of the layer
        // below.
        const int64_t in = k == 0 ? 1 : hidden;
        total += 4LL * hidden * (in + hidden) + 4LL * hidden + 2LL * hidden;
    }
    return total + hidden + 1;
}

Json makeNamLstm(int layers, int hidden, uint64_t seed, float scale, const std::string& version) {
    SeededRandom rng(seed);
    Json j;
    j["version"] = version;
    j["architecture"] = "LSTM";
    j["config"] = {{"input_size", 1}, {"hidden_size", hidden}, {"num_layers", layers}};
    j["sample_rate"] = 48000;
    j["metadata"] = {{"loudness", -20.5}};
    j["weights"] = floatArray(rng.values(static_cast<size_t>(namLstmWeightCount(layers, hidden)), scale));
    return j;
}

int64_t waveNetWeightCount(const std::vector<WaveNetArraySpec>& arrays) {
    int64_t total = 0;
    for (const auto& a : arrays) {
        const int64_t c = a.channels;
        total += static_cast<int64_t>(a.inputSize) * c;
        for (size_t l = 0; l < a.dilations.size(); ++l) {
            const int64_t k = a.kernelSizes.size() == 1 ? a.kernelSizes[0] : a.kernelSizes[l];
            // Kernel 3, 16 channels and one condition channel give 768 + 16 + 16 + 256 + 16 = 1072
            // per layer. Ten such layers, a rechannel of 16, a biased head of 8 outputs (136) and
            // the head scale make 10873.
            total += k * c * c + c + static_cast<int64_t>(a.conditionSize) * c + c * c + c;
        }
        const int64_t headKernel = a.headKernel > 0 ? a.headKernel : 1;
        total += headKernel * c * a.headSize + (a.headBias ? a.headSize : 0);
    }
    return total + 1;
}

Json makeNamWaveNet(const std::vector<WaveNetArraySpec>& arrays, uint64_t seed, const std::string& version,
                    float scale) {
    SeededRandom rng(seed);
    Json j;
    j["version"] = version;
    j["architecture"] = "WaveNet";
    Json layers = Json::array();
    for (const auto& a : arrays) layers.push_back(waveNetArrayJson(a));
    j["config"] = {{"layers", layers}, {"head", nullptr}, {"head_scale", 0.02}};
    j["sample_rate"] = 48000;
    j["metadata"] = Json::object();
    // The last weight, the head scale, is drawn at random like the rest, unlike in
    // makeNamGeneralWaveNet().
    j["weights"] = floatArray(rng.values(static_cast<size_t>(waveNetWeightCount(arrays)), scale));
    return j;
}

Json makeNamA1(int channels, int headSize, uint64_t seed, const std::string& version) {
    WaveNetArraySpec first;
    first.inputSize = 1;
    first.channels = channels;
    first.headSize = headSize;
    first.headBias = false;
    WaveNetArraySpec second;
    // The second array takes the first one's channels as input, and its own width equals the first
    // one's head size, so the head signal can pass on from one array to the next.
    second.inputSize = channels;
    second.channels = headSize;
    second.headSize = 1;
    second.headBias = true;
    // Both splits have 20 layers and dilations summing to 2046, so they look equally far back;
    // only the distribution over the two arrays differs (10 and 10, or 7 and 13).
    if (channels == 16) {
        first.dilations = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
        second.dilations = first.dilations;
    } else {
        first.dilations = {1, 2, 4, 8, 16, 32, 64};
        second.dilations = {128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    }
    return makeNamWaveNet({first, second}, seed, version);
}

Json makeNamA2(int channels, uint64_t seed, const std::string& version) {
    WaveNetArraySpec a;
    a.channels = channels;
    a.headSize = 1;
    a.headKernel = 16;
    a.headBias = true;
    // The two lists run in parallel, 23 entries each; the two kernels of 15 belong to dilations 1
    // and 13 in the middle. A change to one list needs the same change in the other.
    a.dilations = {1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239};
    a.kernelSizes = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
    Json activation = Json::array();
    for (size_t i = 0; i < a.dilations.size(); ++i) activation.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
    a.activation = activation;
    Json j = makeNamWaveNet({a}, seed, version);
    // The weights are already drawn, so the keys set from here on must not alter their number.
    // They don't: the bottleneck equals the channels, the groups are 1, and head1x1 and the FiLMs
    // are inactive.
    Json& l0 = j["config"]["layers"][0];
    l0.erase("gated");
    l0["bottleneck"] = channels;
    l0["gating_mode"] = "none";
    l0["layer1x1"] = {{"active", true}, {"groups", 1}};
    l0["head1x1"] = {{"active", false}, {"out_channels", channels}, {"groups", 1}};
    for (const char* key : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                            "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"}) {
        l0[key] = {{"active", false}};
    }
    l0["groups_input"] = 1;
    l0["groups_input_mixin"] = 1;
    j["config"].erase("head");
    j["config"]["in_channels"] = 1;
    return j;
}

Json generalLayerArray(int inputSize, int conditionSize, int channels, int headSize, const std::vector<int>& dilations,
                       int kernelSize, const Json& activation) {
    return {{"input_size", inputSize},
            {"condition_size", conditionSize},
            {"channels", channels},
            {"head", {{"out_channels", headSize}, {"kernel_size", 1}, {"bias", true}}},
            {"kernel_size", kernelSize},
            {"dilations", dilations},
            {"activation", activation},
            {"layer1x1", {{"active", true}, {"groups", 1}}}};
}

Json makeNamGeneralWaveNet(const Json& config, uint64_t seed, float scale, const std::string& version,
                           double sampleRate) {
    SeededRandom rng(seed);
    Json j;
    j["version"] = version;
    j["architecture"] = "WaveNet";
    j["config"] = config;
    j["sample_rate"] = sampleRate;
    j["metadata"] = Json::object();
    // The count is taken from the configuration as passed, so callers must finish editing its keys
    // before this call.
    std::vector<float> w = rng.values(ReferenceGeneralWaveNet::weightCount(config), scale);
    // The head scale: a plain 1 keeps the output level of the seeded layers.
    if (!w.empty()) w.back() = 1.0f;
    j["weights"] = floatArray(w);
    return j;
}

Json makeNamContainer(const std::vector<std::pair<Json, float>>& submodels, const std::string& version) {
    Json j;
    j["version"] = version;
    j["architecture"] = "SlimmableContainer";
    Json subs = Json::array();
    for (const auto& [model, maxValue] : submodels) subs.push_back({{"max_value", maxValue}, {"model", model}});
    j["config"] = {{"submodels", subs}};
    // The same list appears inside config and at the top level, each model with its own weights;
    // the container's own weight list stays empty.
    j["submodels"] = subs;
    j["weights"] = Json::array();
    j["sample_rate"] = 48000;
    return j;
}

Json kerasDense(int next, int size, uint64_t seed, const std::string& activation, bool withBias) {
    SeededRandom rng(seed);
    Json w = Json::array({tensor2(rng, next, size, 0.4f)});
    // The bias is drawn after the kernel, so the same seed gives the same kernel with or without
    // it.
    if (withBias) w.push_back(floatArray(rng.values(static_cast<size_t>(size), 0.1f)));
    return {{"type", "dense"}, {"shape", {nullptr, nullptr, size}}, {"weights", w}, {"activation", activation}};
}

Json kerasConv1d(int next, int size, int kernel, int dilation, int groups, uint64_t seed, const std::string& activation) {
    SeededRandom rng(seed);
    Json k = Json::array();
    // Indexed by time, input, output. Each output sees only its group's inputs, so next must be a
    // multiple of groups: 4 inputs in 2 groups give 2 rows per time step.
    for (int t = 0; t < kernel; ++t) k.push_back(tensor2(rng, next / groups, size, 0.3f));
    return {{"type", "conv1d"},
            {"shape", {nullptr, nullptr, size}},
            {"kernel_size", {kernel}},
            {"dilation", {dilation}},
            {"groups", groups},
            {"weights", {k, floatArray(rng.values(static_cast<size_t>(size), 0.1f))}},
            {"activation", activation}};
}

// The kernel is nested as time, feature, input filter, output filter. shapeSize is written as
// given, so the caller has to work it out from the filters, features, stride and padding.
Json kerasConv2d(int filtersIn, int filtersOut, int features, int kernelTime, int kernelFeature, int dilation,
                 int stride, bool valid, int shapeSize, uint64_t seed, const std::string& activation) {
    SeededRandom rng(seed);
    Json k = Json::array();
    for (int i = 0; i < kernelTime; ++i) {
        Json row = Json::array();
        for (int f = 0; f < kernelFeature; ++f) row.push_back(tensor2(rng, filtersIn, filtersOut, 0.3f));
        k.push_back(row);
    }
    return {{"type", "conv2d"},
            {"shape", {nullptr, nullptr, shapeSize}},
            {"kernel_size_time", {kernelTime}},
            {"kernel_size_feature", {kernelFeature}},
            {"dilation", {dilation}},
            {"strides", {stride}},
            {"num_filters_in", {filtersIn}},
            {"num_features_in", {features}},
            {"num_filters_out", {filtersOut}},
            {"padding", valid ? "valid" : "same"},
            {"weights", {k, floatArray(rng.values(static_cast<size_t>(filtersOut), 0.1f))}},
            {"activation", activation}};
}

Json kerasGru(int next, int size, uint64_t seed) {
    SeededRandom rng(seed);
    // Three blocks of columns, one per gate or candidate, for the input and recurrent kernels. The
    // bias has two rows because the reset-after form of the GRU keeps separate input and recurrent
    // biases.
    Json w = Json::array({tensor2(rng, next, 3 * size, 0.4f), tensor2(rng, size, 3 * size, 0.4f),
                          tensor2(rng, 2, 3 * size, 0.1f)});
    return {{"type", "gru"}, {"shape", {nullptr, nullptr, size}}, {"weights", w}};
}

Json kerasLstm(int next, int size, uint64_t seed, float scale) {
    SeededRandom rng(seed);
    // Four blocks of columns, for three gates and the candidate; unlike the GRU, the bias is one
    // flat row.
    Json w = Json::array({tensor2(rng, next, 4 * size, scale), tensor2(rng, size, 4 * size, scale),
                          floatArray(rng.values(static_cast<size_t>(4 * size), scale))});
    return {{"type", "lstm"}, {"shape", {nullptr, nullptr, size}}, {"weights", w}};
}

Json kerasPrelu(int size, const std::vector<float>& slopes) {
    // The slopes sit two arrays deep, as one weight holding a single row. Their number is not
    // compared with size.
    return {{"type", "prelu"}, {"shape", {nullptr, nullptr, size}}, {"weights", Json::array({Json::array({floatArray(slopes)})})}};
}

Json kerasBatchNorm(int size, uint64_t seed, bool withGammaBeta) {
    SeededRandom rng(seed);
    Json w = Json::array();
    // The order is gamma, beta, mean, variance, with the first two left out when not wanted. Their
    // draws are then skipped too, so the same seed gives other means.
    if (withGammaBeta) {
        std::vector<float> gamma(static_cast<size_t>(size));
        for (float& g : gamma) g = rng.uniform(0.5f, 1.5f);
        w.push_back(floatArray(gamma));
        w.push_back(floatArray(rng.values(static_cast<size_t>(size), 0.2f)));
    }
    w.push_back(floatArray(rng.values(static_cast<size_t>(size), 0.2f)));
    std::vector<float> variance(static_cast<size_t>(size));
    // Kept well above zero because normalisation divides by the square root of the variance.
    for (float& v : variance) v = rng.uniform(0.5f, 2.0f);
    w.push_back(floatArray(variance));
    return {{"type", "batchnorm"}, {"shape", {nullptr, nullptr, size}}, {"weights", w}, {"epsilon", 0.001}};
}

Json kerasBatchNorm2d(int filtersIn, int features, uint64_t seed) {
    // Statistics are per filter, while the shape counts filters times features: 2 filters of 5
    // features have weight lists of 2 and a shape of 10.
    Json j = kerasBatchNorm(filtersIn, seed, true);
    j["type"] = "batchnorm2d";
    j["shape"] = {nullptr, nullptr, filtersIn * features};
    j["num_filters_in"] = filtersIn;
    j["num_features_in"] = features;
    return j;
}

Json kerasActivation(int size, const std::string& name) {
    return {{"type", "activation"}, {"shape", {nullptr, nullptr, size}}, {"weights", Json::array()}, {"activation", name}};
}

// Layers run in list order, and nothing here verifies that one layer's input size equals the
// previous layer's output size.
Json makeKerasModel(int inSize, const std::vector<Json>& layers) {
    Json j;
    j["in_shape"] = {nullptr, nullptr, inSize};
    j["layers"] = layers;
    j["samplerate"] = 48000;
    j["in_gain"] = 0.0;
    j["out_gain"] = 0.0;
    return j;
}

Json makeKerasLstm(int layers, int hidden, uint64_t seed, float scale) {
    std::vector<Json> list;
    // Each layer gets its own seed, so equal-sized layers differ; the dense layer's offset of 100
    // keeps it apart from stacks of up to 100 layers.
    for (int k = 0; k < layers; ++k) list.push_back(kerasLstm(k == 0 ? 1 : hidden, hidden, seed + static_cast<uint64_t>(k), scale));
    list.push_back(kerasDense(hidden, 1, seed + 100));
    return makeKerasModel(1, list);
}

}  // namespace tavrix::test
