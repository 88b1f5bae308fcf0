// The morph editor's table played by the real engine library: the position follows the listen bar
// over the rise and fall times.
#include "features/morph/application/tavrix_morph_editor_controller.h"
#include "engine/tavrix_engine_bridge.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

namespace tavrix {
namespace {

using ProcessFn = void (*)(TavrixEngineHandle*, float**, int, int);

// Plays a morph table through the real engine and checks the position it reports. The editor sends
// the table and the listen state through the bridge, while the test acts as the audio host and
// calls the process function itself. The position moves with processed frames, not with the clock,
// so block counts give exact expectations.
TEST(MorphRealEngine, EditorTableAndListenBarMoveThePosition) {
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    std::shared_ptr<TavrixEngineBridge> bridge = TavrixEngineBridge::create(library);
    bridge->prepare();  // 48 kHz, 256 frames
    void* lib = ::dlopen(TAVRIX_REAL_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    auto process = reinterpret_cast<ProcessFn>(::dlsym(lib, "tavrix_engine_process"));
    ASSERT_NE(process, nullptr);
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    auto blocks = [&](int n) {
        for (int i = 0; i < n; ++i) process(bridge->handle(), channels, 2, 256);
    };

    TavrixMorphEditorController editor(bridge, TavrixPresetValues(QStringLiteral("a")), std::nullopt, {}, {});
    editor.open();
    editor.setRiseMs(128);  // 24 blocks of 256 frames at 48 kHz
    editor.setFallMs(256);  // 48 blocks
    editor.edit([](TavrixPresetValues& b) { b.eqHighDb = 6; });
    ASSERT_FALSE(editor.lastSendFailed());
    // Editing side B sends a table but must not start the morph; the position stays at A until
    // listening begins.
    blocks(2);
    EXPECT_EQ(bridge->morphPosition(), 0.0);

    editor.listen(true);
    // Half of the 24 rise blocks, hence about 0.5.
    blocks(12);
    EXPECT_NEAR(bridge->morphPosition(), 0.5, 0.01);
    blocks(12);
    EXPECT_EQ(bridge->morphPosition(), 1.0);
    // Further blocks must not push the position past 1.
    blocks(4);
    EXPECT_EQ(bridge->morphPosition(), 1.0);

    editor.listen(false);
    // The fall takes 48 blocks, so 24 bring it halfway back.
    blocks(24);
    EXPECT_NEAR(bridge->morphPosition(), 0.5, 0.01);
    blocks(24);
    EXPECT_EQ(bridge->morphPosition(), 0.0);
    bridge->dispose();
    ::dlclose(lib);
}

}  // namespace
}  // namespace tavrix
