/*
 * Converts WAV files to and from interleaved floats, and builds on that a source that plays loaded
 * samples and a sink that collects rendered ones. readWav decodes a whole file into a WavData,
 * which WavSource then serves by absolute frame index. WavSink needs setFormat before append or
 * underrun has any effect; it creates its file on the first frames and corrects the header's sizes
 * at each flush and on destruction. One mutex guards the sink's state: public methods take it,
 * while the Locked helpers and open rely on their caller holding it.
 */
#include "platform/simulated/wav_file.h"

#include "tavrix_wav/float_wav_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace winsim {
namespace {

uint32_t rd32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The size field has 32 bits, so the byte count is capped instead of wrapping. Stereo at 48000 Hz
// takes 384000 bytes per second and reaches the cap after about 3.1 hours.
void writeHeader(std::FILE* f, uint32_t channels, uint32_t rate, uint64_t frames) {
    const uint64_t dataBytes64 = frames * channels * 4;
    const uint32_t dataBytes = dataBytes64 > 0xFFFFFF00u ? 0xFFFFFF00u : static_cast<uint32_t>(dataBytes64);
    const std::string header = tavrix::floatWavHeader(channels, rate, dataBytes);
    std::fwrite(header.data(), 1, header.size(), f);
}

}  // namespace

// On failure sets error and leaves out untouched, since out is filled only after every check has
// passed.
bool readWav(const std::string& path, WavData& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    uint16_t tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    size_t pos = 12;
    // Walks the chunks in whatever order they come, skipping unknown ones. If fmt or data occurs
    // twice, the last one counts.
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = rd32(&bytes[pos + 4]);
        const size_t body = pos + 8;
        const size_t avail = bytes.size() - body;
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0) {
            if (size < 16 || avail < 16) {
                error = "short fmt chunk";
                return false;
            }
            tag = rd16(&bytes[body]);
            channels = rd16(&bytes[body + 2]);
            rate = rd32(&bytes[body + 4]);
            bits = rd16(&bytes[body + 14]);
            // The extensible format keeps its real tag in the first two bytes of the subformat
            // GUID, 24 bytes into the chunk.
            if (tag == 0xFFFE && size >= 40 && avail >= 40) tag = rd16(&bytes[body + 24]);
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            data = bytes.data() + body;  // body may be the end of the file (an empty data chunk)
            // A size larger than what remains, as in a truncated file, is cut to the bytes
            // present.
            dataSize = std::min<size_t>(size, avail);
        }
        // Chunks are padded to an even length: one at 12 with size 5 has its body at 20 and its
        // successor at 26.
        pos = body + size + (size & 1);
        if (pos < body) break;  // overflow
    }
    if (channels == 0 || rate == 0) {
        error = "missing or empty fmt chunk";
        return false;
    }
    if (!data) {
        error = "missing data chunk";
        return false;
    }
    const bool isFloat = tag == 3 && bits == 32;
    const bool isPcm = tag == 1 && (bits == 16 || bits == 24 || bits == 32);
    if (!isFloat && !isPcm) {
        error = "unsupported sample format (tag " + std::to_string(tag) + ", " + std::to_string(bits) + " bits)";
        return false;
    }
    const size_t bytesPer = bits / 8;
    // Rounds down, dropping a trailing partial frame: 10 bytes of 16-bit stereo give 2 frames.
    const size_t frames = dataSize / (bytesPer * channels);
    out.channels = channels;
    out.sampleRate = rate;
    out.samples.resize(frames * channels);
    for (size_t i = 0; i < frames * channels; ++i) {
        const uint8_t* p = data + i * bytesPer;
        float v = 0.0f;
        if (isFloat) {
            std::memcpy(&v, p, 4);
        } else if (bits == 16) {
            v = static_cast<float>(static_cast<int16_t>(rd16(p))) / 32768.0f;
        } else if (bits == 24) {
            int32_t s = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
            // Extends the sign of the 24-bit value: bytes FF FF FF give 16777215, which becomes
            // -1.
            if (s & 0x800000) s -= 0x1000000;
            v = static_cast<float>(s) / 8388608.0f;
        } else {
            v = static_cast<float>(static_cast<double>(static_cast<int32_t>(rd32(p))) / 2147483648.0);
        }
        out.samples[i] = v;
    }
    return true;
}

bool writeFloatWav(const std::string& path, const float* interleaved, uint64_t frames, uint32_t channels,
                   uint32_t sampleRate) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    writeHeader(f, channels, sampleRate, frames);
    std::fwrite(interleaved, sizeof(float), frames * channels, f);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

WavSource::WavSource(WavData data, std::vector<int> channelMap, bool loop)
    : data_(std::move(data)), map_(std::move(channelMap)), loop_(loop) {}

