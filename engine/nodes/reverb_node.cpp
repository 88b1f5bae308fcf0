/*
 * Adds reverb in place to at most two channels. Each sample passes a high-pass and a pre-delay
 * line, which feeds early taps and six parallel damped combs; two all-passes in series diffuse the
 * comb sum, and a low-pass precedes the dry/wet mix. Setters only move ramp targets, while
 * process() advances the ramps, refreshes derived gains and filters, and then runs the channels.
 * prepare() has to size the lines before audio runs. Once all ramps are at rest, restOnSilence()
 * can clear the lines, and the next process() call marks them as in use again.
 */
#include "nodes/reverb_node.h"

#include <algorithm>
#include <climits>
#include <cfloat>
#include <cmath>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "dsp/filter_designs.h"
#include "nodes/parameter_clamp.h"

namespace tavrix::dsp::nodes {
namespace {
constexpr double kCombLengthMs[ReverbNode::kCombCount] = {29.7, 37.1, 41.1, 43.7, 47.3, 53.9};
// Three times the comb lengths: each comb loses 60 dB in the decay time.
constexpr float kCombDecayConstant[ReverbNode::kCombCount] = {0.0891f, 0.1113f, 0.1233f, 0.1311f, 0.1419f, 0.1617f};
// Channel 1's all-passes are longer, which decorrelates the two sides although their combs are equal.
constexpr double kAllPassLengthMs[2][2] = {{5.0, 1.7}, {8.9, 3.7}};
// The farthest tap, 41 ms, is also built into the line length in prepare() and the pre-delay limit
// in process(); the three must change together.
constexpr float kEarlyTapSeconds[ReverbNode::kEarlyTapCount] = {0.007f, 0.011f, 0.017f, 0.023f, 0.031f, 0.041f};
constexpr float kEarlyTapGain[ReverbNode::kEarlyTapCount] = {1.0f, 0.7f, 0.55f, 0.42f, 0.3f, 0.22f};

// Rounds up, so a line is never shorter than its nominal time: 29.7 ms at 48 kHz is 1425.6 and
// becomes 1426 samples.
int32_t samplesFor(double ms, float sampleRate) {
    return static_cast<int32_t>(std::ceil(ms * static_cast<double>(sampleRate) / 1000.0));
}

// Discards the old contents and may allocate, so it is used only from prepare().
void resizeZeroed(std::vector<float>& buffer, int32_t length) { buffer.assign(static_cast<size_t>(length), 0.0f); }

#if defined(__AVX2__)
// sanitizeSample of eight values: 0 where not finite or below 1e-15 in magnitude (NaN fails both
// comparisons), the value otherwise.
inline __m256 sanitizeEight(__m256 v) {
    // Clearing the sign bit gives the absolute value, so one pair of comparisons covers both
    // signs.
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
    const __m256 keep = _mm256_and_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(1e-15f), _CMP_GE_OQ),
                                      _mm256_cmp_ps(magnitude, _mm256_set1_ps(FLT_MAX), _CMP_LE_OQ));
    // The comparison masks are all ones or all zeros per lane, so the AND either keeps the value's
    // bits or yields +0.
    return _mm256_and_ps(keep, v);
}
#endif
}  // namespace

// Adds up every line of a channel, including the parallel combs, and returns the larger channel's
// total. It measures buffer length, not the decay time that feedback produces.
int32_t ReverbNode::tailMemoryFrames() const {
    int64_t frames = 0;
    for (const Channel& ch : channels_) {
        int64_t sum = static_cast<int64_t>(ch.preLine.size());
        for (const Comb& comb : ch.comb) sum += static_cast<int64_t>(comb.buffer.size());
        for (const AllPass& ap : ch.allPass) sum += static_cast<int64_t>(ap.buffer.size());
        frames = std::max(frames, sum);
    }
    return static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
}

