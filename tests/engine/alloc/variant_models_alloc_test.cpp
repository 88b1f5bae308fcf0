/*
 * Checks heap use for the run-time-sized WaveNet and LSTM models and for models that can change
 * size while they play. Files are generated with seeded weights and loaded, and a cast confirms
 * which implementation was built. The first tests process on one thread, and another bounds the
 * memory held while bad WaveNets are refused. The last two let a control thread switch sizes while
 * an audio thread processes under its own counter, and the counts are read only after that thread
 * has been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/library_init.h"
#include "engine/alloc/allocation_counter.h"
#include "neural/models/composite_model.h"
#include "neural/models/internal_lstm_model_dyn.h"
#include "neural/models/internal_wavenet_model_dyn.h"
#include "neural/models/model_loader.h"
#include "neural/models/nam_model.h"
#include "neural/nam/container.h"
#include "neural/nam/slimmable_wavenet.h"

namespace {

using Json = nlohmann::json;
using namespace VazevaReviv;

// An older-version WaveNet of two arrays; dilation 1024 gives a span longer than a rewind.
Json waveNet(int channels, int headSize, unsigned seed, std::vector<int> firstDilations = {1, 2, 4, 1024, 8}) {
    // The two arrays are linked by their sizes. With 6 channels and a head of 3, the first goes
    // from 1 to 6 channels, and the second takes 6 as input, runs 3 channels and ends in a single
    // output.
    auto array = [](int input, int c, int head, bool bias, std::vector<int> dilations) {
        return Json{{"input_size", input}, {"condition_size", 1}, {"channels", c},   {"head_size", head},
                    {"head_bias", bias},   {"kernel_size", 3},    {"dilations", dilations}, {"activation", "Tanh"},
                    {"gated", false}};
    };
    Json file{{"version", "0.5.4"},
              {"architecture", "WaveNet"},
              {"sample_rate", 48000},
              {"config",
               {{"layers",
                 {array(1, channels, headSize, false, firstDilations), array(channels, headSize, 1, true, {1, 3, 9})}},
                {"head", nullptr}}}};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-0.3f, 0.3f);
    // The shapes are read from the config just built, so the weights must be added after it is
    // complete. The count then follows any change of channels or dilations.
    const int64_t count = DynWaveNet::weightCount(InternalWaveNetModelDyn::readShapes(file["config"]));
    std::vector<float> w(static_cast<size_t>(count));
    for (float& v : w) v = value(rng);
    file["weights"] = w;
    return file;
}

// No block is processed ahead of the counter here, so the very first call must already be free of
// allocations. The block limits include 32, well below the longest blocks, and -1.
TEST(VariantModelAllocations, RunTimeSizedWaveNetProcessesWithoutAllocating) {
    tavrix::initialiseEngineLibrary();
    struct Case {
        int32_t maxBlock;
        int channels, headSize;
        std::vector<int> dilations;
    } cases[] = {{128, 6, 3, {1, 2, 4, 1024, 8}}, {32, 6, 3, {1, 2, 4, 1024, 8}}, {-1, 6, 3, {1, 2, 4, 1024, 8}},
                 {128, 16, 8, {1, 2, 4, 8}}, {128, 256, 256, {1, 2}}};
    for (const Case& c : cases) {
        const int32_t maxBlock = c.maxBlock;
        ModelLoadSettings settings;
        settings.maxBlockFrames = maxBlock;
        Json file = waveNet(c.channels, c.headSize, 1, c.dilations);
        auto model = buildModelFromJson(&settings, file, ".nam", true);
        // The loader may choose between implementations. Without this check the test could pass
        // while measuring a different one.
        ASSERT_NE(dynamic_cast<InternalWaveNetModelDyn*>(model.get()), nullptr);
        std::vector<float> x(300), y(300);
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.02f * static_cast<float>(i));
        tavrix::testing::ScopedAllocationCounter scope;
        // Enough frames for every layer to rewind at least once; several times for the small ones.
        const int blocks = c.channels > 100 ? 24 : 400;
        // As 37 and 300 share no factor, the first 300 blocks use each length from 1 to 300 once.
        // The 24 blocks of the widest model come to 3636 frames.
        for (int b = 0; b < blocks; ++b) model->process(x.data(), y.data(), static_cast<size_t>(1 + (b * 37) % 300));
        EXPECT_EQ(scope.counts().allocations, 0) << maxBlock << " " << c.channels;
        EXPECT_EQ(scope.counts().frees, 0) << maxBlock << " " << c.channels;
    }
}

TEST(VariantModelAllocations, RunTimeSizedLstmProcessesWithoutAllocating) {
    tavrix::initialiseEngineLibrary();
    // The hidden sizes mix multiples of eight with sizes that leave a remainder, such as 33, which
    // leaves one.
    for (const auto& [layers, hidden] : {std::pair{1, 16}, std::pair{2, 8}, std::pair{1, 32}, std::pair{1, 5},
                                        std::pair{1, 7}, std::pair{1, 12}, std::pair{2, 13}, std::pair{1, 33}}) {
        Json file{{"version", "0.5.4"},
                  {"architecture", "LSTM"},
                  {"sample_rate", 48000},
                  {"config", {{"input_size", 1}, {"hidden_size", hidden}, {"num_layers", layers}}}};
        std::mt19937 rng(static_cast<unsigned>(hidden));
        std::uniform_real_distribution<float> value(-0.3f, 0.3f);
        // Matches the file to the count the model expects for these sizes, so the load does not
        // fail on a missing or surplus weight.
        std::vector<float> w(static_cast<size_t>(InternalLSTMModelDyn::namWeightCount(layers, hidden)));
        for (float& v : w) v = value(rng);
        file["weights"] = w;
        ModelLoadSettings settings;
        auto model = buildModelFromJson(&settings, file, ".nam", true);
        ASSERT_NE(dynamic_cast<InternalLSTMModelDyn*>(model.get()), nullptr);
        std::vector<float> x(300), y(300);
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.02f * static_cast<float>(i));
        tavrix::testing::ScopedAllocationCounter scope;
        for (int b = 0; b < 50; ++b) model->process(x.data(), y.data(), static_cast<size_t>(1 + (b * 37) % 300));
        EXPECT_EQ(scope.counts().allocations, 0) << layers << "x" << hidden;
        EXPECT_EQ(scope.counts().frees, 0) << layers << "x" << hidden;
    }
}

// Hostile sizes are refused from the file's numbers, before any buffer of those sizes exists.
TEST(VariantModelAllocations, RefusingHostileWaveNetsStaysSmall) {
    tavrix::initialiseEngineLibrary();
    // The change is made after the weights were generated, so they still fit the original file of
    // 4 channels and a head of 2.
    auto with = [](auto change) {
        Json f = waveNet(4, 2, 4);
        change(f["config"]["layers"]);
        return f;
    };
    // A kernel of 64 at dilation 2000000000 spans about 1.26 * 10^11 frames, far beyond 32 bits.
    // The last two rows break the link between the arrays: an input of 200 after 4 channels, and a
    // head of 200 before 2 channels.
    const Json rows[] = {
        with([](Json& l) { l[0]["dilations"][0] = 2000000000; l[0]["kernel_size"] = 64; }),
        with([](Json& l) { l[0]["channels"] = 256; l[0]["dilations"] = std::vector<int>(1000, 1); }),
        with([](Json& l) { l[0]["kernel_size"] = 2; l[0]["channels"] = 1; l[0]["head_size"] = 1;
                           // All widths are 1, so only the length is excessive: 30000 layers with
                           // a kernel of 3 at dilation 1000 reach back 2000 frames each, 60000000
                           // in total.
                           l[1]["input_size"] = 1; l[1]["channels"] = 1; l[1]["dilations"] = std::vector<int>(30000, 1000); }),
        with([](Json& l) { l[1]["input_size"] = 200; }),
        with([](Json& l) { l[0]["head_size"] = 200; }),
    };
    for (const Json& row : rows) {
        // Copied before the counter starts, so the file itself does not count towards the peak.
        Json file = row;
        ModelLoadSettings settings;
        tavrix::testing::ScopedAllocationCounter scope;
        EXPECT_THROW(buildModelFromJson(&settings, file, ".nam", false), std::runtime_error);
        // This limits the memory held at one time, which also catches many small buffers that a
        // limit on the largest request would miss.
        EXPECT_LT(scope.counts().peakLiveBytes, 1 << 20);
    }
}

// The audio thread processes, counting its allocations, while the control thread keeps switching
// sizes: a switch is one atomic store, and nothing is allocated or freed on the audio side.
TEST(VariantModelAllocations, CompositeSwitchesWhileProcessing) {
    tavrix::initialiseEngineLibrary();
    // The container has no weights of its own; each submodel is a complete file. The scale 0.3
    // used below lies under the first max_value of 0.5, and 1.0 needs the second submodel.
    Json container{{"version", "0.5.4"},
                   {"architecture", "SlimmableContainer"},
                   {"weights", Json::array()},
                   {"config",
                    {{"submodels",
                      {{{"max_value", 0.5}, {"model", waveNet(4, 2, 2)}},
                       {{"max_value", 1.0}, {"model", waveNet(6, 3, 3)}}}}}}};
    for (int32_t mode : {0, 1}) {
        ModelLoadSettings settings;
        settings.compositeWarmUpMode = mode;
        Json file = container;
        auto model = buildModelFromJson(&settings, file, ".nam", true);
        auto* composite = dynamic_cast<ScalableCompositeModel*>(model.get());
        ASSERT_NE(composite, nullptr);
        std::atomic<bool> done{false};
        tavrix::testing::AllocationCounts counts;
        // The counter is created inside the thread whose allocations it should count, after the
        // buffers. The plain counts struct needs no lock, because it is written before the thread
        // ends and read after join.
        std::thread audio([&] {
            std::vector<float> x(128, 0.2f), y(128);
            tavrix::testing::ScopedAllocationCounter scope;
            for (int b = 0; b < 3000; ++b) model->process(x.data(), y.data(), 128);
            counts = scope.counts();
            done = true;
        });
        // Keeps switching until the audio thread has finished its 3000 blocks, so the switches
        // overlap the processing for as long as it runs.
        for (int i = 0; !done; ++i) composite->setScale(i % 2 == 0 ? 0.3f : 1.0f);
        audio.join();
        EXPECT_EQ(counts.allocations, 0) << mode;
        EXPECT_EQ(counts.frees, 0) << mode;
    }
}

// The model core's resizable models behind the core adapter: the control thread keeps resizing
// (building, preparing and staging slimmed WaveNets, or preparing and switching submodels) while
// the audio thread processes with its counter armed. The audio side takes each new model with a
// pointer exchange and leaves the replaced one for the control side to free.
TEST(VariantModelAllocations, CoreModelsResizeWhileProcessing) {
    tavrix::initialiseEngineLibrary();
    // The model core reads "head_scale", which the run-time-sized WaveNet's files leave out.
    auto core = [](Json f) {
        f["version"] = "0.6.0";
        f["config"]["head_scale"] = 0.5;
        return f;
    };
    Json slim = core(waveNet(6, 3, 5, {1, 2, 4, 8}));
    // Only the first array lists its allowed channels; the second names just the method. The full
    // sizes are 6 and 3, which the check at the end expects.
    slim["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                                {"kwargs", {{"allowed_channels", {2, 4, 6}}}}};
    slim["config"]["layers"][1]["slimmable"] = {{"method", "slice_channels_uniform"}};
    Json container{{"version", "0.6.0"},
                   {"architecture", "SlimmableContainer"},
                   {"weights", Json::array()},
                   {"config",
                    {{"submodels",
                      {{{"max_value", 0.5}, {"model", core(waveNet(4, 2, 6))}},
                       {{"max_value", 1.0}, {"model", core(waveNet(6, 3, 7))}}}}}}};
    for (const Json& source : {slim, container}) {
        ModelLoadSettings settings;
        settings.maxBlockFrames = 128;
        Json file = source;
        // The implementation is named explicitly, so the files cannot end up in the run-time-sized
        // models tested above.
        auto model = buildNamModelAs(ModelImplementation::ModelCore, settings, file);
        ASSERT_TRUE(model->isScalable());
        // Runs before the audio thread starts, so work done here is outside its counter.
        model->warmUp();
        std::atomic<bool> done{false};
        std::atomic<int> blocks{0};
        tavrix::testing::AllocationCounts counts;
        std::thread audio([&] {
            std::vector<float> x(128, 0.2f), y(128);
            tavrix::testing::ScopedAllocationCounter scope;
            // Both conditions must be met before the loop ends: the control side has finished, and
            // at least 200 blocks were processed. A fast control thread therefore cannot leave the
            // audio side almost unmeasured.
            while (!done.load() || blocks.load() < 200) {
                model->process(x.data(), y.data(), 128);
                blocks.fetch_add(1);
            }
            counts = scope.counts();
        });
        const float sizes[] = {0.2f, 1.0f, 0.5f, 0.0f, 0.7f};
        // The order jumps up and down through the sizes. The last step is i = 99, and 99 % 5 = 4
        // selects 0.7.
        for (int i = 0; i < 100; ++i) model->setScale(sizes[i % 5]);
        done = true;
        audio.join();
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        // The last size asked for is the one playing.
        std::vector<float> x(16, 0.1f), y(16);
        // A staged model is taken over by the processing side, so one more block is needed before
        // looking at what is active. The audio thread has been joined, so this thread is the only
        // one processing.
        model->process(x.data(), y.data(), 16);
        // A cast to a reference throws when the type is wrong, so an unexpected wrapper fails the
        // test here instead of giving a null pointer.
        auto& adapter = dynamic_cast<NAMModel&>(*model);
        if (auto* s = dynamic_cast<nam::slimmable_wavenet::SlimmableWavenet*>(adapter.dsp())) {
            // A size of 0.7 has to give the full widths of 6 and 3 channels.
            EXPECT_EQ(s->currentChannels(), (std::vector<int32_t>{6, 3}));
        } else {
            // 0.7 lies above the first max_value of 0.5, so the second submodel, index 1, has to
            // be active.
            EXPECT_EQ(dynamic_cast<nam::container::ContainerModel&>(*adapter.dsp()).activeIndex(), 1u);
        }
    }
}

}  // namespace
