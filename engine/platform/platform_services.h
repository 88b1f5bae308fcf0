#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// What the engine needs of the operating system beyond audio devices: a monotonic clock, the
// processor's denormal modes, the running program's path and text conversions.
namespace tavrix::platform {

// [any thread] Monotonic clock in nanoseconds.
int64_t monotonicNanos();

// [audio thread] Sets flush-to-zero and denormals-are-zero for its lifetime and restores the
// previous mode on exit (save, set, restore).
class ScopedDenormalFlush {
public:
    ScopedDenormalFlush();
    ~ScopedDenormalFlush();
    ScopedDenormalFlush(const ScopedDenormalFlush&) = delete;
    ScopedDenormalFlush& operator=(const ScopedDenormalFlush&) = delete;

private:
    unsigned savedMode_ = 0;
};

// [any thread] Full path of the running program's executable (UTF-8); empty when unknown.
std::string executablePath();
// [any thread] Folder of the running program's executable (UTF-8), without a trailing separator.
std::string executableDirectory();

// [any thread] Paths to and from UTF-8 without the narrow code page, which on Windows cannot hold
// every character of a file name (path::string() throws there). Never throw.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& path);
// [any thread] The path in the process's file-system code page, for log lines; characters the page
// lacks become '?'. Never throws.
std::string pathToCodePage(const std::filesystem::path& path);

// [any thread] Strict conversions; ok is false (and the result empty) for malformed input.
std::u16string utf8ToUtf16(std::string_view utf8, bool* ok = nullptr);
std::string utf16ToUtf8(std::u16string_view utf16, bool* ok = nullptr);

// [any thread] Appends the UTF-8 form of one code point (0..0x10FFFF, no surrogate).
void appendUtf8(std::string& out, uint32_t codePoint);

// [any thread] Text in the process's file-system code page to UTF-16: UTF-8 here; on Windows the
// page the file functions use (the ANSI page unless the process switched them to the OEM one).
// ok is false (and the result empty) for bytes the page does not define.
std::u16string codePageToUtf16(std::string_view text, bool* ok = nullptr);

// [any thread] Heap copy of a UTF-8 text for the C interface, released by tavrix_engine_free_string.
char* heapString(std::string_view text);

}  // namespace tavrix::platform
