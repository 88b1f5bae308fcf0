#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <string_view>

class QFile;

namespace tavrix {

// Flushes `file` (open for writing) and has the system put its bytes on disk. False when either
// step failed. [any thread]
bool tavrixSyncFile(QFile& file);

// Runs after the new content is safely on disk under "<path>.tmp" and before it replaces `path`
// (a store that keeps the previous generation copies it aside here). Returning false stops the
// write, leaving `path` untouched; `error` says why.
using BeforeReplace = std::function<bool(QString* error)>;

// Replaces `path` with `bytes` so that a reader sees either the old or the new content, never a
// mix: the bytes go to "<path>.tmp" (a leftover or a link planted under that name is removed,
// never written through), are flushed and synced, then renamed onto the target, and the folder is
// synced. Returns false (the old file untouched) when any step fails; `error` says why.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                         const BeforeReplace& beforeReplace = {});

// Gives the new content piece by piece to `write`, which answers false once a write failed (the
// pieces after it are not wanted).
using ContentPieces = std::function<void(const std::function<bool(std::string_view piece)>& write)>;
// writeFileAtomically of content made while it is written, so a file of tens of megabytes is never
// held whole. An exception from `pieces` leaves the old file untouched and passes on.
bool writeFileAtomicallyInPieces(const QString& path, const ContentPieces& pieces, QString* error = nullptr,
                                 const BeforeReplace& beforeReplace = {});

// Creates `path` anew with exactly `bytes`, synced to disk. Whatever is under the name (a leftover
// file, or a symbolic link, dangling or not) is removed first, never written through. Returns
// false when any step fails; `error` says why (without the path).
bool writeNewFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Moves `from` onto `to`, replacing what is there; a symbolic link at `to` is replaced itself,
// never followed.
bool replaceFile(const QString& from, const QString& to);

// replaceFile made durable: on Windows writing through, elsewhere syncing the folder after the
// rename. False, with the system's error number left as the rename set it, when it failed.
bool replaceFileDurably(const QString& from, const QString& to);

// Test seam: runs on the writing thread just before every durable replace of the process (the
// moment a store's write takes effect) with the file it replaces; none unless a test sets one
// before any write starts. A test stops the process there.
using TavrixBeforeReplaceHook = void (*)(const QString& to);
void tavrixSetBeforeReplaceForTest(TavrixBeforeReplaceHook hook);

}  // namespace tavrix
