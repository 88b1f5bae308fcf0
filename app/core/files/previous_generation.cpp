/*
 * Puts a file's present content under a second name, by copying or by hard-linking, and in both
 * cases builds the result under a temporary name beside the target before renaming it into place.
 * Both routes first free that temporary name through tavrixClearTemporaryName, which passes what
 * it cannot delete to tavrixSetAside. The temporary name depends on the target alone, so two calls
 * for one target must not overlap.
 */
#include "core/files/previous_generation.h"

#include "core/files/atomic_file.h"
#include "core/files/regular_file.h"
#include "core/files/set_aside_file.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrix {

namespace {

// The length of the opened file as the system gives it now.
qint64 openedLength(QFile& file) {
#if defined(_WIN32)
    return file.size();
#else
    struct stat info {};
    return ::fstat(file.handle(), &info) == 0 ? static_cast<qint64>(info.st_size) : -1;
#endif
}

QString systemReason(int code) { return QString::fromStdString(std::generic_category().message(code)); }

}  // namespace

bool tavrixClearTemporaryName(const QString& path, QString* error, const TavrixSetAsideNote& noteSetAside) {
    const QFileInfo leftover(path);
    // exists() follows links and answers false for one whose target is gone; isSymLink() catches
    // that link, which still occupies the name.
    if (!leftover.isSymLink() && !leftover.exists()) return true;
    if (QFile::remove(path)) return true;
    const QString aside = tavrixSetAside(path);
    if (!aside.isEmpty()) {
        if (noteSetAside) noteSetAside(path, aside);
        return true;
    }
    *error = path + QStringLiteral(": could not remove the previous file");
    return false;
}

QString tavrixPreviousGenerationTemporary(const QString& to) { return to + QStringLiteral(".tmp"); }

bool tavrixCopyPreviousGeneration(const QString& from, const QString& to, QString* error,
                                  const TavrixSetAsideNote& noteSetAside) {
    QFile in(from);
    QString why;
    if (!tavrixOpenForReading(in, &why)) {
        *error = from + QStringLiteral(": ") + why;
        return false;
    }
    const qint64 length = openedLength(in);
    if (length < 0) {
        *error = from + QStringLiteral(": ") + systemReason(errno);
        return false;
    }
    const QString temporary = tavrixPreviousGenerationTemporary(to);
    if (!tavrixClearTemporaryName(temporary, error, noteSetAside)) return false;
    QFile out(temporary);
    // NewOnly makes the open fail if something took the name after it was freed, rather than write
    // into it.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = temporary + QStringLiteral(": ") + out.errorString();
        return false;
    }
    // The message is built before this runs, so errorString() is read before close() and remove()
    // can change it. Closing comes first because Windows may refuse to delete an open file.
    const auto fail = [&](const QString& why) {
        out.close();
        QFile::remove(temporary);
        *error = why;
        return false;
    };
    // Between 1 byte and 1 MiB: a length of 0 skips the loop and gives an empty copy, while 2.5
    // MiB is asked for as 1 MiB, 1 MiB and 0.5 MiB when each read is filled.
    QByteArray chunk(static_cast<qsizetype>(std::clamp<qint64>(length, 1, 1 << 20)), Qt::Uninitialized);
    for (qint64 left = length; left > 0;) {
        const qint64 got = in.read(chunk.data(), std::min<qint64>(chunk.size(), left));
        if (got < 0) return fail(from + QStringLiteral(": ") + in.errorString());
        if (got == 0) return fail(from + QStringLiteral(": the file became shorter while it was copied"));
        if (out.write(chunk.constData(), got) != got) return fail(temporary + QStringLiteral(": ") + out.errorString());
        left -= got;
    }
    if (!tavrixSyncFile(out)) return fail(temporary + QStringLiteral(": ") + out.errorString());
    out.close();
    if (!replaceFileDurably(temporary, to)) {
        // Saved at once, since removing the temporary can overwrite errno.
        const int code = errno;
        QFile::remove(temporary);
        *error = to + QStringLiteral(": rename: ") + systemReason(code);
        return false;
    }
    return true;
}

bool tavrixLinkPreviousGeneration(const QString& from, const QString& to, const TavrixSetAsideNote& noteSetAside) {
#if defined(_WIN32)
    (void)from;
    (void)to;
    (void)noteSetAside;
    return false;
#else
    const QByteArray source = QFile::encodeName(from);
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link is turned down even when it leads to a
    // regular file.
    if (::lstat(source.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const QString temporary = tavrixPreviousGenerationTemporary(to);
    QString ignored;
    if (!tavrixClearTemporaryName(temporary, &ignored, noteSetAside)) return false;
    if (::link(source.constData(), QFile::encodeName(temporary).constData()) != 0) return false;
    if (!replaceFileDurably(temporary, to)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
#endif
}

}  // namespace tavrix
