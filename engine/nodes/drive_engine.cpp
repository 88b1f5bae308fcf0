/*
 * Hosts seven selectable drive models behind one set of controls and crossfades when the selection
 * changes. Setters store a value and aim its ramp; selectModel only posts an id, which process
 * picks up at the start of a block. Each block goes through runModel: input trim, the model,
 * output trim, then that model's own tone stack, all in place. During a switch runModel is called
 * twice, first for the old model on a scratch copy with copied ramps, then for the new one on the
 * real view, and the two results are blended.
 */
#include "nodes/drive_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "nodes/parameter_clamp.h"

namespace tavrix::dsp::nodes {
namespace {

// Both tables are indexed by model id, so their order must match the cases in runModel.
constexpr float kInputTrimDb[TavrixDriveEngine::kModelCount] = {6.0f, 28.0f, 30.0f, 30.0f, 30.0f, 30.0f, 36.0f};
constexpr float kOutputTrimDb[TavrixDriveEngine::kModelCount] = {0.6f, 7.1f, 10.2f, 8.7f, 6.8f, 9.7f, 11.3f};
// An override above this value replaces the table's input trim; anything at or below it, or NaN,
// leaves the table in force.
constexpr float kTrimOverrideAboveDb = -90.0f;

void scale(AudioBufferView& view, float gain) {
    for (int32_t c = 0; c < view.channelCount; ++c) {
        float* x = view.channels[c];
        for (int32_t i = 0; i < view.frameCount; ++i) x[i] *= gain;
    }
}

}  // namespace

// An id outside 0..6 leaves the earlier request standing. Relaxed order is enough because the id
// is the only thing handed over and no other data depends on it.
void TavrixDriveEngine::selectModel(int32_t id) {
    if (id < 0 || id >= kModelCount) {
        std::fprintf(stderr, "TAVRIX DIAG_DSP drive: modelo %d invalido, mantido %d\n", static_cast<int>(id),
                     static_cast<int>(requestedModel_.load(std::memory_order_relaxed)));
        return;
    }
    requestedModel_.store(id, std::memory_order_relaxed);
}

void TavrixDriveEngine::setDrive(float value) {
    drive_ = std::max(1.0f, value);  // a NaN becomes 1
    ramps_.drive.setTarget(drive_);
}

void TavrixDriveEngine::setOutput(float value) {
    outputLevel_ = value;
    ramps_.output.setTarget(value);
}

void TavrixDriveEngine::setTone(float value) {
    tone_ = clampParameter(value, 0.0f, 1.0f);
    ramps_.tone.setTarget(tone_);
}

void TavrixDriveEngine::setPresence(float value) {
    presence_ = clampParameter(value, 0.0f, 1.0f);
    ramps_.presence.setTarget(presence_);
}

void TavrixDriveEngine::setMidFocus(float value) {
    midFocus_ = clampParameter(value, 0.0f, 1.0f);
    ramps_.midFocus.setTarget(midFocus_);
}

void TavrixDriveEngine::setTight(float value) {
    tight_ = clampParameter(value, 0.0f, 1.0f);
    ramps_.tight.setTarget(tight_);
}

void TavrixDriveEngine::setMore(float value) {
    more_ = clampParameter(value, 0.0f, 1.0f);
    ramps_.more.setTarget(more_);
}

void TavrixDriveEngine::setBassDb(float value) {
    bassDb_ = clampParameter(value, -12.0f, 12.0f);
    ramps_.bass.setTarget(bassDb_);
}

void TavrixDriveEngine::setMidDb(float value) {
    midDb_ = clampParameter(value, -12.0f, 12.0f);
    ramps_.mid.setTarget(midDb_);
}

void TavrixDriveEngine::setTrebleDb(float value) {
    trebleDb_ = clampParameter(value, -12.0f, 12.0f);
    ramps_.treble.setTarget(trebleDb_);
}

// Has no ramp: the new trim applies in full from the next block.
void TavrixDriveEngine::setInputTrimOverrideDb(float value) { inputTrimDb_ = value; }

void TavrixDriveEngine::prepare(const AudioConfig& config) {
    const double sr = config.sampleRate;
    const int32_t len10 = rampLengthFor(sr, 10.0f);
    const int32_t len15 = rampLengthFor(sr, 15.0f);
    ramps_.drive.reset(drive_, len10);
    ramps_.output.reset(outputLevel_, len10);
    ramps_.tone.reset(tone_, len15);
    ramps_.presence.reset(presence_, len15);
    ramps_.midFocus.reset(midFocus_, len15);
    ramps_.tight.reset(tight_, len15);
    ramps_.bass.reset(bassDb_, len15);
    ramps_.mid.reset(midDb_, len15);
    ramps_.treble.reset(trebleDb_, len15);
    ramps_.more.reset(more_, rampLengthFor(sr, 60.0f));

    const float rate = static_cast<float>(sr);
    for (DriveToneStack& stack : toneStacks_) stack.prepare(rate);

    // All models are prepared whichever is selected, so a switch inside process needs no
    // preparation.
    klon_.prepare(config);
    tsPro_.prepare(config);
    santo_.prepare(config);
    vexlo_.prepare(config);
    ice_.prepare(config);
    acLead_.prepare(config);
    modernLead_.prepare(config);

    preparedBlockSize_ = std::max<int32_t>(0, config.blockFrames);
    // Room for two channels of one block, which is why process crossfades only within those
    // bounds.
    crossfadeScratch_.assign(2 * static_cast<size_t>(preparedBlockSize_), 0.0f);

    crossfadeLength_ = rampLengthFor(sr, 30.0f);
    // A request made before prepare is adopted at once, without a fade.
    currentModel_ = previousModel_ = requestedModel_.load(std::memory_order_relaxed);
    crossfadeRemaining_ = 0;
}

void TavrixDriveEngine::process(AudioBufferView& view) {
    const int32_t n = std::max<int32_t>(0, view.frameCount);
    const int32_t channels = std::max<int32_t>(0, view.channelCount);

    const int32_t requested = requestedModel_.load(std::memory_order_relaxed);
    // A request arriving during a fade waits for it to end. If 2 and then 5 are requested
    // meanwhile, only 5 is ever run.
    if (requested != currentModel_ && crossfadeRemaining_ == 0) {
        previousModel_ = currentModel_;
        currentModel_ = requested;
        crossfadeRemaining_ = crossfadeLength_;
    }

    const bool crossfading = crossfadeRemaining_ > 0 && n <= preparedBlockSize_ && channels <= 2;
    float* scratchChannels[2] = {nullptr, nullptr};
    AudioBufferView previousView{scratchChannels, channels, n};
    if (crossfading) {
        for (int32_t c = 0; c < channels; ++c) {
            scratchChannels[c] = crossfadeScratch_.data() + static_cast<size_t>(c) * preparedBlockSize_;
            // The copy must precede runModel on the view, which overwrites the input in place.
            std::copy_n(view.channels[c], n, scratchChannels[c]);
        }
        // The old model hears the same input and parameter movement without moving the real ramps.
        Ramps copies = ramps_;
        runModel(previousModel_, previousView, copies);
    }

    runModel(currentModel_, view, ramps_);

    if (crossfading) {
        const float length = static_cast<float>(crossfadeLength_);
        const int32_t start = crossfadeLength_ - crossfadeRemaining_;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t p = start + i;
            // Sine and cosine weights keep the summed power constant for unrelated signals:
            // halfway both are 0.707. Frames past the fade's end, when the block outlasts it, get
            // the new model alone.
            const float theta = 1.5707964f * (p < crossfadeLength_ ? static_cast<float>(p) / length : 1.0f);
            const float wNew = std::sin(theta);
            const float wOld = std::cos(theta);
            for (int32_t c = 0; c < channels; ++c) {
                view.channels[c][i] = wNew * view.channels[c][i] + wOld * scratchChannels[c][i];
            }
        }
        crossfadeRemaining_ = std::max<int32_t>(0, crossfadeRemaining_ - n);
    } else if (crossfadeRemaining_ > 0) {
        crossfadeRemaining_ = 0;  // more than two channels or an oversized block: switch at once
    }
}

