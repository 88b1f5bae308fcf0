/*
 * Checks that the fixed-size WaveNet models neither allocate nor free while processing, first
 * called directly and then inside the amplifier node. Both tests generate model files with random
 * weights, so no model data has to be supplied. The direct test names the implementation to build
 * and needs only a weight count, while the node test writes a full configuration to disk because
 * the loader picks the implementation from it. In both, loading and a first warm-up or fade stay
 * outside the counting scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/library_init.h"
#include "engine/alloc/allocation_counter.h"
#include "engine/neural/support/temp_dir.h"
#include "neural/models/fixed_wavenet/fixed_wavenet.h"
#include "neural/models/fixed_wavenet/fixed_wavenet_shapes.h"
#include "neural/models/model_loader.h"
#include "nodes/nam_amplifier_node.h"

namespace {

using Json = nlohmann::json;
using namespace VazevaReviv;
using MI = ModelImplementation;
namespace fs = VazevaReviv::fixed_shapes;

// The fixed-size models read nothing of the file but its metadata and its weights.
Json weightsOnly(int64_t count, unsigned seed) {
    // A fixed seed repeats the same weights from run to run, so a failure can be reproduced.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-0.2f, 0.2f);
    std::vector<float> w(static_cast<size_t>(count));
    for (float& v : w) v = value(rng);
    // The layer list stays empty here; shapeFile replaces the whole config when the loader has to
    // recognise a shape.
    return Json{{"version", "0.5.4"},
                {"architecture", "WaveNet"},
                {"sample_rate", 48000},
                {"config", {{"layers", Json::array()}}},
                {"weights", w}};
}

TEST(FixedWaveNetAllocations, NoneInProcessingForEveryShape) {
    // Comes before any model is built or loaded, in both tests.
    tavrix::initialiseEngineLibrary();
    const std::pair<MI, int64_t> shapes[] = {
        {MI::FixedA1_16_8, fs::A1_16_8::kWeights}, {MI::FixedA1_12_6, fs::A1_12_6::kWeights},
        {MI::FixedA1_8_4, fs::A1_8_4::kWeights},   {MI::FixedA1_4_2, fs::A1_4_2::kWeights},
        {MI::FixedA2_3, fs::A2_3::kWeights},       {MI::FixedA2_8, fs::A2_8::kWeights},
    };
    for (auto [implementation, count] : shapes) {
        ModelLoadSettings settings;
        Json file = weightsOnly(count, 3);
        // Names the implementation outright, so the empty layer list does not matter, but the file
        // must hold the weight count of that shape.
        auto model = buildNamModelAs(implementation, settings, file);
        ASSERT_NE(model, nullptr);
        model->warmUp();
        // The longest block is 1 + 699 = 700 frames, exactly the size of these buffers.
        std::vector<float> x(700), y(700);
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.02f * static_cast<float>(i));
        tavrix::testing::ScopedAllocationCounter scope;
        // Enough frames for every ring to rewind several times, in awkward block sizes.
        for (int b = 0; b < 300; ++b) model->process(x.data(), y.data(), static_cast<size_t>(1 + (b * 37) % 700));
        // A repeated warm-up is held to the same rule, as the counter is still armed.
        model->warmUp();
        EXPECT_EQ(scope.counts().allocations, 0) << implementationName(implementation);
        EXPECT_EQ(scope.counts().frees, 0) << implementationName(implementation);
    }
}

// A complete file of one compiled shape: the configuration the loader routes by, random weights.
Json shapeFile(bool a2, int channels, int headSize, unsigned seed) {
    // The two-array shapes have 20 layers either way: 10 and 10 from the full table, or 7 and 13
    // from the short and long ones.
    const std::vector<int> full{1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    const std::vector<int> shortTable{1, 2, 4, 8, 16, 32, 64};
    const std::vector<int> longTable{128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    const std::vector<int> a2Table{1, 3, 7, 17, 41, 101, 239};
    Json layers;
    int64_t count = 1;
    const int64_t c = channels, h = headSize;
    if (a2) {
        std::vector<int> dilations, kernels;
        for (int r = 0; r < 2; ++r) dilations.insert(dilations.end(), a2Table.begin(), a2Table.end());
        dilations.push_back(1);
        dilations.push_back(13);
        dilations.insert(dilations.end(), a2Table.begin(), a2Table.end());
        // Indices 14 and 15 are the dilations 1 and 13 added after two rounds of the seven-entry
        // table; these two layers get kernel size 15, the other 21 get 6.
        for (size_t d = 0; d < dilations.size(); ++d) kernels.push_back(d == 14 || d == 15 ? 15 : 6);
        layers = Json::array({Json{{"input_size", 1}, {"condition_size", 1}, {"channels", channels}, {"head_size", 1},
                                   {"head_bias", true}, {"kernel_sizes", kernels}, {"dilations", dilations},
                                   {"activation", "LeakyReLU"}, {"gated", false}}});
        // For 3 channels a layer takes 72 weights with kernel 6 and 153 with kernel 15, so 21 * 72
        // + 2 * 153 = 1818. The next line adds 52, and with the initial 1 the total is 1871.
        for (int k : kernels) count += c * c * (k + 1) + 3 * c;
        count += c + 16 * c + 1;
    } else {
        auto array = [](int input, int width, int head, bool bias, const std::vector<int>& dilations) {
            return Json{{"input_size", input}, {"condition_size", 1}, {"channels", width}, {"head_size", head},
                        {"head_bias", bias},   {"kernel_size", 3},     {"dilations", dilations},
                        {"activation", "Tanh"}, {"gated", false}};
        };
        const auto& first = channels == 16 ? full : shortTable;
        const auto& second = channels == 16 ? full : longTable;
        // The arrays are chained: the second takes the first one's channels as input and has the
        // first one's head size as its width.
        layers = Json::array({array(1, channels, headSize, false, first), array(channels, headSize, 1, true, second)});
        // c * c * 4 is the kernel size 3 plus one, like k + 1 in the other branch. For 16 channels
        // and head size 8 this line adds 10864 and the next 2937, which with the initial 1 makes
        // 13802.
        count += c + static_cast<int64_t>(first.size()) * (c * c * 4 + 3 * c) + c * h;
        count += c * h + static_cast<int64_t>(second.size()) * (h * h * 4 + 3 * h) + h + 1;
    }
    Json file = weightsOnly(count, seed);
    file["config"] = Json{{"layers", layers}, {"head", nullptr}, {"head_scale", 0.02}};
    return file;
}

// Each shape as a user model file in the amp node: once the new model has faded in, blocks of
// awkward sizes allocate and free nothing.
TEST(FixedWaveNetAllocations, NoneInTheAmpNodeForEveryShape) {
    tavrix::initialiseEngineLibrary();
    // channels and headSize must describe the shape that implementation names, or the routing
    // check below fails. shapeFile does not use headSize when a2 is set.
    struct Row {
        MI implementation;
        bool a2;
        int channels, headSize;
    };
    const Row rows[] = {{MI::FixedA1_16_8, false, 16, 8}, {MI::FixedA1_12_6, false, 12, 6},
                        {MI::FixedA1_8_4, false, 8, 4},   {MI::FixedA1_4_2, false, 4, 2},
                        {MI::FixedA2_3, true, 3, 1},      {MI::FixedA2_8, true, 8, 1}};
    tavrix::test::TempDir dir;
    const tavrix::AudioConfig config{48000.0, 128, 2};
    for (const Row& row : rows) {
        const std::string name = implementationName(row.implementation);
        const auto path = dir / ("shape" + std::to_string(static_cast<int>(row.implementation)) + ".nam");
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // on disk before it is loaded.
        std::ofstream(path) << shapeFile(row.a2, row.channels, row.headSize, 5).dump();
        tavrix::dsp::nodes::NamAmplifierNode node;
        {
            // The loader routes the file to the fixed-size model of its shape.
            auto slot = node.loadUserModelSlot(path, false, config);
            ASSERT_TRUE(slot->loaded) << name;
            // The cast gives null if the loader chose some other kind of model, which would make
            // the counts below say nothing about this shape.
            auto* fixed = dynamic_cast<FixedWaveNetModel*>(slot->model.get());
            ASSERT_NE(fixed, nullptr) << name;
            EXPECT_EQ(fixed->implementation(), row.implementation) << name;
        }
        node.prepare(config);
        node.selectUserModelFile(path, false);
        // The reload is called here on the test's own thread and must succeed before any block
        // runs, so loading stays out of the count.
        ASSERT_TRUE(node.reloadPendingModel()) << name;
        std::vector<float> left(128), right(128);
        float* channels[2] = {left.data(), right.data()};
        tavrix::AudioBufferView view;
        view.channels = channels;
        view.channelCount = 2;
        auto run = [&](int blocks) {
            for (int b = 0; b < blocks; ++b) {
                // 37 and 128 share no factor, so 128 blocks take every length from 1 to 128 once,
                // and the 400 counted blocks use each at least three times.
                view.frameCount = 1 + (b * 37) % 128;
                for (int i = 0; i < 128; ++i) left[i] = right[i] = 0.3f * std::sin(0.05f * static_cast<float>(b * 128 + i));
                node.process(view);
            }
        };
        run(100);  // the fade from the first model to the file's
        tavrix::testing::ScopedAllocationCounter scope;
        run(400);  // every ring rewinds several times
        EXPECT_EQ(scope.counts().allocations, 0) << name;
        EXPECT_EQ(scope.counts().frees, 0) << name;
        // The counts would be zero even if the output had turned into NaN or infinity, so the
        // samples are checked separately.
        for (float v : left) ASSERT_TRUE(std::isfinite(v)) << name;
    }
}

}  // namespace
