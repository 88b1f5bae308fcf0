/*
 * Fills three buffers in step from audio blocks while a control thread arms, stops and reads.
 * state_ says whether the tap may record, busy_ whether it is inside a block. Each side sets its
 * own flag before it looks at the other's, with sequentially consistent operations, so start
 * cannot resize a buffer during a copy.
 */
#include "platform/windows/tone_clone_capture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <thread>

namespace tavrix::dsp::platform::windows {

// Bounded, so the control thread cannot hang on a stalled tap. The final load decides, which
// counts a tap that left during the last yield.
bool ToneCloneCapture::waitWhileBusy() const {
    for (int i = 0; i < kMaxYields && busy_.load(); ++i) std::this_thread::yield();
    return !busy_.load();
}

bool ToneCloneCapture::start(double seconds, int32_t referenceChannel) {
    const double rate = sampleRate_.load(std::memory_order_relaxed);
    // Written as a negation so that a NaN rate is refused too.
    if (!(rate > 0.0)) return false;
    // clamp would let a NaN through, so a length that is not finite becomes 1 second first.
    const double s = std::clamp(std::isfinite(seconds) ? seconds : 1.0, 1.0, 120.0);
    const double wanted = std::trunc(rate * s);
    if (wanted > static_cast<double>(std::numeric_limits<int32_t>::max())) return false;  // no int32 count holds it
    const int32_t total = static_cast<int32_t>(wanted);
    // Idle has to come before the wait: a block that begins afterwards sees it and stays out of
    // the buffers.
    state_.exchange(Idle);
    // The buffers are resized only once the tap is known to be out of them.
    if (!waitWhileBusy()) return false;
    try {
        for (auto& b : buffers_) b.assign(static_cast<size_t>(std::max(total, 0)), 0.0f);
    } catch (const std::bad_alloc&) {
        // Swapping with an empty vector gives the memory back; clear would keep the capacity.
        for (auto& b : buffers_) std::vector<float>().swap(b);
        total_.store(0, std::memory_order_relaxed);
        position_.store(0, std::memory_order_relaxed);
        return false;
    }
    total_.store(total, std::memory_order_relaxed);
    referenceChannel_ = referenceChannel;
    position_.store(0, std::memory_order_relaxed);
    // Last, because this store is what makes the total, position and reference channel visible to
    // the tap.
    state_.exchange(Recording);
    return true;
}

bool ToneCloneCapture::cancel() {
    state_.exchange(Idle);
    return waitWhileBusy();
}

int32_t ToneCloneCapture::read(int32_t which, float* destination, int32_t capacity) const {
    if (which < 0 || which > 2 || !destination) return 0;
    if (state_.load() == Recording) return 0;
    if (capacity <= 0) return 0;
    // A cancel that timed out may leave the tap inside its copy; reading then would race it.
    if (busy_.load()) return 0;
    const int32_t n = std::min(capacity, position_.load(std::memory_order_relaxed));
    const auto& b = buffers_[which];
    const int32_t have = std::min<int32_t>(n, static_cast<int32_t>(b.size()));
    std::copy(b.begin(), b.begin() + have, destination);
    return have;
}

void ToneCloneCapture::tap(const float* capture, int32_t captureChannels, int32_t guitarChannel, float* const* engine,
                           int32_t engineChannels, int32_t frames) {
    // Raised before state_ is read. The other way round, start could see the tap as idle between
    // the check and the copy.
    busy_.exchange(true);
    if (state_.load() == Recording && capture && engine && engineChannels >= 1 && engine[0] && frames > 0) {
        const int32_t total = total_.load(std::memory_order_relaxed);
        int32_t pos = position_.load(std::memory_order_relaxed);
        // The last block is cut to fit: with a total of 48000 and 47900 recorded, a block of 256
        // adds 100 frames.
        const int32_t n = std::min(total - pos, frames);
        // A channel that does not exist is recorded as silence, so the buffers keep the same
        // length.
        const int32_t g = guitarChannel >= 0 && guitarChannel < captureChannels ? guitarChannel : -1;
        const int32_t r = referenceChannel_ >= 0 && referenceChannel_ < captureChannels ? referenceChannel_ : -1;
        const float* left = engine[0];
        const float* right = engineChannels > 1 && engine[1] ? engine[1] : engine[0];
        for (int32_t i = 0; i < n; ++i) {
            const float* frame = capture + static_cast<size_t>(i) * static_cast<size_t>(captureChannels);
            const size_t at = static_cast<size_t>(pos + i);
            buffers_[0][at] = g >= 0 ? frame[g] : 0.0f;
            buffers_[1][at] = r >= 0 ? frame[r] : 0.0f;
            buffers_[2][at] = (left[i] + right[i]) * 0.5f;
        }
        pos += std::max(n, 0);
        position_.store(pos, std::memory_order_relaxed);
        if (pos >= total) {
            // A cancel or a new start that came in meanwhile wins over "done".
            int32_t expected = Recording;
            state_.compare_exchange_strong(expected, Done);
        }
    }
    // Lowered after the last write, so whoever sees false also sees the samples and the position.
    busy_.exchange(false);
}

}  // namespace tavrix::dsp::platform::windows
