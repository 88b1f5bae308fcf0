#include "platform/platform_services.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavrix::platform {
namespace {

TEST(PlatformText, Utf8Utf16RoundTripAndRefusals) {
    const std::string samples[] = {"", "abc", "Configura\xC3\xA7\xC3\xB5" "es", "\xF0\x9F\x8E\xB8 riff"};
    for (const auto& s : samples) {
        bool ok = false;
        const auto w = utf8ToUtf16(s, &ok);
        ASSERT_TRUE(ok) << s;
        EXPECT_EQ(utf16ToUtf8(w, &ok), s);
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x8E\xB8").size(), 2u);  // surrogate pair

    const std::string bad[] = {"\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    for (const auto& s : bad) {
        bool ok = true;
        EXPECT_TRUE(utf8ToUtf16(s, &ok).empty());
        EXPECT_FALSE(ok);
    }
    bool ok = true;
    EXPECT_TRUE(utf16ToUtf8(std::u16string(1, char16_t(0xD800)), &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(PlatformServices, ClockDenormalsAndPaths) {
    const auto a = monotonicNanos();
    EXPECT_GE(monotonicNanos(), a);
    {
        ScopedDenormalFlush flush;
        volatile float tiny = 1e-38f;
        volatile float r = tiny * 1e-3f;
        EXPECT_EQ(r, 0.0f);
    }
    volatile float tiny = 1e-38f;
    volatile float r = tiny * 1e-3f;
    EXPECT_NE(r, 0.0f);
    EXPECT_FALSE(executablePath().empty());
    char* h = heapString("x");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h, "x");
    std::free(h);
}

}  // namespace
}  // namespace tavrix::platform
