#include "features/tone_library/domain/tone_digest.h"

#include <QByteArrayView>

#include <algorithm>

namespace tavrix {

void ToneSha256::add(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    // QByteArrayView takes a qsizetype; pieces keep any size in range.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    while (size > 0) {
        const std::size_t n = std::min(size, kPiece);
        hash_.addData(QByteArrayView(bytes, static_cast<qsizetype>(n)));
        bytes += n;
        size -= n;
    }
}

std::string ToneSha256::hex() const { return hash_.result().toHex().toStdString(); }

std::string toneSha256Hex(const void* data, std::size_t size) {
    ToneSha256 hash;
    hash.add(data, size);
    return hash.hex();
}

}  // namespace tavrix
