/*
 * Maps one MIDI message to at most one action, keeping no state between calls. The channel bits
 * are masked off, so every channel acts alike, and anything unmapped gives an empty result.
 */
#include "features/pedals/application/tavrix_midi_action.h"

namespace tavrix {

namespace {

constexpr int kProgramChange = 0xC0;
constexpr int kControlChange = 0xB0;

TavrixMidiAction plain(TavrixMidiActionType type) { return TavrixMidiAction{type, 0, 0.0}; }

}  // namespace

std::optional<TavrixMidiAction> tavrixMidiAction(const TavrixMidiMessage& message) {
    const int kind = message.status & 0xF0;
    // The mask wraps program numbers into 0..7, so program 9 selects card 1.
    if (kind == kProgramChange) return TavrixMidiAction{TavrixMidiActionType::selectCard, message.data1 & 7, 0.0};
    if (kind != kControlChange) return std::nullopt;

    const int value = message.data2;
    // Splits the controller range in half: 63 is off, 64 is on. Controller 80 uses both halves, as
    // press and release, while the toggles and preset steps ignore the off half so that letting go
    // doesn't trigger them again.
    const bool on = value >= 64;
    switch (message.data1) {
        case 7:
            return TavrixMidiAction{TavrixMidiActionType::volumePedal, 0, value / 127.0};
        case 11:
            return TavrixMidiAction{TavrixMidiActionType::expressionMorph, 0, value / 127.0};
        case 80:
            return plain(on ? TavrixMidiActionType::morphPress : TavrixMidiActionType::morphRelease);
        case 81:
            if (on) return plain(TavrixMidiActionType::cleanToggle);
            break;
        case 82:
            if (on) return plain(TavrixMidiActionType::nextPreset);
            break;
        case 83:
            if (on) return plain(TavrixMidiActionType::previousPreset);
            break;
        case 85:
            if (on) return plain(TavrixMidiActionType::phaserToggle);
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace tavrix
