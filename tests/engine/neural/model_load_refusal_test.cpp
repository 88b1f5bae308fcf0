// Model files the loaders refuse before anything is warmed up or played: a sample rate outside the
// engine's range.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/library_init.h"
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
// sample rate lies.
struct ModelPath {
    const char* name;
    MI implementation;  // LayerLibrary: a Keras-style file through the factory
    std::function<Json()> make;
    Json::json_pointer rate;
};

Json withoutRate(Json file) {
    file.erase("sample_rate");
    return file;
}

const std::vector<ModelPath>& modelPaths() {
    static const std::vector<ModelPath> paths = {
        {"core LSTM", MI::ModelCore, [] { return gen::makeNamLstm(1, 4, 3, 0.4f, "0.6.0"); }, Json::json_pointer("/sample_rate")},
        {"core WaveNet", MI::ModelCore, [] { return gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 3, "0.6.0"); },
         Json::json_pointer("/sample_rate")},
        {"run-time-sized LSTM", MI::LstmDyn, [] { return gen::makeNamLstm(1, 4, 3); }, Json::json_pointer("/sample_rate")},
        {"run-time-sized WaveNet", MI::WaveNetDyn, [] { return gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 3); },
         Json::json_pointer("/sample_rate")},
        {"fixed A1", MI::FixedA1_8_4, [] { return gen::makeNamA1(8, 4, 3); }, Json::json_pointer("/sample_rate")},
        {"fixed A2", MI::FixedA2_3, [] { return gen::makeNamA2(3, 3); }, Json::json_pointer("/sample_rate")},
        // Containers without a rate of their own, so only the member's rate is there to refuse.
        {"container member", MI::ScalableComposite,
         [] { return withoutRate(gen::makeNamContainer({{gen::makeNamLstm(1, 4, 3), 1.0f}})); },
         Json::json_pointer("/config/submodels/0/model/sample_rate")},
        {"core container member", MI::ModelCore,
         [] { return withoutRate(gen::makeNamContainer({{gen::makeNamLstm(1, 4, 3, 0.4f, "0.6.0"), 1.0f}})); },
         Json::json_pointer("/config/submodels/0/model/sample_rate")},
        {"layer library", MI::LayerLibrary,
         [] { return gen::makeKerasModel(1, {gen::kerasDense(1, 4, 1, "tanh"), gen::kerasDense(4, 1, 2)}); },
         Json::json_pointer("/samplerate")},
    };
    return paths;
}

std::unique_ptr<NeuralModel> buildWithoutWarmUp(const ModelPath& path, Json file, const ModelLoadSettings& settings) {
    if (path.implementation == MI::LayerLibrary) {
        auto model = buildModelFromJson(&settings, file, ".json", false);
        EXPECT_NE(dynamic_cast<LayerKitModelDyn*>(model.get()), nullptr) << "built by the layer library";
        return model;
    }
    return buildNamModelAs(path.implementation, settings, file);
}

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
            file[path.rate] = row.rate;
            ModelLoadSettings settings;
            // At its own rate a WaveNet keeps its dilations, so the fixed shapes still match.
            if (row.accepted) settings.sampleRate = static_cast<int32_t>(row.rate);
            if (row.accepted) {
                const auto model = buildWithoutWarmUp(path, file, settings);
                ASSERT_NE(model, nullptr);
                float out[16] = {};
                const float in[16] = {0.1f, -0.2f, 0.3f};
                model->process(in, out, 16);
                for (const float v : out) EXPECT_TRUE(std::isfinite(v));
            } else {
                const std::string error = refusalOf([&] { (void)buildWithoutWarmUp(path, file, settings); });
                EXPECT_NE(error.find("Model sample rate"), std::string::npos) << error;
                EXPECT_NE(error.find("is outside 8000 to 384000 Hz"), std::string::npos) << error;
            }
        }
    }
}

}  // namespace
