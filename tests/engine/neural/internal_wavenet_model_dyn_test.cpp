/*
 * Checks the run-time-sized WaveNet model against a reference, and checks its buffer layout and
 * its refusals. Generated NAM JSON goes through load(), and in the hand-over test through
 * buildModelFromJson() as well; noise then runs through process() and is compared with a
 * ReferenceWaveNet built from the same JSON. Streams are cut into blocks because layer histories
 * carry over between calls and the cuts must not be heard. Broken files raise ordinary exceptions,
 * while files with features this model lacks raise WaveNetFeatureRefused, and the tests keep the
 * two apart because the loader acts on the difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_models.h"
#include "engine/neural/support/test_helpers.h"
#include "neural/models/internal_wavenet_model_dyn.h"
#include "neural/models/model_loader.h"
#include "neural/models/nam_model.h"

namespace {

using tavrix::test::maxAbsDiff;

using namespace VazevaReviv;
using tavrix::test::Json;
using tavrix::test::ReferenceWaveNet;
namespace gen = tavrix::test;

// The seed fixes the whole vector, so a failing run can be repeated exactly.
std::vector<float> noise(size_t n, uint64_t seed) {
    gen::SeededRandom rng(seed);
    std::vector<float> x(n);
    for (float& v : x) v = rng.uniform(-0.8f, 0.8f);
    return x;
}

float maxAbs(const std::vector<float>& a) {
    float m = 0.0f;
    for (float v : a) m = std::max(m, std::fabs(v));
    return m;
}

// Goes straight to the WaveNet class, past the loader, so a refusal arrives as the model raised
// it. A false return becomes a null pointer, while exceptions pass through, which the refusal
// tests depend on. The model is given the address of the settings, so callers declare them first
// and keep them alive as long as the model.
std::unique_ptr<InternalWaveNetModelDyn> load(const Json& file, const ModelLoadSettings& settings) {
    auto model = std::make_unique<InternalWaveNetModelDyn>();
    model->setSettings(&settings);
    if (!model->loadNamJson(file)) return nullptr;
    return model;
}

// Blocks of seeded random sizes from 1 to 300 frames.
std::vector<float> runRandomBlocks(NeuralModel& model, const std::vector<float>& x, uint64_t seed) {
    gen::SeededRandom rng(seed);
    std::vector<float> y(x.size(), 0.0f);
    for (size_t pos = 0; pos < x.size();) {
        // The draw is cut to a whole number from 0 to 299, and adding 1 rules out an empty block,
        // which would never advance pos. The min trims the last block: with 40 samples left, a
        // draw of 173 runs 40.
        const size_t n = std::min<size_t>(1 + static_cast<size_t>(rng.uniform(0.0f, 299.99f)), x.size() - pos);
        model.process(x.data() + pos, y.data() + pos, n);
        pos += n;
    }
    return y;
}

// Two arrays of 13 layers each: every one of the 24 staggered starts is used, and the layer of
// dilation 1024 has a span longer than the rewind distance, so its copy overlaps itself.
Json staggeredFile() {
    gen::WaveNetArraySpec first;
    first.channels = 3;
    first.headSize = 2;
    first.kernelSizes = {3};
    first.dilations = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 1, 3};
    gen::WaveNetArraySpec second;
    // The arrays have to chain: input size 3 is the first array's channel count, and the 2
    // channels below equal its head size.
    second.inputSize = 3;
    second.channels = 2;
    second.headSize = 1;
    second.headBias = true;
    second.kernelSizes = {2};
    second.dilations = {1, 5, 9, 33, 100, 700, 1, 2, 4, 8, 16, 32, 64};
    return gen::makeNamWaveNet({first, second}, 77, "0.5.4", 0.3f);
}

TEST(InternalWaveNetModelDyn, TenSecondsOfNoiseInRandomBlocksMatchTheReference) {
    const Json file = staggeredFile();
    const ModelLoadSettings settings;
    auto model = load(file, settings);
    ASSERT_NE(model, nullptr);
    // Far longer than the longest history (2048 + 1536 + 64 = 3648 columns), so every layer
    // rewinds many times.
    const std::vector<float> x = noise(480000, 5);
    auto reference = ReferenceWaveNet::fromNam(file, ReferenceWaveNet::Activation::FastTanh);
    const std::vector<float> expected = reference.run(x);
    const std::vector<float> y = runRandomBlocks(*model, x, 11);
    // An almost silent reference would let any quiet output pass the next check.
    EXPECT_GT(maxAbs(expected), 1e-3f);
    EXPECT_LT(maxAbsDiff(y, expected), 2e-5f * std::max(1.0f, maxAbs(expected)));
}

// A limit from 1 to 64 is used as it stands, a larger one is cut to 64, and zero or a negative
// number gives 64 too.
TEST(InternalWaveNetModelDyn, ChunkSizeFollowsTheLargestBlock) {
    const Json file = gen::makeNamA1(8, 4, 3);
    const std::vector<float> x = noise(2000, 8);
    auto reference = ReferenceWaveNet::fromNam(file, ReferenceWaveNet::Activation::FastTanh);
    const std::vector<float> expected = reference.run(x);
    struct Case {
        int32_t maxBlockFrames;
        int64_t chunk;
    } cases[] = {{128, 64}, {32, 32}, {-1, 64}, {64, 64}, {1, 1}, {65, 64}, {0, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxBlockFrames);
        ModelLoadSettings settings;
        settings.maxBlockFrames = c.maxBlockFrames;
        // Each limit gets a fresh model, since history left from an earlier run would alter the
        // first outputs.
        auto model = load(file, settings);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->network()->maxFrames, c.chunk);
        std::vector<float> y(x.size());
        // Blocks of 128 exceed every chunk size here, so process() has to split them, for example
        // into four passes at chunk 32. The last block holds 80 samples (2000 - 15 x 128).
        for (size_t pos = 0; pos < x.size(); pos += 128) {
            model->process(x.data() + pos, y.data() + pos, std::min<size_t>(128, x.size() - pos));
        }
        EXPECT_LT(maxAbsDiff(y, expected), 2e-5f);
    }
}

// Pins the layout of the sliding histories. A buffer holds the layer's look-back, 1536 columns of
// running room and one 64-frame chunk. The position moves on with each chunk and returns to the
// look-back length once no further chunk fits. Each of these layers starts one chunk earlier than
// the layer before it, relative to its last slot, so they rewind at different times rather than
// all in one call.
TEST(InternalWaveNetModelDyn, HistoriesAndStaggeredStarts) {
    gen::WaveNetArraySpec spec;
    spec.channels = 2;
    spec.kernelSizes = {3};
    spec.dilations = {512, 1, 2};
    const ModelLoadSettings settings;
    auto model = load(gen::makeNamWaveNet({spec}, 1), settings);
    ASSERT_NE(model, nullptr);
    // Held by reference, so the checks after process() see the moved positions.
    const auto& layers = model->network()->arrays[0].layers;
    // (3 - 1) x 512: kernel size 3 reaches back two dilations.
    EXPECT_EQ(layers[0].receptive, 1024);
    // 1024 look-back + 1536 running room + 64 for one chunk.
    EXPECT_EQ(layers[0].history.cols(), 2624);
    // The last slot: a 64-frame chunk written here ends exactly at column 2624.
    EXPECT_EQ(layers[0].position, 2560);
    // This layer looks back (3 - 1) x 1 = 2 frames and starts one chunk below its last slot, at
    // 1474.
    EXPECT_EQ(layers[1].position, 2 + 1536 - 64);
    EXPECT_EQ(layers[2].position, 4 + 1536 - 128);
    std::vector<float> x(64, 0.1f), y(64);
    model->process(x.data(), y.data(), 64);
    EXPECT_EQ(layers[0].position, 1024);  // rewound after its first chunk
    // One chunk on from 1474, so this layer now stands at its last slot, where layer 0 began.
    EXPECT_EQ(layers[1].position, 2 + 1536);
}

TEST(InternalWaveNetModelDyn, WeightCountOfTheOneArrayExample) {
    gen::WaveNetArraySpec one;
    one.channels = 16;
    one.headSize = 8;
    one.headBias = true;
    one.kernelSizes = {3};
    one.dilations = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    Json file = gen::makeNamWaveNet({one}, 4);
    // The input takes 1 x 16 = 16 weights. Each of the ten layers takes 3 x 16 x 16 + 16 for the
    // dilated convolution, 16 for the condition and 16 x 16 + 16 for the 1x1, together 1072. The
    // head takes 16 x 8 + 8 = 136, and one output scale ends the list: 16 + 10720 + 136 + 1 =
    // 10873.
    ASSERT_EQ(file["weights"].size(), 10873u);
    const ModelLoadSettings settings;
    EXPECT_NE(load(file, settings), nullptr);
    // The weights are a flat list without names, so a lost entry shifts all that follow, and the
    // total is what gives it away.
    file["weights"].erase(0);
    try {
        load(file, settings);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Wrong number of weights. Expected 10873 but got 10872");
    }
}

// Warm-up has to fill the histories with the network's response to silence. If it stopped short,
// layers with a long look-back would still be reading start-up columns and the output would drift
// during these frames.
TEST(InternalWaveNetModelDyn, SilenceAfterWarmUpGivesAConstantOutput) {
    const ModelLoadSettings settings;
    for (const Json& file : {gen::makeNamA1(8, 4, 9), staggeredFile()}) {
        auto model = load(file, settings);
        ASSERT_NE(model, nullptr);
        model->warmUp();
        std::vector<float> x(4000, 0.0f), y(4000);
        runRandomBlocks(*model, x, 3).swap(y);
        // Compared with the first sample rather than with zero, because biases can leave a steady
        // offset.
        for (size_t i = 1; i < y.size(); ++i) ASSERT_NEAR(y[i], y[0], 1e-6f) << i;
    }
}

TEST(InternalWaveNetModelDyn, QueriesKeepTheBaseAnswers) {
    const ModelLoadSettings settings;
    auto model = load(gen::makeNamA1(16, 8, 2), settings);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->implementationKind(), 0);
    EXPECT_EQ(model->warmUpSampleCount(), -1);
    EXPECT_FALSE(model->loadKerasJson(Json::object()));
}

// Files whose sizes do not chain, or lie outside the caps, are refused before anything is
// allocated or read out of bounds.
TEST(InternalWaveNetModelDyn, InconsistentSizesAreRefused) {
    // A pair that chains: 4 channels feed input size 4, and head size 3 feeds 3 channels. Each
    // edited case starts from it, so the expected message can be traced to one change.
    auto twoArrays = [] {
        gen::WaveNetArraySpec a;
        a.channels = 4;
        a.headSize = 3;
        gen::WaveNetArraySpec b;
        b.inputSize = 4;
        b.channels = 3;
        b.headSize = 1;
        b.headBias = true;
        return gen::makeNamWaveNet({a, b}, 3);
    };
    // Hands over the layer list of a fresh file by reference, so a change can edit one entry or
    // replace the whole list without touching other cases.
    auto with = [&](auto change) {
        Json f = twoArrays();
        change(f["config"]["layers"]);
        return f;
    };
    // Each layer is valid by itself and, with kernel size 1, looks back no frames. Its history
    // still needs running room, so it is the sum over 6000 layers that passes the cap.
    auto manyLayers = [] {
        gen::WaveNetArraySpec a;
        a.channels = 4;
        a.kernelSizes = {1};
        a.dilations.assign(6000, 1);
        return gen::makeNamWaveNet({a}, 1);
    };
    // Some changes break two rules, and the message shows which check comes first. Channels 0 in
    // array 0 also no longer match the input size 4 of array 1, yet the range error of array 0 is
    // expected. Dilation 2000000000 fits a 32-bit integer, but the look-back at kernel size 3 is
    // twice that and does not, so it must be worked out in a wider type.
    struct Case {
        const char* name;
        Json file;
        std::string message;
    } cases[] = {
        {"first input size 2", with([](Json& l) { l[0]["input_size"] = 2; }),
         "WaveNet layer array 0 has \"input_size\" 2; the first array takes the one input sample"},
        {"condition size 2", with([](Json& l) { l[1]["condition_size"] = 2; }),
         "WaveNet layer array 1 has \"condition_size\" 2; the condition is the one input sample"},
        {"second input size", with([](Json& l) { l[1]["input_size"] = 5; }),
         "WaveNet layer array 1 has \"input_size\" 5 but the array before it has 4 channels"},
        {"head size against channels", with([](Json& l) { l[0]["head_size"] = 2; }),
         "WaveNet layer array 1 has 3 channels but the array before it has \"head_size\" 2"},
        {"channels 0", with([](Json& l) { l[0]["channels"] = 0; }),
         "WaveNet layer array 0 channels 0 is out of range (1 to 256)"},
        {"channels 257", with([](Json& l) { l[0]["channels"] = 257; }), "channels 257 is out of range"},
        {"kernel 0", with([](Json& l) { l[1]["kernel_size"] = 0; }),
         "WaveNet layer array 1 kernel_size 0 is out of range (1 to 64)"},
        {"head size 0", with([](Json& l) { l[1]["head_size"] = 0; }), "head_size 0 is out of range"},
        {"dilation 0", with([](Json& l) { l[0]["dilations"][1] = 0; }),
         "WaveNet layer array 0 dilation 0 is out of range"},
        {"negative dilation", with([](Json& l) { l[0]["dilations"][0] = -4; }), "dilation -4 is out of range"},
        {"huge dilation", with([](Json& l) { l[0]["dilations"][0] = 2000000000; }), "looks back more than"},
        {"no dilations", with([](Json& l) { l[1]["dilations"] = Json::array(); }),
         "WaveNet layer array 1 has no \"dilations\""},
        {"no arrays", with([](Json& l) { l = Json::array(); }), "WaveNet config has no layer arrays"},
        {"dilations object", with([](Json& l) { l[0]["dilations"] = Json::object(); }), "type must be array, but is object"},
        {"array a number", with([](Json& l) { l[0] = 3; }), "cannot use at() with number"},
        {"no channels", with([](Json& l) { l[0].erase("channels"); }), "key 'channels' not found"},
        {"buffers beyond the cap", manyLayers(), "buffer values (at most"},
    };
    const ModelLoadSettings settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            load(c.file, settings);
            ADD_FAILURE() << "no error";
        } catch (const WaveNetFeatureRefused& e) {
            // Handled ahead of std::exception, because a broken file that came out as this type
            // would be handed on to the model core instead of being reported.
            ADD_FAILURE() << "refused as a feature: " << e.what();
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// What this model would play with the wrong maths is refused naming the key, and the loader
// hands the file to the model core when the core takes its version.
TEST(InternalWaveNetModelDyn, FilesItCannotPlayGoToTheModelCore) {
    tavrix::initialiseEngineLibrary();
    auto base = [] { return gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 6); };
    // Passes the whole file, not just the layer list, because the post-stack head sits beside that
    // list.
    auto with = [&](auto change) {
        Json f = base();
        change(f);
        return f;
    };
    gen::WaveNetArraySpec headed;
    headed.headKernel = 4;
    gen::WaveNetArraySpec perLayer;
    // Unlike sizes are refused, whereas {3, 3} further down is accepted because it says no more
    // than a single kernel size.
    perLayer.kernelSizes = {3, 2};
    gen::WaveNetArraySpec oneTapHead;
    oneTapHead.headKernel = 1;
    oneTapHead.headSize = 2;
    oneTapHead.headBias = true;
    struct Case {
        const char* name;
        Json file;
        const char* key;
    } cases[] = {
        {"gated", with([](Json& f) { f["config"]["layers"][0]["gated"] = true; }), "\"gated\""},
        {"ReLU", with([](Json& f) { f["config"]["layers"][0]["activation"] = "ReLU"; }), "\"activation\""},
        {"LeakyReLU objects",
         with([](Json& f) { f["config"]["layers"][0]["activation"] = Json::array({{{"type", "LeakyReLU"}}}); }),
         "\"activation\""},
        {"head of 4 taps", gen::makeNamWaveNet({headed}, 6), "\"kernel_size\""},
        {"kernel sizes per layer", gen::makeNamWaveNet({perLayer}, 6), "\"kernel_sizes\""},
        {"post-stack head", with([](Json& f) { f["config"]["head"] = Json::object({{"kernel_size", 1}}); }),
         "post-stack \"head\""},
    };
    const ModelLoadSettings settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            load(c.file, settings);
            ADD_FAILURE() << "accepted";
        } catch (const WaveNetFeatureRefused& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
        // Through the loader: the model core gets the file and plays it, or refuses it on its own
        // terms (these files are shaped for this model, not always consistent for the core's).
        Json file = c.file;
        try {
            auto model = buildModelFromJson(&settings, file, ".nam", false);
            // The cast shows which class took the file; a model of another kind fails here.
            EXPECT_NE(dynamic_cast<NAMModel*>(model.get()), nullptr);
        } catch (const WaveNetFeatureRefused& e) {
            ADD_FAILURE() << "not handed on: " << e.what();
        } catch (const std::exception&) {
        }
        // A version the core does not take keeps the refusal.
        Json old = c.file;
        old["version"] = "0.4.0";
        // Only the version differs from the file handed on above, so the version alone decides,
        // and the refusal must reach the caller with its type intact.
        EXPECT_THROW(buildModelFromJson(&settings, old, ".nam", false), WaveNetFeatureRefused);
    }
    // Tanh named either way, as text or object, kernel sizes equal to the one kernel size, a one-tap
    // head object and a null post-stack head all play here.
    for (const Json& file :
         {with([](Json& f) { f["config"]["layers"][0]["activation"] = "Fasttanh"; }),
          with([](Json& f) { f["config"]["layers"][0]["activation"] = Json::array({{{"type", "Tanh"}}}); }),
          with([](Json& f) { f["config"]["layers"][0].erase("activation"); }),
          with([](Json& f) { f["config"]["layers"][0]["kernel_sizes"] = {3, 3}; }), gen::makeNamWaveNet({oneTapHead}, 6)}) {
        auto model = load(file, settings);
        ASSERT_NE(model, nullptr);
        // The reference reads the same altered file, so a variant that loads but is played
        // differently shows up as a difference.
        auto reference = ReferenceWaveNet::fromNam(file, ReferenceWaveNet::Activation::FastTanh);
        const std::vector<float> x = noise(500, 2);
        std::vector<float> y(x.size());
        model->process(x.data(), y.data(), x.size());
        EXPECT_LT(maxAbsDiff(y, reference.run(x)), 2e-5f);
    }
}

}  // namespace
