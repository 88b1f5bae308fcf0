/*
 * Decides whether a path names a regular file and opens it for reading only then, with one set of
 * functions for Windows and another for POSIX systems. tavrixOpenForReading is common to both: it
 * gets a checked descriptor from tavrixOpenRegularFile and hands it to the QFile. The kind and
 * identity queries go by file status and leave the file unopened.
 */
#include "core/files/regular_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include "core/files/windows_regular_file.h"

#include <QDir>
#include <QFileInfo>

#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrix {

#if defined(_WIN32)

TavrixPathKind tavrixPathKind(const QString& path) {
    const QFileInfo info(path);
    // This variant has no path to TavrixPathKind::unreadable, so callers cannot rely on seeing
    // that answer on Windows.
    if (!info.exists()) return TavrixPathKind::missing;
    return info.isFile() ? TavrixPathKind::regular : TavrixPathKind::other;
}

TavrixRegularFileOpen tavrixOpenRegularFile(const QString& path) {
    const TavrixWindowsRegularFileOpen opened =
        tavrixOpenWindowsRegularFile(QDir::toNativeSeparators(path).toStdString());
    TavrixRegularFileOpen out;
    out.fd = opened.fd;
    out.notRegular = opened.notRegular;
    out.error = opened.error;
    return out;
}

QString tavrixFileIdentity(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return {};
    // No inode goes in here: the cleaned absolute path takes its place, so one file reached by two
    // different paths gets two identities.
    return QStringLiteral("%1:%2:%3:%4")
        .arg(QDir::cleanPath(info.absoluteFilePath()))
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch())
        .arg(info.metadataChangeTime().toMSecsSinceEpoch());
}

namespace {
void regularFileClose(int fd) { ::_close(fd); }
}  // namespace

#else

TavrixPathKind tavrixPathKind(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? TavrixPathKind::missing : TavrixPathKind::unreadable;
    return S_ISREG(info.st_mode) ? TavrixPathKind::regular : TavrixPathKind::other;
}

TavrixRegularFileOpen tavrixOpenRegularFile(const QString& path) {
    TavrixRegularFileOpen out;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // Looked at before opening because opening a device can itself have effects. stat follows
    // links, so a link to a regular file passes.
    if (::stat(native.constData(), &info) != 0) {
        out.error = errno;
        return out;
    }
    if (!S_ISREG(info.st_mode)) {
        out.notRegular = true;
        return out;
    }
    int fd;
    do {
        // O_NONBLOCK lets the open of a FIFO return without a writer, and O_NOCTTY keeps a
        // terminal from becoming the controlling one. An open interrupted by a signal is tried
        // again.
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    // Swapped for something else between the two looks: refused all the same.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        out.error = errno;
        ::close(fd);
        return out;
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        out.notRegular = true;
        return out;
    }
    // Non-blocking mode was needed for the open alone, so it is cleared before the descriptor is
    // handed out; the other flags are kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    out.fd = fd;
    return out;
}

QString tavrixFileIdentity(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return QStringLiteral("%1:%2:%3:%4.%5:%6.%7")
        .arg(qulonglong(info.st_dev))
        .arg(qulonglong(info.st_ino))
        .arg(qlonglong(info.st_size))
        .arg(qlonglong(info.st_mtim.tv_sec))
        .arg(qlonglong(info.st_mtim.tv_nsec))
        .arg(qlonglong(info.st_ctim.tv_sec))
        .arg(qlonglong(info.st_ctim.tv_nsec));
}

namespace {
void regularFileClose(int fd) { ::close(fd); }
}  // namespace

#endif

bool tavrixOpenForReading(QFile& file, QString* why) {
    const TavrixRegularFileOpen opened = tavrixOpenRegularFile(file.fileName());
    if (opened.fd < 0) {
        if (why)
            *why = opened.notRegular ? QString::fromUtf8(kTavrixNotARegularFile)
                                     : QString::fromLocal8Bit(std::strerror(opened.error));
        return false;
    }
    // With AutoCloseHandle the QFile closes the descriptor once the open succeeds; after a failed
    // open it is still ours to close.
    if (!file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        regularFileClose(opened.fd);
        if (why) *why = file.errorString();
        return false;
    }
    return true;
}

}  // namespace tavrix
