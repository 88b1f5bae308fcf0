/*
 * Feeds WaveNet configurations in JSON to parseConfig and parseWaveNetConfig and checks either the
 * exact text of the refusal or the fields of the result. The tests start from one valid
 * configuration, baseConfig, and change a few keys, so an outcome can be traced to its edit.
 * LayerArrayParams is also built directly, which reaches its size checks without the parser in
 * front. Many expected texts carry sizes of the base array (three dilations, head width 2), so
 * changing that array changes them too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "engine/neural/support/model_file_generator.h"
#include "neural/nam/model_file.h"
#include "neural/nam/wavenet_config.h"

namespace {

using tavrix::test::Json;
using namespace nam::wavenet;
namespace gen = tavrix::test;

// The arguments are input size, condition size, channels, head width and dilations. Three
// dilations mean that per-layer lists must have three entries, and the post-stack head's
// in_channels is compared with the width of 2.
Json twoWideHeadArray() { return gen::generalLayerArray(1, 1, 4, 2, {1, 2, 4}); }

// The inner braces wrap the array's object in a JSON list, so layers becomes a list with one
// entry. There is no top-level head, hence with_head is false unless a test adds one.
Json baseConfig() { return Json{{"layers", {twoWideHeadArray()}}, {"head_scale", 0.5}}; }

class NamWaveNetConfig : public ::testing::Test {
protected:
    void SetUp() override { tavrix::initialiseEngineLibrary(); }
};

// One row per text of the parser and of LayerArrayParams; "json" stands for any of the JSON
// library's own errors.
TEST_F(NamWaveNetConfig, EveryErrorTextIsExact) {
    using Edit = std::function<void(Json&)>;
    // Narrows an edit to the first layer array. The inner lambda captures e by value, because the
    // returned function is stored in a row and runs after this call has ended.
    auto array = [](Edit e) { return Edit([e](Json& c) { e(c["layers"][0]); }); };
    const struct {
        const char* name;
        Edit edit;
        std::string error;
    } rows[] = {
        {"both kernel keys", array([](Json& a) { a["kernel_sizes"] = {3, 3, 3}; }),
         "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided"},
        {"neither kernel key", array([](Json& a) { a.erase("kernel_size"); }),
         "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided"},
        {"kernel_sizes a number", array([](Json& a) { a.erase("kernel_size"); a["kernel_sizes"] = 3; }),
         "Layer array 0: kernel_sizes must be an array"},
        {"kernel_sizes too short", array([](Json& a) { a.erase("kernel_size"); a["kernel_sizes"] = {3, 3}; }),
         "Layer array 0: kernel_sizes array size (2) must match dilations size (3)"},
        {"null head without legacy keys", array([](Json& a) { a["head"] = nullptr; }),
         "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
         "'head_bias'"},
        {"no head at all", array([](Json& a) { a.erase("head"); }),
         "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
         "'head_bias'"},
        {"head a number", array([](Json& a) { a["head"] = 3; }), "Layer array 0: 'head' must be a JSON object"},
        {"head kernel 0", array([](Json& a) { a["head"]["kernel_size"] = 0; }),
         "Layer array 0: head.kernel_size must be >= 1"},
        {"second array's fault names index 1",
         [](Json& c) {
             // Input size 4 continues the first array's 4 channels, and 2 channels its head width
             // of 2, so the negative kernel is the one fault. The first array stays valid, which
             // shows that the index in the text is counted and not fixed at 0.
             Json second = gen::generalLayerArray(4, 1, 2, 1, {1});
             second["head"]["kernel_size"] = -2;
             c["layers"].push_back(second);
         },
         "Layer array 1: head.kernel_size must be >= 1"},
        {"unknown gating_mode", array([](Json& a) { a["gating_mode"] = "sometimes"; }),
         "Invalid gating_mode: sometimes"},
        {"unknown gating_mode in a list", array([](Json& a) { a["gating_mode"] = {"none", "gate", "none"}; }),
         "Invalid gating_mode: gate"},
        {"secondary_activation list too short",
         array([](Json& a) {
             // Layer 0 takes entry 0 of the one-entry list; layer 1 is blended and needs entry 1,
             // so the list must hold at least 2. The text names the first layer that runs short,
             // not the full count of 3.
             a["gating_mode"] = {"gated", "blended", "gated"};
             a["secondary_activation"] = {"Sigmoid"};
         }),
         "Layer array 0: secondary_activation array size must be at least 2"},
        {"gating_mode list too short", array([](Json& a) { a["gating_mode"] = {"none", "gated"}; }),
         "Layer array 0: gating_mode array size (2) must match dilations size (3)"},
        {"secondary_activation list too long",
         array([](Json& a) {
             // Only layer 0 is gated, so four entries cover each index that is needed. The refusal
             // comes from comparing the list's length with the three dilations.
             a["gating_mode"] = {"gated", "none", "none"};
             a["secondary_activation"] = {"Sigmoid", "Sigmoid", "Sigmoid", "Sigmoid"};
         }),
         "Layer array 0: secondary_activation array size (4) must match dilations size (3)"},
        {"secondary_activation list for one text", array([](Json& a) {
             // A single gating text goes with a single secondary activation. The list is then read
             // as one activation, so even the right length of 3 is refused.
             a["gating_mode"] = "gated";
             a["secondary_activation"] = {"Sigmoid", "Sigmoid", "Sigmoid"};
         }),
         "Invalid activation config: expected string or object"},
        {"activation list too long", array([](Json& a) { a["activation"] = {"Tanh", "Tanh", "Tanh", "Tanh"}; }),
         "Layer array 0: activation array size (4) must match dilations size (3)"},
        {"activation absent", array([](Json& a) { a.erase("activation"); }),
         "Invalid activation config: expected string or object"},
        {"layer1x1_post_film without layer1x1",
         array([](Json& a) {
             a["layer1x1"] = {{"active", false}, {"groups", 1}};
             // An empty object switches a FiLM on, as DefaultsAndForms shows for conv_pre_film, so
             // this conflicts with the inactive layer1x1.
             a["layer1x1_post_film"] = Json::object();
         }),
         "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false"},
        {"FiLM given as true", array([](Json& a) { a["conv_pre_film"] = true; }), "json"},
        {"layer1x1 without groups", array([](Json& a) { a["layer1x1"] = {{"active", true}}; }), "json"},
        {"head1x1 without active", array([](Json& a) { a["head1x1"] = {{"out_channels", 2}, {"groups", 1}}; }),
         "json"},
        {"head.in_channels mismatch",
         [](Json& c) {
             c["head"] = {{"in_channels", 3}, {"channels", 4}, {"out_channels", 1}, {"kernel_sizes", {1}},
                          {"activation", "Tanh"}};
         },
         "WaveNet config: head.in_channels (3) must equal last layer's head_size (2)"},
        {"empty head kernel_sizes",
         [](Json& c) {
             // in_channels is left out, so the width rule has nothing to object to and the empty
             // list is what gets refused.
             c["head"] = {{"channels", 4}, {"out_channels", 1}, {"kernel_sizes", Json::array()}, {"activation", "Tanh"}};
         },
         "WaveNet config: head.kernel_sizes must be non-empty"},
        {"no layer array", [](Json& c) { c["layers"] = Json::array(); },
         "WaveNet config requires at least one layer array"},
        {"null layers", [](Json& c) { c["layers"] = nullptr; }, "WaveNet config requires at least one layer array"},
        {"layers missing", [](Json& c) { c.erase("layers"); }, "json"},
        {"head_scale missing", [](Json& c) { c.erase("head_scale"); }, "json"},
        {"head_scale a text", [](Json& c) { c["head_scale"] = "loud"; }, "json"},
        {"no dilations, no kernels", array([](Json& a) {
             // Zero kernels match zero dilations, so the parser's size comparison passes and the
             // constructor of LayerArrayParams is the one to refuse. kernel_size has to go because
             // the two kernel keys exclude each other.
             a["dilations"] = Json::array();
             a.erase("kernel_size");
             a["kernel_sizes"] = Json::array();
         }),
         "LayerArrayParams: kernel_sizes must not be empty"},
        {"slimmable with another method", array([](Json& a) { a["slimmable"] = {{"method", "prune"}}; }),
         "SlimmableWavenet: unsupported slimmable method 'prune'"},
    };
    for (const auto& row : rows) {
        Json config = baseConfig();
        row.edit(config);
        try {
            (void)parseConfig(config, 48000.0);
            ADD_FAILURE() << row.name << " was accepted";
        } catch (const nlohmann::json::exception& e) {
            // The handler for the JSON library's errors stands first because they also derive from
            // std::exception; below the general one it would never run. Their wording belongs to
            // the library, so it is printed but not compared.
            EXPECT_EQ(row.error, "json") << row.name << ": " << e.what();
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), row.error) << row.name;
        }
    }
}

// Passes the constructor lists of chosen lengths against a fixed pair of dilations, {1, 2}. Only
// the length matters for activations, gating modes and secondary activations, so these hold
// default values.
TEST_F(NamWaveNetConfig, LayerArrayParamsSizeTexts) {
    using nam::activations::ActivationConfig;
    auto make = [](int headKernel, std::vector<int32_t> kernels, size_t activations, size_t gatings,
                   size_t secondaries) {
        (void)LayerArrayParams(1, 1, 1, 1, headKernel, 4, 4, std::move(kernels), {1, 2},
                               std::vector<ActivationConfig>(activations), std::vector<GatingMode>(gatings), true, 1, 1,
                               Layer1x1Params{}, Head1x1Params{}, std::vector<ActivationConfig>(secondaries), {}, {}, {},
                               {}, {}, {}, {}, {});
    };
    // Apart from the second row, each case breaks one rule. Empty kernels also differ in number
    // from the two dilations, so that row shows that emptiness is tested before the sizes are
    // compared.
    const struct {
        std::function<void()> build;
        std::string error;
    } rows[] = {
        {[&] { make(0, {3, 3}, 2, 2, 2); }, "LayerArrayParams: head_kernel_size must be >= 1"},
        {[&] { make(1, {}, 2, 2, 2); }, "LayerArrayParams: kernel_sizes must not be empty"},
        {[&] { make(1, {3}, 2, 2, 2); }, "LayerArrayParams: dilations size (2) must match kernel_sizes size (1)"},
        {[&] { make(1, {3, 3}, 3, 2, 2); },
         "LayerArrayParams: dilations size (2) must match activation_configs size (3)"},
        {[&] { make(1, {3, 3}, 2, 1, 2); }, "LayerArrayParams: dilations size (2) must match gating_modes size (1)"},
        {[&] { make(1, {3, 3}, 2, 2, 0); },
         "LayerArrayParams: dilations size (2) must match secondary_activation_configs size (0)"},
    };
    for (const auto& row : rows) {
        try {
            row.build();
            ADD_FAILURE() << row.error << " not raised";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), row.error);
        }
    }
}

// A conditioning model is accepted only at the WaveNet's own rate (no rate counts as -1).
TEST_F(NamWaveNetConfig, ConditionModelRate) {
    // The text gives the conditioning model's rate first, then the outer one. The last two rows
    // have equal rates, -1 with -1 and 96000 with 96000, so they must parse.
    const struct {
        double outer;
        bool innerHasRate;
        double inner;
        std::string error;
    } rows[] = {
        {48000.0, true, 44100.0,
         "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n"},
        {48000.0, false, 0.0, "Condition DSP expected sample rate (-1) doesn't match WaveNet expected sample rate (48000!\n"},
        {-1.0, false, 0.0, ""},
        {96000.0, true, 96000.0, ""},
    };
    for (const auto& row : rows) {
        Json inner = gen::makeNamLstm(1, 3, 4, 0.4f, "0.6.0");
        if (row.innerHasRate) {
            inner["sample_rate"] = row.inner;
        } else {
            // Removes whatever rate the generator wrote, so that the case really is a file without
            // one.
            inner.erase("sample_rate");
        }
        Json config = baseConfig();
        config["condition_dsp"] = inner;
        try {
            const WaveNetConfig parsed = parseWaveNetConfig(config, row.outer);
            EXPECT_EQ(row.error, "");
            EXPECT_NE(parsed.condition_dsp, nullptr);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), row.error);
        }
    }
}

TEST_F(NamWaveNetConfig, DefaultsAndForms) {
    Json config = baseConfig();
    // This reference points into the layers list, so it is valid only until the push_back below,
    // which may move the entries. Edits through it have to stay above that line.
    Json& a = config["layers"][0];
    a["gated"] = true;
    // Four ways to write a FiLM: an empty object is active with shift and one group, false is
    // inactive, an object can switch itself off, and an object without active is active with the
    // values it gives.
    a["conv_pre_film"] = Json::object();
    a["conv_post_film"] = false;
    a["input_mixin_pre_film"] = {{"active", false}};
    a["activation_post_film"] = {{"shift", false}, {"groups", 2}};
    a.erase("layer1x1");
    Json legacy = gen::generalLayerArray(4, 1, 2, 1, {1});
    // A null head falls back to the legacy keys head_size and head_bias. These give no kernel or
    // dilation for the head, and both are expected to be 1.
    legacy["head"] = nullptr;
    legacy["head_size"] = 1;
    legacy["head_bias"] = true;
    legacy["gating_mode"] = "blended";
    legacy.erase("kernel_size");
    legacy["kernel_sizes"] = {5};
    config["layers"].push_back(legacy);
    config["head_scale"] = true;

    const WaveNetConfig c = parseWaveNetConfig(config, 48000.0);
    ASSERT_EQ(c.layer_arrays.size(), 2u);
    EXPECT_EQ(c.head_scale, 1.0f);
    EXPECT_EQ(c.in_channels, 1);
    EXPECT_FALSE(c.with_head);
    const LayerArrayParams& p = c.layer_arrays[0];
    EXPECT_EQ(p.bottleneck, 4);
    for (size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(p.gating_modes[j], GatingMode::gated);
        EXPECT_EQ(p.secondary_activation_configs[j].type, nam::activations::ActivationType::Sigmoid);
        EXPECT_EQ(p.kernel_sizes[j], 3);
    }
    EXPECT_TRUE(p.layer1x1.active);
    EXPECT_EQ(p.layer1x1.groups, 1);
    EXPECT_FALSE(p.head1x1.active);
    EXPECT_EQ(p.head1x1.out_channels, 4);
    EXPECT_TRUE(p.conv_pre_film.active && p.conv_pre_film.shift);
    EXPECT_EQ(p.conv_pre_film.groups, 1);
    EXPECT_FALSE(p.conv_post_film.active);
    EXPECT_FALSE(p.input_mixin_pre_film.active);
    EXPECT_TRUE(p.activation_post_film.active);
    EXPECT_FALSE(p.activation_post_film.shift);
    EXPECT_EQ(p.activation_post_film.groups, 2);
    EXPECT_EQ(p.head_kernel_size, 1);
    const LayerArrayParams& q = c.layer_arrays[1];
    EXPECT_EQ(q.head_kernel_size, 1);
    EXPECT_EQ(q.head_dilation, 1);
    EXPECT_TRUE(q.head_bias);
    EXPECT_EQ(q.head_size, 1);
    EXPECT_EQ(q.kernel_sizes, std::vector<int32_t>{5});
    EXPECT_EQ(q.gating_modes[0], GatingMode::blended);
    EXPECT_EQ(q.secondary_activation_configs[0].type, nam::activations::ActivationType::Sigmoid);

    // A mixed list takes each gated layer's secondary activation at its own index.
    Json mixed = baseConfig();
    // Layer 2 is the second gated layer but takes the third entry, Hardtanh. Counting only gated
    // layers would give it Softsign, the entry of the ungated layer 1.
    mixed["layers"][0]["gating_mode"] = {"gated", "none", "gated"};
    mixed["layers"][0]["secondary_activation"] = {"ReLU", "Softsign", "Hardtanh"};
    const WaveNetConfig m = parseWaveNetConfig(mixed, 48000.0);
    using T = nam::activations::ActivationType;
    EXPECT_EQ(m.layer_arrays[0].secondary_activation_configs[0].type, T::ReLU);
    EXPECT_EQ(m.layer_arrays[0].gating_modes[1], GatingMode::none);
    EXPECT_EQ(m.layer_arrays[0].secondary_activation_configs[2].type, T::Hardtanh);

    // A slimmable object without a method is ignored; a head without in_channels is accepted.
    Json slim = baseConfig();
    slim["layers"][0]["slimmable"] = Json::object();
    slim["head"] = {{"channels", 4}, {"out_channels", 1}, {"kernel_sizes", {3, 1}}, {"activation", "Tanh"}};
    const WaveNetConfig s = parseWaveNetConfig(slim, 48000.0);
    ASSERT_TRUE(s.head.has_value());
    EXPECT_TRUE(s.with_head);
    // The missing in_channels is filled from the last array's head width, 2.
    EXPECT_EQ(s.head->in_channels, 2);
    EXPECT_NE(parseConfig(slim, 48000.0), nullptr);
}

}  // namespace
