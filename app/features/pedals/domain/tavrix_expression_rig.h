#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace tavrix {

using TavrixExpJson = nlohmann::ordered_json;

enum class TavrixExpSourceKind { none, midiCc, gamePad };

enum class TavrixExpTaper { linear, audio, reverseAudio, sCurve };

enum class TavrixExpTarget {
    none,
    smart,
    wahOrVolume,
    wah,
    volume,
    morph,
    drive,
    ampGain,
    delayMix,
    reverbMix,
    phaserRate,
    phaserMix,
};

inline constexpr std::array<TavrixExpTarget, 12> kTavrixExpTargets{
    TavrixExpTarget::none,     TavrixExpTarget::smart,    TavrixExpTarget::wahOrVolume, TavrixExpTarget::wah,
    TavrixExpTarget::volume,   TavrixExpTarget::morph,    TavrixExpTarget::drive,       TavrixExpTarget::ampGain,
    TavrixExpTarget::delayMix, TavrixExpTarget::reverbMix, TavrixExpTarget::phaserRate, TavrixExpTarget::phaserMix,
};

const char* tavrixExpName(TavrixExpSourceKind kind);
const char* tavrixExpName(TavrixExpTaper taper);
const char* tavrixExpName(TavrixExpTarget target);
QString tavrixExpLabel(TavrixExpTaper taper);
QString tavrixExpLabel(TavrixExpTarget target);
QString tavrixExpHint(TavrixExpTarget target);
// The targets that move one engine parameter over a range (drive .. phaserMix).
bool tavrixExpIsParam(TavrixExpTarget target);

// The taper's curve on x clamped to 0..1.
double tavrixExpCurve(TavrixExpTaper taper, double x);

// One pedal input: a MIDI controller or a game-controller axis, with its calibration.
struct TavrixExpSource {
    TavrixExpSourceKind kind = TavrixExpSourceKind::midiCc;
    int cc = 11;
    int channel = 0;  // 1..16, 0 = any
    int padId = 0;
    int axis = 0;  // X, Y, Z, R, U, V
    double rawMin = 0;
    double rawMax = 127;
    bool invert = false;
    TavrixExpTaper taper = TavrixExpTaper::linear;

    static TavrixExpSource forController(int cc);
    // An absent map gives the fallback; a number of the wrong JSON type throws TavrixJsonTypeError.
    static TavrixExpSource fromJson(const std::optional<TavrixExpJson>& map, const TavrixExpSource& fallback);
    TavrixExpJson toJson() const;
    QString label() const;
    // Pedal position 0..1: calibrated, 2 % dead zones at heel and toe, inversion, taper.
    double normalize(double raw) const;

    bool operator==(const TavrixExpSource&) const = default;
};

// The wah on/off switch.
struct TavrixExpSwitch {
    TavrixExpSourceKind kind = TavrixExpSourceKind::midiCc;
    int cc = 84;
    int padId = 0;
    int button = 0;  // 0 = the first button

    static TavrixExpSwitch fromJson(const std::optional<TavrixExpJson>& map);
    TavrixExpJson toJson() const;
    QString label() const;

    bool operator==(const TavrixExpSwitch&) const = default;
};

// The installation's pedal inputs: EXP 1, EXP 2 and the wah switch.
struct TavrixExpRig {
    explicit TavrixExpRig(std::optional<std::array<TavrixExpSource, 2>> pedals = std::nullopt,
                          std::optional<TavrixExpSwitch> wahSwitch = std::nullopt);

    std::array<TavrixExpSource, 2> pedals;
    TavrixExpSwitch wahSwitch;

    static std::array<TavrixExpSource, 2> defaultPedals();
    // Lenient field by field; a number of the wrong JSON type throws TavrixJsonTypeError.
    static TavrixExpRig fromJson(const TavrixExpJson& map);
    TavrixExpJson toJson() const;

    bool operator==(const TavrixExpRig&) const = default;
};

// What one pedal does in a preset, over which share (0..100) of the target's range.
struct TavrixExpAssign {
    TavrixExpTarget target = TavrixExpTarget::none;
    double min = 0;
    double max = 100;

    // Lenient: a value of the wrong JSON type counts as absent.
    static TavrixExpAssign fromJson(const std::optional<TavrixExpJson>& map, TavrixExpTarget fallback);
    TavrixExpJson toJson() const;

    bool operator==(const TavrixExpAssign&) const = default;
};

// A preset's two pedal assignments (the preset's "expression" map).
struct TavrixExpPreset {
    std::array<TavrixExpAssign, 2> pedals;

    static TavrixExpPreset defaults();
    static TavrixExpTarget defaultTarget(int pedal);
    static TavrixExpPreset fromJson(const std::optional<TavrixExpJson>& map);
    TavrixExpJson toJson() const;

    bool operator==(const TavrixExpPreset&) const = default;
};

}  // namespace tavrix
