#include <gtest/gtest.h>

#include <string>

#include "core/engine_handle.h"
#include "core/node_ids.h"
#include "engine_test_support.h"
#include "nodes/drive_engine.h"

namespace tavrix::test {
namespace {

dsp::nodes::TavrixDriveEngine& driveOf(TavrixEngineHandle* h) {
    return dynamic_cast<dsp::nodes::TavrixDriveEngine&>(h->graph.node(kNodeDrive)->inner());
}

TEST(ModelExports, DriveModelSelectedBeforeAndAfterPrepare) {
    EnginePtr e(tavrix_engine_create());
    tavrix_engine_select_drive_model(e.get(), 4);
    tavrix_engine_prepare(e.get(), 48000.0, 128, 2);
    EXPECT_EQ(driveOf(e.get()).currentModelId(), 4) << "a selection made before the graph existed reaches the node";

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

    EnginePtr unprepared(tavrix_engine_create());
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir_utf8(unprepared.get(), ir.c_str()));

    EnginePtr e = makePreparedEngine();
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir(e.get(), nullptr));
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir_utf8(e.get(), nullptr));
    EXPECT_TRUE(tavrix_engine_load_cabinet_ir(e.get(), ir.c_str()));
    EXPECT_TRUE(tavrix_engine_load_cabinet_ir_utf8(e.get(), ir.c_str()));
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir_utf8(e.get(), "/no/such/cabinet.wav"));
    EXPECT_FALSE(tavrix_engine_load_cabinet_ir_utf8(e.get(), "\xC3"));  // not UTF-8
    StereoBlock b(128, 0.2f, 0.2f);
    for (int i = 0; i < 4; ++i) process(e.get(), b);
    for (float v : b.left) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace tavrix::test
