#pragma once

#include <QString>

namespace tavrix {

// SHA-256 of the file's content, read as a stream in chunks, as 64 lower-case hexadecimal digits.
// Throws std::runtime_error when the file cannot be read. [any thread]
QString computeFileHash(const QString& path);

}  // namespace tavrix
