/*
 * Turns the mono sum of a stereo input into a plate reverb: pre-delay, low-pass and four all-pass
 * diffusers feed two tank halves, each taking the other's previous output, and signed taps along
 * the tank lines form left and right. Audio runs frame by frame through process and runHalf, or in
 * chunks through processFrames and runTankFrames; both move the same lines, filter states and
 * LFOs, so arithmetic changed in one must be changed in the other. planModulation comes right
 * before the frames it serves, because configure, clear and advanceModulation drop the plan, and
 * used_ counts how much of it is spent.
 */
#include "nodes/rack80_plate.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "dsp/dsp_primitives.h"
#include "nodes/parameter_clamp.h"

namespace tavrix::dsp::nodes {
namespace {

constexpr float kReferenceRate = 29761.0f;
constexpr float kPlatePi = 3.14159265358979f;
constexpr int32_t kInputLengths[4] = {142, 107, 379, 277};
constexpr int32_t kModulatedLengths[2] = {672, 908};
constexpr int32_t kDelay1Lengths[2] = {4453, 4217};
constexpr int32_t kAllPass2Lengths[2] = {1800, 2656};
constexpr int32_t kDelay2Lengths[2] = {3720, 3163};
// The sum of the eight tank lengths above (modulated, delay 1, all-pass 2 and delay 2 of both
// halves), from which configure derives the decay gains. Changing one of those lengths means
// changing this too, or the decay time drifts from its setting.
constexpr float kTankLoopLength = 21589.0f;
// Output taps at the reference rate, left then right, in the order the outputs sum them.
constexpr int32_t kOutputTaps[14] = {266, 2974, 1913, 1996, 1990, 187, 1066, 353, 3627, 1228, 2673, 2111, 335, 121};

// Tiny values become exact zeros, so a fading tail does not linger in the recirculating lines as
// denormal floats, which many processors handle slowly.
float flushPlate(float v) { return std::fabs(v) < 1e-20f ? 0.0f : v; }

// Truncation defined for every float (settings may carry any value).
int32_t truncated(float v) { return saturatingToInt(v, 0); }

// Lifts negative indexes only. Callers pass a write index minus a delay, which is already below
// len: index 3 with delay 5 in a line of 10 gives -2, then 8.
int32_t wrapIndex(int32_t i, int32_t len) {
    while (i < 0) i += len;
    return i;
}

// n values of a circular line of length len from index from on (0 <= from < len).
void readRun(const float* __restrict line, int32_t len, int32_t from, float* __restrict out, int32_t n) {
    // Splits the run at the end of the buffer so that neither loop needs a wrap test. With len 10,
    // from 7 and n 5, first is 3: elements 7, 8, 9 are read, then 0 and 1. n must not exceed len,
    // as the run wraps once at most.
    const int32_t first = std::min(n, len - from);
    for (int32_t j = 0; j < first; ++j) out[j] = line[from + j];
    for (int32_t j = first; j < n; ++j) out[j] = line[j - first];
}

// n values flushed into a circular line of length len from index at on (0 <= at < len).
void writeRun(float* __restrict line, int32_t len, int32_t at, const float* __restrict in, int32_t n) {
    const int32_t first = std::min(n, len - at);
    for (int32_t j = 0; j < first; ++j) line[at + j] = flushPlate(in[j]);
    for (int32_t j = first; j < n; ++j) line[j - first] = flushPlate(in[j]);
}

// Index from after n steps along a line of length len, n <= len.
int32_t advanced(int32_t from, int32_t n, int32_t len) {
    const int32_t to = from + n;
    // One subtraction is enough, because from is below len and n is at most len, so the sum stays
    // under twice len.
    return to >= len ? to - len : to;
}

// The input diffusers' all-pass over n frames that read only what they wrote before.
void allPassRun(float* __restrict line, float* __restrict y, int32_t n, float c) {
    for (int32_t j = 0; j < n; ++j) {
        // The slot is read before it is overwritten, so the delay equals the length at which the
        // caller wraps the line. The output uses v before flushing, as process does.
        const float z = line[j];
        const float v = y[j] - c * z;
        line[j] = flushPlate(v);
        y[j] = z + c * v;
    }
}

float lowPassCoef(float hz, float lo, float hi, float sampleRate) {
    // The cutoff is held to 0.45 of the sample rate because tan climbs without bound towards half
    // the rate: a 20000 Hz setting at 32000 Hz is taken as 14400 Hz.
    const float f = std::min(0.45f * sampleRate, std::max(10.0f, clampParameter(hz, lo, hi)));
    const float g = std::tan(kPlatePi * f / sampleRate);
    // The gain of a trapezoidal one-pole low-pass, whose users add the step g once for the output
    // and once more for the stored state. 500 Hz at 48000 Hz gives about 0.0317.
    return g / (1.0f + g);
}

}  // namespace

// Starts the second half's LFO at a different point of its cycle. clear leaves the phases alone,
// so this offset is set once per object.
Rack80Plate::Rack80Plate() { lfos_[1].phase = 0.37f; }

int64_t Rack80Plate::memoryFrames() const {
    // Counts allocated lengths, not the delays in use, so the result does not change with the size
    // setting.
    int64_t frames = preDelayLine_.length();
    for (const InputAllPass& in : inputs_) frames += in.line.length();
    for (const Half& h : halves_) frames += h.modulated.length() + h.delay1.length() + h.allPass2.length() + h.delay2.length();
    return frames;
}

void Rack80Plate::prepare(float sampleRate) {
    sampleRate_ = sampleRate;
    // The factor 2 matches the upper size limit in configure and has to rise with it. At 48000 Hz,
    // delay 1 of the first half gets 14373 samples, while size 2 asks for a delay of 14364.
    const float x = 2.0f * sampleRate / kReferenceRate;
    const auto roomFor = [x](int32_t n) { return static_cast<int32_t>(std::ceil(static_cast<float>(n) * x)) + 8; };
    preDelayLine_.buffer.assign(static_cast<size_t>(std::ceil(0.93f * sampleRate)) + 8, 0.0f);
    for (int i = 0; i < 4; ++i) {
        const int32_t len = std::max(2, roomFor(kInputLengths[i]));
        inputs_[i].line.buffer.assign(static_cast<size_t>(len), 0.0f);
        inputs_[i].effectiveLength = len;
        inputs_[i].line.index = 0;
    }
    // Extra room for the modulated read. The depth is limited to 2 ms and the LFO mix stays within
    // -1 to 1, so the swing fits inside these 4 ms.
    const int32_t modRoom = truncated(0.004f * sampleRate);
    for (int h = 0; h < 2; ++h) {
        Half& half = halves_[h];
        half.modulated.buffer.assign(static_cast<size_t>(roomFor(kModulatedLengths[h]) + modRoom), 0.0f);
        half.delay1.buffer.assign(static_cast<size_t>(roomFor(kDelay1Lengths[h])), 0.0f);
        half.allPass2.buffer.assign(static_cast<size_t>(roomFor(kAllPass2Lengths[h])), 0.0f);
        half.delay2.buffer.assign(static_cast<size_t>(roomFor(kDelay2Lengths[h])), 0.0f);
    }
    // Puts the write indexes back to 0 before configure and the audio calls use them; an index
    // kept from a longer buffer could lie past the end of the new one.
    clear();
    configure(settings_);
}

void Rack80Plate::configure(const Rack80PlateSettings& s) {
    settings_ = s;
    // Written as a negated comparison so that a NaN rate is turned away along with zero and
    // negative ones.
    if (!(sampleRate_ > 0.0f)) return;
    const float size = clampParameter(s.size, 0.5f, 2.0f);
    // Samples per reference sample: at 48000 Hz and size 1 it is about 1.6128, so the first
    // diffuser's 142 becomes 229.
    const float d = sampleRate_ / kReferenceRate * size;

    for (int i = 0; i < 4; ++i) {
        inputNominal_[i] = std::max(1, truncated(d * static_cast<float>(kInputLengths[i])));
        InputAllPass& ap = inputs_[i];
        ap.effectiveLength = std::min(ap.line.length(), inputNominal_[i]);
        // The diffusers wrap at effectiveLength, unlike the tank lines, which wrap at the whole
        // buffer and read further back. After the size shrinks, an index beyond the new end would
        // give processFrames a negative first run.
        if (ap.line.index >= ap.effectiveLength) ap.line.index = 0;
    }
    const float damping = lowPassCoef(s.dampingHz, 500.0f, 20000.0f, sampleRate_);
    for (int h = 0; h < 2; ++h) {
        Half& half = halves_[h];
        // Stays fractional because this line is read with cubic interpolation; the other tank
        // delays are cut to whole samples.
        half.modBase = d * static_cast<float>(kModulatedLengths[h]);
        half.delay1Length = std::max(1, truncated(d * static_cast<float>(kDelay1Lengths[h])));
        half.allPass2Length = std::max(1, truncated(d * static_cast<float>(kAllPass2Lengths[h])));
        half.delay2Length = std::max(1, truncated(d * static_cast<float>(kDelay2Lengths[h])));
        half.dampingCoef = damping;
    }
    // The upper limit is what prepare allocated, about 0.93 s: at 48000 Hz the line has 44648
    // samples and the delay stops at 44646.
    preDelay_ = std::clamp(truncated(sampleRate_ * s.preDelayMs / 1000.0f), 0, preDelayLine_.length() - 2);
    bandwidthCoef_ = lowPassCoef(s.bandwidthHz, 1000.0f, 20000.0f, sampleRate_);
    const float diffusion = clampParameter(s.diffusion, 0.0f, 1.0f);
    // At diffusion 0 both coefficients are 0 and the input all-passes turn into plain delays, so
    // the signal still arrives equally late.
    inputCoef1_ = 0.75f * diffusion;
    inputCoef2_ = 0.625f * diffusion;

    if (s.freeze) {
        // With equal gains the two bands add up to the unsplit signal, and two passes per loop
        // lose only about 0.00035 dB. Freeze also mutes the input and skips the damping filter, so
        // the tank keeps circulating what it holds.
        highDecay_ = 0.99998f;
        lowDecay_ = 0.99998f;
    } else {
        // Seconds for one trip round both halves, about 0.725 at size 1. The gain is applied once
        // in each half, hence the 2 in the divisor, so the level falls 60 dB in decaySeconds. Two
        // seconds at size 1 gives about 0.286 per half.
        const float loop = size * kTankLoopLength / kReferenceRate;
        // The constant comes first in std::max so that a NaN decay yields 0.05 s. The cap of
        // 0.9995 keeps the loop losing energy however long the requested decay.
        highDecay_ = std::min(0.9995f, std::pow(10.0f, -3.0f * loop / (2.0f * std::max(0.05f, s.decaySeconds))));
        const float bassSeconds = clampParameter(s.bassMultiplier, 0.2f, 4.0f) * s.decaySeconds;
        lowDecay_ = std::min(0.9995f, std::pow(10.0f, -3.0f * loop / (2.0f * std::max(0.05f, bassSeconds))));
    }
    crossoverCoef_ = 1.0f - std::exp(-2.0f * kPlatePi * clampParameter(s.crossoverHz, 50.0f, 5000.0f) / sampleRate_);
    const float increment = clampParameter(s.modRateHz, 0.0f, 5.0f) / sampleRate_;
    lfos_[0].increment = increment;
    // The ratio keeps the halves from moving in step. Both increments stay far below 1 at audio
    // rates, which is what lets the phase wrap with a single subtraction.
    lfos_[1].increment = 1.37f * increment;
    modDepthSamples_ = clampParameter(s.modDepthMs, 0.0f, 2.0f) * 0.001f * sampleRate_;
    minOutputBack_ = INT32_MAX;
    for (int i = 0; i < 14; ++i) {
        // The taps are read after the write index has moved on, when the newest sample lies 1
        // back, hence the added 1. At 48000 Hz and size 1, tap 121 becomes 196, which is also the
        // minimum.
        outputTapBack_[i] = truncated(d * static_cast<float>(kOutputTaps[i])) + 1;
        minOutputBack_ = std::min(minOutputBack_, outputTapBack_[i]);
    }
    // A plan made earlier holds sines and tap sums for the old rate and size.
    planned_ = used_ = 0;
}

void Rack80Plate::clear() {
    const auto zero = [](Line& line) {
        std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
        line.index = 0;
    };
    zero(preDelayLine_);
    for (InputAllPass& ap : inputs_) zero(ap.line);
    for (Half& h : halves_) {
        zero(h.modulated);
        zero(h.delay1);
        zero(h.allPass2);
        zero(h.delay2);
        h.dampingState = 0.0f;
        h.crossoverState = 0.0f;
    }
    bandwidthState_ = 0.0f;
    lastOut0_ = 0.0f;
    lastOut1_ = 0.0f;
    // The planned tap sums were taken from the old line contents, so keeping them would let the
    // cleared tail sound for up to a chunk.
    planned_ = used_ = 0;
}

float Rack80Plate::runHalf(Half& h, float u, float m) {
    // Modulated all-pass.
    const int32_t modLen = h.modulated.length();
    // The limits keep the read behind the write index and within one line length of it, so a
    // single addition wraps the position.
    const float dly = clampParameter(h.modBase + m, 2.0f, static_cast<float>(modLen - 3));
    float pos = static_cast<float>(h.modulated.index) - dly;
    if (pos < 0.0f) pos += static_cast<float>(modLen);
    const float z = readCubic(h.modulated.buffer.data(), modLen, pos);
    const float v = u + 0.7f * z;
    h.modulated.buffer[h.modulated.index] = flushPlate(v);
    if (++h.modulated.index >= modLen) h.modulated.index = 0;
    // This all-pass has the opposite signs to the input diffusers: it adds 0.7 z going in and
    // subtracts 0.7 v coming out.
    const float w = z - 0.7f * v;

    // Delay 1.
    Line& d1 = h.delay1;
    float r = d1.buffer[wrapIndex(d1.index - h.delay1Length, d1.length())];
    d1.buffer[d1.index] = flushPlate(w);
    if (++d1.index >= d1.length()) d1.index = 0;

    if (!settings_.freeze) {
        const float g = (r - h.dampingState) * h.dampingCoef;
        r = h.dampingState + g;
        h.dampingState = flushPlate(r + g);
    }
    // low and r - low sum exactly to the damped signal in principle, so the two decay gains below
    // act on complementary bands and equal gains leave the tone alone.
    h.crossoverState = flushPlate(h.crossoverState + (r - h.crossoverState) * crossoverCoef_);
    const float low = h.crossoverState;

    // All-pass 2 with the two-band decay.
    Line& ap = h.allPass2;
    const float q = ap.buffer[wrapIndex(ap.index - h.allPass2Length, ap.length())];
    const float t = highDecay_ * (r - low) + lowDecay_ * low + 0.5f * q;
    ap.buffer[ap.index] = flushPlate(t);
    if (++ap.index >= ap.length()) ap.index = 0;
    const float o = q - 0.5f * t;

    // Delay 2.
    Line& d2 = h.delay2;
    // The output is at least one frame old and does not depend on this call's u. processFrames
    // relies on that when it reads a chunk of these results before running the tank.
    const float result = d2.buffer[wrapIndex(d2.index - h.delay2Length, d2.length())];
    d2.buffer[d2.index] = flushPlate(o);
    if (++d2.index >= d2.length()) d2.index = 0;
    return result;
}

void Rack80Plate::stepLfo(int k) {
    Lfo& lfo = lfos_[k];
    lfo.phase += lfo.increment;
    if (lfo.phase >= 1.0f) lfo.phase -= 1.0f;
    // The countdown starts at 1, so the first step draws a target straight away.
    lfo.countdown -= 1;
    if (lfo.countdown <= 0) {
        randomState_ = randomState_ * 1664525u + 1013904223u;
        // The top 24 bits of the state fit a float exactly and map to -1 up to just under 1.
        lfo.target = static_cast<float>(randomState_ >> 8) * (1.0f / 8388608.0f) - 1.0f;
        // Holds a target for about 0.35 s in LFO 0 and 0.55 s in LFO 1, or 16800 and 26400 frames
        // at 48000 Hz. The smoothing below, with a time constant of 20000 frames, turns the jumps
        // into a slow drift.
        lfo.countdown = truncated((0.35f + 0.2f * static_cast<float>(k)) * sampleRate_);
    }
    lfo.smoothed += (lfo.target - lfo.smoothed) * randomSmoothCoef_;
}

void Rack80Plate::advanceModulation(int32_t frames) {
    planned_ = used_ = 0;
    if (!(sampleRate_ > 0.0f)) return;  // process would not step them either
    for (int32_t i = 0; i < frames; ++i) {
        // Both LFOs draw from one random state, so they must be stepped alternately, frame by
        // frame. Running one through the whole span first would hand the draws out in another
        // order.
        stepLfo(0);
        stepLfo(1);
    }
}

void Rack80Plate::planModulation(int32_t frames) {
    planned_ = used_ = 0;
    if (!(sampleRate_ > 0.0f) || frames <= 0) return;
    // Every output tap reads at least minOutputBack_ samples back, so over a shorter chunk all that
    // they read is in the lines already.
    const int32_t count = std::min({frames, kPlanFrames, minOutputBack_ - 1});
    // The nearest tap can shorten the plan: at 24000 Hz and size 0.5 it reads 49 back, so at most
    // 48 frames are planned.
    if (count <= 0) return;
    // The phases step exactly as stepLfo will step them; only the sines are taken ahead.
    for (int k = 0; k < 2; ++k) {
        float phase = lfos_[k].phase;
        const float increment = lfos_[k].increment;
        for (int32_t i = 0; i < count; ++i) {
            phase += increment;
            if (phase >= 1.0f) phase -= 1.0f;
            plannedSines_[k][i] = 2.0f * kPlatePi * phase;
        }
        sinBlock(plannedSines_[k], count);
    }

    // The output taps as runs of each line, summed in the outputs' order. At frame i a line's
    // index has moved on by i + 1 when the taps are read.
    const Half& h0 = halves_[0];
    // The table and signs below repeat the two sums in process, term by term in the same order, so
    // planned and unplanned frames round alike. Change them together.
    const Half& h1 = halves_[1];
    const Line* const lines[14] = {&h1.delay1, &h1.delay1, &h1.allPass2, &h1.delay2, &h0.delay1,
                                   &h0.allPass2, &h0.delay2, &h0.delay1, &h0.delay1, &h0.allPass2,
                                   &h0.delay2, &h1.delay1, &h1.allPass2, &h1.delay2};
    constexpr bool kAdded[7] = {true, true, false, true, false, false, false};
    for (int side = 0; side < 2; ++side) {
        float* y = plannedTaps_[side];
        for (int k = 0; k < 7; ++k) {
            const Line& line = *lines[7 * side + k];
            const int32_t len = line.length();
            // Where the tap reads at frame 0, when the index has moved by one. With index 0 and
            // 196 back this is -195, which wraps to the 195th sample from the end.
            const int32_t start = wrapIndex(line.index + 1 - outputTapBack_[7 * side + k], len);
            const int32_t first = std::min(count, len - start);
            const float* run = line.buffer.data() + start;
            const float* wrapped = line.buffer.data() - first;
            if (k == 0) {
                for (int32_t i = 0; i < first; ++i) y[i] = run[i];
                for (int32_t i = first; i < count; ++i) y[i] = wrapped[i];
            } else if (kAdded[k]) {
                for (int32_t i = 0; i < first; ++i) y[i] = y[i] + run[i];
                for (int32_t i = first; i < count; ++i) y[i] = y[i] + wrapped[i];
            } else {
                for (int32_t i = 0; i < first; ++i) y[i] = y[i] - run[i];
                for (int32_t i = first; i < count; ++i) y[i] = y[i] - wrapped[i];
            }
        }
    }
    planned_ = count;
}

void Rack80Plate::runTankFrames(float (&u)[2][kPlanFrames], const float (&m)[2][kPlanFrames], int32_t frames) {
    // Each stage keeps its own line and state and passes each frame on in order, so running the
    // stages one after the other over the chunk gives what runHalf gives frame by frame. The
    // chunk is shorter than every fixed delay, so those stages read only what was there before
    // it and run as whole vectors; the two halves share the loops with a chain of steps.
    float w[2][kPlanFrames];
    // This stage stays frame by frame because its delay varies and may be as short as 2 samples,
    // so it can need samples written earlier in the same chunk.
    for (int32_t j = 0; j < frames; ++j) {
        for (int k = 0; k < 2; ++k) {
            Half& h = halves_[k];
            const int32_t modLen = h.modulated.length();
            const float dly = clampParameter(h.modBase + m[k][j], 2.0f, static_cast<float>(modLen - 3));
            float pos = static_cast<float>(h.modulated.index) - dly;
            if (pos < 0.0f) pos += static_cast<float>(modLen);
            const float z = readCubic(h.modulated.buffer.data(), modLen, pos);
            const float v = u[k][j] + 0.7f * z;
            h.modulated.buffer[h.modulated.index] = flushPlate(v);
            if (++h.modulated.index >= modLen) h.modulated.index = 0;
            w[k][j] = z - 0.7f * v;
        }
    }
    for (int k = 0; k < 2; ++k) {
        Line& d1 = halves_[k].delay1;
        readRun(d1.buffer.data(), d1.length(), wrapIndex(d1.index - halves_[k].delay1Length, d1.length()), u[k], frames);
        // The read above has to come first. At 48000 Hz and size 2 the delay is 14364 in a line of
        // 14373, so the oldest sample wanted sits 9 slots ahead of the write index, and a 64-frame
        // write would overwrite it.
        writeRun(d1.buffer.data(), d1.length(), d1.index, w[k], frames);
        d1.index = advanced(d1.index, frames, d1.length());
    }

    // u becomes the damped signal, w its low band.
    const bool damped = !settings_.freeze;
    for (int32_t j = 0; j < frames; ++j) {
        for (int k = 0; k < 2; ++k) {
            Half& h = halves_[k];
            float r = u[k][j];
            if (damped) {
                const float g = (r - h.dampingState) * h.dampingCoef;
                r = h.dampingState + g;
                h.dampingState = flushPlate(r + g);
            }
            h.crossoverState = flushPlate(h.crossoverState + (r - h.crossoverState) * crossoverCoef_);
            u[k][j] = r;
            w[k][j] = h.crossoverState;
        }
    }
    for (int k = 0; k < 2; ++k) {
        Half& h = halves_[k];
        Line& ap = h.allPass2;
        float q[kPlanFrames], t[kPlanFrames];
        readRun(ap.buffer.data(), ap.length(), wrapIndex(ap.index - h.allPass2Length, ap.length()), q, frames);
        for (int32_t j = 0; j < frames; ++j) {
            const float r = u[k][j];
            const float low = w[k][j];
            t[j] = highDecay_ * (r - low) + lowDecay_ * low + 0.5f * q[j];
            u[k][j] = q[j] - 0.5f * t[j];
        }
        writeRun(ap.buffer.data(), ap.length(), ap.index, t, frames);
        ap.index = advanced(ap.index, frames, ap.length());
        Line& d2 = h.delay2;
        // u now holds the all-pass output. The old contents of delay 2 were already copied out by
        // processFrames, so overwriting them here loses nothing.
        writeRun(d2.buffer.data(), d2.length(), d2.index, u[k], frames);
        d2.index = advanced(d2.index, frames, d2.length());
    }
}

void Rack80Plate::processFrames(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
    // A chunk that is not wholly planned falls back to process, which uses up the remaining
    // planned frames and then computes its own sines and taps. With 48 of 64 frames planned, the
    // whole chunk takes that route.
    bool chunked = sampleRate_ > 0.0f && frames <= kPlanFrames && used_ + frames <= planned_;
    for (const Half& h : halves_)
        chunked = chunked && frames <= h.delay1Length && frames <= h.allPass2Length && frames <= h.delay2Length;
    for (const InputAllPass& ap : inputs_) chunked = chunked && frames <= ap.effectiveLength;
    if (!chunked) {
        for (int32_t j = 0; j < frames; ++j) process(inL[j], inR[j], outL[j], outR[j]);
        return;
    }
    float y[kPlanFrames];
    Line& pre = preDelayLine_;
    float bandwidth = bandwidthState_;
    float mod[2][kPlanFrames];
    // The LFOs share the loop with the input filter, so that their two chains overlap.
    for (int32_t j = 0; j < frames; ++j) {
        for (int k = 0; k < 2; ++k) {
            stepLfo(k);
            mod[k][j] = (0.6f * plannedSines_[k][used_ + j] + 0.4f * lfos_[k].smoothed) * modDepthSamples_;
        }
        const float x = settings_.freeze ? 0.0f : 0.5f * (inL[j] + inR[j]);
        pre.buffer[pre.index] = flushPlate(x);
        // Reading after the write makes a pre-delay of 0 return the current input.
        const float delayed = pre.buffer[wrapIndex(pre.index - preDelay_, pre.length())];
        if (++pre.index >= pre.length()) pre.index = 0;
        const float g = (delayed - bandwidth) * bandwidthCoef_;
        y[j] = bandwidth + g;
        bandwidth = flushPlate(y[j] + g);
    }
    bandwidthState_ = bandwidth;
    for (int i = 0; i < 4; ++i) {
        InputAllPass& ap = inputs_[i];
        const float c = i < 2 ? inputCoef1_ : inputCoef2_;
        // The run is split where the diffuser wraps, at effectiveLength and not at the buffer's
        // end. The check that frames fits in that length limits it to one wrap.
        const int32_t first = std::min(frames, ap.effectiveLength - ap.line.index);
        allPassRun(ap.line.buffer.data() + ap.line.index, y, first, c);
        allPassRun(ap.line.buffer.data(), y + first, frames - first, c);
        ap.line.index = advanced(ap.line.index, frames, ap.effectiveLength);
    }

    // What the tank's last delays give over the chunk was written before it.
    float result[2][kPlanFrames];
    for (int h = 0; h < 2; ++h) {
        const Line& d2 = halves_[h].delay2;
        readRun(d2.buffer.data(), d2.length(), wrapIndex(d2.index - halves_[h].delay2Length, d2.length()), result[h], frames);
    }
    float u[2][kPlanFrames];
    // Each half is fed by the other with one frame of lag, as in process. Frame 0 therefore takes
    // the values carried from the previous call, and later frames take the chunk's results shifted
    // by one.
    u[0][0] = y[0] + lastOut1_;
    u[1][0] = y[0] + lastOut0_;
    for (int32_t j = 1; j < frames; ++j) {
        u[0][j] = y[j] + result[1][j - 1];
        u[1][j] = y[j] + result[0][j - 1];
    }
    runTankFrames(u, mod, frames);
    // Carries the last frame over to the next call, chunked or not. This path needs frames to be
    // at least 1.
    lastOut0_ = result[0][frames - 1];
    lastOut1_ = result[1][frames - 1];

    // Width scales the side signal: 0 gives mono and 1 leaves left and right as they are. Left 0.8
    // and right 0.2 at width 0.5 give 0.65 and 0.35.
    const float width = clampParameter(settings_.width, 0.0f, 1.0f);
    for (int32_t j = 0; j < frames; ++j) {
        const float left = 0.6f * plannedTaps_[0][used_ + j];
        const float right = 0.6f * plannedTaps_[1][used_ + j];
        const float mid = 0.5f * (left + right);
        const float side = 0.5f * (left - right) * width;
        const float l = mid + side;
        const float r = mid - side;
        outL[j] = std::isfinite(l) ? l : 0.0f;
        outR[j] = std::isfinite(r) ? r : 0.0f;
    }
    // Advancing instead of resetting lets one plan serve several shorter chunks in a row.
    used_ += frames;
}

float Rack80Plate::tap(const Line& line, int32_t back) const {
    // The index names the next slot to write, so back 1 is the newest sample.
    return line.buffer[wrapIndex(line.index - back, line.length())];
}

void Rack80Plate::process(float inL, float inR, float& outL, float& outR) {
    if (!(sampleRate_ > 0.0f)) {
        outL = 0.0f;
        outR = 0.0f;
        return;
    }
    const float x = settings_.freeze ? 0.0f : 0.5f * (inL + inR);

    Line& pre = preDelayLine_;
    pre.buffer[pre.index] = flushPlate(x);
    const float delayed = pre.buffer[wrapIndex(pre.index - preDelay_, pre.length())];
    if (++pre.index >= pre.length()) pre.index = 0;

    const float g = (delayed - bandwidthState_) * bandwidthCoef_;
    float y = bandwidthState_ + g;
    bandwidthState_ = flushPlate(y + g);

    for (int i = 0; i < 4; ++i) {
        InputAllPass& ap = inputs_[i];
        const float c = i < 2 ? inputCoef1_ : inputCoef2_;
        const float z = ap.line.buffer[ap.line.index];
        const float v = y - c * z;
        ap.line.buffer[ap.line.index] = flushPlate(v);
        if (++ap.line.index >= ap.effectiveLength) ap.line.index = 0;
        y = z + c * v;
    }

    float mod[2];
    const bool planned = used_ < planned_;
    // Remembers this frame's place in the plan, because used_ moves on before the tap sums are
    // fetched.
    const int32_t slot = used_;
    for (int k = 0; k < 2; ++k) {
        stepLfo(k);
        const Lfo& lfo = lfos_[k];
        const float sine = planned ? plannedSines_[k][used_] : std::sin(2.0f * kPlatePi * lfo.phase);
        mod[k] = (0.6f * sine + 0.4f * lfo.smoothed) * modDepthSamples_;
    }
    if (planned) ++used_;

    const float a = runHalf(halves_[0], y + lastOut1_, mod[0]);
    const float b = runHalf(halves_[1], y + lastOut0_, mod[1]);
    // Stored after both halves have run, so that the second half sees the first one's previous
    // output and not the new one; the cross-feed stays symmetric.
    lastOut0_ = a;
    lastOut1_ = b;

    float yL, yR;
    if (planned) {
        yL = plannedTaps_[0][slot];
        yR = plannedTaps_[1][slot];
    } else {
        const Half& h0 = halves_[0];
        const Half& h1 = halves_[1];
        const int32_t* back = outputTapBack_;
        // Must follow both runHalf calls, since the tap distances count from indexes that have
        // already moved on for this frame.
        yL = tap(h1.delay1, back[0]) + tap(h1.delay1, back[1]) - tap(h1.allPass2, back[2]) + tap(h1.delay2, back[3]) -
             tap(h0.delay1, back[4]) - tap(h0.allPass2, back[5]) - tap(h0.delay2, back[6]);
        yR = tap(h0.delay1, back[7]) + tap(h0.delay1, back[8]) - tap(h0.allPass2, back[9]) + tap(h0.delay2, back[10]) -
             tap(h1.delay1, back[11]) - tap(h1.allPass2, back[12]) - tap(h1.delay2, back[13]);
    }

    const float left = 0.6f * yL;
    const float right = 0.6f * yR;
    const float mid = 0.5f * (left + right);
    const float side = 0.5f * (left - right) * clampParameter(settings_.width, 0.0f, 1.0f);
    outL = mid + side;
    outR = mid - side;
    // Replaces NaN and infinity at the output only; the lines and filter states are not touched
    // here.
    if (!std::isfinite(outL)) outL = 0.0f;
    if (!std::isfinite(outR)) outR = 0.0f;
}

}  // namespace tavrix::dsp::nodes
