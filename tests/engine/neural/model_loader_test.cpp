/*
 * Builds small model files in memory or in a temporary directory and checks which implementation
 * the loader picks for them, what it reads from them and how it refuses them. The routing tests go
 * through routeOf, which turns the outcome of a build, a model object or an exception, into a
 * ModelImplementation value to compare across load modes, file versions, shapes and extensions.
 * When a build fails without naming its route, routeOf makes the choice again on a copy of the
 * JSON. The sample-rate and metadata tests look at the adapted JSON or the built model directly.
 * The tests on malformed files write real files, call loadModelFile and compare the exception
 * text, so rewording a loader message can break them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/temp_dir.h"
#include "neural/models/implementation_probes.h"
#include "neural/models/composite_model.h"
#include "neural/models/internal_lstm_model_dyn.h"
#include "neural/models/internal_wavenet_model_dyn.h"
#include "neural/models/layer_kit_model_dyn.h"
#include "neural/models/fixed_wavenet/fixed_wavenet.h"
#include "neural/models/model_loader.h"
#include "neural/models/nam_model.h"
#include "core/library_init.h"

namespace {

using namespace VazevaReviv;
using tavrix::test::Json;
using tavrix::test::TempDir;
namespace gen = tavrix::test;
using MI = ModelImplementation;

// The implementation the factory gives a file: the kind of model it returns, the unavailable
// implementation it names, or the model core when the core itself refused the file (an
// architecture it has no parser for yet, a version it does not support, a layout it refuses).
MI routeOf(Json file, const ModelLoadSettings& settings, const std::string& extension = ".nam") {
    // Runs on each routeOf call, many times in one process, so the initialisation has to tolerate
    // being repeated.
    tavrix::initialiseEngineLibrary();
    try {
        auto model = buildModelFromJson(&settings, file, extension, false);
        // A null model means the loader found nothing to build for this file, which the tables
        // record as None.
        if (!model) return MI::None;
        if (dynamic_cast<InternalLSTMModelDyn*>(model.get())) return MI::LstmDyn;
        if (dynamic_cast<InternalWaveNetModelDyn*>(model.get())) return MI::WaveNetDyn;
        if (dynamic_cast<ScalableCompositeModel*>(model.get())) return MI::ScalableComposite;
        if (dynamic_cast<NAMModel*>(model.get())) return MI::ModelCore;
        if (dynamic_cast<LayerKitModelDyn*>(model.get())) return MI::LayerLibrary;
        // One class serves the fixed shapes, so the cast alone cannot tell 16/8 from 8/4; the
        // model itself has to say which definition it runs.
        if (auto* fixed = dynamic_cast<FixedWaveNetModel*>(model.get())) return fixed->implementation();
        ADD_FAILURE() << "unexpected model class";
        return MI::None;
    } catch (const UnavailableModelError& e) {
        // The exception carries the route as data, but its text is checked too, so that a file
        // without an available implementation is reported as such.
        EXPECT_NE(std::string(e.what()).find("not available"), std::string::npos);
        return e.implementation();
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        // These texts count as proof that the model core was reached. A new refusal of the core
        // that has another wording falls through to the second choice below.
        for (const char* core : {"No config parser registered for architecture: ", "Model config is an unsupported version "}) {
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test; the same words further inside a message do not count.
            if (what.rfind(core, 0) == 0) return MI::ModelCore;
        }
        // The model core refused a routing file whose layers do not fit together as a model:
        // routed there directly, or handed on by the run-time-sized WaveNet.
        Json copy = file;
        // The exception does not say who raised it, so the choice is made again. A direct
        // ModelCore answer settles it; any other answer needs more evidence or ends in the
        // rethrow.
        const MI chosen = chooseNamImplementation(settings, copy);
        if (chosen == MI::ModelCore) return MI::ModelCore;
        if (chosen == MI::WaveNetDyn) {
            try {
                // Building the run-time-sized WaveNet alone shows whether it refuses a feature of
                // the file. Only WaveNetFeatureRefused means the file was handed on to the core;
                // another exception is swallowed here so that the original one is reported
                // instead.
                buildNamModelAs(MI::WaveNetDyn, settings, copy);
            } catch (const WaveNetFeatureRefused&) {
                return MI::ModelCore;
            } catch (const std::exception&) {
            }
        }
        // The inner handlers have finished by now, so this rethrows the exception of the first
        // build and not one from the second attempt. The calling test then sees the real failure.
        throw;
    } catch (const nlohmann::json::exception&) {
        // nlohmann exceptions derive from std::exception and not from std::runtime_error, so they
        // need this handler of their own. A JSON error counts as a core route only if the chooser
        // picks the core; otherwise it goes on to the caller, which lets tests expect type_error
        // or out_of_range from routeOf.
        Json copy = file;
        if (chooseNamImplementation(settings, copy) == MI::ModelCore) return MI::ModelCore;
        throw;
    }
}

// Changes the load mode alone and leaves the other settings at their defaults, so a difference
// between two table columns comes from the mode or the version.
ModelLoadSettings modeSettings(int waveNetLoadMode) {
    ModelLoadSettings s;
    s.waveNetLoadMode = waveNetLoadMode;
    return s;
}

// Takes the file by value, so a table row can be given several versions without one check
// affecting the next.
Json withVersion(Json file, const std::string& version) {
    file["version"] = version;
    return file;
}

// One file with its three expected routes: mode2 for waveNetLoadMode 2 with the version the
// generator wrote, older for version 0.5.4 and newer for 0.5.5, both of these with waveNetLoadMode
// 0.
struct RouteRow {
    const char* name;
    Json file;
    MI mode2, older, newer;
};

std::vector<RouteRow> decisionTable() {
    // Without head1x1 the file keeps its A2 dilations but fails the strict shape test. Version
    // 0.5.4 still gets the fixed model, while 0.5.5 goes to the core.
    Json a2Failing = gen::makeNamA2(8, 2);
    a2Failing["config"]["layers"][0].erase("head1x1");
    // A1 dilations with sizes that chain but have no fixed-size model.
    auto a1Like = [](int channels, int headSize, uint64_t seed) {
        gen::WaveNetArraySpec first;
        first.channels = channels;
        first.headSize = headSize;
        first.dilations = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
        // The second array starts as a copy, so both run the same ten dilations; only the sizes
        // that link them are changed below.
        gen::WaveNetArraySpec second = first;
        // The arrays have to chain: the second takes the first one's channels as input and has as
        // many channels as the first one's head. For a1Like(16, 4, 3) that gives 16 channels with
        // head 4, then input 16, 4 channels and head 1.
        second.inputSize = channels;
        second.channels = headSize;
        second.headSize = 1;
        second.headBias = true;
        return gen::makeNamWaveNet({first, second}, seed);
    };
    // 16/4 and 12/6 miss the fixed models for different reasons: no definition has 16 channels
    // with head 4, while 12/6 is defined but not with the full ten dilations in both arrays.
    Json a1NoDefinition = a1Like(16, 4, 3);
    Json twelveFull = a1Like(12, 6, 4);
    Json a2FourChannels = gen::makeNamA2(3, 5);
    // Only the channel count is changed after generation, to a size that has neither of the two
    // fixed A2 models, 3 and 8. The dilations still look like A2.
    a2FourChannels["config"]["layers"][0]["channels"] = 4;
    Json other = gen::makeNamLstm(1, 4, 6);
    // The LSTM body stays; only the architecture name differs. Older routing ends in None for it,
    // while the other two columns reach the core, which reports that it has no parser for the
    // name.
    other["architecture"] = "GRU";
    Json container = gen::makeNamContainer({{gen::makeNamLstm(1, 4, 7), 1.0f}});
    return {
        {"container", container, MI::ScalableComposite, MI::ScalableComposite, MI::ScalableComposite},
        {"A2 fast shape, 3 channels", gen::makeNamA2(3, 1), MI::ModelCore, MI::FixedA2_3, MI::FixedA2_3},
        {"A2 fast shape, 8 channels", gen::makeNamA2(8, 1), MI::ModelCore, MI::FixedA2_8, MI::FixedA2_8},
        {"A2 dilations, other A2 conditions failing", a2Failing, MI::ModelCore, MI::FixedA2_8, MI::ModelCore},
        {"A1 16/8", gen::makeNamA1(16, 8, 1), MI::ModelCore, MI::FixedA1_16_8, MI::ModelCore},
        {"A1 12/6", gen::makeNamA1(12, 6, 1), MI::ModelCore, MI::FixedA1_12_6, MI::ModelCore},
        {"A1 8/4", gen::makeNamA1(8, 4, 1), MI::ModelCore, MI::FixedA1_8_4, MI::ModelCore},
        {"A1 4/2", gen::makeNamA1(4, 2, 1), MI::ModelCore, MI::FixedA1_4_2, MI::ModelCore},
        {"A1 shape without a definition", a1NoDefinition, MI::ModelCore, MI::WaveNetDyn, MI::ModelCore},
        {"12 channels with the full table twice", twelveFull, MI::ModelCore, MI::WaveNetDyn, MI::ModelCore},
        // Its leaky ReLU and 16-tap head are refused by the run-time-sized WaveNet and handed on.
        {"A2 dilations with 4 channels", a2FourChannels, MI::ModelCore, MI::ModelCore, MI::ModelCore},
        {"general WaveNet", gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 1), MI::ModelCore, MI::WaveNetDyn,
         MI::ModelCore},
        {"LSTM", gen::makeNamLstm(1, 4, 1), MI::ModelCore, MI::LstmDyn, MI::ModelCore},
        {"other architecture", other, MI::ModelCore, MI::None, MI::ModelCore},
    };
}

// Each row is routed three times. The trace and the text after each check name the row and the
// column, since a failure inside the loop would otherwise show only the values.
TEST(ModelLoaderRouting, EveryRowOfTheDecisionTable) {
    for (const RouteRow& row : decisionTable()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(routeOf(row.file, modeSettings(2)), row.mode2) << "waveNetLoadMode 2";
        EXPECT_EQ(routeOf(withVersion(row.file, "0.5.4"), modeSettings(0)), row.older) << "0.5.4";
        EXPECT_EQ(routeOf(withVersion(row.file, "0.5.5"), modeSettings(0)), row.newer) << "0.5.5";
    }
}

TEST(ModelLoaderRouting, VersionTexts) {
    // An LSTM makes the version rule easy to see: older files go to LstmDyn and newer ones to the
    // core, with no shape test in between.
    const Json lstm = gen::makeNamLstm(1, 4, 1);
    const ModelLoadSettings s;
    // The switch lies between 0.5.4 and 0.5.5. Text that is no version ("abc") or has too few
    // parts ("0.5") counts as old, while blanks around the numbers are accepted, so " 0 . 7 . 0"
    // counts as new.
    struct Case {
        const char* version;
        MI expected;
    } cases[] = {{"0.5.4", MI::LstmDyn}, {"0.5.5", MI::ModelCore}, {"0.6.0", MI::ModelCore},
                 {"1.0.0", MI::ModelCore}, {"abc", MI::LstmDyn},     {"0.5", MI::LstmDyn},
                 {"0.4.9", MI::LstmDyn},  {" 0 . 7 . 0", MI::ModelCore}};
    for (const auto& c : cases) {
        EXPECT_EQ(routeOf(withVersion(lstm, c.version), s), c.expected) << c.version;
    }
    EXPECT_FALSE(isNewNamVersion("0.5.4"));
    EXPECT_TRUE(isNewNamVersion("0.5.5"));
    // 99999999999 does not fit in 32 bits, yet it has to compare as newer instead of wrapping
    // round or throwing.
    EXPECT_TRUE(isNewNamVersion("99999999999.0.0"));
}

TEST(ModelLoaderRouting, FixedShapesWithOtherActivationsOrKernelsGoToTheModelCore) {
    const ModelLoadSettings s;
    Json a1Relu = gen::makeNamA1(16, 8, 1);
    // Only the second of the two arrays is changed, which shows that the activation test covers
    // both and not just the first.
    a1Relu["config"]["layers"][1]["activation"] = "ReLU";
    Json a1Kernel2 = gen::makeNamA1(8, 4, 1);
    a1Kernel2["config"]["layers"][0]["kernel_size"] = 2;
    Json a1FastTanhObject = gen::makeNamA1(4, 2, 1);
    // An activation may be an object with a type as well as a plain string, and Fasttanh is
    // accepted for the fixed A1 shape, so this file keeps its fixed route below.
    a1FastTanhObject["config"]["layers"][0]["activation"] = {{"type", "Fasttanh"}};
    Json a2Tanh = gen::makeNamA2(3, 1, "0.5.4");
    a2Tanh["config"]["layers"][0]["activation"] = "Tanh";
    Json a2Slope = gen::makeNamA2(8, 1, "0.5.4");
    // One differing slope among the per-layer activations is enough to lose the fixed model.
    a2Slope["config"]["layers"][0]["activation"][5]["negative_slope"] = 0.2;
    Json a2Kernels = gen::makeNamA2(8, 1, "0.5.4");
    // 23 equal kernels of size 6 keep the list form but not the sizes the fixed model is written
    // for.
    a2Kernels["config"]["layers"][0]["kernel_sizes"] = std::vector<int>(23, 6);
    Json a2StringActivation = gen::makeNamA2(8, 1, "0.5.4");
    // For 0.5.4 a plain "LeakyReLU" string is enough for the fixed model. The strict test in
    // A2FastShapeConditions turns the same string down, so the two rules must not be merged.
    a2StringActivation["config"]["layers"][0]["activation"] = "LeakyReLU";

    EXPECT_EQ(routeOf(a1Relu, s), MI::ModelCore);
    EXPECT_EQ(routeOf(a1Kernel2, s), MI::ModelCore);
    EXPECT_EQ(routeOf(a1FastTanhObject, s), MI::FixedA1_4_2);
    EXPECT_EQ(routeOf(a2Tanh, s), MI::ModelCore);
    EXPECT_EQ(routeOf(a2Slope, s), MI::ModelCore);
    EXPECT_EQ(routeOf(a2Kernels, s), MI::ModelCore);
    EXPECT_EQ(routeOf(a2StringActivation, s), MI::FixedA2_8);
}

TEST(ModelLoaderRouting, A2FastShapeConditions) {
    // Returns a reference into the given JSON, so the changes below edit the file itself and not a
    // copy of its first layer.
    auto l0 = [](Json& f) -> Json& { return f["config"]["layers"][0]; };
    EXPECT_TRUE(matchesA2FastShape(gen::makeNamA2(3, 1)));
    // The version the generator writes by default has to be routed as a newer one. With 0.5.4 a
    // failed shape test could still end in the fixed model, as the decision table shows for a
    // missing head1x1, and the checks here would not hold.
    Json base = gen::makeNamA2(8, 1);
    // Starts from a fresh copy each time, so conditions are tested one by one, and checks the
    // predicate and the resulting route together: a match must give FixedA2_8 and a mismatch the
    // core.
    auto check = [&](const char* name, auto change, bool expected) {
        Json f = base;
        change(f);
        EXPECT_EQ(matchesA2FastShape(f), expected) << name;
        EXPECT_EQ(routeOf(f, ModelLoadSettings{}), expected ? MI::FixedA2_8 : MI::ModelCore) << name;
    };
    // This slope and the next one bracket the upper edge of what is accepted: 0.010005 still
    // matches, 0.0102 no longer does.
    check("slope 0.010005", [&](Json& f) { l0(f)["activation"][0]["negative_slope"] = 0.010005; }, true);
    check("slope 0.0102", [&](Json& f) { l0(f)["activation"][0]["negative_slope"] = 0.0102; }, false);
    // Absence is not treated alike for each key. head1x1 has to be present and inactive, whereas
    // gating_mode and layer1x1 may be left out.
    check("no head1x1", [&](Json& f) { l0(f).erase("head1x1"); }, false);
    check("active head1x1", [&](Json& f) { l0(f)["head1x1"]["active"] = true; }, false);
    // For condition_dsp, slimmable and the post-stack head the key itself decides: a null or an
    // empty object already fails the test.
    check("condition_dsp null", [&](Json& f) { f["config"]["condition_dsp"] = nullptr; }, false);
    check("no gating_mode", [&](Json& f) { l0(f).erase("gating_mode"); }, true);
    check("gating_mode gated", [&](Json& f) { l0(f)["gating_mode"] = "gated"; }, false);
    check("string activation", [&](Json& f) { l0(f)["activation"] = "LeakyReLU"; }, false);
    check("no layer1x1", [&](Json& f) { l0(f).erase("layer1x1"); }, true);
    check("grouped layer1x1", [&](Json& f) { l0(f)["layer1x1"]["groups"] = 2; }, false);
    check("slimmable", [&](Json& f) { l0(f)["slimmable"] = Json::object(); }, false);
    check("post-stack head", [&](Json& f) { f["config"]["head"] = Json::object(); }, false);
    check("bottleneck", [&](Json& f) { l0(f)["bottleneck"] = 4; }, false);
    check("head kernel 8", [&](Json& f) { l0(f)["head"]["kernel_size"] = 8; }, false);
    // Json::array makes sure this is a list holding one null; a list of nulls is treated like
    // having no secondary activation.
    check("secondary activation nulls", [&](Json& f) { l0(f)["secondary_activation"] = Json::array({nullptr}); },
          true);

    Json emptyActivation = base;
    // With no entries there is no activation to contradict the shape, so the predicate accepts the
    // empty list. The route of such a file is not checked here.
    l0(emptyActivation)["activation"] = Json::array();
    EXPECT_TRUE(matchesA2FastShape(emptyActivation));
    Json wrongType = base;
    // A value of the wrong type throws instead of counting as a mismatch, so a caller of the
    // predicate must be ready for a JSON exception as well as for false.
    l0(wrongType)["channels"] = "8";
    EXPECT_THROW(matchesA2FastShape(wrongType), nlohmann::json::type_error);
}

TEST(ModelLoaderRouting, KerasStyleFiles) {
    const ModelLoadSettings s;
    ModelLoadSettings layerLibrary;
    // This setting moves even a plain LSTM, which LstmDyn could run, to the layer library.
    layerLibrary.lstmLoadMode = 1;
    const Json lstm = gen::makeKerasLstm(2, 6, 1);
    EXPECT_EQ(routeOf(lstm, s, ".json"), MI::LstmDyn);
    EXPECT_EQ(routeOf(lstm, s, ".aidax"), MI::LstmDyn);
    EXPECT_EQ(routeOf(lstm, layerLibrary, ".json"), MI::LayerLibrary);
    // A single layer that is not an LSTM, apart from the closing dense one, takes the file away
    // from LstmDyn.
    const Json withGru = gen::makeKerasModel(1, {gen::kerasLstm(1, 4, 1), gen::kerasGru(4, 4, 2), gen::kerasDense(4, 1, 3)});
    EXPECT_EQ(routeOf(withGru, s, ".json"), MI::LayerLibrary);
    const Json dense = gen::makeKerasModel(1, {gen::kerasDense(1, 4, 1, "tanh"), gen::kerasDense(4, 1, 2)});
    EXPECT_EQ(routeOf(dense, s, ".json"), MI::LayerLibrary);
    Json shortKernel = gen::makeKerasLstm(1, 4, 1);
    // Removing entry 3 leaves the second weight list too short for 4 units. The LSTM route is then
    // not taken, and the file falls back to the layer library instead of being refused.
    shortKernel["layers"][0]["weights"][1].erase(3);
    EXPECT_EQ(routeOf(shortKernel, s, ".json"), MI::LayerLibrary);
    // An empty layer list has no layer to look at, so the load ends in a JSON range error and not
    // in a null model.
    EXPECT_THROW(routeOf(gen::makeKerasModel(1, {}), s, ".json"), nlohmann::json::out_of_range);
}

TEST(ModelLoaderRouting, ExtensionsAreExactAndCaseSensitive) {
    EXPECT_EQ(modelFileExtension("a/b/amp.nam"), ".nam");
    // A name that consists only of a dot and letters has no extension, as in std::filesystem, so
    // ".nam" is not taken for a model file.
    EXPECT_EQ(modelFileExtension("a/b/.nam"), "");
    EXPECT_EQ(modelFileExtension("amp.NAM"), ".NAM");
#ifdef _WIN32
    EXPECT_EQ(modelFileExtension("amp.nam:stream"), ".nam");  // an alternate stream
#else
    // Outside Windows a colon is an ordinary character: it stays in the extension here, and before
    // the last dot it changes nothing.
    EXPECT_EQ(modelFileExtension("amp.nam:stream"), ".nam:stream");
    EXPECT_EQ(modelFileExtension("Amp: Plexi.nam"), ".nam");
#endif
    EXPECT_EQ(modelFileExtension(".."), "");

    TempDir dir;
    const Json lstm = gen::makeNamLstm(1, 4, 1);
    gen::writeModelFile(dir / "AMP.NAM", lstm);
    gen::writeModelFile(dir / ".nam", lstm);
    gen::writeModelFile(dir / "amp.nam", lstm);
    // Broken JSON under an extension the loader does not handle: parse_error below shows that the
    // text is parsed before the extension is judged. Valid JSON in AMP.NAM gets as far as the
    // extension and gives null.
    gen::writeTextFile(dir / "broken.txt", "{\"a\": ");
    const ModelLoadSettings s;
    EXPECT_EQ(loadModelFile(&s, dir / "AMP.NAM", false), nullptr);
    EXPECT_EQ(loadModelFile(&s, dir / ".nam", false), nullptr);
    EXPECT_NE(loadModelFile(&s, dir / "amp.nam", false), nullptr);
    // A missing file gives null and no exception, the same result as for an extension that is not
    // recognised.
    EXPECT_EQ(loadModelFile(&s, dir / "missing.nam", false), nullptr);
    EXPECT_THROW(loadModelFile(&s, dir / "broken.txt", false), nlohmann::json::parse_error);
    std::filesystem::create_directory(dir / "folder.nam");
    // A folder exists, so it is not reported like a missing file; it yields no JSON text, and the
    // parser then fails on the empty input.
    EXPECT_THROW(loadModelFile(&s, dir / "folder.nam", false), nlohmann::json::parse_error);
}

TEST(ModelLoaderRouting, TrailingContentAfterTheFirstValueIsIgnored) {
    TempDir dir;
    // The parser stops after the first complete value, so the rest of the file is never checked.
    // The 64 MiB case further down relies on this when it pads a model with NUL bytes.
    gen::writeTextFile(dir / "amp.nam", gen::writeModelJson(gen::makeNamLstm(1, 3, 1)) + " trailing garbage {");
    const ModelLoadSettings s;
    EXPECT_NE(loadModelFile(&s, dir / "amp.nam", true), nullptr);
}

TEST(ModelLoaderRouting, DefinitionsAreRegisteredOnceInOrder) {
    Json f = gen::makeNamLstm(1, 2, 1);
    // Building twice in the same process would show any second registration as a list of eight
    // entries instead of four.
    ModelLoadSettings s;
    (void)buildModelFromJson(&s, f, ".nam", false);
    (void)buildModelFromJson(&s, f, ".nam", false);
    const auto& defs = waveNetDefinitions();
    // Has to be an ASSERT: the loop below indexes four entries and must not run on a shorter list.
    ASSERT_EQ(defs.size(), 4u);
    const int expected[4][2] = {{16, 8}, {12, 6}, {8, 4}, {4, 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(defs[i]->channels(), expected[i][0]);
        EXPECT_EQ(defs[i]->headSize(), expected[i][1]);
    }
    // The lookup returns the very object held by the list. Both numbers have to match, so 8
    // channels with head 2 finds nothing.
    EXPECT_EQ(findWaveNetDefinition(8, 4), defs[2].get());
    EXPECT_EQ(findWaveNetDefinition(8, 2), nullptr);
}

TEST(ModelLoaderSampleRate, DilationsFollowTheEngineRate) {
    // The two arrays cover both layouts: the first is written with a head object, which receives
    // head_dilation, and the second has none and must not gain one.
    gen::WaveNetArraySpec withHead;
    withHead.headKernel = 2;
    withHead.dilations = {1, 2, 4};
    gen::WaveNetArraySpec legacy;
    legacy.inputSize = 4;
    legacy.dilations = {8, 16};
    const Json base = gen::makeNamWaveNet({withHead, legacy}, 1);
    // The factor is engine rate over model rate and only ever stretches: 96000 / 48000 gives 2,
    // while 44100 / 48000 leaves the file alone. Zero or negative rates on either side also change
    // nothing. Null stands for a file without sample_rate, which counts as 48000, so 144000 gives
    // 3. 48000 / 16000.7 is about 2.9999 and has to come out as 3, not be cut to 2.
    struct Case {
        int engineRate;
        Json modelRate;
        int factor;  // 1: unchanged
    } cases[] = {{96000, 48000, 2}, {44100, 48000, 1}, {48000, 24000, 2}, {48000, 48000, 1}, {48000, 0, 1},
                 {48000, -24000, 1}, {0, 48000, 1},    {144000, nullptr, 3}, {48000, 16000.7, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engineRate);
        // The function edits its argument in place, so each case needs its own copy; otherwise the
        // factors would multiply from case to case.
        Json f = base;
        if (c.modelRate.is_null()) {
            f.erase("sample_rate");
        } else {
            f["sample_rate"] = c.modelRate;
        }
        adaptWaveNetSampleRate(f, c.engineRate);
        const Json& layers = f["config"]["layers"];
        // With factor 2 the lists become 2, 4, 8 and 16, 32.
        EXPECT_EQ(layers[0]["dilations"], Json({1 * c.factor, 2 * c.factor, 4 * c.factor}));
        EXPECT_EQ(layers[1]["dilations"], Json({8 * c.factor, 16 * c.factor}));
        if (c.factor > 1) {
            EXPECT_EQ(layers[0]["head"]["head_dilation"], c.factor);
        } else {
            // An unchanged rate must not leave a head_dilation of 1 behind, as the file should
            // stay as it was written.
            EXPECT_FALSE(layers[0]["head"].contains("head_dilation"));
        }
        EXPECT_FALSE(layers[1].contains("head"));
    }
    Json lstm = gen::makeNamLstm(1, 2, 1);
    const Json before = lstm;
    // The rate would give factor 2, but only WaveNet files have dilations to stretch, so the LSTM
    // must compare equal afterwards.
    adaptWaveNetSampleRate(lstm, 96000);
    EXPECT_EQ(lstm, before);
}

TEST(ModelLoaderSampleRate, AnAdaptedFixedShapeNoLongerMatches) {
    ModelLoadSettings s;
    // At this rate the dilations are stretched before the shape is compared, so they no longer
    // equal those of a fixed model and the run-time-sized WaveNet is chosen.
    s.sampleRate = 96000;
    EXPECT_EQ(routeOf(gen::makeNamA1(16, 8, 1), s), MI::WaveNetDyn);
    Json adaptedA2 = gen::makeNamA2(8, 1, "0.5.4");
    // Asks the chooser directly because routeOf reports only the final model: here WaveNetDyn is
    // chosen first, and the next check shows the core after the hand-over.
    EXPECT_EQ(chooseNamImplementation(s, adaptedA2), MI::WaveNetDyn);
    EXPECT_EQ(routeOf(gen::makeNamA2(8, 1, "0.5.4"), s), MI::ModelCore);  // handed on: leaky ReLU
    EXPECT_EQ(routeOf(gen::makeNamA2(8, 1, "0.5.5"), s), MI::ModelCore);
    Json bad = gen::makeNamA1(16, 8, 1);
    // Stretching has to multiply this entry, so text in its place raises type_error, which routeOf
    // passes on.
    bad["config"]["layers"][0]["dilations"][0] = "one";
    EXPECT_THROW(routeOf(bad, s), nlohmann::json::type_error);
}

TEST(ModelLoaderMetadata, NamAndKerasLevels) {
    Json f = gen::makeNamLstm(1, 3, 1);
    // Values are kept as JSON text: the string keeps its quotes, the number becomes "3" and null
    // becomes empty. "loud" is no number, so the output level falls back to 12.
    f["metadata"] = {{"name", "A"}, {"gain", 3}, {"x", nullptr}, {"loudness", -24.5}, {"input_level_dbu", 9.0},
                     {"output_level_dbu", "loud"}};
    f["sample_rate"] = 44100;
    const ModelLoadSettings s;
    auto model = buildModelFromJson(&s, f, ".nam", false);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->modelVersion(), "0.5.4");
    EXPECT_EQ(model->metadataValue("name"), "\"A\"");
    EXPECT_EQ(model->metadataValue("gain"), "3");
    EXPECT_EQ(model->metadataValue("x"), "");
    // Entries come in key order and not in the order written above, so "gain" is first although
    // "name" was added before it.
    ASSERT_GE(model->metadata().size(), 2u);
    EXPECT_EQ(model->metadata()[0].first, "gain");
    // A loudness of -24.5 gives 6.5 dB, the distance up to -18. The input correction below is 12 -
    // 9 = 3.
    EXPECT_FLOAT_EQ(model->recommendedOutputDb(), 6.5f);
    EXPECT_FLOAT_EQ(model->inputLevelCorrectionDb(), 3.0f);
    EXPECT_FLOAT_EQ(model->modelOutputLevelDbu(), 12.0f);
    EXPECT_FLOAT_EQ(model->sampleRate(), 44100.0f);
    // The NAM model hands back the caller's address and not a copy, so the settings object has to
    // outlive the model. The Keras model further down returns null here.
    EXPECT_EQ(model->settings(), &s);

    Json k = gen::makeKerasLstm(1, 3, 1);
    // Keras-style files keep their levels at the top of the file. out_gain is used as the
    // recommended output as it stands, without the loudness calculation of NAM files.
    k["out_gain"] = 4.5;
    k["in_gain"] = 2.0;
    k["samplerate"] = 96000;
    auto keras = buildModelFromJson(&s, k, ".json", false);
    ASSERT_NE(keras, nullptr);
    EXPECT_FLOAT_EQ(keras->recommendedOutputDb(), 4.5f);
    EXPECT_FLOAT_EQ(keras->modelInputLevelDbu(), 2.0f);
    EXPECT_FLOAT_EQ(keras->sampleRate(), 96000.0f);
    EXPECT_EQ(keras->settings(), nullptr);
    EXPECT_FLOAT_EQ(keras->rigInputLevelDbu(), 12.0f);
}

// Malformed and oversized files are refused with an error, never a crash (run under the sanitizers).
TEST(ModelLoaderHostileFiles, AreRefused) {
    TempDir dir;
    // One layer of 16 units takes 1201 weights: 4 * 16 * 17 = 1088 for the gates, 64 biases, 32
    // for the two initial states and 17 for the head. The cases with 1200 and 1202 are one off on
    // either side.
    const std::string lstm = gen::writeModelJson(gen::makeNamLstm(1, 16, 1));
    auto lstmWith = [](auto change) {
        Json f = gen::makeNamLstm(1, 16, 1);
        change(f);
        return gen::writeModelJson(f);
    };
    struct Case {
        const char* name;
        std::string text;
        const char* ext;
        const char* message;  // expected part of the message, or empty
    };
    std::string deep = "{\"version\":\"0.5.4\",\"metadata\":";
    // 100000 open brackets would exhaust the stack of a parser or destructor that recurses without
    // a limit, so the depth has to be refused while reading.
    for (int i = 0; i < 100000; ++i) deep += '[';
    for (int i = 0; i < 100000; ++i) deep += ']';
    deep += "}";
    // Text cut after its first key, followed by a JSON list of count copies of item.
    auto lstmWithList = [&](const std::string& key, size_t count, const std::string& item) {
        // Takes off the outer braces and adds the list as the last member. With key "weights" the
        // object then holds that member twice, and the long second list has to be caught as well.
        std::string text = "{" + lstm.substr(1, lstm.size() - 2) + ",\"" + key + "\":[";
        text.reserve(text.size() + count * (item.size() + 1) + 2);
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) text += ',';
            text += item;
        }
        return text + "]}";
    };
    constexpr size_t kWeightLimit = 4194304;
    std::string kerasRows = "{\"layers\":[{\"type\":\"lstm\",\"shape\":[null,null,16],\"weights\":[";
    for (size_t row = 0; row < 3; ++row) {
        kerasRows += row == 0 ? "[" : ",[";
        // Each row holds 4194304 / 3 + 1 = 1398102 zeros, well under the limit, but the three
        // together make 4194306. The case passes only if values are counted across the rows of one
        // weights list.
        for (size_t i = 0; i < kWeightLimit / 3 + 1; ++i) kerasRows += i == 0 ? "0" : ",0";
        kerasRows += "]";
    }
    kerasRows += "]}]}";
    // 2147483648 is one more than a signed 32-bit integer holds. 1073741824 fits by itself, but
    // the model rate of 24000 doubles it to the same number, so the range must be checked again
    // after stretching.
    auto waveNetDilation = [](double rate, double dilation) {
        Json f = gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 1);
        f["sample_rate"] = rate;
        f["config"]["layers"][0]["dilations"][0] = dilation;
        return gen::writeModelJson(f);
    };
    auto kerasWith = [](auto change) {
        Json f = gen::makeKerasLstm(1, 2, 1);
        change(f);
        return gen::writeModelJson(f);
    };
    // The message is a fragment that the exception text must contain. Some cases stay within one
    // limit to reach another: 1024 units and 16 layers are each allowed but need too many weights
    // together, and a million empty objects are fewer than 4194304 values but take too much memory
    // as a tree.
    const std::vector<Case> cases = {
        {"truncated", lstm.substr(0, lstm.size() / 2), ".nam", ""},
        {"empty", "", ".nam", ""},
        {"top-level array", "[1,2,3]", ".nam", "cannot use at() with array"},
        {"no architecture", "{\"version\":\"0.5.4\"}", ".nam", "key 'architecture' not found"},
        {"architecture number", lstmWith([](Json& f) { f["architecture"] = 3; }), ".nam", "type must be string"},
        {"no config", lstmWith([](Json& f) { f.erase("config"); }), ".nam", "key 'config' not found"},
        {"hidden size text", lstmWith([](Json& f) { f["config"]["hidden_size"] = "16"; }), ".nam", "type must be number"},
        {"negative hidden size", lstmWith([](Json& f) { f["config"]["hidden_size"] = -1; }), ".nam", "hidden_size -1"},
        {"huge hidden size", lstmWith([](Json& f) { f["config"]["hidden_size"] = 1e300; }), ".nam", "out of range"},
        {"zero layers", lstmWith([](Json& f) { f["config"]["num_layers"] = 0; }), ".nam", "num_layers 0"},
        {"many layers", lstmWith([](Json& f) { f["config"]["num_layers"] = 100000; }), ".nam", "num_layers 100000"},
        {"too many weights", lstmWith([](Json& f) { f["config"]["hidden_size"] = 1024; f["config"]["num_layers"] = 16; }),
         ".nam", "weights (at most"},
        {"weights missing", lstmWith([](Json& f) { f.erase("weights"); }), ".nam", "key 'weights' not found"},
        {"weights object", lstmWith([](Json& f) { f["weights"] = Json::object(); }), ".nam", "type must be array"},
        {"weight text", lstmWith([](Json& f) { f["weights"][7] = "x"; }), ".nam", "type must be number"},
        {"1200 weights", lstmWith([](Json& f) { f["weights"].erase(0); }), ".nam",
         "Wrong number of weights. Expected 1201 but got 1200"},
        {"1202 weights", lstmWith([](Json& f) { f["weights"].push_back(0.5); }), ".nam",
         "Wrong number of weights. Expected 1201 but got 1202"},
        {"version number", lstmWith([](Json& f) { f["version"] = 5; }), ".nam", "type must be string"},
        {"deep nesting", deep, ".nam", "deeper than"},
        {"huge dilation", gen::writeModelJson([] {
             Json f = gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 1);
             f["sample_rate"] = 24000;
             f["config"]["layers"][0]["dilations"][0] = 1e30;
             return f;
         }()),
         ".nam", "dilation"},
        {"keras empty layers", "{\"in_shape\":[1],\"layers\":[]}", ".json", "out of range"},
        {"keras layers object", "{\"layers\":{\"a\":1}}", ".json", "cannot use at() with object"},
        {"hidden size 1025", lstmWith([](Json& f) { f["config"]["hidden_size"] = 1025; }), ".nam",
         "LSTM hidden_size 1025 is out of range (1 to 1024)"},
        {"17 layers", lstmWith([](Json& f) { f["config"]["num_layers"] = 17; }), ".nam",
         "LSTM num_layers 17 is out of range (1 to 16)"},
        {"weights over the weight limit", lstmWithList("weights", kWeightLimit + 1, "0"), ".nam",
         "Model file holds more than 4194304 values in one \"weights\" list"},
        {"a list over the weight limit", lstmWithList("metadata", kWeightLimit + 1, "0"), ".nam",
         "Model file holds a JSON array of more than 4194304 values"},
        {"many empty objects", lstmWithList("metadata", 1000000, "{}"), ".nam",
         "Model file holds too many small JSON values: its tree would take more than"},
        {"many empty strings", lstmWithList("metadata", 1000000, "\"\""), ".nam", "too many small JSON values"},
        {"many empty lists", lstmWithList("metadata", 1000000, "[]"), ".nam", "too many small JSON values"},
        {"number overflow", "{\"sample_rate\":1e999}", ".nam", "number overflow parsing '1e999'"},
        {"dilation beyond 32 bits", waveNetDilation(24000, 2147483648.0), ".nam",
         "WaveNet dilation 2147483648 is out of range"},
        {"adapted dilation beyond 32 bits", waveNetDilation(24000, 1073741824.0), ".nam",
         "WaveNet dilation 1073741824 times 2 is out of range"},
        {"keras weight rows over the weight limit", kerasRows, ".json",
         "Model file holds more than 4194304 values in one \"weights\" list"},
        {"keras many empty objects", "{\"layers\":[" + lstmWithList("x", 1000000, "{}") + "]}", ".aidax",
         "too many small JSON values"},
        {"keras 17 layers", kerasWith([](Json& f) {
             // The dense layer is taken off and put back last, so the file still ends as a Keras
             // LSTM does and only the number of LSTM layers is wrong.
             Json dense = f["layers"].back();
             f["layers"].erase(f["layers"].size() - 1);
             while (f["layers"].size() < 17) f["layers"].push_back(f["layers"][0]);
             f["layers"].push_back(dense);
         }),
         ".json", "LSTM layer count 17 is out of range (1 to 16)"},
        {"keras hidden size 1025", kerasWith([](Json& f) { f["layers"][0]["shape"] = {nullptr, nullptr, 1025}; }),
         ".aidax", "LSTM hidden size 1025 is out of range (1 to 1024)"},
        {"keras huge lstm", gen::writeModelJson([] {
             Json f = gen::makeKerasLstm(1, 2, 1);
             // The unit count is the last entry of the shape, whether it has two entries or three
             // as in the case before.
             f["layers"][0]["shape"] = {nullptr, 1000000000};
             return f;
         }()),
         ".json", "hidden size 1000000000"},
    };
    const ModelLoadSettings s;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto path = dir / ("case" + std::to_string(i) + c.ext);
        gen::writeTextFile(path, c.text);
        try {
            auto model = loadModelFile(&s, path, true);
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            // An empty fragment is found at position 0, so those cases accept any std::exception
            // and only require that nothing loads.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Each limit admits its own value and refuses the next: nesting depth, values in a list, file size.
TEST(ModelLoaderHostileFiles, LimitsAdmitTheirValueAndRefuseTheNext) {
    const std::string lstm = gen::writeModelJson(gen::makeNamLstm(1, 16, 1));
    // The members without the outer braces, so that another member can be appended to a model that
    // is otherwise valid.
    const std::string body = lstm.substr(1, lstm.size() - 2);
    auto nested = [&](int levels) {  // the root object is the first level
        return "{" + body + ",\"metadata\":" + std::string(static_cast<size_t>(levels - 1), '[') +
               std::string(static_cast<size_t>(levels - 1), ']') + "}";
    };
    auto weights = [&](size_t count) {
        // Cuts the model at its weights and writes count zeros in their place; whatever followed
        // is lost, so the configuration has to come earlier in the text.
        std::string text = lstm.substr(0, lstm.find("\"weights\"")) + "\"weights\":[0";
        for (size_t i = 1; i < count; ++i) text += ",0";
        return text + "]}";
    };
    // Guards the cut above: the key must occur once and after "config". If the writer changed its
    // member order, the weights cases would fail for the wrong reason.
    ASSERT_EQ(lstm.rfind("\"weights\""), lstm.find("\"weights\""));
    ASSERT_GT(lstm.find("\"weights\""), lstm.find("\"config\""));
    TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        int64_t padTo;        // bytes with NULs appended after the model (ignored), or 0
        const char* message;  // empty: loads
    };
    // 67108864 bytes. The two padded cases lie exactly on it and one byte above.
    const int64_t cap = 64LL * 1024 * 1024;
    // 4194304 weights cannot load either, but the complaint about 1201 comes from the model and
    // not from the reader, which proves that the list limit let them through.
    const std::vector<Case> cases = {
        {"256 levels", nested(256), 0, ""},
        {"257 levels", nested(257), 0, "Model file nests JSON values deeper than 256 levels"},
        {"4194304 weights", weights(4194304), 0, "Wrong number of weights. Expected 1201 but got 4194304"},
        {"4194305 weights", weights(4194305), 0, "more than 4194304 values in one \"weights\" list"},
        {"64 MiB", lstm, cap, ""},
        {"64 MiB and one byte", lstm, cap + 1, "Model file is too large: 67108865 bytes (at most 67108864)"},
    };
    const ModelLoadSettings s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "amp.nam";
        gen::writeTextFile(path, c.text);
        if (c.padTo > 0) {
            // Growing a file this way fills it with zero bytes, which come after the complete JSON
            // value and are ignored. Only the size changes.
            std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.padTo));
        }
        try {
            auto model = loadModelFile(&s, path, false);
            EXPECT_NE(model, nullptr);
            // Together with the check in the handler this works both ways: a model that loads must
            // have no message expected, and one that throws must have one. The search for an empty
            // fragment would accept any error by itself.
            EXPECT_STREQ(c.message, "") << "loaded";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_STRNE(c.message, "") << e.what();
        }
    }
}

TEST(ModelLoaderHostileFiles, OversizedFileIsRefusedBeforeReading) {
    TempDir dir;
    const auto path = dir / "big.nam";
    gen::writeTextFile(path, "{");
    // 200 * 1024 * 1024 = 209715200 bytes that begin with an unfinished object. If the content
    // were parsed before the size was checked, a parse_error would come out, which the handler
    // below does not catch, and the test would fail.
    std::filesystem::resize_file(path, 200ULL * 1024 * 1024);
    const ModelLoadSettings s;
    try {
        (void)loadModelFile(&s, path, false);
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("too large: 209715200 bytes"), std::string::npos) << e.what();
    }
}

}  // namespace
