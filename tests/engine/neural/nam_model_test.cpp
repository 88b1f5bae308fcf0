#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "engine/core/engine_test_support.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_models.h"
#include "engine/neural/support/temp_dir.h"
#include "neural/models/internal_lstm_model_dyn.h"
#include "neural/models/model_loader.h"
#include "neural/models/nam_model.h"
#include "neural/nam/activations.h"
#include "neural/nam/lstm.h"

namespace {

using namespace VazevaReviv;
using tavrix::test::Json;
using tavrix::test::TempDir;
namespace gen = tavrix::test;

class NamModelAdapter : public ::testing::Test {
protected:
    void SetUp() override { tavrix::initialiseEngineLibrary(); }

    static std::unique_ptr<NeuralModel> build(Json file, const ModelLoadSettings& settings, bool warmUp = false) {
        return buildModelFromJson(&settings, file, ".nam", warmUp);
    }

    static std::vector<float> guitar(size_t n) {
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i) {
            const float t = static_cast<float>(i);
            x[i] = 0.3f * std::sin(0.0172f * t) + 0.15f * std::sin(0.117f * t) * std::exp(-0.0004f * t);
        }
        return x;
    }

    static std::vector<float> run(NeuralModel& model, const std::vector<float>& x, size_t block) {
        std::vector<float> y(x.size());
        for (size_t pos = 0; pos < x.size(); pos += block) {
            const size_t n = std::min(block, x.size() - pos);
            model.process(x.data() + pos, y.data() + pos, n);
        }
        return y;
    }
};

TEST_F(NamModelAdapter, OneLstmFileAtVersions054And055GivesTheSameOutput) {
    const std::vector<float> x = guitar(9000);
    for (const auto& [layers, hidden] : {std::pair{1, 8}, std::pair{1, 16}, std::pair{2, 16}}) {
        const Json older = gen::makeNamLstm(layers, hidden, 31, 0.5f, "0.5.4");
        Json newer = older;
        newer["version"] = "0.5.5";
        ModelLoadSettings settings;
        auto runtimeSized = build(older, settings);
        auto core = build(newer, settings);
        ASSERT_NE(dynamic_cast<InternalLSTMModelDyn*>(runtimeSized.get()), nullptr);
        ASSERT_NE(dynamic_cast<NAMModel*>(core.get()), nullptr);
        const std::vector<float> a = run(*runtimeSized, x, 128);
        const std::vector<float> b = run(*core, x, 128);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4f) << layers << "x" << hidden << " at " << i;
    }
}

TEST_F(NamModelAdapter, LoadedModelAnswersAndIsPreparedWithoutWarmingUp) {
    ModelLoadSettings settings;
    settings.maxBlockFrames = 96;
    settings.initialScale = 0.75f;
    settings.inputLevelDbu = 9.0f;
    const Json file = gen::makeNamLstm(1, 6, 8, 0.5f, "0.6.0");
    auto model = build(file, settings);
    auto* nm = dynamic_cast<NAMModel*>(model.get());
    ASSERT_NE(nm, nullptr);
    EXPECT_EQ(nm->implementationKind(), 2);
    EXPECT_FALSE(nm->isScalable());
    EXPECT_EQ(nm->scale(), 0.75f);
    nm->setScale(0.5f);
    EXPECT_EQ(nm->scale(), 0.75f) << "a model that does not slim ignores the size";
    EXPECT_EQ(nm->warmUpSampleCount(), 24000);
    EXPECT_EQ(nm->warmUpSampleCount(), nm->dsp()->warmUpSampleCount());
    EXPECT_EQ(nm->settings(), &settings);
    EXPECT_EQ(nm->rigInputLevelDbu(), 9.0f);
    EXPECT_EQ(nm->loudness(), -20.5f);
    EXPECT_EQ(nm->modelVersion(), "0.6.0");
    EXPECT_EQ(nm->maxBlockFrames(), 96);
    EXPECT_EQ(nm->dsp()->maxFrames(), 96);
    EXPECT_TRUE(nm->dsp()->prepared());
    EXPECT_TRUE(nm->dsp()->warmUpOnPrepare()) << "later preparations warm up";
    EXPECT_TRUE(nam::warmUpOnPrepareDefault()) << "the load's scope ended";

    // Not warmed by the load: the output starts from the stored states, as the reference does.
    const std::vector<float> x = guitar(500);
    auto reference = gen::ReferenceLstm::fromNam(file);
    const std::vector<float> want = reference.run(x);
    const std::vector<float> y = run(*nm, x, 1000);  // more than the largest block at once
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], want[i], 1e-4f) << i;

    // From the first NAMModel on, "Tanh" is the fast function.
    EXPECT_EQ(nam::activations::getActivation(nam::activations::parseActivationConfig(Json("Tanh"))),
              nam::activations::registeredActivation("Fasttanh"));
}