void ReverbNode::prepare(const AudioConfig& config) {
    sampleRate_ = static_cast<float>(config.sampleRate);
    // Room for the 100 ms maximum pre-delay plus the 41 ms tap, with four spare samples: 6772 at
    // 48 kHz.
    preLength_ = samplesFor(141.0, sampleRate_) + 4;
    for (int c = 0; c < 2; ++c) {
        Channel& ch = channels_[c];
        resizeZeroed(ch.preLine, preLength_);
        ch.preIndex = 0;
        for (int j = 0; j < kCombCount; ++j) {
            resizeZeroed(ch.comb[j].buffer, samplesFor(kCombLengthMs[j], sampleRate_) + 1);
            ch.comb[j].index = 0;
            ch.comb[j].filterState = 0.0f;
        }
        for (int s = 0; s < 2; ++s) {
            resizeZeroed(ch.allPass[s].buffer, samplesFor(kAllPassLengthMs[c][s], sampleRate_) + 1);
            ch.allPass[s].index = 0;
        }
        // The design calls in updateFilters() receive only a filter and a cutoff, so the rate has
        // to be stored in the filter before they run.
        ch.inputHighPass.sampleRate = sampleRate_;
        ch.outputLowPass.sampleRate = sampleRate_;
        ch.inputHighPass.resetState();
        ch.outputLowPass.resetState();
    }
    for (int t = 0; t < kEarlyTapCount; ++t)
        earlyOffset_[t] = saturatingToInt(sampleRate_ * kEarlyTapSeconds[t]);
    updateFilters();
    updateCombGains();
    const int32_t slow = rampLengthFor(config.sampleRate, 50.0f);
    const int32_t fast = rampLengthFor(config.sampleRate, 15.0f);
    preDelayRamp_.reset(preDelayMs_, slow);
    dampingRamp_.reset(dampingPercent_ / 100.0f, slow);
    mixRamp_.reset(mixPercent_ / 100.0f, fast);
    levelRamp_.reset(dbToGain(levelDb_), fast);
    // At least one entry is kept even for a block size of zero. This length also limits how many
    // frames process() handles per call.
    const size_t blockFrames = static_cast<size_t>(std::max<int32_t>(1, config.blockFrames));
    mixBuffer_.assign(blockFrames, 0.0f);
    levelBuffer_.assign(blockFrames, 0.0f);
    decayRamp_.reset(decayMs_, fast);
    highCutRamp_.reset(appliedHighCutHz_, fast);
    lowCutRamp_.reset(appliedLowCutHz_, fast);
}

void ReverbNode::updateCombGains() {
    for (auto& gains : combGain_)
        for (int j = 0; j < kCombCount; ++j)
            gains[j] = std::min(kMaxCombGain, std::pow(10.0f, -kCombDecayConstant[j] / (decayMs_ / 1000.0f)));
}

void ReverbNode::updateFilters() {
    for (Channel& ch : channels_) {
        designHighPass(ch.inputHighPass, appliedLowCutHz_);
        designLowPass(ch.outputLowPass, appliedHighCutHz_);
    }
}

// Only the target moves here; decayMs_ stays the value the comb gains were computed from until
// process() catches up. The two cut setters work the same way.
void ReverbNode::setDecayMs(float ms) { decayRamp_.setTarget(clampParameter(ms, 200.0f, 8000.0f)); }

void ReverbNode::setPreDelayMs(float ms) {
    // Unlike the decay, this member holds the requested value itself, so prepare() can restart the
    // ramp directly on it.
    preDelayMs_ = clampParameter(ms, 0.0f, 100.0f);
    preDelayRamp_.setTarget(preDelayMs_);
}

void ReverbNode::setMixPercent(float percent) {
    mixPercent_ = clampParameter(percent, 0.0f, 100.0f);
    mixRamp_.setTarget(mixPercent_ / 100.0f);
}

void ReverbNode::setLevelDb(float db) {
    levelDb_ = db;
    // The ramp runs on linear gain, so a level change glides in amplitude and not in decibels.
    levelRamp_.setTarget(dbToGain(db));
}

void ReverbNode::setDampingPercent(float percent) {
    dampingPercent_ = clampParameter(percent, 0.0f, 100.0f);
    dampingRamp_.setTarget(dampingPercent_ / 100.0f);
}

void ReverbNode::setHighCutHz(float hz) { highCutRamp_.setTarget(clampParameter(hz, 1000.0f, 20000.0f)); }

void ReverbNode::setLowCutHz(float hz) { lowCutRamp_.setTarget(clampParameter(hz, 20.0f, 1000.0f)); }

bool ReverbNode::restOnSilence(int32_t /*frames*/) {
    // Refuses to rest while a ramp is moving or its final value has not yet been applied by
    // process(). The exact float comparisons work because process() stores the ramp values
    // themselves and forms dampCoef_ with the same expression.
    if (!(preLength_ > 0 && preDelayRamp_.settled() && dampingRamp_.settled() && mixRamp_.settled() &&
          levelRamp_.settled() && decayRamp_.settled() && highCutRamp_.settled() && lowCutRamp_.settled() &&
          decayRamp_.current == decayMs_ && highCutRamp_.current == appliedHighCutHz_ &&
          lowCutRamp_.current == appliedLowCutHz_ && dampCoef_ == 0.92f * dampingRamp_.current))
        return false;
    // The lines are filled with zeros once per silent stretch, not on every call. Read positions
    // can stay where they are, since any position in a zeroed line is equivalent.
    if (!linesSilenced_) {
        const auto zero = [](std::vector<float>& b) { std::fill(b.begin(), b.end(), 0.0f); };
        for (Channel& ch : channels_) {
            zero(ch.preLine);
            for (Comb& comb : ch.comb) {
                zero(comb.buffer);
                comb.filterState = 0.0f;
            }
            for (AllPass& ap : ch.allPass) zero(ap.buffer);
            ch.inputHighPass.resetState();
            ch.outputLowPass.resetState();
        }
        linesSilenced_ = true;
    }
    return true;
}

