#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/core/engine_test_support.h"
#include "nodes/builtin_amp_models.h"

namespace tavrix::test {
namespace {

// The model folder is shared by every handle: one handle's control thread sets it while another
// handle's loads read it. Under the sanitizers an unguarded folder shows as a race or a freed read.
TEST(BuiltinModelFolder, SettingOnOneHandleWhileAnotherLoads) {
    const std::filesystem::path saved = builtinModelDirectory();
    const std::string folders[] = {std::string(TAVRIX_SOURCE_DIR) + "/assets/nam",
                                   std::string(TAVRIX_OUTPUT_DIR) + "/nam/../nam/../nam"};
    EnginePtr setter(tavrix_engine_create());
    EnginePtr loader = makePreparedEngine();

    // Set before the writer starts, so every read below must see one of the two folders.
    tavrix_engine_set_nam_model_dir(setter.get(), folders[0].c_str());
    std::atomic<bool> loading{true};
    std::thread writer([&] {
        for (int i = 0; loading.load() || i < 200; ++i) tavrix_engine_set_nam_model_dir(setter.get(), folders[i % 2].c_str());
    });
    const int ids[] = {17, 0, 18};
    int loaded = 0;
    int strays = 0;
    for (int i = 0; i < 6; ++i) {
        tavrix_engine_select_nam_model(loader.get(), ids[i % 3]);
        loaded += tavrix_engine_reload_nam_model_if_pending(loader.get()) ? 1 : 0;
        for (int k = 0; k < 200; ++k) {
            const std::filesystem::path p = resolveBuiltinModelPath("/nowhere/lstm.nam");
            const bool inOne = p == std::filesystem::path(folders[0]) / "lstm.nam" ||
                               p == std::filesystem::path(folders[1]) / "lstm.nam";
            if (!inOne) {
                ADD_FAILURE() << p;
                ++strays;
            }
        }
    }
    loading = false;
    writer.join();
    EXPECT_EQ(strays, 0);
    EXPECT_EQ(loaded, 6);
    setBuiltinModelDirectory(saved);
}

}  // namespace
}  // namespace tavrix::test
