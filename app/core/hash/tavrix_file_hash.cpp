/*
 * Feeds a file's content to SHA-256 in pieces of up to 1 MiB, showing each piece to an optional
 * sink on the way; tavrixHashFile opens through the gate, then leaves the reading to
 * tavrixHashOpenFile.
 */
#include "core/hash/tavrix_file_hash.h"

#include "core/files/regular_file.h"
#include "core/hash/tavrix_sha256.h"

#include <QByteArray>
#include <QFile>

#include <cstddef>

namespace tavrix {
namespace {

// Large enough that a file of hundreds of megabytes costs few reads, small enough to sit on any thread.
constexpr qint64 kFileHashChunkBytes = 1 << 20;

}  // namespace

TavrixFileHash tavrixHashOpenFile(QFile& file, const TavrixFileChunkSink& eachChunk) {
    TavrixFileHash out;
    out.opened = true;
    TavrixSha256 hash;
    QByteArray chunk(kFileHashChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), kFileHashChunkBytes);
        // Returning before finish() leaves `hex` absent, so the digest of a partly read file never
        // gets out.
        if (got < 0) {
            out.why = file.errorString();
            return out;
        }
        if (got == 0) break;
        if (eachChunk) eachChunk(chunk.constData(), got);
        hash.update(chunk.constData(), static_cast<std::size_t>(got));
    }
    out.hex = TavrixSha256::hex(hash.finish());
    return out;
}

TavrixFileHash tavrixHashFile(const QString& path, const TavrixFileChunkSink& eachChunk) {
    QFile file(path);
    TavrixFileHash out;
    // `opened` is still false here, which is how callers tell a failed open from a failed read.
    if (!tavrixOpenForReading(file, &out.why)) return out;
    return tavrixHashOpenFile(file, eachChunk);
}

}  // namespace tavrix
