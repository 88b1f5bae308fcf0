#pragma once

#include <QString>

#include <optional>

namespace tavrix {

// The ten chain nodes; the value is the engine's node index, state index, order element and
// parameter target. Nodes 10 (Dero 80), 11 (wah) and 12 (phaser) are addressed by number.
enum class TavrixNodeId {
    inputGain = 0,
    noiseGate = 1,
    compressor = 2,
    overdrive = 3,
    amplifier = 4,
    cabinet = 5,
    eq = 6,
    delay = 7,
    chorus = 8,
    reverb = 9,
};

// The engine also knows 1 (mute); the app never sends it.
enum class TavrixNodeState { on = 0, bypass = 2 };

enum class TavrixNamModelId {
    lstm = 0,
    deluxe57Clean = 17,
    deluxe57Drive = 18,
    plexi = 19,
    jubilee = 20,
    amp5150III = 22,
    markIIC = 23,
};

enum class TavrixDriveModelId { legacy = 0, tsPro, santo, vexlo, ice, acLead, modernLead };

// A stored amp-model number back to a member, older numbers included; anything else is lstm.
TavrixNamModelId tavrixNamModelFromValue(std::optional<int> value);

struct TavrixTunerSnapshot {
    double frequency = 0;
    double cents = 0;
    int noteIndex = 0;
    int octave = 0;
    bool valid = false;

    // "A4"; empty when not valid or the note index is outside 0..11.
    QString noteName() const;
};

struct TavrixStageInfo {
    QString outputName;
    int outputChannels = 0;
    QString inputName;
    int inputChannels = 0;
    QString mode;
    int sampleRate = 0;
    int periodFrames = 0;
    double driverForcedPeriodMs = 0;

    // The engine's TAB-separated line; none with fewer than seven fields.
    static std::optional<TavrixStageInfo> parse(const QString& text);
};

}  // namespace tavrix
