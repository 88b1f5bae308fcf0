#pragma once

#include "features/morph/domain/tavrix_morph_table.h"

namespace tavrix {

class TavrixLibraryNamLookup;

class TavrixEngineBridge;

// The codes of the engine's morph target (11).
namespace tavrix_morph_code {
inline constexpr int kTarget = 11;
inline constexpr int kReset = 0;
inline constexpr int kBegin = 1;
inline constexpr int kEntryKey = 2;
inline constexpr int kValueA = 3;
inline constexpr int kValueB = 4;
inline constexpr int kSwitch = 5;
inline constexpr int kCommit = 6;
inline constexpr int kRiseMs = 7;
inline constexpr int kFallMs = 8;
inline constexpr int kSide = 9;
inline constexpr int kPosition = 10;
}  // namespace tavrix_morph_code

// Sends the table as one burst: begin, each entry (key, A, B), each switch, the rise and fall
// times, and the commit only when everything before it was queued. Every message is tried even
// after a refusal, so the times always reach the engine. True when all were queued, the commit
// included. A disposed bridge throws StateError at the first message.
bool sendTavrixMorphTable(TavrixEngineBridge& bridge, const TavrixMorphTable& table, double riseMs, double fallMs);

// Switches the engine's non-gliding parts to `side` at once: guitar (when the side has one), amp
// model, library model file, reload, drive model, cabinet state. The cabinet impulse response and
// a guitar for a side without one are the caller's. A library model is found in `library`.
void applyTavrixMorphDiscrete(TavrixEngineBridge& bridge, const TavrixPresetValues& side,
                              const TavrixLibraryNamLookup& library);

}  // namespace tavrix
