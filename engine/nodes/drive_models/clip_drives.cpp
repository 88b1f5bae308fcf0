/*
 * Runs five clipping drive models through one shared loop, runFrame, which calls back into the
 * model for its voicing. A block is upsampled by two; then, frame by frame, the ramps step,
 * channel 0 sets the drive reduction, and designPre and preAndClip rework the upsampled samples in
 * place. After the loop, designPost, post and finalGain turn the second sample of each pair into
 * output. prepare has to come before process, because it sizes the buffers and clears the filter
 * and envelope memory. Both channels share ramps and envelope but keep their own filter memories.
 */
#include "nodes/drive_models/clip_drives.h"

#include <algorithm>
#include <cmath>

namespace tavrix::dsp::nodes {
namespace {

float stepOrZero(LinearRamp* r) { return r ? r->next() : 0.0f; }
float currentOrZero(const LinearRamp* r) { return r ? r->current : 0.0f; }

// Both channels carry the same design: channel 1 copies what channel 0 designed this frame
// (channel 1 only runs in a frame where channel 0 ran first).
template <class Design>
void designChannel(Biquad (&s)[2], int c, Design&& design) {
    if (c == 0) {
        design(s[0]);
    } else {
        copyCoefficients(s[1], s[0]);
    }
}

// Sets the rate and clears the memory but designs nothing. Sections that follow a control get
// their coefficients from designPre or designPost before their first sample.
void prepareSections(std::initializer_list<Biquad*> sections, float rate) {
    for (Biquad* b : sections) {
        b->sampleRate = rate;
        b->resetState();
    }
}

}  // namespace

// Call this once per frame, not once per channel: it moves the engine's own ramps, so a second
// call would run them through at twice the speed.
DriveControls DriveControls::step(const DriveRampSet& r) {
    DriveControls k;
    k.drive = stepOrZero(r.drive);
    k.output = stepOrZero(r.output);
    k.tone = stepOrZero(r.tone);
    k.presence = stepOrZero(r.presence);
    k.midFocus = stepOrZero(r.midFocus);
    k.tight = stepOrZero(r.tight);
    k.more = stepOrZero(r.more);
    return k;
}

DriveControls DriveControls::current(const DriveRampSet& r) {
    DriveControls k;
    k.drive = currentOrZero(r.drive);
    k.output = currentOrZero(r.output);
    k.tone = currentOrZero(r.tone);
    k.presence = currentOrZero(r.presence);
    k.midFocus = currentOrZero(r.midFocus);
    k.tight = currentOrZero(r.tight);
    k.more = currentOrZero(r.more);
    return k;
}

void ClipDriveBase::prepareBase(const AudioConfig& config, float attackSeconds, float releaseSeconds) {
    // The factor must stay 2: runFrame works on samples 2i and 2i+1 of the up buffers, which are
    // sized here as factor times block size.
    oversampler_.prepare(config, 2);
    envelope_.prepare(static_cast<float>(config.sampleRate), attackSeconds, releaseSeconds);
}

// The post sections only matter with the last frame's values, so they are designed once after
// the frame loop; the result is the same as designing them every frame.
template <class Model>
void ClipDriveBase::runFrame(Model& model, AudioBufferView& view, const DriveRampSet& ramps) {
    DriveOversampler& os = model.oversampler_;
    // The up buffers hold two samples per prepared frame, so a longer view is processed only up to
    // blockSize: with 256 prepared and 300 asked for, the last 44 frames stay as they came in.
    const int32_t m = std::max<int32_t>(0, std::min(view.frameCount, os.blockSize));
    const int chans = std::clamp(view.channelCount, 0, 2);
    for (int c = 0; c < chans; ++c) os.upsample2(c, view.channels[c], m);

    DriveControls k;
    for (int32_t i = 0; i < m; ++i) {
        k = DriveControls::step(ramps);
        const float x0 = view.channelCount > 0 ? view.channels[0][i] : 0.0f;
        // The view is not written until the frame loop is over, so x0 is still the input sample.
        // One envelope, fed by channel 0, gives both channels the same reduction.
        const float e = model.envelope_.step(x0);
        // The reduction lowers the gain into the clipper, not the output level: drive 3 with 3 dB
        // of reduction gives 3 * 0.708 = 2.12.
        const float dr = k.drive * std::pow(10.0f, -Model::reductionDb(e, k.more) / 20.0f);
        for (int c = 0; c < chans; ++c) {
            model.designPre(c, k);
            float* up = os.upBuffer[c].data();
            for (int32_t j = 2 * i; j < 2 * i + 2; ++j) {
                up[j] = os.antiAlias(c, model.preAndClip(c, up[j], dr, k));
            }
        }
    }
    // With no frames k still holds its zeros, and going on would design the post sections from
    // those instead of real control values.
    if (m == 0) return;

    const float gain = Model::finalGain(DriveControls::current(ramps));
    for (int c = 0; c < chans; ++c) {
        model.designPost(c, k);
        const float* up = os.upBuffer[c].data();
        float* out = view.channels[c];
        // Taking the second sample of each pair is the decimation; antiAlias has already
        // low-passed it. The gain is one value for the whole block.
        for (int32_t i = 0; i < m; ++i) out[i] = model.post(c, up[2 * i + 1]) * gain;
    }
}

// ---- tsPro ----

void TsProDrive::prepare(const AudioConfig& config) {
    prepareBase(config, 0.003f, 0.100f);
    const float rate = static_cast<float>(config.sampleRate);
    for (int c = 0; c < 2; ++c) {
        prepareSections({&tightHighPass_[c], &midPeak_[c], &toneShelf_[c], &presenceShelf_[c]}, rate);
    }
}

void TsProDrive::process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone,
                         LinearRamp& presence, LinearRamp& midFocus, LinearRamp& tight) {
    runFrame(*this, view,
             DriveRampSet{.drive = &drive, .output = &output, .tone = &tone, .presence = &presence, .midFocus = &midFocus, .tight = &tight});
}

