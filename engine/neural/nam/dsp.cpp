/*
 * Supplies the default behaviour that models inherit: pass-through audio, preparation and an
 * optional run of silence. prepare records the rate, sizes buffers through the virtual
 * setMaxFrames and may then call warmUp, which feeds zeros to the virtual process, so a derived
 * model's own overrides do the work. Whether prepare warms up is copied from a per-thread flag at
 * construction, so a scope object affects models built during its life, not existing ones.
 */
#include "neural/nam/dsp.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "neural/nam/json_numbers.h"

namespace nam {
namespace {

// Held inverted so the per-thread flag is zero-initialised: LeakSanitizer's exit scan of this
// toolchain crashes on initialised thread-local data in a library opened with dlopen.
thread_local bool threadSkipWarmUpOnPrepare = false;

}  // namespace

bool warmUpOnPrepareDefault() { return !threadSkipWarmUpOnPrepare; }

// Saving the old value lets scopes nest; each must end on the thread that created it, because the
// flag is per thread.
WarmUpOnPrepareScope::WarmUpOnPrepareScope(bool value) : saved_(!threadSkipWarmUpOnPrepare) {
    threadSkipWarmUpOnPrepare = !value;
}

WarmUpOnPrepareScope::~WarmUpOnPrepareScope() { threadSkipWarmUpOnPrepare = !saved_; }

DSP::DSP(int32_t inputChannels, int32_t outputChannels, double expectedSampleRate)
    : expectedSampleRate_(expectedSampleRate),
      warmUpOnPrepare_(!threadSkipWarmUpOnPrepare),
      inputChannels_(inputChannels),
      outputChannels_(outputChannels) {
    if (inputChannels <= 0 || outputChannels <= 0) throw std::runtime_error("Channel counts must be positive");
}

DSP::~DSP() = default;

void DSP::warmUp() {
    if (maxFrames_ == 0) setMaxFrames(4096);
    const int32_t n = warmUpSampleCount();
    if (n <= 0) return;
    // A block size below 1 would keep the loop below from advancing.
    const int32_t blockSize = std::max(maxFrames_, 1);
    std::vector<std::vector<float>> inputs(static_cast<size_t>(inputChannels_),
                                           std::vector<float>(static_cast<size_t>(blockSize), 0.0f));
    std::vector<std::vector<float>> outputs(static_cast<size_t>(outputChannels_),
                                            std::vector<float>(static_cast<size_t>(blockSize), 0.0f));
    std::vector<const float*> in;
    std::vector<float*> out;
    for (auto& v : inputs) in.push_back(v.data());
    for (auto& v : outputs) out.push_back(v.data());
    // The 64-bit counter cannot overflow when the sample count is near the int32 maximum. With 100
    // samples and blocks of 64, two full blocks run.
    for (int64_t done = 0; done < n; done += blockSize) process(in.data(), out.data(), blockSize);
}

void DSP::process(const float* const* input, float* const* output, int32_t frames) {
    const int32_t copied = std::min(inputChannels_, outputChannels_);
    for (int32_t c = 0; c < outputChannels_; ++c) {
        float* out = output[c];
        if (c < copied) {
            std::copy(input[c], input[c] + frames, out);
        } else {
            std::fill(out, out + frames, 0.0f);
        }
    }
}

int32_t DSP::warmUpSampleCount() const { return 0; }

void DSP::prepare(double sampleRate, int32_t maxFrames) {
    preparedSampleRate_ = sampleRate;
    prepared_ = true;
    // Sizing comes before the warm-up, which processes blocks of this size.
    setMaxFrames(maxFrames);
    if (warmUpOnPrepare_) warmUp();
}

void DSP::setWarmUpOnPrepare(bool value) { warmUpOnPrepare_ = value; }

void DSP::setMaxFrames(int32_t maxFrames) { maxFrames_ = maxFrames; }

void DSP::setLoudness(double loudness) {
    hasLoudness_ = true;
    loudness_ = loudness;
}

void DSP::setInputLevelDbu(double dbu) {
    hasInputLevel_ = true;
    // A value beyond the float range is stored as an infinity.
    inputLevelDbu_ = toFloat32(dbu);
}

void DSP::setOutputLevelDbu(double dbu) {
    hasOutputLevel_ = true;
    outputLevelDbu_ = toFloat32(dbu);
}

}  // namespace nam
