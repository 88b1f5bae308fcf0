#pragma once

#include "features/presets/domain/tavrix_preset_values.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class TavrixEngineBridge;

struct TavrixPhaserVoice {
    const char* id;
    QString title;
    QString description;
    double rateHz;
    double depth;
    double minHz;
    double maxHz;
    double feedback;
    double mix;
    int stages;
    bool triangle;
    bool color;
    double levelDb;
};

const std::vector<TavrixPhaserVoice>& tavrixPhaserVoices();
// The first voice with that id; "classico" when none has it.
const TavrixPhaserVoice& tavrixPhaserVoiceById(const std::optional<std::string>& id);

// The phaser node's settings (engine target 14).
class TavrixPhaserSettings {
public:
    TavrixPhaserSettings();

    bool on = false;
    std::string voice = "classico";
    double rateHz;
    double depth;
    double minHz;
    double maxHz;
    double feedback;
    double mix;
    int stages;
    bool triangle;
    bool color;
    double levelDb;

    // None gives the defaults; a value of the wrong kind throws TavrixJsonTypeError.
    static TavrixPhaserSettings fromJson(const std::optional<TavrixJsonMap>& map);
    TavrixJsonMap toJson() const;
    // Every value from the voice; `on` stays.
    void loadVoice(const std::optional<std::string>& id);
    // The 11 parameter messages; never switches the node.
    void sendParams(TavrixEngineBridge& bridge) const;

    bool operator==(const TavrixPhaserSettings&) const = default;
};

}  // namespace tavrix