// Rises 0.15 dB per dB of level: nothing at -60 dB or below, 1.5 dB at -50, and the full 3 dB from
// -40 up.
float TsProDrive::reductionDb(float e, float) { return std::clamp(0.15f * e + 9.0f, 0.0f, 3.0f); }

void TsProDrive::designPre(int c, const DriveControls& k) {
    designChannel(tightHighPass_, c, [&](Biquad& b) { designHighPass(b, 40.0f + 210.0f * k.tight); });
    designChannel(midPeak_, c, [&](Biquad& b) { designPeak(b, 900.0f, 1.0f, 6.0f * k.midFocus); });
}

float TsProDrive::preAndClip(int c, float y, float dr, const DriveControls&) {
    y = midPeak_[c].process(tightHighPass_[c].process(y));
    const float u = dr * y;
    // Soft clip that stays between -1 and 1: u = 1 gives 0.5 and u = 3 gives 0.75.
    return u / (1.0f + std::fabs(u));
}

void TsProDrive::designPost(int c, const DriveControls& k) {
    designChannel(toneShelf_, c, [&](Biquad& b) { designHighShelf(b, 3000.0f, (k.tone - 0.5f) * 12.0f); });
    designChannel(presenceShelf_, c, [&](Biquad& b) { designHighShelf(b, 5000.0f, 4.0f * k.presence); });
}

float TsProDrive::post(int c, float y) { return presenceShelf_[c].process(toneShelf_[c].process(y)); }

// ---- vexlo ----

void VexloDrive::prepare(const AudioConfig& config) {
    prepareBase(config, 0.010f, 0.350f);
    const float rate = static_cast<float>(config.sampleRate);
    for (int c = 0; c < 2; ++c) prepareSections({&tonePeak_[c], &presenceShelf_[c]}, rate);
}

void VexloDrive::process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone,
                         LinearRamp& presence, LinearRamp& more) {
    runFrame(*this, view,
             DriveRampSet{.drive = &drive, .output = &output, .tone = &tone, .presence = &presence, .more = &more});
}

