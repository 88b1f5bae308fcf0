#pragma once
// Device sample formats <-> the engine's float samples.

#include "platform/windows/win_api.h"

#include <atomic>
#include <cstdint>

namespace tavrix::dsp::platform::windows {

// [any thread] IEEE float tag, or an extensible format with the float sub-format.
bool isFloatFormat(const WAVEFORMATEX* format);
// [any thread] "float" or "pcm" for log lines.
const char* formatName(const WAVEFORMATEX* format);

// [audio thread] Interleaved device samples to interleaved floats (frames x channels samples).
// Widths the engine does not read give zeros.
void convertCaptureToFloat(const BYTE* source, float* destination, uint32_t frames, const WAVEFORMATEX* format);

// [audio thread] One render buffer's worth: device channel j takes engine channel min(j, count - 1),
// clamped to -1..1 (NaN gives 0). Chosen by the format tag and width: 32-bit float; 16-bit integer (x 32767,
// truncated); 24- and 32-bit integer (nearest); zeros for anything else.
// Returns the rms and peak of what was written through rms and peak (both may be null).
void writeRenderSamples(BYTE* destination, const float* const* channels, int32_t count, uint32_t frames,
                        const WAVEFORMATEX* format, double* rms, double* peak);

}  // namespace tavrix::dsp::platform::windows
