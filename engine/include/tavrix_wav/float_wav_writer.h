// The one form of every WAV file the engine, the app and the tools write: 32-bit IEEE float samples,
// little-endian, interleaved, behind the plain header (a 16-byte format chunk, then the data chunk),
// with room for chunks of the writer's own between the two. Header-only, without Qt and without
// the engine's other code, so that the engine library, the app and the stand-alone tools write the
// same bytes without linking each other. [any thread]
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tavrix {

inline constexpr std::size_t kFloatWavHeaderBytes = 44;

namespace float_wav_detail {

inline void put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace float_wav_detail

// The header in front of `dataBytes` bytes of samples: kFloatWavHeaderBytes, and `chunksBeforeData`
// (whole chunks, counted in the RIFF size) between the format chunk and the data chunk's head.
// The sizes wrap as 32-bit values; callers that may exceed them clamp or refuse first.
inline std::string floatWavHeader(std::uint32_t channels, std::uint32_t sampleRate, std::uint32_t dataBytes,
                                  std::string_view chunksBeforeData = {}) {
    using float_wav_detail::put;
    std::string out;
    out.reserve(kFloatWavHeaderBytes + chunksBeforeData.size());
    out += "RIFF";
    put(out, 36u + static_cast<std::uint32_t>(chunksBeforeData.size()) + dataBytes, 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 3, 2);  // IEEE float
    put(out, channels, 2);
    put(out, sampleRate, 4);
    put(out, sampleRate * channels * 4u, 4);  // bytes per second
    put(out, channels * 4u, 2);               // bytes per frame
    put(out, 32, 2);
    out += chunksBeforeData;
    out += "data";
    put(out, dataBytes, 4);
    return out;
}

// One sample as the data chunk holds it.
inline void putFloatWavSample(unsigned char* at, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xFF);
}

// A whole file of `count` interleaved samples.
inline std::string floatWavFile(const float* samples, std::size_t count, std::uint32_t channels, std::uint32_t sampleRate,
                                std::string_view chunksBeforeData = {}) {
    const auto dataBytes = static_cast<std::uint32_t>(count * 4);
    std::string out = floatWavHeader(channels, sampleRate, dataBytes, chunksBeforeData);
    const std::size_t head = out.size();
    out.resize(head + count * 4);
    auto* at = reinterpret_cast<unsigned char*>(out.data() + head);
    for (std::size_t i = 0; i < count; ++i) putFloatWavSample(at + 4 * i, samples[i]);
    return out;
}

}  // namespace tavrix
