/*
 * Runs one parameterised test over a table of generated model files. For each row the file is made
 * once, the reference plays a fixed noise signal, and each listed implementation plays the same
 * signal in uneven blocks. The largest difference from the reference must stay within a tolerance
 * that follows the peak level.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_models.h"
#include "neural/models/model_loader.h"

// Every implementation that accepts a file plays it like the plain-loop reference, and so like
// every other implementation of that file. Each row lists every implementation that should run the
// file; an implementation this build lacks (or a model core without the file's parser) is left
// out, so rows and implementations join as they are built.
namespace {

using namespace VazevaReviv;
using tavrix::test::Json;
namespace gen = tavrix::test;
using MI = ModelImplementation;

struct DifferentialRow {
    std::string name;
    // A function rather than a finished file, so the JSON is made when the row's test runs and not
    // while the table is built.
    std::function<Json()> file;
    std::vector<MI> implementations;
    // The plain-loop model the outputs are held against, built from the file (or from the part of
    // it that plays, for a container).
    std::function<std::vector<float>(const Json&, const std::vector<float>&)> reference;
};

std::vector<float> waveNetReference(const Json& file, const std::vector<float>& x) {
    return gen::ReferenceWaveNet::fromNam(file, gen::ReferenceWaveNet::Activation::FastTanh).run(x);
}

std::vector<float> leakyWaveNetReference(const Json& file, const std::vector<float>& x) {
    return gen::ReferenceWaveNet::fromNam(file, gen::ReferenceWaveNet::Activation::LeakyRelu001).run(x);
}

std::vector<float> lstmReference(const Json& file, const std::vector<float>& x) {
    return gen::ReferenceLstm::fromNam(file).run(x);
}

// A container plays the submodel picked for the initial size 1.0: the one whose max value is 1.0.
std::vector<float> activeSubmodelReference(const Json& file, const std::vector<float>& x) {
    for (const Json& entry : file["config"]["submodels"]) {
        // The exact comparison is sound because 1.0 has an exact float form.
        if (entry["max_value"].get<float>() != 1.0f) continue;
        const Json& model = entry["model"];
        // Any architecture other than LSTM is taken as a WaveNet, so a row with another kind of
        // submodel needs a branch here.
        return model["architecture"] == "LSTM" ? lstmReference(model, x) : waveNetReference(model, x);
    }
    // ASSERT cannot be used in a function that returns a value. The empty result has a peak of 0,
    // so the loudness check in the test then stops it.
    ADD_FAILURE() << "no submodel for size 1.0";
    return {};
}

// The two arrays must fit together: the second takes the first's 5 channels as input, and its 3
// channels match the first's head size. Kernel sizes and dilations differ between them.
Json generalWaveNet() {
    gen::WaveNetArraySpec first;
    first.channels = 5;
    first.headSize = 3;
    first.kernelSizes = {4};
    first.dilations = {1, 3, 9, 27, 2};
    gen::WaveNetArraySpec second;
    second.inputSize = 5;
    second.channels = 3;
    second.headSize = 1;
    second.headBias = true;
    second.kernelSizes = {2};
    second.dilations = {1, 4, 16};
    return gen::makeNamWaveNet({first, second}, 21);
}

// The same file with every layer array slimmable; at the default size 1.0 it plays the full network.
Json slimmable(Json file, const std::vector<Json>& allowed) {
    file["version"] = "0.6.0";
    for (size_t i = 0; i < allowed.size(); ++i) {
        Json slim{{"method", "slice_channels_uniform"}};
        // A null item leaves the list of allowed channel counts out of the file altogether, which
        // covers the form without arguments.
        if (!allowed[i].is_null()) slim["kwargs"] = {{"allowed_channels", allowed[i]}};
        file["config"]["layers"][i]["slimmable"] = slim;
    }
    return file;
}

std::vector<DifferentialRow> rows() {
    return {
        {"A1_16_8", [] { return gen::makeNamA1(16, 8, 31); }, {MI::WaveNetDyn, MI::FixedA1_16_8, MI::ModelCore},
         waveNetReference},
        {"A1_8_4", [] { return gen::makeNamA1(8, 4, 32); }, {MI::WaveNetDyn, MI::FixedA1_8_4, MI::ModelCore},
         waveNetReference},
        {"A1_12_6", [] { return gen::makeNamA1(12, 6, 33); }, {MI::WaveNetDyn, MI::FixedA1_12_6, MI::ModelCore},
         waveNetReference},
        {"A1_4_2", [] { return gen::makeNamA1(4, 2, 34); }, {MI::WaveNetDyn, MI::FixedA1_4_2, MI::ModelCore},
         waveNetReference},
        {"GeneralWaveNet", generalWaveNet, {MI::WaveNetDyn, MI::ModelCore}, waveNetReference},
        {"A2_3", [] { return gen::makeNamA2(3, 35); }, {MI::FixedA2_3, MI::ModelCore}, leakyWaveNetReference},
        {"A2_8", [] { return gen::makeNamA2(8, 36); }, {MI::FixedA2_8, MI::ModelCore}, leakyWaveNetReference},
        {"Lstm_1x16", [] { return gen::makeNamLstm(1, 16, 37); }, {MI::LstmDyn, MI::ModelCore}, lstmReference},
        {"Lstm_2x8", [] { return gen::makeNamLstm(2, 8, 38); }, {MI::LstmDyn, MI::ModelCore}, lstmReference},
        {"SlimmableA1_16_8", [] { return slimmable(gen::makeNamA1(16, 8, 42), {Json({4, 8, 16}), Json({2, 8})}); },
         {MI::ModelCore}, waveNetReference},
        {"SlimmableGeneralWaveNet", [] { return slimmable(generalWaveNet(), {Json(), Json({1, 3})}); }, {MI::ModelCore},
         waveNetReference},
        {"CompositeOfWaveNetAndLstm",
         [] {
             return gen::makeNamContainer({{gen::makeNamLstm(1, 6, 39), 0.5f}, {generalWaveNet(), 1.0f}});
         },
         {MI::ScalableComposite}, activeSubmodelReference},
        {"CompositeOfLstms",
         [] {
             // The submodel for size 1.0 comes first here and last in the row above, so a pick by
             // place in the file would fail one of the two.
             return gen::makeNamContainer({{gen::makeNamLstm(1, 16, 40), 1.0f}, {gen::makeNamLstm(1, 6, 41), 0.4f}});
         },
         {MI::ScalableComposite}, activeSubmodelReference},
    };
}

// GoogleTest finds this overload by the argument's type and prints the row's name instead of its
// raw bytes.
void PrintTo(const DifferentialRow& row, std::ostream* os) { *os << row.name; }

class DifferentialModels : public ::testing::TestWithParam<DifferentialRow> {};

std::vector<float> noise(size_t n) {
    // The fixed seed gives the reference and each implementation the same input on each run.
    gen::SeededRandom rng(17);
    std::vector<float> x(n);
    for (float& v : x) v = rng.uniform(-0.7f, 0.7f);
    return x;
}

// Blocks of awkward sizes up to the settings' largest block.
std::vector<float> play(NeuralModel& model, const std::vector<float>& x) {
    // One round is 431 frames. For 6000 frames that makes 13 full rounds, 5603 frames, then 303
    // more in six blocks, and min() cuts the last block from 128 to 94. The model keeps its state
    // between blocks, so an error at a block edge shows in the output.
    const size_t sizes[] = {1, 7, 128, 64, 3, 100, 128};
    std::vector<float> y(x.size(), 0.0f);
    size_t pos = 0;
    for (size_t k = 0; pos < x.size(); ++k) {
        const size_t n = std::min(sizes[k % 7], x.size() - pos);
        model.process(x.data() + pos, y.data() + pos, n);
        pos += n;
    }
    return y;
}

TEST_P(DifferentialModels, EveryImplementationAgreesWithTheReference) {
    tavrix::initialiseEngineLibrary();
    const DifferentialRow& row = GetParam();
    const Json file = row.file();
    const std::vector<float> x = noise(6000);
    const std::vector<float> expected = row.reference(file, x);
    float peak = 0.0f;
    for (float v : expected) peak = std::max(peak, std::fabs(v));
    // Without this, a nearly silent file would pass against almost any quiet output, since the
    // tolerance does not shrink below 5e-5.
    ASSERT_GT(peak, 1e-3f) << "the reference output is too quiet to compare";
    // Absolute up to a peak of 1 and relative above it: a peak of 4 allows 2e-4.
    const float tolerance = 5e-5f * std::max(1.0f, peak);

    ModelLoadSettings settings;
    // Must be at least the largest block in play(), which is 128.
    settings.maxBlockFrames = 128;
    std::vector<std::string> ran;
    for (MI implementation : row.implementations) {
        // Each build gets its own copy, so whatever it does to the JSON cannot reach the next
        // implementation.
        Json copy = file;
        std::unique_ptr<NeuralModel> model;
        try {
            model = buildNamModelAs(implementation, settings, copy);
        } catch (const UnavailableModelError&) {
            continue;
        } catch (const std::runtime_error& e) {
            // rfind with position 0 tests whether the text starts with this prefix. Just this
            // message counts as a missing parser; any other runtime error is a failure.
            if (std::string(e.what()).rfind("No config parser registered for architecture: ", 0) == 0) continue;
            ADD_FAILURE() << implementationName(implementation) << " refused the file: " << e.what();
            // The failure is already recorded, so the remaining implementations still get their
            // turn.
            continue;
        }
        ASSERT_NE(model, nullptr) << implementationName(implementation);
        const std::vector<float> y = play(*model, x);
        float worst = 0.0f;
        size_t at = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            if (!(std::fabs(y[i] - expected[i]) <= worst)) {
                worst = std::fabs(y[i] - expected[i]);
                at = i;
            }
        }
        EXPECT_LE(worst, tolerance) << implementationName(implementation) << " at frame " << at;
        ran.push_back(implementationName(implementation));
    }
    std::string list;
    for (const std::string& name : ran) list += (list.empty() ? "" : "; ") + name;
    // Puts the names into the test report, which shows how many implementations were really
    // compared and not left out.
    RecordProperty("implementations", list);
    // A row where nothing ran is marked as skipped, so it cannot pass for a comparison that was
    // made.
    if (ran.empty()) GTEST_SKIP() << "no implementation of this file is built yet";
}

// Row names become part of the test names, so each must be unique and use just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(GeneratedFiles, DifferentialModels, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<DifferentialRow>& info) { return info.param.name; });

}  // namespace
