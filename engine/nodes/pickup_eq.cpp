/*
 * Voices a guitar signal in place through one of two filter banks, crossfading to the other when
 * the model or pickup position changes, with an added dynamics stage for model 6. Setters only
 * store values and mostly raise a dirty flag; process redesigns the filters at the start of the
 * next block. It then derives the piezo signal from the untouched input, runs dynamics and banks
 * over the channels, and updates the main gain last. The piezo signal and the gain curve are not
 * mixed in here: they stay in members, and their valid flags tell whether they belong to the
 * current block.
 */
#include "nodes/pickup_eq.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

// Moves by one step without passing the target. Float steps do not add up exactly (1200 steps of
// 1/1200 stop a hair short of 1), so a remainder below half a step counts as arrived: a fade of
// L steps then takes L samples, not L + 1.
float moveToward(float value, float target, float step) {
    if (value < target) {
        const float next = value + step;
        return next >= target - 0.5f * step ? target : next;
    }
    if (value > target) {
        const float next = value - step;
        return next <= target + 0.5f * step ? target : next;
    }
    return value;
}

// Also applied to every input sample before it reaches a filter or envelope memory: one NaN or
// infinity kept there would silence the guitar until the next voicing change.
float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

void PickupEq::prepare(double sampleRate) {
    const int32_t previousLength = crossfadeLength_;
    sampleRate_ = sampleRate > 0.0 ? static_cast<float>(sampleRate) : 48000.0f;
    piezo_.prepare(sampleRate_);
    banks_[0].prepare(sampleRate_);
    banks_[1].prepare(sampleRate_);
    const float length = sampleRate_ * 0.025f;
    // 25 ms in samples, 1200 at 48 kHz. The length is bounded before the conversion because an
    // out-of-range float to integer cast is undefined, and it is at least 1 because the fades
    // divide by it.
    crossfadeLength_ = length >= 1.0f ? (length < 1.0e9f ? static_cast<int32_t>(length) : 1000000000) : 1;
    // "No crossfade running" must survive a longer length, or the stale bank would fade back in.
    if (crossfadePosition_ >= previousLength) crossfadePosition_ = crossfadeLength_;
    dirty_ = true;
}

void PickupEq::setGuitarModel(float value) {
    const int32_t v = saturatingToInt(value + 0.5f, 0);
    // Any number outside 1..6 selects model 0, which has no voicing.
    guitarModel_ = (v >= 1 && v <= 6) ? v : 0;
    dirty_ = true;
}

void PickupEq::setPickupPosition(float value) {
    // NaN names no position: keep the current one.
    const int32_t v = std::min(std::max(saturatingToInt(value + 0.5f, pickupPosition_), 1), 7);
    if (v != pickupPosition_) {
        pickupPosition_ = v;
        dirty_ = true;
    }
}

void PickupEq::setVolumeKnob(float value) {
    if (std::isnan(value)) return;  // a NaN design would silence the guitar until the next change
    volumeKnob_ = std::min(std::max(value, 0.0f), 10.0f);
    dirty_ = true;
}

void PickupEq::setToneKnob(float value) {
    if (std::isnan(value)) return;
    toneKnob_ = std::min(std::max(value, 0.0f), 10.0f);
    dirty_ = true;
}

void PickupEq::setPiezoFx(float value) { piezoFx_ = value >= 0.5f; }

