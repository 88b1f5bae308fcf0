/*
 * Checks the fast WaveNet path for A2-shaped model files from recognition to sound. The tests
 * start from generated JSON, alter it where needed, and follow it through the shape check, the
 * parser's choice of model, weight loading, buffer sizing and block processing. Numerical output
 * is judged against the general WaveNet and a reference implementation given the same weights. The
 * last test takes files through the front end's loader and a prepared engine. The order of calls
 * matters throughout: a model is built, then prepared with a maximum block size, then processed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "engine/core/engine_test_support.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_wavenet.h"
#include "engine/neural/support/temp_dir.h"
#include "neural/models/model_loader.h"
#include "neural/models/nam_model.h"
#include "neural/nam/a2_fast.h"
#include "neural/nam/activations.h"
#include "neural/nam/model_file.h"
#include "neural/nam/wavenet.h"

namespace {

using tavrix::test::Json;
using namespace nam::wavenet;
namespace gen = tavrix::test;

// The A2 file as the core's shape test accepts it: no gating_mode text, no head1x1 key.
Json coreA2(int channels, uint64_t seed, const std::string& version = "0.6.0") {
    Json f = gen::makeNamA2(channels, seed, version);
    // Must be a reference: the two erasures below have to change the layer inside f, which is what
    // gets returned.
    Json& l = f["config"]["layers"][0];
    l.erase("gating_mode");
    l.erase("head1x1");
    return f;
}

// Runs f and returns the text of the std::exception it throws, or an empty string when it throws
// nothing. Comparing the result with a full message therefore fails both when the call succeeds
// and when it throws for another reason. An exception of any other type passes through to the test
// framework.
std::string exceptionTextOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Shared setup for the tests here. It holds no members, so each test builds its own models and
// configurations.
class NamWaveNetA2Fast : public ::testing::Test {
protected:
    // GoogleTest calls this before each test body, so the library is initialised and the fast tanh
    // enabled before any model is built or run.
    void SetUp() override {
        tavrix::initialiseEngineLibrary();
        nam::activations::enableFastTanh();
    }
};

TEST_F(NamWaveNetA2Fast, ShapeTest) {
    using Edit = std::function<void(Json&)>;
    // Wraps an edit of the first layer array as an edit of the whole configuration, so rows for
    // layer keys and rows for top-level keys such as head_scale share one signature.
    auto layer = [](Edit e) { return Edit([e](Json& c) { e(c["layers"][0]); }); };
    // Changes a single activation entry and leaves the others alone, so a rejected slope shows
    // that one differing entry is enough to lose the match.
    auto slope = [](double s) { return Edit([s](Json& c) { c["layers"][0]["activation"][5]["negative_slope"] = s; }); };
    // Each row makes one edit to a matching configuration and gives the expected verdict.
    // Neighbouring rows mark where the boundary lies: gating_mode "none" fails as text but passes
    // as a list of 23, and an inactive head1x1 passes where an active one fails. Slope 0.01000005
    // is 5e-8 away from 0.01 and passes, while 0.0100001 is 1e-7 away and fails, so the tolerance
    // lies between those distances.
    const struct {
        const char* name;
        Edit edit;
        bool matches;
    } rows[] = {
        {"as written", [](Json&) {}, true},
        {"gating_mode none as text", layer([](Json& l) { l["gating_mode"] = "none"; }), false},
        {"gating_mode list of none", layer([](Json& l) { l["gating_mode"] = std::vector<std::string>(23, "none"); }), true},
        {"gating_mode null", layer([](Json& l) { l["gating_mode"] = nullptr; }), true},
        {"gated false", layer([](Json& l) { l["gated"] = false; }), true},
        {"gated true", layer([](Json& l) { l["gated"] = true; }), false},
        {"secondary_activation of nulls", layer([](Json& l) { l["secondary_activation"] = std::vector<Json>(23); }), true},
        {"empty-object FiLM", layer([](Json& l) { l["conv_pre_film"] = Json::object(); }), true},
        {"FiLM true", layer([](Json& l) { l["activation_post_film"] = true; }), false},
        {"FiLM active", layer([](Json& l) { l["layer1x1_post_film"] = {{"active", true}}; }), false},
        {"inactive head1x1", layer([](Json& l) { l["head1x1"] = {{"active", false}}; }), true},
        {"active head1x1", layer([](Json& l) { l["head1x1"] = {{"active", true}}; }), false},
        {"head_scale true", [](Json& c) { c["head_scale"] = true; }, false},
        {"head_scale missing", [](Json& c) { c.erase("head_scale"); }, false},
        {"slope 0.01000005", slope(0.01000005), true},
        {"slope 0.0100001", slope(0.0100001), false},
        {"slope missing (default 0)", layer([](Json& l) { l["activation"][3].erase("negative_slope"); }), false},
        {"kernel_size scalar form", layer([](Json& l) { l.erase("kernel_sizes"); l["kernel_size"] = 6; }), false},
        {"real kernel sizes", layer([](Json& l) { l["kernel_sizes"][0] = 6.0; }), false},
        {"no bottleneck", layer([](Json& l) { l.erase("bottleneck"); }), false},
        {"bottleneck 4", layer([](Json& l) { l["bottleneck"] = 4; }), false},
        {"condition_dsp null", [](Json& c) { c["condition_dsp"] = nullptr; }, true},
        {"in_channels 2", [](Json& c) { c["in_channels"] = 2; }, false},
        {"head kernel 8", layer([](Json& l) { l["head"]["kernel_size"] = 8; }), false},
        {"head without bias", layer([](Json& l) { l["head"]["bias"] = false; }), false},
        {"grouped input", layer([](Json& l) { l["groups_input"] = 3; }), false},
        {"no layer1x1", layer([](Json& l) { l.erase("layer1x1"); }), false},
        {"slimmable null", layer([](Json& l) { l["slimmable"] = nullptr; }), true},
        {"two arrays", [](Json& c) { c["layers"].push_back(c["layers"][0]); }, false},
    };
    for (int channels : {3, 8}) {
        for (const auto& row : rows) {
            // Built afresh for each row because the edit changes it in place; a shared
            // configuration would carry one row's change into the next.
            Json config = coreA2(channels, 1)["config"];
            row.edit(config);
            const a2_fast::ShapeMatch m = a2_fast::matchesA2Shape(config);
            EXPECT_EQ(m.matches, row.matches) << row.name << " (" << channels << ")";
            // The channel count is meaningful only on a match and must be 0 otherwise. With 8
            // channels, the "as written" row expects 8 and the "gated true" row expects 0.
            EXPECT_EQ(m.channels, m.matches ? channels : 0) << row.name;
        }
    }
    // Values of the wrong JSON type are a separate case from a mere mismatch: a layer that is a
    // number, or a slope given as text, throws type_error instead of returning false. Callers of
    // matchesA2Shape must be ready for both outcomes.
    Json notObject = coreA2(3, 1)["config"];
    notObject["layers"][0] = 5;
    EXPECT_THROW(a2_fast::matchesA2Shape(notObject), nlohmann::json::type_error);
    Json textSlope = coreA2(3, 1)["config"];
    textSlope["layers"][0]["activation"][0]["negative_slope"] = "0.01";
    EXPECT_THROW(a2_fast::matchesA2Shape(textSlope), nlohmann::json::type_error);
    // An empty layers array gets the factory's own message, so the shape check has to report no
    // match here without indexing into the array.
    EXPECT_EQ(exceptionTextOf([] { a2_fast::create_a2_fast_config(Json{{"layers", Json::array()}}); }),
              "create_a2_fast_config: config does not match A2 shape");
    // Constructing the configuration with 5 channels succeeds; the unsupported count is reported
    // only when createDsp is called.
    EXPECT_EQ(exceptionTextOf([] { a2_fast::A2FastConfig(5).createDsp({}, 48000.0); }),
              "A2FastConfig: unsupported channel count 5");

    // The parser's choice: the fast model for the shape, the general WaveNet otherwise (head_scale
    // true is a valid general configuration).
    const Json shape = coreA2(3, 1)["config"];
    EXPECT_NE(dynamic_cast<a2_fast::A2FastConfig*>(parseConfig(shape, 48000.0).get()), nullptr);
    // A Json copy is independent of its source, so shape stays unedited for the head_scale case
    // below.
    Json text = shape;
    text["layers"][0]["gating_mode"] = "none";
    EXPECT_NE(dynamic_cast<WaveNetConfig*>(parseConfig(text, 48000.0).get()), nullptr);
    Json scaleTrue = shape;
    scaleTrue["head_scale"] = true;
    EXPECT_NE(dynamic_cast<WaveNetConfig*>(parseConfig(scaleTrue, 48000.0).get()), nullptr);
}

TEST_F(NamWaveNetA2Fast, WeightCountsAndRings) {
    // The expected weight totals are fixed numbers, compared with both the generated file and the
    // reference's own count, so an error common to the generator and the reference would still
    // show.
    for (const auto& [channels, count] : {std::pair{3, 1871}, std::pair{8, 12146}}) {
        const Json file = coreA2(channels, 2);
        ASSERT_EQ(file["weights"].size(), static_cast<size_t>(count));
        EXPECT_EQ(gen::ReferenceGeneralWaveNet::weightCount(file["config"]), static_cast<size_t>(count));
        auto dsp = nam::createDspFromJson(file, false);
        EXPECT_EQ(dsp->warmUpSampleCount(), 6347);
        Json shorter = file, longer = file;
        // The loader must consume the stream exactly. One weight fewer, 1870 instead of 1871 for 3
        // channels, runs out; one extra float leaves 4 bytes, which is the figure in the second
        // message.
        shorter["weights"].erase(shorter["weights"].size() - 1);
        longer["weights"].push_back(0.25);
        EXPECT_EQ(exceptionTextOf([&] { nam::createDspFromJson(shorter, false); }), "A2FastModel: weight stream exhausted");
        EXPECT_EQ(exceptionTextOf([&] { nam::createDspFromJson(longer, false); }), "A2FastModel: weight stream has 4 trailing bytes");
    }
    auto dsp = nam::createDspFromJson(coreA2(3, 2), false);
    // The channel count is a template argument, so the cast succeeds only for the 3-channel model.
    // The ring accessors below are reached through this type.
    auto* fast = dynamic_cast<a2_fast::A2FastModel<3>*>(dsp.get());
    ASSERT_NE(fast, nullptr);
    // Ring sizes depend on the maximum block, so they are read after prepare. With 64 frames,
    // storage is the capacity plus one block: 128 + 64 = 192 for ring 14. For ring 6 the need is
    // 1195 + 64 = 1259 frames, which rounds up to the power of two 2048.
    dsp->prepare(48000.0, 64);
    EXPECT_EQ(fast->ringCapacity(14), 128);
    EXPECT_EQ(fast->ringStorageFrames(14), 192);
    EXPECT_EQ(fast->ringCapacity(6), 2048);  // look-back 5 x 239 = 1195, plus 64
    EXPECT_EQ(fast->ringStorageFrames(6), 2048 + 64);
    EXPECT_EQ(fast->headRingCapacity(), 128);
}

// Same file, same weights: the fast model, the general WaveNet and the reference agree.
TEST_F(NamWaveNetA2Fast, OutputMatchesTheGeneralWaveNetAndTheReference) {
    for (int channels : {3, 8}) {
        const Json file = coreA2(channels, 40 + static_cast<uint64_t>(channels));
        auto fast = nam::createDspFromJson(file, false);
        ASSERT_TRUE(dynamic_cast<a2_fast::A2FastModel<3>*>(fast.get()) ||
                    dynamic_cast<a2_fast::A2FastModel<8>*>(fast.get()));
        WaveNetConfig config = parseWaveNetConfig(file["config"], 48000.0);
        auto general = config.createDsp(file["weights"].get<std::vector<float>>(), 48000.0);
        EXPECT_EQ(general->warmUpSampleCount(), 6347);
        general->setWarmUpOnPrepare(false);  // both start from silence, as the reference does
        gen::ReferenceGeneralWaveNet reference(file);
        gen::SeededRandom rng(9);
        const std::vector<float> x = rng.values(24000, 0.5f);
        // The reference takes all 24000 samples in one call, while the two models below get them
        // in pieces, so agreement also shows that block boundaries leave no trace in the output.
        const std::vector<float> expected = reference.run(x);
        fast->prepare(48000.0, 128);
        general->prepare(48000.0, 128);
        std::vector<float> a(x.size()), b(x.size());
        size_t pos = 0;
        while (pos < x.size()) {
            // Draws a length from 1 to 128: the cast truncates 0 to 127.99 down to 0 to 127, and 1
            // is added. It thus never exceeds the prepared maximum and is never zero, which would
            // stall the loop. The minimum trims the last block to the samples that remain.
            const int32_t n = static_cast<int32_t>(std::min<size_t>(x.size() - pos, 1 + static_cast<size_t>(rng.uniform(0.0f, 127.99f))));
            const float* in[1] = {x.data() + pos};
            float* outA[1] = {a.data() + pos};
            float* outB[1] = {b.data() + pos};
            fast->process(in, outA, n);
            general->process(in, outB, n);
            pos += static_cast<size_t>(n);
        }
        for (size_t i = 0; i < x.size(); ++i) {
            // The tolerance is absolute near zero and grows with the signal: for an expected value
            // of 0.5 it is 2e-4 x 1.5 = 3e-4. The fast model is held to half that margin, measured
            // against the general model and not the reference.
            ASSERT_NEAR(b[i], expected[i], 2e-4f * (1.0f + std::fabs(expected[i]))) << channels << " at " << i;
            ASSERT_NEAR(a[i], b[i], 1e-4f * (1.0f + std::fabs(b[i]))) << channels << " at " << i;
        }
    }
}

// Called directly with a block above its maximum, the fast model grows, clears its history and
// processes the block as a fresh model prepared for that size would.
TEST_F(NamWaveNetA2Fast, ABlockAboveTheMaximumGrowsAndClears) {
    const Json file = coreA2(3, 5);
    auto grown = nam::createDspFromJson(file, false);
    auto fresh = nam::createDspFromJson(file, false);
    grown->prepare(48000.0, 128);
    fresh->prepare(48000.0, 256);
    gen::SeededRandom rng(2);
    const std::vector<float> x = rng.values(512, 0.5f);
    std::vector<float> a(256), b(256);
    const float* in0[1] = {x.data()};
    float* out0[1] = {a.data()};
    // Gives the smaller model a past that the fresh one lacks. Its output is overwritten by the
    // next call; only the history it leaves behind matters, since any remnant would alter the
    // samples compared below.
    grown->process(in0, out0, 128);
    const float* in[1] = {x.data() + 256};
    float* outA[1] = {a.data()};
    float* outB[1] = {b.data()};
    grown->process(in, outA, 256);
    fresh->process(in, outB, 256);
    EXPECT_EQ(grown->maxFrames(), 256);
    // Exact equality is intended: both models run the same code on the same 256 samples from the
    // same cleared state, so there is no rounding difference to allow for.
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(a[i], b[i]) << i;
}

// Files of the A2 shape from version 0.5.5 on that lack the head1x1 key pass the front end's own
// shape test and reach the core's fast model; through the engine they play.
TEST_F(NamWaveNetA2Fast, CoreA2AndA1FilesPlayThroughTheEngine) {
    VazevaReviv::ModelLoadSettings settings;
    for (const char* version : {"0.5.5", "0.6.0"}) {
        Json file = coreA2(3, 12, version);
        auto model = VazevaReviv::buildModelFromJson(&settings, file, ".nam", false);
        auto* nm = dynamic_cast<VazevaReviv::NAMModel*>(model.get());
        ASSERT_NE(nm, nullptr) << version;
        // Checks the model inside the wrapper, since the wrapper's type alone would not tell the
        // fast model from the general one.
        EXPECT_NE(dynamic_cast<a2_fast::A2FastModel<3>*>(nm->dsp()), nullptr) << version;
    }
    Json a2 = coreA2(8, 12, "0.6.0");

    gen::TempDir dir;
    gen::writeModelFile(dir / "a2.nam", a2);
    gen::writeModelFile(dir / "a1.nam", gen::makeNamA1(16, 8, 3, "0.5.5"));
    for (const char* name : {"a2.nam", "a1.nam"}) {
        tavrix::test::EnginePtr engine = tavrix::test::makePreparedEngine();
        const std::string path = (dir / name).string();
        // Selecting the file comes first, and the reload must then return true before audio is
        // run. The failure flag is checked separately from that result.
        tavrix_engine_select_nam_file(engine.get(), path.c_str(), true);
        ASSERT_TRUE(tavrix_engine_reload_nam_model_if_pending(engine.get())) << name;
        EXPECT_FALSE(tavrix_engine_nam_user_model_failed(engine.get())) << name;
        tavrix::test::StereoBlock block(128);
        float peak = 0.0f;
        for (int k = 0; k < 100; ++k) {
            for (size_t i = 0; i < 128; ++i) {
                // The block is processed in place, so it is refilled every time. The phase uses
                // the running sample index, k * 128 + i, which keeps the sine continuous: block 1
                // starts at sample 128, right after sample 127 of block 0.
                block.left[i] = block.right[i] = 0.3f * std::sin(0.05f * static_cast<float>(k * 128 + static_cast<int>(i)));
            }
            tavrix::test::process(engine.get(), block);
            for (size_t i = 0; i < 128; ++i) {
                ASSERT_TRUE(std::isfinite(block.left[i])) << name;
                peak = std::max(peak, std::fabs(block.left[i]));
            }
        }
        // Silence would pass the finite check, so the peak over all 12800 samples must also rise
        // above a small floor.
        EXPECT_GT(peak, 1e-3f) << name << " is heard";
    }
}

}  // namespace
