// Model files the loaders refuse before anything is warmed up or played: a sample rate outside the
// engine's range, a weight that is not finite, an output on silence that is not finite. Also the
// file names the loader takes as they are.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "engine/core/engine_test_support.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/temp_dir.h"
#include "neural/models/layer_kit_model_dyn.h"
#include "neural/models/model_loader.h"

namespace {

using namespace VazevaReviv;
using tavrix::test::Json;
using tavrix::test::TempDir;
namespace gen = tavrix::test;
using MI = ModelImplementation;

// One way a file reaches a model class: the implementation it is built as, the file, and where its
// sample rate and its weight number 5 lie.
struct ModelPath {
    // Shown in the failure trace, so that a failing row can be told apart from the others.
    const char* name;
    MI implementation;  // LayerLibrary: a Keras-style file through the factory
    // Makes a fresh file on each call, so a test can overwrite a value without affecting the next
    // case.
    std::function<Json()> make;
    Json::json_pointer rate;
    Json::json_pointer weight5;
};

// Takes the file by value and erases the key from that copy. Just the top level is touched, so the
// members of a container keep their own rates.
Json withoutRate(Json file) {
    file.erase("sample_rate");
    return file;
}

const std::vector<ModelPath>& modelPaths() {
    // Built once, on the first call, and shared by the tests that walk through the paths. The rows
    // hold functions and not finished files, so the generators run when a test asks for a file.
    static const std::vector<ModelPath> paths = {
        {"core LSTM", MI::ModelCore, [] { return gen::makeNamLstm(1, 4, 3, 0.4f, "0.6.0"); }, Json::json_pointer("/sample_rate"),
         Json::json_pointer("/weights/5")},
        {"core WaveNet", MI::ModelCore, [] { return gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 3, "0.6.0"); },
         Json::json_pointer("/sample_rate"), Json::json_pointer("/weights/5")},
        {"run-time-sized LSTM", MI::LstmDyn, [] { return gen::makeNamLstm(1, 4, 3); }, Json::json_pointer("/sample_rate"),
         Json::json_pointer("/weights/5")},
        {"run-time-sized WaveNet", MI::WaveNetDyn, [] { return gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 3); },
         Json::json_pointer("/sample_rate"), Json::json_pointer("/weights/5")},
        {"fixed A1", MI::FixedA1_8_4, [] { return gen::makeNamA1(8, 4, 3); }, Json::json_pointer("/sample_rate"),
         Json::json_pointer("/weights/5")},
        {"fixed A2", MI::FixedA2_3, [] { return gen::makeNamA2(3, 3); }, Json::json_pointer("/sample_rate"),
         Json::json_pointer("/weights/5")},
        // Containers without a rate of their own, so only the member's rate is there to refuse.
        {"container member", MI::ScalableComposite,
         [] { return withoutRate(gen::makeNamContainer({{gen::makeNamLstm(1, 4, 3), 1.0f}})); },
         Json::json_pointer("/config/submodels/0/model/sample_rate"),
         Json::json_pointer("/config/submodels/0/model/weights/5")},
        {"core container member", MI::ModelCore,
         [] { return withoutRate(gen::makeNamContainer({{gen::makeNamLstm(1, 4, 3, 0.4f, "0.6.0"), 1.0f}})); },
         Json::json_pointer("/config/submodels/0/model/sample_rate"),
         Json::json_pointer("/config/submodels/0/model/weights/5")},
        // The layers' weights count as one list: layer 0's 1 x 4 kernel, then its second bias.
        {"layer library", MI::LayerLibrary,
         [] { return gen::makeKerasModel(1, {gen::kerasDense(1, 4, 1, "tanh"), gen::kerasDense(4, 1, 2)}); },
         Json::json_pointer("/samplerate"), Json::json_pointer("/layers/0/weights/1/1")},
    };
    return paths;
}

