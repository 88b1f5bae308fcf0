/*
 * Drives the C calls that choose drive models, cabinet impulse responses and amp models, then
 * reads the nodes in the engine graph to see what arrived. Some tests start from a bare engine,
 * because a choice made before prepare has to wait for the graph. Amp choices go in steps: a
 * select call leaves a request, the reload call loads it, and processed blocks let the audio side
 * take it over. The built-in model folder is shared beyond one engine, so the test that changes it
 * puts the old one back.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/engine_handle.h"
#include "core/node_ids.h"
#include "engine_test_support.h"
#include "nodes/drive_engine.h"
#include "nodes/builtin_amp_models.h"
#include "nodes/nam_amplifier_node.h"

#include <cmath>
#include <filesystem>

namespace tavrix::test {
namespace {

// Call this only after prepare, which builds the graph. The reference cast throws if the node
// holds another type, so a wrong node fails the test at once.
dsp::nodes::TavrixDriveEngine& driveOf(TavrixEngineHandle* h) {
    return dynamic_cast<dsp::nodes::TavrixDriveEngine&>(h->graph.node(kNodeDrive)->inner());
}

TEST(ModelExports, DriveModelSelectedBeforeAndAfterPrepare) {
    EnginePtr e(tavrix_engine_create());
    tavrix_engine_select_drive_model(e.get(), 4);
    tavrix_engine_prepare(e.get(), 48000.0, 128, 2);
    EXPECT_EQ(driveOf(e.get()).currentModelId(), 4) << "a selection made before the graph existed reaches the node";

    // No block is processed after this call, so the test reads the requested id and not the one in
    // use.
    tavrix_engine_select_drive_model(e.get(), 2);
    EXPECT_EQ(driveOf(e.get()).requestedModelId(), 2);
    tavrix_engine_select_drive_model(e.get(), 9);  // refused by the node, the request stays
    EXPECT_EQ(driveOf(e.get()).requestedModelId(), 2);
    tavrix_engine_select_drive_model(nullptr, 1);
}

TEST(ModelExports, CabinetLoadThroughBothPathForms) {
    const std::string ir = std::string(TAVRIX_SOURCE_DIR) + "/assets/cabinet_irs/default_cabinet.wav";
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir(nullptr, ir.c_str()));
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir_utf8(nullptr, ir.c_str()));

    // The path is good and only the graph is absent, so the refusal comes from the engine's state.
    EnginePtr unprepared(tavrix_engine_create());
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir_utf8(unprepared.get(), ir.c_str()));

    EnginePtr e = makePreparedEngine();
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir(e.get(), nullptr));
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir_utf8(e.get(), nullptr));
    EXPECT_TRUE(tavrix_engine_load_cabinet_ir(e.get(), ir.c_str()));
    EXPECT_TRUE(tavrix_engine_load_cabinet_ir_utf8(e.get(), ir.c_str()));
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir_utf8(e.get(), "/no/such/cabinet.wav"));
    // The byte C3 opens a two-byte sequence, and the string ends before its second byte.
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir_utf8(e.get(), "\xC3"));  // not UTF-8
    StereoBlock b(128, 0.2f, 0.2f);
    for (int i = 0; i < 4; ++i) process(e.get(), b);
    for (float v : b.left) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace tavrix::test

namespace tavrix::test {
namespace {

dsp::nodes::NamAmplifierNode& ampOf(TavrixEngineHandle* h) {
    return dynamic_cast<dsp::nodes::NamAmplifierNode&>(h->graph.node(kNodeNeuralAmp)->inner());
}

TEST(ModelExports, BuiltinModelChosenBeforePrepareAndItsCabinetRule) {
    EXPECT_FALSE(tavrix_engine_current_model_bypasses_cabinet(nullptr));
    EXPECT_FALSE(tavrix_engine_reload_nam_model_if_pending(nullptr));
    EXPECT_FALSE(tavrix_engine_nam_user_model_failed(nullptr));
    tavrix_engine_select_nam_model(nullptr, 19);
    tavrix_engine_select_nam_file(nullptr, "x.nam", false);
    tavrix_engine_set_nam_model_dir(nullptr, "/tmp");

    EnginePtr e(tavrix_engine_create());
    EXPECT_FALSE(tavrix_engine_current_model_bypasses_cabinet(e.get())) << "no amp node yet";
    EXPECT_FALSE(tavrix_engine_reload_nam_model_if_pending(e.get())) << "not prepared";
    // Prepare itself loads the waiting choice: id 19 is current right after it, with no reload
    // call and no block.
    tavrix_engine_select_nam_model(e.get(), 19);  // PLEXI, whose row bypasses the cabinet
    tavrix_engine_prepare(e.get(), 48000.0, 128, 2);
    EXPECT_EQ(ampOf(e.get()).currentModelId(), 19);
    EXPECT_TRUE(tavrix_engine_current_model_bypasses_cabinet(e.get()));

    tavrix_engine_select_nam_model(e.get(), 0);
    // True means that a model was loaded. The request is used up by this, so the same call answers
    // false next time.
    EXPECT_TRUE(tavrix_engine_reload_nam_model_if_pending(e.get()));
    EXPECT_FALSE(tavrix_engine_reload_nam_model_if_pending(e.get())) << "nothing pending any more";
    StereoBlock b(128, 0.1f, 0.1f);
    for (int i = 0; i < 20; ++i) process(e.get(), b);  // the audio side takes the new model
    EXPECT_EQ(ampOf(e.get()).currentModelId(), 0);
    EXPECT_FALSE(tavrix_engine_current_model_bypasses_cabinet(e.get()));
}

TEST(ModelExports, UserFileLoadsOrIsRememberedAsFailed) {
    EnginePtr e = makePreparedEngine();
    // The reload answers false both for a failed load and for nothing pending; the failed flag
    // tells the two apart.
    tavrix_engine_select_nam_file(e.get(), "/no/such/amp.nam", false);
    EXPECT_FALSE(tavrix_engine_reload_nam_model_if_pending(e.get()));
    EXPECT_TRUE(tavrix_engine_nam_user_model_failed(e.get()));

    const std::string lstm = std::string(TAVRIX_SOURCE_DIR) + "/assets/nam/TAVRIX 57 CLEAN.nam";
    // Choosing another file clears the failed flag before anything is loaded. The true passed here
    // is the cabinet flag read back after the blocks.
    tavrix_engine_select_nam_file(e.get(), lstm.c_str(), true);
    EXPECT_FALSE(tavrix_engine_nam_user_model_failed(e.get()));
    EXPECT_TRUE(tavrix_engine_reload_nam_model_if_pending(e.get()));
    StereoBlock b(128, 0.1f, 0.1f);
    for (int i = 0; i < 20; ++i) process(e.get(), b);
    EXPECT_TRUE(tavrix_engine_current_model_bypasses_cabinet(e.get())) << "a user file carries its own cabinet flag";
    for (float v : b.left) EXPECT_TRUE(std::isfinite(v));

    // C3 needs a continuation byte from 80 to BF, and the bracket is 28.
    tavrix_engine_select_nam_file(e.get(), "\xC3(", false);  // not UTF-8: ignored
    EXPECT_FALSE(tavrix_engine_nam_user_model_failed(e.get()));
}

TEST(ModelExports, ModelFolderSetting) {
    // The folder is read without a handle, so it would stay changed for later tests in the same
    // process.
    const std::filesystem::path saved = builtinModelDirectory();
    EnginePtr e(tavrix_engine_create());
    tavrix_engine_set_nam_model_dir(e.get(), "/opt/tavrix models");
    EXPECT_EQ(builtinModelDirectory(), std::filesystem::path("/opt/tavrix models"));
    // Null leaves the folder as it was and does not clear it.
    tavrix_engine_set_nam_model_dir(e.get(), nullptr);
    EXPECT_EQ(builtinModelDirectory(), std::filesystem::path("/opt/tavrix models"));
    setBuiltinModelDirectory(saved);
}

}  // namespace
}  // namespace tavrix::test
