#pragma once

#include <cstdint>
#include <vector>

#include "core/audio_node.h"
#include "nodes/rack80_plate.h"
#include "nodes/rack80_settings.h"
#include "nodes/rack80_sinc_table.h"

namespace tavrix::dsp::nodes {

// The Dero 80 rack: two long delay lines read by six taps, input diffusion, ducking, optional
// 18-bit lo-fi and the plate. Everything it produces is added to the untouched dry signal.
class Rack80Node final : public IAudioNode {
public:
    // [control thread] Also makes sure the shared interpolation table exists.
    Rack80Node();

    // [control thread] Allocates the lines and buffers, then reconfigures from scratch.
    void prepare(const AudioConfig& config) override;
    // [audio thread]
    void process(AudioBufferView& view) override;
    // [any thread]
    const char* name() const override { return "TAVRIX Dero 80"; }
    bool keepsTailWhenBypassed() const override { return true; }
    // [any thread] Both lines, the diffusers and the plate end to end.
    int32_t tailMemoryFrames() const override;
    // [audio thread] Steps the tap LFOs, the lo-fi dither and the plate's modulation through the
    // frames; refuses while a tap glides or crossfades or the ducking envelopes still move.
    bool restOnSilence(int32_t frames) override;

    // [audio thread] Copies the record; when prepared, changed taps glide to their new times
    // (a change above the jump threshold crossfades instead).
    void applySettings(const Rack80Settings& settings);
    // [audio thread] Copies the record; when prepared, changed taps jump with a 12 ms crossfade.
    void applySettingsWithCrossfade(const Rack80Settings& settings);
    // [audio thread] Silences the lines, diffusers, tap filters, carried feedback and the plate.
    void clear();
    // [control thread] Whether the sine and cosine LFO waves (taps and plate) are computed a chunk
    // ahead in batches (the default) or one at a time; the two agree within float rounding.
    void setWavesAhead(bool ahead) { wavesAhead_ = ahead; }

    // [any thread] Inspection of the applied record and derived values.
    const Rack80Settings& settings() const { return settings_; }
    bool prepared() const { return prepared_; }
    double tapCurrentDelay(int tap) const { return taps_[tap].currentDelay; }
    double tapTargetDelay(int tap) const { return taps_[tap].targetDelay; }
    double tapMaxSpeed(int tap) const { return taps_[tap].maxSpeed; }
    bool tapActive(int tap) const { return taps_[tap].active; }
    bool tapCrossfading(int tap) const { return taps_[tap].fadePos < taps_[tap].fadeLength; }
    float tapFeedbackOwn(int tap) const { return taps_[tap].feedbackOwn; }
    float tapFeedbackCross(int tap) const { return taps_[tap].feedbackCross; }
    float tapPanLeft(int tap) const { return taps_[tap].panLeft; }
    float tapPanRight(int tap) const { return taps_[tap].panRight; }
    float effectiveDelayMix() const { return delayMix_; }
    float effectiveReverbMix() const { return reverbMix_; }
    int32_t lineLength() const { return static_cast<int32_t>(lines_[0].buffer.size()); }
    const Rack80Plate& plate() const { return plate_; }

private:
    enum class Mode { Full, Crossfade, Glide };

    struct Svf {
        bool highPass = false;
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 0.0f;
        float ic1 = 0.0f, ic2 = 0.0f;
        void design(float hz, float sampleRate);
        float run(float y);
    };
    struct Tap {
        double currentDelay = 0.0, targetDelay = 0.0, velocity = 0.0;
        double maxSpeed = 0.0, acceleration = 0.0, jumpThreshold = 0.0, previousDelay = 0.0;
        int32_t fadePos = 0, fadeLength = 0;
        Svf lowCut, highCut;
        bool lowCutOn = false, highCutOn = false, active = false;
        float gain = 0.0f, panLeft = 0.0f, panRight = 0.0f;
        float feedbackOwn = 0.0f, feedbackCross = 0.0f;
        float modDepth = 0.0f, modPhase = 0.0f, modValue = 0.0f;
        float lastLowCutHz = -1.0f, lastHighCutHz = -1.0f;
    };
    struct DelayLine {
        std::vector<float> buffer;
        int32_t mask = 0;
        int32_t writeIndex = 0;
    };
    struct Diffuser {
        std::vector<float> buffer;
        int32_t index = 0;
    };
    struct Envelope {
        float value = 0.0f, attackCoef = 0.0f, releaseCoef = 0.0f;
        int32_t holdLength = 0, holdCounter = 0;
        void follow(float level);
    };

