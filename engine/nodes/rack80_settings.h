#pragma once

#include <array>
#include <cstdint>

// Settings records of the Dero 80 multi-effect and its plate reverb; plain values, copied freely.
namespace tavrix::dsp::nodes {

struct Rack80TapSettings {
    float timeMs = 0.0f;                // used when beats <= 0
    float beats = 0.0f;                 // > 0 overrides timeMs
    float levelDb = -96.0f;             // <= -90 silences the tap
    bool invert = false;
    float pan = 0.0f;                   // -50 left .. +50 right
    float feedbackOwnPercent = 0.0f;    // into the tap's own line, signed
    float feedbackCrossPercent = 0.0f;  // into the other line, signed
    float lowCutHz = 0.0f;              // 0 = none
    float highCutHz = 0.0f;             // 0 = none
    float modDepthMs = 0.0f;
    float modPhase = 0.0f;              // in cycles
};

struct Rack80PlateSettings {
    float decaySeconds = 2.0f;
    float bassMultiplier = 1.2f;
    float crossoverHz = 700.0f;
    float dampingHz = 6000.0f;
    float preDelayMs = 20.0f;
    float size = 1.0f;
    float diffusion = 0.75f;
    float bandwidthHz = 9000.0f;
    float modRateHz = 0.8f;
    float modDepthMs = 0.45f;
    float width = 1.0f;
    bool freeze = false;
};

struct Rack80Settings {
    std::array<Rack80TapSettings, 6> taps{};  // 0-2 read the left line, 3-5 the right line
    float leftInputDb = 0.0f;
    float rightInputDb = 0.0f;
    float timeScalePercent = 100.0f;
    float feedbackScalePercent = 100.0f;
    float highCutShiftSemitones = 0.0f;
    float lowCutShiftSemitones = 0.0f;
    float diffusionPercent = 0.0f;
    float glideAmount = 50.0f;
    float jumpThresholdMs = 1365.0f;
    float bpm = 120.0f;
    int32_t lfoShape = 0;  // 0 sine, 1 cosine, 2 square, 3 ramp, 4 pulse, 5 triangle, other: none
    float lfoRateHz = 0.0f;
    float lfoRateBeats = 0.0f;
    float pulseWidth = 0.5f;
    float duckDepthDb = 0.0f;
    float duckThresholdDb = -40.0f;
    float duckReleaseMs = 400.0f;
    float delayMix = 0.35f;
    float outputLevelDb = 0.0f;
    bool lofi = false;
    bool reverbOn = false;
    bool delayIntoReverb = true;
    float reverbMix = 0.25f;
    Rack80PlateSettings plate{};
};

}  // namespace tavrix::dsp::nodes
