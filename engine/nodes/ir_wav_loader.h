#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "nodes/impulse_response.h"

namespace tavrix::dsp::nodes {

// Longest impulse response the cabinet node takes, in samples.
inline constexpr size_t kMaxImpulseResponseFrames = 8192;

// [control thread] Reads a cabinet impulse response from a WAV file: 16-bit PCM or 32-bit float,
// exactly engineSampleRate, 1..8192 frames, channels averaged to mono, scaled down when its peak
// exceeds 1. Every refusal prints one "TAVRIX CAB: no IR loaded - BYPASS (...)" line to standard
// error and returns null; success prints one "TAVRIX CAB: IR loaded (...)" line. displayPath is
// used only in those lines. Touches no engine state.
std::shared_ptr<ImpulseResponse> loadImpulseResponseWav(const std::u16string& path, const char* displayPath,
                                                        double engineSampleRate);

}  // namespace tavrix::dsp::nodes