TEST_F(NamModelAdapter, FactoryWarmUpAndNewBlockSizesPrepareAndWarmAgain) {
    const Json file = gen::makeNamLstm(1, 8, 12, 0.6f, "0.5.5");
    const std::vector<float> x = guitar(700);
    ModelLoadSettings settings;  // 128 frames

    auto expectAfterSilence = [&](NeuralModel& model, size_t silence, const char* what) {
        auto reference = gen::ReferenceLstm::fromNam(file);
        (void)reference.run(std::vector<float>(silence, 0.0f));
        const std::vector<float> want = reference.run(x);
        const std::vector<float> y = run(model, x, 64);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], want[i], 1e-4f) << what << " at " << i;
    };

    // The factory's warm-up: 24000 samples in whole blocks of 128.
    auto warmed = build(file, settings, true);
    expectAfterSilence(*warmed, 24064, "factory warm-up");

    auto same = build(file, settings);
    same->setMaxBlockFrames(128);
    expectAfterSilence(*same, 0, "same block size");

    auto bigger = build(file, settings);
    bigger->setMaxBlockFrames(7000);
    EXPECT_EQ(dynamic_cast<NAMModel&>(*bigger).dsp()->maxFrames(), 7000);
    expectAfterSilence(*bigger, 28000, "new block size");
}

// WaveNet files of version 0.5.5 on, and any WaveNet file in load mode 2, play on the model core
// and give the reference's output.
TEST_F(NamModelAdapter, WaveNetFilesPlayOnTheModelCore) {
    ModelLoadSettings mode2;
    mode2.waveNetLoadMode = 2;
    const struct {
        const char* name;
        Json file;
        ModelLoadSettings settings;
    } rows[] = {
        {"WaveNet 0.5.5", gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 1, "0.5.5"), ModelLoadSettings{}},
        {"A1 shape 0.5.5", gen::makeNamA1(16, 8, 1, "0.5.5"), ModelLoadSettings{}},
        {"WaveNet with mode 2", gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 1, "0.5.4"), mode2},
    };
    const std::vector<float> x = guitar(6000);
    for (const auto& row : rows) {
        auto model = build(row.file, row.settings);
        ASSERT_NE(dynamic_cast<NAMModel*>(model.get()), nullptr) << row.name;
        auto reference = tavrix::test::ReferenceWaveNet::fromNam(row.file, tavrix::test::ReferenceWaveNet::Activation::FastTanh);
        const std::vector<float> expected = reference.run(x);
        const std::vector<float> got = run(*model, x, 100);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-4f) << row.name << " at " << i;
    }
}

