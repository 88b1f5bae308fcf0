#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/library_init.h"
#include "engine/alloc/allocation_counter.h"
#include "neural/models/fixed_wavenet/fixed_wavenet.h"
#include "neural/models/fixed_wavenet/fixed_wavenet_shapes.h"
#include "neural/models/model_loader.h"

namespace {

using Json = nlohmann::json;
using namespace VazevaReviv;
using MI = ModelImplementation;
namespace fs = VazevaReviv::fixed_shapes;

// The fixed-size models read nothing of the file but its metadata and its weights.
Json weightsOnly(int64_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-0.2f, 0.2f);
    std::vector<float> w(static_cast<size_t>(count));
    for (float& v : w) v = value(rng);
    return Json{{"version", "0.5.4"},
                {"architecture", "WaveNet"},
                {"sample_rate", 48000},
                {"config", {{"layers", Json::array()}}},
                {"weights", w}};
}

TEST(FixedWaveNetAllocations, NoneInProcessingForEveryShape) {
    tavrix::initialiseEngineLibrary();
    const std::pair<MI, int64_t> shapes[] = {
        {MI::FixedA1_16_8, fs::A1_16_8::kWeights}, {MI::FixedA1_12_6, fs::A1_12_6::kWeights},
        {MI::FixedA1_8_4, fs::A1_8_4::kWeights},   {MI::FixedA1_4_2, fs::A1_4_2::kWeights},
        {MI::FixedA2_3, fs::A2_3::kWeights},       {MI::FixedA2_8, fs::A2_8::kWeights},
    };
    for (auto [implementation, count] : shapes) {
        ModelLoadSettings settings;
        Json file = weightsOnly(count, 3);
        auto model = buildNamModelAs(implementation, settings, file);
        ASSERT_NE(model, nullptr);
        model->warmUp();
        std::vector<float> x(700), y(700);
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.02f * static_cast<float>(i));
        tavrix::testing::ScopedAllocationCounter scope;
        // Enough frames for every ring to rewind several times, in awkward block sizes.
        for (int b = 0; b < 300; ++b) model->process(x.data(), y.data(), static_cast<size_t>(1 + (b * 37) % 700));
        model->warmUp();
        EXPECT_EQ(scope.counts().allocations, 0) << implementationName(implementation);
        EXPECT_EQ(scope.counts().frees, 0) << implementationName(implementation);
    }
}

}  // namespace