void ReverbNode::process(AudioBufferView& view) {
    const int32_t n = view.frameCount;
    linesSilenced_ = false;
    // Pre-delay and damping move one ramp step per block.
    const float preMs = preDelayRamp_.next();
    const float damping = dampingRamp_.next();
    // Full damping gives 0.92, not 1, so 8 percent of each new comb output still enters the
    // filter; at 1 the filter state would never change.
    dampCoef_ = 0.92f * damping;

    float decay = decayMs_, hc = appliedHighCutHz_, lc = appliedLowCutHz_;
    // The ramps advance once per frame, but only their last value is applied, so gains and filters
    // change at most once per block.
    for (int32_t i = 0; i < n; ++i) {
        decay = decayRamp_.next();
        hc = highCutRamp_.next();
        lc = lowCutRamp_.next();
    }
    if (n > 0) {
        // Skips the power functions and filter designs while the values stand still.
        if (decay != decayMs_) {
            decayMs_ = decay;
            updateCombGains();
        }
        if (hc != appliedHighCutHz_ || lc != appliedLowCutHz_) {
            appliedHighCutHz_ = hc;
            appliedLowCutHz_ = lc;
            updateFilters();
        }
    }

    // The pre-delay plus the farthest early tap always fit in the line.
    const float maxPre = static_cast<float>(std::max(
        0, preLength_ - static_cast<int32_t>(std::ceil(static_cast<double>(sampleRate_) * 41.0 / 1000.0)) - 4));
    // The offset becomes a whole number of samples, so a moving pre-delay shifts in sample steps.
    // At 48 kHz the limit is 6772 - 1968 - 4 = 4800 samples, exactly 100 ms.
    const int32_t pre = static_cast<int32_t>(clampReadOffset(preMs * 0.001f * sampleRate_, maxPre));
    lastPreDelaySamples_ = pre;

    const int32_t m = std::min(n, static_cast<int32_t>(mixBuffer_.size()));
    // Both channels read the same stored curves; calling next() inside the channel loop would
    // advance the ramps twice for stereo.
    for (int32_t i = 0; i < m; ++i) {
        mixBuffer_[i] = mixRamp_.next();
        levelBuffer_[i] = levelRamp_.next();
    }
    if (m <= 0 || preLength_ <= 0) return;
    const int32_t channels = std::min(view.channelCount, 2);
    for (int32_t c = 0; c < channels; ++c) processChannel(channels_[c], combGain_[c], view.channels[c], m, pre);
}

void ReverbNode::processChannel(Channel& ch, const float (&gains)[kCombCount], float* data, int32_t frames,
                                int32_t preDelaySamples) {
#if defined(__AVX2__)
    // The choice is made once per block and compiled into the template, so the sample loop carries
    // no test for it.
    if (combsSideBySide_) {
        runChannel<true>(ch, gains, data, frames, preDelaySamples);
        return;
    }
#endif
    runChannel<false>(ch, gains, data, frames, preDelaySamples);
}

