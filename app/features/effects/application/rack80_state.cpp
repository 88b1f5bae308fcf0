/*
 * Keeps the app-wide Dero 80 settings and passes them to the engine. The control functions store a
 * value, limited where it has a range, and send it over the bridge at once, while fromJson() and
 * reset() change only the stored values, so applyAll() must follow for the engine to hear them.
 * applyRack80() takes another path: it sends a preset's map straight to the engine and leaves the
 * stored state to the onRack80Applied hook.
 */
#include "features/effects/application/rack80_state.h"

#include "core/json/tavrix_json_reading.h"
#include "engine/tavrix_engine_bridge.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

// The position in this list is the preset number sent to the engine, so entries can't be
// reordered. The limits of 0 to 14 in fromJson() and choosePreset() have to follow its length.
const std::vector<Rack80PresetInfo>& rack80PresetInfos() {
    static const std::vector<Rack80PresetInfo> infos{
        {QStringLiteral("Circular 80"), QStringLiteral("ecos girando no estereo (receita do rack)")},
        {QStringLiteral("Pan Delay 80"), QStringLiteral("eco longo na esquerda, curto na direita")},
        {QStringLiteral("Circular + Pan 80"), QStringLiteral("os dois juntos")},
        {QStringLiteral("Dotted 8ths 80"), QStringLiteral("colcheia pontuada, repeticoes escurecendo")},
        {QStringLiteral("Tape Echo 80"), QStringLiteral("eco de fita, wow leve, 18 bits")},
        {QStringLiteral("L.A. Lead 80"), QStringLiteral("lead de estudio L/R com ducking")},
        {QStringLiteral("Duck Lead 80"), QStringLiteral("some tocando, brota nas pausas")},
        {QStringLiteral("Ping-Pong 80"), QStringLiteral("L -> R por cross-feedback")},
        {QStringLiteral("Chorus + Hall 80"), QStringLiteral("chorus de 6 vozes + hall")},
        {QStringLiteral("Concert Hall 80"), QStringLiteral("so reverb, cauda em movimento")},
        {QStringLiteral("Plate 80"), QStringLiteral("plate denso e brilhante")},
        {QStringLiteral("Lead Delay + Hall 80"), QStringLiteral("L.A. Lead entrando no hall")},
        {QStringLiteral("Ambient Hall 80"), QStringLiteral("delays longos num hall de 5,5 s")},
        {QStringLiteral("Studio Lead 80"), QStringLiteral("medido na gravacao estilo Quelmar")},
        {QStringLiteral("Meditation Clean 80"), QStringLiteral("medido na gravacao clean (chorus+delay+reverb)")},
    };
    return infos;
}

bool Rack80State::on = false;
// Counted from 0, so 13 is "Studio Lead 80". The same start values are repeated in reset() and,
// for missing keys, in applyRack80().
int Rack80State::preset = 13;
double Rack80State::mix = 1.0;
double Rack80State::bpm = 120;
bool Rack80State::muteTavrixFx = true;
bool Rack80State::glide = false;
TavrixTapTempo Rack80State::taps{2000};

void Rack80State::reset() {
    on = false;
    preset = 13;
    mix = 1.0;
    bpm = 120;
    muteTavrixFx = true;
    glide = false;
    taps.clear();
}

// A key missing from the map keeps the present value, not the start value: a map without "mix"
// leaves mix as it was.
void Rack80State::fromJson(const std::optional<TavrixJsonMap>& map) {
    if (!map || !map->is_object()) {
        on = false;
        return;
    }
    const TavrixJsonMap& m = *map;
    // Read everything first so that a type error changes nothing.
    const auto presetValue = json_read::number(m, "preset");
    const auto mixValue = json_read::number(m, "mix");
    const auto bpmValue = json_read::number(m, "bpm");
    const auto muteValue = json_read::boolean(m, "muteTavrixFx");
    const auto glideValue = json_read::boolean(m, "glide");
    on = json_read::isTrue(m, "on");
    // The fraction is cut off before the limits apply, so 13.9 selects 13 and 20 ends at 14.
    preset = std::clamp(presetValue ? json_read::truncateToInt(*presetValue) : preset, 0, 14);
    mix = std::clamp(mixValue.value_or(mix), 0.0, 2.0);
    bpm = std::clamp(bpmValue.value_or(bpm), 40.0, 400.0);
    muteTavrixFx = muteValue.value_or(muteTavrixFx);
    glide = glideValue.value_or(glide);
}

