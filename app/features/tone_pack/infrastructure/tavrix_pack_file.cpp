#include "features/tone_pack/infrastructure/tavrix_pack_file.h"

#include "core/files/regular_file.h"
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/domain/tavrix_zip.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tavrix {

QByteArray tavrixReadPackFile(const QString& path) {
    constexpr qint64 kLimit = tavrix_zip_detail::kMaxArchiveBytes;
    const std::string tooLarge = "Arquivo grande demais para um pacote TAVRIX.";
    if (QFileInfo(path).isDir()) throw TavrixPackFileError(path.toStdString() + ": é uma pasta");
    // Only a regular file: a FIFO without a writer would block the read for good.
    QFile file(path);
    QString why;
    if (!tavrixOpenForReading(file, &why)) throw TavrixPackFileError(path.toStdString() + ": " + why.toStdString());
    // The size said up front bounds the read; a file growing meanwhile is read until one byte past
    // the limit at most.
    if (file.size() > kLimit) throw TavrixPackException(tooLarge);
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(std::min(file.size(), kLimit) + 1));
    constexpr qint64 kChunk = 1 << 20;
    while (bytes.size() <= kLimit) {
        const qint64 want = std::min(kChunk, kLimit + 1 - bytes.size());
        const qsizetype before = bytes.size();
        bytes.resize(before + static_cast<qsizetype>(want));
        const qint64 got = file.read(bytes.data() + before, want);
        if (got < 0) {
            throw TavrixPackFileError(path.toStdString() + ": " + file.errorString().toStdString());
        }
        bytes.resize(before + static_cast<qsizetype>(got));
        if (got == 0) break;
    }
    if (bytes.size() > kLimit) throw TavrixPackException(tooLarge);
    return bytes;
}

}  // namespace tavrix
