/*
 * Builds WAV files as byte strings, from single little-endian fields up to a whole file, and makes
 * a repeatable test signal to put in them. wav joins fmtContent and encode through chunk and riff;
 * tests that need a broken or unusual file call those pieces themselves. The writers don't check
 * their arguments, so impossible headers can be made on purpose.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tavrix::wav_ir_test {

// Little WAV writers for the analysis, inspection and conversion tests.

inline void putLe(std::string& out, std::uint64_t value, int bytes) {
    // Keeps only the low bytes of the value, so a negative number comes out in two's complement:
    // -1 in 4 bytes is FF FF FF FF.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A `declared` of zero or more replaces the real size in the header, to make chunks that lie about
// their length.
inline std::string chunk(const std::string& id, const std::string& content, std::int64_t declared = -1) {
    std::string out = id;
    putLe(out, declared < 0 ? content.size() : static_cast<std::uint64_t>(declared), 4);
    out += content;
    // Chunks start at even offsets; the pad byte is not counted in the size.
    if (content.size() % 2 == 1) out.push_back('\0');
    return out;
}

inline std::string fmtContent(int code, int channels, int rate, int bits, int extensibleSub = -1) {
    std::string f;
    // With a sub-format given, `code` is not written and the real format stands further on.
    putLe(f, extensibleSub >= 0 ? 0xFFFE : code, 2);
    putLe(f, channels, 2);
    putLe(f, rate, 4);
    putLe(f, static_cast<std::uint64_t>(rate) * channels * (bits / 8), 4);
    putLe(f, channels * (bits / 8), 2);
    putLe(f, bits, 2);
    if (extensibleSub >= 0) {
        // Counts the bytes after this field: 2 + 4 + 2 + 14 = 22, for 40 bytes in all.
        putLe(f, 22, 2);
        putLe(f, bits, 2);
        putLe(f, 0, 4);
        putLe(f, extensibleSub, 2);
        f += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    return f;
}

inline std::string riff(const std::string& chunks) {
    std::string out = "RIFF";
    // The RIFF size covers the four bytes of "WAVE" and the chunks, but not the first 8 bytes.
    putLe(out, 4 + chunks.size(), 4);
    return out + "WAVE" + chunks;
}

// Samples (per frame, channels interleaved) encoded as the format says; values are -1..1 reals.
inline std::string encode(const std::vector<double>& values, int code, int bits) {
    std::string out;
    for (const double v : values) {
        if (code == 3 && bits == 32) {
            const float f = static_cast<float>(v);
            std::uint32_t u = 0;
            std::memcpy(&u, &f, 4);
            putLe(out, u, 4);
        } else if (code == 3) {
            std::uint64_t u = 0;
            std::memcpy(&u, &v, 8);
            putLe(out, u, 8);
        } else if (bits == 8) {
            // 8-bit WAV samples are unsigned with silence at 128.
            putLe(out, static_cast<std::uint64_t>(std::lround(std::clamp(v * 128.0 + 128.0, 0.0, 255.0))), 1);
        } else {
            const double scale = std::ldexp(1.0, bits - 1);
            // The positive side ends one step lower: at 16 bits, 1.0 becomes 32767 and -1.0
            // becomes -32768.
            const double top = scale - 1.0;
            const auto i = static_cast<std::int64_t>(std::llround(std::clamp(v * scale, -scale, top)));
            putLe(out, static_cast<std::uint64_t>(i), bits / 8);
        }
    }
    return out;
}

inline std::string wav(const std::vector<double>& values, int code, int channels, int rate, int bits,
                       const std::string& before = {}, const std::string& after = {}) {
    return riff(chunk("fmt ", fmtContent(code, channels, rate, bits)) + before +
                chunk("data", encode(values, code, bits)) + after);
}

// A decaying noise-like response with its onset at `onset`, deterministic.
inline std::vector<double> response(std::size_t frames, std::size_t onset = 0, double level = 0.5) {
    std::vector<double> out(frames, 0.0);
    std::uint32_t seed = 12345;
    for (std::size_t i = onset; i < frames; ++i) {
        // Unsigned arithmetic wraps at 32 bits, so each run gives the same sequence.
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / 16777216.0 * 2.0 - 1.0;
        out[i] = level * noise * std::exp(-static_cast<double>(i - onset) / 2000.0);
    }
    // Fixes the onset at full `level`, which also makes it the peak, since later samples have
    // decayed. An onset past the end leaves silence.
    if (onset < frames) out[onset] = level;
    return out;
}

}  // namespace tavrix::wav_ir_test
