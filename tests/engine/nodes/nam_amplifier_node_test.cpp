/*
 * Checks the neural amp node from its gain curve and built-in model table up to live model
 * switching under a running block path. Most node tests select a model, let prepare load it, then
 * push a signal through process in blocks and compare the result with a reference model, a second
 * node or plain bounds. For a change after prepare, reloadPendingModel builds the new slot on the
 * control side, process takes it over and fades, and the old slot is parked until
 * freeRetiredSlots. The built-in model folder is process-wide state, so tests that change it hold
 * a guard.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "nodes/builtin_amp_models.h"
#include "nodes/nam_amplifier_node.h"
#include "core/library_init.h"
#include "core/node_factory.h"
#include "core/node_ids.h"
#include "core/node_parameter_rows.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_models.h"
#include "engine/neural/support/reference_wavenet.h"
#include "neural/nam/activations.h"
#include "engine/neural/support/temp_dir.h"
#include "neural/models/model_loader.h"

// The sanitizer runtime reports every allocation and free to these hooks; that lets this test
// count the block path's heap use without replacing the global operator new.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
// Set only where the compiler announces the address sanitizer. Without it the counters below are
// left out and the allocation test skips itself.
#define TAVRIX_COUNT_ALLOCATIONS 1
#endif

namespace {

using tavrix::AudioBufferView;
using tavrix::AudioConfig;
using tavrix::dsp::nodes::AmpModelSlot;
using tavrix::dsp::nodes::NamAmplifierNode;
using tavrix::test::Json;
using tavrix::test::TempDir;
namespace gen = tavrix::test;

// The built-in model files as they lie in the build output. Tests read them here directly to form
// expectations independently of the engine's own path lookup.
const std::filesystem::path kExecutableNam = std::filesystem::path(TAVRIX_OUTPUT_DIR) / "nam";

// Restores the process-wide built-in model folder after a test changes it.
struct ModelDirectoryGuard {
    // The folder is captured when the guard is constructed, so the guard has to exist before the
    // test calls setBuiltinModelDirectory. The destructor also runs when a failed ASSERT returns
    // early.
    std::filesystem::path saved = tavrix::builtinModelDirectory();
    ~ModelDirectoryGuard() { tavrix::setBuiltinModelDirectory(saved); }
};

// A mono-in, stereo-out block holder.
struct Block {
    // The view points into ptrs, and ptrs into the channel vectors. Resizing a channel or copying
    // the Block would leave those pointers aimed at the wrong storage.
    explicit Block(int frames, int channels = 2) : data(channels, std::vector<float>(frames, 0.0f)), ptrs(channels) {
        for (int c = 0; c < channels; ++c) ptrs[c] = data[c].data();
        view.channels = ptrs.data();
        view.channelCount = channels;
        view.frameCount = frames;
    }
    // Gives every channel the same samples and pads with zeros past the end of x. It must run
    // before each process call, because process writes its output over the input.
    void fill(const std::vector<float>& x, size_t offset) {
        for (size_t i = 0; i < data[0].size(); ++i) {
            for (auto& ch : data) ch[i] = offset + i < x.size() ? x[offset + i] : 0.0f;
        }
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    AudioBufferView view;
};

std::vector<float> sine(size_t n, float freq, float amp, float fs = 48000.0f) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = amp * std::sin(6.2831853f * freq * static_cast<float>(i) / fs);
    return x;
}

// Runs x through the node in blocks of `frames`; returns channel 0.
std::vector<float> runNode(NamAmplifierNode& node, const std::vector<float>& x, int frames) {
    // Both channels carry the same input, and the one Block is reused, so the node's state is all
    // that passes from block to block.
    Block b(frames);
    std::vector<float> y;
    for (size_t pos = 0; pos < x.size(); pos += static_cast<size_t>(frames)) {
        b.fill(x, pos);
        node.process(b.view);
        y.insert(y.end(), b.data[0].begin(), b.data[0].end());
    }
    // The last block is processed at full size with zero padding, and the surplus is cut here: 100
    // samples in blocks of 64 give 128 outputs, of which 100 are returned.
    y.resize(x.size());
    return y;
}

// RMS over x[from..end), summed in double. A nonzero from leaves out the start-up transient; it
// must be smaller than x.size(), or the division has no samples to count.
double ampRms(const std::vector<float>& x, size_t from = 0) {
    double s = 0.0;
    for (size_t i = from; i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(x.size() - from));
}

Json readJson(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    Json j;
    f >> j;
    return j;
}

// The rows for model 0 show that the curve holds its end values: -60 and -45 both give 2.4 dB, 36
// and 40 both give -31.9 dB. Ids 1000 and 21 give 0 dB at the gains tried.
TEST(NamAmplifierLevelCompensation, CurvePointsAndInterpolation) {
    struct Row {
        int32_t model;
        float gain;
        float expectedDb;
    } rows[] = {
        {0, -60.0f, 2.4f}, {0, -45.0f, 2.4f}, {0, 36.0f, -31.9f}, {0, 40.0f, -31.9f}, {17, 3.0f, -2.5f},
        {18, -15.0f, 6.95f}, {19, -39.0f, 10.4f}, {20, -48.0f, 8.0f}, {22, 33.0f, -0.25f}, {23, -3.0f, 0.55f},
        {1000, -30.0f, 0.0f}, {21, 12.0f, 0.0f},
    };
    for (const Row& r : rows) {
        // levelCompensation returns a linear factor, so it is turned back into decibels before the
        // comparison.
        EXPECT_NEAR(20.0f * std::log10(NamAmplifierNode::levelCompensation(r.model, r.gain)), r.expectedDb, 1e-4f)
            << r.model << " @ " << r.gain;
    }
    // Exact equality is intended: at 0 dB gain the factor must be exactly 1, so the default
    // setting leaves the level untouched.
    for (int32_t id : {0, 17, 18, 19, 20, 22, 23, 1000}) EXPECT_EQ(NamAmplifierNode::levelCompensation(id, 0.0f), 1.0f);
}

// Backslashes match forward slashes and a doubled separator counts as one, so two spellings of a
// file are not taken for two models. An empty path does not match a real one.
TEST(NamAmplifierPaths, ElementWiseComparison) {
    EXPECT_TRUE(NamAmplifierNode::samePath("C:\\models\\a.nam", "C:/models/a.nam"));
    EXPECT_TRUE(NamAmplifierNode::samePath("/m//a.nam", "/m/a.nam"));
    EXPECT_FALSE(NamAmplifierNode::samePath("/m/a.nam", "/m/b.nam"));
    EXPECT_FALSE(NamAmplifierNode::samePath("/m/a.nam", ""));
}

TEST(BuiltinAmpModels, TableRowsAndModelEq) {
    const AudioConfig config{48000.0, 64, 2};
    // The last row asks for id 21 and expects the slot of model 0 in return, with none of the
    // filters enabled.
    struct Expect {
        int32_t id, modelId;
        bool peak, shelf, lowpass, bypassesCabinet;
    } rows[] = {{0, 0, false, false, false, false},    {17, 17, false, false, false, false},
                {18, 18, false, false, false, false},  {19, 19, true, false, true, true},
                {20, 20, false, false, true, true},    {22, 22, true, false, false, false},
                {23, 23, true, false, false, false},   {21, 0, false, false, false, false}};
    for (const Expect& e : rows) {
        SCOPED_TRACE(e.id);
        auto slot = tavrix::loadBuiltinModelSlot(e.id, config);
        EXPECT_EQ(slot->modelId, e.modelId);
        EXPECT_TRUE(slot->loaded);
        EXPECT_EQ(slot->peakEnabled, e.peak);
        EXPECT_EQ(slot->shelfEnabled, e.shelf);
        EXPECT_EQ(slot->lowpassEnabled, e.lowpass);
        // The output buffer is sized by the configured block length, here 64 frames.
        EXPECT_EQ(slot->output.size(), 64u);
        EXPECT_EQ(tavrix::builtinModelBypassesCabinet(e.id), e.bypassesCabinet);
        // makeupGain is the linear form of the recommended level; a recommendation of +6 dB would
        // give about 1.995.
        EXPECT_FLOAT_EQ(slot->makeupGain, std::pow(10.0f, slot->recommendedOutputDb / 20.0f));
    }
    auto plexi = tavrix::loadBuiltinModelSlot(19, config);
    tavrix::Biquad peak;
    // The slot's coefficients are compared exactly with a filter designed here, so a change of
    // frequency, width or gain in the model table shows up even when it is too small to hear.
    peak.design(tavrix::Biquad::Peak, 3800.0f, 1.0f, -2.5f);
    EXPECT_EQ(plexi->peakFilter.b0, peak.b0);
    EXPECT_EQ(plexi->peakFilter.a2, peak.a2);
    tavrix::Biquad low;
    low.design(tavrix::Biquad::LowPass, 4500.0f, 0.707f, 0.0f);
    EXPECT_EQ(plexi->lowpassFilter2.b1, low.b1);
    auto mark = tavrix::loadBuiltinModelSlot(23, config);
    peak.design(tavrix::Biquad::Peak, 4000.0f, 0.9f, -4.0f);
    EXPECT_EQ(mark->peakFilter.b0, peak.b0);
}

TEST(BuiltinAmpModels, PathResolutionOrder) {
    ModelDirectoryGuard guard;
    TempDir dir;
    gen::writeModelFile(dir / "TAVRIX PLEXI.nam", gen::makeNamLstm(1, 2, 1));
    // This folder does not exist, so whatever is found must have been found by the file name
    // alone.
    const std::string rowPath = std::string("/nowhere/at/all/TAVRIX PLEXI.nam");

    // The configured folder comes first, although the build output holds a file of the same name.
    tavrix::setBuiltinModelDirectory(dir.path());
    EXPECT_EQ(tavrix::resolveBuiltinModelPath(rowPath.c_str()), dir / "TAVRIX PLEXI.nam");

    TempDir other;
    // The new folder is empty, so the lookup has to move on to the executable's folder.
    tavrix::setBuiltinModelDirectory(other.path());
    // The same file, whether the executable's folder is spelt as here or as Windows spells it.
    EXPECT_TRUE(std::filesystem::equivalent(tavrix::resolveBuiltinModelPath(rowPath.c_str()),
                                            kExecutableNam / "TAVRIX PLEXI.nam"));

    // With the name found in neither folder, the row's path comes back unchanged.
    EXPECT_EQ(tavrix::resolveBuiltinModelPath("/nowhere/at/all/missing.nam"),
              std::filesystem::path("/nowhere/at/all/missing.nam"));

    // A folder under the file's name counts as found; its load fails and is caught.
    std::filesystem::create_directory(other / "TAVRIX JUBILEE.nam");
    EXPECT_EQ(tavrix::resolveBuiltinModelPath("/x/TAVRIX JUBILEE.nam"), other / "TAVRIX JUBILEE.nam");
    std::unique_ptr<AmpModelSlot> slot;
    // A failed load still yields a slot: not loaded, and with a neutral recommendation of 0 dB.
    // Callers therefore test loaded, not the pointer.
    EXPECT_NO_THROW(slot = tavrix::loadBuiltinModelSlot(20, AudioConfig{}));
    EXPECT_FALSE(slot->loaded);
    EXPECT_EQ(slot->recommendedOutputDb, 0.0f);
}

// Every built-in file loads, plays at a sane level and sounds unlike the others.
TEST(BuiltinAmpModels, EveryModelLoadsAndSoundsDistinct) {
    // The block length equals the signal length, so one run call covers the whole signal and
    // slot->output holds all of the response.
    const AudioConfig config{48000.0, 4800, 2};
    std::vector<std::vector<float>> outputs;
    // The two amplitudes, 0.05 and 0.5, peak at about -26 and -6 dBFS. The 20 dB between them lets
    // compression show as a lower gain for the louder one.
    const std::vector<float> quiet = sine(4800, 220.0f, 0.05f);
    const std::vector<float> loud = sine(4800, 220.0f, 0.5f);
    for (const auto& row : tavrix::builtinAmpModels) {
        auto slot = tavrix::loadBuiltinModelSlot(row.id, config);
        ASSERT_TRUE(slot->loaded) << row.name;
        slot->run(quiet.data(), 4800);
        // Only the second half is measured, to leave out the start. At 220 Hz those 2400 samples
        // hold exactly 11 cycles.
        const double gainQuiet = 20.0 * std::log10(ampRms(slot->output, 2400) / ampRms(quiet, 2400));
        // The next run overwrites slot->output, so the quiet response is copied first.
        const std::vector<float> quietOut = slot->output;
        slot->run(loud.data(), 4800);
        const double gainLoud = 20.0 * std::log10(ampRms(slot->output, 2400) / ampRms(loud, 2400));
        double mean = 0.0;
        // Over whole cycles a sine averages to zero, so what remains is the offset that the model
        // itself adds.
        for (size_t i = 2400; i < 4800; ++i) mean += slot->output[i];
        mean /= 2400.0;
        std::printf("%-22s loudness %6.2f dB  gain at -26 dBFS %6.2f dB, at -6 dBFS %6.2f dB, dc %.4f\n", row.name,
                    static_cast<double>(slot->model->loudness()), gainQuiet, gainLoud, mean);
        EXPECT_GT(gainQuiet, gainLoud) << row.name;  // every model compresses
        EXPECT_LT(std::fabs(mean), 0.05) << row.name;
        for (float v : slot->output) ASSERT_LT(std::fabs(v), 4.0f);
        // Each entry holds the quiet response followed by the loud one, 9600 samples, so two
        // models may differ at either level.
        outputs.push_back(quietOut);
        outputs.back().insert(outputs.back().end(), slot->output.begin(), slot->output.end());
    }
    // Each pair is compared once. The RMS of the difference must exceed 2 percent of the louder
    // output's RMS, which would catch two rows that load the same file.
    for (size_t a = 0; a < outputs.size(); ++a) {
        for (size_t b = a + 1; b < outputs.size(); ++b) {
            std::vector<float> diff(outputs[a].size());
            for (size_t i = 0; i < diff.size(); ++i) diff[i] = outputs[a][i] - outputs[b][i];
            EXPECT_GT(ampRms(diff), 0.02 * std::max(ampRms(outputs[a]), ampRms(outputs[b]))) << a << " vs " << b;
        }
    }
}

// Recomputes the loudness stored with each model, since the makeup gain is derived from it: a
// stale number in a file would make that model play too loud or too quiet.
TEST(BuiltinAmpModels, RecordedLoudnessMatchesTheEngine) {
    for (const auto& row : tavrix::builtinAmpModels) {
        const Json file = readJson(kExecutableNam / std::filesystem::path(row.path).filename());
        VazevaReviv::ModelLoadSettings s;
        Json copy = file;
        auto model = VazevaReviv::buildModelFromJson(&s, copy, ".nam", false);
        ASSERT_NE(model, nullptr);
        // The generator's reference phrase.
        std::vector<float> x;
        float peak = 0.0f;
        for (float f : {82.41f, 110.0f, 146.83f, 196.0f}) {
            // Each note lasts half a second and restarts at t = 0, so it has its own attack and
            // has decayed to exp(-1.5), about 0.22, at its end.
            for (int i = 0; i < 24000; ++i) {
                const float t = static_cast<float>(i) / 48000.0f;
                float v = 0.0f;
                for (int k = 1; k <= 6; ++k) v += std::sin(2.0f * 3.14159265f * f * static_cast<float>(k) * t) / k;
                v *= std::exp(-3.0f * t);
                x.push_back(v);
                peak = std::max(peak, std::fabs(v));
            }
        }
        // Scaling waits until all four notes exist, because the peak is taken over the whole
        // phrase. The result peaks at 0.5.
        for (float& v : x) v *= 0.5f / peak;
        std::vector<float> y(x.size());
        model->process(x.data(), y.data(), x.size());
        // Loudness here is the plain RMS of the whole output in dB, start included, and must agree
        // within 0.05 dB.
        EXPECT_NEAR(20.0 * std::log10(ampRms(y)), model->loudness(), 0.05) << row.name;
    }
}

// Gives each test two different generated LSTM files in a folder of its own, plus a guard for the
// model folder setting.
class NamAmplifierNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        gen::writeModelFile(dir / "user.nam", gen::makeNamLstm(1, 8, 42, 0.5f));
        gen::writeModelFile(dir / "other.nam", gen::makeNamLstm(2, 4, 43, 0.5f));
    }
    TempDir dir;
    // Declared after dir and so destroyed before it: the process-wide setting stops pointing at
    // the temporary folder before that object goes.
    ModelDirectoryGuard guard;
};

TEST_F(NamAmplifierNodeTest, DefaultModelMatchesTheReference) {
    NamAmplifierNode node;
    // No model was selected, so prepare loads built-in model 0.
    node.prepare(AudioConfig{48000.0, 128, 2});
    ASSERT_TRUE(node.currentLoaded());
    EXPECT_EQ(node.currentModelId(), 0);
    const Json file = readJson(kExecutableNam / "lstm.nam");
    auto reference = gen::ReferenceLstm::fromNam(file);
    (void)reference.run(std::vector<float>(4096, 0.0f));  // the loader's two warm-ups
    // The makeup gain lifts the recorded loudness to -18 dB: a file recorded at -24 dB needs +6
    // dB, a factor of about 1.995.
    const float makeup = std::pow(10.0f, (-18.0f - file["metadata"]["loudness"].get<float>()) / 20.0f);
    const std::vector<float> x = sine(2048, 330.0f, 0.3f);
    const std::vector<float> expected = reference.run(x);
    const std::vector<float> y = runNode(node, x, 128);
    // With controls at their defaults the node must add nothing but the makeup gain, so this also
    // pins the preamp, tone stack and output stage as neutral.
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], expected[i] * makeup, 2e-4f) << i;
}

// Model core WaveNets as user files: a 0.5.5 A1 file on the general WaveNet, a 0.6.0 A2 file
// without the head1x1 key on the fast A2 model. After the loader's warm-ups (longer than the
// receptive field) the model is in the state that silence leaves, as is the reference after as
// much silence.
TEST_F(NamAmplifierNodeTest, CoreWaveNetUserFilesMatchTheReference) {
    tavrix::initialiseEngineLibrary();
    nam::activations::enableFastTanh();
    Json a2 = gen::makeNamA2(3, 61, "0.6.0");
    a2["config"]["layers"][0].erase("gating_mode");
    a2["config"]["layers"][0].erase("head1x1");
    gen::writeModelFile(dir / "a1.nam", gen::makeNamA1(8, 4, 62, "0.5.5"));
    gen::writeModelFile(dir / "a2.nam", a2);
    for (const char* name : {"a1.nam", "a2.nam"}) {
        NamAmplifierNode node;
        // Selected before prepare, the user file is loaded by prepare itself and plays from the
        // first sample, with no crossfade to disturb the comparison.
        node.selectUserModelFile(dir / name, true);
        node.prepare(AudioConfig{48000.0, 128, 2});
        ASSERT_TRUE(node.currentLoaded()) << name;
        ASSERT_TRUE(node.currentIsUserFile()) << name;
        gen::ReferenceGeneralWaveNet reference(readJson(dir / name));
        (void)reference.run(std::vector<float>(8192, 0.0f));
        const float makeup = std::pow(10.0f, node.currentRecommendedOutputDb() / 20.0f);
        const std::vector<float> x = sine(4096, 220.0f, 0.4f);
        const std::vector<float> expected = reference.run(x);
        const std::vector<float> y = runNode(node, x, 128);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], expected[i] * makeup, 2e-4f) << name << " at " << i;
    }
}

TEST_F(NamAmplifierNodeTest, SelectingAnotherModelCrossfadesOver1440Samples) {
    NamAmplifierNode node;
    node.selectBuiltinModel(17);
    node.prepare(AudioConfig{48000.0, 128, 2});
    EXPECT_FALSE(node.hasPendingSelection());
    // With nothing pending, the reload returns false and leaves the current slot in place.
    EXPECT_FALSE(node.reloadPendingModel());

    node.selectUserModelFile(dir / "user.nam", true);
    EXPECT_TRUE(node.hasPendingSelection());
    ASSERT_TRUE(node.reloadPendingModel());
    EXPECT_TRUE(node.currentIsUserFile());
    EXPECT_TRUE(node.currentModelBypassesCabinet());
    EXPECT_FALSE(node.hasPendingSelection());
    node.selectUserModelFile(dir / "user.nam", false);  // the cabinet flag alone is no new selection
    EXPECT_FALSE(node.hasPendingSelection());

    Block b(128);
    const std::vector<float> x = sine(128 * 20, 200.0f, 0.2f);
    // The fade lasts 1440 samples, which is 11.25 blocks of 128, so it ends inside the twelfth
    // block. The new slot is taken in the first block, but the old one is retired only when the
    // fade is over.
    for (int k = 1; k <= 12; ++k) {
        b.fill(x, static_cast<size_t>(k) * 128);
        node.process(b.view);
        EXPECT_FALSE(node.hasPendingSlot());
        EXPECT_EQ(node.retiredSlotCount(), k == 12 ? 1 : 0) << "block " << k;
    }
    // Process only parks the old slot; releasing its memory is left to this call.
    node.freeRetiredSlots();
    EXPECT_EQ(node.retiredSlotCount(), 0);
}

TEST_F(NamAmplifierNodeTest, CrossfadeIsEqualPowerBetweenTheTwoModels) {
    // Two nodes hold each model alone; the third crossfades from the first to the second.
    NamAmplifierNode from, to, mix;
    from.selectUserModelFile(dir / "user.nam", false);
    to.selectUserModelFile(dir / "other.nam", false);
    mix.selectUserModelFile(dir / "user.nam", false);
    // All three are prepared alike and later fed the same signal from sample 0, so the recurrent
    // states inside the mix match those of the single nodes.
    for (auto* n : {&from, &to, &mix}) n->prepare(AudioConfig{48000.0, 64, 2});
    mix.selectUserModelFile(dir / "other.nam", false);
    ASSERT_TRUE(mix.reloadPendingModel());
    const std::vector<float> x = sine(64 * 30, 150.0f, 0.3f);
    const auto a = runNode(from, x, 64);
    const auto b = runNode(to, x, 64);
    const auto m = runNode(mix, x, 64);
    for (size_t i = 0; i < x.size(); ++i) {
        // The fade position advances per sample and stops at 1. At i = 720 both weights are
        // 0.7071; their squares sum to 1 throughout.
        const float t = std::min(static_cast<float>(i) / 1440.0f, 1.0f);
        const float expected = std::cos(t * 1.5707964f) * a[i] + std::sin(t * 1.5707964f) * b[i];
        ASSERT_NEAR(m[i], expected, 1e-4f) << i;
    }
}

TEST_F(NamAmplifierNodeTest, FailingUserFileIsRememberedAndThePreviousModelKeepsPlaying) {
    NamAmplifierNode node;
    node.prepare(AudioConfig{48000.0, 128, 2});
    node.selectUserModelFile(dir / "missing.nam", false);
    EXPECT_TRUE(node.hasPendingSelection());
    EXPECT_FALSE(node.reloadPendingModel());
    EXPECT_TRUE(node.userModelFailed());
    // The failed path no longer counts as pending, so a caller that polls for pending selections
    // does not reload the same bad file again and again.
    EXPECT_FALSE(node.hasPendingSelection());
    EXPECT_EQ(node.currentModelId(), 0);
    EXPECT_TRUE(node.currentLoaded());
    node.selectUserModelFile(dir / "missing.nam", false);  // selecting again clears, the reload fails again
    EXPECT_FALSE(node.reloadPendingModel());
    EXPECT_TRUE(node.userModelFailed());
    // Valid JSON whose config is a number: the failure now comes from building the model, where
    // the earlier one came from a file that does not exist.
    gen::writeTextFile(dir / "broken.nam", "{\"version\": \"0.5.4\", \"architecture\": \"LSTM\", \"config\": 3}");
    node.selectUserModelFile(dir / "broken.nam", false);
    EXPECT_FALSE(node.reloadPendingModel());
    EXPECT_TRUE(node.userModelFailed());
    // Model 0 is still the one playing, so choosing it clears the failure and leaves nothing to
    // load.
    node.selectBuiltinModel(0);
    EXPECT_FALSE(node.userModelFailed());
    EXPECT_FALSE(node.hasPendingSelection());
    Block b(128);
    b.fill(sine(128, 300.0f, 0.3f), 0);
    node.process(b.view);
    EXPECT_GT(ampRms(b.data[0]), 1e-3);
}

TEST_F(NamAmplifierNodeTest, UserFileFailingInPrepareFallsBackToTheBuiltinModel) {
    NamAmplifierNode node;
    node.selectBuiltinModel(18);
    // The user file takes precedence over the built-in choice, yet 18 is kept as the fallback.
    node.selectUserModelFile(dir / "missing.nam", false);
    node.prepare(AudioConfig{48000.0, 128, 2});
    EXPECT_TRUE(node.currentLoaded());
    EXPECT_EQ(node.currentModelId(), 18);
    EXPECT_FALSE(node.currentIsUserFile());
    // After the fallback in prepare, no failed path is left recorded.
    EXPECT_TRUE(node.failedUserPath().empty());
}

TEST_F(NamAmplifierNodeTest, FailedBuiltinIsPublishedAndRetiredWhileThePreviousKeepsPlaying) {
    NamAmplifierNode node;
    node.prepare(AudioConfig{48000.0, 128, 2});
    std::filesystem::create_directory(dir / "TAVRIX JUBILEE.nam");
    tavrix::setBuiltinModelDirectory(dir.path());
    node.selectBuiltinModel(20);
    // Unlike a failing user file, a built-in that fails to load is published, so the reload
    // returns true. The current-model queries then describe the failed slot while the audio still
    // comes from the old one.
    EXPECT_TRUE(node.reloadPendingModel());
    EXPECT_FALSE(node.currentLoaded());
    EXPECT_EQ(node.currentModelId(), 20);
    // Model 20 bypasses the cabinet when loaded; unloaded, it must not, since the model still
    // heard may need the cabinet.
    EXPECT_FALSE(node.currentModelBypassesCabinet());
    Block b(128);
    b.fill(sine(128, 300.0f, 0.3f), 0);
    node.process(b.view);
    // One block of 128 is far shorter than a fade, so the unloaded slot was retired at once and
    // not faded in.
    EXPECT_EQ(node.retiredSlotCount(), 1);
    EXPECT_GT(ampRms(b.data[0]), 1e-3);  // still the default model
}

TEST_F(NamAmplifierNodeTest, NoSlotIsTakenWhileAllFourRetirePointersAreFull) {
    NamAmplifierNode node;
    node.prepare(AudioConfig{48000.0, 128, 2});
    // Empty slots fill the four retire places. The fifth is refused, which is how the node bounds
    // what waits to be freed.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(node.parkRetiredSlot(std::make_unique<AmpModelSlot>()));
    EXPECT_FALSE(node.parkRetiredSlot(std::make_unique<AmpModelSlot>()));
    node.selectBuiltinModel(17);
    // The reload frees the parked slots first; park four again before the audio thread looks.
    ASSERT_TRUE(node.reloadPendingModel());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(node.parkRetiredSlot(std::make_unique<AmpModelSlot>()));
    Block b(128);
    // Taking the new slot would leave no place to park the outgoing one, so it stays pending until
    // the control side makes room.
    node.process(b.view);
    EXPECT_TRUE(node.hasPendingSlot());
    node.freeRetiredSlots();
    node.process(b.view);
    EXPECT_FALSE(node.hasPendingSlot());
}

TEST_F(NamAmplifierNodeTest, ZeroFrameBlocksTakeSlotsAndCompleteCrossfades) {
    NamAmplifierNode node;
    node.prepare(AudioConfig{48000.0, 1440, 2});
    node.selectBuiltinModel(17);
    ASSERT_TRUE(node.reloadPendingModel());
    // A block without frames still performs the hand-over but moves the fade on by nothing.
    Block empty(0);
    node.process(empty.view);
    EXPECT_FALSE(node.hasPendingSlot());
    Block full(1440);
    node.process(full.view);  // the count reaches L in this block
    EXPECT_EQ(node.retiredSlotCount(), 1);
}

TEST_F(NamAmplifierNodeTest, AwkwardBlockSizesGiveFiniteBoundedOutput) {
    NamAmplifierNode node;
    node.selectBuiltinModel(22);
    node.prepare(AudioConfig{48000.0, 8192, 2});
    node.setPreampGainDb(24.0f);
    node.setBassDb(6.0f);
    node.setTrebleDb(-6.0f);
    const std::vector<float> x = sine(8192, 110.0f, 0.9f);
    // The sizes run from a single frame to the full prepared length, on one node, so state carries
    // over between them.
    for (int frames : {1, 7, 300, 8192}) {
        Block b(frames);
        b.fill(x, 0);
        node.process(b.view);
        for (int c = 0; c < 2; ++c) {
            for (float v : b.data[c]) {
                ASSERT_TRUE(std::isfinite(v));
                ASSERT_LT(std::fabs(v), 10.0f);
            }
        }
    }
    // One channel, although the node was prepared for two: process has to follow the view's
    // channel count.
    Block mono(64, 1);
    mono.fill(x, 0);
    node.process(mono.view);
    for (float v : mono.data[0]) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(NamAmplifierNodeTest, NonFiniteModelOutputBecomesSilence) {
    // Silent on silence, so it passes the load's warm-up check; any input overflows its gates.
    // Kernels and head weights 3e38; biases, initial states and head bias 0.
    Json file = gen::makeNamLstm(1, 4, 5);
    // Four gates of 4 units, each with 1 input and 4 recurrent weights: 80 kernel values. Next
    // come 16 biases and 8 initial states, so indices 80 to 103 are zeroed, as is the last weight.
    const size_t kernels = 4 * 4 * (1 + 4);
    for (size_t i = 0; i < file["weights"].size(); ++i) {
        const bool zero = (i >= kernels && i < kernels + 4 * 4 + 2 * 4) || i + 1 == file["weights"].size();
        // 3.0e38 still fits a float, whose limit is about 3.4e38, so the file loads and the
        // overflow happens only while processing.
        file["weights"][i] = zero ? 0.0 : 3.0e38;
    }
    gen::writeModelFile(dir / "nan.nam", file);
    NamAmplifierNode node;
    node.selectUserModelFile(dir / "nan.nam", false);
    node.prepare(AudioConfig{48000.0, 64, 2});
    ASSERT_TRUE(node.currentLoaded());
    const auto y = runNode(node, sine(256, 200.0f, 0.5f), 64);
    for (float v : y) ASSERT_EQ(v, 0.0f);
}

// A recurrent model fed one NaN or infinity would carry it in its state for good: the amp must
// keep sounding after a single bad input sample.
TEST_F(NamAmplifierNodeTest, NonFiniteInputSampleDoesNotSilenceLaterBlocks) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        NamAmplifierNode node;
        node.prepare(AudioConfig{48000.0, 128, 2});
        ASSERT_TRUE(node.currentLoaded());
        std::vector<float> x = sine(128, 200.0f, 0.3f);
        // The signal is exactly one block long, so the bad sample stays within the first process
        // call.
        x[5] = bad;
        (void)runNode(node, x, 128);
        const std::vector<float> y = runNode(node, sine(1024, 200.0f, 0.3f), 128);
        for (float v : y) ASSERT_TRUE(std::isfinite(v));
        // Finite output alone would also be met by permanent silence, so the second half must
        // carry signal too.
        EXPECT_GT(ampRms(y, 512), 1e-3) << bad;
    }
}

TEST_F(NamAmplifierNodeTest, ParametersReachTheNodeThroughTheDispatcherRow) {
    auto made = tavrix::createNode(tavrix::kNodeNeuralAmp);
    // The factory hands out the general node type. The cast proves which class it built, while
    // made keeps the ownership.
    auto* node = dynamic_cast<NamAmplifierNode*>(made.get());
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->name(), "NAMAmplifier");
    NamAmplifierNode reference;
    for (auto* n : {node, &reference}) n->prepare(AudioConfig{48000.0, 128, 2});
    float lastTone[3] = {0, 0, 0};
    tavrix::dispatchNodeParameter(4, *node, 1, 0.5f, lastTone);   // output gain
    tavrix::dispatchNodeParameter(4, *node, 3, 4.0f, lastTone);   // mid dB, kept in lastTone
    EXPECT_EQ(lastTone[1], 4.0f);
    // The mid control goes back to 0 dB, so that only the output gain sets this node apart from
    // the reference.
    tavrix::dispatchNodeParameter(4, *node, 3, 0.0f, lastTone);
    tavrix::dispatchNodeParameter(4, *node, 0, 9.0f, lastTone);   // ignored
    tavrix::dispatchNodeParameter(4, *node, 5, 9.0f, lastTone);   // ignored
    const std::vector<float> x = sine(128 * 20, 440.0f, 0.2f);
    const auto y = runNode(*node, x, 128);
    const auto r = runNode(reference, x, 128);
    // The first ten blocks are left out, so that gain and tone changes have time to settle before
    // the ratio of 0.5 is checked.
    for (size_t i = 128 * 10; i < x.size(); ++i) ASSERT_NEAR(y[i], 0.5f * r[i], 1e-4f) << i;
}

// At 0 dB the tone stack is skipped, its sections' memory following the signal. A node whose bass
// is a gain too small to change a coefficient (the 0 dB sections, run sample by sample) gives the
// same output within float rounding (the running sections' own, which the low shelf's poles near 1
// lift to about 1e-5 at these levels), and so does the first node after the tone and the output
// gain move and come back; memory left behind would differ by the signal itself.
TEST_F(NamAmplifierNodeTest, SkippedFlatToneStackMatchesRunningIt) {
    NamAmplifierNode skipped, running;
    for (auto* n : {&skipped, &running}) {
        n->selectUserModelFile(dir / "user.nam", true);
        n->prepare(AudioConfig{48000.0, 128, 2});
    }
    // Not equal to zero, so the stack is not skipped, yet far too small to alter a float
    // coefficient.
    running.setBassDb(1e-30f);
    const std::vector<float> x = sine(128 * 80, 220.0f, 0.4f);
    Block a(128), b(128);
    for (size_t k = 0; k * 128 < x.size(); ++k) {
        for (auto* n : {&skipped, &running}) {
            // At block 20 both nodes begin to boost. One starts from memory kept while skipping,
            // the other from memory built by running, and any mismatch appears as a difference
            // here.
            if (k == 20) n->setBassDb(6.0f);
            if (k == 30) n->setOutputGain(0.5f);
            if (k == 45) n->setBassDb(0.0f);
            if (k == 60) n->setTrebleDb(-4.0f);
        }
        a.fill(x, k * 128);
        b.fill(x, k * 128);
        skipped.process(a.view);
        running.process(b.view);
        for (size_t i = 0; i < 128; ++i) {
            ASSERT_NEAR(a.data[0][i], b.data[0][i], 1e-4f) << "block " << k << " frame " << i;
            ASSERT_EQ(a.data[1][i], a.data[0][i]);
        }
    }
}

TEST_F(NamAmplifierNodeTest, BassBoostRaisesLowFrequencies) {
    NamAmplifierNode flat, boosted;
    for (auto* n : {&flat, &boosted}) {
        n->selectBuiltinModel(17);
        n->prepare(AudioConfig{48000.0, 256, 2});
    }
    boosted.setBassDb(12.0f);
    const std::vector<float> low = sine(48000, 50.0f, 0.05f);
    // Dividing by the flat node's output cancels the model's own gain. The first half second is
    // left out of both measurements.
    const double gain = 20.0 * std::log10(ampRms(runNode(boosted, low, 256), 24000) / ampRms(runNode(flat, low, 256), 24000));
    EXPECT_GT(gain, 8.0);
    EXPECT_LT(gain, 12.5);
}

// The control thread reloads while another thread runs the block path: the sanitizers watch the
// hand-over, every slot is freed by the control thread and nothing leaks.
TEST_F(NamAmplifierNodeTest, ReloadLoopWhileTheBlockPathRuns) {
    NamAmplifierNode node;
    node.prepare(AudioConfig{48000.0, 128, 2});
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        Block b(128);
        const std::vector<float> x = sine(128, 200.0f, 0.3f);
        while (!stop.load()) {
            b.fill(x, 0);
            node.process(b.view);
            for (float v : b.data[0]) {
                // A bad sample ends the process at once from this worker thread, instead of being
                // recorded as an ordinary test failure.
                if (!std::isfinite(v)) std::abort();
            }
            blocks.fetch_add(1);
        }
    });
    const int32_t ids[] = {17, 18, 0, 23};
    // Every third pass picks a user file, alternating between the two, and the others pick a
    // built-in, so both load paths are exercised.
    for (int i = 0; i < 24; ++i) {
        if (i % 3 == 2) {
            node.selectUserModelFile(dir / (i % 2 ? "user.nam" : "other.nam"), false);
        } else {
            node.selectBuiltinModel(ids[i % 4]);
        }
        node.reloadPendingModel();
        // Waits for three more finished blocks. A fade takes twelve blocks, so a new slot can
        // arrive while the previous fade is still running.
        const int target = blocks.load() + 3;
        while (blocks.load() < target) std::this_thread::yield();
    }
    stop.store(true);
    // The thread uses node, stop and blocks by reference, so it must be joined before they go out
    // of scope.
    audio.join();
    EXPECT_LE(node.retiredSlotCount(), 4);
}

#ifdef TAVRIX_COUNT_ALLOCATIONS
// Counting is switched per thread, so allocations made by other threads do not disturb the total.
thread_local bool tCounting = false;
std::atomic<int> gAllocations{0};
// Runs inside the allocator, so it must not allocate itself; an atomic increment is all it does.
void countMalloc(const volatile void*, size_t) {
    if (tCounting) gAllocations.fetch_add(1);
}
void countFree(const volatile void*) {
    if (tCounting) gAllocations.fetch_add(1);
}
#endif

TEST_F(NamAmplifierNodeTest, BlockPathAllocatesAndFreesNothingAfterWarmUp) {
#ifndef TAVRIX_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation hooks need the sanitizer build";
#else
    // The static makes the installation happen once per process, even when the test is repeated.
    // The hooks stay in place afterwards, and tCounting keeps them idle.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree) != 0;
    ASSERT_TRUE(installed);
    NamAmplifierNode node;
    node.prepare(AudioConfig{48000.0, 256, 2});
    node.selectBuiltinModel(19);
    // Loading allocates, so it is finished before counting starts, as are the block and the input
    // signal.
    ASSERT_TRUE(node.reloadPendingModel());
    Block b(256);
    const std::vector<float> x = sine(256, 200.0f, 0.3f);
    gAllocations.store(0);
    tCounting = true;
    for (int k = 0; k < 100; ++k) {  // a crossfade, a swap and the periodic log lines
        b.fill(x, 0);
        // The settings change from block to block, so the work of applying a new gain or tone is
        // covered by the count as well.
        node.setPreampGainDb(static_cast<float>(k % 7));
        node.setTrebleDb(static_cast<float>(k % 5));
        node.process(b.view);
    }
    // Switched off before the checks, since the test framework may allocate.
    tCounting = false;
    EXPECT_EQ(gAllocations.load(), 0);
    // The fade ended in the sixth block of 256, and the old slot is parked rather than freed,
    // which is why the count can stay at zero.
    EXPECT_EQ(node.retiredSlotCount(), 1);
#endif
}

}  // namespace
