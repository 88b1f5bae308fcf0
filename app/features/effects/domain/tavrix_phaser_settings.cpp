/*
 * Holds the table of phaser voices and converts the settings to and from their JSON map. A voice
 * is a full set of sound values: loading one overwrites them all, and reading a map loads its
 * voice first and then lays the map's own keys over it. A new record takes the same path, so the
 * table's first row also supplies the defaults.
 */
#include "features/effects/domain/tavrix_phaser_settings.h"

#include "core/json/tavrix_json_reading.h"

#include <algorithm>

namespace tavrix {

const std::vector<TavrixPhaserVoice>& tavrixPhaserVoices() {
    static const std::vector<TavrixPhaserVoice> voices{
        {"classico", QStringLiteral("CLÁSSICO"),
         QStringLiteral("4 estágios, sem realimentação: o pedal laranja dos anos 70"), 1.0, 1.0, 200, 1200, 0.0, 0.5, 4,
         false, false, 2.1},
        {"groove", QStringLiteral("GROOVE"),
         QStringLiteral("clássico com corpo nos médios e mix menor: estalo na frente"), 1.2, 0.9, 200, 1200, 0.0, 0.42,
         4, false, true, 2.2},
        {"intenso", QStringLiteral("INTENSO"),
         QStringLiteral("4 estágios com realimentação: mais \"falado\" e marcado"), 1.0, 1.0, 200, 1500, 0.45, 0.5, 4,
         false, false, 1.2},
        {"lento", QStringLiteral("LENTO"), QStringLiteral("varredura lenta para clean e baladas"), 0.35, 1.0, 180, 1400,
         0.2, 0.5, 4, false, false, 1.8},
        {"espacial", QStringLiteral("ESPACIAL"), QStringLiteral("8 estágios, faixa larga: ambiente e worship"), 0.5, 1.0,
         150, 2500, 0.55, 0.5, 8, true, false, 1.3},
    };
    return voices;
}

const TavrixPhaserVoice& tavrixPhaserVoiceById(const std::optional<std::string>& id) {
    const auto& voices = tavrixPhaserVoices();
    if (id) {
        for (const auto& voice : voices) {
            if (*id == voice.id) return voice;
        }
    }
    // The fallback goes by place, not by name, so "classico" has to stay the first row.
    return voices.front();
}

// The numeric fields have no initializers in the class; this call gives them their first values.
TavrixPhaserSettings::TavrixPhaserSettings() { loadVoice(voice); }

void TavrixPhaserSettings::loadVoice(const std::optional<std::string>& id) {
    const TavrixPhaserVoice& v = tavrixPhaserVoiceById(id);
    // Stores the id of the voice found, not the one asked for, so an unknown id is written back as
    // "classico".
    voice = v.id;
    rateHz = v.rateHz;
    depth = v.depth;
    minHz = v.minHz;
    maxHz = v.maxHz;
    feedback = v.feedback;
    mix = v.mix;
    stages = v.stages;
    triangle = v.triangle;
    color = v.color;
    levelDb = v.levelDb;
}

TavrixPhaserSettings TavrixPhaserSettings::fromJson(const std::optional<TavrixJsonMap>& map) {
    TavrixPhaserSettings s;
    if (!map || !map->is_object()) return s;
    const TavrixJsonMap& m = *map;
    s.on = json_read::isTrue(m, "on");
    // This has to come before the keys below, because loading a voice would overwrite what they
    // set.
    s.loadVoice(json_read::text(m, "voice"));
    // Without a number for the key, the field keeps its voice's value.
    auto limited = [&m](const char* key, double& field, double lo, double hi) {
        if (auto v = json_read::number(m, key)) field = std::clamp(*v, lo, hi);
    };
    limited("rateHz", s.rateHz, 0.05, 10);
    limited("depth", s.depth, 0, 1);
    limited("minHz", s.minHz, 50, 2000);
    limited("maxHz", s.maxHz, 200, 8000);
    limited("feedback", s.feedback, -0.9, 0.9);
    limited("mix", s.mix, 0, 1);
    if (auto v = json_read::number(m, "stages")) {
        const int clamped = std::clamp(json_read::truncateToInt(*v), 2, 8);
        // Rounds an odd count down to even. The limits are even themselves, so the result stays
        // within 2..8: 7 gives 6, and 1 is first raised to 2.
        s.stages = clamped - clamped % 2;
    }
    if (auto v = json_read::boolean(m, "triangle")) s.triangle = *v;
    if (auto v = json_read::boolean(m, "color")) s.color = *v;
    limited("levelDb", s.levelDb, -24, 12);
    return s;
}

TavrixJsonMap TavrixPhaserSettings::toJson() const {
    TavrixJsonMap j = TavrixJsonMap::object();
    j["on"] = on;
    j["voice"] = voice;
    j["rateHz"] = rateHz;
    j["depth"] = depth;
    j["minHz"] = minHz;
    j["maxHz"] = maxHz;
    j["feedback"] = feedback;
    j["mix"] = mix;
    j["stages"] = stages;
    j["triangle"] = triangle;
    j["color"] = color;
    j["levelDb"] = levelDb;
    return j;
}

}  // namespace tavrix
