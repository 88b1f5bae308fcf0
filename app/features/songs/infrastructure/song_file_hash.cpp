#include "features/songs/infrastructure/song_file_hash.h"

#include "core/files/regular_file.h"
#include "core/hash/tavrix_sha256.h"

#include <QFile>

#include <stdexcept>

namespace tavrix {

QString computeFileHash(const QString& path) {
    QFile file(path);
    QString why;
    if (!tavrixOpenForReading(file, &why))
        throw std::runtime_error("nao foi possivel ler " + path.toStdString() + ": " + why.toStdString());
    TavrixSha256 hash;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0)
            throw std::runtime_error("falha ao ler " + path.toStdString() + ": " + file.errorString().toStdString());
        if (n == 0) break;
        hash.update(chunk.constData(), static_cast<std::size_t>(n));
    }
    return QString::fromStdString(TavrixSha256::hex(hash.finish()));
}

}  // namespace tavrix
