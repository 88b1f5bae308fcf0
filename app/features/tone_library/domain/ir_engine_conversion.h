#pragma once

#include "features/tone_library/domain/ir_conversion_result.h"

#include <QByteArray>

#include <vector>

namespace tavrix {

// The Euclidean norm of the built-in cabinets (about -16 dB) that every converted copy is levelled to.
inline constexpr double kIrTargetNorm = 0.15855802946475925;

// Turns an impulse response's WAV bytes into the copy the engine always accepts: mono float 32-bit
// at 48000 Hz, leading silence removed, at most 8192 samples with a fade at a cut, levelled to the
// built-in cabinets unless it carries the keep-level marker; checked again against the engine's
// own rules. Pure. [any thread]
IrConversionResult convertIrForEngine(const QByteArray& bytes);

// A mono float 32-bit 48000 Hz WAV of the samples (44 + 4·n bytes).
QByteArray encodeFloat32MonoWav(const std::vector<double>& samples);

// A "txtm" chunk starting with "KEEPLVL1" before the data chunk: the level was already matched.
bool hasCloneKeepLevelMarker(const QByteArray& bytes);

}  // namespace tavrix
