/*
 * Turns a missing digest into an exception whose wording tells a file that would not open from one
 * that failed while being read.
 */
#include "features/songs/infrastructure/song_file_hash.h"

#include "core/hash/tavrix_file_hash.h"

#include <stdexcept>

namespace tavrix {

QString computeFileHash(const QString& path) {
    const TavrixFileHash hashed = tavrixHashFile(path);
    if (!hashed.hex)
        throw std::runtime_error((hashed.opened ? "falha ao ler " : "nao foi possivel ler ") + path.toStdString() + ": " +
                                 hashed.why.toStdString());
    return QString::fromStdString(*hashed.hex);
}

}  // namespace tavrix
