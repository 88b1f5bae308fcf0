// SHA-256 over bytes in memory or in pieces. Packs, libraries and the song cache hash hundreds of
// megabytes at a time, so the block function uses the processor's SHA instructions when it has
// them and a portable one otherwise; both give the same digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrix {

class TavrixSha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    TavrixSha256();
    void update(const void* data, std::size_t size);
    // Ends the hash; the object starts over afterwards.
    Digest finish();

    static Digest of(const void* data, std::size_t size);
    // Lower-case hexadecimal, 64 characters.
    static std::string hexOf(const void* data, std::size_t size);
    static std::string hex(const Digest& digest);

    // Whether the processor's SHA instructions are in use (for the benchmark's label).
    static bool usesShaInstructions();
    // Forces the portable block function, so tests can compare both on one machine.
    static void forcePortableForTesting(bool portable);

private:
    void reset();

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace tavrix
