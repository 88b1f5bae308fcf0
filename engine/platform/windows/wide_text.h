#pragma once
// UTF-8 <-> wide text through the system's conversions (UTF-16 on Windows).

#include <string>
#include <string_view>

namespace tavrix::dsp::platform::windows {

// [any thread] Strict: invalid input gives an empty result and ok = false.
std::wstring utf8ToWide(std::string_view utf8, bool* ok = nullptr);
std::string wideToUtf8(std::wstring_view wide, bool* ok = nullptr);
// [any thread] At most maxBytes bytes of UTF-8, never cut inside a character.
std::string wideToUtf8Limited(std::wstring_view wide, size_t maxBytes);
// [any thread] Longest prefix of at most maxBytes that ends on a character boundary.
size_t utf8PrefixLength(std::string_view text, size_t maxBytes);

}  // namespace tavrix::dsp::platform::windows
