/*
 * Mixes the stereo rig signal, the click and the return inputs into device channels, frame by
 * frame. process first takes a newly published record: changes that can glide are applied at once,
 * while routing changes wait for a fade to reach silence, where gains, filters and envelopes are
 * rebuilt. Each output then passes through source choice, equaliser, gains and limiter before it
 * is added to its channels. Peaks collect in atomics until readMeters swaps them for zero. prepare
 * needs the stream stopped, because it rewrites plain fields that the audio thread uses.
 */
#include "platform/windows/stage_desk_router.h"

#include <algorithm>
#include <cmath>

namespace tavrix::dsp::platform::windows {

namespace {

// At -60 dB and below the gain is exactly zero rather than 0.001, so a level at the bottom is
// silent.
float gainOf(float dB) { return dB <= -60.0f ? 0.0f : static_cast<float>(std::pow(10.0, dB / 20.0)); }

// Another thread may swap the slot to zero between the load and the store. The exchange then fails
// and reloads seen, and the loop tries again until the slot holds at least value. A NaN value
// fails the comparison and is not stored.
void raiseMax(std::atomic<float>& slot, float value) {
    float seen = slot.load(std::memory_order_relaxed);
    while (seen < value && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

float glideTo(float current, float target, float k) {
    const float next = (current - target) * k + target;
    // The snap lets a muted source reach exactly zero instead of shrinking on in ever smaller
    // steps.
    return std::fabs(next - target) < 1e-6f ? target : next;
}

}  // namespace

void StageDeskRouter::prepare(double sampleRate, int32_t outputChannels) {
    meterChannelCount_.store(std::clamp(outputChannels, 0, kMaxChannels), std::memory_order_relaxed);
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    // Per-frame factors: 20 ms for gains and 100 ms for the limiter's release. The fade is linear
    // instead, 15 ms each way, which is 720 frames at 48000 Hz.
    gainSmoothing_ = static_cast<float>(std::exp(-1.0 / (sampleRate_ * 0.02)));
    limiterRelease_ = static_cast<float>(std::exp(-1.0 / (sampleRate_ * 0.1)));
    fadeStep_ = static_cast<float>(1.0 / (sampleRate_ * 0.015));
    click_.synthesize(sampleRate_);
    takePendingConfig();
    active_ = pending_;
    resetOutputs(active_);
    fadeGain_ = 1.0f;
    fadeState_ = idle;
    pendingApply_ = false;
    activeEnabled_.store(active_.enabled, std::memory_order_relaxed);
}

void StageDeskRouter::setTargets(const StageConfig& config, int k) {
    const StageOutputConfig& o = config.outputs[k];
    OutputState& s = outputs_[k];
    const bool monitor = o.role == StageRole::monitor;
    s.target.level = gainOf(o.level);
    s.target.guitar = gainOf(o.guitar);
    // Only monitor outputs get click and returns; for other roles the levels in the record are
    // ignored.
    s.target.click = monitor ? gainOf(o.click) : 0.0f;
    s.target.ret = monitor ? gainOf(o.ret) : 0.0f;
    s.eq.setTargets(o, sampleRate_);
}

void StageDeskRouter::applyConfig(const StageConfig& config) {
    // Decided before active_ is overwritten, since it compares the old record with the new one.
    const bool restart = config.clickRestartToken != active_.clickRestartToken || (config.clickOn && !active_.clickOn);
    active_ = config;
    sumGain_ = static_cast<float>(std::pow(10.0, active_.sumTrimDb / 20.0));
    for (int k = 0; k < active_.outputCount; ++k) setTargets(active_, k);
    if (restart) click_.restart();
}

// Starts all outputs afresh with the used ones already at their targets, with no glide. That is a
// jump, so it is called only with the stream stopped or the fade at zero. Outputs beyond
// outputCount are cleared too, and leave no old envelope or filter memory for a later record.
void StageDeskRouter::resetOutputs(const StageConfig& config) {
    sumGain_ = static_cast<float>(std::pow(10.0, config.sumTrimDb / 20.0));
    for (OutputState& s : outputs_) {
        s.current = Gains{};
        s.target = Gains{};
        s.envelope = 0.0f;
        s.eq.reset();
    }
    for (int k = 0; k < config.outputCount; ++k) {
        setTargets(config, k);
        outputs_[k].current = outputs_[k].target;
        outputs_[k].eq.jumpToTargets(sampleRate_);
    }
    click_.restart();
}

// True for changes that would be heard as a jump and so need the fade. Levels, equaliser settings
// and click settings are left out: those changes go through applyConfig.
bool StageDeskRouter::structuralChange(const StageConfig& next) const {
    const StageConfig& a = active_;
    if (next.enabled != a.enabled || next.outputCount != a.outputCount) return true;
    // Returns and trim matter only while routing is on. The trim is a gain but is not smoothed, so
    // it takes the fade as well.
    if (next.enabled && a.enabled &&
        (next.returnInputL != a.returnInputL || next.returnInputR != a.returnInputR || !(next.sumTrimDb == a.sumTrimDb)))
        return true;
    for (int k = 0; k < next.outputCount; ++k) {
        const StageOutputConfig& x = next.outputs[k];
        const StageOutputConfig& y = a.outputs[k];
        if (x.ch != y.ch || x.n != y.n || x.role != y.role || x.mode != y.mode || x.inv != y.inv || x.eq != y.eq) return true;
    }
    return false;
}

void StageDeskRouter::process(const float* const* engine, int32_t engineCount, const float* capture, int32_t captureChannels,
                              int32_t frames, float* const* outputs, int32_t outputCount) {
    if (frames < 1 || outputCount < 1 || engineCount < 1 || !engine || !outputs) return;
    const int32_t limit = std::min(outputCount, kMaxChannels);

    if (takePendingConfig()) {
        if (structuralChange(pending_)) {
            pendingApply_ = true;
            // A change during the fade-in turns it round from the gain reached so far. One during
            // the fade-out lets it run on, and pending_ already holds the newer record when
            // silence comes.
            if (fadeState_ != fadingOut) fadeState_ = fadingOut;
        } else {
            applyConfig(pending_);
        }
    }

    // Once per block, before the frames. If the routing is swapped partway through, resetOutputs
    // brings the equalisers to the new settings itself.
    for (int k = 0; k < active_.outputCount; ++k)
        if (active_.outputs[k].eq) outputs_[k].eq.glide(frames, sampleRate_);

    const float* left = engine[0];
    const float* right = engine[engineCount > 1 ? 1 : 0];
    bool clipped[StageConfig::kMaxOutputs] = {};
    float blockReturnPeak = 0.0f;

    for (int32_t i = 0; i < frames; ++i) {
        if (fadeState_ == fadingOut) {
            fadeGain_ -= fadeStep_;
            if (fadeGain_ <= 0.0f) {
                fadeGain_ = 0.0f;
                // The swap can fall in the middle of a block: this frame is the first to use the
                // new routing, at gain zero, and the fade-in starts with the next.
                if (pendingApply_) {
                    active_ = pending_;
                    pendingApply_ = false;
                    resetOutputs(active_);
                    activeEnabled_.store(active_.enabled, std::memory_order_relaxed);
                }
                fadeState_ = fadingIn;
            }
        } else if (fadeState_ == fadingIn) {
            fadeGain_ += fadeStep_;
            if (fadeGain_ >= 1.0f) {
                fadeGain_ = 1.0f;
                fadeState_ = idle;
            }
        }

        const float L = left[i];
        const float R = right[i];
        if (!active_.enabled) {
            // With routing off, the left signal goes to the first device channel and the right to
            // all the others.
            outputs[0][i] = L * fadeGain_;
            for (int32_t c = 1; c < limit; ++c) outputs[c][i] = R * fadeGain_;
            continue;
        }

        // Advanced once per frame and shared by the outputs; a call for each output would run the
        // click's clock too fast.
        const float clickSample = click_.next(active_);
        float retL = 0.0f, retR = 0.0f;
        if (capture) {
            const int64_t base = static_cast<int64_t>(i) * captureChannels;
            const bool hasL = active_.returnInputL >= 0 && active_.returnInputL < captureChannels;
            const bool hasR = active_.returnInputR >= 0 && active_.returnInputR < captureChannels;
            // A NaN or infinity from the interface would reach the limiter's envelope: such a
            // sample is taken as silence.
            const float rawL = hasL ? capture[base + active_.returnInputL] : 0.0f;
            retL = std::isfinite(rawL) ? rawL : 0.0f;
            // Without a usable right input the left return serves both sides.
            const float rawR = hasR ? capture[base + active_.returnInputR] : retL;
            retR = std::isfinite(rawR) ? rawR : 0.0f;
            blockReturnPeak = std::max({blockReturnPeak, std::fabs(retL), std::fabs(retR)});
        }
        // Outputs are added below, so several can share a device channel and unused channels stay
        // silent.
        for (int32_t c = 0; c < limit; ++c) outputs[c][i] = 0.0f;
        // With a trim of -6 dB, left and right both at 0.5 give about 0.5 again.
        const float S = (L + R) * sumGain_;

        for (int k = 0; k < active_.outputCount; ++k) {
            const StageOutputConfig& o = active_.outputs[k];
            OutputState& s = outputs_[k];
            s.current.level = glideTo(s.current.level, s.target.level, gainSmoothing_);
            s.current.guitar = glideTo(s.current.guitar, s.target.guitar, gainSmoothing_);
            s.current.click = glideTo(s.current.click, s.target.click, gainSmoothing_);
            s.current.ret = glideTo(s.current.ret, s.target.ret, gainSmoothing_);

            float a = 0.0f, b = 0.0f;
            switch (o.mode) {
                // A one-channel output cannot carry stereo and gets the trimmed sum; its b is
                // neither metered nor written.
                case StageMode::stereo: a = o.n == 1 ? S : L; b = R; break;
                case StageMode::sum: a = S; b = S; break;
                case StageMode::copyL: a = L; b = L; break;
                case StageMode::copyR: a = R; b = R; break;
                default: break;
            }
            if (o.eq) {
                a = s.eq.process(0, a);
                if (o.n == 2) b = s.eq.process(1, b);
            }
            // A one-channel output gets the average of the two returns, or the left one alone when
            // no right input is set.
            const float ra = o.n == 2 ? retL : (active_.returnInputR >= 0 ? (retL + retR) * 0.5f : retL);
            a = s.current.guitar * a + s.current.click * clickSample + s.current.ret * ra;
            b = s.current.guitar * b + s.current.click * clickSample + s.current.ret * retR;
            const float g = fadeGain_ * s.current.level * (o.inv ? -1.0f : 1.0f);
            a *= g;
            b *= g;

            // The louder side drives one envelope for both, so limiting does not shift the stereo
            // image.
            const float p = o.n == 1 ? std::fabs(a) : std::max(std::fabs(a), std::fabs(b));
            // Rises at once and falls slowly. A peak of 1.5 gives a scale of 0.594 and comes out
            // at the ceiling; a sample of 0.5 just after it is still turned down, to about 0.297.
            s.envelope = p > s.envelope ? p : (1.0f - limiterRelease_) * p + limiterRelease_ * s.envelope;
            // A NaN envelope never exceeds the ceiling again: the limiter would stay off for good.
            s.envelope = std::isfinite(s.envelope) ? s.envelope : 0.0f;
            if (s.envelope > kCeiling) {
                const float scale = kCeiling / s.envelope;
                a = std::clamp(a * scale, -kCeiling, kCeiling);
                b = std::clamp(b * scale, -kCeiling, kCeiling);
                clipped[k] = true;
            }
            // Channels the device does not have are skipped, so a record made for a larger device
            // cannot write past the array.
            if (o.ch < limit) outputs[o.ch][i] += a;
            if (o.n == 2 && o.ch + 1 < limit) outputs[o.ch + 1][i] += b;
        }
    }

    // Measured on the finished channels, so the meters include the fade and the sum of outputs
    // that share a channel.
    for (int32_t c = 0; c < limit; ++c) {
        float peak = 0.0f;
        for (int32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(outputs[c][i]));
        raiseMax(meterPeaks_[c], peak);
    }
    if (active_.enabled) {
        for (int k = 0; k < active_.outputCount; ++k) {
            if (!clipped[k]) continue;
            const StageOutputConfig& o = active_.outputs[k];
            for (int32_t c = o.ch; c < o.ch + o.n && c < kMaxChannels; ++c) clipFlags_[c].store(1, std::memory_order_relaxed);
        }
        raiseMax(returnPeak_, blockReturnPeak);
    }
}

void StageDeskRouter::meterPlayed(const float* const* out, int32_t outCount, int32_t frames) {
    if (outCount < 1) return;
    const int32_t count = meterChannelCount_.load(std::memory_order_relaxed);
    for (int32_t c = 0; c < count; ++c) {
        const float* src = out[std::min(c, outCount - 1)];
        float peak = 0.0f;
        for (int32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(src[i]));
        raiseMax(meterPeaks_[c], peak);
    }
}

int32_t StageDeskRouter::readMeters(float* levels, float* clips, int32_t capacity) {
    const int32_t count = std::min(capacity, meterChannelCount_.load(std::memory_order_relaxed));
    if (count <= 0) return 0;
    for (int32_t i = 0; i < count; ++i) {
        // A single exchange, so a peak raised between reading and clearing is not lost. With a
        // null array the values stay for a later call.
        if (levels) levels[i] = meterPeaks_[i].exchange(0.0f, std::memory_order_relaxed);
        if (clips) clips[i] = clipFlags_[i].exchange(0, std::memory_order_relaxed) != 0 ? 1.0f : 0.0f;
    }
    return count;
}

}  // namespace tavrix::dsp::platform::windows
