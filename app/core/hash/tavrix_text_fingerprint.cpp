/*
 * Computes xxHash64 with a seed of zero, as a number or as fixed-width hexadecimal text. Texts of
 * 32 bytes or more go through four parallel lanes that are then merged; shorter ones start from a
 * constant. Both paths share the tail steps and the final mix. Changing a constant, a rotation or
 * the order of steps changes the results, so stored fingerprints would no longer match.
 */
#include "core/hash/tavrix_text_fingerprint.h"

#include <cstdio>
#include <cstring>

namespace tavrix {

namespace {

// The xxHash64 construction: four lanes over 32-byte stripes, then the tail and a final mix.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// `r` must stay within 1 to 63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t fingerprintRotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Little-endian whatever the processor, so a fingerprint written on one machine holds on another.
std::uint64_t fingerprintLoad64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}
std::uint64_t fingerprintLoad32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

std::uint64_t fingerprintRound(std::uint64_t acc, std::uint64_t word) {
    // Unsigned arithmetic wraps modulo 2^64 here and throughout, and the hash depends on it.
    acc += word * kPrime2;
    return fingerprintRotl(acc, 31) * kPrime1;
}

std::uint64_t fingerprintMerge(std::uint64_t acc, std::uint64_t lane) {
    acc ^= fingerprintRound(0, lane);
    return acc * kPrime1 + kPrime4;
}

}  // namespace

std::uint64_t tavrixTextFingerprint(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    const unsigned char* const end = p + size;
    std::uint64_t h;
    if (size >= 32) {
        std::uint64_t v1 = kPrime1 + kPrime2, v2 = kPrime2, v3 = 0, v4 = 0 - kPrime1;
        // Only whole stripes are taken. For 70 bytes `last` is at offset 38, so stripes start at 0
        // and 32, and the 6 bytes left go to the tail as one 4-byte word and two single bytes.
        for (const unsigned char* const last = end - 32; p <= last; p += 32) {
            v1 = fingerprintRound(v1, fingerprintLoad64(p));
            v2 = fingerprintRound(v2, fingerprintLoad64(p + 8));
            v3 = fingerprintRound(v3, fingerprintLoad64(p + 16));
            v4 = fingerprintRound(v4, fingerprintLoad64(p + 24));
        }
        h = fingerprintRotl(v1, 1) + fingerprintRotl(v2, 7) + fingerprintRotl(v3, 12) + fingerprintRotl(v4, 18);
        h = fingerprintMerge(h, v1);
        h = fingerprintMerge(h, v2);
        h = fingerprintMerge(h, v3);
        h = fingerprintMerge(h, v4);
    } else {
        h = kPrime5;
    }
    // The full length goes in, not just what the tail has left.
    h += size;
    for (; p + 8 <= end; p += 8) h = fingerprintRotl(h ^ fingerprintRound(0, fingerprintLoad64(p)), 27) * kPrime1 + kPrime4;
    // At most 7 bytes remain after the 8-byte steps, so one 4-byte step is enough.
    if (p + 4 <= end) {
        h = fingerprintRotl(h ^ (fingerprintLoad32(p) * kPrime1), 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p < end; ++p) h = fingerprintRotl(h ^ (*p * kPrime5), 11) * kPrime1;
    // Shifts and multiplications spread the high bits into the low ones, so the last bytes read
    // affect the whole result.
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

std::string tavrixTextFingerprintHex(std::string_view text) {
    // Sixteen digits and the terminating null; %016llx keeps leading zeros, so the width is
    // constant.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tavrixTextFingerprint(text)));
    return hex;
}

}  // namespace tavrix
