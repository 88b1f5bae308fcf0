/*
 * Adds a six-tap stereo delay and an optional plate reverb to the input. reconfigure turns the
 * stored settings into gains, filters and delay targets; process then works in chunks of at most
 * kPlanFrames, planning the read positions, preparing ducking and diffused input, running the taps
 * with their feedback, and mixing bus and plate onto the input. Taps 0 to 2 read the left line, 3
 * to 5 the right. planTapReads moves the taps and the LFO, so it must run once per chunk, before
 * the writes. Until prepare has sized the lines, settings are only stored.
 */
#include "nodes/rack80_node.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "dsp/dsp_primitives.h"
#include "nodes/parameter_clamp.h"

namespace tavrix::dsp::nodes {
namespace {

// The farthest a tap reads back into a line, with room for the interpolation.
int64_t lineReach(float sampleRate) {
    // 5460 ms is the longest tap time reconfigure allows. At 48000 Hz this gives 262080 + 84 =
    // 262164 frames, which prepare rounds up to 524288.
    return static_cast<int64_t>(std::ceil(static_cast<double>(sampleRate) * 2730.0 * 2.0 / 1000.0)) + 84;
}

constexpr float kPi = 3.14159265358979f;
constexpr float kDiffuserMs[6] = {3.13f, 5.27f, 7.91f, 3.47f, 5.83f, 8.39f};

// Zeroes tiny values so that decaying feedback and filter states do not linger in slow subnormal
// arithmetic. NaN fails the comparison and passes through.
float flush(float v) { return std::fabs(v) < 1e-20f ? 0.0f : v; }

// -90 dB and below is exact silence, which reconfigure also uses as its test for a muted tap; -6
// dB gives about 0.501.
float dbGain(float db) { return db <= -90.0f ? 0.0f : std::pow(10.0f, db / 20.0f); }

uint32_t nextRandom(uint32_t v) { return v * 1664525u + 1013904223u; }

}  // namespace

// Second-order state-variable filter with a Butterworth response (k is 1/Q). The upper limit of
// 0.45 of the rate keeps tan away from its pole at half the rate. The integrators are left alone,
// so a running filter can be retuned without losing its signal.
void Rack80Node::Svf::design(float hz, float sampleRate) {
    const float f = clampParameter(hz, 10.0f, 0.45f * sampleRate);
    const float g = std::tan(kPi * f / sampleRate);
    k = std::sqrt(2.0f);
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

float Rack80Node::Svf::run(float y) {
    const float e = y - ic2;
    const float band = a1 * ic1 + a2 * e;
    const float low = ic2 + a2 * ic1 + a3 * e;
    ic1 = flush(2.0f * band - ic1);
    ic2 = flush(2.0f * low - ic2);
    return highPass ? y - k * band - low : low;
}

// A level at or above the value attacks and reloads the hold; a lower one first counts the hold
// down with the value frozen, then releases. Zero level on a zero value counts as rising, so in
// silence the counter settles at holdLength, the fixed point restOnSilence waits for.
void Rack80Node::Envelope::follow(float level) {
    // Both outcomes are formed and one is kept: on a played signal which of them applies is as
    // good as random, and a mispredicted branch costs more than the arithmetic.
    const bool rising = level >= value;
    const float attacked = level + (value - level) * attackCoef;
    const float released = flush(level + (value - level) * releaseCoef);
    const bool holding = holdCounter > 0;
    value = rising ? attacked : (holding ? value : released);
    holdCounter = rising ? holdLength : (holding ? holdCounter - 1 : holdCounter);
}

Rack80Node::Rack80Node() : sinc_(&rack80SincTable()) {
    for (Tap& tap : taps_) {
        // Cutting the lows means keeping the filter's high-pass output.
        tap.lowCut.highPass = true;
        tap.highCut.highPass = false;
    }
}

int32_t Rack80Node::tailMemoryFrames() const {
    // A line holds more than its taps can reach; what lies beyond the reach never sounds again.
    int64_t frames = plate_.memoryFrames();
    if (prepared_) frames += 2 * lineReach(sampleRate_);
    for (const Diffuser& d : diffusers_) frames += static_cast<int64_t>(d.buffer.size());
    // Summed in 64 bits and saturated, so a large total cannot wrap to a negative count.
    return static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
}

void Rack80Node::prepare(const AudioConfig& config) {
    sampleRate_ = static_cast<float>(config.sampleRate);
    const int64_t needed = lineReach(sampleRate_);
    // A power-of-two length lets the write index wrap with a mask instead of a division.
    int64_t length = 1;
    while (length < needed) length <<= 1;
    for (DelayLine& line : lines_) {
        line.buffer.assign(static_cast<size_t>(length), 0.0f);
        line.mask = static_cast<int32_t>(length - 1);
        line.writeIndex = 0;
    }
    for (int i = 0; i < 6; ++i) {
        const auto samples = static_cast<int32_t>(kDiffuserMs[i] * sampleRate_ / 1000.0f);
        // At least one sample: with an empty line diffuseChunk would get runs of length 0 and
        // never finish. At 48000 Hz the first diffuser holds 150 samples.
        diffusers_[i].buffer.assign(static_cast<size_t>(std::max(1, samples)), 0.0f);
        diffusers_[i].index = 0;
    }
    for (Envelope& env : envelopes_) {
        env.value = 0.0f;
        env.holdCounter = 0;
    }
    lfoPhase_ = 0.0f;
    duckGainDb_ = 0.0f;
    feedbackToLeft_ = 0.0f;
    feedbackToRight_ = 0.0f;
    // A new rate invalidates every designed tap filter, even at an unchanged cut-off.
    for (Tap& tap : taps_) {
        tap.lastLowCutHz = -1.0f;
        tap.lastHighCutHz = -1.0f;
    }
    plate_.prepare(sampleRate_);
    prepared_ = true;
    // Full mode places the taps straight on their targets, with no glide or fade from the earlier
    // state.
    reconfigure(Mode::Full);
}

void Rack80Node::applySettings(const Rack80Settings& settings) {
    settings_ = settings;
    // Before prepare there is no valid rate to design for; prepare itself reconfigures from the
    // stored settings.
    if (prepared_) reconfigure(Mode::Glide);
}

void Rack80Node::applySettingsWithCrossfade(const Rack80Settings& settings) {
    settings_ = settings;
    if (prepared_) reconfigure(Mode::Crossfade);
}

// Silences the signal memory only. Tap positions, envelopes, ducking gain and LFO phase keep
// running, and the buffers keep their size, so nothing is allocated.
void Rack80Node::clear() {
    for (DelayLine& line : lines_) std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
    for (Diffuser& d : diffusers_) std::fill(d.buffer.begin(), d.buffer.end(), 0.0f);
    for (Tap& tap : taps_) {
        tap.lowCut.ic1 = tap.lowCut.ic2 = 0.0f;
        tap.highCut.ic1 = tap.highCut.ic2 = 0.0f;
    }
    feedbackToLeft_ = 0.0f;
    feedbackToRight_ = 0.0f;
    plate_.clear();
}

void Rack80Node::reconfigure(Mode mode) {
    const Rack80Settings& s = settings_;
    const float sr = sampleRate_;
    const float beatMs = 60000.0f / clampParameter(s.bpm, 40.0f, 400.0f);
    const float timeScale = clampParameter(s.timeScalePercent, 0.0f, 200.0f) / 100.0f;
    const float fbScale = clampParameter(s.feedbackScalePercent, 0.0f, 100.0f) / 100.0f;

    // The loop gain into either line never exceeds 0.98.
    bool counts[6];
    float sumL = 0.0f;
    float sumR = 0.0f;
    for (int t = 0; t < 6; ++t) {
        const Rack80TapSettings& ts = s.taps[t];
        // A muted tap still counts when it feeds back, because its signal returns through the
        // lines. One with neither level nor feedback is left inactive and is not read.
        counts[t] = ts.levelDb > -90.0f || ts.feedbackOwnPercent != 0.0f || ts.feedbackCrossPercent != 0.0f;
        if (!counts[t]) continue;
        const float own = std::fabs(ts.feedbackOwnPercent) / 100.0f * fbScale;
        const float cross = std::fabs(ts.feedbackCrossPercent) / 100.0f * fbScale;
        // Sums are kept per destination line: own feedback returns to the tap's line, cross
        // feedback to the other. Magnitudes are added, so opposite signs cannot hide a high loop
        // gain.
        if (t < 3) {
            sumL += own;
            sumR += cross;
        } else {
            sumR += own;
            sumL += cross;
        }
    }
    // Three left taps at 50 percent own feedback sum to 1.5, so each is scaled by 0.98 / 1.5 to
    // about 0.327.
    const float normL = sumL > 0.98f ? 0.98f / sumL : 1.0f;
    const float normR = sumR > 0.98f ? 0.98f / sumR : 1.0f;

    // Top glide speed in frames of delay per frame, spaced exponentially from 0.0015 to 0.5; an
    // amount of 50 gives about 0.027. The acceleration below reaches it in 60 ms.
    const double maxSpeed = 0.0015 * std::pow(0.5 / 0.0015, static_cast<double>(clampParameter(s.glideAmount, 0.0f, 100.0f)) / 100.0);
    const double acceleration = maxSpeed / (0.06 * static_cast<double>(sr));
    const int32_t fadeLength = std::max(1, static_cast<int32_t>(0.012f * sr));
    const double jumpThreshold = static_cast<double>(s.jumpThresholdMs) * sr / 1000.0;
    const float highShift = std::exp2(s.highCutShiftSemitones / 12.0f);
    const float lowShift = std::exp2(s.lowCutShiftSemitones / 12.0f);

    for (int t = 0; t < 6; ++t) {
        const Rack80TapSettings& ts = s.taps[t];
        Tap& tap = taps_[t];
        // A beat value takes precedence over milliseconds: 0.75 beats at 120 bpm is 375 ms, or
        // 18000 frames at 48000 Hz with the time scale at 100 percent.
        float ms = ts.beats > 0.0f ? ts.beats * beatMs : ts.timeMs;
        ms = clampParameter(ms * timeScale, 0.0f, 5460.0f);
        double target = std::max(5.0, static_cast<double>(ms) * sr / 1000.0);
        if (!(target >= 5.0)) target = 5.0;  // a non-finite time would make the reads undefined

        tap.maxSpeed = maxSpeed;
        tap.acceleration = acceleration;
        tap.fadeLength = fadeLength;
        switch (mode) {
            case Mode::Full:
                tap.jumpThreshold = jumpThreshold;
                tap.currentDelay = tap.targetDelay = tap.previousDelay = target;
                tap.velocity = 0.0;
                tap.fadePos = fadeLength;
                break;
            case Mode::Crossfade:
            case Mode::Glide: {
                // A zero threshold makes any changed target jump with a fade instead of gliding.
                tap.jumpThreshold = mode == Mode::Crossfade ? 0.0 : jumpThreshold;
                tap.fadePos = std::min(tap.fadePos, fadeLength);
                // Comparing with the old target first lets a glide in progress survive settings
                // that do not change the time, such as a macro move. Only a new target can start a
                // jump, and its fade begins from wherever the tap reads now.
                if (target != tap.targetDelay && std::fabs(target - tap.currentDelay) > tap.jumpThreshold) {
                    tap.previousDelay = tap.currentDelay;
                    tap.currentDelay = target;
                    tap.velocity = 0.0;
                    tap.fadePos = 0;
                }
                tap.targetDelay = target;
                break;
            }
        }

        tap.active = counts[t];
        tap.gain = ts.invert ? -dbGain(ts.levelDb) : dbGain(ts.levelDb);
        // The centre gives 1 on both sides. Off centre the near side stays at 1 and only the far
        // side drops: pan 25 gives about 0.54 left and 1 right.
        const float theta = (clampParameter(ts.pan, -50.0f, 50.0f) + 50.0f) / 100.0f * (kPi / 2.0f);
        tap.panLeft = std::min(1.0f, std::sqrt(2.0f) * std::cos(theta));
        tap.panRight = std::min(1.0f, std::sqrt(2.0f) * std::sin(theta));
        // Each factor belongs to the line the feedback enters, matching the sums above, so a right
        // tap's cross feedback uses normL.
        const float ownNorm = t < 3 ? normL : normR;
        const float otherNorm = t < 3 ? normR : normL;
        tap.feedbackOwn = ts.feedbackOwnPercent / 100.0f * fbScale * ownNorm;
        tap.feedbackCross = ts.feedbackCrossPercent / 100.0f * fbScale * otherNorm;

        const float hc = ts.highCutHz > 0.0f ? highShift * ts.highCutHz : 0.0f;
        const float lc = ts.lowCutHz > 0.0f ? lowShift * ts.lowCutHz : 0.0f;
        tap.highCutOn = hc > 0.0f && hc < 20000.0f;
        tap.lowCutOn = lc > 20.0f;
        // Redesign only on a changed cut-off, which spares the tangent when settings arrive with
        // the same filters.
        if (tap.highCutOn && hc != tap.lastHighCutHz) {
            tap.highCut.design(hc, sr);
            tap.lastHighCutHz = hc;
        }
        if (tap.lowCutOn && lc != tap.lastLowCutHz) {
            tap.lowCut.design(lc, sr);
            tap.lastLowCutHz = lc;
        }
        if (mode == Mode::Full) {
            tap.lowCut.ic1 = tap.lowCut.ic2 = 0.0f;
            tap.highCut.ic1 = tap.highCut.ic2 = 0.0f;
            tap.modValue = 0.0f;
        }
        tap.modDepth = std::max(0.0f, ts.modDepthMs) * sr / 1000.0f;
        tap.modPhase = ts.modPhase;
    }

    leftInputGain_ = dbGain(s.leftInputDb);
    rightInputGain_ = dbGain(s.rightInputDb);
    // The ceiling of 0.72 keeps the all-pass feedback below 1, so the diffusers decay.
    diffusionCoef_ = clampParameter(s.diffusionPercent, 0.0f, 100.0f) / 100.0f * 0.72f;
    // Four beats at 120 bpm last 2000 ms and give 0.5 Hz. The 25 Hz limit below keeps the phase
    // step small enough for stepLfo to wrap with one subtraction.
    const float rate = s.lfoRateBeats > 0.0f ? 1000.0f / (s.lfoRateBeats * beatMs) : s.lfoRateHz;
    lfoIncrement_ = clampParameter(rate, 0.0f, 25.0f) / sr;
    // A 4 ms smoothing rounds the steps of the square, pulse and saw shapes, which would otherwise
    // make the read position leap.
    lfoSmoothCoef_ = 1.0f - std::exp(-1.0f / (0.004f * sr));
    for (Envelope& env : envelopes_) {
        env.attackCoef = std::exp(-1.0f / (0.001f * sr));
        env.releaseCoef = std::exp(-1.0f / (0.04f * sr));
        env.holdLength = static_cast<int32_t>(0.12f * sr);
    }
    duckDepthDb_ = std::max(0.0f, s.duckDepthDb);
    duckAttackCoef_ = std::exp(-1.0f / (0.005f * sr));
    // The factor 3 makes the release cover about 95 percent of the way within duckReleaseMs.
    duckReleaseCoef_ = std::exp(-3.0f / (std::max(10.0f, s.duckReleaseMs) * 0.001f * sr));
    delayMix_ = clampParameter(s.delayMix, 0.0f, 1.5f);
    outputGain_ = dbGain(s.outputLevelDb);
    reverbMix_ = clampParameter(s.reverbMix, 0.0f, 1.5f);

    plate_.configure(s.plate);
}

float Rack80Node::modulationWave(float phase) const {
    // Subtracting the floor wraps any phase offset into one cycle, negative ones included: -0.25
    // becomes 0.75.
    const float p = phase - std::floor(phase);
    switch (settings_.lfoShape) {
        case 0: return std::sin(2.0f * kPi * p);
        case 1: return std::cos(2.0f * kPi * p);
        case 2: return p < 0.5f ? 1.0f : -1.0f;
        case 3: return 2.0f * p - 1.0f;
        case 4: return p < settings_.pulseWidth ? 1.0f : -1.0f;
        case 5: return p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
        default: return 0.0f;
    }
}

float Rack80Node::stepTapModulation(Tap& tap) const {
    return smoothTapModulation(tap, modulationWave(lfoPhase_ + tap.modPhase));
}

float Rack80Node::smoothTapModulation(Tap& tap, float wave) const {
    tap.modValue += (wave - tap.modValue) * lfoSmoothCoef_;
    return tap.modValue;
}

// Fills the waves of a chunk ahead for the sine and cosine shapes; false tells the caller to
// compute them frame by frame. It must run before planTapReads, which moves lfoPhase_. The
// smoothing is not applied here but later, per frame, in smoothTapModulation.
bool Rack80Node::planTapWaves(int frames) {
    const int shape = settings_.lfoShape;
    if (shape != 0 && shape != 1) return false;
    const int count = std::min(frames, kPlanFrames);
    for (int t = 0; t < 6; ++t) {
        const Tap& tap = taps_[t];
        if (!tap.active || !(tap.modDepth > 0.0f)) continue;
        float* waves = plannedWaves_[t];
        // Taps at the same phase share their waves.
        int same = 0;
        while (same < t && !(taps_[same].active && taps_[same].modDepth > 0.0f && taps_[same].modPhase == tap.modPhase)) ++same;
        if (same < t) {
            std::copy(plannedWaves_[same], plannedWaves_[same] + count, waves);
            continue;
        }
        // The phase steps exactly as stepLfo will step it; only the waves are taken ahead.
        float phase = lfoPhase_;
        for (int i = 0; i < count; ++i) {
            const float p = phase + tap.modPhase;
            waves[i] = 2.0f * kPi * (p - std::floor(p));
            phase += lfoIncrement_;
            if (phase >= 1.0f) phase -= 1.0f;
        }
        if (shape == 0) {
            sinBlock(waves, count);
        } else {
            cosBlock(waves, count);
        }
    }
    return true;
}

void Rack80Node::stepLfo() {
    lfoPhase_ += lfoIncrement_;
    if (lfoPhase_ >= 1.0f) lfoPhase_ -= 1.0f;
}

// Returns true when a silent block may be skipped, after advancing the modulation and dither as
// process would have. The checks come before any change, so false leaves the node untouched for a
// normal process call. The first successful rest also drops whatever the lines, filters and plate
// still hold.
bool Rack80Node::restOnSilence(int32_t frames) {
    if (!prepared_) return true;  // process does nothing either
    for (const Tap& tap : taps_)
        if (tap.targetDelay != tap.currentDelay || tap.fadePos < tap.fadeLength) return false;
    // The envelopes and the ducking gain must sit where silence leaves them unchanged, so that
    // skipping their steps changes nothing.
    Envelope e[2] = {envelopes_[0], envelopes_[1]};
    e[0].follow(0.0f);
    e[1].follow(0.0f);
    for (int k = 0; k < 2; ++k)
        if (!(e[k].value == envelopes_[k].value) || e[k].holdCounter != envelopes_[k].holdCounter) return false;
    // Same curve and smoothing as in process; the two must stay alike, or a skipped block would
    // differ from a processed one.
    float duckTarget = 0.0f;
    if (duckDepthDb_ > 0.0f) {
        const float level = 20.0f * std::log10(std::max(e[0].value, e[1].value) + 1e-9f);
        const float v = clampParameter((level - settings_.duckThresholdDb) / 12.0f, 0.0f, 1.0f);
        duckTarget = -duckDepthDb_ * v * v * (3.0f - 2.0f * v);
    }
    const float duck = duckTarget + (duckGainDb_ - duckTarget) * (duckGainDb_ > duckTarget ? duckAttackCoef_ : duckReleaseCoef_);
    if (!(duck == duckGainDb_)) return false;

    for (int32_t i = 0; i < frames; ++i) {
        for (Tap& tap : taps_)
            if (tap.active && tap.modDepth > 0.0f) stepTapModulation(tap);
        stepLfo();
        // One draw per channel and frame, as in process, so the noise sequence continues where it
        // would have been.
        if (settings_.lofi) {
            dither(ditherState_[0]);
            dither(ditherState_[1]);
        }
    }
    if (settings_.reverbOn) plate_.advanceModulation(frames);
    // process resets the flag, so a long silence clears the large buffers once and not on every
    // block.
    if (!linesSilenced_) {
        clear();
        linesSilenced_ = true;
    }
    return true;
}

double Rack80Node::clampedDelay(double delay, double upper) {
    if (!(delay >= 5.0)) return 5.0;  // NaN lands on the shortest delay
    return delay > upper ? upper : delay;
}

// The difference of two 24-bit draws has a triangular distribution between -1 and 1, measured in
// steps of the later rounding. It fits a signed 32-bit value, and each call advances the state by
// two draws.
float Rack80Node::dither(uint32_t& state) const {
    const uint32_t r1 = nextRandom(state);
    const uint32_t r2 = nextRandom(r1);
    state = r2;
    const int32_t diff = static_cast<int32_t>(r1 >> 8) - static_cast<int32_t>(r2 >> 8);
    return static_cast<float>(diff) * (1.0f / 16777216.0f);
}

// An all-pass run in place, split where the line wraps: with 150 samples, index 140 and 32 frames
// it does 10 and then 22. The index ends on the oldest sample, ready for the next chunk.
void Rack80Node::diffuseChunk(Diffuser& d, float* x, int frames) const {
    const auto length = static_cast<int32_t>(d.buffer.size());
    // Runs never pass the end of the line, so no frame of a run reads what the run wrote.
    for (int done = 0; done < frames;) {
        const int run = std::min(frames - done, length - d.index);
        float* __restrict line = d.buffer.data() + d.index;
        float* __restrict y = x + done;
        for (int j = 0; j < run; ++j) {
            const float z = line[j];
            const float s = y[j] + diffusionCoef_ * z;
            line[j] = flush(s);
            y[j] = z - diffusionCoef_ * s;
        }
        d.index += run;
        if (d.index >= length) d.index = 0;
        done += run;
    }
}

// Advances glide, fade and modulation for each frame and records where every active tap reads.
// Returns true when all these reads stay clear of the chunk's own writes. The write indices are
// local copies; process moves the real ones when it writes.
bool Rack80Node::planTapReads(int frames, bool wavesPlanned) {
    int32_t writeIndex[2] = {lines_[0].writeIndex, lines_[1].writeIndex};
    // A read at a delay above this many frames past the chunk's start never reaches its writes,
    // the sixteen points and a rounding of the position included.
    constexpr double kClearance = 10.0;
    bool ahead = true;
    int count = 0;
    // Taken once: the reads' stores could otherwise alias them, and they would be loaded per read.
    const float* const data[2] = {lines_[0].buffer.data(), lines_[1].buffer.data()};
    const int32_t mask[2] = {lines_[0].mask, lines_[1].mask};
    const double upper = static_cast<double>(mask[0] - 18);
    for (int j = 0; j < frames; ++j) {
        frameReadStart_[j] = count;
        double newest[2];
        for (int side = 0; side < 2; ++side) {
            writeIndex[side] = (writeIndex[side] + 1) & mask[side];
            // The slot this frame is written to. After a wrap it is -1, and each read carries its
            // mask along with the position.
            newest[side] = static_cast<double>(writeIndex[side] - 1);
        }
        const double nearest = static_cast<double>(j) + kClearance;
        for (int t = 0; t < 6; ++t) {
            Tap& tap = taps_[t];
            mainRead_[j][t] = fadeRead_[j][t] = -1;
            if (tap.targetDelay != tap.currentDelay) {
                const double d = tap.targetDelay - tap.currentDelay;
                // The speed from which the tap can still brake to a stop within the remaining
                // distance. At 48000 Hz and top speed 0.5 the braking starts 720 frames before the
                // target.
                const double speed = std::min(std::sqrt(2.0 * tap.acceleration * std::fabs(d)), tap.maxSpeed);
                const double desired = d > 0.0 ? speed : -speed;
                if (desired > tap.velocity) {
                    tap.velocity = std::min(tap.velocity + tap.acceleration, desired);
                } else {
                    tap.velocity = std::max(tap.velocity - tap.acceleration, desired);
                }
                tap.currentDelay += tap.velocity;
                // Landing exactly on the target ends the glide and prevents swinging around it;
                // restOnSilence relies on the two delays becoming equal.
                const bool passed = d > 0.0 ? tap.currentDelay >= tap.targetDelay : tap.currentDelay <= tap.targetDelay;
                if (passed || std::fabs(tap.targetDelay - tap.currentDelay) <= 1e-7) {
                    tap.currentDelay = tap.targetDelay;
                    tap.velocity = 0.0;
                }
            }
            // Inactive taps glide and fade too, so they settle and can be switched on in place.
            if (tap.fadePos < tap.fadeLength) ++tap.fadePos;
            if (!tap.active) continue;

            float m = 0.0f;
            if (tap.modDepth > 0.0f) {
                m = (wavesPlanned ? smoothTapModulation(tap, plannedWaves_[t][j]) : stepTapModulation(tap)) * tap.modDepth;
            }
            const int side = t < 3 ? 0 : 1;
            // Adding the depth shifts the swing to one side: the delay moves between currentDelay
            // and currentDelay plus twice the depth, never below the set time. Depth 48 on 1000
            // frames spans 1000 to 1096.
            const double delay = clampedDelay(static_cast<double>(tap.modDepth) + tap.currentDelay + m, upper);
            if (!(delay >= nearest)) ahead = false;
            mainRead_[j][t] = static_cast<int8_t>(count - frameReadStart_[j]);
            plannedReads_[count++] = Rack80Read{data[side], mask[side], newest[side] - delay};
            if (tap.fadePos < tap.fadeLength) {
                const double previous = clampedDelay(static_cast<double>(tap.modDepth) + tap.previousDelay + m, upper);
                if (!(previous >= nearest)) ahead = false;
                // Stored relative to the frame's first read; six taps with two reads each stay
                // well within int8_t.
                fadeRead_[j][t] = static_cast<int8_t>(count - frameReadStart_[j]);
                fadeMix_[j][t] = static_cast<float>(tap.fadePos) / static_cast<float>(tap.fadeLength);
                plannedReads_[count++] = Rack80Read{data[side], mask[side], newest[side] - previous};
            }
        }
        stepLfo();
    }
    // The closing entry gives the last frame an end, since process takes a frame's read count from
    // the next start.
    frameReadStart_[frames] = count;
    return ahead;
}

void Rack80Node::process(AudioBufferView& view) {
    if (!prepared_ || view.channelCount < 1 || view.frameCount <= 0) return;
    linesSilenced_ = false;
    const int n = view.frameCount;
    const bool stereo = view.channelCount > 1;
    float* left = view.channels[0];
    // With one channel both sides run from the same input, and only the left result is written
    // back.
    float* right = stereo ? view.channels[1] : view.channels[0];
    const Rack80SincTable& sinc = *sinc_;
    const bool reverbOn = settings_.reverbOn;
    const bool delayIntoReverb = settings_.delayIntoReverb;
    const bool lofi = settings_.lofi;
    const float duckThresholdDb = settings_.duckThresholdDb;

    for (int start = 0; start < n; start += kPlanFrames) {
        const int chunk = std::min(kPlanFrames, n - start);
        const bool wavesPlanned = wavesAhead_ && planTapWaves(chunk);
        if (reverbOn && wavesAhead_) plate_.planModulation(chunk);
        // Nothing a tap reads depends on the signal, only where it reads; when every read of the
        // chunk lies behind its writes they are all taken now, eight to a vector.
        const bool readsAhead = planTapReads(chunk, wavesPlanned);
        if (readsAhead) rack80FractionalReads(sinc, plannedReads_, frameReadStart_[chunk], readValues_);
        for (int i = start, j = 0; j < chunk; ++i, ++j) {
            const float xL = left[i];
            const float xR = right[i];
            // A non-finite sample is replaced before it can enter the envelopes and lines, where
            // feedback would keep it circulating.
            const float dryL = std::isfinite(xL) ? xL : 0.0f;
            const float dryR = std::isfinite(xR) ? xR : 0.0f;
            dry_[0][j] = dryL;
            dry_[1][j] = dryR;

            envelopes_[0].follow(std::fabs(dryL));
            envelopes_[1].follow(std::fabs(dryR));

            float duckTarget = 0.0f;
            if (duckDepthDb_ > 0.0f) {
                const float level = 20.0f * std::log10(std::max(envelopes_[0].value, envelopes_[1].value) + 1e-9f);
                // Ducking eases in over the 12 dB above the threshold: 6 dB above gives v = 0.5
                // and half the depth, so a depth of 12 dB yields -6 dB.
                const float v = clampParameter((level - duckThresholdDb) / 12.0f, 0.0f, 1.0f);
                duckTarget = -duckDepthDb_ * v * v * (3.0f - 2.0f * v);
            }
            // A falling gain uses the attack coefficient, a rising one the release.
            duckGainDb_ = duckTarget + (duckGainDb_ - duckTarget) * (duckGainDb_ > duckTarget ? duckAttackCoef_ : duckReleaseCoef_);
            if (duckGainDb_ > -0.01f) {
                duck_[j] = 1.0f;
            } else if (duckGainDb_ <= -90.0f) {
                duck_[j] = 0.0f;
            } else {
                duck_[j] = std::pow(10.0f, duckGainDb_ / 20.0f);
            }
            lineIn_[0][j] = dryL * leftInputGain_;
            lineIn_[1][j] = dryR * rightInputGain_;
        }
        // Each diffuser keeps its own line, so each may take the whole chunk in turn.
        if (diffusionCoef_ > 0.0f) {
            for (int d = 0; d < 6; ++d) diffuseChunk(diffusers_[d], lineIn_[d < 3 ? 0 : 1], chunk);
        }

        for (int i = start, j = 0; j < chunk; ++i, ++j) {
            const float dryL = dry_[0][j];
            const float dryR = dry_[1][j];
            // The previous frame's feedback joins after the diffusers, so repeats are not diffused
            // again on each pass.
            lineIn_[0][j] += feedbackToLeft_;
            lineIn_[1][j] += feedbackToRight_;
            // Some delay is short enough to reach into this chunk, so each frame is written before
            // its taps are read.
            if (!readsAhead) {
                for (int side = 0; side < 2; ++side) {
                    DelayLine& line = lines_[side];
                    line.buffer[line.writeIndex] = flush(lineIn_[side][j]);
                    line.writeIndex = (line.writeIndex + 1) & line.mask;
                }
            }

            if (!readsAhead) {
                const int first = frameReadStart_[j];
                rack80FractionalReads(sinc, plannedReads_ + first, frameReadStart_[j + 1] - first, readValues_ + first);
            }
            const float* readValues = readValues_ + frameReadStart_[j];
            float wetL = 0.0f, wetR = 0.0f, fbL = 0.0f, fbR = 0.0f;
            for (int t = 0; t < 6; ++t) {
                if (mainRead_[j][t] < 0) continue;
                Tap& tap = taps_[t];
                float y = readValues[mainRead_[j][t]];
                if (fadeRead_[j][t] >= 0) {
                    // The weights sum to 1 and x grows from 1 / fadeLength; once the fade is over,
                    // only the new position is read.
                    const float x = fadeMix_[j][t];
                    const float old = readValues[fadeRead_[j][t]];
                    y = (1.0f - x) * old + x * y;
                }
                if (tap.lowCutOn) y = tap.lowCut.run(y);
                if (tap.highCutOn) y = tap.highCut.run(y);
                if (t < 3) {
                    // Feedback is taken after the filters but before the gain, so each repeat is
                    // filtered again and a muted tap can still feed the lines.
                    fbL += y * tap.feedbackOwn;
                    fbR += y * tap.feedbackCross;
                } else {
                    fbR += y * tap.feedbackOwn;
                    fbL += y * tap.feedbackCross;
                }
                y *= tap.gain;
                wetL += y * tap.panLeft;
                wetR += y * tap.panRight;
            }
            // Bounds what re-enters the lines; a non-finite sum becomes 0 so that the loop can
            // recover.
            feedbackToLeft_ = std::isfinite(fbL) ? clampParameter(fbL, -8.0f, 8.0f) : 0.0f;
            feedbackToRight_ = std::isfinite(fbR) ? clampParameter(fbR, -8.0f, 8.0f) : 0.0f;

            // Ducking acts on the bus and not on the feedback: repeats go on circulating at full
            // strength and reappear when the gain recovers.
            const float busL = wetL * duck_[j] * outputGain_;
            const float busR = wetR * duck_[j] * outputGain_;
            bus_[0][j] = busL;
            bus_[1][j] = busR;
            plateIn_[0][j] = delayIntoReverb ? busL + dryL : dryL;
            plateIn_[1][j] = delayIntoReverb ? busR + dryR : dryR;
        }
        // No read of this chunk reaches its writes: they go into the lines as runs.
        if (readsAhead) {
            for (int side = 0; side < 2; ++side) {
                DelayLine& line = lines_[side];
                // Splits the write at the end of the line: with 524288 slots, index 524280 and 32
                // frames, 8 go to the end and 24 to the start.
                const int first = std::min(chunk, line.mask + 1 - line.writeIndex);
                float* at = line.buffer.data() + line.writeIndex;
                for (int j = 0; j < first; ++j) at[j] = flush(lineIn_[side][j]);
                for (int j = first; j < chunk; ++j) line.buffer[static_cast<size_t>(j - first)] = flush(lineIn_[side][j]);
                line.writeIndex = (line.writeIndex + chunk) & line.mask;
            }
        }
        // The plate feeds nothing back into the lines, so it takes the chunk once it is complete.
        if (reverbOn) plate_.processFrames(plateIn_[0], plateIn_[1], plateOut_[0], plateOut_[1], chunk);
        for (int i = start, j = 0; j < chunk; ++i, ++j) {
            const float busL = bus_[0][j];
            const float busR = bus_[1][j];
            float outL, outR;
            if (reverbOn) {
                outL = reverbMix_ * plateOut_[0][j] + delayMix_ * busL;
                outR = reverbMix_ * plateOut_[1][j] + delayMix_ * busR;
            } else {
                outL = delayMix_ * busL;
                outR = delayMix_ * busR;
            }
            if (lofi) {
                // The dither goes in before rounding to multiples of 1/131072, so the rounding
                // error is not tied to the signal.
                outL = std::nearbyint(outL * 131072.0f + dither(ditherState_[0])) / 131072.0f;
                outR = std::nearbyint(outR * 131072.0f + dither(ditherState_[1])) / 131072.0f;
            }
            if (!std::isfinite(outL) || !std::isfinite(outR)) {
                outL = 0.0f;
                outR = 0.0f;
            }
            const float xL = left[i];
            const float xR = right[i];
            // The input stays at unity gain; the mix controls scale only the added effect.
            left[i] = xL + outL;
            if (stereo) right[i] = xR + outR;
        }
    }
}

}  // namespace tavrix::dsp::nodes
