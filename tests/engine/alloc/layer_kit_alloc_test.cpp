/*
 * Checks that models built from JSON layer lists run without touching the heap, and that files
 * declaring oversized layers are refused cheaply. Small builders assemble complete model files in
 * memory from sine-patterned and constant weights, and the loader turns them into models. One test
 * arms an allocation counter once loading is over and then processes blocks; the other passes
 * oversized files to a shared helper and looks at the largest single request. Both initialise the
 * engine library before they load anything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/library_init.h"
#include "engine/alloc/allocation_counter.h"
#include "engine/alloc/model_refusal.h"
#include "neural/models/model_loader.h"

namespace {

using Json = nlohmann::json;

// The running index starts at 1, so table(2, 3, s) takes its angles from 0.7 to 4.2 and the first
// entry is not zero. The values are the same in every run, without a random generator.
Json table(int rows, int cols, float scale) {
    Json t = Json::array();
    for (int r = 0; r < rows; ++r) {
        Json row = Json::array();
        for (int c = 0; c < cols; ++c) row.push_back(scale * std::sin(0.7f * static_cast<float>(r * cols + c + 1)));
        t.push_back(row);
    }
    return t;
}
Json flat(int n, float v) { return Json(std::vector<float>(static_cast<size_t>(n), v)); }
// Keys in extra are written last, so one named type, shape or weights would replace the value set
// here.
Json layer(const char* type, int size, Json weights, Json extra = Json::object()) {
    Json l{{"type", type}, {"shape", {nullptr, size}}, {"weights", weights}};
    for (auto it = extra.begin(); it != extra.end(); ++it) l[it.key()] = it.value();
    return l;
}
Json doc(std::vector<Json> layers) { return Json{{"in_shape", {nullptr, 1}}, {"layers", layers}}; }

// Every layer type, each after a dense layer that spreads the sample over its input.
std::vector<std::pair<std::string, Json>> everyLayerType() {
    // These two frame the layers under test and fix their width: the 1x8 kernel spreads one sample
    // over eight values, and the 8x1 kernel of head folds eight values back into one.
    const Json dense8 = layer("dense", 8, {table(1, 8, 0.5f), flat(8, 0.1f)}, {{"activation", "tanh"}});
    const Json head = layer("dense", 1, {table(8, 1, 0.3f), flat(1, 0.0f)});
    const Json conv2dKernel = Json::array({Json::array({table(2, 2, 0.3f), table(2, 2, 0.2f)}),
                                           Json::array({table(2, 2, 0.1f), table(2, 2, 0.4f)})});
    // Weight shapes follow from the layer sizes. An LSTM of 16 has four gate blocks, hence 4 * 16
    // = 64 columns; a GRU of 8 has three, hence 24. The conv1d with 2 groups has 8 / 2 = 4 input
    // rows for each of its 3 kernel steps, and the conv2d reads the 8 values as 2 filters of 4
    // features. The two recurrent files take the sample directly, without dense8.
    return {
        {"lstm", doc({layer("lstm", 16, {table(1, 64, 0.4f), table(16, 64, 0.2f), flat(64, 0.1f)}), layer("dense", 1, {table(16, 1, 0.3f), flat(1, 0.0f)})})},
        {"gru", doc({layer("gru", 8, {table(1, 24, 0.4f), table(8, 24, 0.2f), table(2, 24, 0.1f)}), head})},
        {"conv1d", doc({dense8, layer("conv1d", 8, {Json::array({table(4, 8, 0.2f), table(4, 8, 0.3f), table(4, 8, 0.1f)}), flat(8, 0.0f)},
                                      {{"kernel_size", 3}, {"dilation", 4}, {"groups", 2}, {"activation", "relu"}}), head})},
        {"conv2d", doc({dense8, layer("conv2d", 8, {conv2dKernel, flat(2, 0.1f)},
                                      {{"kernel_size_time", 2}, {"kernel_size_feature", 2}, {"dilation", 2}, {"strides", 1},
                                       {"num_filters_in", 2}, {"num_features_in", 4}, {"num_filters_out", 2},
                                       {"padding", "same"}, {"activation", "sigmoid"}}), head})},
        {"norms and activations", doc({dense8, layer("batchnorm", 8, {flat(8, 0.1f), flat(8, 2.0f)}, {{"epsilon", 0.001}}),
                                       layer("batchnorm2d", 8, {flat(2, 1.0f), flat(2, 0.0f), flat(2, 0.1f), flat(2, 2.0f)},
                                             {{"epsilon", 0.001}, {"num_filters_in", 2}, {"num_features_in", 4}}),
                                       layer("prelu", 8, {Json::array({flat(1, 0.2f)})}),
                                       layer("activation", 8, Json::array(), {{"activation", "elu"}}),
                                       layer("activation", 8, Json::array(), {{"activation", "softmax"}}), head})},
    };
}

TEST(LayerKitAllocations, NoneInProcessAfterLoad) {
    tavrix::initialiseEngineLibrary();
    for (auto& [name, file] : everyLayerType()) {
        VazevaReviv::ModelLoadSettings settings;
        settings.lstmLoadMode = 1;
        auto model = VazevaReviv::buildModelFromJson(&settings, file, ".json", true);
        ASSERT_NE(model, nullptr) << name;
        std::vector<float> x(300), y(300);
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.02f * static_cast<float>(i));
        // Armed after the model and both buffers exist, so their allocations stay out of the
        // counts.
        tavrix::testing::ScopedAllocationCounter scope;
        // Block lengths run 1, 38, 75 and on, wrapping at 300, so short and long blocks mix and
        // none passes the end of the buffers.
        for (int b = 0; b < 100; ++b) model->process(x.data(), y.data(), static_cast<size_t>(1 + (b * 37) % 300));
        model->warmUp();
        EXPECT_EQ(scope.counts().allocations, 0) << name;
        EXPECT_EQ(scope.counts().frees, 0) << name;
        // Zero allocations would mean little if the network had run off to infinity or NaN.
        for (float v : y) ASSERT_TRUE(std::isfinite(v)) << name;
    }
}

// Sizes of 10^9 and their products are refused before anything large is allocated.
TEST(LayerKitAllocations, RefusingHugeSizesStaysSmall) {
    tavrix::initialiseEngineLibrary();
    const Json conv1d{{"kernel_size", 2}, {"dilation", 1000000000}};
    // Some rows are large in one number, others only in a product: 65536 * 65536 is 2^32, which
    // wraps to 0 in 32 bits, and 60000 * 60000 is 3.6 * 10^9, beyond a signed 32-bit integer.
    const Json rows[] = {
        doc({layer("dense", 1000000000, Json::array({Json::array()}))}),
        doc({layer("lstm", 1000000000, Json::array())}),
        doc({layer("gru", 60000, Json::array())}),
        doc({layer("conv1d", 4, Json::array(), conv1d)}),
        doc({layer("conv1d", 4, Json::array(), {{"kernel_size", 1000000000}, {"dilation", 1}})}),
        doc({layer("conv2d", 1, Json::array(), {{"kernel_size_time", 1000}, {"kernel_size_feature", 1}, {"dilation", 1000000},
                                                {"strides", 1}, {"num_filters_in", 1}, {"num_features_in", 1},
                                                {"num_filters_out", 1}, {"padding", "valid"}})}),
        Json{{"in_shape", {nullptr, nullptr, 1000000000, 1000000000}}, {"layers", {layer("dense", 1, Json::array())}}},
        doc({layer("dense", 65536, Json::array({Json::array()})), layer("dense", 65536, Json::array({Json::array()}))}),
    };
    for (const Json& row : rows) {
        // The helper takes the row by value, so that copy is made before its counter starts. A row
        // counts as refused only when the exception carries a message.
        const auto [refused, largest] = tavrix::testing::loadCountingLargestRequest(row, ".json");
        EXPECT_TRUE(refused) << row.dump();
        EXPECT_LT(largest, 1 << 20) << row.dump();
    }
}

}  // namespace
