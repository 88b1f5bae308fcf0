#pragma once

#include <QString>

#include <functional>

namespace tavrix {

// Told that what was found under `path` (a folder) was moved to `aside` (see tavrixSetAside).
using TavrixSetAsideNote = std::function<void(const QString& path, const QString& aside)>;

// Frees `path` for a file created anew: a leftover file, link or FIFO is removed (never written
// through); a folder, which may hold something, is set aside whole and `noteSetAside` told. False
// with `error` (naming the path) when the name stays taken. [any thread]
bool tavrixClearTemporaryName(const QString& path, QString* error, const TavrixSetAsideNote& noteSetAside = {});

// The temporary name the previous generation kept under `to` is made under: "<to>.tmp".
QString tavrixPreviousGenerationTemporary(const QString& to);

// Keeps the previous generation of `from` under `to`: copied a piece at a time into a temporary
// created anew, synced, then renamed over `to`, so a copy that fails or is killed half-way leaves
// `to` as it was. Only the length `from` had when it was opened is copied (a file that reads on
// past it, as a device does, is not followed); one that ends before it is not a finished copy.
// False with `error` (naming the file at fault) when any step fails; the temporary is removed
// then. [any thread]
bool tavrixCopyPreviousGeneration(const QString& from, const QString& to, QString* error,
                                  const TavrixSetAsideNote& noteSetAside = {});

// The same without copying where the system allows: `from` itself is linked under the temporary
// name and renamed over `to`. Only for a file that is replaced whole, never written in place: the
// two names share its content. False (nothing left behind) when `from` is not a regular file of
// its own name or cannot be linked, and always on Windows; the copy is made then. [any thread]
bool tavrixLinkPreviousGeneration(const QString& from, const QString& to, const TavrixSetAsideNote& noteSetAside = {});

}  // namespace tavrix
