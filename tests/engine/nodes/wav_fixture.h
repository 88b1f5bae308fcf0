/*
 * Puts together WAV data in memory and gives tests a folder to write it to. Each appending call
 * returns the builder, so a file is written as a chain in the order of its bytes, usually header,
 * fmt and a data chunk. Sizes and order are not checked, which is what makes broken files
 * possible.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

// Builds WAV files byte by byte for loader tests, including malformed ones.
namespace tavrix::testing {

class WavBytes {
public:
    WavBytes& raw(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    // Little-endian, low byte first: 0x1234 becomes 34 12. Bits above the lowest 16 are dropped.
    WavBytes& u16(uint32_t v) {
        bytes_.push_back(static_cast<uint8_t>(v & 0xFF));
        bytes_.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        return *this;
    }
    WavBytes& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    WavBytes& f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    WavBytes& zeros(size_t count) {
        bytes_.insert(bytes_.end(), count, 0);
        return *this;
    }
    // "RIFF", a size (left 0: the loader ignores it), "WAVE".
    WavBytes& header() { return raw("RIFF").u32(0).raw("WAVE"); }
    // For 44100 Hz, 2 channels and 16 bits this gives 176400 bytes per second and 4 per frame. A
    // chunkSize below 16 changes only the declared size; 16 bytes are still written.
    WavBytes& fmt(uint32_t audioFormat, uint32_t channels, uint32_t rate, uint32_t bits, uint32_t chunkSize = 16) {
        raw("fmt ").u32(chunkSize).u16(audioFormat).u16(channels).u32(rate);
        u32(rate * channels * (bits / 8)).u16(channels * (bits / 8)).u16(bits);
        if (chunkSize > 16) zeros(chunkSize - 16);
        return *this;
    }
    // Writes the declared size alone, so it may differ from the samples that follow.
    WavBytes& dataHeader(uint32_t declaredSize) { return raw("data").u32(declaredSize); }
    WavBytes& pcm16Data(const std::vector<int16_t>& samples) {
        dataHeader(static_cast<uint32_t>(samples.size() * 2));
        for (int16_t s : samples) u16(static_cast<uint16_t>(s));
        return *this;
    }
    WavBytes& floatData(const std::vector<float>& samples) {
        dataHeader(static_cast<uint32_t>(samples.size() * 4));
        for (float s : samples) f32(s);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    void writeTo(const std::filesystem::path& path) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }

private:
    std::vector<uint8_t> bytes_;
};

// A fresh folder under the system temporary folder, removed with the object.
class TempFolder {
public:
    explicit TempFolder(const std::string& stem) {
        static int counter = 0;
        // The process id keeps test programs running side by side apart, the counter keeps objects
        // within one program apart.
        path_ = std::filesystem::temp_directory_path() /
                (stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The error code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tavrix::testing