// NAM files are built as the implementation the row names, so the factory's own choice cannot move
// a case to another class. The Keras-style file does go through the factory, with warm-up switched
// off, and the cast confirms which class came out. EXPECT is used because ASSERT cannot stand in a
// function that returns a value.
std::unique_ptr<NeuralModel> buildWithoutWarmUp(const ModelPath& path, Json file, const ModelLoadSettings& settings) {
    if (path.implementation == MI::LayerLibrary) {
        auto model = buildModelFromJson(&settings, file, ".json", false);
        EXPECT_NE(dynamic_cast<LayerKitModelDyn*>(model.get()), nullptr) << "built by the layer library";
        return model;
    }
    return buildNamModelAs(path.implementation, settings, file);
}

// Turns a load into a string that can be compared: the exception's message, or "(loaded)" if
// nothing was thrown. That marker matches none of the expected messages, so a file that loads by
// mistake fails the check with a readable text.
std::string refusalOf(const std::function<void()>& load) {
    try {
        load();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(loaded)";
}

class ModelLoadRefusal : public ::testing::Test {
protected:
    void SetUp() override { tavrix::initialiseEngineLibrary(); }
};

// Built without warm-up: a refusal here comes from reading the file, before any warm-up could run.
TEST_F(ModelLoadRefusal, SampleRatesOutsideTheEngineRangeAreRefusedOnEveryPath) {
    // Both limits belong to the range: 8000 and 384000 load, 7999 and 384001 do not. 3e9, 1e10 and
    // 1e300 are also beyond what an int32_t can hold, so they would catch a check made after a
    // narrowing conversion.
    const struct {
        double rate;
        bool accepted;
    } rates[] = {{1e10, false},  {3e9, false},    {1e300, false}, {-48000.0, false},
                 {std::numeric_limits<double>::quiet_NaN(), false}, {0.0, false},
                 {7999.0, false}, {384001.0, false}, {8000.0, true},  {384000.0, true}};
    for (const ModelPath& path : modelPaths()) {
        for (const auto& row : rates) {
            SCOPED_TRACE(std::string(path.name) + " at " + Json(row.rate).dump());
            Json file = path.make();
            // The value is set in memory and not written out as text. That matters for NaN, which
            // JSON text cannot express: the loader gets it here as a number, while the trace above
            // prints it as null.
            file[path.rate] = row.rate;
            ModelLoadSettings settings;
            // At its own rate a WaveNet keeps its dilations, so the fixed shapes still match.
            if (row.accepted) settings.sampleRate = static_cast<int32_t>(row.rate);
            if (row.accepted) {
                const auto model = buildWithoutWarmUp(path, file, settings);
                ASSERT_NE(model, nullptr);
                float out[16] = {};
                const float in[16] = {0.1f, -0.2f, 0.3f};
                // An accepted rate must also give a usable model, so a short block with a few
                // non-zero samples is run through it and checked for infinities and NaN.
                model->process(in, out, 16);
                for (const float v : out) EXPECT_TRUE(std::isfinite(v));
            } else {
                const std::string error = refusalOf([&] { (void)buildWithoutWarmUp(path, file, settings); });
                // The message is checked in two pieces, leaving out the rate between them, so the
                // test does not depend on how values such as 1e300 or NaN are printed.
                EXPECT_NE(error.find("Model sample rate"), std::string::npos) << error;
                EXPECT_NE(error.find("is outside 8000 to 384000 Hz"), std::string::npos) << error;
            }
        }
    }
}

TEST_F(ModelLoadRefusal, AWeightBeyondTheFloatRangeIsRefusedOnEveryPath) {
    for (const ModelPath& path : modelPaths()) {
        SCOPED_TRACE(path.name);
        Json file = path.make();
        // 1e39 is an ordinary double but exceeds the largest float, about 3.4e38, so it becomes
        // infinite once narrowed. The whole message is compared, index included; for a container,
        // the index counts within the member's own weights.
        file[path.weight5] = 1e39;
        const ModelLoadSettings settings;
        EXPECT_EQ(refusalOf([&] { (void)buildWithoutWarmUp(path, file, settings); }), "Model weight 5 is not finite");
    }
}

// Finite weights whose products overflow: silence comes out as infinities or NaN.
TEST_F(ModelLoadRefusal, AModelWhoseFirstWarmUpBlockIsNotFiniteIsRefused) {
    const struct {
        const char* name;
        Json file;
    } rows[] = {
        {"run-time-sized LSTM", gen::makeNamLstm(1, 4, 3)},
        {"core LSTM", gen::makeNamLstm(1, 4, 3, 0.4f, "0.6.0")},
        {"run-time-sized WaveNet", gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 3)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json file = row.file;
        // 3e38 still fits in a float, so the check on single weights lets it pass. Adding two such
        // values, or multiplying one by more than about 1.13, already overflows.
        for (Json& w : file["weights"]) w = 3e38;
        // The first load gets its own copy, so the second one starts from the same file whatever
        // the first does to its argument. The pair shows that the warm-up is what finds the fault,
        // as the same weights load without it.
        Json copy = file;
        const ModelLoadSettings settings;
        EXPECT_NE(buildModelFromJson(&settings, copy, ".nam", false), nullptr) << "loads without warm-up";
        EXPECT_EQ(refusalOf([&] { (void)buildModelFromJson(&settings, file, ".nam", true); }),
                  "The model's output on silence is not finite");
    }
}

// A plain sine with a peak of 0.3 and a period of about 365 samples, enough signal for the
// loudness check in the test below.
std::vector<float> guitar(size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = 0.3f * std::sin(0.0172f * static_cast<float>(i));
    return x;
}

// Two engines play the same model; one is then handed each refused file. It reports the failure
// and keeps playing exactly what the other plays.
TEST_F(ModelLoadRefusal, ARefusedUserModelLeavesThePreviousOnePlaying) {
    TempDir dir;
    gen::writeModelFile(dir / "good.nam", gen::makeNamLstm(1, 8, 77, 0.5f));
    Json rate0 = gen::makeNamLstm(1, 4, 3, 0.4f, "0.6.0");
    rate0["sample_rate"] = 0;
    Json rateAbove = gen::makeNamLstm(1, 4, 3);
    rateAbove["sample_rate"] = 384001;
    Json hugeWeight = gen::makeNamLstm(1, 4, 3, 0.4f, "0.6.0");
    hugeWeight["weights"][5] = 1e39;
    Json overflowing = gen::makeNamLstm(1, 4, 3);
    for (Json& w : overflowing["weights"]) w = 3e38;
    Json kerasRate = gen::makeKerasModel(1, {gen::kerasDense(1, 4, 1, "tanh"), gen::kerasDense(4, 1, 2)});
    kerasRate["samplerate"] = 3e9;
    // The bad files cover a rate below and above the range, one infinite weight, an overflow that
    // needs the warm-up to be seen, and a Keras-style file, whose rate key is spelled
    // "samplerate".
    const std::pair<const char*, Json> bad[] = {{"rate0.nam", rate0},
                                                {"rate384001.nam", rateAbove},
                                                {"weight.nam", hugeWeight},
                                                {"overflow.nam", overflowing},
                                                {"keras.json", kerasRate}};

    tavrix::test::EnginePtr reference = tavrix::test::makePreparedEngine();
    tavrix::test::EnginePtr engine = tavrix::test::makePreparedEngine();
    const std::string good = (dir / "good.nam").string();
    // Selecting a file merely marks it as pending; the reload call does the loading and reports
    // whether it worked. Both engines must start from the same model for the comparison to mean
    // something.
    for (auto* e : {reference.get(), engine.get()}) {
        tavrix_engine_select_nam_file(e, good.c_str(), true);
        ASSERT_TRUE(tavrix_engine_reload_nam_model_if_pending(e));
    }
    const std::vector<float> x = guitar(128 * 40);
    // Runs the same 40 blocks of 128 frames through both engines. Neither is reset between calls,
    // so their internal state has to stay in step from one call to the next: a refused load that
    // disturbed the playing model would show up as a difference. An ASSERT in here leaves the
    // lambda, not the whole test.
    auto play = [&] {
        tavrix::test::StereoBlock a(128), b(128);
        float peak = 0.0f;
        for (size_t pos = 0; pos < x.size(); pos += 128) {
            for (size_t i = 0; i < 128; ++i) a.left[i] = a.right[i] = b.left[i] = b.right[i] = x[pos + i];
            tavrix::test::process(reference.get(), a);
            tavrix::test::process(engine.get(), b);
            for (size_t i = 0; i < 128; ++i) {
                ASSERT_NEAR(b.left[i], a.left[i], 1e-6f) << "frame " << pos + i;
                peak = std::max(peak, std::fabs(b.left[i]));
            }
        }
        // Two silent engines would agree as well, so the peak proves that there is a signal to
        // compare.
        EXPECT_GT(peak, 1e-3f) << "the model is heard";
    };
    play();
    for (const auto& [name, file] : bad) {
        SCOPED_TRACE(name);
        gen::writeModelFile(dir / name, file);
        const std::string path = (dir / name).string();
        // Just this engine gets the bad file. The reload must return false and raise the failure
        // flag, and the play() after it checks that the sound still equals that of the untouched
        // engine.
        tavrix_engine_select_nam_file(engine.get(), path.c_str(), true);
        EXPECT_FALSE(tavrix_engine_reload_nam_model_if_pending(engine.get()));
        EXPECT_TRUE(tavrix_engine_nam_user_model_failed(engine.get()));
        play();
    }
}

#ifndef _WIN32
// Only Windows gives ':' a meaning in a file name (an alternate stream).
TEST_F(ModelLoadRefusal, AColonInTheFileNameIsPartOfTheName) {
    // The name is tried twice: straight through the loader with null settings, then through the
    // engine, where it travels as a C string and has to end in a loaded model without the failure
    // flag.
    TempDir dir;
    gen::writeModelFile(dir / "Amp: Plexi.nam", gen::makeNamLstm(1, 4, 3));
    EXPECT_NE(loadModelFile(nullptr, dir / "Amp: Plexi.nam", true), nullptr);

    tavrix::test::EnginePtr engine = tavrix::test::makePreparedEngine();
    const std::string path = (dir / "Amp: Plexi.nam").string();
    tavrix_engine_select_nam_file(engine.get(), path.c_str(), true);
    EXPECT_TRUE(tavrix_engine_reload_nam_model_if_pending(engine.get()));
    EXPECT_FALSE(tavrix_engine_nam_user_model_failed(engine.get()));
}
#endif

TEST_F(ModelLoadRefusal, AFailedUserModelLogsWhy) {
    TempDir dir;
    // The content is a valid model, so the extension is the one thing left to refuse. The file
    // missing.nam from the table below is deliberately not created.
    gen::writeModelFile(dir / "amp.txt", gen::makeNamLstm(1, 4, 3));
    Json rate = gen::makeNamLstm(1, 4, 3);
    rate["sample_rate"] = 7999;
    gen::writeModelFile(dir / "rate.nam", rate);
    const struct {
        const char* name;
        const char* reason;
    } rows[] = {
        {"missing.nam", "the file does not exist"},
        {"amp.txt", "the file name ends in no model extension"},
        {"rate.nam", "Model sample rate 7999 Hz is outside 8000 to 384000 Hz"},
    };
    tavrix::test::EnginePtr engine = tavrix::test::makePreparedEngine();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = (dir / row.name).string();
        tavrix_engine_select_nam_file(engine.get(), path.c_str(), true);
        ::testing::internal::CaptureStderr();
        // Capturing starts after the file is selected and ends before the checks, so the log holds
        // what the reload itself wrote to stderr.
        const bool loaded = tavrix_engine_reload_nam_model_if_pending(engine.get());
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(loaded);
        // The reason must follow directly after the opening bracket, while the text behind it is
        // left open. The prefix is matched literally, so changing the wording of that log line
        // means changing it here too.
        EXPECT_NE(log.find(std::string("[TAVRIX_NAM] biblioteca: erro ao carregar (") + row.reason), std::string::npos)
            << log;
    }
}

}  // namespace