// Turns the stored settings into filter designs. A new model or position goes into the idle bank
// and is faded in; a knob change alone redesigns the active bank in place and keeps its memory, so
// the sound carries on without a fade.
void PickupEq::rebuild() {
    dirty_ = false;
    if (guitarModel_ == 5) designPiezoVoicing(piezo_, volumeKnob_, toneKnob_);

    if (guitarModel_ == 0) {
        if (!built_) return;
        // Leaving a voicing is also a crossfade: the idle bank becomes flat and active, and
        // process keeps both banks running until the fade is over.
        banks_[1 - activeBank_].makeFlat();
        activeBank_ = 1 - activeBank_;
        crossfadePosition_ = 0;
        fadingToFlat_ = true;
        return;
    }

    const int32_t p = pickupPosition_;
    int32_t q = pickupPosition_;
    bool switching;
    if (guitarModel_ == 5 && pickupPosition_ == 4) {
        // Piezo only: the main signal fades out, so its bank keeps the previous position's design.
        if (built_) {
            if (designedModel_ == 5 && designedPosition_ > 0 && designedPosition_ != 4) {
                // Going from position 2 to 4 gives q = 2, so nothing switches and the bank goes on
                // sounding as position 2 while the main gain falls.
                q = designedPosition_;
            } else {
                q = 4;
            }
            switching = q != designedPosition_ || guitarModel_ != designedModel_;
        } else {
            switching = false;
        }
    } else {
        switching = built_ && (pickupPosition_ != designedPosition_ || guitarModel_ != designedModel_);
    }

    const int32_t target = switching ? 1 - activeBank_ : activeBank_;
    if (switching || !built_) banks_[target].resetMemory();
    designBank(banks_[target], guitarModel_, q, volumeKnob_, toneKnob_);

    if (switching) {
        activeBank_ = target;
        crossfadePosition_ = 0;
    } else if (!built_) {
        // The first voicing has no predecessor, so it fades in from a flat bank.
        banks_[1 - activeBank_].makeFlat();
        crossfadePosition_ = 0;
    }
    // Records what the bank really holds, which may differ from the selected position; the next
    // rebuild compares against this to decide on a fade.
    designedPosition_ = q;
    designedModel_ = guitarModel_;
    pickupPosition_ = p;
    built_ = true;
}

void PickupEq::process(float** channels, int channelCount, int frames) {
    // With model 0 and nothing built there is nothing to design, so the flag stays set until a
    // model is chosen.
    if (dirty_ && (built_ || guitarModel_ != 0)) rebuild();
    const int c = std::max(0, std::min(channelCount, 2));
    const int n = std::max(0, frames);

    // Must come before the dynamics and the banks, which overwrite the channels it reads.
    runPiezoPath(channels, c, n);

    if (guitarModel_ == 0 && !fadingToFlat_) {
        built_ = false;
        // Model 6 was just left: dynamics runs on until its mix has ramped to zero.
        if (dynamicsMix_ > 0.0f) runDynamics(channels, c, n);
    } else {
        runDynamics(channels, c, n);
        PickupEqBank& now = banks_[activeBank_];
        if (crossfadePosition_ < crossfadeLength_) {
            PickupEqBank& old = banks_[1 - activeBank_];
            const float length = static_cast<float>(crossfadeLength_);
            for (int i = 0; i < n; ++i) {
                // Halfway through a 1200-sample fade, at position 600, each bank contributes 0.5.
                // The position advances once per frame, so both channels share one weight; if the
                // fade ends inside a block, the weight stays at 1 for the rest of it.
                const float w = static_cast<float>(crossfadePosition_) / length;
                for (int k = 0; k < c; ++k) {
                    const float x = finiteOrZero(channels[k][i]);
                    const float a = old.processSample(k, x);
                    const float b = now.processSample(k, x);
                    channels[k][i] = a * (1.0f - w) + b * w;
                }
                if (crossfadePosition_ < crossfadeLength_) ++crossfadePosition_;
            }
        } else {
            for (int k = 0; k < c; ++k) {
                float* ch = channels[k];
                for (int i = 0; i < n; ++i) ch[i] = now.processSample(k, finiteOrZero(ch[i]));
            }
            if (fadingToFlat_) {
                fadingToFlat_ = false;
                built_ = false;
            }
        }
    }

    updateMainGain(n);
}

void PickupEq::runPiezoPath(float** channels, int c, int n) {
    const float target = guitarModel_ == 5 ? (pickupPosition_ == 4 ? 1.0f : (pickupPosition_ == 5 ? 0.8f : 0.0f)) : 0.0f;
    piezoValid_ = false;
    piezoFrames_ = 0;
    if (target > 0.0f || piezoAmount_ > 0.0f) {
        if (n <= kMaxFrames) {
            // A full step from 0 to 1 takes one crossfade length; reaching 0.8 at 48 kHz takes 960
            // samples.
            const float step = 1.0f / static_cast<float>(crossfadeLength_);
            for (int i = 0; i < n; ++i) {
                piezoAmount_ = moveToward(piezoAmount_, target, step);
                for (int k = 0; k < c; ++k) {
                    float v = finiteOrZero(channels[k][i]);
                    for (int b = 0; b < 6; ++b) {
                        if (piezo_.bandEnabled[b]) v = piezo_.filters[b][k].process(v);
                    }
                    piezoSignal_[k][i] = finiteOrZero(piezoAmount_ * piezo_.volumeGain * v);
                }
            }
            piezoFrames_ = n;
            piezoValid_ = true;
            return;
        }
        // A block too long for the buffer yields no piezo signal, but a path that is still audible
        // keeps its filter memory for the next block.
        if (piezoAmount_ > 0.0f) return;
    }
    piezo_.resetMemory();
}

