/*
 * Compares the core WaveNet with ReferenceGeneralWaveNet, a separate implementation, sample by
 * sample on seeded noise. The table of configurations supplies JSON layouts, the generator fills
 * each with seeded weights, and the same file and input then go to both implementations. The core
 * runs in blocks, which also exercises the state it carries from one block to the next. The
 * fixture prepares the library and the tanh setting before a test builds its models.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_wavenet.h"
#include "neural/nam/activations.h"
#include "neural/nam/model_file.h"
#include "neural/nam/wavenet.h"

namespace {

using tavrix::test::Json;
using tavrix::test::ReferenceGeneralWaveNet;
namespace gen = tavrix::test;

// The order matters to configurations(): index 7 is the entry that needs an active head1x1, and
// the parity of the index picks the gating mode.
constexpr const char* kFilmKeys[8] = {"conv_pre_film",       "conv_post_film",       "input_mixin_pre_film",
                                      "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                      "layer1x1_post_film",  "head1x1_post_film"};

struct Case {
    std::string name;
    Json config;
};

Json oneArrayConfig(const Json& array) { return Json{{"layers", Json::array({array})}, {"head_scale", 0.5}}; }

// Kernel 3 with dilations 1, 2 and 4 looks back 2 * (1 + 2 + 4) = 14 frames.
Json plainArray(int channels = 4) { return gen::generalLayerArray(1, 1, channels, 1, {1, 2, 4}); }

// Every form the configuration takes, one row each.
std::vector<Case> configurations() {
    std::vector<Case> cases;
    cases.push_back({"plain", oneArrayConfig(plainArray())});
    {
        Json a = plainArray();
        a["gating_mode"] = "gated";
        cases.push_back({"gated (text)", oneArrayConfig(a)});
    }
    {
        Json a = gen::generalLayerArray(1, 1, 4, 1, {1, 2, 4}, 3, "ReLU");
        a["gated"] = true;
        cases.push_back({"gated (legacy flag)", oneArrayConfig(a)});
    }
    {
        // Each list holds one entry per layer, so its length must equal the three dilations of
        // plainArray().
        Json a = plainArray();
        a["gating_mode"] = {"blended", "none", "gated"};
        a["secondary_activation"] = {"Sigmoid", "Sigmoid", "Softsign"};
        a["activation"] = {"Tanh", "SiLU", {{"type", "LeakyReLU"}, {"negative_slope", 0.2}}};
        cases.push_back({"blended, none and gated layers", oneArrayConfig(a)});
    }
    // Eight FiLM points, each with and without shift, give 16 cases. Even points run ungated and
    // odd points gated, so both layouts meet FiLM without doubling the table.
    for (int point = 0; point < 8; ++point) {
        for (bool shift : {true, false}) {
            Json a = plainArray();
            if (point == 7) a["head1x1"] = {{"active", true}, {"out_channels", 4}, {"groups", 1}};
            a["gating_mode"] = point % 2 == 0 ? "none" : "gated";
            // The empty object leaves the options at their defaults, which the case name counts as
            // with shift; the other form turns shift off explicitly.
            a[kFilmKeys[point]] = shift ? Json::object() : Json{{"shift", false}};
            cases.push_back({std::string(kFilmKeys[point]) + (shift ? " with shift" : " without shift"), oneArrayConfig(a)});
        }
    }
    {
        Json a = plainArray();
        a["bottleneck"] = 2;
        a["head1x1"] = {{"active", true}, {"out_channels", 2}, {"groups", 2}};
        // Four head taps spaced 2 apart reach 6 frames back, on top of the 14 frames of the
        // layers.
        a["head"]["kernel_size"] = 4;
        a["head"]["head_dilation"] = 2;
        cases.push_back({"head1x1 grouped, bottleneck 2, dilated head rechannel", oneArrayConfig(a)});
    }
    {
        Json a = plainArray(4);
        a["groups_input"] = 2;
        a["layer1x1"] = {{"active", true}, {"groups", 2}};
        cases.push_back({"grouped convolution and layer 1x1", oneArrayConfig(a)});
    }
    {
        // As many groups as channels, so each channel is filtered alone; the PReLU likewise gets
        // four slopes, one per channel.
        Json a = plainArray(4);
        a["groups_input"] = 4;
        a["layer1x1"] = {{"active", true}, {"groups", 4}};
        a["activation"] = {{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2, 0.3, 0.4}}};
        cases.push_back({"depthwise, PReLU per channel", oneArrayConfig(a)});
    }
    {
        Json a = plainArray();
        a["layer1x1"] = {{"active", false}, {"groups", 1}};
        // The single-size key goes, leaving the list as the only source of kernel sizes: 2, 3 and
        // 5 pair with dilations 1, 2 and 4.
        a.erase("kernel_size");
        a["kernel_sizes"] = {2, 3, 5};
        cases.push_back({"no layer 1x1, kernel sizes per layer", oneArrayConfig(a)});
    }
    {
        // The arrays must fit together: the second takes the first's 4 channels as input_size, and
        // its own 2 channels equal the first's head size.
        Json first = gen::generalLayerArray(1, 1, 4, 2, {1, 2, 4});
        first["head"]["bias"] = false;
        Json second = gen::generalLayerArray(4, 1, 2, 1, {8, 1, 2});
        second["gating_mode"] = "blended";
        cases.push_back({"two arrays", Json{{"layers", {first, second}}, {"head_scale", 0.3}}});
    }
    {
        Json a = gen::generalLayerArray(1, 1, 4, 2, {1, 2, 4});
        Json c = oneArrayConfig(a);
        // The array's head is two channels wide here; the post-stack head brings that down to the
        // one output that runCore() has a buffer for.
        c["head"] = {{"channels", 4}, {"out_channels", 1}, {"kernel_sizes", {3, 1}}, {"activation", "Tanh"}};
        cases.push_back({"post-stack head", c});
    }
    {
        Json c = oneArrayConfig(plainArray());
        // The conditioning model is a complete model file nested in the configuration, with its
        // own weights.
        c["condition_dsp"] = gen::makeNamLstm(1, 4, 9, 0.5f, "0.6.0");
        cases.push_back({"LSTM conditioning model", c});
    }
    {
        // The inner head size of 2 has to equal the outer condition_size of 2, and the FiLM groups
        // of 2 divide both that and the 4 channels.
        Json inner = gen::makeNamGeneralWaveNet(oneArrayConfig(gen::generalLayerArray(1, 1, 3, 2, {1, 2})), 5);
        Json a = gen::generalLayerArray(1, 2, 4, 1, {1, 2, 4});
        a["activation_post_film"] = {{"groups", 2}};
        a["input_mixin_pre_film"] = {{"shift", false}, {"groups", 2}};
        Json c = oneArrayConfig(a);
        c["condition_dsp"] = inner;
        cases.push_back({"WaveNet conditioning model of two channels, grouped FiLMs", c});
    }
    return cases;
}

class NamWaveNetNumerics : public ::testing::Test {
protected:
    void SetUp() override {
        tavrix::initialiseEngineLibrary();
        nam::activations::enableFastTanh();
    }

    static std::vector<float> noise(size_t n, uint64_t seed) {
        gen::SeededRandom rng(seed);
        return rng.values(n, 0.5f);
    }

    // Runs the core model in random block sizes of at most maxFrames; not warmed up, so it starts
    // from silence as the reference does.
    static std::vector<float> runCore(const Json& file, const std::vector<float>& x, int maxFrames, uint64_t seed) {
        auto dsp = nam::createDspFromJson(file, false);
        dsp->prepare(48000.0, maxFrames);
        std::vector<float> y(x.size());
        gen::SeededRandom rng(seed);
        size_t pos = 0;
        while (pos < x.size()) {
            // A draw in [0, 1) becomes a length from 1 to maxFrames: with 256, a draw of 0.3 gives
            // 1 + 76 = 77. The minimum of 1 guarantees progress, and the last block shrinks to
            // what is left.
            const size_t n = std::min<size_t>(x.size() - pos, 1 + static_cast<size_t>(rng.uniform(0.0f, 1.0f) * maxFrames));
            const float* in[1] = {x.data() + pos};
            float* out[1] = {y.data() + pos};
            dsp->process(in, out, static_cast<int32_t>(std::min<size_t>(n, static_cast<size_t>(maxFrames))));
            pos += std::min<size_t>(n, static_cast<size_t>(maxFrames));
        }
        return y;
    }

    // A failed ASSERT leaves only this helper, so a caller that loops over cases goes on to the
    // next one; the name tells them apart in the log.
    static void expectMatches(const Json& file, size_t frames, const std::string& name) {
        const std::vector<float> x = noise(frames, 3);
        ReferenceGeneralWaveNet reference(file);
        // Comes before the comparison because a wrong weight count would shift the values that
        // follow and make the sample differences meaningless.
        ASSERT_EQ(reference.weightsRead(), file.at("weights").size()) << name;
        const std::vector<float> expected = reference.run(x);
        const std::vector<float> got = runCore(file, x, 256, 11);
        float peak = 0.0f;
        for (size_t i = 0; i < frames; ++i) {
            // The tolerance is absolute near zero and grows with the signal: 2e-4 at 0, 4e-4 at an
            // expected value of 1.
            ASSERT_NEAR(got[i], expected[i], 2e-4f * (1.0f + std::fabs(expected[i]))) << name << " at frame " << i;
            peak = std::max(peak, std::fabs(expected[i]));
        }
        // Two silent outputs would agree trivially, so the reference must also exceed a minimum
        // level.
        EXPECT_GT(peak, 1e-3f) << name << ": the output is not silent";
    }
};

TEST_F(NamWaveNetNumerics, EveryConfigurationMatchesTheReference) {
    uint64_t seed = 100;
    for (const Case& c : configurations()) {
        // Seeds follow the table position, starting at 101, so inserting a case changes the
        // weights of those after it.
        const Json file = gen::makeNamGeneralWaveNet(c.config, ++seed);
        expectMatches(file, 12000, c.name);
    }
}

// Ten seconds of noise through the common two-array shape, in random block sizes.
TEST_F(NamWaveNetNumerics, TenSecondsOfTheA1ShapeMatchTheReference) {
    // The dilations of both arrays sum to 2046, so with kernel 3 the output depends on 4092 past
    // frames, far more than one block.
    const Json file = gen::makeNamA1(8, 4, 21, "0.5.5");
    expectMatches(file, 480000, "A1 8/4");
}

// Several input and output channels, run on the core model directly (the amp node plays one of
// each): the condition is the whole input and grouped mixins split it.
TEST_F(NamWaveNetNumerics, SeveralChannelsMatchTheReference) {
    Json a = gen::generalLayerArray(2, 2, 4, 2, {1, 3});
    a["groups_input_mixin"] = 2;
    a["conv_post_film"] = {{"groups", 2}};
    Json config{{"layers", {a}}, {"head_scale", 1.0}, {"in_channels", 2}};
    const Json file = gen::makeNamGeneralWaveNet(config, 77);
    auto dsp = nam::createDspFromJson(file, false);
    ASSERT_EQ(dsp->inputChannels(), 2);
    ASSERT_EQ(dsp->outputChannels(), 2);
    dsp->prepare(48000.0, 64);
    ReferenceGeneralWaveNet reference(file);
    const std::vector<float> x0 = noise(640, 1), x1 = noise(640, 2);
    std::vector<float> y0(640), y1(640);
    // 640 frames are exactly ten blocks of 64, so no partial block remains.
    for (size_t pos = 0; pos < 640; pos += 64) {
        const float* in[2] = {x0.data() + pos, x1.data() + pos};
        float* out[2] = {y0.data() + pos, y1.data() + pos};
        dsp->process(in, out, 64);
    }
    for (size_t t = 0; t < 640; ++t) {
        // The reference advances one frame per call, so the frames must be fed once each and in
        // order.
        const std::vector<float> e = reference.step({x0[t], x1[t]});
        ASSERT_NEAR(y0[t], e[0], 2e-4f) << t;
        ASSERT_NEAR(y1[t], e[1], 2e-4f) << t;
    }
}

}  // namespace
