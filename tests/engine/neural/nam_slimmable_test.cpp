#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/library_init.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_models.h"
#include "engine/neural/support/reference_wavenet.h"
#include "engine/neural/support/test_helpers.h"
#include "neural/models/model_loader.h"
#include "neural/models/nam_model.h"
#include "neural/nam/activations.h"
#include "neural/nam/container.h"
#include "neural/nam/model_file.h"
#include "neural/nam/slimmable_wavenet.h"
#include "neural/nam/wavenet.h"
#include "neural/nam/wavenet_config.h"

// The model core's resizable models: the container nested in another model file, the slimmable
// WaveNet, and the core adapter's scale.
namespace {

using tavrix::test::errorOf;

using tavrix::test::Json;
namespace gen = tavrix::test;
using nam::container::ContainerModel;
using nam::slimmable_wavenet::SlimmableWavenet;

std::vector<float> noise(size_t n, uint64_t seed = 5) {
    gen::SeededRandom rng(seed);
    std::vector<float> x(n);
    for (float& v : x) v = rng.uniform(-0.6f, 0.6f);
    return x;
}

// Processes x in blocks of `block` frames.
std::vector<float> runDsp(nam::DSP& dsp, const std::vector<float>& x, size_t block = 64) {
    std::vector<float> y(x.size());
    for (size_t pos = 0; pos < x.size(); pos += block) {
        const float* in[1] = {x.data() + pos};
        float* out[1] = {y.data() + pos};
        dsp.process(in, out, static_cast<int32_t>(std::min(block, x.size() - pos)));
    }
    return y;
}

std::vector<float> prepareAndRun(nam::DSP& dsp, const std::vector<float>& x) {
    dsp.prepare(48000.0, 64);
    return runDsp(dsp, x);
}

// ---------------------------------------------------------------------------------------------
// Weights written tensor by tensor from the value of each element's position, so that the leading
// rows and columns of a tensor of the full network hold exactly the values of the same tensor of
// a narrower network: the narrow file's weights are the hand-sliced full weights.

float elementValue(uint64_t tensor, int64_t r, int64_t c, int64_t k) {
    uint64_t h = tensor * 0x9E3779B97F4A7C15ULL + static_cast<uint64_t>(r) * 0xBF58476D1CE4E5B9ULL +
                 static_cast<uint64_t>(c) * 0x94D049BB133111EBULL + static_cast<uint64_t>(k) * 0x2545F4914F6CDD1DULL;
    h ^= h >> 31;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    return (static_cast<float>(h >> 40) / 16777216.0f * 2.0f - 1.0f) * 0.3f;
}

class PositionalWeights {
public:
    void dense(int64_t in, int64_t out, bool bias) {
        const uint64_t id = tensor_++;
        for (int64_t r = 0; r < out; ++r) {
            for (int64_t c = 0; c < in; ++c) values_.push_back(elementValue(id, r, c, 0));
        }
        const uint64_t biasId = tensor_++;
        if (bias) {
            for (int64_t r = 0; r < out; ++r) values_.push_back(elementValue(biasId, r, 0, 0));
        }
    }
    void convolution(int64_t in, int64_t out, int64_t taps) {
        const uint64_t id = tensor_++;
        for (int64_t r = 0; r < out; ++r) {
            for (int64_t c = 0; c < in; ++c) {
                for (int64_t k = 0; k < taps; ++k) values_.push_back(elementValue(id, r, c, k));
            }
        }
        const uint64_t biasId = tensor_++;
        for (int64_t r = 0; r < out; ++r) values_.push_back(elementValue(biasId, r, 0, 0));
    }
    std::vector<float> finish(float headScale) {
        values_.push_back(headScale);
        return values_;
    }

private:
    uint64_t tensor_ = 0;
    std::vector<float> values_;
};

// The file's weight order for the keys the configurations below use.
std::vector<float> positionalWeights(const Json& config) {
    PositionalWeights w;
    for (const Json& a : config["layers"]) {
        const int64_t C = a["channels"], D = a["condition_size"];
        const int64_t B = a.value("bottleneck", C);
        const bool layer1x1 = !a.contains("layer1x1") || a["layer1x1"]["active"].get<bool>();
        const bool head1x1 = a.contains("head1x1") && a["head1x1"]["active"].get<bool>();
        const int64_t H1 = head1x1 ? a["head1x1"]["out_channels"].get<int64_t>() : C;
        w.dense(a["input_size"], C, false);
        const size_t layers = a["dilations"].size();
        for (size_t j = 0; j < layers; ++j) {
            const bool doubled = a.contains("gating_mode") && a["gating_mode"][j] != "none";
            const int64_t Bw = doubled ? 2 * B : B;
            w.convolution(C, Bw, a["kernel_size"]);
            w.dense(D, Bw, false);
            if (layer1x1) w.dense(B, C, true);
            if (head1x1) w.dense(B, H1, true);
            const std::pair<const char*, int64_t> films[] = {
                {"conv_pre_film", C},         {"conv_post_film", Bw},      {"input_mixin_pre_film", D},
                {"input_mixin_post_film", Bw}, {"activation_pre_film", Bw}, {"activation_post_film", B},
                {"layer1x1_post_film", C},     {"head1x1_post_film", H1}};
            for (const auto& [name, width] : films) {
                if (!a.contains(name) || a[name] == Json(false)) continue;
                const bool shift = a[name].value("shift", true);
                w.dense(D, (shift ? 2 : 1) * width, true);
            }
        }
        w.dense(head1x1 ? H1 : B, a["head"]["out_channels"], a["head"]["bias"]);
    }
    return w.finish(0.8f);
}

Json slimmable(const std::vector<int>& allowed) {
    return {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", allowed}}}};
}

// Two slimmable arrays; the first has a bottleneck below its channels, a gated and a blended
// layer, a head 1x1 and modulations with and without shift.
Json slimConfig() {
    Json a0 = gen::generalLayerArray(1, 1, 6, 4, {1, 2, 4}, 3);
    a0["bottleneck"] = 4;
    a0["gating_mode"] = {"none", "gated", "blended"};
    a0["head1x1"] = {{"active", true}, {"out_channels", 3}, {"groups", 1}};
    a0["conv_post_film"] = Json::object();
    a0["input_mixin_pre_film"] = {{"shift", false}};
    a0["activation_post_film"] = {{"shift", true}};
    a0["layer1x1_post_film"] = Json::object();
    a0["head1x1_post_film"] = {{"shift", false}};
    a0["slimmable"] = slimmable({2, 4, 6});
    Json a1 = gen::generalLayerArray(6, 1, 4, 1, {1, 3}, 2);
    a1["slimmable"] = slimmable({2, 4});
    return {{"layers", {a0, a1}}, {"head_scale", 0.5}};
}

// The same network narrowed by hand to t0 and t1 channels, without the slimming objects.
Json narrowConfig(int t0, int t1) {
    Json c = slimConfig();
    Json& a0 = c["layers"][0];
    Json& a1 = c["layers"][1];
    a0.erase("slimmable");
    a1.erase("slimmable");
    a0["channels"] = t0;
    a0["bottleneck"] = std::max(1, t0 * 4 / 6);
    a0["head"]["out_channels"] = t1;
    a1["input_size"] = t0;
    a1["channels"] = t1;
    return c;
}

Json namFile(const Json& config, const std::string& version = "0.6.0") {
    return {{"version", version},
            {"architecture", "WaveNet"},
            {"config", config},
            {"sample_rate", 48000},
            {"weights", gen::floatArray(positionalWeights(config))}};
}

SlimmableWavenet& asSlim(const std::unique_ptr<nam::DSP>& dsp) {
    auto* slim = dynamic_cast<SlimmableWavenet*>(dsp.get());
    if (!slim) throw std::runtime_error("not a slimmable WaveNet");
    return *slim;
}

// One array of `channels` channels whose "slimmable" object is given.
Json oneArrayFile(int channels, const Json& slim) {
    Json a = gen::generalLayerArray(1, 1, channels, 1, {1, 2}, 2);
    a["slimmable"] = slim;
    return namFile({{"layers", {a}}, {"head_scale", 1.0}});
}

class NamSlimmable : public ::testing::Test {
protected:
    // "Tanh" is the fast tanh for the reference, as it is in the core once any adapter exists.
    void SetUp() override {
        tavrix::initialiseEngineLibrary();
        nam::activations::enableFastTanh();
    }
};

TEST_F(NamSlimmable, WeightWriterFollowsTheFileLayout) {
    for (const Json& config : {slimConfig(), narrowConfig(2, 2), narrowConfig(4, 2)}) {
        EXPECT_EQ(positionalWeights(config).size(), gen::ReferenceGeneralWaveNet::weightCount(config));
    }
}

TEST_F(NamSlimmable, SizesPickChannelCountsAndBreakpoints) {
    auto slim = nam::createDspFromJson(oneArrayFile(16, slimmable({4, 8, 16})), false);
    struct Row {
        double size;
        int32_t channels;
    } rows[] = {{0.0, 4},  {0.3, 4},  {0.34, 8}, {0.66, 8}, {0.67, 16}, {1.0, 16},
                {-2.0, 4}, {7.0, 16}, {std::numeric_limits<double>::quiet_NaN(), 16}};
    for (const Row& row : rows) {
        EXPECT_EQ(asSlim(slim).countsFor(row.size), std::vector<int32_t>{row.channels}) << row.size;
    }
    EXPECT_EQ(asSlim(slim).sizeBreakpoints(), (std::vector<double>{1.0 / 3.0, 2.0 / 3.0}));

    // Lists of 2 and 4 entries share the middle breakpoint.
    Json a0 = gen::generalLayerArray(1, 1, 4, 8, {1}, 2);
    a0["slimmable"] = slimmable({2, 4});
    Json a1 = gen::generalLayerArray(4, 1, 8, 1, {1}, 2);
    a1["slimmable"] = slimmable({1, 2, 4, 8});
    auto two = nam::createDspFromJson(namFile({{"layers", {a0, a1}}, {"head_scale", 1.0}}), false);
    EXPECT_EQ(asSlim(two).sizeBreakpoints(), (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_EQ(asSlim(two).countsFor(0.6), (std::vector<int32_t>{4, 4}));

    // Without kwargs every count from 1 up to the channels.
    auto all = nam::createDspFromJson(oneArrayFile(8, {{"method", "slice_channels_uniform"}}), false);
    EXPECT_EQ(asSlim(all).sizeBreakpoints().size(), 7u);
    EXPECT_EQ(asSlim(all).countsFor(0.0), std::vector<int32_t>{1});
    EXPECT_EQ(asSlim(all).countsFor(0.5), std::vector<int32_t>{5});
}

TEST_F(NamSlimmable, SlicedModelEqualsTheNarrowNetwork) {
    const Json full = namFile(slimConfig());
    const std::vector<float> x = noise(3000);
    struct Row {
        double size;
        int t0, t1;
    } rows[] = {{0.0, 2, 2}, {0.4, 4, 2}, {0.6, 4, 4}, {0.34, 4, 2}, {0.9, 6, 4}};
    for (const Row& row : rows) {
        auto slim = nam::createDspFromJson(full, false);
        const std::vector<int32_t> counts{row.t0, row.t1};
        ASSERT_EQ(asSlim(slim).countsFor(row.size), counts) << row.size;
        const Json narrow = namFile(narrowConfig(row.t0, row.t1));
        EXPECT_EQ(asSlim(slim).sliceWeights(counts), narrow["weights"].get<std::vector<float>>()) << row.size;

        asSlim(slim).setSize(row.size);
        const std::vector<float> got = prepareAndRun(*slim, x);
        auto plain = nam::createDspFromJson(narrow, false);
        ASSERT_EQ(dynamic_cast<SlimmableWavenet*>(plain.get()), nullptr);
        const std::vector<float> expected = prepareAndRun(*plain, x);
        const std::vector<float> reference = gen::ReferenceGeneralWaveNet(narrow).run(x);
        float peak = 0.0f;
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(got[i], expected[i]) << row.size << " at " << i;
            ASSERT_NEAR(got[i], reference[i], 1e-4f) << row.size << " at " << i;
            peak = std::max(peak, std::fabs(got[i]));
        }
        EXPECT_GT(peak, 1e-2f);
    }
}

TEST_F(NamSlimmable, FullSizePlaysTheUnslicedNetwork) {
    const Json full = namFile(slimConfig());
    const std::vector<float> x = noise(3000);
    auto slim = nam::createDspFromJson(full, false);
    asSlim(slim).setSize(0.0);
    asSlim(slim).setSize(1.0);  // cancels the narrow model staged a moment ago
    EXPECT_TRUE(asSlim(slim).stagedChannels().empty());
    const std::vector<float> got = prepareAndRun(*slim, x);
    const std::vector<float> reference = gen::ReferenceGeneralWaveNet(full).run(x);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(got[i], reference[i], 1e-4f) << i;
    EXPECT_EQ(slim->warmUpSampleCount(), 1 + 2 * (1 + 2 + 4) + 1 * (1 + 3));
}

TEST_F(NamSlimmable, AStagedModelRunsFromTheNextBlockAndTheCurrentCountsCancelIt) {
    const Json full = namFile(slimConfig());
    const std::vector<float> x = noise(640, 9);
    const std::vector<float> first(x.begin(), x.begin() + 64), second(x.begin() + 64, x.begin() + 128);
    auto slim = nam::createDspFromJson(full, false);
    auto fullTwin = nam::createDspFromJson(full, false);
    slim->prepare(48000.0, 64);
    fullTwin->prepare(48000.0, 64);
    EXPECT_EQ(runDsp(*slim, first), runDsp(*fullTwin, first));

    // Staged while playing: the full model runs until the next block takes the narrow one, which
    // starts from its own (silent) history.
    asSlim(slim).setSize(0.0);
    EXPECT_EQ(asSlim(slim).currentChannels(), (std::vector<int32_t>{6, 4}));
    EXPECT_EQ(asSlim(slim).stagedChannels(), (std::vector<int32_t>{2, 2}));
    auto narrow = nam::createDspFromJson(namFile(narrowConfig(2, 2)), false);
    narrow->prepare(48000.0, 64);
    EXPECT_EQ(runDsp(*slim, second), runDsp(*narrow, second));
    EXPECT_EQ(asSlim(slim).currentChannels(), (std::vector<int32_t>{2, 2}));
    EXPECT_TRUE(asSlim(slim).stagedChannels().empty());

    // Asking for the same size again stages nothing; asking for the running counts while another
    // model waits cancels it, and the running model carries on.
    asSlim(slim).setSize(0.1);
    EXPECT_TRUE(asSlim(slim).stagedChannels().empty());
    asSlim(slim).setSize(1.0);
    EXPECT_EQ(asSlim(slim).stagedChannels(), (std::vector<int32_t>{6, 4}));
    asSlim(slim).setSize(0.2);
    EXPECT_TRUE(asSlim(slim).stagedChannels().empty());
    const std::vector<float> third(x.begin() + 128, x.begin() + 192);
    EXPECT_EQ(runDsp(*slim, third), runDsp(*narrow, third));
    EXPECT_EQ(asSlim(slim).currentChannels(), (std::vector<int32_t>{2, 2}));
}

TEST_F(NamSlimmable, RefusedConfigurations) {
    auto file = [](const std::function<void(Json&)>& edit) {
        Json config = slimConfig();
        edit(config);
        return namFile(config);
    };
    struct Row {
        const char* name;
        Json file;
        std::string error;
    } rows[] = {
        {"unsorted", oneArrayFile(8, slimmable({8, 4})), "SlimmableWavenet: allowed_channels must be sorted ascending"},
        {"repeated", oneArrayFile(8, slimmable({4, 4, 8})), "SlimmableWavenet: allowed_channels must be sorted ascending"},
        {"last not the channels", oneArrayFile(16, slimmable({4, 12})),
         "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array"},
        {"no channels", oneArrayFile(8, slimmable({0, 8})), "SlimmableWavenet: allowed_channels entries must be >= 1"},
        {"other array without a method",
         file([](Json& c) { c["layers"][1]["slimmable"] = Json::object(); }),
         "SlimmableWavenet: unsupported slimmable method ''"},
        {"other array with another method",
         file([](Json& c) { c["layers"][1]["slimmable"] = {{"method", "prune"}}; }),
         "SlimmableWavenet: unsupported slimmable method 'prune'"},
        {"post-stack head",
         file([](Json& c) {
             c["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
         }),
         "SlimmableWavenet: post-stack head is not supported"},
        {"allowed list not a list", oneArrayFile(8, {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", 4}}}}),
         "json"},
        {"array too wide for the default list",
         [] {
             Json a = gen::generalLayerArray(1, 1, 100000, 1, {1}, 2);
             a["slimmable"] = {{"method", "slice_channels_uniform"}};
             return Json{{"version", "0.6.0"},
                         {"architecture", "WaveNet"},
                         {"config", {{"layers", {a}}, {"head_scale", 1.0}}},
                         {"weights", {0.5}}};
         }(),
         "WaveNet layer array 0 channels 100000 is out of range (1 to 256)"},
    };
    for (Row& row : rows) EXPECT_EQ(errorOf([&] { (void)nam::createDspFromJson(row.file, false); }), row.error) << row.name;

    Json shortFile = namFile(slimConfig());
    shortFile["weights"].erase(shortFile["weights"].size() - 1);
    EXPECT_EQ(errorOf([&] { (void)nam::createDspFromJson(shortFile, false); }).rfind("Weight mismatch: provided ", 0), 0u);
}

// Layouts the slicing cannot cut: refused when a narrower size is asked for, leaving the model as
// it was; the full size still plays.
TEST_F(NamSlimmable, UnslicableLayoutsAreRefusedOnResize) {
    struct Row {
        const char* name;
        std::function<void(Json&)> edit;
        std::string error;
    } rows[] = {
        {"head kernel", [](Json& a) { a["head"]["kernel_size"] = 2; },
         "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
         "implemented)"},
        {"grouped input", [](Json& a) { a["groups_input"] = 2; }, "SlimmableWavenet: groups_input > 1 not supported"},
        {"grouped mixin",
         [](Json& a) {
             a["condition_size"] = 2;
             a["groups_input_mixin"] = 2;
         },
         "SlimmableWavenet: groups_input_mixin > 1 not supported"},
        {"grouped layer1x1", [](Json& a) { a["layer1x1"]["groups"] = 2; },
         "SlimmableWavenet: layer1x1 groups > 1 not supported"},
        {"grouped head1x1", [](Json& a) { a["head1x1"] = {{"active", true}, {"out_channels", 2}, {"groups", 2}}; },
         "SlimmableWavenet: head1x1 groups > 1 not supported"},
        {"grouped modulation",
         [](Json& a) {
             a["condition_size"] = 2;
             a["activation_post_film"] = {{"groups", 2}};
         },
         "SlimmableWavenet: FiLM groups > 1 not supported"},
    };
    for (const Row& row : rows) {
        Json a = gen::generalLayerArray(1, 1, 4, 1, {1, 2}, 2);
        a["slimmable"] = slimmable({2, 4});
        row.edit(a);
        Json config{{"layers", {a}}, {"head_scale", 1.0}};
        if (a["condition_size"] == 2) {
            // A condition of two channels comes from a conditioning model.
            config["in_channels"] = 1;
            Json cond = gen::makeNamGeneralWaveNet({{"layers", {gen::generalLayerArray(1, 1, 2, 2, {1}, 2)}},
                                                    {"head_scale", 1.0}},
                                                   3);
            config["condition_dsp"] = cond;
        }
        Json file{{"version", "0.6.0"}, {"architecture", "WaveNet"}, {"config", config}, {"sample_rate", 48000}};
        file["weights"] = gen::floatArray(gen::SeededRandom(4).values(gen::ReferenceGeneralWaveNet::weightCount(config), 0.3f));
        std::unique_ptr<nam::DSP> slim;
        ASSERT_EQ(errorOf([&] { slim = nam::createDspFromJson(file, false); }), "") << row.name;
        EXPECT_EQ(errorOf([&] { asSlim(slim).setSize(0.0); }), row.error) << row.name;
        EXPECT_EQ(asSlim(slim).currentChannels(), std::vector<int32_t>{4}) << row.name;
        EXPECT_TRUE(asSlim(slim).stagedChannels().empty()) << row.name;
        const std::vector<float> y = prepareAndRun(*slim, noise(500));
        EXPECT_GT(std::fabs(y.back()) + std::fabs(y[400]), 0.0f) << row.name;
    }
}

TEST_F(NamSlimmable, DirectConstructionChecksTheAllowedLists) {
    Json a = gen::generalLayerArray(1, 1, 4, 1, {1}, 2);
    const nam::wavenet::WaveNetConfig parsed = nam::wavenet::parseWaveNetConfig({{"layers", {a}}, {"head_scale", 1.0}}, -1.0);
    const std::vector<float> weights(static_cast<size_t>(
        gen::ReferenceGeneralWaveNet::weightCount({{"layers", {a}}, {"head_scale", 1.0}})), 0.1f);
    EXPECT_EQ(errorOf([&] { SlimmableWavenet(parsed.layer_arrays, {}, 1, 1.0f, false, Json(), weights, -1.0); }),
              "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    EXPECT_EQ(errorOf([&] { SlimmableWavenet(parsed.layer_arrays, std::vector<std::vector<int32_t>>(1), 1, 1.0f, false, Json(), weights, -1.0); }),
              "SlimmableWavenet: at least one layer array must have allowed_channels");
    EXPECT_EQ(errorOf([&] { SlimmableWavenet(parsed.layer_arrays, {{2, 4}}, 1, 1.0f, true, Json(), weights, -1.0); }),
              "SlimmableWavenet: post-stack head is not supported");
    EXPECT_EQ(errorOf([&] { SlimmableWavenet(parsed.layer_arrays, {{2, 4}}, 1, 1.0f, false, Json(), weights, -1.0); }), "");
}

// A slimmable WaveNet with its own conditioning model rebuilds that model for every size.
TEST_F(NamSlimmable, ConditioningModelIsRebuiltForEverySize) {
    Json config = slimConfig();
    config["condition_dsp"] = gen::makeNamLstm(1, 3, 12, 0.4f, "0.5.4");
    const Json full = namFile(config);
    Json narrowCfg = narrowConfig(4, 2);
    narrowCfg["condition_dsp"] = config["condition_dsp"];
    Json narrow = namFile(narrowCfg);
    const std::vector<float> x = noise(2000, 3);
    auto slim = nam::createDspFromJson(full, false);
    asSlim(slim).setSize(0.0);
    asSlim(slim).setSize(0.5);
    ASSERT_EQ(asSlim(slim).stagedChannels(), (std::vector<int32_t>{4, 4}));
    asSlim(slim).setSize(0.4);
    ASSERT_EQ(asSlim(slim).stagedChannels(), (std::vector<int32_t>{4, 2}));
    // The narrow file's weights without the conditioning model's are the positional ones.
    auto plain = nam::createDspFromJson(narrow, false);
    EXPECT_EQ(prepareAndRun(*slim, x), prepareAndRun(*plain, x));
}

TEST_F(NamSlimmable, TheParserHandsSlimmingToTheSlimmableWaveNet) {
    const Json config = slimConfig();
    auto parsed = nam::wavenet::parseConfig(config, 48000.0);
    EXPECT_NE(dynamic_cast<nam::slimmable_wavenet::SlimmableWavenetConfig*>(parsed.get()), nullptr);
    // A configuration under "model" is read from there.
    Json file = namFile(config);
    file["config"] = {{"layers", config["layers"]}, {"model", config}};
    EXPECT_NE(dynamic_cast<SlimmableWavenet*>(nam::createDspFromJson(file, false).get()), nullptr);
}

// ---------------------------------------------------------------------------------------------

Json smallWaveNet(uint64_t seed, int channels = 3) {
    return gen::makeNamGeneralWaveNet({{"layers", {gen::generalLayerArray(1, 1, channels, 1, {1, 2, 4}, 2)}},
                                       {"head_scale", 1.0}},
                                      seed);
}

Json coreContainer(const std::vector<std::pair<Json, float>>& submodels) {
    Json file = gen::makeNamContainer(submodels, "0.6.0");
    file.erase("submodels");
    return file;
}

ContainerModel& asContainer(const std::unique_ptr<nam::DSP>& dsp) {
    auto* c = dynamic_cast<ContainerModel*>(dsp.get());
    if (!c) throw std::runtime_error("not a container");
    return *c;
}

// The core adapter switches "Tanh" to the fast tanh for the whole process; it is on from the start
// so that models built before and after an adapter agree.
class NamContainer : public ::testing::Test {
protected:
    void SetUp() override {
        tavrix::initialiseEngineLibrary();
        nam::activations::enableFastTanh();
    }
};

TEST_F(NamContainer, SizesPickTheFirstSubmodelAboveThem) {
    auto dsp = nam::createDspFromJson(coreContainer({{smallWaveNet(1), 0.5f}, {gen::makeNamLstm(1, 4, 2), 1.0f}}), false);
    ContainerModel& c = asContainer(dsp);
    EXPECT_EQ(c.activeIndex(), 1u);
    EXPECT_EQ(c.sizeBreakpoints(), std::vector<double>{0.5});
    struct Row {
        double size;
        size_t pick;
    } rows[] = {{0.3, 0}, {0.5, 1}, {0.99, 1}, {1.0, 1}, {0.0, 0}, {-4.0, 0}, {3.0, 1},
                {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (const Row& row : rows) {
        c.setSize(row.size);
        EXPECT_EQ(c.activeIndex(), row.pick) << row.size;
    }
    auto single = nam::createDspFromJson(coreContainer({{smallWaveNet(3), 1.0f}}), false);
    EXPECT_TRUE(asContainer(single).sizeBreakpoints().empty());
    asContainer(single).setSize(0.0);
    EXPECT_EQ(asContainer(single).activeIndex(), 0u);
}

TEST_F(NamContainer, RefusedContainers) {
    Json at44 = smallWaveNet(4);
    at44["sample_rate"] = 44100;
    Json twoOutputs = gen::makeNamGeneralWaveNet(
        {{"layers", {gen::generalLayerArray(1, 1, 3, 2, {1, 2}, 2)}}, {"head_scale", 1.0}}, 5);
    auto with = [](Json file, const std::function<void(Json&)>& edit) {
        edit(file);
        return file;
    };
    const Json base = coreContainer({{smallWaveNet(1), 0.5f}, {smallWaveNet(2), 1.0f}});
    struct Row {
        const char* name;
        Json file;
        std::string error;
    } rows[] = {
        {"equal max values", coreContainer({{smallWaveNet(1), 0.5f}, {smallWaveNet(2), 0.5f}, {smallWaveNet(3), 1.0f}}),
         "ContainerModel: submodels must be sorted by ascending max_value"},
        {"last below 1", coreContainer({{smallWaveNet(1), 0.5f}, {smallWaveNet(2), 0.9f}}),
         "ContainerModel: last submodel max_value must be >= 1.0"},
        {"other rate", coreContainer({{smallWaveNet(1), 0.5f}, {at44, 1.0f}}),
         "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
        {"empty", with(base, [](Json& f) { f["config"]["submodels"] = Json::array(); }),
         "SlimmableContainer: 'submodels' must be a non-empty array"},
        {"no submodels", with(base, [](Json& f) { f["config"].erase("submodels"); }),
         "SlimmableContainer: 'submodels' must be a non-empty array"},
        {"submodels an object", with(base, [](Json& f) { f["config"]["submodels"] = {{"a", 1}}; }),
         "SlimmableContainer: 'submodels' must be a non-empty array"},
        {"no max value", with(base, [](Json& f) { f["config"]["submodels"][0].erase("max_value"); }), "json"},
        {"max value a text", with(base, [](Json& f) { f["config"]["submodels"][0]["max_value"] = "half"; }), "json"},
        {"element not an object", with(base, [](Json& f) { f["config"]["submodels"][0] = 3; }), "json"},
        {"no weights", with(base, [](Json& f) { f.erase("weights"); }), "Corrupted model file is missing weights."},
        {"broken submodel", with(base, [](Json& f) { f["config"]["submodels"][1]["model"]["weights"].erase(0); }),
         "Weight mismatch: provided 0 weights, but the model expects more."},
        {"two outputs", coreContainer({{twoOutputs, 1.0f}}),
         "ContainerModel: submodel 0 has 1 inputs and 2 outputs (one of each is needed)"},
    };
    rows[10].error = "Weight mismatch: provided " +
                     std::to_string(rows[10].file["config"]["submodels"][1]["model"]["weights"].size()) +
                     " weights, but the model expects more.";
    for (Row& row : rows) EXPECT_EQ(errorOf([&] { (void)nam::createDspFromJson(row.file, false); }), row.error) << row.name;

    // Without a rate of its own the container takes submodels of any rate.
    Json anyRate = coreContainer({{smallWaveNet(1), 0.5f}, {at44, 1.0f}});
    anyRate.erase("sample_rate");
    EXPECT_EQ(errorOf([&] { (void)nam::createDspFromJson(anyRate, false); }), "");
}

TEST_F(NamContainer, OnlyASwitchPreparesASubmodel) {
    auto dsp = nam::createDspFromJson(coreContainer({{smallWaveNet(1), 0.5f}, {smallWaveNet(2), 1.0f}}), false);
    ContainerModel& c = asContainer(dsp);
    c.setSize(1.0);  // the current pick
    EXPECT_FALSE(c.submodel(0).prepared());
    EXPECT_FALSE(c.submodel(1).prepared());
    c.setSize(0.2);  // not prepared itself yet: the file's rate
    EXPECT_TRUE(c.submodel(0).prepared());
    EXPECT_EQ(c.submodel(0).preparedSampleRate(), 48000.0);
    EXPECT_FALSE(c.submodel(1).prepared());
    c.prepare(96000.0, 32);
    EXPECT_EQ(c.submodel(0).maxFrames(), 32);
    EXPECT_FALSE(c.submodel(1).prepared());
    c.setSize(0.7);
    EXPECT_TRUE(c.submodel(1).prepared());
    EXPECT_EQ(c.submodel(1).preparedSampleRate(), 96000.0);
    EXPECT_EQ(c.submodel(1).maxFrames(), 32);
    EXPECT_EQ(c.warmUpSampleCount(), c.submodel(1).warmUpSampleCount());
}

TEST_F(NamContainer, PlaysTheActiveSubmodel) {
    const Json a = smallWaveNet(6), b = gen::makeNamLstm(1, 5, 7);
    auto dsp = nam::createDspFromJson(coreContainer({{a, 0.5f}, {b, 1.0f}}), false);
    const std::vector<float> x = noise(1500);
    dsp->prepare(48000.0, 64);
    EXPECT_EQ(runDsp(*dsp, x), prepareAndRun(*nam::createDspFromJson(b, false), x));
    asContainer(dsp).setSize(0.1);
    EXPECT_EQ(runDsp(*dsp, x), prepareAndRun(*nam::createDspFromJson(a, false), x));
}

// A container as a WaveNet's conditioning model: the WaveNet only sizes it, and it plays its
// active submodel as that model would.
TEST_F(NamContainer, NestedAsAConditioningModel) {
    const Json active = smallWaveNet(8, 2);
    Json outer{{"layers", {gen::generalLayerArray(1, 1, 4, 1, {1, 2, 8}, 3)}}, {"head_scale", 1.0}};
    Json withContainer = outer;
    withContainer["condition_dsp"] = coreContainer({{gen::makeNamLstm(1, 3, 9), 0.5f}, {active, 1.0f}});
    Json withSubmodel = outer;
    withSubmodel["condition_dsp"] = active;
    const Json a = gen::makeNamGeneralWaveNet(withContainer, 10);
    Json b = a;
    b["config"] = withSubmodel;
    const std::vector<float> x = noise(2000);
    const std::vector<float> expected = prepareAndRun(*nam::createDspFromJson(b, false), x);
    EXPECT_EQ(prepareAndRun(*nam::createDspFromJson(a, false), x), expected);
    float peak = 0.0f;
    for (float v : expected) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 1e-2f);

    // Through the loader and the core adapter, in blocks above and below the prepared size.
    VazevaReviv::ModelLoadSettings settings;
    settings.maxBlockFrames = 48;
    Json copy = a;
    auto model = VazevaReviv::buildModelFromJson(&settings, copy, ".nam", false);
    ASSERT_NE(dynamic_cast<VazevaReviv::NAMModel*>(model.get()), nullptr);
    EXPECT_FALSE(model->isScalable());
    std::vector<float> y(x.size());
    for (size_t pos = 0, k = 0; pos < x.size(); ++k) {
        const size_t n = std::min<size_t>(k % 2 ? 100 : 17, x.size() - pos);
        model->process(x.data() + pos, y.data() + pos, n);
        pos += n;
    }
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], expected[i], 1e-5f) << i;
}

// ---------------------------------------------------------------------------------------------

using VazevaReviv::ModelLoadSettings;
using VazevaReviv::NAMModel;

class NamScalableAdapter : public ::testing::Test {
protected:
    void SetUp() override { tavrix::initialiseEngineLibrary(); }

    static std::unique_ptr<VazevaReviv::NeuralModel> load(const Json& file, const ModelLoadSettings& settings,
                                                          bool warmUp) {
        Json copy = file;
        return VazevaReviv::buildModelFromJson(&settings, copy, ".nam", warmUp);
    }
    static std::vector<float> play(VazevaReviv::NeuralModel& model, const std::vector<float>& x) {
        std::vector<float> y(x.size());
        for (size_t pos = 0; pos < x.size(); pos += 100) model.process(x.data() + pos, y.data() + pos, std::min<size_t>(100, x.size() - pos));
        return y;
    }
};

TEST_F(NamScalableAdapter, ScaleResizesTheCoreModel) {
    ModelLoadSettings settings;
    auto model = load(namFile(slimConfig()), settings, true);
    auto* nm = dynamic_cast<NAMModel*>(model.get());
    ASSERT_NE(nm, nullptr);
    EXPECT_TRUE(nm->isScalable());
    EXPECT_EQ(nm->scale(), 1.0f);
    SlimmableWavenet& slim = dynamic_cast<SlimmableWavenet&>(*nm->dsp());

    nm->setScale(0.5f);
    EXPECT_EQ(slim.stagedChannels(), (std::vector<int32_t>{4, 4}));
    const std::vector<float> x = noise(2000, 21);
    const std::vector<float> y = play(*nm, x);
    // The staged model was prepared and warmed on the control thread, as the narrow file is.
    auto narrow = load(namFile(narrowConfig(4, 4)), settings, true);
    const std::vector<float> expected = play(*narrow, x);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], expected[i], 1e-6f) << i;

    nm->setScale(0.5f);  // the same value: nothing is staged
    EXPECT_TRUE(slim.stagedChannels().empty());

    struct Row {
        float value, scale;
        std::vector<int32_t> counts;
    } rows[] = {{-3.0f, 0.0f, {2, 2}}, {std::numeric_limits<float>::quiet_NaN(), 1.0f, {6, 4}},
                {0.4f, 0.4f, {4, 2}},  {9.0f, 1.0f, {6, 4}}};
    for (const Row& row : rows) {
        nm->setScale(row.value);
        EXPECT_EQ(nm->scale(), row.scale) << row.value;
        (void)play(*nm, noise(10));
        EXPECT_EQ(slim.currentChannels(), row.counts) << row.value;
    }
}

TEST_F(NamScalableAdapter, InitialScaleAndBlockSizes) {
    ModelLoadSettings settings;
    settings.initialScale = 0.2f;
    settings.maxBlockFrames = 40;
    auto model = load(namFile(slimConfig()), settings, true);
    auto* nm = dynamic_cast<NAMModel*>(model.get());
    ASSERT_NE(nm, nullptr);
    EXPECT_EQ(nm->scale(), 0.2f);
    const std::vector<float> x = noise(1000, 22);
    auto narrow = load(namFile(narrowConfig(2, 2)), settings, true);
    const std::vector<float> y = play(*nm, x), expected = play(*narrow, x);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], expected[i], 1e-6f) << i;
    // A new block size prepares the running model; later sizes are built for it.
    nm->setMaxBlockFrames(24);
    nm->setScale(1.0f);
    SlimmableWavenet& slim = dynamic_cast<SlimmableWavenet&>(*nm->dsp());
    (void)play(*nm, noise(10));
    EXPECT_EQ(slim.currentChannels(), (std::vector<int32_t>{6, 4}));

    // A non-slimmable model ignores the scale.
    settings.initialScale = 0.75f;
    auto plain = load(namFile(narrowConfig(2, 2)), settings, false);
    EXPECT_FALSE(plain->isScalable());
    plain->setScale(0.1f);
    EXPECT_EQ(plain->scale(), 0.75f);
}

// The core adapter runs a container file as well when asked to (the loader itself gives such files
// to the composite model): resizing switches submodels.
TEST_F(NamScalableAdapter, ContainerThroughTheCoreAdapter) {
    const Json a = smallWaveNet(31), b = smallWaveNet(32, 5);
    Json file = coreContainer({{a, 0.5f}, {b, 1.0f}});
    ModelLoadSettings settings;
    auto model = VazevaReviv::buildNamModelAs(VazevaReviv::ModelImplementation::ModelCore, settings, file);
    auto* nm = dynamic_cast<NAMModel*>(model.get());
    ASSERT_NE(nm, nullptr);
    EXPECT_TRUE(nm->isScalable());
    ContainerModel& c = dynamic_cast<ContainerModel&>(*nm->dsp());
    EXPECT_EQ(c.activeIndex(), 1u);
    nm->setScale(0.25f);
    EXPECT_EQ(c.activeIndex(), 0u);
    nm->setScale(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(c.activeIndex(), 1u);
}

// Resizing on a control thread while another thread processes: the audio side takes each new
// model whole, so every block is the output of one complete model, and the run ends on the last
// size asked for.
TEST_F(NamScalableAdapter, ResizingWhileProcessing) {
    const Json files[] = {namFile(slimConfig()), coreContainer({{smallWaveNet(41), 0.5f}, {smallWaveNet(42, 5), 1.0f}})};
    for (const Json& file : files) {
        ModelLoadSettings settings;
        settings.maxBlockFrames = 64;
        Json copy = file;
        auto model = VazevaReviv::buildNamModelAs(VazevaReviv::ModelImplementation::ModelCore, settings, copy);
        ASSERT_TRUE(model->isScalable());
        std::atomic<bool> done{false};
        std::atomic<int> blocks{0};
        bool finite = true;
        std::thread audio([&] {
            std::vector<float> x = noise(64, 50), y(64);
            while (!done.load() || blocks.load() < 50) {
                model->process(x.data(), y.data(), 64);
                for (float v : y) finite = finite && std::isfinite(v);
                blocks.fetch_add(1);
            }
        });
        const float sizes[] = {0.1f, 0.45f, 1.0f, 0.7f, 0.0f, 0.3f};
        for (int i = 0; i < 60; ++i) model->setScale(sizes[i % 6]);
        model->setScale(0.0f);
        done = true;
        audio.join();
        EXPECT_TRUE(finite);
        EXPECT_EQ(model->scale(), 0.0f);
        std::vector<float> y(8), x(8, 0.1f);
        model->process(x.data(), y.data(), 8);
        auto* nm = dynamic_cast<NAMModel*>(model.get());
        if (auto* slim = dynamic_cast<SlimmableWavenet*>(nm->dsp())) {
            EXPECT_EQ(slim->currentChannels(), (std::vector<int32_t>{2, 2}));
        } else {
            EXPECT_EQ(dynamic_cast<ContainerModel&>(*nm->dsp()).activeIndex(), 0u);
        }
    }
}

}  // namespace
