#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>

namespace tavrix {

// A pack file that could not be read (missing, a folder, no permission, a read error); what()
// describes it.
class TavrixPackFileError : public std::runtime_error {
public:
    explicit TavrixPackFileError(const std::string& description) : std::runtime_error(description) {}
};

// The bytes of the pack file at `path`: the one way the app reads a pack. A file larger than a
// pack may be is refused (TavrixPackException, "Arquivo grande demais para um pacote TAVRIX.")
// after reading at most one byte past that limit, so a huge or endless file is never held.
// Anything but a regular file (a folder, a FIFO, a device, a socket) is refused before it is
// opened. Other failures throw TavrixPackFileError. [any thread]
QByteArray tavrixReadPackFile(const QString& path);

}  // namespace tavrix
