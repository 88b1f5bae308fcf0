// The file gate's Windows check against the real system calls (built by MinGW, run under Wine by
// test.sh; neither Qt nor GoogleTest is built for that target, so the table is checked by hand).
// Each case puts something under a name, hands the name to the gate and compares what comes back:
// a regular file must read back its exact bytes through the descriptor, and everything else must be
// refused as not a file, or with the errno a POSIX open would give, without keeping a handle open.
// Exits 1 when a case fails.

#include "core/files/windows_regular_file.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <io.h>
#include <string>
#include <vector>

namespace {

using tavrix::TavrixWindowsRegularFileOpen;

std::wstring winGateWide(const std::string& utf8) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string winGateNarrow(const std::wstring& wide) {
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                              nullptr);
    return out;
}

// Binary on purpose: a descriptor in text mode would turn the CR LF into LF and stop at the ^Z.
const std::string kWinGateBytes("tavrix\r\n\0gate\x1a\xff end", 20);

// What a case set up besides the name: handles held open while the gate looks, closed afterwards.
struct WinGateScene {
    std::vector<HANDLE> held;
    ~WinGateScene() {
        for (HANDLE h : held) ::CloseHandle(h);
    }
};

bool winGateWriteFile(const std::string& path, const std::string& bytes) {
    HANDLE h = ::CreateFileW(winGateWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    ::CloseHandle(h);
    return ok;
}

// Another program's handle on `path`, with its access and what it lets others do.
bool winGateHold(WinGateScene& scene, const std::string& path, DWORD access, DWORD share) {
    HANDLE h = ::CreateFileW(winGateWide(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    scene.held.push_back(h);
    return true;
}

std::string winGatePipeName(const char* what) {
    return "\\\\.\\pipe\\tavrix-gate-" + std::to_string(::GetCurrentProcessId()) + "-" + what;
}

// A pipe server waiting for clients, with `instances` instances of which `taken` are already connected.
bool winGateServePipe(WinGateScene& scene, const std::string& name, DWORD instances, DWORD taken) {
    for (DWORD i = 0; i < instances; ++i) {
        HANDLE server = ::CreateNamedPipeW(winGateWide(name).c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, instances, 4096, 4096, 0,
                                           nullptr);
        if (server == INVALID_HANDLE_VALUE) return false;
        scene.held.push_back(server);
    }
    for (DWORD i = 0; i < taken; ++i) {
        HANDLE client = ::CreateFileW(winGateWide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
        if (client == INVALID_HANDLE_VALUE) return false;
        scene.held.push_back(client);
    }
    return true;
}

enum class WinGateExpect {
    regular,
    notRegular,
    error,
    refused,  // not a regular file, or an error where the machine has no such device
};

// How a case sees that the gate kept no handle on what it looked at.
enum class WinGateAfter {
    nothing,
    exclusive,   // the name opens without sharing once the scene's own handles are closed
    pipeClosed,  // the pipe's server (the scene's first handle) sees its client gone
};

struct WinGateCase {
    const char* name;
    // Sets the scene up in the folder `dir` and answers the name the gate is handed ("" when the
    // scene could not be made, which fails the case).
    std::function<std::string(const std::string& dir, WinGateScene& scene)> make;
    WinGateExpect expect;
    int error;  // with WinGateExpect::error
    WinGateAfter after;
};

const std::vector<WinGateCase>& winGateCases() {
    static const std::vector<WinGateCase> cases{
        {"regular file",
         [](const std::string& dir, WinGateScene&) {
             const std::string path = dir + "\\song.wav";
             return winGateWriteFile(path, kWinGateBytes) ? path : "";
         },
         WinGateExpect::regular, 0, WinGateAfter::exclusive},
        {"regular file with a non-ASCII name",
         [](const std::string& dir, WinGateScene&) {
             const std::string path = dir + "\\can\xc3\xa7\xc3\xa3o \xe2\x80\x93 \xe6\xad\x8c.wav";
             return winGateWriteFile(path, kWinGateBytes) ? path : "";
         },
         WinGateExpect::regular, 0, WinGateAfter::exclusive},
        {"regular file another program is writing",
         [](const std::string& dir, WinGateScene& scene) {
             const std::string path = dir + "\\growing.wav";
             const bool ok = winGateWriteFile(path, kWinGateBytes) &&
                             winGateHold(scene, path, GENERIC_WRITE, FILE_SHARE_READ);
             return ok ? path : "";
         },
         WinGateExpect::regular, 0, WinGateAfter::exclusive},
        {"regular file another program may delete or rename",
         [](const std::string& dir, WinGateScene& scene) {
             const std::string path = dir + "\\moving.wav";
             const bool ok = winGateWriteFile(path, kWinGateBytes) &&
                             winGateHold(scene, path, GENERIC_READ | DELETE, FILE_SHARE_READ);
             return ok ? path : "";
         },
         WinGateExpect::regular, 0, WinGateAfter::exclusive},
        {"file another program holds exclusively",
         [](const std::string& dir, WinGateScene& scene) {
             const std::string path = dir + "\\locked.wav";
             const bool ok = winGateWriteFile(path, kWinGateBytes) && winGateHold(scene, path, GENERIC_READ, 0);
             return ok ? path : "";
         },
         WinGateExpect::error, EACCES, WinGateAfter::exclusive},
        {"folder",
         [](const std::string& dir, WinGateScene&) {
             const std::string path = dir + "\\album.wav";
             return ::CreateDirectoryW(winGateWide(path).c_str(), nullptr) ? path : "";
         },
         WinGateExpect::notRegular, 0, WinGateAfter::exclusive},
        {"missing file", [](const std::string& dir, WinGateScene&) { return dir + "\\gone.wav"; },
         WinGateExpect::error, ENOENT, WinGateAfter::nothing},
        {"missing folder on the way",
         [](const std::string& dir, WinGateScene&) { return dir + "\\gone\\song.wav"; }, WinGateExpect::error,
         ENOENT, WinGateAfter::nothing},
        {"device NUL", [](const std::string&, WinGateScene&) { return std::string("NUL"); },
         WinGateExpect::notRegular, 0, WinGateAfter::nothing},
        // A program that has no console (Wine without a terminal) cannot open CON at all, and a
        // machine without a serial port has no COM1.
        {"device CON", [](const std::string&, WinGateScene&) { return std::string("CON"); },
         WinGateExpect::refused, 0, WinGateAfter::nothing},
        {"device COM1", [](const std::string&, WinGateScene&) { return std::string("COM1"); },
         WinGateExpect::refused, 0, WinGateAfter::nothing},
        {"named pipe waiting for a client",
         [](const std::string&, WinGateScene& scene) {
             const std::string name = winGatePipeName("free");
             return winGateServePipe(scene, name, 1, 0) ? name : "";
         },
         WinGateExpect::notRegular, 0, WinGateAfter::pipeClosed},
        {"named pipe with every instance taken",
         [](const std::string&, WinGateScene& scene) {
             const std::string name = winGatePipeName("busy");
             return winGateServePipe(scene, name, 1, 1) ? name : "";
         },
         WinGateExpect::notRegular, 0, WinGateAfter::nothing},
        {"named pipe nobody serves",
         [](const std::string&, WinGateScene&) { return winGatePipeName("none"); }, WinGateExpect::error, ENOENT,
         WinGateAfter::nothing},
    };
    return cases;
}

// Everything `fd` reads, or an explanation of why it could not.
bool winGateReadAll(int fd, std::string& out, std::string& why) {
    out.clear();
    char buffer[7];  // smaller than the file, so the descriptor's position is followed too
    for (;;) {
        const int n = ::_read(fd, buffer, sizeof buffer);
        if (n < 0) {
            why = std::string("read failed: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string winGateDescribe(const TavrixWindowsRegularFileOpen& got) {
    if (got.fd >= 0) return "opened (fd " + std::to_string(got.fd) + ")";
    if (got.notRegular) return "refused as not a regular file";
    return "failed with errno " + std::to_string(got.error) + " (" + std::strerror(got.error) + ")";
}

std::string winGateExpected(const WinGateCase& c) {
    switch (c.expect) {
        case WinGateExpect::regular: return "opened with its bytes";
        case WinGateExpect::notRegular: return "refused as not a regular file";
        case WinGateExpect::error:
            return "failed with errno " + std::to_string(c.error) + " (" + std::strerror(c.error) + ")";
        case WinGateExpect::refused: return "not opened";
    }
    return "?";
}

// Whether `got` is what `c` expects of a name that is no regular file.
bool winGateRefusedAsExpected(const WinGateCase& c, const TavrixWindowsRegularFileOpen& got) {
    if (got.fd >= 0) return false;
    switch (c.expect) {
        case WinGateExpect::notRegular: return got.notRegular;
        case WinGateExpect::error: return !got.notRegular && got.error == c.error;
        case WinGateExpect::refused: return got.notRegular || got.error != 0;
        case WinGateExpect::regular: break;
    }
    return false;
}

// The case's failure, or "" when it passed.
std::string winGateRun(const WinGateCase& c, const std::string& dir) {
    WinGateScene scene;
    const std::string path = c.make(dir, scene);
    if (path.empty()) return "the scene could not be set up (error " + std::to_string(::GetLastError()) + ")";
    const TavrixWindowsRegularFileOpen got = tavrix::tavrixOpenWindowsRegularFile(path);
    if (c.expect == WinGateExpect::regular) {
        if (got.fd < 0) return "expected: " + winGateExpected(c) + "; got: " + winGateDescribe(got);
        std::string bytes, why;
        const bool read = winGateReadAll(got.fd, bytes, why);
        ::_close(got.fd);
        if (!read) return why;
        if (bytes != kWinGateBytes)
            return "read " + std::to_string(bytes.size()) + " bytes that differ from the " +
                   std::to_string(kWinGateBytes.size()) + " written";
    } else {
        if (got.fd >= 0) ::_close(got.fd);
        if (!winGateRefusedAsExpected(c, got))
            return "expected: " + winGateExpected(c) + "; got: " + winGateDescribe(got);
    }
    if (c.after == WinGateAfter::pipeClosed) {
        DWORD available = 0;
        if (::PeekNamedPipe(scene.held.front(), nullptr, 0, nullptr, &available, nullptr) ||
            ::GetLastError() != ERROR_BROKEN_PIPE)
            return "the gate left its end of the pipe open";
    }
    if (c.after == WinGateAfter::exclusive) {
        for (HANDLE h : scene.held) ::CloseHandle(h);
        scene.held.clear();
        HANDLE alone = ::CreateFileW(winGateWide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (alone == INVALID_HANDLE_VALUE) return "the gate left a handle open on it";
        ::CloseHandle(alone);
    }
    return {};
}

// Removes the folder the cases worked in, with what they left in it.
void winGateRemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = dir + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                winGateRemoveTree(path);
            else
                ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(dir.c_str());
}

}  // namespace

int main() {
    wchar_t temp[MAX_PATH + 1]{};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        std::fprintf(stderr, "windows_regular_file_test: no temporary folder\n");
        return 1;
    }
    const std::wstring dir =
        std::wstring(temp) + L"tavrix-gate-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
        std::to_wstring(::GetTickCount64());
    if (!::CreateDirectoryW(dir.c_str(), nullptr)) {
        std::fprintf(stderr, "windows_regular_file_test: cannot make %s\n", winGateNarrow(dir).c_str());
        return 1;
    }
    int failed = 0;
    for (const WinGateCase& c : winGateCases()) {
        const std::string failure = winGateRun(c, winGateNarrow(dir));
        if (failure.empty()) {
            std::printf("[  PASSED  ] %s\n", c.name);
        } else {
            std::printf("[  FAILED  ] %s: %s\n", c.name, failure.c_str());
            ++failed;
        }
    }
    winGateRemoveTree(dir);
    std::printf("windows_regular_file_test: %zu cases, %d failed\n", winGateCases().size(), failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
