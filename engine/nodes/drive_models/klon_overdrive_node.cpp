/*
 * Clips by solving kIs * sinh(v / kVt) + v = x for v at each upsampled sample, where x is the
 * input times the drive gain. process upsamples by two, steps the drive and level ramps per frame,
 * solves, low-passes and keeps every second sample. Each solve starts from the channel's last
 * voltage, so samples must go through in time order. While both channels have carried identical
 * input since prepare, only the first is solved.
 */
#include "nodes/drive_models/klon_overdrive_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace tavrix::dsp::nodes {
namespace {

constexpr float kIs = 5.04e-6f;
constexpr float kVt = 0.02585f;
constexpr float kIsOverVt = 1.9497098e-4f;
constexpr float kTwoOverVt = 77.36944f;
constexpr int kMaxIterations = 48;
const float kIsSinhTwoOverVt = kIs * std::sinh(kTwoOverVt);

struct DiodeEval {
    float f;
    float fp;
};

// sinh and cosh from one double-precision exp (the float library functions go through expm1f,
// which dominated the model's cost); float-accurate for the clamped range.
DiodeEval evalDiode(float v, float x) {
    // The clamp keeps both results within float range: cosh at 80 is about 2.8e34.
    const float a = std::clamp(v / kVt, -80.0f, 80.0f);
    const double e = std::exp(static_cast<double>(a));
    const double inv = 1.0 / e;
    const float sinhA = static_cast<float>(0.5 * (e - inv));
    const float coshA = static_cast<float>(0.5 * (e + inv));
    return {kIs * sinhA + v - x, 1.0f + kIsOverVt * coshA};
}

}  // namespace

void KlonOverdriveNode::setDrive(float v) {
    drive_ = v;
    driveRamp_.setTarget(v);
}

void KlonOverdriveNode::setLevel(float v) {
    level_ = v;
    levelRamp_.setTarget(v);
}

void KlonOverdriveNode::prepare(const AudioConfig& config) {
    driveRamp_.reset(drive_, rampLengthFor(config.sampleRate, 10.0f));
    levelRamp_.reset(level_, rampLengthFor(config.sampleRate, 10.0f));
    oversampler_.prepare(config, 2);
    diodeVoltage_[0] = diodeVoltage_[1] = 0.0f;
    // Lockstep means both channels hold equal memories, which is true here because they have just
    // been zeroed.
    lockstep_ = true;
}

float KlonOverdriveNode::driveGain(float d) {
    // The gain grows exponentially from 0.57 at drive 1 to 40 at drive 10. Above 10 a second curve
    // takes over without a jump, reaching 120 at drive 15 and staying there.
    const float t = std::clamp((d - 1.0f) / 9.0f, 0.0f, 1.0f);
    float g = 0.5714286f * std::pow(70.0f, t);
    if (d > 10.0f) g *= std::pow(3.0f, std::min(5.0f, d - 10.0f) / 5.0f);
    return g;
}

// Newton steps safeguarded by bisection inside the bracket, starting next to the last answer.
float KlonOverdriveNode::solveDiode(float x, float vStart) {
    x = finiteOrZero(x);
    float lo = -2.0f;
    float hi = 2.0f;
    const float fLo = -kIsSinhTwoOverVt - 2.0f - x;
    const float fHi = kIsSinhTwoOverVt + 2.0f - x;
    if (fLo > 0.0f && fHi < 0.0f) std::swap(lo, hi);

    float v = std::clamp(finiteOrZero(vStart), -2.0f, 2.0f);
    float dxOld = std::fabs(hi - lo);
    float dx = dxOld;
    DiodeEval e = evalDiode(v, x);
    for (int it = 0; it < kMaxIterations; ++it) {
        // Bisect when the Newton step would land outside the bracket or when f is not shrinking
        // fast enough; otherwise take the Newton step.
        if (((v - hi) * e.fp - e.f) * ((v - lo) * e.fp - e.f) > 0.0f ||
            std::fabs(2.0f * e.f) > std::fabs(dxOld * e.fp)) {
            dxOld = dx;
            dx = (hi - lo) / 2.0f;
            v = lo + dx;
            if (v == lo) break;
        } else {
            dxOld = dx;
            dx = e.f / e.fp;
            const float vNew = v - dx;
            if (vNew == v) break;
            v = vNew;
        }
        if (std::fabs(dx) < 1e-6f) break;
        e = evalDiode(v, x);
        // The slope is at least 1, so f rises with v and a negative f puts the root above v.
        if (e.f < 0.0f) {
            lo = v;
        } else {
            hi = v;
        }
    }
    return finiteOrZero(v);
}

void KlonOverdriveNode::process(AudioBufferView& view) {
    const int32_t m = std::min(view.frameCount, oversampler_.blockSize);
    int chans = std::min(view.channelCount, 2);
    if (m <= 0) return;
    // The block path hands most nodes the mono sum on both channels: solve once, bit for bit the
    // same as solving twice.
    bool copyRight = false;
    // Once the channels differ, channel 1 takes over the memories of channel 0, as if it had been
    // solved all along, and lockstep stays off until the next prepare. This must precede
    // upsample2, which reads and replaces the previous sample.
    if (lockstep_) {
        if (chans == 2 && view.channels[0] != view.channels[1] &&
            std::memcmp(view.channels[0], view.channels[1], sizeof(float) * static_cast<size_t>(m)) == 0) {
            copyRight = true;
            chans = 1;
        } else {
            oversampler_.copyChannelState(0, 1);
            diodeVoltage_[1] = diodeVoltage_[0];
            lockstep_ = false;
        }
    }
    for (int c = 0; c < chans; ++c) oversampler_.upsample2(c, view.channels[c], m);

    for (int32_t i = 0; i < m; ++i) {
        // The gain's two powers only when the drive has moved.
        const float d = driveRamp_.next();
        if (!(d == gainDrive_)) {
            gainDrive_ = d;
            gain_ = driveGain(d);
        }
        const float g = gain_;
        const float lv = levelRamp_.next();
        for (int c = 0; c < chans; ++c) {
            float* up = oversampler_.upBuffer[c].data();
            for (int32_t k = 2 * i; k < 2 * i + 2; ++k) {
                const float v = solveDiode(g * up[k], diodeVoltage_[c]);
                diodeVoltage_[c] = v;
                // A voltage of 0.4 becomes 1 before the level is applied.
                up[k] = oversampler_.antiAlias(c, (v / 0.4f) * lv);
            }
        }
    }

    for (int c = 0; c < chans; ++c) {
        const float* up = oversampler_.upBuffer[c].data();
        float* out = view.channels[c];
        for (int32_t i = 0; i < m; ++i) out[i] = up[2 * i + 1];
    }
    if (copyRight) std::memcpy(view.channels[1], view.channels[0], sizeof(float) * static_cast<size_t>(m));
}

}  // namespace tavrix::dsp::nodes
