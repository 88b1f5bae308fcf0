#pragma once

#include <QString>

#include <QStringList>

#include <array>
#include <optional>
#include <vector>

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

// One Windows audio endpoint as the engine lists it.
struct TavrixAudioDevice {
    QString id;
    QString name;
    bool isDefault = false;
    bool operator==(const TavrixAudioDevice&) const = default;

    // The engine's device list: one "id TAB name TAB 1|0" line per endpoint. Lines with fewer
    // than three fields are skipped; nothing is trimmed; only a third field of exactly "1" marks
    // the default.
    static std::vector<TavrixAudioDevice> parseList(const QString& text);
};

struct TavrixAsioInfo {
    int buffer = 0;
    QString driver;
    int granularity = 0;
    int inputLatency = 0;
    int max = 0;
    int min = 0;
    int outputLatency = 0;
    int preferred = 0;

    // "driver TAB buffer TAB min TAB max TAB preferred TAB granularity TAB in TAB out"; none with
    // 7 fields or fewer; a number that does not parse reads as 0.
    static std::optional<TavrixAsioInfo> parse(const QString& text);
};

// The ASIO driver names of the engine's LF-separated list: pieces that are blank after trimming are
// dropped, the kept ones are not trimmed.
QStringList tavrixParseAsioDrivers(const QString& text);

struct TavrixCaptureState {
    int done = 0;
    double rate = 0;
    int state = 0;  // 0 idle, 1 recording, 2 done
    int total = 0;
};

struct TavrixToneMatchNativeResult {
    bool ok = false;
    QString message;
    std::array<std::vector<double>, 7> curves;
    std::vector<double> scalars;
    std::vector<float> correctionFilter;
};

struct TavrixEffectMatchAnswer {
    std::vector<double> metrics;  // 14
    QString message;
    bool success = false;
    std::vector<double> resultValues;  // 21
};

inline constexpr int kTavrixEffectMatchValues = 21;
inline constexpr int kTavrixEffectMatchMetrics = 14;

}  // namespace tavrix
