#pragma once
// WAV files for the simulated devices: a capture source that plays a file and a render sink that
// records what the device consumed.

#include "platform/simulated/sim.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace winsim {

struct WavData {
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    std::vector<float> samples;  // interleaved
    uint64_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Reads PCM 16/24/32-bit or float32 WAV. False with a reason for anything else or a damaged file.
bool readWav(const std::string& path, WavData& out, std::string& error);
// Writes a float32 WAV.
bool writeFloatWav(const std::string& path, const float* interleaved, uint64_t frames, uint32_t channels,
                   uint32_t sampleRate);

// Plays WAV channels onto the device's capture channels: channelMap[deviceChannel] is the file
// channel, or -1 for silence. At the end of the file: silence, or from the start when looping.
class WavSource : public CaptureSource {
public:
    WavSource(WavData data, std::vector<int> channelMap, bool loop);
    void fill(float* interleaved, uint32_t frames, uint32_t channels, uint64_t frameIndex) override;
    const WavData& data() const { return data_; }

private:
    WavData data_;
    std::vector<int> map_;
    bool loop_;
};

// Receives the frames a render device consumed, as floats with the device's channel count. The
// device writes from the audio thread while a test reads: every member takes the sink's lock.
class WavSink {
public:
    // An empty path keeps the frames in memory only; keepInMemory false with a path only writes.
    WavSink(std::string path, bool keepInMemory);
    ~WavSink();
    void setFormat(uint32_t channels, uint32_t sampleRate);
    void append(const float* interleaved, uint64_t frames);
    // Frames the device wanted while the buffer was empty: recorded as silence and counted.
    void underrun(uint64_t frames);
    void flush();

    uint32_t channels() const;
    uint64_t frames() const;
    uint64_t underruns() const;
    uint64_t underrunFrames() const;
    // Index of the frame at which the last underrun ended (0 when none).
    uint64_t lastUnderrunEndFrame() const;
    // A copy: the device may go on appending.
    std::vector<float> samples() const;

private:
    void open();
    void appendLocked(const float* interleaved, uint64_t frames);
    void flushLocked();
    mutable std::mutex m_;
    std::string path_;
    bool keep_;
    std::FILE* file_ = nullptr;
    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    uint64_t frames_ = 0;
    uint64_t underruns_ = 0;
    uint64_t underrunFrames_ = 0;
    uint64_t lastUnderrunEnd_ = 0;
    std::deque<float> samples_;  // grows without moving what it holds, under the device's lock
};

}  // namespace winsim
