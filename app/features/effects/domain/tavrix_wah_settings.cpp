/*
 * Holds the table of wah voices and converts the settings to and from their JSON map. The fields
 * fall into two groups: those that a voice sets, and those that belong to no voice, such as the
 * switches, the automatic wah's timing and the park position. Reading a map loads the voice first
 * and lays the map's keys over it, while the second group falls back on fixed numbers.
 */
#include "features/effects/domain/tavrix_wah_settings.h"

#include "core/json/tavrix_json_reading.h"

#include <algorithm>

namespace tavrix {

const std::vector<TavrixWahVoice>& tavrixWahVoices() {
    static const std::vector<TavrixWahVoice> voices{
        {"classico", QStringLiteral("CLÁSSICO"), QStringLiteral("o wah de sempre: 350 Hz a 2,2 kHz, pico médio"), 350,
         2200, 6.0, 0.5, 0.12, 0, 0, -2.0},
        {"vintage", QStringLiteral("VINTAGE"), QStringLiteral("mais vocal e quente, indutor saturando de leve"), 450,
         2000, 7.5, 0.35, 0.18, 0.2, 0, -3.5},
        {"amplo", QStringLiteral("AMPLO"), QStringLiteral("varredura larga (280 Hz a 2,8 kHz), moderno"), 280, 2800,
         5.0, 0.6, 0.1, 0, 0, -0.7},
        {"suave", QStringLiteral("SUAVE"), QStringLiteral("pico macio, mantém o corpo da guitarra"), 380, 2100, 3.5,
         0.4, 0.2, 0, 0.25, 0.9},
        {"funk", QStringLiteral("FUNK"), QStringLiteral("brilhante e estalado, bom para palhetada abafada"), 500, 2600,
         8.0, 0.3, 0.05, 0, 0, -4.4},
        {"pesado", QStringLiteral("PESADO"), QStringLiteral("grave e agressivo, para distorção alta"), 300, 1800, 9.0,
         0.4, 0.08, 0, 0, -3.3},
    };
    return voices;
}

const TavrixWahVoice& tavrixWahVoiceById(const std::optional<std::string>& id) {
    const auto& voices = tavrixWahVoices();
    if (id) {
        for (const auto& voice : voices) {
            if (*id == voice.id) return voice;
        }
    }
    // A missing or unknown id ends here, so the first row of the table is also the default voice.
    return voices.front();
}

TavrixWahSettings::TavrixWahSettings() { loadVoice(voice); }

// Replaces the eight sound values and the voice id; the switches, the automatic wah's values and
// the park position stay as they were.
void TavrixWahSettings::loadVoice(const std::optional<std::string>& id) {
    const TavrixWahVoice& v = tavrixWahVoiceById(id);
    voice = v.id;
    minHz = v.minHz;
    maxHz = v.maxHz;
    q = v.q;
    qTracking = v.qTracking;
    body = v.body;
    drive = v.drive;
    fat = v.fat;
    levelDb = v.levelDb;
}

TavrixWahSettings TavrixWahSettings::fromJson(const std::optional<TavrixJsonMap>& map) {
    TavrixWahSettings s;
    if (!map || !map->is_object()) return s;
    const TavrixJsonMap& m = *map;
    s.on = json_read::isTrue(m, "on");
    s.autoWah = json_read::isTrue(m, "auto");
    s.autoEngage = json_read::isTrue(m, "autoEngage");
    s.loadVoice(json_read::text(m, "voice"));  // the voice's values stand for missing keys
    // Writes only when the map yields a number, so a field keeps its voice's value otherwise. With
    // "amplo" and a maxHz of 5000, maxHz becomes 4000 and minHz stays 280.
    auto voiced = [&m](const char* key, double& field, double lo, double hi) {
        if (auto v = json_read::number(m, key)) field = std::clamp(*v, lo, hi);
    };
    voiced("minHz", s.minHz, 150, 1000);
    voiced("maxHz", s.maxHz, 800, 4000);
    voiced("q", s.q, 0.7, 16);
    voiced("qTracking", s.qTracking, 0, 1);
    voiced("body", s.body, 0, 1);
    voiced("drive", s.drive, 0, 1);
    voiced("fat", s.fat, 0, 1);
    voiced("levelDb", s.levelDb, -24, 12);
    // No voice supplies these fields, so each call names its fallback. The fallbacks repeat the
    // initializers in the class; change both together, or a map without the key will differ from a
    // new record.
    auto ranged = [&m](const char* key, double fallback, double lo, double hi) {
        return std::clamp(json_read::number(m, key).value_or(fallback), lo, hi);
    };
    s.autoSensitivity = ranged("autoSensitivity", 12, 0.5, 200);
    s.autoAttackMs = ranged("autoAttackMs", 15, 1, 200);
    s.autoReleaseMs = ranged("autoReleaseMs", 180, 10, 2000);
    s.parkPosition = ranged("parkPosition", 0.5, 0, 1);
    return s;
}

// Writes the voice's values as well as its id, so a saved map keeps its sound even if the voice
// table changes later.
TavrixJsonMap TavrixWahSettings::toJson() const {
    TavrixJsonMap j = TavrixJsonMap::object();
    j["on"] = on;
    j["auto"] = autoWah;
    j["voice"] = voice;
    j["minHz"] = minHz;
    j["maxHz"] = maxHz;
    j["q"] = q;
    j["qTracking"] = qTracking;
    j["body"] = body;
    j["drive"] = drive;
    j["fat"] = fat;
    j["levelDb"] = levelDb;
    j["autoSensitivity"] = autoSensitivity;
    j["autoAttackMs"] = autoAttackMs;
    j["autoReleaseMs"] = autoReleaseMs;
    j["autoEngage"] = autoEngage;
    j["parkPosition"] = parkPosition;
    return j;
}

}  // namespace tavrix