// Keeps no position of its own; frameIndex alone decides what is read. With 100 frames looping, 4
// frames from index 98 are 98, 99, 0, 1; without looping, the last two are silence. Output
// channels that are unmapped, mapped to a negative number or mapped beyond the data's channels are
// silent too.
void WavSource::fill(float* out, uint32_t frames, uint32_t channels, uint64_t frameIndex) {
    const uint64_t total = data_.frames();
    for (uint32_t i = 0; i < frames; ++i) {
        uint64_t f = frameIndex + i;
        const bool inside = total > 0 && (loop_ || f < total);
        if (loop_ && total > 0) f %= total;
        for (uint32_t c = 0; c < channels; ++c) {
            const int src = c < map_.size() ? map_[c] : -1;
            out[i * channels + c] = (inside && src >= 0 && static_cast<uint32_t>(src) < data_.channels)
                                        ? data_.samples[f * data_.channels + static_cast<uint32_t>(src)]
                                        : 0.0f;
        }
    }
}

// Without a path there is no file to hold the samples, so they are kept in memory regardless of
// keepInMemory.
WavSink::WavSink(std::string path, bool keepInMemory) : path_(std::move(path)), keep_(keepInMemory || path_.empty()) {}

WavSink::~WavSink() {
    std::lock_guard<std::mutex> lk(m_);
    flushLocked();
    if (file_) std::fclose(file_);
}

// The first format stays for the sink's lifetime, because file header and sample layout depend on
// it; later calls are ignored.
void WavSink::setFormat(uint32_t channels, uint32_t sampleRate) {
    std::lock_guard<std::mutex> lk(m_);
    if (channels_ == 0) {
        channels_ = channels;
        sampleRate_ = sampleRate;
    }
}

void WavSink::open() {
    if (file_ || path_.empty() || channels_ == 0) return;
    file_ = std::fopen(path_.c_str(), "wb");
    // Reserves the header's place with a count of zero; flushLocked overwrites it, which relies on
    // the header's length not depending on the count.
    if (file_) writeHeader(file_, channels_, sampleRate_, 0);
}

void WavSink::append(const float* interleaved, uint64_t frames) {
    std::lock_guard<std::mutex> lk(m_);
    appendLocked(interleaved, frames);
}

void WavSink::appendLocked(const float* interleaved, uint64_t frames) {
    if (channels_ == 0 || frames == 0) return;
    if (keep_) samples_.insert(samples_.end(), interleaved, interleaved + frames * channels_);
    open();
    if (file_) std::fwrite(interleaved, sizeof(float), frames * channels_, file_);
    frames_ += frames;
}

// Counts one underrun however long it is, and fills the gap with silence so later samples keep
// their place in time. The silence goes out in blocks of at most 65536 frames to bound the buffer:
// 100000 frames become 65536 and 34464.
void WavSink::underrun(uint64_t frames) {
    std::lock_guard<std::mutex> lk(m_);
    if (channels_ == 0 || frames == 0) return;
    ++underruns_;
    underrunFrames_ += frames;
    const std::vector<float> zeros(static_cast<size_t>(std::min<uint64_t>(frames, 1u << 16)) * channels_, 0.0f);
    uint64_t left = frames;
    while (left > 0) {
        const uint64_t n = std::min<uint64_t>(left, 1u << 16);
        // Not append, which would lock the already held, non-recursive mutex again.
        appendLocked(zeros.data(), n);
        left -= n;
    }
    lastUnderrunEnd_ = frames_;
}

void WavSink::flush() {
    std::lock_guard<std::mutex> lk(m_);
    flushLocked();
}

void WavSink::flushLocked() {
    if (!file_) return;
    const long end = std::ftell(file_);
    std::fseek(file_, 0, SEEK_SET);
    writeHeader(file_, channels_, sampleRate_, frames_);
    // Back to the end, or the next append would overwrite the first samples.
    std::fseek(file_, end, SEEK_SET);
    std::fflush(file_);
}

uint32_t WavSink::channels() const {
    std::lock_guard<std::mutex> lk(m_);
    return channels_;
}

// Includes the silence written for underruns.
uint64_t WavSink::frames() const {
    std::lock_guard<std::mutex> lk(m_);
    return frames_;
}

uint64_t WavSink::underruns() const {
    std::lock_guard<std::mutex> lk(m_);
    return underruns_;
}

uint64_t WavSink::underrunFrames() const {
    std::lock_guard<std::mutex> lk(m_);
    return underrunFrames_;
}

uint64_t WavSink::lastUnderrunEndFrame() const {
    std::lock_guard<std::mutex> lk(m_);
    return lastUnderrunEnd_;
}

// Returns a copy, so the caller can use it while rendering goes on; it is empty when the sink
// writes only to its file.
std::vector<float> WavSink::samples() const {
    std::lock_guard<std::mutex> lk(m_);
    return {samples_.begin(), samples_.end()};
}

}  // namespace winsim