float VexloDrive::reductionDb(float e, float more) {
    // More raises the ceiling, not the slope: at -20 dB the line gives 7.4, held to 4 with more at
    // 0 and to 7 with more at 1.
    return std::clamp(0.18f * e + 11.0f, 0.0f, 4.0f + 3.0f * more);
}

float VexloDrive::preAndClip(int, float y, float dr, const DriveControls& k) {
    // Two tanh stages in series. Moving more from 0 to 1 raises their gains from 1 and 1 to 1.3
    // and 2.8, so most of the extra push lands on the second.
    const float t = driveTanh((1.0f + 0.3f * k.more) * dr * y);
    return driveTanh((1.0f + 1.8f * k.more) * t);
}

void VexloDrive::designPost(int c, const DriveControls& k) {
    designChannel(tonePeak_, c, [&](Biquad& b) { designPeak(b, 1000.0f, 0.9f, (k.tone - 0.5f) * 8.0f); });
    designChannel(presenceShelf_, c,
                  [&](Biquad& b) { designHighShelf(b, 2800.0f, 2.0f * k.presence + 0.8f * k.more); });
}

float VexloDrive::post(int c, float y) { return presenceShelf_[c].process(tonePeak_[c].process(y)); }

float VexloDrive::finalGain(const DriveControls& k) {
    return k.output * std::pow(10.0f, 0.5f * k.more / 20.0f);
}

// ---- ice ----

void IceDrive::prepare(const AudioConfig& config) {
    prepareBase(config, 0.005f, 0.180f);
    const float rate = static_cast<float>(config.sampleRate);
    for (int c = 0; c < 2; ++c) {
        prepareSections({&tightLowShelf_[c], &midPeak_[c], &tonePeak_[c], &presenceShelf_[c]}, rate);
    }
}

void IceDrive::process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone,
                       LinearRamp& presence, LinearRamp& midFocus, LinearRamp& tight) {
    runFrame(*this, view,
             DriveRampSet{.drive = &drive, .output = &output, .tone = &tone, .presence = &presence, .midFocus = &midFocus, .tight = &tight});
}

float IceDrive::reductionDb(float e, float) { return std::clamp(0.18f * e + 10.0f, 0.0f, 4.0f); }

void IceDrive::designPre(int c, const DriveControls& k) {
    designChannel(tightLowShelf_, c, [&](Biquad& b) { designLowShelf(b, 110.0f, 4.0f * k.tight - 4.0f); });
    designChannel(midPeak_, c, [&](Biquad& b) { designPeak(b, 750.0f, 0.9f, 5.0f * k.midFocus); });
}

float IceDrive::preAndClip(int c, float y, float dr, const DriveControls&) {
    y = midPeak_[c].process(tightLowShelf_[c].process(y));
    const float u = dr * y;
    // The leading factor is 2/pi, which scales the range of atan to -1..1. The u * |u| term keeps
    // the sign of u, so both halves clip alike while louder samples are pushed harder; u = 1 gives
    // about 0.68.
    return 0.63661975f * std::atan(1.6f * (u + 0.12f * u * std::fabs(u)));
}

void IceDrive::designPost(int c, const DriveControls& k) {
    designChannel(tonePeak_, c, [&](Biquad& b) { designPeak(b, 1400.0f, 0.8f, (k.tone - 0.5f) * 8.0f); });
    designChannel(presenceShelf_, c, [&](Biquad& b) { designHighShelf(b, 4800.0f, 2.5f * k.presence); });
}

float IceDrive::post(int c, float y) { return presenceShelf_[c].process(tonePeak_[c].process(y)); }

// ---- acLead ----

void AcLeadDrive::prepare(const AudioConfig& config) {
    prepareBase(config, 0.005f, 0.150f);
    const float rate = static_cast<float>(config.sampleRate);
    for (int c = 0; c < 2; ++c) prepareSections({&midPeak_[c], &toneShelf_[c], &presenceShelf_[c]}, rate);
}

void AcLeadDrive::process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone,
                          LinearRamp& presence, LinearRamp& midFocus) {
    runFrame(*this, view,
             DriveRampSet{.drive = &drive, .output = &output, .tone = &tone, .presence = &presence, .midFocus = &midFocus});
}

