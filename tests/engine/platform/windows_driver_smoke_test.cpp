// The real Windows driver, started where no sound device may exist (under Wine here): every
// answer is allowed, a crash or a hang is not.
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <string>

#include "tavrix_engine/tavrix_engine.h"

namespace {

std::string takeString(char* text) {
    std::string s = text ? text : "";
    tavrix_engine_free_string(text);
    return s;
}

// Each listed device is one "id<TAB>name<TAB>default" line.
void expectDeviceLines(const std::string& list) {
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = list.find('\n', start);
        ASSERT_NE(end, std::string::npos) << list;
        const std::string line = list.substr(start, end - start);
        const std::size_t tab1 = line.find('\t');
        ASSERT_NE(tab1, std::string::npos) << line;
        EXPECT_GT(tab1, 0u) << line;
        ASSERT_NE(line.find('\t', tab1 + 1), std::string::npos) << line;
        start = end + 1;
    }
}

TEST(WindowsDriverSmoke, DeviceListsAndStartAnswerWithoutASoundDevice) {
    TavrixEngineHandle* h = tavrix_engine_create();
    ASSERT_NE(h, nullptr);
    expectDeviceLines(takeString(tavrix_engine_list_capture_devices(h)));
    expectDeviceLines(takeString(tavrix_engine_list_render_devices(h)));
    tavrix_engine_prepare(h, 48000.0, 128, 2);
    if (tavrix_engine_start_audio(h)) tavrix_engine_stop_audio(h);
    // A second start after the first answered, as the app does after a device change.
    if (tavrix_engine_start_audio(h)) tavrix_engine_stop_audio(h);
    (void)takeString(tavrix_engine_stage_info(h));
    tavrix_engine_destroy(h);
}

}  // namespace
#endif
