/*
 * Checks the LSTM model as loaded from model file JSON: against a separate reference
 * implementation, against a cell small enough to work out by hand, and at the edges of its
 * configuration. Models come from createDspFromJson and are fed one input channel, either directly
 * or through run, which cuts the signal into random blocks. The fast tanh switch belongs to the
 * whole process and is never turned off, so tests that need the plain gates look at it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_models.h"
#include "neural/nam/activations.h"
#include "neural/nam/lstm.h"
#include "neural/nam/model_file.h"

namespace {

using Json = nlohmann::json;
namespace gen = tavrix::test;

class NamLstm : public ::testing::Test {
protected:
    void SetUp() override { tavrix::initialiseEngineLibrary(); }

    // Cuts x into blocks of 1 to 300 frames chosen by the seed and joins the outputs. The model
    // has to carry its state from block to block for the result not to depend on the cuts. It
    // passes one pointer each way, so it suits models with one input and one output.
    static std::vector<float> run(nam::DSP& dsp, const std::vector<float>& x, uint32_t seed) {
        std::mt19937 rng(seed);
        std::vector<float> y(x.size());
        size_t done = 0;
        while (done < x.size()) {
            const size_t n = std::min<size_t>(x.size() - done, std::uniform_int_distribution<size_t>(1, 300)(rng));
            const float* in[1] = {x.data() + done};
            float* out[1] = {y.data() + done};
            dsp.process(in, out, static_cast<int32_t>(n));
            done += n;
        }
        return y;
    }

    // One layer, one unit, every weight 0 except the initial cell state 1 and the head weight 1.
    static Json halvingCell() {
        // With all weights zero the gates are sigmoid(0) = 0.5 and the candidate is tanh(0) = 0,
        // so each step just halves the cell. The state is 1 at index 13 and the head weight is 1
        // at index 14 of 16, so the output equals the hidden value, 0.5 * tanh(c).
        std::vector<float> w(static_cast<size_t>(nam::lstm::LSTM::weightCount(1, 1, 1, 1)), 0.0f);
        // 4 x 2 weights, 4 biases, h, c, head weight, head bias.
        w[4 * 2 + 4 + 1] = 1.0f;
        w[4 * 2 + 4 + 2] = 1.0f;
        return Json{{"version", "0.5.5"},
                    {"architecture", "LSTM"},
                    {"config", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 1}}},
                    {"weights", w}};
    }
};

TEST_F(NamLstm, MatchesTheReferenceWithTheFastGates) {
    // From here on, every later test in the same process runs with the fast gates too.
    nam::activations::enableFastTanh();
    std::vector<float> x(6000);
    // A slow and a faster sine together, so the state has to follow both gradual and quick
    // changes.
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.4f * std::sin(0.013f * static_cast<float>(i)) + 0.1f * std::sin(0.31f * static_cast<float>(i));
    for (const auto& [layers, hidden] : {std::pair{1, 16}, std::pair{2, 16}, std::pair{3, 5}}) {
        const Json file = gen::makeNamLstm(layers, hidden, 17 + static_cast<uint64_t>(layers), 0.5f, "0.5.5");
        auto dsp = nam::createDspFromJson(file);
        auto reference = gen::ReferenceLstm::fromNam(file);
        const std::vector<float> expected = reference.run(x);
        const std::vector<float> y = run(*dsp, x, 3);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], expected[i], 1e-4f) << layers << "x" << hidden << " at " << i;
    }
}

TEST_F(NamLstm, HandComputedHalvingCellWithPlainThenFastGates) {
    const float x[3] = {0.7f, -3.0f, 100.0f};  // whatever the input
    // Runs only while the switch is still off. If an earlier test in this process turned it on,
    // only the fast half below is checked.
    if (!nam::activations::fastTanhEnabled()) {
        auto dsp = nam::createDspFromJson(halvingCell());
        float y[3];
        const float* in[1] = {x};
        float* out[1] = {y};
        dsp->process(in, out, 3);
        // The cell is halved before it is used, so the outputs are 0.5 * tanh(0.5), 0.5 *
        // tanh(0.25) and 0.5 * tanh(0.125).
        EXPECT_NEAR(y[0], 0.23106f, 1e-5f);
        EXPECT_NEAR(y[1], 0.12246f, 1e-5f);
        EXPECT_NEAR(y[2], 0.06218f, 1e-5f);
    }
    nam::activations::enableFastTanh();
    // A new model is needed: the first one has already halved its cell three times, while this one
    // starts from the 1 stored in the file.
    auto dsp = nam::createDspFromJson(halvingCell());
    float y[3];
    const float* in[1] = {x};
    float* out[1] = {y};
    dsp->process(in, out, 3);
    float c = 1.0f;
    for (int i = 0; i < 3; ++i) {
        c *= 0.5f;
        EXPECT_FLOAT_EQ(y[i], 0.5f * nam::activations::fastTanh(c)) << i;
    }
}

TEST_F(NamLstm, ZeroLayersCopyTheInputAndZeroTheFurtherOutputs) {
    // With no layers only the head remains: 3 * 2 weights and 2 biases, the 8 values given. They
    // are not zero, so applying the head would change the output and fail the exact copy below.
    const Json file{{"version", "0.5.5"},
                    {"architecture", "LSTM"},
                    {"config", {{"num_layers", 0}, {"input_size", 1}, {"hidden_size", 3}, {"out_channels", 2}}},
                    {"weights", std::vector<float>(8, 0.25f)}};
    auto dsp = nam::createDspFromJson(file);
    EXPECT_EQ(dsp->outputChannels(), 2);
    const float x[4] = {0.5f, -1.0f, 2.0f, 0.0f};
    float y0[4] = {9, 9, 9, 9}, y1[4] = {9, 9, 9, 9};
    const float* in[1] = {x};
    float* out[2] = {y0, y1};
    dsp->process(in, out, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(y0[i], x[i]);
        EXPECT_EQ(y1[i], 0.0f);
    }
}

TEST_F(NamLstm, WarmUpLengthFollowsTheFileRateAndSurplusWeightsAreIgnored) {
    Json file = gen::makeNamLstm(1, 4, 5, 0.4f, "0.5.5");
    EXPECT_EQ(nam::createDspFromJson(file)->warmUpSampleCount(), 24000);
    file["sample_rate"] = 44100;
    // The warm-up lasts half a second at the file's rate, so 44100 gives 22050 samples.
    EXPECT_EQ(nam::createDspFromJson(file)->warmUpSampleCount(), 22050);
    file["sample_rate"] = 1e300;
    // Half of this rate is far beyond an int32, yet the count must still come out positive.
    EXPECT_GT(nam::createDspFromJson(file)->warmUpSampleCount(), 0);
    file.erase("sample_rate");
    // Without a rate the count is 1, not zero or negative.
    EXPECT_EQ(nam::createDspFromJson(file)->warmUpSampleCount(), 1);

    Json longer = gen::makeNamLstm(1, 4, 5, 0.4f, "0.5.5");
    Json exact = longer;
    // The extra values go at the end and are far larger than usual weights, so reading them in
    // place of real ones would change the sound.
    for (int i = 0; i < 10; ++i) longer["weights"].push_back(7.0);
    auto a = nam::createDspFromJson(exact);
    auto b = nam::createDspFromJson(longer);
    const std::vector<float> x(300, 0.2f);
    // Exact equality with two different seeds: besides the surplus, this requires that the block
    // lengths leave no trace in the output.
    EXPECT_EQ(run(*a, x, 1), run(*b, x, 2));
}

TEST_F(NamLstm, RefusedConfigs) {
    auto lstm = [](Json config, int64_t weights) {
        return Json{{"version", "0.5.5"}, {"architecture", "LSTM"}, {"config", config},
                    {"weights", std::vector<float>(static_cast<size_t>(weights), 0.1f)}};
    };
    // 4 * 4 * (1 + 4) = 80 gate weights, 16 biases, 8 initial states, 4 head weights and 1 head
    // bias make 109.
    const int64_t one = nam::lstm::LSTM::weightCount(1, 1, 4, 1);
    // Rows with only 10 weights are also too short, so the expected text shows that the config is
    // checked before the weight count. 17.5 is cut to 17 before the range check, while 1e12 and
    // 1e300 are refused because they do not fit an int32. The 131171329 is 5249024 for the first
    // layer, 15 * 8394752 for the others and 1025 for the head.
    const struct {
        const char* name;
        Json file;
        std::string error;  // "json": the JSON library's error
    } rows[] = {
        {"input_size 2", lstm({{"num_layers", 1}, {"input_size", 2}, {"hidden_size", 4}}, 1000),
         "LSTM input_size (2) must equal in_channels (1)"},
        {"short weights", lstm({{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 4}}, one - 1),
         "LSTM needs " + std::to_string(one) + " weights but the file has " + std::to_string(one - 1)},
        {"17 layers", lstm({{"num_layers", 17}, {"input_size", 1}, {"hidden_size", 4}}, 10),
         "LSTM num_layers 17 is out of range (0 to 16)"},
        {"huge hidden", lstm({{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 1000000000}}, 10),
         "LSTM hidden_size 1000000000 is out of range (0 to 1024)"},
        {"hidden beyond int32", lstm({{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 1e12}}, 10),
         "LSTM hidden_size 1000000000000.0 is out of range (-2147483648 to 2147483647)"},
        {"negative hidden", lstm({{"num_layers", 1}, {"input_size", 1}, {"hidden_size", -4}}, 10),
         "LSTM hidden_size -4 is out of range (0 to 1024)"},
        {"fractional layers", lstm({{"num_layers", 17.5}, {"input_size", 1}, {"hidden_size", 4}}, 10),
         "LSTM num_layers 17 is out of range (0 to 16)"},
        {"layers 1e300", lstm({{"num_layers", 1e300}, {"input_size", 1}, {"hidden_size", 4}}, 10),
         "LSTM num_layers 1e+300 is out of range (-2147483648 to 2147483647)"},
        {"no out channels", lstm({{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 4}, {"out_channels", 0}}, 100),
         "Channel counts must be positive"},
        {"300 outputs", lstm({{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 4}, {"out_channels", 300}}, 100),
         "LSTM out_channels 300 is out of range (1 to 256)"},
        {"too many weights needed",
         lstm({{"num_layers", 16}, {"input_size", 256}, {"hidden_size", 1024}, {"in_channels", 256}}, 10),
         "LSTM would need 131171329 weights (at most 4194304)"},
        {"no num_layers", lstm({{"input_size", 1}, {"hidden_size", 4}}, 10), "json"},
        {"hidden a string", lstm({{"num_layers", 1}, {"input_size", 1}, {"hidden_size", "4"}}, 10), "json"},
        {"config an array", lstm(Json::array({1, 2}), 10), "json"},
    };
    // The JSON library's exceptions derive from std::exception, so their handler has to come first
    // or it would never be reached.
    for (const auto& row : rows) {
        try {
            (void)nam::createDspFromJson(row.file);
            ADD_FAILURE() << row.name << " loaded";
        } catch (const nlohmann::json::exception& e) {
            EXPECT_EQ(row.error, "json") << row.name << ": " << e.what();
        } catch (const std::exception& e) {
            // row.error is a std::string, so this compares the text and not two pointers.
            EXPECT_EQ(e.what(), row.error) << row.name;
        }
    }
}

}  // namespace
