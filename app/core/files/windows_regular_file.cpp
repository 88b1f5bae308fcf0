#include "core/files/windows_regular_file.h"

// The whole check is the Windows system's; elsewhere regular_file.cpp asks POSIX.
#if defined(_WIN32)

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace tavrix {
namespace {

// False when `utf8` is not valid UTF-8, which names no file.
bool windowsRegularFileWiden(const std::string& utf8, std::wstring& out) {
    out.clear();
    if (utf8.empty()) return true;
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                           nullptr, 0);
    if (size <= 0) return false;
    out.assign(static_cast<std::size_t>(size), L'\0');
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                 out.data(), size) == size;
}

// The errno a POSIX open would have set, so the callers' strerror texts keep their sense.
int windowsRegularFileErrno(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_NETWORK_ACCESS_DENIED:
            return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default: return EIO;
    }
}

}  // namespace

TavrixWindowsRegularFileOpen tavrixOpenWindowsRegularFile(const std::string& utf8Path) {
    TavrixWindowsRegularFileOpen out;
    std::wstring wide;
    if (!windowsRegularFileWiden(utf8Path, wide)) {
        out.error = ENOENT;
        return out;
    }
    // Whatever the name holds is opened, never waited on (no overlapped I/O, and a pipe's open does
    // not wait for a free instance), and judged by the handle itself, so nothing swapped in after a
    // look by name is read. Backup semantics let a folder open, to be refused as not a file rather
    // than as access denied. Sharing write and delete as well keeps a file that another program is
    // writing, renaming or deleting readable, as on POSIX. No security attributes: not inherited.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // Only a named pipe whose instances are all taken answers so.
        if (code == ERROR_PIPE_BUSY)
            out.notRegular = true;
        else
            out.error = windowsRegularFileErrno(code);
        return out;
    }
    ::SetLastError(NO_ERROR);
    const DWORD type = ::GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        if (type == FILE_TYPE_UNKNOWN && code != NO_ERROR)
            out.error = windowsRegularFileErrno(code);
        else
            out.notRegular = true;
        return out;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        out.error = windowsRegularFileErrno(::GetLastError());
        ::CloseHandle(handle);
        return out;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        out.notRegular = true;
        return out;
    }
    errno = 0;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        out.error = errno != 0 ? errno : EMFILE;
        ::CloseHandle(handle);
        return out;
    }
    out.fd = fd;  // the descriptor owns the handle now: _close closes both
    return out;
}

}  // namespace tavrix

#endif
