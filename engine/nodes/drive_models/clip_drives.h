#pragma once

#include "core/audio_types.h"
#include "dsp/dsp_primitives.h"
#include "nodes/drive_models/drive_building_blocks.h"

// Drive models 1, 3, 4, 5 and 6: a twice-oversampled clipper with filters before it, a drive
// reduction that follows the input level, and tone filters after the decimation. Each runs on
// the engine's ramps, stepping once per frame only the ramps it is handed.
namespace tavrix::dsp::nodes {

// The engine's ramps as one model sees them; a null entry is a ramp the model does not read.
struct DriveRampSet {
    LinearRamp* drive = nullptr;
    LinearRamp* output = nullptr;
    LinearRamp* tone = nullptr;
    LinearRamp* presence = nullptr;
    LinearRamp* midFocus = nullptr;
    LinearRamp* tight = nullptr;
    LinearRamp* more = nullptr;
};

// Control values of one frame; unread ramps give 0.
struct DriveControls {
    float drive = 0.0f, output = 0.0f, tone = 0.0f, presence = 0.0f;
    float midFocus = 0.0f, tight = 0.0f, more = 0.0f;

    static DriveControls step(const DriveRampSet& r);
    static DriveControls current(const DriveRampSet& r);
};

// Shared frame of the five clipping models; Model supplies the voicing (see the .cpp).
class ClipDriveBase {
protected:
    template <class Model>
    static void runFrame(Model& model, AudioBufferView& view, const DriveRampSet& ramps);
    void prepareBase(const AudioConfig& config, float attackSeconds, float releaseSeconds);

    DriveOversampler oversampler_;
    DbEnvelope envelope_;
};

class TsProDrive final : private ClipDriveBase {
public:
    // [control thread]
    void prepare(const AudioConfig& config);
    // [audio thread]
    void process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone,
                 LinearRamp& presence, LinearRamp& midFocus, LinearRamp& tight);
    // [any thread] Drive reduction in dB for an envelope level in dB.
    static float reductionDb(float envelopeDb, float more);

private:
    friend class ClipDriveBase;
    void designPre(int c, const DriveControls& k);
    float preAndClip(int c, float y, float dr, const DriveControls& k);
    void designPost(int c, const DriveControls& k);
    float post(int c, float y);
    static float finalGain(const DriveControls& k) { return k.output; }

    Biquad tightHighPass_[2], midPeak_[2], toneShelf_[2], presenceShelf_[2];
};

class VexloDrive final : private ClipDriveBase {
public:
    void prepare(const AudioConfig& config);
    void process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone,
                 LinearRamp& presence, LinearRamp& more);
    static float reductionDb(float envelopeDb, float more);

private:
    friend class ClipDriveBase;
    void designPre(int, const DriveControls&) {}
    float preAndClip(int c, float y, float dr, const DriveControls& k);
    void designPost(int c, const DriveControls& k);
    float post(int c, float y);
    static float finalGain(const DriveControls& k);

    Biquad tonePeak_[2], presenceShelf_[2];
};

class IceDrive final : private ClipDriveBase {
public:
    void prepare(const AudioConfig& config);
    void process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone,
                 LinearRamp& presence, LinearRamp& midFocus, LinearRamp& tight);
    static float reductionDb(float envelopeDb, float more);

private:
    friend class ClipDriveBase;
    void designPre(int c, const DriveControls& k);
    float preAndClip(int c, float y, float dr, const DriveControls& k);
    void designPost(int c, const DriveControls& k);
    float post(int c, float y);
    static float finalGain(const DriveControls& k) { return k.output; }

    Biquad tightLowShelf_[2], midPeak_[2], tonePeak_[2], presenceShelf_[2];
};

class AcLeadDrive final : private ClipDriveBase {
public:
    void prepare(const AudioConfig& config);
    void process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone,
                 LinearRamp& presence, LinearRamp& midFocus);
    static float reductionDb(float envelopeDb, float more);

private:
    friend class ClipDriveBase;
    void designPre(int c, const DriveControls& k);
    float preAndClip(int c, float y, float dr, const DriveControls& k);
    void designPost(int c, const DriveControls& k);
    float post(int c, float y);
    static float finalGain(const DriveControls& k) { return k.output; }

    Biquad midPeak_[2], toneShelf_[2], presenceShelf_[2];
};

class ModernLeadDrive final : private ClipDriveBase {
public:
    void prepare(const AudioConfig& config);
    void process(AudioBufferView& view, LinearRamp& drive, LinearRamp& output, LinearRamp& tone,
                 LinearRamp& presence, LinearRamp& tight, LinearRamp& more);
    static float reductionDb(float envelopeDb, float more);

private:
    friend class ClipDriveBase;
    void designPre(int c, const DriveControls& k);
    float preAndClip(int c, float y, float dr, const DriveControls& k);
    void designPost(int c, const DriveControls& k);
    float post(int c, float y);
    static float finalGain(const DriveControls& k);

    Biquad tightHighPass_[2], fixedPeak_[2], fixedLowPass_[2], tonePeak_[2], presenceShelf_[2];
};

}  // namespace tavrix::dsp::nodes
