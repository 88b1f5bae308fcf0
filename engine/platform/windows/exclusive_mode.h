#pragma once
// Pieces of the exclusive mode that stand on their own: the negotiated format, the two
// environment settings and the render conversion.

#include "platform/windows/win_api.h"

#include <cstdint>
#include <optional>

namespace tavrix::dsp::platform::windows {

// [any thread] A 40-byte extensible integer PCM format: the mix format's channels and mask, the
// given rate, container and valid bits.
void makeExclusiveFormat(WAVEFORMATEXTENSIBLE& out, const WAVEFORMATEX* mix, DWORD rate, WORD bits, WORD validBits);

// [any thread] TAVRIX_EXCLUSIVE_PERIOD_MS as milliseconds: a decimal number read the same under
// every locale, counted only from 1.0 to 10.0; nothing otherwise.
std::optional<double> parseExclusivePeriodMs(const char* text);
// [any thread] TAVRIX_EXCLUSIVE_WAIT_MS (null: unset): a decimal integer, a text that is not a
// number reads as 0; 0..5 is taken, anything else gives 4.
int exclusiveWaitBudget(const char* text);

// [audio thread] frames of the width-channel staging block into the device buffer: device
// channel j takes staging channel min(j, width - 1), clamped to -1..1; 16-bit, packed 24-bit,
// 32-bit float or integer by the format tag; other widths are not written.
void convertExclusiveRender(BYTE* device, const float* staging, int32_t width, uint32_t frames, const WAVEFORMATEX* format);

}  // namespace tavrix::dsp::platform::windows
