/*
 * Holds the studio page's fixed tables and the arithmetic between its knobs and the engine. A
 * module's id string links the default chain to an engine node, and a knob's label string links a
 * preset value to the node and parameter the knob writes. Both lookups are case-sensitive, so a
 * renamed id or label must be changed in each function that compares it. Presets are turned into
 * 0..1 knob positions, and positions are turned back into engine values.
 */
#include "features/studio_deck/domain/studio_chain.h"

#include "features/presets/domain/tavrix_preset_values.h"

#include <algorithm>

namespace tavrix {

// Returns a fresh vector by value, so changing `enabled` in one chain leaves the others alone. The
// order here is the order in which a strip built from it shows the modules.
std::vector<StudioModule> buildDefaultSignalChain() {
    const auto m = [](const char* id, const char* label, const char* name, StudioIcon icon, bool highlighted = false) {
        return StudioModule{QString::fromLatin1(id), QString::fromLatin1(label), QString::fromLatin1(name), icon, true,
                            highlighted};
    };
    return {
        m("input", "INPUT", "Guitar In", StudioIcon::inputArrow),
        m("gate", "GATE", "Tavrix Gate", StudioIcon::shield),
        m("comp", "COMP", "Tavrix Comp", StudioIcon::compress),
        m("drive", "DRIVE", "Tavrix Drive", StudioIcon::flame),
        m("amp", "AMP", "Tavrix Studio Amp", StudioIcon::equaliserBars, true),
        m("cab", "CAB", "Tavrix Studio 4x12", StudioIcon::speakerGroup, true),
        m("eq", "EQ", "Tavrix EQ", StudioIcon::equaliserSliders),
        m("delay", "DELAY", "Tavrix Delay", StudioIcon::repeat),
        m("chorus", "CHORUS", "Tavrix Chorus", StudioIcon::waves),
        m("reverb", "REVERB", "Tavrix Reverb", StudioIcon::blur),
        m("fx", "FX", "Tavrix FX Rack", StudioIcon::sparkles),
        m("output", "OUTPUT", "Master Out", StudioIcon::outputArrow),
    };
}

// The keys repeat the ids of buildDefaultSignalChain(); a module whose id has no row here gets
// nullopt.
std::optional<TavrixNodeId> studioModuleNode(const QString& id) {
    static const std::pair<const char*, TavrixNodeId> kMap[] = {
        {"input", TavrixNodeId::inputGain}, {"gate", TavrixNodeId::noiseGate}, {"comp", TavrixNodeId::compressor},
        {"drive", TavrixNodeId::overdrive}, {"amp", TavrixNodeId::amplifier},  {"cab", TavrixNodeId::cabinet},
        {"eq", TavrixNodeId::eq},           {"delay", TavrixNodeId::delay},    {"chorus", TavrixNodeId::chorus},
        {"reverb", TavrixNodeId::reverb},
    };
    for (const auto& [key, node] : kMap) {
        if (id == QLatin1String(key)) return node;
    }
    return std::nullopt;
}

// The position in the list is what ties an option to its factory preset, so entries must not be
// reordered or inserted in the middle. The tag is no key: CLEAN occurs twice.
const std::vector<StudioPresetOption>& studioPresetOptions() {
    static const std::vector<StudioPresetOption> options{
        {QStringLiteral("TAVRIX CLEAN PRO"), QStringLiteral("CLEAN"), 0x00C8FF, StudioIcon::waves},
        {QStringLiteral("TAVRIX ROCK STAGE"), QStringLiteral("ROCK"), 0xFF5A36, StudioIcon::fire},
        {QStringLiteral("TAVRIX DRIVE PRO"), QStringLiteral("DRIVE"), 0xFFB020, StudioIcon::musicNote},
        {QStringLiteral("TAVRIX HIGH GAIN"), QStringLiteral("HIGH GAIN"), 0xB56CFF, StudioIcon::bolt},
        {QStringLiteral("TAVRIX CRUNCH VINTAGE"), QStringLiteral("CRUNCH"), 0xFF3D81, StudioIcon::equaliserBars},
        {QStringLiteral("TAVRIX WorShip"), QStringLiteral("WORSHIP"), 0x4FD1A5, StudioIcon::cloud},
        {QStringLiteral("TAVRIX S-CLASS SOLO"), QStringLiteral("SOLO"), 0xFFD166, StudioIcon::star},
        {QStringLiteral("TAVRIX AMERICAN CLEAN"), QStringLiteral("CLEAN"), 0x56D364, StudioIcon::sparkles},
    };
    return options;
}

const std::vector<QString>& studioQuickKnobLabels() {
    static const std::vector<QString> labels{QStringLiteral("GAIN"),   QStringLiteral("BASS"),
                                             QStringLiteral("MID"),    QStringLiteral("TREBLE"),
                                             QStringLiteral("PRESENCE"), QStringLiteral("MASTER")};
    return labels;
}

double studioQuickKnobFromPreset(const QString& label, const TavrixPresetValues& p) {
    // Maps -12..+12 dB to 0..1 and clamps beyond it: 0 dB gives 0.5, +6 dB gives 18 / 24 = 0.75
    // and +15 dB gives 1.
    const auto band = [](double db) { return std::clamp((db + 12.0) / 24.0, 0.0, 1.0); };
    if (label == QLatin1String("GAIN")) return std::clamp(p.ampGain / 10.0, 0.0, 1.0);
    if (label == QLatin1String("BASS")) return band(p.ampBassDb);
    if (label == QLatin1String("MID")) return band(p.ampMidDb);
    if (label == QLatin1String("TREBLE")) return band(p.ampTrebleDb);
    // PRESENCE shows the EQ's high band, not an amplifier value; studioQuickParameter() writes to
    // the eq node to match.
    if (label == QLatin1String("PRESENCE")) return band(p.eqHighDb);
    if (label == QLatin1String("MASTER")) return std::clamp(p.ampOutputLevel, 0.0, 1.0);
    return 0.5;
}

// The inverse of studioQuickKnobFromPreset() for positions 0..1: BASS at 0.75 sends 0.75 * 24 - 12
// = 6 dB, GAIN at 0.6 sends 6 and MASTER passes through unchanged. Nothing is clamped here, so a
// position outside 0..1 gives a value outside the parameter's usual span.
std::optional<StudioQuickParameter> studioQuickParameter(const QString& label, double value) {
    const double band = value * 24.0 - 12.0;
    if (label == QLatin1String("GAIN")) return StudioQuickParameter{TavrixNodeId::amplifier, 0, value * 10.0};
    if (label == QLatin1String("BASS")) return StudioQuickParameter{TavrixNodeId::amplifier, 2, band};
    if (label == QLatin1String("MID")) return StudioQuickParameter{TavrixNodeId::amplifier, 3, band};
    if (label == QLatin1String("TREBLE")) return StudioQuickParameter{TavrixNodeId::amplifier, 4, band};
    if (label == QLatin1String("PRESENCE")) return StudioQuickParameter{TavrixNodeId::eq, 2, band};
    if (label == QLatin1String("MASTER")) return StudioQuickParameter{TavrixNodeId::amplifier, 1, value};
    return std::nullopt;
}

}  // namespace tavrix
