// SHA-256 over bytes in memory or in pieces, by libcrypto. Packs, libraries and the song cache hash
// hundreds of megabytes at a time, and libcrypto picks the processor's SHA instructions itself.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrix {

class TavrixSha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    TavrixSha256();
    // A copy goes on from the same point, so a running hash can be read without ending it.
    TavrixSha256(const TavrixSha256& other);
    TavrixSha256& operator=(const TavrixSha256& other);
    ~TavrixSha256();

    void update(const void* data, std::size_t size);
    // Ends the hash; the object starts over afterwards.
    Digest finish();

    static Digest of(const void* data, std::size_t size);
    // Lower-case hexadecimal, 64 characters.
    static std::string hexOf(const void* data, std::size_t size);
    static std::string hex(const Digest& digest);

private:
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const;
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
};

}  // namespace tavrix
