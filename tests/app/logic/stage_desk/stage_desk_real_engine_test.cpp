// The block the app builds, handed to the real engine library: its driver logs what it decoded.
#include "features/stage_desk/domain/stage_desk_config.h"
#include "features/stage_desk/infrastructure/tavrix_stage_desk_store.h"
#include "engine/tavrix_engine_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tavrix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What the calling thread writes to standard error while `run` runs.
template <typename Fn>
std::string capturedStandardError(Fn run) {
    // Text still buffered has to reach the old destination before descriptor 2 is swapped, or it
    // would end up in the capture.
    std::fflush(stderr);
    char path[] = "/tmp/tavrix_stage_stderr_XXXXXX";
    const int file = ::mkstemp(path);
    // Working on the descriptor, not on a C++ stream, also catches what a loaded library writes.
    // The swap holds for the whole process until the saved copy is put back.
    const int saved = ::dup(2);
    ::dup2(file, 2);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    return text.str();
}

TEST(StageDeskRealEngine, DriverLogsTheFirstEightOutputs) {
    StageDeskConfig c;
    c.enabled = true;
    c.clickOn = true;
    c.bpm = 97.5;
    // Nine outputs go in, and the log must stop at the eighth. For k = 7 the channel is 7 and the
    // width 1 + 7 % 2 = 2, logged from one as 8-9, with role 7 % 3 = 1, mode 7 % 5 = 2 and level
    // -8.5.
    for (int k = 0; k < 9; ++k) {
        StageOutput o;
        o.ch = k;
        o.n = 1 + k % 2;
        o.role = static_cast<StageRole>(k % 3);
        o.mode = static_cast<StageMode>(k % 5);
        o.level = -1.5 - k;
        o.inv = k % 2 == 0;
        c.outputs.push_back(o);
    }
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    auto bridge = TavrixEngineBridge::create(library);
    // The capture covers just this call, so lines the engine logs while it is created or disposed
    // of stay out of the comparison.
    const std::string log = capturedStandardError([&] { bridge->setStageConfig(stageBlockForBridge(c)); });
    bridge->dispose();
    EXPECT_THAT(log, HasSubstr("STAGE_DESK config: LIGADO saidas=8 click=on bpm=97.50"));
    EXPECT_THAT(log, HasSubstr("STAGE_DESK saida1 canais=1-1 funcao=0 modo=0 nivel=-1.5"));
    EXPECT_THAT(log, HasSubstr("STAGE_DESK saida8 canais=8-9 funcao=1 modo=2 nivel=-8.5"));
    EXPECT_THAT(log, Not(HasSubstr("saida9")));
}

}  // namespace
}  // namespace tavrix
