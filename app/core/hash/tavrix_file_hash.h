// The SHA-256 of a file's content: every stored digest of a file (library ids and converted
// copies, pack resources, the song cache) is this one, so a change here changes them all.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QFile;

namespace tavrix {

// Sees each piece of the file as it is read, in order; an exception it throws ends the read and
// reaches the caller.
using TavrixFileChunkSink = std::function<void(const char* data, qint64 size)>;

struct TavrixFileHash {
    std::optional<std::string> hex;  // 64 lower-case hexadecimal digits; absent when not read whole
    bool opened = false;             // false: refused or failed at the open, true: failed while reading
    QString why;                     // the reason when `hex` is absent
};

// Reads the file at `path` in chunks through the regular-file gate, so a FIFO or a device is
// refused, never waited on. [any thread]
TavrixFileHash tavrixHashFile(const QString& path, const TavrixFileChunkSink& eachChunk = {});

// The same over what is left to read of `file`, already open for reading. [any thread]
TavrixFileHash tavrixHashOpenFile(QFile& file, const TavrixFileChunkSink& eachChunk = {});

}  // namespace tavrix
