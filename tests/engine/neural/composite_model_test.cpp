/*
 * Checks how a container model picks one of its submodels by size, plays it, warms it up and
 * refuses malformed files. Containers are built as JSON in memory and go through the normal loader
 * in loadContainer; tests then call setScale and read the active index, the output or the
 * readiness. The last test instead writes a container to disk and loads it through the amp node's
 * built-in model slot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/temp_dir.h"
#include "neural/models/composite_model.h"
#include "neural/models/internal_wavenet_model_dyn.h"
#include "neural/models/model_loader.h"
#include "nodes/builtin_amp_models.h"
#include "nodes/nam_amplifier_node.h"

namespace {

using namespace VazevaReviv;
using tavrix::test::Json;
namespace gen = tavrix::test;

std::vector<float> signal(size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = 0.5f * std::sin(0.07f * static_cast<float>(i));
    return x;
}

// Returns null if the loader built some other kind of model; errors thrown by the loader pass
// through to the caller.
std::unique_ptr<ScalableCompositeModel> loadContainer(Json file, const ModelLoadSettings& settings, bool warmUp) {
    tavrix::initialiseEngineLibrary();
    auto model = buildModelFromJson(&settings, file, ".nam", warmUp);
    auto* composite = dynamic_cast<ScalableCompositeModel*>(model.get());
    if (!composite) return nullptr;
    // Ownership is let go only after the cast has succeeded, so a model of another kind is still
    // freed by its own pointer.
    model.release();
    return std::unique_ptr<ScalableCompositeModel>(composite);
}

// Three LSTM submodels of distinct weights with max values 0.3, 1.0, 0.6 in file order.
Json threeSizes(const std::string& submodelVersion = "0.5.4") {
    // File order differs from the order by max value, so mixing up an index with a rank shows in
    // the tests.
    return gen::makeNamContainer({{gen::makeNamLstm(1, 3, 1, 0.4f, submodelVersion), 0.3f},
                                  {gen::makeNamLstm(1, 5, 2, 0.4f, submodelVersion), 1.0f},
                                  {gen::makeNamLstm(1, 4, 3, 0.4f, submodelVersion), 0.6f}});
}

TEST(CompositeModel, SizesPickSubmodelsByAscendingMaxValue) {
    const ModelLoadSettings settings;
    auto model = loadContainer(threeSizes(), settings, false);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->isScalable());
    EXPECT_EQ(model->submodelCount(), 3u);
    EXPECT_EQ(model->activeIndex(), 1);  // the one for the initial size 1.0
    // Each pair holds the index in the file and the max value, sorted by the latter: 0.3, 0.6, 1.0
    // gives indices 0, 2, 1.
    const std::vector<std::pair<int32_t, float>> sorted{{0, 0.3f}, {2, 0.6f}, {1, 1.0f}};
    EXPECT_EQ(model->breakpoints(), sorted);
    // The pick is the first submodel, in ascending order, whose max value is not below the size.
    // So 0.5 takes the 0.6 one (index 2), 0.6 still takes it, and 0.61 moves on to index 1. Sizes
    // above the last limit, and NaN, take the largest.
    struct Case {
        float scale;
        int32_t active;
    } cases[] = {{0.5f, 2}, {0.3f, 0}, {0.61f, 1}, {2.0f, 1}, {-1.0f, 0},
                 {0.0f, 0}, {0.6f, 2}, {std::numeric_limits<float>::quiet_NaN(), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        model->setScale(c.scale);
        EXPECT_EQ(model->activeIndex(), c.active);
        EXPECT_EQ(model->pick(c.scale), c.active);
        // NaN never equals itself, so the stored size cannot be compared for that case.
        if (!std::isnan(c.scale)) {
            EXPECT_EQ(model->scale(), c.scale);
        }
    }
    ModelLoadSettings small;
    // The initial size is applied during loading, with no call to setScale.
    small.initialScale = 0.5f;
    EXPECT_EQ(loadContainer(threeSizes(), small, false)->activeIndex(), 2);
}

TEST(CompositeModel, PlaysTheActiveSubmodel) {
    const ModelLoadSettings settings;
    auto model = loadContainer(threeSizes(), settings, false);
    ASSERT_NE(model, nullptr);
    const std::vector<float> x = signal(700);
    for (int32_t pickIndex : {1, 0, 2}) {
        SCOPED_TRACE(pickIndex);
        // Indexed by place in the file, so each size is exactly the max value of the submodel it
        // should pick.
        const float scales[] = {0.3f, 1.0f, 0.6f};
        model->setScale(scales[pickIndex]);
        ASSERT_EQ(model->activeIndex(), pickIndex);
        // The generator gets the same seeds again, so this submodel has the same weights as the
        // one inside the container.
        Json sub = threeSizes()["config"]["submodels"][static_cast<size_t>(pickIndex)]["model"];
        auto alone = buildModelFromJson(&settings, sub, ".nam", false);
        // A new container has played nothing yet, just like the model loaded alone, so no earlier
        // audio can make the outputs differ.
        auto fresh = loadContainer(threeSizes(), settings, false);
        fresh->setScale(scales[pickIndex]);
        std::vector<float> a(x.size()), b(x.size());
        fresh->process(x.data(), a.data(), x.size());
        alone->process(x.data(), b.data(), x.size());
        // Exact equality is wanted: the container passes the block on and adds no processing of
        // its own.
        EXPECT_EQ(a, b);
    }
}

TEST(CompositeModel, WarmUpModes) {
    ModelLoadSettings lazy;
    // In this mode loading warms up just the active submodel, and the others wait until a size
    // picks them.
    lazy.compositeWarmUpMode = 1;
    auto model = loadContainer(threeSizes(), lazy, true);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->submodel(1)->warmedUp());
    EXPECT_FALSE(model->submodel(0)->warmedUp());
    EXPECT_FALSE(model->submodel(2)->warmedUp());
    EXPECT_TRUE(model->isScaleReady(1.0f));
    EXPECT_FALSE(model->isScaleReady(0.3f));
    // Picking a cold submodel warms it up within the call.
    model->setScale(0.3f);
    EXPECT_TRUE(model->submodel(0)->warmedUp());
    EXPECT_TRUE(model->isScaleReady(0.3f));
    // Readiness is asked of the submodel a size would pick: 0.9 leads to index 1, warm since
    // loading, while 0.5 leads to index 2, which has not been picked yet.
    EXPECT_TRUE(model->isScaleReady(0.9f));  // warmed before, though no longer active
    EXPECT_FALSE(model->isScaleReady(0.5f));

    const ModelLoadSettings eager;
    // In the default mode the warm-up argument decides for the three submodels together.
    auto all = loadContainer(threeSizes(), eager, true);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(all->submodel(i)->warmedUp()) << i;
    auto none = loadContainer(threeSizes(), eager, false);
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(none->submodel(i)->warmedUp()) << i;
}

TEST(CompositeModel, BlockSizeReachesEverySubmodelAndQueriesFollowTheActiveOne) {
    const ModelLoadSettings settings;
    auto model = loadContainer(
        gen::makeNamContainer({{gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 1), 0.5f},
                               {gen::makeNamWaveNet({gen::WaveNetArraySpec{}}, 2), 1.0f},
                               {gen::makeNamLstm(1, 4, 3, 0.4f, "0.5.5"), 0.7f}}),
        settings, false);
    ASSERT_NE(model, nullptr);
    // At size 1.0 submodel 1 is active, so finding 16 in submodel 0 as well proves that inactive
    // ones are told too. Otherwise a later switch would meet a submodel set up for another block
    // size.
    model->setMaxBlockFrames(16);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(dynamic_cast<InternalWaveNetModelDyn*>(model->submodel(i))->network()->maxFrames, 16) << i;
    }
    EXPECT_EQ(model->implementationKind(), kOwnImplementation);
    EXPECT_FALSE(model->isFixedSize());
    EXPECT_EQ(model->warmUpSampleCount(), -1);
    // 0.6 lies above 0.5 and below 0.7, so the LSTM takes over. It runs on the model core, unlike
    // the WaveNets, which makes the change visible in the answers.
    model->setScale(0.6f);
    EXPECT_EQ(model->activeIndex(), 2);
    EXPECT_EQ(model->implementationKind(), kModelCore);
    EXPECT_EQ(model->warmUpSampleCount(), model->submodel(2)->warmUpSampleCount());
}

TEST(CompositeModel, ContainerNestedInAContainer) {
    const ModelLoadSettings settings;
    const Json inner = gen::makeNamContainer({{gen::makeNamLstm(1, 3, 4), 0.4f}, {gen::makeNamLstm(1, 6, 5), 1.0f}});
    auto model = loadContainer(gen::makeNamContainer({{inner, 1.0f}}), settings, false);
    ASSERT_NE(model, nullptr);
    auto* nested = dynamic_cast<ScalableCompositeModel*>(model->submodel(0));
    ASSERT_NE(nested, nullptr);
    // The inner container makes its own pick for size 1.0, its second submodel.
    EXPECT_EQ(nested->activeIndex(), 1);
}

// A container that would keep a null submodel, or none at all, is refused; malformed entries raise
// the JSON library's errors.
TEST(CompositeModel, RefusedContainers) {
    // Just the architecture name is changed, so the refusal comes from the name and not from the
    // weights.
    Json gru = gen::makeNamLstm(1, 3, 4);
    gru["architecture"] = "GRU";
    // Starts from a valid container and swaps in the given list, leaving the rest of the file
    // intact.
    auto withSubmodels = [](Json submodels) {
        Json f = gen::makeNamContainer({});
        f["config"]["submodels"] = std::move(submodels);
        return f;
    };
    Json lstm = gen::makeNamLstm(1, 3, 4);
    struct Case {
        const char* name;
        Json file;
        // A part of the expected error text, not the whole of it.
        std::string message;
    } cases[] = {
        {"null submodel", gen::makeNamContainer({{gen::makeNamLstm(1, 3, 4), 0.5f}, {gru, 1.0f}}),
         "Container submodel 1 (architecture \"GRU\") has no implementation that runs it"},
        {"empty list", withSubmodels(Json::array()), "Container has no submodels"},
        {"null list", withSubmodels(nullptr), "Container has no submodels"},
        {"no submodels", [] {
             Json f = gen::makeNamContainer({});
             f["config"].erase("submodels");
             return f;
         }(),
         "key 'submodels' not found"},
        {"entry a number", withSubmodels(Json::array({3})), "cannot use at() with number"},
        {"no max value", withSubmodels(Json::array({{{"model", lstm}}})), "key 'max_value' not found"},
        {"max value text", withSubmodels(Json::array({{{"model", lstm}, {"max_value", "1"}}})),
         "type must be number"},
        {"no model", withSubmodels(Json::array({{{"max_value", 1.0}}})), "key 'model' not found"},
        {"broken submodel", withSubmodels(Json::array({{{"model", [&] {
                                                            Json bad = lstm;
                                                            // One weight fewer than the layout needs; the
                                                            // submodel's own error must come through the
                                                            // container.
                                                            bad["weights"].erase(0);
                                                            return bad;
                                                        }()},
                                                        {"max_value", 1.0}}})),
         "Wrong number of weights"},
    };
    const ModelLoadSettings settings;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            loadContainer(c.file, settings, false);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Submodels given as an object are taken by their member values.
    Json byObject = withSubmodels(Json::object({{"b", {{"model", lstm}, {"max_value", 1.0}}}}));
    EXPECT_EQ(loadContainer(byObject, settings, false)->submodelCount(), 1u);
}

TEST(CompositeModel, WithoutASubmodelItWritesSilence) {
    ScalableCompositeModel empty;
    // The output starts at 1.0, so the zeros must have been written and not just left there.
    std::vector<float> x(32, 0.5f), y(32, 1.0f);
    empty.process(x.data(), y.data(), y.size());
    EXPECT_EQ(y, std::vector<float>(32, 0.0f));
    EXPECT_EQ(empty.implementationKind(), kOwnImplementation);
    EXPECT_EQ(empty.warmUpSampleCount(), -1);
    // With nothing to warm up, any wait for readiness would never end, so the answer is true.
    EXPECT_TRUE(empty.isScaleReady(0.5f));
    empty.setScale(0.5f);
    empty.warmUp();
    EXPECT_EQ(empty.activeIndex(), -1);
}

// A built-in model file that is a container is sized while loading: full size for every row of the
// table, so the submodel for 1.0 plays.
TEST(CompositeModel, TheAmpNodeSizesABuiltinContainer) {
    tavrix::test::TempDir dir;
    gen::writeModelFile(dir / "lstm.nam",
                        gen::makeNamContainer({{gen::makeNamLstm(1, 3, 1), 0.5f}, {gen::makeNamLstm(1, 5, 2), 1.0f}}));
    // The directory is a setting shared by the whole process, so it is put back before the first
    // ASSERT, which could leave the test early.
    const std::filesystem::path saved = tavrix::builtinModelDirectory();
    tavrix::setBuiltinModelDirectory(dir.path());
    testing::internal::CaptureStderr();
    auto slot = tavrix::loadBuiltinModelSlot(0, tavrix::AudioConfig{48000.0, 64, 2});
    const std::string log = testing::internal::GetCapturedStderr();
    tavrix::setBuiltinModelDirectory(saved);
    ASSERT_TRUE(slot->loaded);
    ASSERT_TRUE(slot->model->isScalable());
    EXPECT_EQ(slot->model->scale(), 1.0f);
    EXPECT_EQ(dynamic_cast<ScalableCompositeModel*>(slot->model.get())->activeIndex(), 1);
    EXPECT_NE(log.find("qualidade modelo=TAVRIX LSTM (padrão) quality=COMPLETO scale=1.00"), std::string::npos) << log;
}

}  // namespace
