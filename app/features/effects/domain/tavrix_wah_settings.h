#pragma once

#include "features/presets/domain/tavrix_preset_values.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class TavrixEngineBridge;

struct TavrixWahVoice {
    const char* id;
    QString title;
    QString description;
    double minHz;
    double maxHz;
    double q;
    double qTracking;
    double body;
    double drive;
    double fat;
    double levelDb;
};

const std::vector<TavrixWahVoice>& tavrixWahVoices();
// The first voice with that id; "classico" when none has it.
const TavrixWahVoice& tavrixWahVoiceById(const std::optional<std::string>& id);

// The wah node's settings (engine target 13).
class TavrixWahSettings {
public:
    TavrixWahSettings();

    bool on = false;
    bool autoWah = false;  // JSON key "auto"
    std::string voice = "classico";
    double minHz;
    double maxHz;
    double q;
    double qTracking;
    double body;
    double drive;
    double fat;
    double levelDb;
    double autoSensitivity = 12;
    double autoAttackMs = 15;
    double autoReleaseMs = 180;
    bool autoEngage = false;
    double parkPosition = 0.5;

    // None gives the defaults; a value of the wrong kind throws TavrixJsonTypeError.
    static TavrixWahSettings fromJson(const std::optional<TavrixJsonMap>& map);
    TavrixJsonMap toJson() const;
    void loadVoice(const std::optional<std::string>& id);
    // The 14 parameter messages (never the on switch or the pedal position).
    void sendParams(TavrixEngineBridge& bridge) const;

    bool operator==(const TavrixWahSettings&) const = default;
};

}  // namespace tavrix
