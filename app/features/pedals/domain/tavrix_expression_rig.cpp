/*
 * Converts the pedal rig and the per-preset pedal assignments to and from JSON, and turns raw
 * pedal readings into a 0..1 travel. The two readers differ in strictness: a rig number of the
 * wrong type throws, so the caller can drop the whole rig, while a bad assignment field falls back
 * alone. Enum values are stored as text through tables indexed by the enum's number, so the tables
 * and the enums must keep the same order. normalize() applies the calibrated range, end zones,
 * inversion and taper, in that order.
 */
#include "features/pedals/domain/tavrix_expression_rig.h"

#include "core/json/tavrix_json_reading.h"

#include <algorithm>
#include <cmath>

namespace tavrix {
namespace {

using Json = TavrixExpJson;

// name is the text stored in JSON and must stay stable; label and hint are UTF-8 text for display
// and can change freely.
struct TargetText {
    TavrixExpTarget target;
    const char* name;
    const char* label;
    const char* hint;
};

// textOf() indexes this table with the enum value and no bounds check, so each new target needs a
// row at the position of its enumerator.
constexpr TargetText kTargets[] = {
    {TavrixExpTarget::none, "none", "NADA", "o pedal não faz nada neste preset"},
    {TavrixExpTarget::smart, "smart", "AUTOMÁTICO", "wah se o wah está ligado; senão MORPH (se houver); senão volume"},
    {TavrixExpTarget::wahOrVolume, "wahOrVolume", "WAH / VOLUME", "wah ligado: controla o wah; desligado: volume"},
    {TavrixExpTarget::wah, "wah", "WAH", "só o wah"},
    {TavrixExpTarget::volume, "volume", "VOLUME", "pedal de volume no fim da cadeia"},
    {TavrixExpTarget::morph, "morph", "MORPH", "calcanhar = A, ponta = B"},
    {TavrixExpTarget::drive, "drive", "DRIVE", "quantidade de drive do pedal de drive"},
    {TavrixExpTarget::ampGain, "ampGain", "GANHO DO AMP", "ganho do pré do amplificador"},
    {TavrixExpTarget::delayMix, "delayMix", "MIX DO DELAY", "quanto de delay"},
    {TavrixExpTarget::reverbMix, "reverbMix", "MIX DO REVERB", "quanto de reverb"},
    {TavrixExpTarget::phaserRate, "phaserRate", "PHASER: VELOCIDADE", "velocidade do phaser (0,1 a 10 Hz)"},
    {TavrixExpTarget::phaserMix, "phaserMix", "PHASER: MIX", "quanto de phaser"},
};

const TargetText& textOf(TavrixExpTarget target) { return kTargets[static_cast<int>(target)]; }

// The index is the enum value and the text is what toJson() writes. Renaming an entry makes
// kindAt() read older stored rigs as none.
constexpr const char* kKindNames[] = {"none", "midiCc", "gamePad"};
constexpr const char* kTaperNames[] = {"linear", "audio", "reverseAudio", "sCurve"};

std::optional<std::string> stringAt(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A missing, non-string or unknown kind becomes none, so it disables the source instead of
// rejecting the rig.
TavrixExpSourceKind kindAt(const Json& map) {
    const auto name = stringAt(map, "kind");
    for (int i = 0; i < 3; ++i) {
        if (name && *name == kKindNames[i]) return static_cast<TavrixExpSourceKind>(i);
    }
    return TavrixExpSourceKind::none;
}

// A rig number: truncated and clamped; the wrong JSON type throws.
int rigInt(const Json& map, const char* key, int fallback, int lo, int hi) {
    const auto value = json_read::number(map, key);
    if (!value) return fallback;
    // Clamping comes first, so a huge number is already within lo..hi when it is converted to int.
    // With 0..127, 300.5 becomes 127 and 11.9 becomes 11.
    return json_read::truncateToInt(std::clamp(*value, double(lo), double(hi)));
}

// An assignment number: the wrong JSON type counts as absent.
std::optional<double> lenientNumber(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Turns any non-object into an empty optional, which the fromJson() functions treat as absent.
std::optional<Json> objectAt(const Json& value) {
    if (value.is_object()) return value;
    return std::nullopt;
}

}  // namespace

const char* tavrixExpName(TavrixExpSourceKind kind) { return kKindNames[static_cast<int>(kind)]; }
const char* tavrixExpName(TavrixExpTaper taper) { return kTaperNames[static_cast<int>(taper)]; }
const char* tavrixExpName(TavrixExpTarget target) { return textOf(target).name; }

QString tavrixExpLabel(TavrixExpTaper taper) {
    switch (taper) {
        case TavrixExpTaper::linear: return QStringLiteral("LINEAR");
        case TavrixExpTaper::audio: return QStringLiteral("LOG (volume)");
        case TavrixExpTaper::reverseAudio: return QStringLiteral("LOG INVERTIDA");
        case TavrixExpTaper::sCurve: return QStringLiteral("CURVA S");
    }
    return {};
}

QString tavrixExpLabel(TavrixExpTarget target) { return QString::fromUtf8(textOf(target).label); }
QString tavrixExpHint(TavrixExpTarget target) { return QString::fromUtf8(textOf(target).hint); }

// Relies on enum order: drive and every target after it count as engine parameters, so a new
// target that is not one has to go before drive.
bool tavrixExpIsParam(TavrixExpTarget target) { return static_cast<int>(target) >= static_cast<int>(TavrixExpTarget::drive); }

// Input is clamped first, and all curves keep 0 and 1 fixed. At x = 0.25, audio gives 0.0625,
// reverseAudio 0.4375 and sCurve 0.15625.
double tavrixExpCurve(TavrixExpTaper taper, double x) {
    x = std::clamp(x, 0.0, 1.0);
    switch (taper) {
        case TavrixExpTaper::linear: return x;
        case TavrixExpTaper::audio: return x * x;
        case TavrixExpTaper::reverseAudio: return 1 - (1 - x) * (1 - x);
        case TavrixExpTaper::sCurve: return x * x * (3 - 2 * x);
    }
    return x;
}

TavrixExpSource TavrixExpSource::forController(int cc) {
    TavrixExpSource s;
    s.cc = cc;
    return s;
}

// The fallback replaces only an absent map. Once there is a map, a missing key takes the constant
// given here, not the fallback's value.
TavrixExpSource TavrixExpSource::fromJson(const std::optional<Json>& map, const TavrixExpSource& fallback) {
    if (!map) return fallback;
    const Json& m = *map;
    TavrixExpSource s;
    s.kind = kindAt(m);
    s.cc = rigInt(m, "cc", 11, 0, 127);
    s.channel = rigInt(m, "channel", 0, 0, 16);
    s.padId = rigInt(m, "padId", 0, 0, 15);
    s.axis = rigInt(m, "axis", 0, 0, 5);
    s.rawMin = json_read::number(m, "rawMin").value_or(0);
    s.rawMax = json_read::number(m, "rawMax").value_or(127);
    s.invert = json_read::isTrue(m, "invert");
    const auto taper = stringAt(m, "taper");
    s.taper = TavrixExpTaper::linear;
    // An unknown or missing taper matches no name and leaves linear in place.
    for (int i = 0; i < 4; ++i) {
        if (taper && *taper == kTaperNames[i]) s.taper = static_cast<TavrixExpTaper>(i);
    }
    return s;
}

Json TavrixExpSource::toJson() const {
    Json j = Json::object();
    j["kind"] = tavrixExpName(kind);
    j["cc"] = cc;
    j["channel"] = channel;
    j["padId"] = padId;
    j["axis"] = axis;
    j["rawMin"] = double(rawMin);
    j["rawMax"] = double(rawMax);
    j["invert"] = invert;
    j["taper"] = tavrixExpName(taper);
    return j;
}

QString TavrixExpSource::label() const {
    switch (kind) {
        case TavrixExpSourceKind::none: return QStringLiteral("nenhum");
        case TavrixExpSourceKind::midiCc:
            return channel != 0 ? QStringLiteral("MIDI CC %1 · canal %2").arg(cc).arg(channel)
                                : QStringLiteral("MIDI CC %1").arg(cc);
        case TavrixExpSourceKind::gamePad: {
            static const char kLetters[] = "XYZRUV";
            // Pads count from 1 for the reader: padId 0 with axis 2 reads "USB controle 1 · eixo
            // Z". The clamp keeps the index inside the six letters even if axis was set without
            // passing through fromJson().
            return QStringLiteral("USB controle %1 · eixo %2").arg(padId + 1).arg(QChar(kLetters[std::clamp(axis, 0, 5)]));
        }
    }
    return {};
}

// Maps a raw reading to 0..1. rawMin may be greater than rawMax; the negative span then simply
// reverses the direction.
double TavrixExpSource::normalize(double raw) const {
    const double span = rawMax - rawMin;
    // An empty range would divide by zero, so it counts as travel 0, which invert turns into 1.
    double c = (span == 0 || std::abs(span) < 1e-9) ? 0.0 : (raw - rawMin) / span;
    c = std::clamp(c, 0.0, 1.0);
    // The outer 2% at each end snap to 0 and 1, so a pedal that stops just short of its calibrated
    // ends still reaches them. On 0..127, raw 2 (0.016) gives 0 and raw 125 (0.984) gives 1.
    double e = std::clamp((c - 0.02) / 0.96, 0.0, 1.0);
    // Inverted before the taper, so the curve shapes the reversed travel: 0.25 becomes 0.75, and
    // audio then gives 0.5625.
    if (invert) e = 1 - e;
    return tavrixExpCurve(taper, e);
}

TavrixExpSwitch TavrixExpSwitch::fromJson(const std::optional<Json>& map) {
    if (!map) return {};
    TavrixExpSwitch s;
    s.kind = kindAt(*map);
    s.cc = rigInt(*map, "cc", 84, 0, 127);
    s.padId = rigInt(*map, "padId", 0, 0, 15);
    // A bit index into the pad's button mask, hence at most 31; label() shows it plus one.
    s.button = rigInt(*map, "button", 0, 0, 31);
    return s;
}

Json TavrixExpSwitch::toJson() const {
    Json j = Json::object();
    j["kind"] = tavrixExpName(kind);
    j["cc"] = cc;
    j["padId"] = padId;
    j["button"] = button;
    return j;
}

QString TavrixExpSwitch::label() const {
    switch (kind) {
        case TavrixExpSourceKind::none: return QStringLiteral("nenhuma");
        case TavrixExpSourceKind::midiCc: return QStringLiteral("MIDI CC %1").arg(cc);
        case TavrixExpSourceKind::gamePad: return QStringLiteral("USB controle %1 · botão %2").arg(padId + 1).arg(button + 1);
    }
    return {};
}

// An omitted argument takes its default, so TavrixExpRig() is the complete default rig used when a
// stored one cannot be read.
TavrixExpRig::TavrixExpRig(std::optional<std::array<TavrixExpSource, 2>> p, std::optional<TavrixExpSwitch> s)
    : pedals(p ? *p : defaultPedals()), wahSwitch(s ? *s : TavrixExpSwitch{}) {}

std::array<TavrixExpSource, 2> TavrixExpRig::defaultPedals() {
    return {TavrixExpSource::forController(11), TavrixExpSource::forController(7)};
}

TavrixExpRig TavrixExpRig::fromJson(const Json& map) {
    static const Json kEmpty = Json::array();
    const auto it = map.find("pedals");
    const Json& list = (it != map.end() && it->is_array()) ? *it : kEmpty;
    const auto defaults = defaultPedals();
    std::array<TavrixExpSource, 2> pedals = defaults;
    for (size_t i = 0; i < 2; ++i) {
        // An entry that is missing or not an object keeps that pedal's default, and entries after
        // the second are ignored. A wrong number type inside an object still throws.
        if (i < list.size() && list[i].is_object()) pedals[i] = TavrixExpSource::fromJson(list[i], defaults[i]);
    }
    const auto sw = map.find("wahSwitch");
    return TavrixExpRig(pedals, TavrixExpSwitch::fromJson(sw != map.end() ? objectAt(*sw) : std::nullopt));
}

Json TavrixExpRig::toJson() const {
    Json j = Json::object();
    j["pedals"] = Json::array({pedals[0].toJson(), pedals[1].toJson()});
    j["wahSwitch"] = wahSwitch.toJson();
    return j;
}

// Reads each field on its own: {"target": "volume", "min": -5} gives volume with 0..100. The
// limits are clamped separately and not ordered, so min may be greater than max.
TavrixExpAssign TavrixExpAssign::fromJson(const std::optional<Json>& map, TavrixExpTarget fallback) {
    if (!map) return {fallback, 0, 100};
    TavrixExpAssign a{fallback, 0, 100};
    if (const auto name = stringAt(*map, "target")) {
        for (auto t : kTavrixExpTargets) {
            // A name that matches no target leaves the fallback set above.
            if (*name == tavrixExpName(t)) a.target = t;
        }
    }
    a.min = std::clamp(lenientNumber(*map, "min").value_or(0), 0.0, 100.0);
    a.max = std::clamp(lenientNumber(*map, "max").value_or(100), 0.0, 100.0);
    return a;
}

Json TavrixExpAssign::toJson() const {
    Json j = Json::object();
    j["target"] = tavrixExpName(target);
    j["min"] = double(min);
    j["max"] = double(max);
    return j;
}

// Must agree with defaults(), which spells out the same two targets for a preset without pedal
// data.
TavrixExpTarget TavrixExpPreset::defaultTarget(int pedal) {
    return pedal == 0 ? TavrixExpTarget::smart : TavrixExpTarget::volume;
}

TavrixExpPreset TavrixExpPreset::defaults() {
    return {{TavrixExpAssign{TavrixExpTarget::smart, 0, 100}, TavrixExpAssign{TavrixExpTarget::volume, 0, 100}}};
}

TavrixExpPreset TavrixExpPreset::fromJson(const std::optional<Json>& map) {
    if (!map || !map->is_object()) return defaults();
    static const Json kEmpty = Json::array();
    const auto it = map->find("pedals");
    const Json& list = (it != map->end() && it->is_array()) ? *it : kEmpty;
    TavrixExpPreset p = defaults();
    for (size_t i = 0; i < 2; ++i) {
        const auto fallback = defaultTarget(int(i));
        // Each pedal falls back on its own, so one unusable entry does not reset the other pedal.
        p.pedals[i] = TavrixExpAssign::fromJson(i < list.size() ? objectAt(list[i]) : std::nullopt, fallback);
    }
    return p;
}

Json TavrixExpPreset::toJson() const {
    Json j = Json::object();
    j["pedals"] = Json::array({pedals[0].toJson(), pedals[1].toJson()});
    return j;
}

}  // namespace tavrix
