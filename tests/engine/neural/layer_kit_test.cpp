/*
 * Checks the neural layers and the reader that builds stacks of them from JSON. Lone layers get
 * hand-set weights and are compared with numbers that can be worked out on paper; whole stacks are
 * built from generated Keras-style documents and compared, frame by frame, with a plain-loop
 * reference fed the same document. Small helpers build a stack and clear it, run a signal through
 * it, or push one frame through one layer. Layers with memory keep it between calls, so the order
 * of frames matters and a replay has to start with a reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_models.h"
#include "engine/neural/support/test_helpers.h"
#include "neural/models/layer_kit/convolution_layers.h"
#include "neural/models/layer_kit/core_layers.h"
#include "neural/models/layer_kit/keras_loader.h"
#include "neural/models/layer_kit/recurrent_layers.h"

namespace {

using tavrix::test::testSignal;

using namespace LayerKit;
using VazevaReviv::FastMathsProvider;
using tavrix::test::Json;
namespace gen = tavrix::test;

// Feeds the signal as frames of one float, so the stack must take a single input; the documents
// run through it also end in a layer with one output. State is not cleared here: a second call
// carries on where the first stopped unless the caller resets the stack.
std::vector<float> runStack(LayerStack& stack, const std::vector<float>& x) {
    std::vector<float> y;
    for (float v : x) y.push_back(stack.processFrame(&v));
    return y;
}

// Hands on the reader's null for a document it turns down and lets its exceptions through, because
// the tests check both outcomes. A stack that was built starts from cleared state, which makes its
// first run comparable with a run after a later resetState().
std::unique_ptr<LayerStack> build(const Json& doc) {
    auto stack = buildLayerStackFromJson(doc);
    if (stack) stack->resetState();
    return stack;
}

// Output of one layer for one frame.
std::vector<float> frameOf(Layer<float>& layer, const std::vector<float>& x) {
    // The output is sized from the layer's own outSize, but x is not checked against the input
    // size, so callers must pass a full frame. There is no reset either: repeated calls on one
    // layer are consecutive frames, which the convolution tests rely on.
    std::vector<float> y(static_cast<size_t>(layer.outSize));
    layer.processFrame(x.data(), y.data());
    return y;
}

TEST(LayerKitCoreLayers, ActivationsAndTypeNames) {
    // Equal inputs must share the total of 1 equally, so five of them give 1 / 5 = 0.2 whatever
    // their common value is.
    SoftmaxActivation<float, FastMathsProvider> softmax(5);
    for (float v : frameOf(softmax, {0.7f, 0.7f, 0.7f, 0.7f, 0.7f})) EXPECT_NEAR(v, 0.2f, 1e-7f);

    // Below zero the curve is exp(x) - 1, so -40 lands on -1 to within float precision. Zero and
    // positive inputs come back unchanged, hence the exact comparisons for them.
    ELuActivation<float, FastMathsProvider> elu(3);
    const auto e = frameOf(elu, {0.0f, -40.0f, 2.5f});
    EXPECT_EQ(e[0], 0.0f);
    EXPECT_NEAR(e[1], -1.0f, 1e-7f);
    EXPECT_EQ(e[2], 2.5f);

    PReLUActivation<float> prelu(3);  // slopes never written: max(x, 0)
    const auto p = frameOf(prelu, {-2.0f, 0.0f, 3.0f});
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_EQ(p[2], 3.0f);

    ReLuActivation<float> relu(2);
    EXPECT_EQ(frameOf(relu, {-1.0f, 1.5f}), (std::vector<float>{0.0f, 1.5f}));
    TanhActivation<float, FastMathsProvider> tanh(2);
    // 60 lies far in the flat part, where the result must be exactly 1 with no overshoot; -0.3
    // lies on the curved part, where the approximation may differ slightly from std::tanh.
    const auto t = frameOf(tanh, {60.0f, -0.3f});
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_NEAR(t[1], std::tanh(-0.3f), 2e-7f);
    SigmoidActivation<float, FastMathsProvider> sigmoid(3);
    // exp(200) is too large for a float, so the two big inputs check that the result settles on
    // exactly 1 and 0 and does not turn into NaN.
    const auto s = frameOf(sigmoid, {0.0f, 200.0f, -200.0f});
    EXPECT_EQ(s[0], 0.5f);
    EXPECT_EQ(s[1], 1.0f);
    EXPECT_EQ(s[2], 0.0f);

    // Both LSTM variants report "lstm", so the name does not reveal which maths provider is in
    // use. Tests that need the concrete type use dynamic_cast instead.
    const std::pair<std::unique_ptr<Layer<float>>, const char*> names[] = {
        {std::make_unique<Dense<float>>(1, 1), "dense"},
        {std::make_unique<Conv1D<float>>(1, 1, 1, 1, 1), "conv1d"},
        {std::make_unique<Conv1DStateless<float>>(1, 2, 1, 1, 1, true), "conv1d_stateless"},
        {std::make_unique<Conv2D<float>>(1, 1, 2, 1, 1, 1, 1, true), "conv2d"},
        {std::make_unique<GRULayer<float, FastMathsProvider>>(1, 1), "gru"},
        {std::make_unique<LSTMLayer<float, FastMathsProvider>>(1, 1), "lstm"},
        {std::make_unique<LSTMLayer<float, DefaultMathsProvider>>(1, 1), "lstm"},
        {std::make_unique<BatchNorm1DLayer<float>>(1), "batchnorm"},
        {std::make_unique<BatchNorm2DLayer<float>>(1, 1), "batchnorm2d"},
        {createActivationLayer("tanh", 1), "tanh"},
        {createActivationLayer("relu", 1), "relu"},
        {createActivationLayer("sigmoid", 1), "sigmoid"},
        {createActivationLayer("softmax", 1), "softmax"},
        {createActivationLayer("elu", 1), "elu"},
        {std::make_unique<PReLUActivation<float>>(1), "prelu"},
    };
    for (const auto& [layer, name] : names) EXPECT_EQ(layer->typeName(), name);
    // The activation factory is case-sensitive and returns null for a name it does not take.
    // "prelu" is among those, so a PReLU layer has to be constructed directly, as in the table
    // above.
    EXPECT_EQ(createActivationLayer("prelu", 1), nullptr);
    EXPECT_EQ(createActivationLayer("Tanh", 1), nullptr);
}

TEST(LayerKitCoreLayers, BatchNormalisation) {
    BatchNorm1DLayer<float> identity(3);
    EXPECT_EQ(frameOf(identity, {1.0f, -2.0f, 0.25f}), (std::vector<float>{1.0f, -2.0f, 0.25f}));
    // Writing the variance alone has no effect on the output, because the layer multiplies by a
    // stored scale. Once recomputed, that scale is 1 / sqrt(4) = 0.5. The exact result shows that
    // a fresh layer adds no epsilon, unlike a loaded one, which is checked with 0.001 further
    // down.
    identity.runningVariance.setConstant(4.0f);
    EXPECT_EQ(frameOf(identity, {1.0f, -2.0f, 0.25f})[0], 1.0f);  // the scale waits for recomputeScale
    identity.recomputeScale();
    EXPECT_EQ(frameOf(identity, {1.0f, -2.0f, 0.25f})[0], 0.5f);

    // Feature-major frames: filter f at position m is element m * F + f.
    BatchNorm2DLayer<float> bn(2, 3);
    bn.runningMean << 1.0f, 10.0f;
    bn.beta << 0.0f, 100.0f;
    bn.gamma << 2.0f, 1.0f;
    bn.recomputeScale();
    // Each value becomes (x - mean) * gamma + beta with the statistics of its filter. The last
    // position holds 3 and 12: (3 - 1) * 2 + 0 = 4 and (12 - 10) * 1 + 100 = 102. Mixing up filter
    // and position would pair values with the wrong mean.
    const auto y = frameOf(bn, {1.0f, 10.0f, 2.0f, 11.0f, 3.0f, 12.0f});
    EXPECT_EQ(y, (std::vector<float>{0.0f, 100.0f, 2.0f, 101.0f, 4.0f, 102.0f}));
}

// Recurrent layers loaded from generated files against the plain-loop reference.
TEST(LayerKitRecurrentLayers, MatchTheReference) {
    struct Row {
        const char* name;
        Json doc;
    };
    // Sizes have to chain: each layer's input count equals the output count of the layer before
    // it, starting from the model's single input and ending in one output for runStack.
    const Row rows[] = {
        {"lstm 1x8", gen::makeKerasModel(1, {gen::kerasLstm(1, 8, 1), gen::kerasDense(8, 1, 2)})},
        {"lstm 2 layers", gen::makeKerasModel(1, {gen::kerasLstm(1, 5, 3), gen::kerasLstm(5, 7, 4), gen::kerasDense(7, 1, 5)})},
        {"gru 1x6", gen::makeKerasModel(1, {gen::kerasGru(1, 6, 6), gen::kerasDense(6, 1, 7)})},
        {"dense, gru, lstm", gen::makeKerasModel(1, {gen::kerasDense(1, 3, 8, "tanh"), gen::kerasGru(3, 4, 9),
                                                     gen::kerasLstm(4, 3, 10), gen::kerasDense(3, 1, 11)})},
    };
    const std::vector<float> x = testSignal(1500);
    for (const Row& row : rows) {
        auto stack = build(row.doc);
        ASSERT_NE(stack, nullptr) << row.name;
        // The reference reads the same document as the stack, so the comparison covers the
        // reader's weight layout as well as the maths. Swapped gate blocks, for example, would
        // show up as diverging outputs.
        auto ref = gen::ReferenceLayerStack::fromKeras(row.doc);
        const auto y = runStack(*stack, x);
        const auto expected = ref.run(x);
        // ASSERT stops at the first frame that is off. In a recurrent stack an error feeds into
        // the frames after it, so the first index is the useful one.
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], expected[i], 2e-5f) << row.name << " frame " << i;
        // A reset followed by the same input reproduces the output exactly.
        stack->resetState();
        EXPECT_EQ(runStack(*stack, x), y) << row.name;
    }
}

// Both LSTM providers, same weights: they differ only by the approximation error of tanh and exp.
TEST(LayerKitRecurrentLayers, LstmProvidersAgree) {
    const Json doc = gen::makeKerasModel(1, {gen::kerasLstm(1, 12, 21, 0.8f)});
    auto stack = build(doc);
    ASSERT_NE(stack, nullptr);
    // Casting to a reference throws std::bad_cast if the reader built some other layer type, so a
    // wrong provider fails the test here and is not read through the wrong type.
    auto& fast = dynamic_cast<LSTMLayer<float, FastMathsProvider>&>(stack->layer(0));
    LSTMLayer<float, DefaultMathsProvider> plain(1, 12);
    // The weights are laid out the same way for both providers, so they can be assigned directly.
    // This layer is not part of the stack, so the reset done in build() does not reach it and it
    // needs its own.
    plain.weights = fast.weights;
    plain.resetState();
    auto ref = gen::ReferenceLayerStack::fromKeras(doc);
    for (float v : testSignal(1000, 5)) {
        const auto expected = ref.stepFrame({v});
        float a[12], b[12];
        // The layer is stepped directly and not through the stack, because all 12 outputs are
        // compared and the stack hands back a single float. With both layers within 2e-5 of the
        // reference, they are at most 4e-5 apart.
        fast.processFrame(&v, a);
        plain.processFrame(&v, b);
        for (int j = 0; j < 12; ++j) {
            ASSERT_NEAR(a[j], expected[j], 2e-5f);
            ASSERT_NEAR(b[j], expected[j], 2e-5f);
        }
    }
    // All weights zero: the gates are 0.5, the candidate 0, so the output stays 0.
    LSTMLayer<float, DefaultMathsProvider> zero(2, 3);
    // Ten frames, not one, so that a cell state that slowly drifted away from zero would be caught
    // too.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(frameOf(zero, {5.0f, -7.0f}), (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

// With zero weights the update gate is sigmoid(0) = 0.5 and the candidate is tanh(0) = 0, so a
// frame turns the state h into 0.5 * h + 0.5 * 0, whatever the input is. The state is written
// straight into the first entries of extendedState: 1 becomes 0.5 and -0.5 becomes -0.25. After a
// reset there is nothing left to halve.
TEST(LayerKitRecurrentLayers, GruHalvesAStateWithZeroWeights) {
    GRULayer<float, FastMathsProvider> gru(1, 2);
    gru.extendedState[0] = 1.0f;
    gru.extendedState[1] = -0.5f;
    auto y = frameOf(gru, {3.0f});
    EXPECT_EQ(y, (std::vector<float>{0.5f, -0.25f}));
    gru.resetState();
    EXPECT_EQ(frameOf(gru, {3.0f}), (std::vector<float>{0.0f, 0.0f}));
}

TEST(LayerKitConvolution, Conv1DDilatedFormulaAndGroups) {
    // K = 2, d = 3, one channel: w0 * x[t] + w1 * x[t - 3] + b, zeros before the first frame.
    Conv1D<float> conv(1, 1, 2, 3, 1);
    // Column 0 weighs the current frame and column 1 the frame d steps back. At t = 0 the result
    // is 0.5 * 1 + 0.25 = 0.75; at t = 3 it is 0.5 * 4 - 2 * 1 + 0.25 = 0.25. These values are
    // exact in float, so EXPECT_EQ is fair.
    conv.kernels[0](0, 0) = 0.5f;
    conv.kernels[0](0, 1) = -2.0f;
    conv.bias[0] = 0.25f;
    const std::vector<float> x{1, 2, 3, 4, 5, 6, 7};
    // The second pass fails if resetState() leaves old frames behind: its first three outputs
    // would then contain samples from the end of the first pass.
    for (int pass = 0; pass < 2; ++pass) {
        conv.resetState();
        for (size_t t = 0; t < x.size(); ++t) {
            const float old = t >= 3 ? x[t - 3] : 0.0f;
            EXPECT_EQ(frameOf(conv, {x[t]})[0], 0.5f * x[t] - 2.0f * old + 0.25f) << t;
        }
    }
    // G = in = out: each output sees only its own channel.
    Conv1D<float> depthwise(3, 3, 1, 1, 3);
    for (int o = 0; o < 3; ++o) depthwise.kernels[o](0, 0) = static_cast<float>(o + 1);
    EXPECT_EQ(frameOf(depthwise, {1.0f, 10.0f, 100.0f}), (std::vector<float>{1.0f, 20.0f, 300.0f}));
}

TEST(LayerKitConvolution, SamePaddingTable) {
    struct Row {
        int m, k, s;
        bool valid;
        int padLeft, padRight, mo;
    };
    // Same padding gives ceil(M / S) positions and pads (Mo - 1) * S + K - M zeros in total, with
    // the odd one on the right. For M 8, K 3, S 2 that is 4 positions and 6 + 3 - 8 = 1 zero, so 0
    // left and 1 right. Valid padding adds none and keeps whole windows: (8 - 3) / 2 + 1 = 3.
    const Row rows[] = {
        {8, 3, 1, false, 1, 1, 8}, {7, 3, 2, false, 1, 1, 4}, {8, 3, 2, false, 0, 1, 4},
        {8, 3, 2, true, 0, 0, 3},  {5, 5, 1, false, 2, 2, 5}, {9, 4, 3, false, 0, 1, 3},
    };
    for (const Row& r : rows) {
        Conv1DStateless<float> conv(1, r.m, 1, r.k, r.s, r.valid);
        EXPECT_EQ(conv.padLeft, r.padLeft) << r.m << " " << r.k << " " << r.s;
        EXPECT_EQ(conv.padRight, r.padRight);
        EXPECT_EQ(conv.Mo, r.mo);
        // Kernel of ones over the frame 1..M: every output position is the sum of its window.
        conv.kernels[0].setOnes();
        std::vector<float> frame(static_cast<size_t>(r.m));
        for (int i = 0; i < r.m; ++i) frame[i] = static_cast<float>(i + 1);
        std::vector<float> out(static_cast<size_t>(r.mo), 0.0f);
        conv.processFrame(frame.data(), out.data());
        for (int j = 0; j < r.mo; ++j) {
            float sum = 0.0f;
            for (int q = 0; q < r.k; ++q) {
                // Position of tap q in the unpadded frame; what falls outside counts as zero. For
                // M 8, K 3, S 2 with same padding, output 3 covers positions 6, 7 and 8, and its
                // sum is 7 + 8 = 15.
                const int pos = j * r.s - r.padLeft + q;
                if (pos >= 0 && pos < r.m) sum += frame[pos];
            }
            EXPECT_EQ(out[j], sum) << "M " << r.m << " position " << j;
        }
    }
}

// Convolution stacks loaded from generated files against the plain-loop reference.
TEST(LayerKitConvolution, StacksMatchTheReference) {
    struct Row {
        const char* name;
        Json doc;
    };
    // A dense layer comes first to widen the single input to the frame the convolution needs, for
    // example 2 filters * 7 positions = 14. The size given to a conv2d must equal filters * output
    // positions, 3 * 4 = 12 in that row, and the next layer has to take the same count.
    const Row rows[] = {
        {"conv1d grouped dilated", gen::makeKerasModel(1, {gen::kerasDense(1, 4, 1, "tanh"), gen::kerasConv1d(4, 6, 3, 2, 2, 2, "relu"),
                                                           gen::kerasConv1d(6, 1, 2, 5, 1, 3)})},
        {"conv2d Kt 1 same", gen::makeKerasModel(1, {gen::kerasDense(1, 8, 4, "tanh"),
                                                     gen::kerasConv2d(2, 3, 4, 1, 3, 1, 1, false, 12, 5, "elu"),
                                                     gen::kerasDense(12, 1, 6)})},
        {"conv2d Kt 2 valid", gen::makeKerasModel(1, {gen::kerasDense(1, 16, 7, "sigmoid"),
                                                      gen::kerasConv2d(2, 2, 8, 2, 3, 1, 2, true, 6, 8),
                                                      gen::kerasDense(6, 1, 9)})},
        {"conv2d Kt 3 d 2 stride 2 same", gen::makeKerasModel(1, {gen::kerasDense(1, 14, 10, "tanh"),
                                                                  gen::kerasConv2d(2, 3, 7, 3, 3, 2, 2, false, 12, 11),
                                                                  gen::kerasBatchNorm2d(3, 4, 12), gen::kerasDense(12, 1, 13)})},
        {"batchnorm prelu softmax", gen::makeKerasModel(1, {gen::kerasDense(1, 4, 14), gen::kerasBatchNorm(4, 15),
                                                            gen::kerasPrelu(4, {0.1f, 0.2f, 0.3f, 0.4f}),
                                                            gen::kerasActivation(4, "softmax"), gen::kerasDense(4, 1, 16)})},
    };
    const std::vector<float> x = testSignal(600);
    for (const Row& row : rows) {
        auto stack = build(row.doc);
        ASSERT_NE(stack, nullptr) << row.name;
        auto ref = gen::ReferenceLayerStack::fromKeras(row.doc);
        const auto y = runStack(*stack, x);
        const auto expected = ref.run(x);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], expected[i], 2e-5f) << row.name << " frame " << i;
        // Convolution history must be cleared completely here: one stale frame would change the
        // first outputs of the replay, and the comparison is exact.
        stack->resetState();
        EXPECT_EQ(runStack(*stack, x), y) << row.name;
    }
}

TEST(LayerKitConvolution, Conv2DTimeTaps) {
    // Kt = 1: no memory, bias plus the feature convolution of the current frame.
    Conv2D<float> one(1, 1, 2, 1, 1, 1, 1, true);
    one.taps[0]->kernels[0](0, 0) = 3.0f;
    one.bias[0] = 1.0f;
    EXPECT_EQ(one.R, 1);
    // 3 * 1 + 1 = 4 and 3 * 2 + 1 = 7. The zero frame that follows must give the bare bias, which
    // shows that nothing of this frame is kept.
    EXPECT_EQ(frameOf(one, {1.0f, 2.0f}), (std::vector<float>{4.0f, 7.0f}));
    EXPECT_EQ(frameOf(one, {0.0f, 0.0f}), (std::vector<float>{1.0f, 1.0f}));
    // Kt = 2, d = 1: tap 1 on this frame plus tap 0 on the frame before.
    Conv2D<float> two(1, 1, 1, 2, 1, 1, 1, true);
    // The taps run from oldest to newest, the reverse of the Conv1D kernel columns, where column 0
    // is the current frame. The distinct weights show who contributes what: the second frame gives
    // 1 * 2 + 10 * 1 = 12 and the third 1 * 3 + 10 * 2 = 23.
    two.taps[0]->kernels[0](0, 0) = 10.0f;
    two.taps[1]->kernels[0](0, 0) = 1.0f;
    EXPECT_EQ(frameOf(two, {1.0f})[0], 1.0f);
    EXPECT_EQ(frameOf(two, {2.0f})[0], 12.0f);
    EXPECT_EQ(frameOf(two, {3.0f})[0], 23.0f);
    two.resetState();
    EXPECT_EQ(frameOf(two, {1.0f})[0], 1.0f);
}

// The file's layouts, one row per rule of the reader.
TEST(KerasLayerReader, LayoutTable) {
    // Wraps a weight list in the smallest document the reader takes, so that the two cases differ
    // in nothing but the presence of the bias list.
    const auto dense = [](Json weights) {
        return Json{{"in_shape", {nullptr, 1}},
                    {"layers", {{{"type", "dense"}, {"shape", {nullptr, 1}}, {"weights", weights}}}}};
    };
    auto withBias = build(dense(Json::parse("[[[2.0]], [0.5]]")));
    auto noBias = build(dense(Json::parse("[[[2.0]]]")));
    for (float x : {-1.0f, 0.0f, 0.75f}) {
        float v = x;
        EXPECT_EQ(withBias->processFrame(&v), 2.0f * x + 0.5f);
        EXPECT_EQ(noBias->processFrame(&v), 2.0f * x);
    }

    // conv1d: file tap 0 is the oldest frame.
    Json conv = gen::kerasConv1d(1, 1, 3, 1, 1, 1);
    conv["weights"] = Json::parse("[[[[1.0]], [[2.0]], [[3.0]]], [0.0]]");
    conv["weights"][0] = Json::parse("[[[1.0]], [[2.0]], [[3.0]]]");
    conv.erase("groups");  // one group when absent
    auto convStack = build(gen::makeKerasModel(1, {conv}));
    auto& c1 = dynamic_cast<Conv1D<float>&>(convStack->layer(0));
    EXPECT_EQ(c1.groups, 1);
    // The reader reverses the taps: the file's last one, 3.0, weighs the current frame in column
    // 0, and its first, 1.0, goes to column 2.
    EXPECT_EQ(c1.kernels[0](0, 0), 3.0f);
    EXPECT_EQ(c1.kernels[0](0, 2), 1.0f);

    // LSTM bias [b_i, b_f, b_c, b_o] lands in the rows f, i, o, c.
    Json lstm = gen::kerasLstm(1, 2, 3);
    lstm["weights"][2] = Json::parse("[1, 1, 2, 2, 3, 3, 4, 4]");
    lstm["activation"] = "tanh";  // recurrent layers read no activation
    auto lstmStack = build(gen::makeKerasModel(1, {lstm}));
    ASSERT_EQ(lstmStack->layerCount(), 1u);
    auto& l = dynamic_cast<LSTMLayer<float, FastMathsProvider>&>(lstmStack->layer(0));
    // With one input and two units, column 3 holds the bias and each gate takes two rows. The
    // file's 1, 2, 3, 4 stand for i, f, c, o, so the row order f, i, o, c reads 2, 1, 4, 3, each
    // twice.
    const float expectedBias[8] = {2, 2, 1, 1, 4, 4, 3, 3};
    for (int r = 0; r < 8; ++r) EXPECT_EQ(l.weights(r, 3), expectedBias[r]) << r;
    // Kernel element [0][r] follows its gate block the same way.
    const Json& k = lstm["weights"][0][0];
    // Row 0 is the first f row, which the file keeps in its second block at index 2. Row 6 is the
    // first c row, from the third block at index 4.
    EXPECT_EQ(l.weights(0, 0), k[2].get<float>());
    EXPECT_EQ(l.weights(6, 0), k[4].get<float>());

    // GRU: bias row 0 is the input side, row 1 the recurrent side; a third row is refused.
    Json gru = gen::kerasGru(1, 1, 4);
    gru["weights"][2] = Json::parse("[[1, 2, 3], [4, 5, 6]]");
    gru["activation"] = "tanh";
    auto gruStack = build(gen::makeKerasModel(1, {gru}));
    ASSERT_EQ(gruStack->layerCount(), 1u);
    auto& g = dynamic_cast<GRULayer<float, FastMathsProvider>&>(gruStack->layer(0));
    // One input puts the bias in column 1 of the input kernel, and one unit puts it in column 1 of
    // the recurrent kernel too. The gate order of the file is kept, so the third value, 3, is in
    // row 2.
    EXPECT_EQ(g.kernel(2, 1), 3.0f);
    EXPECT_EQ(g.recurrentKernel(0, 1), 4.0f);
    gru["weights"][2].push_back(Json::parse("[7, 8, 9]"));
    EXPECT_THROW(build(gen::makeKerasModel(1, {gru})), std::out_of_range);

    // prelu: one slope sets all; batchnorm with two lists keeps gamma 1 and beta 0.
    auto prelu = build(gen::makeKerasModel(1, {gen::kerasDense(1, 3, 5), gen::kerasPrelu(3, {0.2f})}));
    EXPECT_EQ(dynamic_cast<PReLUActivation<float>&>(prelu->layer(1)).slopes, Eigen::Vector3f::Constant(0.2f));
    auto bn = build(gen::makeKerasModel(1, {gen::kerasBatchNorm(1, 6, false)}));
    auto& b = dynamic_cast<BatchNorm1DLayer<float>&>(bn->layer(0));
    EXPECT_EQ(b.gamma[0], 1.0f);
    EXPECT_EQ(b.beta[0], 0.0f);
    // The scale is already up to date after loading, without a call to recomputeScale() here, and
    // it includes the epsilon of 0.001.
    EXPECT_FLOAT_EQ(b.scale[0], 1.0f / std::sqrt(b.runningVariance[0] + 0.001f));

    // Unknown types add nothing but still need their keys; an empty activation adds nothing, "tanh"
    // adds a layer of the dense size.
    auto unknown = build(gen::makeKerasModel(1, {Json{{"type", "flatten"}, {"shape", 5}, {"weights", nullptr}},
                                                 gen::kerasDense(1, 3, 7, ""), gen::kerasDense(3, 2, 8, "tanh")}));
    // The flatten entry adds nothing, the first dense layer adds one and the second adds itself
    // plus its tanh, which makes three.
    ASSERT_EQ(unknown->layerCount(), 3u);
    EXPECT_EQ(unknown->layer(2).typeName(), "tanh");
    EXPECT_EQ(unknown->layer(2).inSize, 2);
    EXPECT_THROW(build(gen::makeKerasModel(1, {Json{{"type", "flatten"}, {"shape", 5}}})), nlohmann::json::out_of_range);

    // Same padding for any text but "valid"; a conv2d "shape" other than Fo x Mo gives no stack.
    Json c2 = gen::kerasConv2d(1, 2, 4, 1, 3, 1, 1, false, 8, 9);
    c2["padding"] = "causal";
    auto c2Stack = build(gen::makeKerasModel(1, {gen::kerasDense(1, 4, 10), c2}));
    ASSERT_NE(c2Stack, nullptr);
    EXPECT_FALSE(dynamic_cast<Conv2D<float>&>(c2Stack->layer(1)).valid);
    // The convolution yields 2 filters * 4 positions = 8 values, so a declared size of 7
    // contradicts it. The result is null, not an exception.
    c2["shape"] = {nullptr, nullptr, 7};
    EXPECT_EQ(build(gen::makeKerasModel(1, {gen::kerasDense(1, 4, 10), c2})), nullptr);

    // Sizes: four entries multiply entries 3 and 2, other lists give the last entry.
    Json four = gen::kerasDense(1, 6, 11);
    four["shape"] = {nullptr, nullptr, 2, 3};
    // 3 * 2 = 6 matches the layer's real output size. An empty layer list still gives a stack,
    // with no layers in it, whereas an "in_shape" that is not a list gives null and a missing
    // "layers" key throws.
    EXPECT_EQ(build(gen::makeKerasModel(1, {four}))->layer(0).outSize, 6);
    EXPECT_EQ(build(gen::makeKerasModel(1, {}))->layerCount(), 0u);
    EXPECT_EQ(build(Json{{"in_shape", 1}, {"layers", Json::array()}}), nullptr);
    EXPECT_THROW(build(Json{{"in_shape", {1}}}), nlohmann::json::out_of_range);
}

}  // namespace
