/*
 * Builds WaveNet models from generated files, and layers or whole models from hand-made
 * parameters, then checks output samples, warm-up lengths and refusal texts. The audio tests use
 * load and prepareAndRunDsp, which prepares a model and feeds it in blocks of at most 64 frames.
 * The layer test drives WaveNetLayer itself: set the weights, set the frame capacity, then
 * process. The refusal tests compare texts both at the constructors and at the file loader, whose
 * wording differs for similar faults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_wavenet.h"
#include "engine/neural/support/test_helpers.h"
#include "neural/models/model_loader.h"
#include "neural/models/nam_model.h"
#include "neural/nam/activations.h"
#include "neural/nam/model_file.h"
#include "neural/nam/wavenet.h"

namespace {

using tavrix::test::errorOf;

using tavrix::test::Json;
using namespace nam::wavenet;
namespace gen = tavrix::test;

Json oneWideHeadArray() { return gen::generalLayerArray(1, 1, 4, 1, {1, 2, 4}); }
Json oneArray(const Json& a) { return Json{{"layers", {a}}, {"head_scale", 0.5}}; }

std::unique_ptr<nam::DSP> load(const Json& file) { return nam::createDspFromJson(file, false); }

// Shortens the last block to what is left: 300 samples run as four blocks of 64 and one of 44. The
// pointer arrays hold one channel each, so the model must have one input and one output.
std::vector<float> prepareAndRunDsp(nam::DSP& dsp, const std::vector<float>& x) {
    dsp.prepare(48000.0, 64);
    std::vector<float> y(x.size());
    for (size_t pos = 0; pos < x.size(); pos += 64) {
        const float* in[1] = {x.data() + pos};
        float* out[1] = {y.data() + pos};
        dsp.process(in, out, static_cast<int32_t>(std::min<size_t>(64, x.size() - pos)));
    }
    return y;
}

// Describes an array of one layer with kernel 1 and dilation 1, so an output frame depends on the
// current input frame alone and can be worked out by hand. The five per-layer lists have one entry
// each, as the size checks of LayerArrayParams require.
LayerArrayParams params(GatingMode mode, int channels, int bottleneck, bool layer1x1, const char* secondary = "Sigmoid") {
    nam::activations::ActivationConfig relu;
    relu.type = nam::activations::ActivationType::ReLU;
    nam::activations::ActivationConfig second = nam::activations::parseActivationConfig(Json(secondary));
    return LayerArrayParams(channels, 1, 1, 1, 1, channels, bottleneck, {1}, {1}, {relu}, {mode}, false, 1, 1,
                            Layer1x1Params{layer1x1, 1}, Head1x1Params{false, channels, 1}, {second}, {}, {}, {}, {},
                            {}, {}, {}, {});
}

class NamWaveNetModel : public ::testing::Test {
protected:
    void SetUp() override {
        tavrix::initialiseEngineLibrary();
        nam::activations::enableFastTanh();
    }
};

TEST_F(NamWaveNetModel, WeightListLengthAndHeadScale) {
    const Json file = gen::makeNamGeneralWaveNet(oneArray(oneWideHeadArray()), 3);
    const size_t n = file["weights"].size();
    Json shorter = file, longer = file;
    shorter["weights"].erase(shorter["weights"].size() - 1);
    longer["weights"].push_back(0.5);
    EXPECT_EQ(errorOf([&] { load(shorter); }),
              "Weight mismatch: provided " + std::to_string(n - 1) + " weights, but the model expects more.");
    EXPECT_EQ(errorOf([&] { load(longer); }),
              "Weight mismatch: assigned " + std::to_string(n) + " weights, but " + std::to_string(n + 1) +
                  " were provided.");

    // The last weight is the head scale; the configuration's head_scale has no effect.
    Json doubled = file, otherConfigScale = file;
    // The comparison with twice the output of a holds only if the generated file's own last weight
    // is 1; with another value there, b would not be the double.
    doubled["weights"].back() = 2.0;
    otherConfigScale["config"]["head_scale"] = 7.0;
    auto a = load(file), b = load(doubled), c = load(otherConfigScale);
    EXPECT_EQ(dynamic_cast<WaveNet&>(*b).headScale(), 2.0f);
    gen::SeededRandom rng(4);
    const std::vector<float> x = rng.values(640, 0.5f);
    const std::vector<float> ya = prepareAndRunDsp(*a, x), yb = prepareAndRunDsp(*b, x), yc = prepareAndRunDsp(*c, x);
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_FLOAT_EQ(yb[i], 2.0f * ya[i]) << i;
        ASSERT_EQ(yc[i], ya[i]) << i;
    }
}

// Handed a block above its prepared size, the model processes it in pieces of that size rather
// than writing past its buffers.
TEST_F(NamWaveNetModel, ABlockAboveThePreparedSizeIsProcessedInPieces) {
    const Json file = gen::makeNamGeneralWaveNet(oneArray(oneWideHeadArray()), 8);
    auto whole = load(file), pieces = load(file);
    // Prepared for 64 frames but handed 300 in one call. The second model gets the same cuts from
    // outside, 64 four times and then 44, so the samples must agree exactly and not merely
    // closely.
    whole->prepare(48000.0, 64);
    gen::SeededRandom rng(3);
    const std::vector<float> x = rng.values(300, 0.5f);
    std::vector<float> a(300);
    const float* in[1] = {x.data()};
    float* out[1] = {a.data()};
    whole->process(in, out, 300);
    const std::vector<float> b = prepareAndRunDsp(*pieces, x);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
}

TEST_F(NamWaveNetModel, ReceptiveFields) {
    Json withHead16 = oneWideHeadArray();
    withHead16["head"]["kernel_size"] = 16;
    Json postHead = oneArray(gen::generalLayerArray(1, 1, 4, 2, {1, 2, 4}));
    postHead["head"] = {{"channels", 8}, {"out_channels", 1}, {"kernel_sizes", {3, 1}}, {"activation", "Tanh"}};
    Json conditioned = oneArray(oneWideHeadArray());
    conditioned["condition_dsp"] = gen::makeNamLstm(1, 3, 5, 0.4f, "0.6.0");
    // The count is one sample plus (kernel - 1) times each dilation: 1 + 2 * (1 + 2 + 4) = 15. A
    // 16-tap head adds 15; post-stack kernels 3 and 1 add 2 and 0. With the conditioning model,
    // its own warm-up of 24000 is counted first, and the stack adds its 14 samples of history, 15
    // less the current one.
    const struct {
        const char* name;
        Json config;
        int32_t expected;
    } rows[] = {
        {"kernel 3, dilations 1, 2, 4", oneArray(oneWideHeadArray()), 15},
        {"a 16-tap head", oneArray(withHead16), 30},
        {"post-stack head of kernels 3 and 1", postHead, 17},
        {"LSTM conditioning model (half a second)", conditioned, 24000 + 14},
    };
    for (const auto& row : rows) {
        auto dsp = load(gen::makeNamGeneralWaveNet(row.config, 1));
        EXPECT_EQ(dsp->warmUpSampleCount(), row.expected) << row.name;
    }
}

// The layer rules: pass-through without a layer 1x1, blending at its two extremes, the
// bottleneck rule.
TEST_F(NamWaveNetModel, LayerRules) {
    // Five frames stay below the capacity of 8 set on the layers. Eigen fills x row by row, so
    // channel 0 holds 0.5, -1, 2, -0.25, 0 and channel 1 the other five. The signs are mixed so
    // that ReLU changes some samples and keeps others.
    const int32_t n = 5;
    Eigen::MatrixXf x(2, n), cond = Eigen::MatrixXf::Zero(1, n);
    x << 0.5f, -1.0f, 2.0f, -0.25f, 0.0f, 1.5f, 0.2f, -3.0f, 0.7f, -0.1f;
    {
        WaveNetLayer layer(params(GatingMode::none, 2, 2, false), 0);
        std::vector<float> w(static_cast<size_t>(WaveNetLayer::weightCount(params(GatingMode::none, 2, 2, false), 0)), 0.3f);
        nam::WeightIterator it = w.cbegin();
        layer.setWeights(it);
        layer.setMaxFrames(8);
        layer.process(x, cond, n);
        EXPECT_EQ(layer.residualOutput().leftCols(n), x) << "no layer 1x1: the input passes through";
    }
    // Convolution weights pick the first half as the input rows and put a bias of +-100 on the second
    // half: Hardtanh then gives 1 everywhere, ReLU 0.
    for (const char* secondary : {"Hardtanh", "ReLU"}) {
        // In blended mode the convolution yields twice the bottleneck: the first half is the
        // signal, the second sets the mix. At mix 1 the result is ReLU(x), at mix 0 it is x
        // itself, so -1 becomes 0 under Hardtanh and stays -1 under ReLU.
        const LayerArrayParams p = params(GatingMode::blended, 2, 2, true, secondary);
        WaveNetLayer layer(p, 0);
        std::vector<float> w;
        // convolution 2 -> 4, kernel 1: rows 0, 1 take input rows 0, 1; rows 2, 3 zero
        for (float v : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}) w.push_back(v);
        const float b = std::string(secondary) == "Hardtanh" ? 100.0f : -100.0f;
        for (float v : {0.0f, 0.0f, b, b}) w.push_back(v);
        for (int i = 0; i < 4; ++i) w.push_back(0.0f);          // mixin
        for (int i = 0; i < 6; ++i) w.push_back(0.0f);          // layer 1x1 and bias
        // 8 convolution weights, 4 biases, 4 for the mixin and 6 for the layer 1x1 make 22. The
        // count is asserted before use, because setWeights gets only an iterator here and no end
        // to check against.
        ASSERT_EQ(static_cast<int64_t>(w.size()), WaveNetLayer::weightCount(p, 0));
        nam::WeightIterator it = w.cbegin();
        layer.setWeights(it);
        layer.setMaxFrames(8);
        layer.process(x, cond, n);
        const Eigen::MatrixXf& h = layer.headContribution();
        for (int t = 0; t < n; ++t) {
            for (int c = 0; c < 2; ++c) {
                const float expected = b > 0.0f ? std::max(0.0f, x(c, t)) : x(c, t);
                EXPECT_FLOAT_EQ(h(c, t), expected) << secondary << " " << c << "," << t;
            }
        }
    }
    EXPECT_EQ(errorOf([] { WaveNetLayer(params(GatingMode::none, 16, 8, false), 0); }),
              "When layer1x1.active is false, bottleneck (8) must equal channels (16)");
    LayerArrayParams headFilm = params(GatingMode::none, 2, 2, true);
    headFilm.head1x1_post_film = FiLMParams{true, true, 1};
    EXPECT_EQ(errorOf([&] { WaveNetLayer(headFilm, 0); }), "Do not use post-head 1x1 FiLM if there is no head 1x1");
    LayerArrayParams layerFilm = params(GatingMode::none, 2, 2, false);
    layerFilm.layer1x1_post_film = FiLMParams{true, false, 1};
    EXPECT_EQ(errorOf([&] { WaveNetLayer(layerFilm, 0); }),
              "layer1x1_post_film cannot be active when layer1x1 is not active");
    // The layer 1x1 is active so that the rule about equal bottleneck and channels does not apply;
    // the width of 0 then reaches the gating activation, which refuses it.
    EXPECT_EQ(errorOf([] { WaveNetLayer(params(GatingMode::gated, 2, 0, true), 0); }),
              "GatingActivation: number of input channels must be positive");
}

// The model's own texts when it is built directly, and the fit checks of the arrays.
TEST_F(NamWaveNetModel, ConstructionTexts) {
    const WaveNetConfig base = parseWaveNetConfig(oneArray(oneWideHeadArray()), 48000.0);
    const std::vector<LayerArrayParams>& arrays = base.layer_arrays;
    // A head that fits: its input of 1 equals the array's head width. The head cases below copy it
    // and change one field each, so the text can be traced to that field.
    HeadConfig head;
    head.in_channels = 1;
    head.channels = 2;
    head.out_channels = 1;
    head.kernel_sizes = {1};
    // The 1000 weights are filler and not counted for this layout. None of the expected texts
    // speaks of weights, so these refusals have to come before the list is measured.
    auto build = [](const std::vector<LayerArrayParams>& a, bool withHead, std::optional<HeadConfig> h,
                     std::unique_ptr<nam::DSP> cond = nullptr) {
        WaveNet(1, a, 1.0f, withHead, std::move(h), std::vector<float>(1000, 0.1f), std::move(cond), 48000.0);
    };
    EXPECT_EQ(errorOf([&] { build({}, false, std::nullopt); }), "WaveNet requires at least one layer array");
    EXPECT_EQ(errorOf([&] { build(arrays, true, std::nullopt); }),
              "WaveNet: with_head is true but head configuration is missing");
    EXPECT_EQ(errorOf([&] { build(arrays, false, head); }), "WaveNet: head configuration provided but with_head is false");
    HeadConfig wide = head;
    wide.in_channels = 3;
    EXPECT_EQ(errorOf([&] { build(arrays, true, wide); }),
              "WaveNet head in_channels (3) must match last layer array head_size (1)");
    HeadConfig empty = head;
    empty.kernel_sizes.clear();
    EXPECT_EQ(errorOf([&] { build(arrays, true, empty); }), "WaveNet Head: kernel_sizes must be non-empty");
    HeadConfig zero = head;
    zero.kernel_sizes = {2, 0};
    EXPECT_EQ(errorOf([&] { build(arrays, true, zero); }), "WaveNet Head: kernel_sizes entries must be >= 1");
    HeadConfig unknown = head;
    unknown.activation.type = static_cast<nam::activations::ActivationType>(42);
    EXPECT_EQ(errorOf([&] { build(arrays, true, unknown); }), "WaveNet Head: unsupported activation for post-stack head");
    // The conditioning model must take as many inputs as the WaveNet, 1, and deliver as many
    // outputs as the layers' condition_size, also 1. This case breaks the first rule and the next
    // one the second.
    EXPECT_EQ(errorOf([&] { build(arrays, false, std::nullopt, std::make_unique<nam::DSP>(2, 1, 48000.0)); }),
              "input channels of WaveNet (1) don't match input channels of condition DSP (2!\n");
    EXPECT_EQ(errorOf([&] { build(arrays, false, std::nullopt, std::make_unique<nam::DSP>(1, 3, 48000.0)); }),
              "condition_size of layer 0 (1) doesn't match output channels of condition DSP (3!\n");
    std::vector<LayerArrayParams> two = arrays;
    // Input size 4 fits the 4 channels before it. What fails is the head path: the first array
    // hands on width 1, while the second expects its 2 channels.
    two.push_back(parseWaveNetConfig(oneArray(gen::generalLayerArray(4, 1, 2, 1, {1})), 48000.0).layer_arrays[0]);
    EXPECT_EQ(errorOf([&] { build(two, false, std::nullopt); }),
              "channels of layer 1 (2) doesn't match head_size of preceding layer (1!\n");
}

// Files whose sizes do not fit together, or are out of bounds: a clear refusal before anything
// large is allocated (the allocation program checks the largest request), never a crash.
TEST_F(NamWaveNetModel, HostileAndInconsistentFilesAreRefused) {
    using Edit = std::function<void(Json&)>;
    auto array = [](Edit e) { return Edit([e](Json& c) { e(c["layers"][0]); }); };
    // Widens the first array's head to 2 before adding an array of 2 channels with input size 4,
    // so the pair fits until e breaks it. The edit then acts on the second array.
    auto second = [](Edit e) {
        return Edit([e](Json& c) {
            c["layers"][0]["head"]["out_channels"] = 2;
            c["layers"].push_back(gen::generalLayerArray(4, 1, 2, 1, {1, 2}));
            e(c["layers"][1]);
        });
    };
    // Several limits lie behind one another: a dilation of 1000000000 fits a 32-bit integer but
    // exceeds 480000, while 5000000000 already fails the integer range. Three dilations of 300000
    // pass one by one, yet 1 + 2 * 900000 = 1800001 samples of receptive field are too many.
    const struct {
        const char* name;
        Edit edit;
        std::string error;
    } rows[] = {
        {"input_size 2", array([](Json& a) { a["input_size"] = 2; }), "input_size of layer array 0 (2) must equal in_channels (1)"},
        {"second input_size 3", second([](Json& a) { a["input_size"] = 3; }),
         "input_size of layer array 1 (3) must equal channels of the preceding layer array (4)"},
        {"second head input width", second([](Json& a) { a["head1x1"] = {{"active", true}, {"out_channels", 3}, {"groups", 1}}; }),
         "head input width of layer array 1 (3) must equal head_size of the preceding layer array (2)"},
        {"condition_size 2 without a condition model", array([](Json& a) { a["condition_size"] = 2; }),
         "condition_size of layer array 0 (2) must equal in_channels (1) without a condition model"},
        {"head_size 2 reaches the adapter", array([](Json& a) { a["head"]["out_channels"] = 2; }),
         "The model has 1 inputs and 2 outputs; only models with one input and one output can play"},
        {"channels 0", array([](Json& a) { a["channels"] = 0; }), "WaveNet layer array 0 channels 0 is out of range (1 to 256)"},
        {"negative bottleneck", array([](Json& a) { a["bottleneck"] = -4; }),
         "WaveNet layer array 0 bottleneck -4 is out of range (1 to 256)"},
        {"channels 100000", array([](Json& a) { a["channels"] = 100000; }),
         "WaveNet layer array 0 channels 100000 is out of range (1 to 256)"},
        {"kernel size 0", array([](Json& a) { a["kernel_size"] = 0; }),
         "WaveNet layer array 0 kernel size 0 is out of range (1 to 64)"},
        {"negative dilation", array([](Json& a) { a["dilations"] = {1, -2, 4}; }),
         "WaveNet layer array 0 dilation -2 is out of range (1 to 480000)"},
        {"dilation of 10^9", array([](Json& a) { a["dilations"] = {1, 1000000000, 4}; }),
         "WaveNet layer array 0 dilation 1000000000 is out of range (1 to 480000)"},
        {"receptive field of 13 s", array([](Json& a) { a["dilations"] = {300000, 300000, 300000}; }),
         "WaveNet receptive field 1800001 exceeds 480000 samples"},
        {"a dilation beyond int32", array([](Json& a) { a["dilations"] = {1, 5000000000LL, 4}; }),
         "WaveNet dilation 5000000000 is out of range (-2147483648 to 2147483647)"},
        {"4000 layers", array([](Json& a) { a["dilations"] = std::vector<int>(4000, 1); }),
         "Layer array 0: 4000 layers is too many (at most 256)"},
        {"200 layers in each of two arrays",
         [](Json& c) {
             // 200 layers stay within the limit of 256 for one array, but the two together make
             // 400. The head width of 4 matches the second array's channels, so the pair fails on
             // the total alone.
             c["layers"][0]["dilations"] = std::vector<int>(200, 1);
             c["layers"][0]["head"]["out_channels"] = 4;
             Json second = gen::generalLayerArray(4, 1, 4, 1, std::vector<int>(200, 1));
             c["layers"].push_back(second);
         },
         "WaveNet layer count 400 is out of range (0 to 256)"},
        {"PReLU slope list of 3 for 4 channels",
         array([](Json& a) { a["activation"] = {{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2, 0.3}}}; }),
         "Layer 0 activation: PReLU negative_slopes has 3 entries; it needs 1 or 4 (one per channel)"},
        {"PReLU slope list of 4 for a gated width of 2",
         array([](Json& a) {
             // The gate half is as wide as the bottleneck, 2, although the convolution yields 4
             // channels. A slope list of 4 is therefore refused for the secondary activation.
             a["bottleneck"] = 2;
             a["gating_mode"] = "gated";
             a["secondary_activation"] = {{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2, 0.3, 0.4}}};
         }),
         "Layer 0 secondary_activation: PReLU negative_slopes has 4 entries; it needs 1 or 2 (one per channel)"},
        {"groups 3 of 4 channels", array([](Json& a) { a["groups_input"] = 3; }),
         "in_channels (4) must be divisible by numGroups (3)"},
        {"FiLM groups 0", array([](Json& a) { a["conv_post_film"] = {{"groups", 0}}; }), "numGroups (0) must be positive"},
        {"in_channels 0", [](Json& c) { c["in_channels"] = 0; }, "Channel counts must be positive"},
        {"channels a text", array([](Json& a) { a["channels"] = "4"; }), "json"},
        {"most weights", array([](Json& a) {
             // Each of these three sizes is at its own upper limit, yet one ungrouped convolution
             // needs 256 * 256 * 64 = 4194304 weights. That alone reaches the total allowed, and
             // the other parts go beyond it.
             a["channels"] = 256;
             a["bottleneck"] = 256;
             a["kernel_size"] = 64;
             a["input_size"] = 1;
         }),
         "WaveNet would need more than 4194304 weights"},
    };
    for (const auto& row : rows) {
        Json config = oneArray(oneWideHeadArray());
        row.edit(config);
        // Weights of the base layout: every refusal but the adapter's comes before they are counted.
        Json file = gen::makeNamGeneralWaveNet(oneArray(oneWideHeadArray()), 2, 0.3f, "0.6.0");
        file["config"] = config;
        // rfind with position 0 tests for a prefix, so the row's name decides here. The adapter's
        // refusal comes after the weights are counted, so that row needs weights generated for the
        // edited configuration. Renaming it, or starting another name with head_size, changes
        // which file is used.
        if (std::string(row.name).rfind("head_size", 0) == 0) file = gen::makeNamGeneralWaveNet(config, 2);
        VazevaReviv::ModelLoadSettings settings;
        EXPECT_EQ(errorOf([&] { (void)VazevaReviv::buildModelFromJson(&settings, file, ".nam", false); }), row.error)
            << row.name;
    }
}

}  // namespace
