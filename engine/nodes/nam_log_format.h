#pragma once

#include <charconv>
#include <cstddef>

namespace tavrix {

// Fixed-point text of v with the given decimals, independent of the C locale; allocation-free so
// the amp node's periodic log line may use it on the audio thread.
struct FixedText {
    char text[48];
    FixedText(double v, int decimals) {
        const auto r = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed, decimals);
        *(r.ec == std::errc() ? r.ptr : text) = '\0';
    }
    const char* c_str() const { return text; }
};

}  // namespace tavrix
