/*
 * Converts between UTF-8 and wide strings in two passes: the first system call measures the
 * result, the second fills a buffer of exactly that size. Empty input counts as success, so ok is
 * what tells it from a failure. The limited form converts the whole text, then trims it.
 */
#include "platform/windows/wide_text.h"

#include "platform/windows/win_api.h"

#include <climits>

namespace tavrix::dsp::platform::windows {

std::wstring utf8ToWide(std::string_view utf8, bool* ok) {
    if (ok) *ok = true;
    if (utf8.empty()) return {};
    if (utf8.size() > static_cast<size_t>(INT_MAX)) {
        if (ok) *ok = false;
        return {};
    }
    const int len = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    // A measured length of 0 means the input was rejected, and the short circuit then skips the
    // second call.
    if (n <= 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, out.data(), n) != n) {
        if (ok) *ok = false;
        return {};
    }
    return out;
}

std::string wideToUtf8(std::wstring_view wide, bool* ok) {
    if (ok) *ok = true;
    if (wide.empty()) return {};
    // A UTF-16 unit becomes at most three UTF-8 bytes and a 32-bit one four, so this limit keeps
    // the byte count within int.
    if (wide.size() > static_cast<size_t>(INT_MAX) / 4) {
        if (ok) *ok = false;
        return {};
    }
    const int len = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), len, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n <= 0 || WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), len, out.data(), n, nullptr, nullptr) != n) {
        if (ok) *ok = false;
        return {};
    }
    return out;
}

size_t utf8PrefixLength(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    // For bytes 61 C3 A9 and maxBytes 2, text[2] is A9, so n steps back to 1; C3 starts a
    // character and the answer is 1.
    size_t n = maxBytes;
    // Step back over continuation bytes to the start of the character that would be cut.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::string wideToUtf8Limited(std::wstring_view wide, size_t maxBytes) {
    std::string s = wideToUtf8(wide);
    s.resize(utf8PrefixLength(s, maxBytes));
    return s;
}

}  // namespace tavrix::dsp::platform::windows
