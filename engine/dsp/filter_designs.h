#pragma once

#include "dsp/dsp_primitives.h"

// Second-order designs shared by the effect nodes and the drive models. Each writes the five
// coefficients of a Biquad for the section's own sampleRate and leaves its memories alone.
namespace tavrix::dsp::nodes {

// Design frequencies are limited to 0.45 x the section's rate: at or above Nyquist the sections
// turn unstable (a 20 kHz cut at 32 kHz, say).
float limitDesignFrequency(float hz, float sampleRate);

// [any thread] Cookbook low shelf, slope 1, gain in dB.
void designLowShelf(Biquad& section, float hz, float gainDb);
// [any thread] Cookbook high shelf, slope 1, gain in dB.
void designHighShelf(Biquad& section, float hz, float gainDb);
// [any thread] Cookbook peak with alpha = sin(w0) / (2 q).
void designPeak(Biquad& section, float hz, float q, float gainDb);
// [any thread] Low-pass with alpha = sin(w0) / 1.414.
void designLowPass(Biquad& section, float hz);
// [any thread] High-pass with alpha = sin(w0) / 1.414.
void designHighPass(Biquad& section, float hz);

}  // namespace tavrix::dsp::nodes
