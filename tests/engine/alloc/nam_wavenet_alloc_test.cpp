/*
 * Checks that core WaveNet models process without heap use after a first block, and that files
 * with excessive or inconsistent sizes are refused with small requests only. Builders produce
 * layer-array configurations, and a further step parses each configuration to learn how many
 * weights to generate. The processing test runs four models, each with a large and a small block
 * limit. The refusal test starts from one small configuration and mostly changes a single key at a
 * time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/library_init.h"
#include "engine/alloc/allocation_counter.h"
#include "engine/alloc/model_refusal.h"
#include "neural/models/model_loader.h"
#include "neural/nam/wavenet.h"

namespace {

using Json = nlohmann::json;

// The head entry is an object with its own kernel size and bias, separate from the kernel size of
// the dilated layers. Callers overwrite single keys afterwards to reach the other variants.
Json layerArray(int input, int channels, int head, std::vector<int> dilations, int kernel = 3) {
    return Json{{"input_size", input},
                {"condition_size", 1},
                {"channels", channels},
                {"head", {{"out_channels", head}, {"kernel_size", 1}, {"bias", true}}},
                {"kernel_size", kernel},
                {"dilations", dilations},
                {"activation", "Tanh"}};
}

// A file of the configuration with as many seeded weights as the model reads.
Json waveNet(const Json& config) {
    // The configuration is parsed by the model's own code, so array and head counts follow the
    // defaults the model applies. The count starts at one for a weight that belongs to neither the
    // arrays nor the head. A nested condition model is not counted, because it carries its own
    // weight list.
    const nam::wavenet::WaveNetConfig parsed = nam::wavenet::parseWaveNetConfig(config, 48000.0);
    int64_t count = 1;
    for (const auto& p : parsed.layer_arrays) count += nam::wavenet::LayerArray::weightCount(p);
    if (parsed.head) count += nam::wavenet::Head::weightCount(*parsed.head);
    std::mt19937 rng(static_cast<unsigned>(count));
    std::uniform_real_distribution<float> value(-0.3f, 0.3f);
    std::vector<float> w(static_cast<size_t>(count));
    for (float& v : w) v = value(rng);
    return Json{{"version", "0.6.0"}, {"architecture", "WaveNet"}, {"config", config}, {"sample_rate", 48000},
                {"weights", w}};
}

// Dilations, kernel sizes and activations are parallel lists of 23 entries, one for each layer, so
// a change to one needs the same change in the others. The two kernels of 15 fall on the dilations
// 1 and 13. A kernel of 6 at dilation 239 reaches back 5 * 239 = 1195 samples.
Json a2(int channels) {
    const std::vector<int> dilations{1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239};
    const std::vector<int> kernels{6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
    Json a = layerArray(1, channels, 1, dilations);
    // The single size gives way to the list set on the next line, so the file never carries both.
    a.erase("kernel_size");
    a["kernel_sizes"] = kernels;
    a["head"]["kernel_size"] = 16;
    a["bottleneck"] = channels;
    a["activation"] = std::vector<Json>(23, Json{{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
    a["layer1x1"] = {{"active", true}, {"groups", 1}};
    return Json{{"layers", {a}}, {"head_scale", 1.0}};
}

// Core WaveNets of every kind process without touching the heap once warmed up, also when handed
// blocks above the prepared maximum (the adapter cuts them; the fast A2 model never grows).
TEST(NamWaveNetAllocations, NoneInProcessAfterWarmUp) {
    tavrix::initialiseEngineLibrary();
    // The arrays chain by size: the second takes the first one's 8 channels as input, and its own
    // 4 channels equal the first one's head output.
    Json first = layerArray(1, 8, 4, {1, 2, 4, 8, 16, 32, 64});
    first["head"]["bias"] = false;
    Json plain{{"layers", {first, layerArray(8, 4, 1, {128, 256, 512, 1, 2})}}, {"head_scale", 1.0}};
    // One array gathers the optional features. Its three gating modes belong to its three
    // dilations, so a single model passes through gated, blended and plain layers.
    Json everything = layerArray(1, 4, 2, {1, 2, 4});
    everything["bottleneck"] = 2;
    everything["gating_mode"] = {"gated", "blended", "none"};
    everything["head1x1"] = {{"active", true}, {"out_channels", 2}, {"groups", 2}};
    everything["groups_input"] = 2;
    for (const char* film : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"}) {
        everything[film] = Json::object();
    }
    Json rich{{"layers", {everything}}, {"head_scale", 1.0}};
    // This head sits beside the layer arrays in the configuration and follows the whole stack; the
    // head inside an array is a different entry.
    rich["head"] = {{"channels", 4}, {"out_channels", 1}, {"kernel_sizes", {3, 1}}, {"activation", "Tanh"}};
    // The weight count for 3 hidden units and 1 input is written out by parts: 4 * 3 rows of 3 + 1
    // columns for the gates, 12 biases, 6 starting states and 4 for the output, 70 in all.
    Json lstm{{"version", "0.6.0"}, {"architecture", "LSTM"}, {"sample_rate", 48000},
              {"config", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 3}}},
              {"weights", std::vector<float>(static_cast<size_t>(4 * 3 * 4 + 12 + 6 + 4), 0.1f)}};
    // Must be set before waveNet(rich) is called below, since that call copies the configuration
    // into the file.
    rich["condition_dsp"] = lstm;
    const struct {
        const char* name;
        Json file;
    } rows[] = {{"two arrays", waveNet(plain)}, {"gated, blended, FiLMs, post-stack head, LSTM condition", waveNet(rich)},
                {"A2 3", waveNet(a2(3))}, {"A2 8", waveNet(a2(8))}};
    for (const auto& row : rows) {
        // Blocks reach 298 samples, so 512 is never exceeded while 64 is exceeded often. A block
        // of 298 then takes five pieces, four of 64 and one of 42.
        for (int32_t maxBlock : {512, 64}) {
            VazevaReviv::ModelLoadSettings settings;
            settings.maxBlockFrames = maxBlock;
            Json file = row.file;
            auto model = VazevaReviv::buildModelFromJson(&settings, file, ".nam", true);
            ASSERT_NE(model, nullptr) << row.name;
            std::vector<float> x(300), y(300);
            for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.02f * static_cast<float>(i));
            model->process(x.data(), y.data(), 128);
            tavrix::testing::ScopedAllocationCounter scope;
            for (int b = 0; b < 100; ++b) model->process(x.data(), y.data(), static_cast<size_t>(1 + (b * 37) % 300));
            EXPECT_EQ(scope.counts().allocations, 0) << row.name << ", largest block " << maxBlock;
            EXPECT_EQ(scope.counts().frees, 0) << row.name;
        }
    }
}

// Refusing a hostile WaveNet never asks for much memory at once: every size is bounded first.
TEST(NamWaveNetAllocations, RefusingHostileFilesStaysSmall) {
    tavrix::initialiseEngineLibrary();
    auto file = [](Json array) {
        return Json{{"version", "0.6.0"}, {"architecture", "WaveNet"}, {"sample_rate", 48000},
                    {"config", {{"layers", {array}}, {"head_scale", 1.0}}}, {"weights", std::vector<float>(100, 0.1f)}};
    };
    // The base array is small and plain, so a refusal can be traced to the one key that was
    // replaced.
    auto with = [](const char* key, Json value) {
        Json a = layerArray(1, 4, 1, {1, 2});
        a[key] = value;
        return a;
    };
    // Besides single huge values, some rows add up: three dilations of 200000 with a kernel of 3
    // reach back 2 * 600000 = 1200000 frames. The last two are inconsistent instead of large, such
    // as two PReLU slopes for 4 channels.
    const Json rows[] = {
        file(with("dilations", {1, 1000000000})),
        file(with("dilations", std::vector<int>(20000, 1))),
        file(with("channels", 100000)),
        file(with("channels", 2000000000)),
        file(with("bottleneck", 1 << 30)),
        file(with("kernel_size", 1 << 30)),
        file(with("dilations", {200000, 200000, 200000})),
        file([] {
            // No single number is extreme here, but a layer needs 256 * 256 * 64 = 4194304 kernel
            // weights and there are 200 layers.
            Json a = layerArray(1, 256, 1, std::vector<int>(200, 1), 64);
            return a;
        }()),
        file([] {
            // Here the history is the large part: a kernel of 8 at dilation 30000 reaches back
            // 210000 frames, and each frame holds 256 channels.
            Json a = layerArray(1, 256, 256, std::vector<int>(2, 30000), 8);
            a["gating_mode"] = "gated";
            return a;
        }()),
        file(with("activation", Json{{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2}}})),
        file(with("input_size", 7)),
    };
    for (const Json& row : rows) {
        const auto [refused, largest] = tavrix::testing::loadCountingLargestRequest(row, ".nam");
        // Cut to 200 characters because one row lists 20000 dilations.
        EXPECT_TRUE(refused) << row["config"].dump().substr(0, 200);
        EXPECT_LT(largest, 1 << 20) << row["config"].dump().substr(0, 200);
    }
}

}  // namespace
