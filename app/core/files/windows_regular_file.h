#pragma once

#include <string>

namespace tavrix {

// The file gate's check on Windows, free of Qt so that it builds and is tested with MinGW alone.
// The path (UTF-8) is opened without waiting on whatever it names, and the opened handle must be a
// file on a disk, not a folder: a device ("NUL", "CON", "COM1"), a named pipe or a folder is
// refused. On success `fd` is a C runtime descriptor, read-only and binary, not inherited by child
// processes; the caller closes it with _close. `error` is an errno value (ENOENT, EACCES, ...).
// [any thread]
struct TavrixWindowsRegularFileOpen {
    int fd = -1;
    bool notRegular = false;
    int error = 0;
};
TavrixWindowsRegularFileOpen tavrixOpenWindowsRegularFile(const std::string& utf8Path);

}  // namespace tavrix
