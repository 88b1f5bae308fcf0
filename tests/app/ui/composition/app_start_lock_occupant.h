#pragma once

// What a start may find under the app lock's name instead of a lock file.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrix {

enum class AppStartLockOccupant { fifo, folder, socket, linkToDevZero, linkToAFile, danglingLink };

// Each of them with what it is called in a test's trace.
struct AppStartLockOccupantCase {
    const char* what;
    AppStartLockOccupant occupant;
};
inline constexpr AppStartLockOccupantCase kAppStartLockOccupants[] = {
    {"a FIFO", AppStartLockOccupant::fifo},
    {"a folder", AppStartLockOccupant::folder},
    {"a socket", AppStartLockOccupant::socket},
    {"a link to /dev/zero", AppStartLockOccupant::linkToDevZero},
    {"a link to a regular file", AppStartLockOccupant::linkToAFile},
    {"a dangling link", AppStartLockOccupant::danglingLink},
};

// The kind of file each leaves under its name (as lstat tells it).
inline mode_t appStartLockOccupantType(AppStartLockOccupant occupant) {
    switch (occupant) {
        case AppStartLockOccupant::fifo: return S_IFIFO;
        case AppStartLockOccupant::folder: return S_IFDIR;
        case AppStartLockOccupant::socket: return S_IFSOCK;
        default: return S_IFLNK;
    }
}

// The kind of file at `path`, a link itself; 0 when nothing is there.
inline mode_t appStartLockTypeAt(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// The bytes of a folder's file, and of the file a link leads to.
inline constexpr const char* kAppStartLockOccupantBytes = "conteúdo de fora";

// Puts `occupant` at `path`: a folder holds a file, a link to a file leads to `outsideFile`
// (written here), a dangling link to a name beside it that does not exist. False when it could not.
inline bool appStartPutLockOccupant(AppStartLockOccupant occupant, const QString& path, const QString& outsideFile) {
    const QByteArray native = QFile::encodeName(path);
    switch (occupant) {
        case AppStartLockOccupant::fifo: return ::mkfifo(native.constData(), 0600) == 0;
        case AppStartLockOccupant::folder: {
            QFile inside(path + QStringLiteral("/dentro.txt"));
            return QDir().mkdir(path) && inside.open(QIODevice::WriteOnly) &&
                   inside.write(kAppStartLockOccupantBytes) > 0;
        }
        case AppStartLockOccupant::socket: {
            // Bound under a short name beside it, which an address has room for, then renamed.
            const QByteArray shortName = QFile::encodeName(QFileInfo(path).absolutePath() + QStringLiteral("/s"));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (shortName.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return false;
            std::memcpy(address.sun_path, shortName.constData(), static_cast<std::size_t>(shortName.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            if (fd >= 0) ::close(fd);
            return bound && ::rename(shortName.constData(), native.constData()) == 0;
        }
        case AppStartLockOccupant::linkToDevZero: return QFile::link(QStringLiteral("/dev/zero"), path);
        case AppStartLockOccupant::linkToAFile: {
            QFile outside(outsideFile);
            if (!outside.open(QIODevice::WriteOnly) || outside.write(kAppStartLockOccupantBytes) <= 0) return false;
            outside.close();
            return QFile::link(outsideFile, path);
        }
        case AppStartLockOccupant::danglingLink:
            return ::symlink(QFile::encodeName(outsideFile + QStringLiteral(".nada")).constData(),
                             native.constData()) == 0;
    }
    return false;
}

// Whether what `occupant` was is kept whole at `aside`: its kind, a folder's file, a link's
// target, and the file a link led to left as it was. Empty when it is; otherwise what differs.
inline QString appStartLockOccupantKeptAt(AppStartLockOccupant occupant, const QString& aside,
                                          const QString& outsideFile) {
    if (appStartLockTypeAt(aside) != appStartLockOccupantType(occupant))
        return QStringLiteral("not the same kind of file at ") + aside;
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unread)");
    };
    switch (occupant) {
        case AppStartLockOccupant::folder:
            if (bytesOf(aside + QStringLiteral("/dentro.txt")) != kAppStartLockOccupantBytes)
                return QStringLiteral("the folder's file is gone or changed");
            break;
        case AppStartLockOccupant::linkToDevZero:
            if (QFile::symLinkTarget(aside) != QStringLiteral("/dev/zero")) return QStringLiteral("another target");
            break;
        case AppStartLockOccupant::linkToAFile:
            if (QFile::symLinkTarget(aside) != outsideFile) return QStringLiteral("another target");
            if (appStartLockTypeAt(outsideFile) != S_IFREG || bytesOf(outsideFile) != kAppStartLockOccupantBytes)
                return QStringLiteral("the file the link led to changed");
            break;
        case AppStartLockOccupant::danglingLink:
            if (QFile::symLinkTarget(aside) != outsideFile + QStringLiteral(".nada"))
                return QStringLiteral("another target");
            if (appStartLockTypeAt(outsideFile + QStringLiteral(".nada")) != 0)
                return QStringLiteral("something was made where the link led");
            break;
        default: break;
    }
    return {};
}

// The names set aside beside `path` ("<name>.damaged-<UTC time>").
inline QStringList appStartLockSetAsideBeside(const QString& path) {
    const QFileInfo lock(path);
    QStringList found;
    for (const QString& name :
         QDir(lock.absolutePath())
             .entryList({lock.fileName() + QStringLiteral(".damaged-*")},
                        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        found << lock.absolutePath() + QLatin1Char('/') + name;
    return found;
}

}  // namespace tavrix
