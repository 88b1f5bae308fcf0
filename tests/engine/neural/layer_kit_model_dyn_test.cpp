/*
 * Drives the layer kit model with Keras-style JSON, mostly through the factory, and checks what it
 * computes, reports and refuses. buildKeras() is the usual way in, and its LSTM mode decides
 * whether a plain LSTM file goes to InternalLSTMModelDyn or to the layer kit. Outputs are compared
 * with hand-worked numbers, a reference layer stack or the other LSTM implementation. Recurrent
 * and convolution layers carry state from call to call, so two models can be compared only when
 * both have seen the same frames before. Bad files must end in an exception whose text points to
 * the cause.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_models.h"
#include "engine/neural/support/temp_dir.h"
#include "engine/neural/support/test_helpers.h"
#include "neural/models/internal_lstm_model_dyn.h"
#include "neural/models/layer_kit_model_dyn.h"
#include "neural/models/model_loader.h"

namespace {

using tavrix::test::runBlocks;

using namespace VazevaReviv;
using tavrix::test::Json;
using tavrix::test::TempDir;
namespace gen = tavrix::test;

// Builds through the same factory as real files, after the library is initialised. For a plain
// LSTM file, mode 0 gives the run-time-sized LSTM and mode 1 the layer kit; the dense file and the
// mixed stack below land in the layer kit even with mode 0. The settings are a local that ends
// with this call, so tests must not reach for them through the model.
std::unique_ptr<NeuralModel> buildKeras(Json file, int32_t lstmLoadMode = 1, bool warmUp = false,
                                        const std::string& extension = ".json") {
    tavrix::initialiseEngineLibrary();
    ModelLoadSettings settings;
    settings.lstmLoadMode = lstmLoadMode;
    return buildModelFromJson(&settings, file, extension, warmUp);
}

// A sine of peak 0.5 plus noise of up to 0.2, so samples stay within about 0.7. The seed is fixed
// and each sample takes one draw, so a shorter signal is the beginning of a longer one.
std::vector<float> lightNoiseSignal(size_t n) {
    std::vector<float> x(n);
    gen::SeededRandom rng(7);
    for (size_t i = 0; i < n; ++i) x[i] = 0.5f * std::sin(0.05f * static_cast<float>(i)) + 0.2f * rng.uniform(-1.0f, 1.0f);
    return x;
}

TEST(LayerKitModelDyn, DenseFileMetadataAndKind) {
    // One weight of 2 and a bias of 0.5, so the model computes y = 2x + 0.5.
    Json file = Json::parse(R"({"in_shape": [null, 1], "layers": [{"type": "dense", "shape": [null, 1],
                                "weights": [[[2.0]], [0.5]]}]})");
    auto model = buildKeras(file, 0);
    ASSERT_NE(dynamic_cast<LayerKitModelDyn*>(model.get()), nullptr);
    EXPECT_EQ(model->implementationKind(), 1);
    // The file names no gains or rate, so these three are the defaults: 0 dB, 48000 Hz and 12 dBu.
    EXPECT_EQ(model->recommendedOutputDb(), 0.0f);
    EXPECT_EQ(model->sampleRate(), 48000.0f);
    EXPECT_EQ(model->rigInputLevelDbu(), 12.0f);
    // The settings that buildKeras() passed in are gone by now, so the model must hold no pointer
    // to them.
    EXPECT_EQ(model->settings(), nullptr);
    const std::vector<float> x{-1.0f, 0.0f, 0.25f, 3.0f};
    std::vector<float> y(x.size());
    model->process(x.data(), y.data(), x.size());
    // Exact comparison works because these inputs, and the results -1.5, 0.5, 1 and 6.5, have
    // exact float values.
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(y[i], 2.0f * x[i] + 0.5f);

    // Gain and rate are written as JSON integers here and must still be read as floats.
    file["out_gain"] = 6;
    file["samplerate"] = 44100;
    file["in_gain"] = 3.0;
    model = buildKeras(file, 0);
    EXPECT_EQ(model->recommendedOutputDb(), 6.0f);
    EXPECT_EQ(model->sampleRate(), 44100.0f);
    // The rig level of 12 less the file's in_gain of 3.
    EXPECT_EQ(model->inputLevelCorrectionDb(), 9.0f);
    // The reported rate is information only: the model still maps each sample the same way.
    model->process(x.data(), y.data(), x.size());
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(y[i], 2.0f * x[i] + 0.5f);
}

// The reader gives an empty stack for "layers": []; the model never holds one.
TEST(LayerKitModelDyn, EmptyStackIsRefused) {
    // Calls the model directly, because through the factory an empty list fails earlier with
    // another message, as the "empty layers" row below shows.
    LayerKitModelDyn model;
    EXPECT_THROW(
        {
            try {
                model.loadKerasJson(gen::makeKerasModel(1, {}));
            } catch (const std::runtime_error& e) {
                // The text is checked here and the exception thrown on, so that EXPECT_THROW can
                // check its type as well.
                EXPECT_NE(std::string(e.what()).find("no layers"), std::string::npos) << e.what();
                throw;
            }
        },
        std::runtime_error);
    // A refused load leaves no half-built stack behind, and the calls below have to return with a
    // null one.
    EXPECT_EQ(model.stack(), nullptr);
    std::vector<float> x(8, 0.5f), y(8, 7.0f);
    model.process(x.data(), y.data(), x.size());  // nothing to run: the output is left alone
    model.warmUp();
}

// Warm-up is compared with doing the same by hand: the cold model is fed 2048 zeros and its output
// dropped. Both then hold the same layer state, so the same signal in the same blocks has to give
// identical samples, with no tolerance.
TEST(LayerKitModelDyn, WarmUpRuns2048SilentFrames) {
    // The convolution and the GRU both keep past frames, so a warm-up of another length could
    // leave a different state.
    const Json file = gen::makeKerasModel(1, {gen::kerasConv1d(1, 3, 3, 4, 1, 1, "tanh"), gen::kerasGru(3, 4, 2),
                                              gen::kerasDense(4, 1, 3)});
    auto warmed = buildKeras(file, 1, true);
    auto cold = buildKeras(file, 1, false);
    std::vector<float> silence(2048, 0.0f), sink(2048);
    cold->process(silence.data(), sink.data(), silence.size());
    const std::vector<float> x = lightNoiseSignal(500);
    EXPECT_EQ(runBlocks(*warmed, x), runBlocks(*cold, x));
}

// Every layer type in one file plays through the factory in awkward blocks like the reference.
TEST(LayerKitModelDyn, EveryLayerTypeMatchesTheReference) {
    // Widths have to chain from one sample back to one sample. Dense opens 1 to 8, the layers up
    // to the PReLU keep 8 values (the 2-D ones read them as 2 channels of 4 features), then the
    // GRU gives 5, the LSTM 4, softmax keeps 4 and the last dense layer returns 1. The PReLU has a
    // single slope for all 8 values, which is accepted, while two slopes for three values are
    // refused further down.
    const Json file = gen::makeKerasModel(
        1, {gen::kerasDense(1, 8, 1, "elu"), gen::kerasBatchNorm(8, 2), gen::kerasConv1d(8, 8, 2, 3, 4, 3, "relu"),
            gen::kerasConv2d(2, 2, 4, 2, 2, 1, 1, false, 8, 4, "sigmoid"), gen::kerasBatchNorm2d(2, 4, 5),
            gen::kerasPrelu(8, {0.3f}), gen::kerasGru(8, 5, 6), gen::kerasLstm(5, 4, 7),
            gen::kerasActivation(4, "softmax"), gen::kerasDense(4, 1, 8, "tanh")});
    for (const char* ext : {".json", ".aidax"}) {
        // Mode 0 must not pull this file away from the layer kit just because an LSTM is among its
        // layers.
        auto model = buildKeras(file, 0, false, ext);
        ASSERT_NE(dynamic_cast<LayerKitModelDyn*>(model.get()), nullptr);
        // Built anew for each extension, since the reference carries recurrent state from run to
        // run too.
        auto ref = gen::ReferenceLayerStack::fromKeras(file);
        const std::vector<float> x = lightNoiseSignal(1200);
        const auto y = runBlocks(*model, x);
        const auto expected = ref.run(x);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], expected[i], 2e-5f) << ext << " frame " << i;
    }
}

// The same Keras LSTM file on the run-time-sized LSTM (rational tanh, measured below against
// std::tanh) and on the layer library (Eigen's tanh, within 2e-5 of the exact reference in the other
// tests). Each cell step adds at most one tanh error and two sigmoid errors (half a tanh error each)
// to h; the bound allows four tanh errors, and the measured difference is about 1.2 of one.
TEST(LayerKitModelDyn, AgreesWithTheRunTimeSizedLstm) {
    float worstTanh = 0.0f;
    // Covers -8 to 8 in steps of 0.002.
    for (int i = -4000; i <= 4000; ++i) {
        const float v = static_cast<float>(i) * 0.002f;
        worstTanh = std::max(worstTanh, std::fabs(gen::referenceFastTanh(v) - std::tanh(v)));
    }
    // The limit for the LSTM comparison is a multiple of this measured error, so the error itself
    // is fenced in: below 1e-3 the limit stays under 4e-3, and above 1e-4 the two functions are
    // known to differ.
    EXPECT_GT(worstTanh, 1e-4f);
    EXPECT_LT(worstTanh, 1e-3f);

    const Json file = gen::makeKerasLstm(2, 16, 31);
    // The same file and warm-up for both; only the load mode differs, and the casts below confirm
    // that it picked two different classes.
    auto dyn = buildKeras(file, 0, true);
    auto kit = buildKeras(file, 1, true);
    ASSERT_NE(dynamic_cast<InternalLSTMModelDyn*>(dyn.get()), nullptr);
    ASSERT_NE(dynamic_cast<LayerKitModelDyn*>(kit.get()), nullptr);
    const std::vector<float> x = lightNoiseSignal(48000);
    const auto a = runBlocks(*dyn, x);
    const auto b = runBlocks(*kit, x);
    float worst = 0.0f;
    for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    // The models run side by side for 48000 frames, each on its own recurrent state, so an error
    // that built up over time would pass this limit too.
    EXPECT_LT(worst, 4.0f * worstTanh);
    EXPECT_GT(worst, 0.0f);  // the two really are different approximations
}

// Hostile and malformed files: each is refused with a message, never a crash or a read out of bounds.
TEST(LayerKitModelDyn, MalformedFilesAreRefused) {
    using Mutate = std::function<Json()>;
    // Wraps a list of layers into a whole file; in is the width of the model input, which is above
    // 1 only in the row whose first layer is too wide.
    const auto model = [](std::vector<Json> layers, int in = 1) { return gen::makeKerasModel(in, layers); };
    // Sets one key on the first of two dense layers. The pair fits before the edit (1 to 3, then 3
    // to 1), so the refusal comes from the value that was put in.
    const auto denseWith = [&](const char* key, Json value) {
        Json d = gen::kerasDense(1, 3, 1);
        d[key] = value;
        return model({d, gen::kerasDense(3, 1, 2)});
    };
    struct Row {
        const char* name;
        // A function rather than a finished file, so a row's JSON is built only when its turn
        // comes, inside the try block.
        Mutate file;
        // An excerpt that must appear somewhere in the exception text.
        const char* message;
    };
    // Expected counts follow from the layer sizes: an LSTM of 2 units has 4 x 2 = 8 bias values,
    // so erasing one leaves 7. The two cap rows carry almost no data, so their totals must come
    // from the declared sizes before weights are read. Kernel 64 at dilation 1048576 looks back 63
    // x 1048576, about 66 million frames, for each of 64 channels. Two dense layers of 4096 need
    // 4096 x 4096, about 16.8 million weights, for the second one alone.
    const Row rows[] = {
        {"short dense bias", [&] { Json f = model({gen::kerasDense(1, 3, 1)}); f["layers"][0]["weights"][1].erase(0); return f; },
         "dense bias holds 2 values, expected 3"},
        {"long dense bias", [&] { Json f = model({gen::kerasDense(1, 3, 1)}); f["layers"][0]["weights"][1].push_back(1.0); return f; },
         "dense bias holds 4 values"},
        {"short lstm bias", [&] { Json f = model({gen::kerasLstm(1, 2, 1), gen::kerasDense(2, 1, 2)}); f["layers"][0]["weights"][2].erase(0); return f; },
         "lstm bias holds 7 values, expected 8"},
        {"long conv1d bias", [&] { Json f = model({gen::kerasConv1d(1, 2, 2, 1, 1, 1)}); f["layers"][0]["weights"][1].push_back(0.0); return f; },
         "conv1d bias holds 3"},
        {"prelu slopes", [&] { return model({gen::kerasDense(1, 3, 1), gen::kerasPrelu(3, {0.1f, 0.2f})}); }, "prelu slopes holds 2"},
        {"batchnorm list", [&] { Json f = model({gen::kerasDense(1, 3, 1), gen::kerasBatchNorm(3, 2)}); f["layers"][1]["weights"][3].erase(0); return f; },
         "variance holds 2"},
        {"conv2d bias", [&] { Json f = model({gen::kerasDense(1, 4, 1), gen::kerasConv2d(1, 2, 4, 1, 1, 1, 1, true, 8, 2)}); f["layers"][1]["weights"][1].erase(0); return f; },
         "conv2d bias holds 1"},
        {"nested table larger than the layer", [&] { Json f = model({gen::kerasDense(1, 3, 1)}); f["layers"][0]["weights"][0].push_back(f["layers"][0]["weights"][0][0]); return f; },
         "invalid vector subscript"},
        {"conv2d kernel short", [&] { Json f = model({gen::kerasDense(1, 4, 1), gen::kerasConv2d(1, 2, 4, 2, 1, 1, 1, true, 8, 2)}); f["layers"][1]["weights"][0].erase(1); return f; },
         "invalid vector subscript"},
        {"unknown activation", [&] { return denseWith("activation", "swish"); }, "layer 0 (\"dense\"): unknown activation \"swish\""},
        {"unknown activation layer", [&] { return model({gen::kerasActivation(1, "gelu")}); }, "unknown activation \"gelu\""},
        {"conv2d wider than the layer before", [&] { return model({gen::kerasDense(1, 4, 1), gen::kerasConv2d(2, 1, 4, 1, 1, 1, 1, true, 4, 2)}); },
         "layer 1 (\"conv2d\"): reads 8 values, the layer before gives 4"},
        {"batchnorm2d wider than the layer before", [&] { return model({gen::kerasDense(1, 4, 1), gen::kerasBatchNorm2d(2, 3, 2)}); },
         "reads 6 values, the layer before gives 4"},
        {"activation wider than the layer before", [&] { return model({gen::kerasDense(1, 2, 1), gen::kerasActivation(5, "tanh")}); },
         "reads 5 values"},
        {"empty layers", [&] { return model({}); }, "array index 0 is out of range"},
        {"empty in_shape", [&] { Json f = model({gen::kerasDense(1, 1, 1)}); f["in_shape"] = Json::array(); return f; },
         "\"in_shape\" is an empty list"},
        {"empty shape", [&] { Json f = model({gen::kerasDense(1, 1, 1)}); f["layers"][0]["shape"] = Json::array(); return f; },
         "\"shape\" is an empty list"},
        {"only an unknown layer", [&] { return model({Json{{"type", "dropout"}, {"shape", 1}, {"weights", Json::array()}}}); }, "no layers"},
        {"groups not dividing", [&] { return model({gen::kerasDense(1, 4, 1), gen::kerasConv1d(4, 6, 2, 1, 4, 2)}); },
         "groups 4 do not divide the channel counts 4 and 6"},
        {"zero groups", [&] { Json f = model({gen::kerasConv1d(1, 2, 2, 1, 1, 1)}); f["layers"][0]["groups"] = 0; return f; }, "groups 0"},
        {"Kf wider than M", [&] { return model({gen::kerasDense(1, 4, 1), gen::kerasConv2d(1, 1, 4, 1, 5, 1, 1, false, 4, 2)}); },
         "feature kernel 5 is wider than the 4 features"},
        {"zero size", [&] { return denseWith("shape", Json::array({nullptr, 0})); }, "size 0 is out of range"},
        {"negative size", [&] { return denseWith("shape", -3); }, "size -3 is out of range"},
        {"zero dilation", [&] { Json f = model({gen::kerasConv1d(1, 2, 2, 1, 1, 1)}); f["layers"][0]["dilation"] = {0}; return f; },
         "\"dilation\" 0 is out of range"},
        {"negative kernel", [&] { Json f = model({gen::kerasConv1d(1, 2, 2, 1, 1, 1)}); f["layers"][0]["kernel_size"] = -2; return f; },
         "\"kernel_size\" -2 is out of range"},
        {"zero stride", [&] { Json f = model({gen::kerasDense(1, 4, 1), gen::kerasConv2d(1, 1, 4, 1, 1, 1, 1, true, 4, 2)}); f["layers"][1]["strides"] = {0}; return f; },
         "\"strides\" 0 is out of range"},
        {"size 1e9", [&] { return denseWith("shape", 1000000000); }, "size 1000000000 is out of range"},
        {"dilation 1e9", [&] { Json f = model({gen::kerasConv1d(1, 2, 2, 1, 1, 1)}); f["layers"][0]["dilation"] = 1000000000; return f; },
         "\"dilation\" 1000000000 is out of range"},
        {"in_shape 1e9 squared", [&] { Json f = model({gen::kerasDense(1, 1, 1)}); f["in_shape"] = {nullptr, nullptr, 1000000000, 1000000000}; return f; },
         "out of range"},
        {"conv1d ring too large", [&] { Json f = model({gen::kerasDense(1, 64, 1), gen::kerasConv1d(64, 1, 64, 1, 1, 2)}); f["layers"][1]["dilation"] = 1 << 20; f["layers"][1]["weights"][0] = Json::array(); return f; },
         "buffer values"},
        {"weights too many", [&] { Json big{{"type", "dense"}, {"shape", 4096}, {"weights", Json::array({Json::array()})}}; return model({big, big}); },
         "weights (at most"},
        {"type not text", [&] { Json f = model({gen::kerasDense(1, 1, 1)}); f["layers"][1] = f["layers"][0]; f["layers"][1]["type"] = 3; return f; },
         "type must be string"},
        {"shape text", [&] { return denseWith("shape", "8"); }, "type must be number"},
        {"weight text", [&] { Json f = model({gen::kerasDense(1, 1, 1)}); f["layers"][0]["weights"][0][0][0] = "x"; return f; }, "type must be number"},
        {"weights an object", [&] { Json f = model({gen::kerasDense(1, 1, 1)}); f["layers"][0]["weights"] = Json::object(); return f; }, "cannot use at()"},
        {"bias a number", [&] { Json f = model({gen::kerasDense(1, 1, 1)}); f["layers"][0]["weights"][1] = 0.5; return f; }, "dense bias must be a list"},
        {"layer not an object", [&] { Json f = model({gen::kerasDense(1, 1, 1)}); f["layers"].push_back(4); return f; }, "cannot use at()"},
        {"missing weights", [&] { Json f = model({gen::kerasDense(1, 1, 1)}); f["layers"][0].erase("weights"); return f; }, "key 'weights' not found"},
        {"missing conv1d bias", [&] { Json f = model({gen::kerasConv1d(1, 2, 2, 1, 1, 1)}); f["layers"][0]["weights"].erase(1); return f; }, "array index 1 is out of range"},
        {"first layer wider than one value", [&] { return model({gen::kerasDense(4, 1, 1)}, 4); },
         "layer 0 reads 4 values per frame, but the model gives it one sample"},
        {"conv2d shape mismatch", [&] { return model({gen::kerasDense(1, 4, 1), gen::kerasConv2d(1, 2, 4, 1, 1, 1, 1, true, 7, 2)}); },
         "yields no layer stack"},
        {"in_shape not a list", [&] { Json f = model({gen::kerasDense(1, 1, 1)}); f["in_shape"] = 1; return f; }, "yields no layer stack"},
    };
    for (const Row& row : rows) {
        // Stays empty if the file loads, so the text check at the end of the loop fails as well.
        std::string message;
        try {
            // Warm-up is on, so a bad file that got past the checks would also be run here and not
            // merely built.
            auto m = buildKeras(row.file(), 1, true);
            ADD_FAILURE() << row.name << ": loaded";
        } catch (const std::exception& e) {
            // Catching std::exception takes in the JSON library's own errors, such as a missing
            // key or a wrong type, next to the messages of the layer checks.
            message = e.what();
        }
        // The row name is printed with the text that was received, since all rows share this one
        // check.
        EXPECT_NE(message.find(row.message), std::string::npos) << row.name << ": " << message;
    }
}

}  // namespace
