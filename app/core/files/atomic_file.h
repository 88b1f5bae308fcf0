#pragma once

#include <QByteArray>
#include <QString>

namespace tavrix {

// Replaces `path` with `bytes` so that a reader sees either the old or the new content, never a
// mix: the bytes go to "<path>.tmp", are flushed and synced, then renamed onto the target, and the
// folder is synced. Returns false (the old file untouched) when any step fails; `error` says why.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Moves `from` onto `to`, replacing what is there; a symbolic link at `to` is replaced itself,
// never followed.
bool replaceFile(const QString& from, const QString& to);

}  // namespace tavrix
