#include "capture/dry_wet_capture.h"

#include "tavrix_wav/float_wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

namespace tavrix {

DryWetCapture::~DryWetCapture() { awaitBuffers(); }

bool DryWetCapture::restart(double sampleRate, int channels, double seconds) {
    sampleRate_ = sampleRate;
    channels_ = std::max(0, std::min(channels, 2));
    const double frames = sampleRate * seconds;
    capacityFrames_ = (frames >= 1.0 && frames < 2147483647.0) ? static_cast<int32_t>(frames) : 0;
    lastDryCount_ = 0;
    position_ = 0;
    complete_.store(false, std::memory_order_release);
    // The block path writes every frame before the position passes it, and the file writer gives
    // zeros beyond the position, so buffers of the right size are kept as they are: clearing 35 MB
    // would make every prepare at the same sizes pay for it.
    bool sized = true;
    for (int c = 0; c < 2; ++c) {
        const size_t want = c < channels_ ? static_cast<size_t>(capacityFrames_) : 0u;
        sized = sized && dry_[c].size() == want && wet_[c].size() == want;
    }
    return !sized;
}

void DryWetCapture::releaseBuffers() {
    for (int c = 0; c < 2; ++c) {
        dry_[c].clear();
        wet_[c].clear();
        dry_[c].shrink_to_fit();
        wet_[c].shrink_to_fit();
    }
}

bool DryWetCapture::allocateBuffers() {
    try {
        for (int c = 0; c < channels_; ++c) {
            dry_[c].assign(static_cast<size_t>(capacityFrames_), 0.0f);
            wet_[c].assign(static_cast<size_t>(capacityFrames_), 0.0f);
        }
        return true;
    } catch (const std::bad_alloc&) {
        for (int c = 0; c < 2; ++c) {
            dry_[c] = {};
            wet_[c] = {};
        }
        return false;
    }
}

void DryWetCapture::prepare(double sampleRate, int channels, double seconds) {
    awaitBuffers();
    if (!restart(sampleRate, channels, seconds)) return;
    releaseBuffers();
    if (!allocateBuffers()) capacityFrames_ = 0;
}

void DryWetCapture::prepareInBackground(double sampleRate, int channels, double seconds) {
    awaitBuffers();
    if (!restart(sampleRate, channels, seconds)) return;
    releaseBuffers();
    ready_.store(false, std::memory_order_relaxed);
    try {
        filler_ = std::thread([this] {
            fillFailed_ = !allocateBuffers();
            if (!fillFailed_) ready_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the caller fills them.
        if (!allocateBuffers()) capacityFrames_ = 0;
        ready_.store(true, std::memory_order_relaxed);
    }
}

void DryWetCapture::awaitBuffers() {
    if (!filler_.joinable()) return;
    filler_.join();
    // Without buffers the block path never looked past ready_; from now on it sees no capacity.
    if (fillFailed_) capacityFrames_ = 0;
    fillFailed_ = false;
    ready_.store(true, std::memory_order_release);
}

void DryWetCapture::copyDry(const float* const* channels, int workingChannels, int frames) {
    lastDryCount_ = 0;
    if (complete_.load(std::memory_order_relaxed) || !ready_.load(std::memory_order_acquire)) return;
    const int32_t n = std::min(frames, capacityFrames_ - position_);
    if (n < 1) return;
    const int count = std::min(workingChannels, channels_);
    for (int c = 0; c < count; ++c) std::memcpy(dry_[c].data() + position_, channels[c], sizeof(float) * static_cast<size_t>(n));
    // A channel the block does not bring is silent; the kept buffer may hold an earlier capture.
    for (int c = std::max(0, count); c < channels_; ++c) std::memset(dry_[c].data() + position_, 0, sizeof(float) * static_cast<size_t>(n));
    lastDryCount_ = n;
}

void DryWetCapture::copyWet(const float* const* channels, int workingChannels, int frames) {
    if (complete_.load(std::memory_order_relaxed)) return;
    const int32_t n = std::min(lastDryCount_, frames);
    if (n < 1) return;
    const int count = std::min(workingChannels, channels_);
    for (int c = 0; c < count; ++c) std::memcpy(wet_[c].data() + position_, channels[c], sizeof(float) * static_cast<size_t>(n));
    for (int c = std::max(0, count); c < channels_; ++c) std::memset(wet_[c].data() + position_, 0, sizeof(float) * static_cast<size_t>(n));
    position_ += n;
    lastDryCount_ = 0;
    if (position_ >= capacityFrames_) complete_.store(true, std::memory_order_release);
}

bool DryWetCapture::writeWav(const char* path, Side side) const {
    if (path == nullptr) return false;
    const uint32_t blockAlign = static_cast<uint32_t>(channels_) * 4u;
    const uint64_t dataBytes64 = static_cast<uint64_t>(blockAlign) * static_cast<uint64_t>(capacityFrames_);
    if (dataBytes64 + 36u > 0xFFFFFFFFull) return false;  // beyond what a RIFF size can say
    const uint32_t dataBytes = static_cast<uint32_t>(dataBytes64);
    const double rateD = sampleRate_;
    const uint32_t rate = (rateD >= 0.0 && rateD < 4294967296.0) ? static_cast<uint32_t>(rateD) : 0u;

    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;

    const std::string header = floatWavHeader(static_cast<uint32_t>(channels_), rate, dataBytes);
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();

    const std::vector<float>* buffers = side == Side::Dry ? dry_ : wet_;
    // Frames past the position hold an earlier capture's samples (prepare keeps the buffers).
    const int32_t captured = std::min(position_, capacityFrames_);
    constexpr int32_t kChunkFrames = 4096;
    std::vector<unsigned char> chunk(static_cast<size_t>(kChunkFrames) * blockAlign);
    for (int32_t start = 0; ok && start < capacityFrames_; start += kChunkFrames) {
        const int32_t frames = std::min(kChunkFrames, capacityFrames_ - start);
        unsigned char* p = chunk.data();
        for (int32_t i = 0; i < frames; ++i) {
            for (int c = 0; c < channels_; ++c) {
                putFloatWavSample(p, start + i < captured ? buffers[c][static_cast<size_t>(start + i)] : 0.0f);
                p += 4;
            }
        }
        const size_t bytes = static_cast<size_t>(p - chunk.data());
        ok = std::fwrite(chunk.data(), 1, bytes, f) == bytes;
    }
    // A short write or a failed flush would leave a truncated file behind a true answer.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool DryWetCapture::writeFiles(const char* dryPath, const char* wetPath) const {
    if (dryPath == nullptr || wetPath == nullptr) return false;
    if (!isComplete()) return false;
    if (!writeWav(dryPath, Side::Dry)) return false;
    return writeWav(wetPath, Side::Wet);
}

}  // namespace tavrix