float AcLeadDrive::reductionDb(float e, float) { return std::clamp(0.12f * e + 7.0f, 0.0f, 2.5f); }

void AcLeadDrive::designPre(int c, const DriveControls& k) {
    designChannel(midPeak_, c, [&](Biquad& b) { designPeak(b, 1500.0f, 1.1f, 5.5f * k.midFocus); });
}

float AcLeadDrive::preAndClip(int c, float y, float dr, const DriveControls&) {
    const float u = dr * midPeak_[c].process(y);
    // The positive half gets more gain than the negative, and this lopsided curve adds even
    // harmonics: u = 1 gives 0.6, u = -1 about -0.44.
    const float k = u >= 0.0f ? 1.5f : 0.8f;  // NaN takes the 0.8 branch
    return k * u / (1.0f + k * std::fabs(u));
}

void AcLeadDrive::designPost(int c, const DriveControls& k) {
    designChannel(toneShelf_, c, [&](Biquad& b) { designHighShelf(b, 2500.0f, (k.tone - 0.5f) * 8.0f); });
    designChannel(presenceShelf_, c, [&](Biquad& b) { designHighShelf(b, 3500.0f, 2.5f * k.presence); });
}

float AcLeadDrive::post(int c, float y) { return presenceShelf_[c].process(toneShelf_[c].process(y)); }

// ---- modernLead ----

void ModernLeadDrive::prepare(const AudioConfig& config) {
    prepareBase(config, 0.004f, 0.120f);
    const float rate = static_cast<float>(config.sampleRate);
    for (int c = 0; c < 2; ++c) {
        prepareSections({&tightHighPass_[c], &fixedPeak_[c], &fixedLowPass_[c], &tonePeak_[c], &presenceShelf_[c]},
                        rate);
        // No control moves these two sections, so they are designed once, after prepareSections
        // has set their rate, and the frame loop only runs samples through them.
        designPeak(fixedPeak_[c], 500.0f, 0.8f, -2.0f);
        designLowPass(fixedLowPass_[c], 7500.0f);
    }
}

void ModernLeadDrive::process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone,
                              LinearRamp& presence, LinearRamp& tight, LinearRamp& more) {
    runFrame(*this, view,
             DriveRampSet{.drive = &drive, .output = &output, .tone = &tone, .presence = &presence, .tight = &tight, .more = &more});
}

float ModernLeadDrive::reductionDb(float e, float more) {
    return std::clamp(0.2f * e + 12.0f, 0.0f, 5.0f + 2.0f * more);
}

void ModernLeadDrive::designPre(int c, const DriveControls& k) {
    designChannel(tightHighPass_, c, [&](Biquad& b) { designHighPass(b, 60.0f + 290.0f * k.tight); });
}

float ModernLeadDrive::preAndClip(int c, float y, float dr, const DriveControls& k) {
    y = tightHighPass_[c].process(y);
    const float t = driveTanh(0.8f * dr * y);
    const float p = fixedPeak_[c].process(t);
    // The order matters: the peak section cuts between the two tanh stages and so shapes what the
    // second one distorts, and the low-pass then smooths that result. Moving more from 0 to 1
    // takes the second gain from 1.6 to 6.4.
    return fixedLowPass_[c].process(driveTanh(1.6f * (1.0f + 3.0f * k.more) * p));
}

void ModernLeadDrive::designPost(int c, const DriveControls& k) {
    designChannel(tonePeak_, c, [&](Biquad& b) { designPeak(b, 1000.0f, 0.9f, (k.tone - 0.5f) * 6.0f); });
    designChannel(presenceShelf_, c,
                  [&](Biquad& b) { designHighShelf(b, 3200.0f, 2.0f * k.presence + 1.5f * k.more); });
}

float ModernLeadDrive::post(int c, float y) { return presenceShelf_[c].process(tonePeak_[c].process(y)); }

float ModernLeadDrive::finalGain(const DriveControls& k) {
    // More at 1 adds 2 dB, about 1.26 times the output.
    return k.output * std::pow(10.0f, 2.0f * k.more / 20.0f);
}

}  // namespace tavrix::dsp::nodes