// Files built to break the loader: each is refused with a message, never a crash or a huge
// allocation (the allocation test program checks the largest request of the same table).
TEST_F(NamModelAdapter, HostileFilesAreRefused) {
    auto lstm = [](Json config, int64_t weights, const char* version = "0.5.5") {
        return Json{{"version", version}, {"architecture", "LSTM"}, {"config", config},
                    {"weights", std::vector<float>(static_cast<size_t>(std::max<int64_t>(weights, 0)), 0.1f)}};
    };
    auto config = [](int layers, int input, int hidden, int in, int out) {
        return Json{{"num_layers", layers}, {"input_size", input}, {"hidden_size", hidden}, {"in_channels", in},
                    {"out_channels", out}};
    };
    const int64_t one = nam::lstm::LSTM::weightCount(1, 1, 4, 1);
    Json lstmWeightsObject = lstm(config(1, 1, 4, 1, 1), 0);
    lstmWeightsObject["weights"] = {{"w", 1}};
    Json stringVersion = lstm(config(1, 1, 4, 1, 1), one);
    stringVersion["sample_rate"] = "48000";
    const struct {
        const char* name;
        Json file;
        std::string error;  // "json": one of the JSON library's errors
    } rows[] = {
        {"two outputs", lstm(config(1, 1, 4, 1, 2), nam::lstm::LSTM::weightCount(1, 1, 4, 2)),
         "The model has 1 inputs and 2 outputs; only models with one input and one output can play"},
        {"two inputs", lstm(config(1, 2, 4, 2, 1), nam::lstm::LSTM::weightCount(1, 2, 4, 1)),
         "The model has 2 inputs and 1 outputs; only models with one input and one output can play"},
        {"zero layers, two outputs", lstm(config(0, 1, 4, 1, 2), 10),
         "The model has 1 inputs and 2 outputs; only models with one input and one output can play"},
        {"input_size 2", lstm(config(1, 2, 4, 1, 1), 1000), "LSTM input_size (2) must equal in_channels (1)"},
        {"huge hidden size", lstm(config(1, 1, 2000000000, 1, 1), 10),
         "LSTM hidden_size 2000000000 is out of range (0 to 1024)"},
        {"huge layer count", lstm(config(100000, 1, 4, 1, 1), 10), "LSTM num_layers 100000 is out of range (0 to 16)"},
        {"negative layer count", lstm(config(-1, 1, 4, 1, 1), 10), "LSTM num_layers -1 is out of range (0 to 16)"},
        {"huge in_channels", lstm(config(1, 100000, 4, 100000, 1), 10),
         "LSTM in_channels 100000 is out of range (1 to 256)"},
        {"negative out_channels", lstm(config(1, 1, 4, 1, -5), 10), "Channel counts must be positive"},
        {"most weights the cap allows", lstm(config(16, 256, 1024, 256, 256), 10),
         "LSTM would need 131432704 weights (at most 4194304)"},
        {"short weights", lstm(config(1, 1, 4, 1, 1), one - 1),
         "LSTM needs " + std::to_string(one) + " weights but the file has " + std::to_string(one - 1)},
        {"no weights at all", lstm(config(1, 1, 4, 1, 1), 0),
         "LSTM needs " + std::to_string(one) + " weights but the file has 0"},
        {"weights an object", lstmWeightsObject, "json"},
        {"sample rate a string", stringVersion, "json"},
        {"config a number", lstm(Json(3), 10), "json"},
        {"hidden size a string", lstm(Json{{"num_layers", 1}, {"input_size", 1}, {"hidden_size", "big"}}, 10), "json"},
        {"version 9.9.9", lstm(config(1, 1, 4, 1, 1), one, "9.9.9"),
         "Model config is an unsupported version 9.9.9."},
    };
    for (const auto& row : rows) {
        try {
            (void)build(row.file, ModelLoadSettings{});
            ADD_FAILURE() << row.name << " loaded";
        } catch (const nlohmann::json::exception& e) {
            EXPECT_EQ(row.error, "json") << row.name << ": " << e.what();
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), row.error) << row.name;
        }
    }
}

// The 0.5.5 file as the user model plays through the engine exactly as the same weights at 0.5.4
// do on the run-time-sized LSTM, whose output the amp node tests hold against the reference.
TEST_F(NamModelAdapter, CoreLstmUserModelPlaysThroughTheEngine) {
    TempDir dir;
    const Json older = gen::makeNamLstm(1, 8, 77, 0.5f, "0.5.4");
    Json newer = older;
    newer["version"] = "0.5.5";
    gen::writeModelFile(dir / "older.nam", older);
    gen::writeModelFile(dir / "newer.nam", newer);

    tavrix::test::EnginePtr a = tavrix::test::makePreparedEngine();
    tavrix::test::EnginePtr b = tavrix::test::makePreparedEngine();
    const std::string olderPath = (dir / "older.nam").string();
    const std::string newerPath = (dir / "newer.nam").string();
    tavrix_engine_select_nam_file(a.get(), olderPath.c_str(), true);
    tavrix_engine_select_nam_file(b.get(), newerPath.c_str(), true);
    ASSERT_TRUE(tavrix_engine_reload_nam_model_if_pending(a.get()));
    ASSERT_TRUE(tavrix_engine_reload_nam_model_if_pending(b.get()));
    EXPECT_FALSE(tavrix_engine_nam_user_model_failed(b.get()));

    const std::vector<float> x = guitar(128 * 120);
    tavrix::test::StereoBlock blockA(128), blockB(128);
    float peak = 0.0f;
    for (size_t pos = 0; pos < x.size(); pos += 128) {
        for (size_t i = 0; i < 128; ++i) {
            blockA.left[i] = blockA.right[i] = blockB.left[i] = blockB.right[i] = x[pos + i];
        }
        tavrix::test::process(a.get(), blockA);
        tavrix::test::process(b.get(), blockB);
        for (size_t i = 0; i < 128; ++i) {
            ASSERT_NEAR(blockA.left[i], blockB.left[i], 2e-4f) << "frame " << pos + i;
            ASSERT_TRUE(std::isfinite(blockB.left[i]));
            peak = std::max(peak, std::fabs(blockB.left[i]));
        }
    }
    EXPECT_GT(peak, 1e-3f) << "the model is heard";
}

}  // namespace