TavrixJsonMap Rack80State::toJson() {
    TavrixJsonMap j = TavrixJsonMap::object();
    j["on"] = on;
    j["preset"] = preset;
    j["mix"] = mix;
    j["bpm"] = bpm;
    j["muteTavrixFx"] = muteTavrixFx;
    j["glide"] = glide;
    return j;
}

// Enabling comes last, so the rack starts with its values already sent. The mute follows the
// switch: while the rack is off, false goes out whatever muteTavrixFx holds, or the TAVRIX effects
// would stay silent with nothing in their place.
void Rack80State::applyAll(TavrixEngineBridge& bridge) {
    bridge.rack80Param(0, static_cast<double>(preset));
    bridge.rack80Param(1, mix);
    bridge.rack80Param(2, bpm);
    bridge.rack80Param(3, glide ? 1.0 : 0.0);
    bridge.rack80MuteTavrixFx(on ? muteTavrixFx : false);
    bridge.rack80SetEnabled(on);
}

void Rack80State::setOn(TavrixEngineBridge& bridge, bool value) {
    on = value;
    bridge.rack80MuteTavrixFx(value ? muteTavrixFx : false);
    bridge.rack80SetEnabled(value);
}

// The choice is stored even while the rack is off and takes effect at the next setOn(true).
void Rack80State::setMute(TavrixEngineBridge& bridge, bool value) {
    muteTavrixFx = value;
    bridge.rack80MuteTavrixFx(on ? value : false);
}

// Choosing a preset also switches the rack on, after the number has been sent.
void Rack80State::choosePreset(TavrixEngineBridge& bridge, int index) {
    preset = std::clamp(index, 0, 14);
    bridge.rack80Param(0, static_cast<double>(preset));
    if (!on) setOn(bridge, true);
}

void Rack80State::setMix(TavrixEngineBridge& bridge, double value) {
    mix = std::clamp(value, 0.0, 2.0);
    bridge.rack80Param(1, mix);
}

void Rack80State::setTempo(TavrixEngineBridge& bridge, double value) {
    // Rounding can't leave the range because both limits are whole numbers.
    bpm = std::round(std::clamp(value, 40.0, 400.0));
    bridge.rack80Param(2, bpm);
}

void Rack80State::setGlide(TavrixEngineBridge& bridge, bool value) {
    glide = value;
    bridge.rack80Param(3, value ? 1.0 : 0.0);
}

// Sends a command, not a setting, so nothing is stored and toJson() doesn't carry it.
void Rack80State::clearRepeats(TavrixEngineBridge& bridge) { bridge.rack80Param(4, 1.0); }

// A tap that yields no interval yet changes nothing. An interval of 700 ms gives 60000 / 700 =
// 85.7, which setTempo() stores as 86.
bool Rack80State::tap(TavrixEngineBridge& bridge, qint64 nowMs) {
    const auto interval = taps.tap(nowMs);
    if (!interval) return false;
    setTempo(bridge, 60000.0 / *interval);
    return true;
}

// Missing keys take fixed defaults here, unlike in fromJson(), so the sound of a preset doesn't
// depend on what was set before it.
void TavrixPresetValues::applyRack80(TavrixEngineBridge& bridge, const std::optional<TavrixJsonMap>& map) {
    const bool enabled = map && map->is_object() && json_read::isTrue(*map, "on");
    if (enabled) {
        // Read first so that a value of the wrong kind sends nothing.
        const TavrixJsonMap& m = *map;
        const double presetValue = json_read::number(m, "preset").value_or(13);
        const double mixValue = json_read::number(m, "mix").value_or(1.0);
        const double bpmValue = json_read::number(m, "bpm").value_or(120);
        const bool glideValue = json_read::boolean(m, "glide").value_or(false);
        const bool muteValue = json_read::boolean(m, "muteTavrixFx").value_or(true);
        bridge.rack80Param(0, presetValue);
        bridge.rack80Param(1, mixValue);
        bridge.rack80Param(2, bpmValue);
        bridge.rack80Param(3, glideValue ? 1.0 : 0.0);
        bridge.rack80MuteTavrixFx(muteValue);
    } else {
        bridge.rack80MuteTavrixFx(false);
    }
    bridge.rack80SetEnabled(enabled);
    // Reached only when the reads above succeeded; if one throws, the previous map stays recorded
    // and the hook isn't called.
    lastRack80Json = map;
    if (onRack80Applied) {
        const std::optional<TavrixJsonMap> copy = map;  // the map may be the card the hook rewrites
        onRack80Applied(copy);
    }
}

}  // namespace tavrix
