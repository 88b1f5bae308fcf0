/*
 * Writes files so that a reader of the target finds either the old content or the complete new
 * one. In both platform branches writeFileAtomicallyInPieces clears "<path>.tmp", creates it anew,
 * writes and syncs the pieces, runs beforeReplace and only then calls replaceFileDurably. The
 * temporary name depends on the target alone, so writes to one path must take turns. writeNewFile
 * works directly under the final name without that guarantee: a failure midway leaves the previous
 * file already gone. The test hook is the only state shared between calls.
 */
#include "core/files/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <atomic>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tavrix {

namespace {

// The release store and acquire load let the writing thread see whatever a test prepared before
// setting the hook.
std::atomic<TavrixBeforeReplaceHook> beforeReplaceForTest{nullptr};

void passBeforeReplace(const QString& to) {
    // Loaded once into a local, so the pointer tested is the pointer called.
    if (const TavrixBeforeReplaceHook hook = beforeReplaceForTest.load(std::memory_order_acquire)) hook(to);
}

}  // namespace

void tavrixSetBeforeReplaceForTest(TavrixBeforeReplaceHook hook) { beforeReplaceForTest.store(hook, std::memory_order_release); }

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error, const BeforeReplace& beforeReplace) {
    // The lambda may hold `bytes` by reference because it is called before this returns. It
    // ignores the answer of `write`, since the callee remembers a failed write itself.
    return writeFileAtomicallyInPieces(
        path, [&bytes](const auto& write) { write(std::string_view(bytes.constData(), size_t(bytes.size()))); }, error,
        beforeReplace);
}

#if defined(_WIN32)

bool writeFileAtomicallyInPieces(const QString& path, const ContentPieces& pieces, QString* error,
                                 const BeforeReplace& beforeReplace) {
    const QString temporary = path + QStringLiteral(".tmp");
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        QFile::remove(temporary);
        return false;
    };
    // Removing first (a link is removed itself) and then creating anew never writes through
    // whatever was planted under the temporary name.
    if (QFile::exists(temporary) && !QFile::remove(temporary)) return fail(temporary + QStringLiteral(": remove"));
    {
        // The inner scope closes the file before the move below, because Windows does not rename a
        // file that is still open this way.
        QFile out(temporary);
        // NewOnly makes the open fail if something has appeared under the name since the removal.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return fail(temporary + QStringLiteral(": ") + out.errorString());
        bool written = true;
        try {
            pieces([&out, &written](std::string_view piece) {
                // Once false it stays false, so pieces after a failed one are not written even if
                // `pieces` ignores the answer.
                written = written && out.write(piece.data(), qint64(piece.size())) == qint64(piece.size());
                return written;
            });
        } catch (...) {
            out.close();
            QFile::remove(temporary);
            throw;
        }
        if (!written || !out.flush()) return fail(temporary + QStringLiteral(": ") + out.errorString());
        // flush() only hands Qt's buffer to the system; this call puts it on disk, and must do so
        // before the move makes the content visible.
        if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(out.handle()))))
            return fail(temporary + QStringLiteral(": flush"));
    }
    if (beforeReplace) {
        QString why;
        if (!beforeReplace(&why)) return fail(why);
    }
    if (!replaceFileDurably(temporary, path)) return fail(path + QStringLiteral(": rename"));
    return true;
}

bool replaceFile(const QString& from, const QString& to) {
    return ::MoveFileExW(reinterpret_cast<const wchar_t*>(from.utf16()), reinterpret_cast<const wchar_t*>(to.utf16()),
                         MOVEFILE_REPLACE_EXISTING) != 0;
}

