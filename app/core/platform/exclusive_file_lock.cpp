#include "core/platform/exclusive_file_lock.h"

#include "core/files/not_regular_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrix {

#if defined(_WIN32)

namespace {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string describe(DWORD code) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
    if (text != nullptr) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

ExclusiveFileLock::Outcome ExclusiveFileLock::acquire(const std::string& utf8Path, std::string* error, Kind kind) {
    if (held()) return Outcome::busy;
    // The file is never written, so opening it without truncation leaves it as empty as it was;
    // truncating a file whose range another process has locked is not reliably allowed here.
    HANDLE file = ::CreateFileW(widen(utf8Path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error) *error = describe(::GetLastError());
        return Outcome::failed;
    }
    OVERLAPPED at{};
    const DWORD mode = kind == Kind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (!::LockFileEx(file, mode | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
        if (error) *error = describe(::GetLastError());
        ::CloseHandle(file);
        return Outcome::busy;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return Outcome::acquired;
}

void ExclusiveFileLock::release() {
    if (!held()) return;
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    handle_ = kNone;
    OVERLAPPED at{};
    ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
    ::CloseHandle(file);
}

#else

ExclusiveFileLock::Outcome ExclusiveFileLock::acquire(const std::string& utf8Path, std::string* error, Kind kind) {
    if (held()) return Outcome::busy;
    // Only a regular file is a lock. Anything else under its name (a FIFO, whose open for writing
    // would wait for a reader for good, a device, a folder, a socket, a link, which is refused
    // rather than followed and emptied) is refused before it is opened; the open cannot wait
    // either, should something else be put there in between.
    const auto notRegular = [error] {
        if (error) *error = kTavrixNotARegularFile;
        return Outcome::failed;
    };
    struct stat before {};
    if (::lstat(utf8Path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) return notRegular();
    int fd = -1;
    do {
        fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                    0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return Outcome::failed;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return notRegular();
    }
    // flock belongs to the open file description, so a second open in this process is refused
    // as well.
    int result = 0;
    do {
        result = ::flock(fd, (kind == Kind::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (error) *error = std::strerror(errno);
        ::close(fd);
        return Outcome::busy;
    }
    handle_ = fd;
    return Outcome::acquired;
}

void ExclusiveFileLock::release() {
    if (!held()) return;
    const int fd = static_cast<int>(handle_);
    handle_ = kNone;
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

#endif

}  // namespace tavrix
