/*
 * Wraps the few system facilities the engine needs and converts text between UTF-8, UTF-16 and the
 * file-system code page. Paths are handed out as UTF-8 strings, so executablePath and
 * executableDirectory go through the converters defined further down. Unknown paths and malformed
 * text come back as an empty result, with the optional ok flag telling a failed conversion from an
 * empty input. Apart from the mode saved by the denormal guard, nothing is kept between calls.
 */
#include "platform/platform_services.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <xmmintrin.h>
// Where this is not defined, the guard below compiles to nothing and denormals are handled as the
// thread already had them.
#define TAVRIX_HAS_SSE_CSR 1
#endif

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tavrix::platform {

// The clock's starting point is arbitrary, so only differences between two readings mean anything.
int64_t monotonicNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The control register belongs to the calling thread, so the guard must live on the thread that
// does the arithmetic.
ScopedDenormalFlush::ScopedDenormalFlush() {
#ifdef TAVRIX_HAS_SSE_CSR
    savedMode_ = _mm_getcsr();
    // FTZ (bit 15) and DAZ (bit 6).
    _mm_setcsr(savedMode_ | 0x8040u);
#endif
}

ScopedDenormalFlush::~ScopedDenormalFlush() {
#ifdef TAVRIX_HAS_SSE_CSR
    // Puts the whole register back, which also undoes any rounding or exception-flag change made
    // during the guard's lifetime. Nested guards must therefore end in reverse order.
    _mm_setcsr(savedMode_);
#endif
}

std::string executablePath() {
#if defined(_WIN32)
    // The wide form: the narrow one answers in the ANSI page and mangles what it lacks.
    std::wstring buffer(MAX_PATH, L'\0');
    // A path that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller length proves it complete. The buffer doubles from 260 up to 33280 characters before
    // giving up.
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        if (buffer.size() >= 32768) return {};  // the longest path Windows has
        buffer.resize(buffer.size() * 2);
    }
    bool ok = false;
    // wchar_t is 16 bits wide on Windows, so the buffer can be viewed as UTF-16 units.
    std::string utf8 = utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), buffer.size()), &ok);
    return ok ? utf8 : std::string();
#elif defined(__linux__)
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return pathToUtf8(p);
#else
    return {};
#endif
}

std::string executableDirectory() {
    const std::string exe = executablePath();
    // Keeps "unknown" as an empty result.
    if (exe.empty()) return {};
    return pathToUtf8(pathFromUtf8(exe).parent_path());
}

std::filesystem::path pathFromUtf8(std::string_view utf8) {
    // The char8_t type is what makes path read the bytes as UTF-8; plain char would go through the
    // code page on Windows.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
    try {
        const std::u8string u = path.u8string();
        return std::string(reinterpret_cast<const char*>(u.data()), u.size());
    } catch (const std::exception&) {
        return {};  // a lone surrogate in a Windows name has no UTF-8 form
    }
}

#if defined(_WIN32)
namespace {
// The page the narrow file functions of the C runtime and the system read paths in.
UINT fileSystemCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }
}  // namespace
#endif

std::string pathToCodePage(const std::filesystem::path& path) {
#if defined(_WIN32)
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    const UINT page = fileSystemCodePage();
    // The first call only measures. The length is passed explicitly, so the count includes no
    // terminator and the string needs no trimming.
    const int n = WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
#else
    return path.native();
#endif
}

// Decodes one code point per pass: the lead byte gives the number of continuation bytes, each of
// which adds six bits. Any error discards what was already converted.
std::u16string utf8ToUtf16(std::string_view s, bool* ok) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    auto fail = [&]() {
        if (ok) *ok = false;
        return std::u16string();
    };
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else return fail();
        // Refuses a sequence cut off by the end of the text before its bytes are read: E2 82 alone
        // needs index 2 in a text of size 2.
        if (i + static_cast<size_t>(extra) >= s.size() && extra > 0) return fail();
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return fail();
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point allowed for each sequence length, which rejects overlong forms: C0
        // 80 decodes to 0, below the 0x80 required of two bytes.
        static const uint32_t minFor[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < minFor[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail();
        if (cp >= 0x10000) {
            // Split into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<size_t>(extra) + 1;
    }
    if (ok) *ok = true;
    return out;
}

// Does not check the code point; the caller must pass a valid one, as utf16ToUtf8 does. U+20AC
// becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf16ToUtf8(std::u16string_view s, bool* ok) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) {
                if (ok) *ok = false;
                return {};
            }
            // Joins the pair, D83D DE00 giving U+1F600. The extra step of i skips the low half, so
            // the branch below meets only unpaired ones.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(s[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (ok) *ok = false;
            return {};
        }
        appendUtf8(out, cp);
    }
    if (ok) *ok = true;
    return out;
}

std::u16string codePageToUtf16(std::string_view text, bool* ok) {
#if defined(_WIN32)
    if (ok) *ok = true;
    // Answered here because the system call returns 0 for zero length, which the check below would
    // take for a failure.
    if (text.empty()) return {};
    const auto fail = [&] {
        if (ok) *ok = false;
        return std::u16string();
    };
    if (text.size() > 0x7FFFFFFFu) return fail();
    const UINT page = fileSystemCodePage();
    const int length = static_cast<int>(text.size());
    // The flag makes undefined bytes fail instead of being replaced.
    const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (n <= 0) return fail();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), n) != n) return fail();
    return std::u16string(wide.begin(), wide.end());
#else
    return utf8ToUtf16(text, ok);
#endif
}

// The caller owns the block, which comes from malloc and so must not be released with delete.
// Returns null when memory runs out; empty text still gives a one-byte terminated string.
char* heapString(std::string_view text) {
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (!p) return nullptr;
    // An empty view may hold a null pointer, which memcpy does not accept even for zero bytes.
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

}  // namespace tavrix::platform