bool replaceFileDurably(const QString& from, const QString& to) {
    passBeforeReplace(to);
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk, so no folder
    // sync follows as in the other branch.
    return ::MoveFileExW(reinterpret_cast<const wchar_t*>(from.utf16()), reinterpret_cast<const wchar_t*>(to.utf16()),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

#else

namespace {

// Builds the text from errno, so the error of the failed step must still be there when this is
// called.
bool fail(QString* error, const QString& what) {
    if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

}  // namespace

bool writeFileAtomicallyInPieces(const QString& path, const ContentPieces& pieces, QString* error,
                                 const BeforeReplace& beforeReplace) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";
    // A leftover of an interrupted write, or a link planted under that name, is removed rather than
    // opened: writing through a link would change whatever file it names.
    if (::unlink(temporary.constData()) != 0 && errno != ENOENT) {
        return fail(error, QStringLiteral("unlink ") + QFile::decodeName(temporary));
    }
    // O_EXCL refuses a name that has reappeared since the unlink, a link included. The mode stays
    // with the file through the rename, so the target ends up readable and writable by its owner
    // at most, whatever mode the old file had.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error, QStringLiteral("open ") + QFile::decodeName(temporary));
    // Kept apart from errno, which code in `pieces` may change before the check below.
    int writeError = 0;
    const auto write = [fd, &writeError](std::string_view piece) {
        const char* data = piece.data();
        size_t left = piece.size();
        while (left > 0 && writeError == 0) {
            // The system may take fewer bytes than asked: if 4096 of 10000 are written, the loop
            // goes on with the remaining 5904. An interrupted call is repeated with the same
            // bytes.
            const ssize_t written = ::write(fd, data, left);
            if (written < 0) {
                if (errno != EINTR) writeError = errno;
                continue;
            }
            data += written;
            left -= static_cast<size_t>(written);
        }
        return writeError == 0;
    };
    try {
        pieces(write);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.constData());
        // The caller gets the exception itself, and `error` is left as it was.
        throw;
    }
    if (writeError != 0) {
        ::close(fd);
        ::unlink(temporary.constData());
        errno = writeError;
        return fail(error, QStringLiteral("write"));
    }
    // The content must be on disk before the rename; otherwise a power loss could leave the new
    // name pointing at missing or partial data.
    if (::fsync(fd) != 0) {
        // close and unlink may overwrite errno, so it is saved here and put back for fail().
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        errno = saved;
        return fail(error, QStringLiteral("fsync"));
    }
    // Checked because some file systems, network ones among them, report a failed write only on
    // close.
    if (::close(fd) != 0) {
        ::unlink(temporary.constData());
        return fail(error, QStringLiteral("close"));
    }
    if (beforeReplace) {
        QString why;
        if (!beforeReplace(&why)) {
            ::unlink(temporary.constData());
            if (error) *error = why;
            return false;
        }
    }
    // Gives the same name as `temporary`, which is already in the system's encoding while this
    // call takes a QString.
    if (!replaceFileDurably(path + QStringLiteral(".tmp"), path)) {
        const int saved = errno;
        ::unlink(temporary.constData());
        errno = saved;
        return fail(error, QStringLiteral("rename"));
    }
    return true;
}

bool replaceFile(const QString& from, const QString& to) {
    // rename swaps the name in one step, but only within one file system; keeping the temporary
    // beside the target ensures that.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool replaceFileDurably(const QString& from, const QString& to) {
    passBeforeReplace(to);
    // Returning before the folder is opened keeps errno as the rename left it, and the caller
    // above reads it.
    if (!replaceFile(from, to)) return false;
    // Make the rename itself durable.
    const QByteArray folder = QFile::encodeName(QFileInfo(to).absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so the answer tells of the rename alone and a folder that
    // cannot be opened does not change it.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

#endif

bool writeNewFile(const QString& path, const QByteArray& bytes, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // QFileInfo::exists follows a link, so a dangling one needs isSymLink to be seen at all.
    const QFileInfo existing(path);
    // QFile::remove deletes a link itself and leaves the file it points to.
    if ((existing.isSymLink() || existing.exists()) && !QFile::remove(path))
        return fail(QStringLiteral("could not remove the previous file"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return fail(out.errorString());
    // A full count from write() may mean only that Qt buffered the bytes, so flush() has to
    // succeed as well.
    if (out.write(bytes) != bytes.size() || !out.flush()) return fail(out.errorString());
#if defined(_WIN32)
    if (::_commit(out.handle()) != 0) return fail(QStringLiteral("flush"));
#else
    if (::fsync(out.handle()) != 0) return fail(QStringLiteral("fsync: ") + QString::fromLocal8Bit(std::strerror(errno)));
#endif
    out.close();
    return true;
}

bool tavrixSyncFile(QFile& file) {
    // Has to come first: the system call below knows nothing of bytes still in Qt's buffer. The
    // file stays open for the caller.
    if (!file.flush()) return false;
#if defined(_WIN32)
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

}  // namespace tavrix
