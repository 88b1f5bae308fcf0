#pragma once

#include "core/hash/tavrix_sha256.h"

#include <cstddef>
#include <string>

namespace tavrix {

// The SHA-256 the analyses name content by, fed in pieces; the one place that picks the hasher,
// so a faster one can take its place without touching the analyses. [any thread]
class ToneSha256 {
public:
    void add(const void* data, std::size_t size);
    // 64 lower-case hexadecimal digits of everything added.
    std::string hex() const;

private:
    TavrixSha256 hash_;
};

std::string toneSha256Hex(const void* data, std::size_t size);

}  // namespace tavrix
