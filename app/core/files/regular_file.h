#pragma once

#include "core/files/not_regular_file.h"

#include <QString>

class QFile;

namespace tavrix {

// The one gate for a file the player hands the app (a pack, a song, a model, an impulse response,
// a backup): only a regular file is read, links followed. A FIFO, a socket, a device or a folder
// is refused before it is opened for reading, so no read blocks on a pipe without a writer or
// runs forever on /dev/zero. [any thread]

enum class TavrixPathKind {
    regular,
    missing,     // nothing there (or a path through something that is not a folder)
    other,       // a folder, a FIFO, a socket, a device
    unreadable,  // the system would not say (no access to a folder on the way, for one)
};

// What `path` names, by its status alone: it is never opened.
TavrixPathKind tavrixPathKind(const QString& path);

// Whether `path` names a regular file, by its status alone.
inline bool tavrixIsRegularFile(const QString& path) { return tavrixPathKind(path) == TavrixPathKind::regular; }

// The regular file at `path` as the system tells it apart from any other, or from itself once
// rewritten, replaced or touched (its device, inode, size and change times); empty when there is
// none there.
QString tavrixFileIdentity(const QString& path);

// A descriptor open for reading on the regular file at `path`, or -1. The open cannot block (a
// FIFO put in its place after the check) and the opened descriptor is checked again, so what is
// read is a regular file. Close-on-exec; the caller closes it.
struct TavrixRegularFileOpen {
    int fd = -1;
    bool notRegular = false;  // refused: not a regular file
    int error = 0;            // the system's error number when the open failed otherwise
};
TavrixRegularFileOpen tavrixOpenRegularFile(const QString& path);

// Opens `file` (by its file name) for reading through tavrixOpenRegularFile. False with `why` set
// to kTavrixNotARegularFile or the system's reason; `file` stays closed then.
bool tavrixOpenForReading(QFile& file, QString* why = nullptr);

}  // namespace tavrix