    void reconfigure(Mode mode);
    float modulationWave(float phase) const;
    // One frame of a modulated tap's smoothed LFO; returns the smoothed value.
    float stepTapModulation(Tap& tap) const;
    // The same with the wave's value given.
    float smoothTapModulation(Tap& tap, float wave) const;
    // For the sine and cosine shapes, every modulated tap's wave for the next frames (at most
    // kPlanFrames) into plannedWaves_ as one batch; false for the other shapes.
    bool planTapWaves(int frames);
    static constexpr int kPlanFrames = 64;
    // Every tap's glide, fade and modulation for the next frames (at most kPlanFrames), the LFO
    // stepped with them, and the reads they make into plannedReads_. True when every read lies
    // behind what those frames write into the lines, so that all of them may be taken at once.
    bool planTapReads(int frames, bool wavesPlanned);
    void stepLfo();
    // One diffuser over frames in place, as frame-by-frame steps would run it.
    void diffuseChunk(Diffuser& d, float* x, int frames) const;
    // The delay within [5, upper]; NaN gives 5.
    static double clampedDelay(double delay, double upper);
    float dither(uint32_t& state) const;

    const Rack80SincTable* sinc_;
    float sampleRate_ = 48000.0f;
    bool prepared_ = false;
    Rack80Settings settings_{};
    DelayLine lines_[2];
    Diffuser diffusers_[6];  // 0-2 left line, 3-5 right line
    Tap taps_[6];
    Envelope envelopes_[2];
    float lfoPhase_ = 0.0f;
    float lfoIncrement_ = 0.0f;
    uint32_t ditherState_[2] = {324508639u, 324508639u};
    float feedbackToLeft_ = 0.0f;
    float feedbackToRight_ = 0.0f;
    float leftInputGain_ = 1.0f;
    float rightInputGain_ = 1.0f;
    float diffusionCoef_ = 0.0f;
    float lfoSmoothCoef_ = 0.0f;
    float duckDepthDb_ = 0.0f;
    float duckAttackCoef_ = 0.0f;
    float duckReleaseCoef_ = 0.0f;
    float duckGainDb_ = 0.0f;
    float delayMix_ = 0.35f;
    float outputGain_ = 1.0f;
    float reverbMix_ = 0.25f;
    Rack80Plate plate_;
    bool linesSilenced_ = false;
    float plannedWaves_[6][kPlanFrames] = {};
    Rack80Read plannedReads_[kPlanFrames * 12] = {};
    float readValues_[kPlanFrames * 12] = {};
    int frameReadStart_[kPlanFrames + 1] = {};
    int8_t mainRead_[kPlanFrames][6] = {};  // within the frame's reads; -1: the tap is silent
    int8_t fadeRead_[kPlanFrames][6] = {};  // -1: no crossfade
    float fadeMix_[kPlanFrames][6] = {};
    float bus_[2][kPlanFrames] = {};  // the delay bus, ducked and at the output level
    float dry_[2][kPlanFrames] = {};
    float duck_[kPlanFrames] = {};
    float lineIn_[2][kPlanFrames] = {};  // what each frame writes into the lines
    float plateIn_[2][kPlanFrames] = {};
    float plateOut_[2][kPlanFrames] = {};
    bool wavesAhead_ = true;
};

}  // namespace tavrix::dsp::nodes
