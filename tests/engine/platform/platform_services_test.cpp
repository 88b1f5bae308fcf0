#include "platform/platform_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

// The narrow exports' conversion: every name the page holds comes back whole; bytes the page
// does not define are refused (here the page is UTF-8, so malformed UTF-8 is).
TEST(PlatformText, CodePageRoundTripAndRefusals) {
    const std::string samples[] = {"", "C:/amps/cab.wav", "ac\xC3\xBAstica", "\xD0\xB3\xD0\xB8\xD1\x82", "\xE9\x9F\xB3"};
    int held = 0;
    for (const std::string& utf8 : samples) {
        const std::filesystem::path p = pathFromUtf8(utf8);
        const std::string narrow = pathToCodePage(p);
        bool ok = false;
        const std::u16string back = codePageToUtf16(narrow, &ok);
        EXPECT_TRUE(ok) << utf8;
        if (back == utf8ToUtf16(utf8)) ++held;
        else EXPECT_NE(narrow.find('?'), std::string::npos) << utf8;  // what the page lacks reads '?'
    }
    EXPECT_GE(held, 2);  // the empty and the ASCII names, at least
#if !defined(_WIN32)
    EXPECT_EQ(held, 5);
    bool ok = true;
    EXPECT_TRUE(codePageToUtf16("\xC3", &ok).empty());
    EXPECT_FALSE(ok);
#endif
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