template <bool CombsSideBySide>
void ReverbNode::runChannel(Channel& ch, const float (&gains)[kCombCount], float* data, int32_t frames,
                            int32_t preDelaySamples) {
    const int32_t length = preLength_;
    float* preLine = ch.preLine.data();
    // Adding the length once is enough, because pre-delay plus the farthest tap stays below the
    // line length.
    const auto wrap = [length](int32_t index) { return index < 0 ? index + length : index; };
    const float damp = dampCoef_;
#if defined(__AVX2__)
    // The combs' filter states as lanes 0-5 (6 and 7 idle at zero) while the block runs.
    const __m256 dampV = _mm256_set1_ps(damp);
    const __m256 keepV = _mm256_set1_ps(1.0f - damp);
    const __m256 gainV = _mm256_setr_ps(gains[0], gains[1], gains[2], gains[3], gains[4], gains[5], 0.0f, 0.0f);
    __m256 states = _mm256_setzero_ps();
    if constexpr (CombsSideBySide) {
        // The states are copied into lanes for the block and written back at its end, so the next
        // block continues from them on either path.
        alignas(32) float initial[8] = {};
        for (int j = 0; j < kCombCount; ++j) initial[j] = ch.comb[j].filterState;
        states = _mm256_load_ps(initial);
    }
#endif
    for (int32_t i = 0; i < frames; ++i) {
        const float x = data[i];
        // The filter memory is fed a flushed sample so one bad input cannot silence the reverb for good.
        const float u = sanitizeSample(ch.inputHighPass.process(sanitizeSample(x)));
        // Written before it is read, so a pre-delay of zero returns the current sample.
        preLine[ch.preIndex] = u;
        const float tap = preLine[wrap(ch.preIndex - preDelaySamples)];
        float early = 0.0f;
        for (int t = 0; t < kEarlyTapCount; ++t)
            early += kEarlyTapGain[t] * preLine[wrap(ch.preIndex - earlyOffset_[t] - preDelaySamples)];

        float sum = 0.0f;
#if defined(__AVX2__)
        if constexpr (CombsSideBySide) {
            float y[kCombCount];
            // The slot at index holds the comb's oldest sample; it is read here and overwritten
            // below, which makes the delay equal to the buffer size.
            for (int j = 0; j < kCombCount; ++j) y[j] = ch.comb[j].buffer[ch.comb[j].index];
            const __m256 ys = _mm256_setr_ps(y[0], y[1], y[2], y[3], y[4], y[5], 0.0f, 0.0f);
            states = sanitizeEight(_mm256_add_ps(_mm256_mul_ps(dampV, states), _mm256_mul_ps(keepV, ys)));
            alignas(32) float written[8];
            _mm256_store_ps(written, sanitizeEight(_mm256_add_ps(_mm256_mul_ps(gainV, states), _mm256_set1_ps(tap))));
            // Stops at the sixth lane: the two idle lanes hold only the tap value and belong to no
            // comb.
            for (int j = 0; j < kCombCount; ++j) {
                Comb& comb = ch.comb[j];
                comb.buffer[comb.index] = written[j];
                if (++comb.index == static_cast<int32_t>(comb.buffer.size())) comb.index = 0;
                sum += y[j];
            }
        } else
#endif
        {
            for (int j = 0; j < kCombCount; ++j) {
                Comb& comb = ch.comb[j];
                const float y = comb.buffer[comb.index];
                // One-pole low-pass inside the feedback loop, so high frequencies lose more on
                // each pass. With damp at 0 the state equals y and all frequencies decay alike.
                comb.filterState = sanitizeSample(damp * comb.filterState + (1.0f - damp) * y);
                comb.buffer[comb.index] = sanitizeSample(gains[j] * comb.filterState + tap);
                if (++comb.index == static_cast<int32_t>(comb.buffer.size())) comb.index = 0;
                // Sums the comb output before damping, so the filter is heard only from the next
                // pass on.
                sum += y;
            }
        }

        float signal = sum;
        for (AllPass& ap : ch.allPass) {
            const float b = ap.buffer[ap.index];
            // All-pass with coefficient 0.5: an input of 1 into an empty line gives -0.5 and
            // stores 0.75, which comes out one line length later while 0.375 is stored.
            const float out = b - 0.5f * signal;
            ap.buffer[ap.index] = sanitizeSample(0.5f * out + signal);
            if (++ap.index == static_cast<int32_t>(ap.buffer.size())) ap.index = 0;
            signal = sanitizeSample(out);
        }

        // The early taps join here at half level, having skipped the combs and all-passes, so they
        // stay distinct.
        float wet = sanitizeSample(0.5f * early + signal);
        wet = sanitizeSample(ch.outputLowPass.process(wet));
        // x is the sample as it arrived, before the high-pass, so the filters colour only the wet
        // part. A mix of 0.25 gives 0.75 dry plus 0.25 wet, and the level scales both.
        data[i] = ((1.0f - mixBuffer_[i]) * x + wet * mixBuffer_[i]) * levelBuffer_[i];
        // Moves on only after every tap has been read relative to the current position.
        if (++ch.preIndex == length) ch.preIndex = 0;
    }
#if defined(__AVX2__)
    if constexpr (CombsSideBySide) {
        alignas(32) float final[8];
        _mm256_store_ps(final, states);
        for (int j = 0; j < kCombCount; ++j) ch.comb[j].filterState = final[j];
    }
#endif
}

}  // namespace tavrix::dsp::nodes