void TavrixDriveEngine::runModel(int32_t model, AudioBufferView& view, Ramps& r) {
    const int32_t m = (model >= 0 && model < kModelCount) ? model : 0;
    const bool overridden = inputTrimDb_ > kTrimOverrideAboveDb;
    const float pre = overridden ? inputTrimDb_ : kInputTrimDb[m];
    if (pre != 0.0f) scale(view, dbToGain(pre));

    // The tone stack follows tone and presence one block behind the model.
    const float tone0 = r.tone.current;
    const float presence0 = r.presence.current;

    // A model is handed only the ramps it uses; the rest hold their position until a model that
    // takes them runs. Tone and presence were read above because these calls may step them.
    switch (m) {
        case 1: tsPro_.process(view, r.drive, r.output, r.tone, r.presence, r.midFocus, r.tight); break;
        case 2: santo_.process(view, r.drive, r.output, r.tone, r.presence, r.midFocus, r.tight, r.more); break;
        case 3: vexlo_.process(view, r.drive, r.output, r.tone, r.presence, r.more); break;
        case 4: ice_.process(view, r.drive, r.output, r.tone, r.presence, r.midFocus, r.tight); break;
        case 5: acLead_.process(view, r.drive, r.output, r.tone, r.presence, r.midFocus); break;
        case 6: modernLead_.process(view, r.drive, r.output, r.tone, r.presence, r.tight, r.more); break;
        default: {
            // This model takes drive and level once per block, as they stood before the stepping
            // below.
            klon_.setDrive(std::max(1.0f, r.drive.current));
            klon_.setLevel(r.output.current);
            // A settled ramp stays where it is: only moving ones are stepped.
            for (LinearRamp* ramp : {&r.drive, &r.output, &r.tone, &r.presence, &r.midFocus, &r.tight, &r.more}) {
                if (ramp->settled()) continue;
                for (int32_t i = 0; i < view.frameCount; ++i) ramp->next();
            }
            klon_.process(view);
            break;
        }
    }

    // Undoes the input trim and adds the model's own output trim: model 1 gets +28 dB before and
    // 7.1 - 28 = -20.9 dB after. With an override of 12 dB the output trim is left out, so the two
    // gains cancel, +12 and -12.
    const float post = (overridden ? 0.0f : kOutputTrimDb[m]) - pre;
    if (post != 0.0f) scale(view, dbToGain(post));

    // The equaliser ramps are stepped through the block first, so the stack works with their
    // end-of-block values.
    for (LinearRamp* ramp : {&r.bass, &r.mid, &r.treble}) {
        if (ramp->settled()) continue;
        for (int32_t i = 0; i < view.frameCount; ++i) ramp->next();
    }
    // One stack per model keeps the two sides of a crossfade from sharing a stack.
    toneStacks_[m].process(view, m, tone0, presence0, r.bass.current, r.mid.current, r.treble.current);
}

}  // namespace tavrix::dsp::nodes
