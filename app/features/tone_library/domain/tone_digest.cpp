#include "features/tone_library/domain/tone_digest.h"

namespace tavrix {

void ToneSha256::add(const void* data, std::size_t size) { hash_.update(data, size); }

std::string ToneSha256::hex() const {
    TavrixSha256 copy = hash_;  // finishing ends a hash; this one may go on
    return TavrixSha256::hex(copy.finish());
}

std::string toneSha256Hex(const void* data, std::size_t size) { return TavrixSha256::hexOf(data, size); }

}  // namespace tavrix
