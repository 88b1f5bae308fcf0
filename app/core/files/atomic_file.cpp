#include "core/files/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tavrix {

#if defined(_WIN32)

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    // QSaveFile writes a temporary beside the target, flushes it and replaces the target on commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

bool replaceFile(const QString& from, const QString& to) {
    return ::MoveFileExW(reinterpret_cast<const wchar_t*>(from.utf16()), reinterpret_cast<const wchar_t*>(to.utf16()),
                         MOVEFILE_REPLACE_EXISTING) != 0;
}

#else

namespace {

bool fail(QString* error, const QString& what) {
    if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";
    // A leftover of an interrupted write, or a link planted under that name, is removed rather than
    // opened: writing through a link would change whatever file it names.
    if (::unlink(temporary.constData()) != 0 && errno != ENOENT) {
        return fail(error, QStringLiteral("unlink ") + QFile::decodeName(temporary));
    }
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error, QStringLiteral("open ") + QFile::decodeName(temporary));
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            ::unlink(temporary.constData());
            errno = saved;
            return fail(error, QStringLiteral("write"));
        }
        data += written;
        left -= written;
    }
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        errno = saved;
        return fail(error, QStringLiteral("fsync"));
    }
    if (::close(fd) != 0) {
        ::unlink(temporary.constData());
        return fail(error, QStringLiteral("close"));
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int saved = errno;
        ::unlink(temporary.constData());
        errno = saved;
        return fail(error, QStringLiteral("rename"));
    }
    // Make the rename itself durable.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool replaceFile(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

#endif

}  // namespace tavrix
