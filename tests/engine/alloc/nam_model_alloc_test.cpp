/*
 * Checks the heap use of NAM LSTM models: none while processing after a first block, and no large
 * request while a bad file is refused. A generator writes files with seeded weights in exactly the
 * number the core LSTM asks for. Most processing goes through the model loader, but the case with
 * two outputs drives the core model directly and so has to prepare it itself.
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
#include "neural/nam/lstm.h"

namespace {

using Json = nlohmann::json;

// The weight count comes from the model's own function, so the file stays loadable when the sizes
// change. The seed is built from the sizes, for example 116 for one layer of 16, which makes a
// failure repeatable.
Json coreLstm(int layers, int hidden, int out = 1) {
    std::mt19937 rng(static_cast<unsigned>(layers * 100 + hidden));
    std::uniform_real_distribution<float> value(-0.4f, 0.4f);
    std::vector<float> w(static_cast<size_t>(nam::lstm::LSTM::weightCount(layers, 1, hidden, out)));
    for (float& v : w) v = value(rng);
    return Json{{"version", "0.5.5"},
                {"architecture", "LSTM"},
                {"config", {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}, {"out_channels", out}}},
                {"sample_rate", 48000},
                {"weights", w}};
}

TEST(NamModelAllocations, NoneInProcessAfterWarmUp) {
    tavrix::initialiseEngineLibrary();
    // The pair with zero layers checks that a network without any LSTM layer still loads and
    // processes.
    for (const auto& [layers, hidden] : {std::pair{1, 16}, std::pair{2, 16}, std::pair{0, 4}}) {
        VazevaReviv::ModelLoadSettings settings;
        Json file = coreLstm(layers, hidden);
        auto model = VazevaReviv::buildModelFromJson(&settings, file, ".nam", true);
        ASSERT_NE(model, nullptr);
        std::vector<float> x(300), y(300);
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.02f * static_cast<float>(i));
        // The first block runs before the counter is armed, so one-time work may allocate here.
        // Later blocks are often longer than these 128 samples and still must not allocate.
        model->process(x.data(), y.data(), 128);
        tavrix::testing::ScopedAllocationCounter scope;
        for (int b = 0; b < 200; ++b) model->process(x.data(), y.data(), static_cast<size_t>(1 + (b * 37) % 300));
        EXPECT_EQ(scope.counts().allocations, 0) << layers << "x" << hidden;
        EXPECT_EQ(scope.counts().frees, 0);
    }
    // The matrix head of a model with several outputs, run on the core model directly.
    Json two = coreLstm(1, 8, 2);
    // Without the loader's wrapper, the caller must call prepare first and keep blocks within the
    // prepared 64 frames. The pointer arrays have to match the channels: one input, and two
    // outputs for the out argument of 2.
    auto dsp = nam::createDspFromJson(two);
    dsp->prepare(48000.0, 64);
    std::vector<float> x(64, 0.1f), y0(64), y1(64);
    const float* in[1] = {x.data()};
    float* out[2] = {y0.data(), y1.data()};
    tavrix::testing::ScopedAllocationCounter scope;
    for (int b = 0; b < 50; ++b) dsp->process(in, out, 64);
    EXPECT_EQ(scope.counts().allocations, 0);
}

// Refusing a hostile file never asks for more than a small amount of memory at once: sizes and
// weight counts are bounded before anything is allocated.
TEST(NamModelAllocations, RefusingHostileFilesStaysSmall) {
    tavrix::initialiseEngineLibrary();
    auto lstm = [](Json config, size_t weights) {
        return Json{{"version", "0.5.5"}, {"architecture", "LSTM"}, {"config", config},
                    {"weights", std::vector<float>(weights, 0.1f)}};
    };
    // The sizes are 64-bit so that 4000000000 reaches the file intact; as a signed 32-bit integer
    // it would turn into -294967296.
    auto config = [](int64_t layers, int64_t input, int64_t hidden, int64_t in, int64_t out) {
        return Json{{"num_layers", layers}, {"input_size", input}, {"hidden_size", hidden}, {"in_channels", in},
                    {"out_channels", out}};
    };
    // The rows cover channel counts other than one, sizes too large alone or multiplied together,
    // a negative size, too few weights, a number given as text and a config that is not an object.
    // Ten weights stand against declared sizes that would need millions, so the small limit below
    // fails if a buffer is sized from the config first.
    const Json rows[] = {
        lstm(config(1, 1, 4, 1, 2), 200),
        lstm(config(1, 2, 4, 2, 1), 200),
        lstm(config(1, 2, 4, 1, 1), 200),
        lstm(config(1, 1, 2000000000, 1, 1), 10),
        lstm(config(1, 1, 1024, 1, 1), 10),
        lstm(config(16, 256, 1024, 256, 256), 10),
        lstm(config(100000, 1, 4, 1, 1), 10),
        lstm(config(1, 1, -4, 1, 1), 10),
        lstm(config(1, 1, 4, 1, 4000000000LL), 10),
        lstm(config(1, 1, 4, 1, 1), 5),
        lstm(Json{{"num_layers", "16"}, {"input_size", 1}, {"hidden_size", 4}}, 10),
        lstm(Json::array(), 10),
    };
    for (const Json& row : rows) {
        const auto [refused, largest] = tavrix::testing::loadCountingLargestRequest(row, ".nam");
        // Reading a key from a const JSON object requires that the key exists, so a new row needs
        // a config entry too.
        EXPECT_TRUE(refused) << row["config"].dump();
        EXPECT_LT(largest, 1 << 20) << row["config"].dump();
    }
}

}  // namespace