void PickupEq::runDynamics(float** channels, int c, int n) {
    const float target = guitarModel_ == 6 ? 1.0f : 0.0f;
    if (dynamicsMix_ <= 0.0f && target <= 0.0f) return;

    const float fs = sampleRate_;
    // One-pole smoothing factor: after the given time, 1/e of the distance to the target remains.
    auto coefficient = [fs](float seconds) { return std::exp(-1.0f / (fs * seconds)); };
    const float fastAttack = coefficient(0.0005f);
    const float fastRelease = coefficient(0.030f);
    const float slowAttack = coefficient(0.015f);
    const float slowRelease = coefficient(0.080f);
    const float levelAttack = coefficient(0.001f);
    const float levelRelease = coefficient(0.120f);
    const float lowpassCoefficient = 1.0f - std::exp(-11309.733f / fs);
    const float mixStep = 1.0f / (fs * 0.1f);

    auto follow = [](float& env, float magnitude, float attack, float release) {
        const float coef = magnitude > env ? attack : release;
        env += (magnitude - env) * (1.0f - coef);
    };

    for (int i = 0; i < n; ++i) {
        dynamicsMix_ = moveToward(dynamicsMix_, target, mixStep);
        for (int k = 0; k < c; ++k) {
            Dynamics& d = dynamics_[k];
            const float x = finiteOrZero(channels[k][i]);
            const float magnitude = std::fabs(x);
            follow(d.fastEnvelope, magnitude, fastAttack, fastRelease);
            follow(d.slowEnvelope, magnitude, slowAttack, slowRelease);
            follow(d.levelEnvelope, magnitude, levelAttack, levelRelease);
            // How far the fast envelope leads the slow one, limited to 0..1: fast 0.3 and slow 0.2
            // give about 0.5, which adds 0.3 of the high-frequency part below. The small constant
            // avoids dividing by zero in silence.
            const float transient = std::min(std::max((d.fastEnvelope - d.slowEnvelope) / (d.slowEnvelope + 0.0001f), 0.0f), 1.0f);
            d.lowpass += (x - d.lowpass) * lowpassCoefficient;
            float e = x + (x - d.lowpass) * transient * 0.6f;
            // Decibels above -32 dB. At 6 dB over, the cut is about 2.7 dB; from 9 dB over it
            // stays at 4 dB.
            const float level = 20.0f * std::log10(d.levelEnvelope + 1e-9f) + 32.0f;
            if (level > 0.0f) e *= std::pow(10.0f, -std::min(4.0f, level * 0.44444442f) / 20.0f);
            channels[k][i] = finiteOrZero(x + (e - x) * dynamicsMix_);
        }
    }
    if (dynamicsMix_ <= 0.0f) {
        // Once fully faded out, the envelopes are cleared so that a later return to model 6 does
        // not start from old levels.
        for (Dynamics& d : dynamics_) d = Dynamics{};
    }
}

void PickupEq::updateMainGain(int n) {
    const float target = (guitarModel_ == 5 && pickupPosition_ == 4) ? 0.0f : 1.0f;
    mainGainValid_ = false;
    // At steady unity no curve is written, and the flag stays false.
    if (target >= 1.0f && mainGain_ >= 1.0f) {
        if (n > kMaxFrames) mainGain_ = target;
        return;
    }
    if (n <= kMaxFrames) {
        // The same step as the piezo fade, so going from position 2 to 4 the main gain falls
        // exactly as the piezo amount rises.
        const float step = 1.0f / static_cast<float>(crossfadeLength_);
        for (int i = 0; i < n; ++i) {
            mainGain_ = moveToward(mainGain_, target, step);
            mainGainCurve_[i] = mainGain_;
        }
        mainGainFrames_ = n;
        mainGainValid_ = true;
    } else {
        // The curve buffer cannot hold this block, so the gain jumps to its target without a ramp.
        mainGain_ = target;
    }
}

}  // namespace tavrix
