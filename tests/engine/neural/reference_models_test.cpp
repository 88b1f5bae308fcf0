#include <gtest/gtest.h>

#include <cmath>

#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_models.h"

// The reference models are checked against hand-computed networks and the generator's counts, so
// that later model implementations can be compared against them with confidence.
namespace {

using tavrix::test::Json;
using tavrix::test::ReferenceLstm;
using tavrix::test::ReferenceWaveNet;
namespace gen = tavrix::test;

TEST(ReferenceModels, WeightCountsAgreeWithTheGenerator) {
    struct Shape {
        int c, h;
        size_t expected;
    } a1[] = {{16, 8, 13802}, {12, 6, 6554}, {8, 4, 3026}, {4, 2, 842}};
    for (const auto& s : a1) {
        const Json f = gen::makeNamA1(s.c, s.h, 1);
        EXPECT_EQ(f["weights"].size(), s.expected);
        EXPECT_EQ(ReferenceWaveNet::fromNam(f, ReferenceWaveNet::Activation::FastTanh).weightCount(), s.expected);
    }
    EXPECT_EQ(gen::makeNamA2(3, 1)["weights"].size(), 1871u);
    EXPECT_EQ(gen::makeNamA2(8, 1)["weights"].size(), 12146u);
    EXPECT_EQ(ReferenceWaveNet::fromNam(gen::makeNamA2(3, 1), ReferenceWaveNet::Activation::LeakyRelu001).weightCount(),
              1871u);
    gen::WaveNetArraySpec one;
    one.channels = 16;
    one.headSize = 8;
    one.headBias = true;
    one.dilations = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    EXPECT_EQ(gen::waveNetWeightCount({one}), 10873);
    EXPECT_EQ(gen::namLstmWeightCount(1, 16), 1201);
}

// One channel, kernel 2, dilation 3, one layer: the head sees the activated convolution output.
TEST(ReferenceModels, HandComputedWaveNet) {
    Json f;
    f["config"]["layers"] = Json::array({{{"input_size", 1},
                                         {"condition_size", 1},
                                         {"channels", 1},
                                         {"kernel_size", 2},
                                         {"dilations", {3}},
                                         {"head_size", 1},
                                         {"head_bias", true}}});
    // rechannel a, taps (w0 oldest, w1 current), conv bias b, mixin m, 1x1 q, 1x1 bias r, head hw, head bias hb, scale s
    const float a = 0.5f, w0 = 0.25f, w1 = -0.75f, b = 0.1f, m = 0.3f, q = 2.0f, r = 0.05f, hw = 1.5f, hb = -0.2f,
                s = 0.8f;
    f["weights"] = {a, w0, w1, b, m, q, r, hw, hb, s};
    auto ref = ReferenceWaveNet::fromNam(f, ReferenceWaveNet::Activation::LeakyRelu001);
    const std::vector<float> x = {1.0f, -2.0f, 0.5f, 3.0f, -1.0f};
    for (size_t n = 0; n < x.size(); ++n) {
        const float past = n >= 3 ? a * x[n - 3] : 0.0f;
        float z = w0 * past + w1 * (a * x[n]) + b + m * x[n];
        z = z > 0.0f ? z : 0.01f * z;
        EXPECT_NEAR(ref.step(x[n]), s * (hw * z + hb), 1e-6f) << n;
    }
}

TEST(ReferenceModels, HandComputedLstmCell) {
    // One unit, every weight 0 except the candidate's input weight (1) and the output gate bias.
    Json f = gen::makeNamLstm(1, 1, 1);
    std::vector<float> w(static_cast<size_t>(gen::namLstmWeightCount(1, 1)), 0.0f);
    w[2 * 2 + 0] = 1.0f;       // row 2 (candidate), input column
    w[8 + 3] = 4.0f;           // output gate bias
    w[w.size() - 2] = 2.0f;    // head weight
    f["weights"] = gen::floatArray(w);
    auto ref = ReferenceLstm::fromNam(f);
    const float x = 0.7f;
    const float c = 0.5f * gen::referenceFastTanh(x);  // input gate 0.5, forget gate 0.5 of 0
    const float h = gen::referenceFastSigmoid(4.0f) * gen::referenceFastTanh(c);
    EXPECT_FLOAT_EQ(ref.step(x), 2.0f * h);
}

}  // namespace
