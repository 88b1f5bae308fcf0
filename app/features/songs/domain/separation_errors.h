#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace tavrix {

// A separation engine's failure, with the text the song screen shows.
class SeparationException : public std::runtime_error {
public:
    explicit SeparationException(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The built-in guitar reduction's separation, which has no inference yet.
class SeparationNotImplemented : public std::runtime_error {
public:
    explicit SeparationNotImplemented(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A file the separation could not read, copy or write.
class SeparationFileError : public std::runtime_error {
public:
    explicit SeparationFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The failure's kind and message, as a failed song carries them: "StateError: …",
// "UnimplementedError: …", "FormatException: …" (JSON that does not parse), "TypeError: …"
// (a JSON value of the wrong kind), "FileSystemException: …", otherwise "Exception: …".
QString describeSeparationFailure(std::exception_ptr error);

}  // namespace tavrix
