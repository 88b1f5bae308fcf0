#pragma once

#include <stdexcept>
#include <string>

namespace tavrix {

// The error of a library operation, carrying one user message; what() is that message.
class ToneLibraryException : public std::runtime_error {
public:
    explicit ToneLibraryException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// The library's lock is held by another window, or by another opening in this process.
class ToneLibraryBusyException : public std::runtime_error {
public:
    static constexpr const char* kText = "A biblioteca de timbres já está aberta em outra janela da TAVRIX.";
    ToneLibraryBusyException() : std::runtime_error(kText) {}
};

// A failed file operation: what() names the path and the operating system's reason, and
// reason() is that reason alone (shown to the user by the import).
class ToneFileSystemException : public std::runtime_error {
public:
    ToneFileSystemException(const std::string& path, const std::string& reason)
        : std::runtime_error(path + ": " + reason), path_(path), reason_(reason) {}
    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }

private:
    std::string path_;
    std::string reason_;
};

}  // namespace tavrix
