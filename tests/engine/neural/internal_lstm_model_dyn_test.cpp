/*
 * Builds LSTM models of freely chosen size from generated NAM and Keras files and holds them
 * against a reference model made from the same file. Further tests pin down where each file value
 * lands, what warm-up and empty blocks do to the state, and which Keras files are refused. The
 * block kernels are compared with the network's own step function: one model runs process in
 * blocks, a second, loaded from the same file, is stepped sample by sample, and outputs and states
 * must agree. The state carries over between calls, so each comparison needs fresh models.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_models.h"
#include "engine/neural/support/temp_dir.h"
#include "engine/neural/support/test_helpers.h"
#include "neural/models/fast_math.h"
#include "neural/models/internal_lstm_model_dyn.h"
#include "neural/models/model_loader.h"

namespace {

using tavrix::test::maxAbsDiff;
using tavrix::test::testSignal;
using tavrix::test::runBlocks;

using namespace VazevaReviv;
using tavrix::test::Json;
namespace gen = tavrix::test;

// The extension tells the loader which format the JSON has: ".nam" or ".json" for Keras.
std::unique_ptr<NeuralModel> build(Json file, const std::string& ext, const ModelLoadSettings& s) {
    return buildModelFromJson(&s, file, ext, false);
}

TEST(InternalLstmModelDyn, FastTanhMatchesTheFormula) {
    for (float x : {-20.0f, -3.0f, -0.5f, 0.0f, 1e-3f, 0.7f, 2.5f, 40.0f}) {
        // The formula must be met exactly, while true tanh is met only to 0.01, since the formula
        // is an approximation.
        EXPECT_EQ(VazevaReviv::fastTanh(x), gen::referenceFastTanh(x)) << x;
        EXPECT_NEAR(VazevaReviv::fastTanh(x), std::tanh(x), 1e-2f) << x;
        EXPECT_EQ(VazevaReviv::fastSigmoid(x), gen::referenceFastSigmoid(x)) << x;
    }
    EXPECT_EQ(VazevaReviv::fastSigmoid(0.0f), 0.5f);
}

TEST(InternalLstmModelDyn, NamFilesMatchTheReference) {
    const std::vector<float> x = testSignal(3000);
    const ModelLoadSettings s;
    const int shapes[][2] = {{1, 1}, {1, 16}, {2, 8}, {3, 5}, {1, 24}, {2, 16}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape[0] << "x" << shape[1]);
        const Json file = gen::makeNamLstm(shape[0], shape[1], 10 + shape[0] * 100 + shape[1]);
        auto model = build(file, ".nam", s);
        ASSERT_NE(model, nullptr);
        auto reference = gen::ReferenceLstm::fromNam(file);
        EXPECT_LT(maxAbsDiff(runBlocks(*model, x), reference.run(x)), 2e-5f);
    }
}

TEST(InternalLstmModelDyn, KerasFilesMatchTheReference) {
    const std::vector<float> x = testSignal(2000);
    const ModelLoadSettings s;
    for (const auto& [layers, hidden] : {std::pair{1, 16}, std::pair{2, 8}, std::pair{3, 3}}) {
        SCOPED_TRACE(testing::Message() << layers << "x" << hidden);
        const Json file = gen::makeKerasLstm(layers, hidden, 5 + layers);
        auto model = build(file, ".json", s);
        ASSERT_NE(model, nullptr);
        auto* lstm = dynamic_cast<InternalLSTMModelDyn*>(model.get());
        ASSERT_NE(lstm, nullptr);
        // A Keras file states its layers one by one, so the count shows that none was dropped.
        EXPECT_EQ(lstm->network()->layerCount, layers);
        auto reference = gen::ReferenceLstm::fromKeras(file);
        EXPECT_LT(maxAbsDiff(runBlocks(*model, x), reference.run(x)), 2e-5f);
    }
}

TEST(InternalLstmModelDyn, WeightsLoadBitExactlyInFileOrder) {
    const Json file = gen::makeNamLstm(2, 3, 4);
    gen::TempDir dir;
    // Going through a real file also tests that writing the numbers as text and reading them back
    // keeps each float exactly.
    gen::writeModelFile(dir / "m.nam", file);
    const ModelLoadSettings s;
    auto model = loadModelFile(&s, dir / "m.nam", false);
    auto* lstm = dynamic_cast<InternalLSTMModelDyn*>(model.get());
    ASSERT_NE(lstm, nullptr);
    const auto w = file["weights"].get<std::vector<float>>();
    const DynLstmNetwork& net = *lstm->network();
    // Layer 0: 12 x 4 weights row by row, then 12 biases, 3 h, 3 c.
    EXPECT_EQ(net.layers[0].weights(0, 0), w[0]);
    EXPECT_EQ(net.layers[0].weights(0, 1), w[1]);
    // Rows are the 4 * 3 gate rows and columns the input followed by the three hidden values, so
    // the second row starts at w[4].
    EXPECT_EQ(net.layers[0].weights(1, 0), w[4]);
    EXPECT_EQ(net.layers[0].weights(11, 3), w[47]);
    EXPECT_EQ(net.layers[0].bias(0), w[48]);
    // Slot 0 of xh holds the input sample and the hidden values begin at slot 1, which is why the
    // first stored h, w[60], lands at xh(1). The cell values follow at w[63].
    EXPECT_EQ(net.layers[0].xh(1), w[60]);
    EXPECT_EQ(net.layers[0].cell(2), w[65]);
    // Layer 1 starts after 48 + 12 + 6 = 66 values: 12 x 6 weights.
    EXPECT_EQ(net.layers[1].weights(2, 5), w[66 + 2 * 6 + 5]);
    EXPECT_EQ(net.headWeights(2), w[w.size() - 2]);
    EXPECT_EQ(net.headBias, w.back());
}

TEST(InternalLstmModelDyn, WeightCountForOneLayerOfSixteen) {
    // 64 rows of 17 weights, 64 biases and 2 * 16 starting values make 1184; the head adds 16
    // weights and a bias.
    EXPECT_EQ(InternalLSTMModelDyn::namWeightCount(1, 16), 1201);
    // A further layer sees 16 inputs instead of one, so its rows have 32 weights: 64 * 32 + 64 +
    // 32 = 2144 more.
    EXPECT_EQ(InternalLSTMModelDyn::namWeightCount(2, 16), 1201 + 16 * (4 * 32 + 6));
}

TEST(InternalLstmModelDyn, AllZeroNetworkOutputsItsHeadBias) {
    Json file = gen::makeNamLstm(2, 8, 1);
    // This clears the starting state too. With zero gate sums the new cell content is tanh(0) = 0,
    // so cell and hidden values stay at zero and the head adds nothing to its bias. The value
    // 0.375 has an exact float form, which allows the exact comparison.
    for (auto& w : file["weights"]) w = 0.0;
    file["weights"].back() = 0.375;
    const ModelLoadSettings s;
    auto model = build(file, ".nam", s);
    const std::vector<float> x = testSignal(500);
    for (float y : runBlocks(*model, x)) ASSERT_EQ(y, 0.375f);
}

TEST(InternalLstmModelDyn, WarmUpEqualsTwoThousandSilentSamples) {
    const Json file = gen::makeNamLstm(2, 6, 8);
    const ModelLoadSettings s;
    auto warmed = build(file, ".nam", s);
    auto manual = build(file, ".nam", s);
    warmed->warmUp();
    // Warm-up is matched by 2048 zero samples. The following outputs are compared exactly, so the
    // two states may not differ in any way that reaches the output.
    const std::vector<float> silence(2048, 0.0f);
    (void)runBlocks(*manual, silence);
    const std::vector<float> x = testSignal(200);
    EXPECT_EQ(runBlocks(*warmed, x), runBlocks(*manual, x));
}

TEST(InternalLstmModelDyn, ZeroFramesLeaveTheStateAlone) {
    const Json file = gen::makeNamLstm(1, 4, 3);
    const ModelLoadSettings s;
    auto a = build(file, ".nam", s);
    auto b = build(file, ".nam", s);
    float dummy = 0.0f;
    // If the empty call changed the state, even by one step, the outputs of a and the untouched b
    // would part.
    a->process(&dummy, &dummy, 0);
    const std::vector<float> x = testSignal(64);
    EXPECT_EQ(runBlocks(*a, x), runBlocks(*b, x));
}

// Both vector widths where this processor runs the wide one, the build's own width otherwise.
std::vector<bool> lstmKernelWidths() {
    // The wide kernel may be chosen only where the processor has the instructions, so the tests
    // ask here before passing true to chooseKernel.
    if (DynLstmNetwork::wideVectorsAvailable()) return {false, true};
    return {false};
}

// The block kernels for the common hidden sizes against the network's own one-sample step, which
// runs the gate product and the activations one value at a time: equal within float rounding,
// the states included, whatever the block sizes and vector width.
TEST(InternalLstmModelDyn, BlockKernelsMatchTheSampleStep) {
    const ModelLoadSettings s;
    const std::vector<float> x = testSignal(1500, 17);
    const int shapes[][2] = {{1, 4}, {1, 8}, {1, 16}, {2, 16}, {3, 16}, {1, 24}, {3, 8}, {1, 32}, {2, 12}};
    // Of these, 7 leaves a short last block (1500 = 214 * 7 + 2) and 1500 takes the whole signal
    // at once. The state has to pass correctly from one block to the next in both cases.
    const size_t blockSizes[] = {1, 7, 64, 256, 1500};
    for (bool wide : lstmKernelWidths()) {
        for (const auto& shape : shapes) {
            for (size_t block : blockSizes) {
                SCOPED_TRACE(testing::Message() << shape[0] << "x" << shape[1] << " in blocks of " << block
                                                << (wide ? ", wide vectors" : ""));
                const Json file = gen::makeNamLstm(shape[0], shape[1], 40 + shape[0] * 7 + shape[1]);
                auto fast = build(file, ".nam", s);
                auto plain = build(file, ".nam", s);
                auto* fastLstm = dynamic_cast<InternalLSTMModelDyn*>(fast.get());
                auto* plainLstm = dynamic_cast<InternalLSTMModelDyn*>(plain.get());
                ASSERT_NE(fastLstm, nullptr);
                ASSERT_NE(plainLstm, nullptr);
                // The kernel is chosen before the first sample, so the whole run uses one width.
                // network() gives a const pointer, hence the cast.
                const_cast<DynLstmNetwork*>(fastLstm->network())->chooseKernel(wide);
                std::vector<float> y(x.size()), reference(x.size());
                for (size_t pos = 0; pos < x.size(); pos += block) {
                    fast->process(x.data() + pos, y.data() + pos, std::min(block, x.size() - pos));
                }
                auto& net = const_cast<DynLstmNetwork&>(*plainLstm->network());
                // step is called directly on the second model's network, which bypasses process
                // and its block kernels.
                for (size_t i = 0; i < x.size(); ++i) reference[i] = net.step(x[i]);
                EXPECT_LT(maxAbsDiff(y, reference), 1e-5f);
                for (size_t k = 0; k < net.layers.size(); ++k) {
                    const DynLstmLayer& a = fastLstm->network()->layers[k];
                    const DynLstmLayer& b = net.layers[k];
                    EXPECT_LT((a.xh - b.xh).cwiseAbs().maxCoeff(), 1e-5f) << "layer " << k;
                    EXPECT_LT((a.cell - b.cell).cwiseAbs().maxCoeff(), 1e-5f) << "layer " << k;
                    EXPECT_LT((a.gates - b.gates).cwiseAbs().maxCoeff(), 1e-4f) << "layer " << k;
                }
            }
        }
    }
}

// Where the gate sums agree exactly (weights that are small powers of two on an input of eighths),
// the block kernels' activations give the one-sample step's values bit for bit.
TEST(InternalLstmModelDyn, BlockKernelActivationsAreTheScalarFormulas) {
    const ModelLoadSettings s;
    std::vector<float> x(400);
    // The samples are eighths from -1 to 1 in a scrambled order: i = 0 gives -8/8 and i = 1 gives
    // (37 % 17 - 8) / 8 = -5/8.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(static_cast<int>(i * 37 % 17) - 8) / 8.0f;
    for (bool wide : lstmKernelWidths()) {
        for (int hidden : {8, 16, 24, 32}) {
            SCOPED_TRACE(testing::Message() << hidden << (wide ? ", wide vectors" : ""));
            Json file = gen::makeNamLstm(1, hidden, 3);
            // Input column and biases only: every gate sum is one exact product plus a bias.
            size_t pos = 0;
            for (int r = 0; r < 4 * hidden; ++r) {
                for (int col = 0; col < 1 + hidden; ++col) {
                    // Input weights are quarters from -3/4 to 3/4 and the recurrent ones are zero.
                    // The products are then multiples of 1/32, which a float holds exactly: row 0
                    // with the sample -1 gives 0.75, and its bias of -2/8 makes the sum 0.5, in
                    // whatever order it is added up.
                    file["weights"][pos++] = col == 0 ? static_cast<double>((r % 7) - 3) / 4.0 : 0.0;
                }
            }
            for (int r = 0; r < 4 * hidden; ++r) file["weights"][pos++] = static_cast<double>((r % 5) - 2) / 8.0;
            auto fast = build(file, ".nam", s);
            auto plain = build(file, ".nam", s);
            auto* plainLstm = dynamic_cast<InternalLSTMModelDyn*>(plain.get());
            ASSERT_NE(plainLstm, nullptr);
            auto& net = const_cast<DynLstmNetwork&>(*plainLstm->network());
            const_cast<DynLstmNetwork*>(dynamic_cast<InternalLSTMModelDyn*>(fast.get())->network())->chooseKernel(wide);
            std::vector<float> y(x.size());
            fast->process(x.data(), y.data(), x.size());
            const auto* fastNet = dynamic_cast<InternalLSTMModelDyn*>(fast.get())->network();
            for (size_t i = 0; i < x.size(); ++i) (void)net.step(x[i]);
            // Only the states are asked to be equal here, after 400 samples. A rounding difference
            // in an activation would stay in the cell and be fed on from sample to sample.
            for (int j = 0; j < hidden; ++j) {
                ASSERT_EQ(fastNet->layers[0].cell(j), net.layers[0].cell(j)) << j;
                ASSERT_EQ(fastNet->layers[0].xh(1 + j), net.layers[0].xh(1 + j)) << j;
            }
        }
    }
}

// Every small hidden size runs a vector kernel (the odd ones on zero-padded weights), equal to the
// one-sample step within float rounding, the states included, in blocks of every usual size.
TEST(InternalLstmModelDyn, EverySmallHiddenSizeRunsABlockKernelEqualToTheSampleStep) {
    const ModelLoadSettings s;
    const std::vector<float> x = testSignal(4096, 23);
    const size_t blockSizes[] = {1, 64, 128, 256, 4096};
    std::vector<std::pair<int, int>> shapes;
    // All sizes from 1 to 32 with one layer, then three odd sizes with more layers, where one
    // layer's padded output is the next one's input.
    for (int hidden = 1; hidden <= 32; ++hidden) shapes.emplace_back(1, hidden);
    for (const auto& extra : {std::pair{2, 7}, std::pair{3, 5}, std::pair{2, 13}}) shapes.push_back(extra);
    for (const auto& [layers, hidden] : shapes) {
        const Json file = gen::makeNamLstm(layers, hidden, 70 + layers * 5 + hidden);
        auto plain = build(file, ".nam", s);
        auto* plainLstm = dynamic_cast<InternalLSTMModelDyn*>(plain.get());
        ASSERT_NE(plainLstm, nullptr);
        auto& net = const_cast<DynLstmNetwork&>(*plainLstm->network());
        std::vector<float> reference(x.size());
        // The step does not depend on block size or vector width, so one reference run per shape
        // serves all the combinations below.
        for (size_t i = 0; i < x.size(); ++i) reference[i] = net.step(x[i]);
        for (bool wide : lstmKernelWidths()) {
            for (size_t block : blockSizes) {
                SCOPED_TRACE(testing::Message() << layers << "x" << hidden << " in blocks of " << block
                                                << (wide ? ", wide vectors" : ""));
                auto fast = build(file, ".nam", s);
                auto* fastNet = const_cast<DynLstmNetwork*>(dynamic_cast<InternalLSTMModelDyn*>(fast.get())->network());
                fastNet->chooseKernel(wide);
                // The kernel works at the hidden size or at a larger, padded one; a smaller one
                // would leave hidden values out.
                EXPECT_GE(fastNet->kernelHiddenSize(), hidden);
                std::vector<float> y(x.size());
                for (size_t pos = 0; pos < x.size(); pos += block) {
                    fast->process(x.data() + pos, y.data() + pos, std::min(block, x.size() - pos));
                }
                EXPECT_LT(maxAbsDiff(y, reference), 1e-5f);
                for (size_t k = 0; k < net.layers.size(); ++k) {
                    const DynLstmLayer& a = fastNet->layers[k];
                    const DynLstmLayer& b = net.layers[k];
                    // Subtracting needs vectors of equal length, so the padding must not show in
                    // the layer's own xh, cell and gates.
                    EXPECT_LT((a.xh - b.xh).cwiseAbs().maxCoeff(), 1e-5f) << "layer " << k;
                    EXPECT_LT((a.cell - b.cell).cwiseAbs().maxCoeff(), 1e-5f) << "layer " << k;
                    EXPECT_LT((a.gates - b.gates).cwiseAbs().maxCoeff(), 1e-4f) << "layer " << k;
                }
            }
        }
    }
}

TEST(InternalLstmModelDyn, KerasFilesItCannotRunAnswerFalse) {
    // One model takes the files in turn. A refusal has to come as false, not as an exception, and
    // must leave no network behind, so the next file starts from an empty model.
    InternalLSTMModelDyn model;
    struct Case {
        const char* name;
        Json file;
    };
    Json shortRecurrent = gen::makeKerasLstm(1, 4, 1);
    // A layer's tables are the input kernel, the recurrent kernel and the bias, in this order.
    // Removing a row leaves three of the four hidden values with recurrent weights.
    shortRecurrent["layers"][0]["weights"][1].erase(2);
    Json shortBias = gen::makeKerasLstm(1, 4, 1);
    shortBias["layers"][0]["weights"][2].erase(0);
    Json twoInputs = gen::makeKerasModel(2, {gen::kerasLstm(2, 4, 1), gen::kerasDense(4, 1, 2)});
    // The layers fit together, 1 to 4 to 5 to 1, so the unequal hidden sizes are the sole reason
    // for refusal: the network uses one size throughout.
    Json mixedSizes = gen::makeKerasModel(1, {gen::kerasLstm(1, 4, 1), gen::kerasLstm(4, 5, 2), gen::kerasDense(5, 1, 3)});
    Json noDenseBias = gen::makeKerasModel(1, {gen::kerasLstm(1, 4, 1), gen::kerasDense(4, 1, 2, "", false)});
    Json missingTable = gen::makeKerasLstm(1, 4, 1);
    missingTable["layers"][0]["weights"].erase(2);
    const Case cases[] = {
        {"one layer", gen::makeKerasModel(1, {gen::kerasLstm(1, 4, 1)})},
        {"last not dense", gen::makeKerasModel(1, {gen::kerasLstm(1, 4, 1), gen::kerasLstm(4, 4, 2)})},
        {"gru in between", gen::makeKerasModel(1, {gen::kerasLstm(1, 4, 1), gen::kerasGru(4, 4, 2), gen::kerasDense(4, 1, 3)})},
        {"short recurrent kernel", shortRecurrent},
        {"short bias", shortBias},
        {"two inputs", twoInputs},
        {"hidden sizes differ", mixedSizes},
        {"dense without bias", noDenseBias},
        {"missing weight table", missingTable},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(model.loadKerasJson(c.file)) << c.name;
        EXPECT_EQ(model.network(), nullptr) << c.name;
    }
    // After the refusals the same model still loads a good file.
    EXPECT_TRUE(model.loadKerasJson(gen::makeKerasLstm(1, 4, 1)));
}

}  // namespace
