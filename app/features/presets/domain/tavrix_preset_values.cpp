/*
 * Holds the rules that keep a preset's values consistent and moves them to and from JSON. Tables
 * pair each JSON key with a pointer to its member, and toJson and fromJson walk the same tables,
 * so one row serves both directions. fromJson starts from a newly constructed preset, so for most
 * keys a missing value leaves the starting one, while chain order, level reference and guitar have
 * fallbacks of their own. The static members are one state shared by all presets;
 * captureCurrentGuitarIfUnset copies the current guitar from it into a record.
 */
#include "features/presets/domain/tavrix_preset_values.h"

#include "core/json/tavrix_json_reading.h"

#include <algorithm>
#include <array>

namespace tavrix {

namespace {

using Json = TavrixJsonMap;

// Used whenever an order is missing or not valid. Node 8 stands before node 7 on purpose of the
// default, so this is not plain counting order.
const std::vector<int> kDefaultChainOrder{1, 2, 3, 4, 5, 6, 8, 7, 9};

// The double fields in the order the writer puts them, each with its JSON key.
struct DoubleField {
    const char* key;
    double TavrixPresetFields::* field;
};

// The size is written out: a row too many fails to compile, but a size larger than the rows leaves
// entries with a null key and a null member pointer, which the loops below would use. Change both
// together.
constexpr std::array<DoubleField, 9> kDynamicsFields{{
    {"inputGainDb", &TavrixPresetFields::inputGainDb},
    {"noiseGateThresholdDb", &TavrixPresetFields::noiseGateThresholdDb},
    {"noiseGateAttackMs", &TavrixPresetFields::noiseGateAttackMs},
    {"noiseGateReleaseMs", &TavrixPresetFields::noiseGateReleaseMs},
    {"compressorThresholdDb", &TavrixPresetFields::compressorThresholdDb},
    {"compressorRatio", &TavrixPresetFields::compressorRatio},
    {"compressorAttackMs", &TavrixPresetFields::compressorAttackMs},
    {"compressorReleaseMs", &TavrixPresetFields::compressorReleaseMs},
    {"compressorMakeupGainDb", &TavrixPresetFields::compressorMakeupGainDb},
}};

constexpr std::array<DoubleField, 10> kDriveFields{{
    {"overdriveDrive", &TavrixPresetFields::overdriveDrive},
    {"overdriveOutputLevel", &TavrixPresetFields::overdriveOutputLevel},
    {"overdriveTone", &TavrixPresetFields::overdriveTone},
    {"overdrivePresence", &TavrixPresetFields::overdrivePresence},
    {"overdriveMidFocus", &TavrixPresetFields::overdriveMidFocus},
    {"overdriveTight", &TavrixPresetFields::overdriveTight},
    {"overdriveMore", &TavrixPresetFields::overdriveMore},
    {"overdriveBassDb", &TavrixPresetFields::overdriveBassDb},
    {"overdriveMidDb", &TavrixPresetFields::overdriveMidDb},
    {"overdriveTrebleDb", &TavrixPresetFields::overdriveTrebleDb},
}};

constexpr std::array<DoubleField, 28> kToneAndTimeFields{{
    {"ampGain", &TavrixPresetFields::ampGain},
    {"ampPreampGainDb", &TavrixPresetFields::ampPreampGainDb},
    {"ampOutputLevel", &TavrixPresetFields::ampOutputLevel},
    {"ampBassDb", &TavrixPresetFields::ampBassDb},
    {"ampMidDb", &TavrixPresetFields::ampMidDb},
    {"ampTrebleDb", &TavrixPresetFields::ampTrebleDb},
    {"ampSagAmount", &TavrixPresetFields::ampSagAmount},
    {"eqLowDb", &TavrixPresetFields::eqLowDb},
    {"eqMidDb", &TavrixPresetFields::eqMidDb},
    {"eqHighDb", &TavrixPresetFields::eqHighDb},
    {"delayTimeMs", &TavrixPresetFields::delayTimeMs},
    {"delayFeedbackPercent", &TavrixPresetFields::delayFeedbackPercent},
    {"delayMixPercent", &TavrixPresetFields::delayMixPercent},
    {"delayLevelDb", &TavrixPresetFields::delayLevelDb},
    {"delayFeedbackHighCutHz", &TavrixPresetFields::delayFeedbackHighCutHz},
    {"delayFeedbackLowCutHz", &TavrixPresetFields::delayFeedbackLowCutHz},
    {"chorusRateHz", &TavrixPresetFields::chorusRateHz},
    {"chorusDepthPercent", &TavrixPresetFields::chorusDepthPercent},
    {"chorusMixPercent", &TavrixPresetFields::chorusMixPercent},
    {"chorusLevelDb", &TavrixPresetFields::chorusLevelDb},
    {"chorusStereoWidthPercent", &TavrixPresetFields::chorusStereoWidthPercent},
    {"reverbDecayMs", &TavrixPresetFields::reverbDecayMs},
    {"reverbPreDelayMs", &TavrixPresetFields::reverbPreDelayMs},
    {"reverbMixPercent", &TavrixPresetFields::reverbMixPercent},
    {"reverbLevelDb", &TavrixPresetFields::reverbLevelDb},
    {"reverbDampingPercent", &TavrixPresetFields::reverbDampingPercent},
    {"reverbHighCutHz", &TavrixPresetFields::reverbHighCutHz},
    {"reverbLowCutHz", &TavrixPresetFields::reverbLowCutHz},
}};

struct BoolField {
    const char* key;
    bool TavrixPresetFields::* field;
};

// toJson writes chainOrder between this table and the next; reading goes by key and doesn't depend
// on that split.
constexpr std::array<BoolField, 7> kSwitchesBeforeOrder{{
    {"inputGainOn", &TavrixPresetFields::inputGainOn},
    {"noiseGateOn", &TavrixPresetFields::noiseGateOn},
    {"compressorOn", &TavrixPresetFields::compressorOn},
    {"overdriveOn", &TavrixPresetFields::overdriveOn},
    {"amplifierOn", &TavrixPresetFields::amplifierOn},
    {"cabinetOn", &TavrixPresetFields::cabinetOn},
    {"cabinetOnFullRig", &TavrixPresetFields::cabinetOnFullRig},
}};

constexpr std::array<BoolField, 4> kSwitchesAfterOrder{{
    {"eqOn", &TavrixPresetFields::eqOn},
    {"delayOn", &TavrixPresetFields::delayOn},
    {"chorusOn", &TavrixPresetFields::chorusOn},
    {"reverbOn", &TavrixPresetFields::reverbOn},
}};

struct MapField {
    const char* key;
    std::optional<Json> TavrixPresetFields::* field;
};

// Kept as raw JSON and not looked into here. An unset one writes no key, and on reading a value
// that is not an object is ignored.
constexpr std::array<MapField, 5> kMapFields{{
    {"morph", &TavrixPresetFields::morphJson},
    {"rack80", &TavrixPresetFields::rack80Json},
    {"wah", &TavrixPresetFields::wahJson},
    {"expression", &TavrixPresetFields::expressionJson},
    {"phaser", &TavrixPresetFields::phaserJson},
}};

// One level per amp model in the order of tavrixNamModelIndex, so a new model needs a row here and
// a case there.
constexpr std::array<double, 7> kModelLevelDb{18.9, 6.0, -4.4, -5.7, -8.4, -6.1, -4.7};

void writeDoubles(Json& json, const TavrixPresetFields& fields, const auto& table) {
    for (const auto& entry : table) json[entry.key] = static_cast<double>(fields.*(entry.field));
}

// The test asks whether a number was found, not whether it is non-zero, so a stored 0 does replace
// the starting value. No range is applied: numbers go in as they are.
void readDoubles(const Json& json, TavrixPresetFields& fields, const auto& table) {
    for (const auto& entry : table) {
        if (auto v = json_read::number(json, entry.key)) fields.*(entry.field) = *v;
    }
}

void readBools(const Json& json, TavrixPresetFields& fields, const auto& table) {
    for (const auto& entry : table) {
        if (auto v = json_read::boolean(json, entry.key)) fields.*(entry.field) = *v;
    }
}

std::optional<QString> optionalText(const Json& json, const char* key) {
    if (auto v = json_read::text(json, key)) return QString::fromStdString(*v);
    return std::nullopt;
}

}  // namespace

TavrixCurrentGuitar TavrixPresetValues::currentGuitar{};
bool TavrixPresetValues::currentGuitarPiezoFx = false;
std::optional<TavrixPresetValues> TavrixPresetValues::lastApplied;
std::optional<TavrixJsonMap> TavrixPresetValues::lastRack80Json;
std::optional<TavrixJsonMap> TavrixPresetValues::lastWahJson;
std::optional<TavrixJsonMap> TavrixPresetValues::lastPhaserJson;
TavrixPresetHook<void(int, int, double, double)> TavrixPresetValues::onGuitarApplied;
TavrixPresetHook<void(const std::optional<TavrixJsonMap>&)> TavrixPresetValues::onRack80Applied;
TavrixPresetHook<void(const std::optional<TavrixJsonMap>&, const std::optional<TavrixJsonMap>&)>
    TavrixPresetValues::onWahApplied;
TavrixPresetHook<void(const std::optional<TavrixJsonMap>&)> TavrixPresetValues::onPhaserApplied;

// Clears the hooks along with the values, so listeners have to be registered again afterwards.
void TavrixPresetValues::resetSharedState() {
    currentGuitar = TavrixCurrentGuitar{};
    currentGuitarPiezoFx = false;
    lastApplied.reset();
    lastRack80Json.reset();
    lastWahJson.reset();
    lastPhaserJson.reset();
    onGuitarApplied.clear();
    onRack80Applied.clear();
    onWahApplied.clear();
    onPhaserApplied.clear();
}

// Accepts an order as a whole or not at all: nine entries, each in 1 to 9 and none twice, can only
// be a full permutation. {1,2,3,4,5,6,7,8,8} fails at the second 8 and gives the default. The
// range test must come before the lookup in `seen`, whose ten slots let the node number serve as
// index.
std::vector<int> sanitizeTavrixChainOrder(const std::optional<std::vector<int>>& order) {
    if (!order || order->size() != 9) return kDefaultChainOrder;
    std::array<bool, 10> seen{};
    for (int node : *order) {
        if (node < 1 || node > 9 || seen[static_cast<size_t>(node)]) return kDefaultChainOrder;
        seen[static_cast<size_t>(node)] = true;
    }
    return *order;
}

// Gives a row number for the per-model tables, here and in TavrixAmpGainRange. JSON stores the
// enum's own number instead, so the two must not be mixed up.
int tavrixNamModelIndex(TavrixNamModelId model) {
    switch (model) {
        case TavrixNamModelId::lstm: return 0;
        case TavrixNamModelId::deluxe57Clean: return 1;
        case TavrixNamModelId::deluxe57Drive: return 2;
        case TavrixNamModelId::plexi: return 3;
        case TavrixNamModelId::jubilee: return 4;
        case TavrixNamModelId::amp5150III: return 5;
        case TavrixNamModelId::markIIC: return 6;
    }
    return 0;
}

TavrixPresetValues::TavrixPresetValues(QString id, TavrixPresetFields fields)
    : TavrixPresetFields(std::move(fields)), id_(std::move(id)) {
    chainOrder = sanitizeTavrixChainOrder(chainOrder);
    // Records the amp model the level was set for, so a later change of namModel can be
    // compensated.
    if (!levelRefModel) levelRefModel = namModel;
}

double TavrixPresetValues::effectivePresetLevelMatchingDb() const {
    // Adds the table difference between the current and the reference model, which is zero when
    // they are the same. A level of 3 set on lstm and played on plexi gives 3 + (-5.7) - 18.9 =
    // -21.6 dB.
    return presetLevelMatchingDb + kModelLevelDb[static_cast<size_t>(tavrixNamModelIndex(namModel))] -
           kModelLevelDb[static_cast<size_t>(tavrixNamModelIndex(levelReference()))];
}

// Unset optional parts leave out their key, except cabinetIrId, which is written as null. The
// guitar's position, volume, tone and piezoFx are written only when a model is set, so without one
// they are lost on saving.
TavrixJsonMap TavrixPresetValues::toJson() const {
    Json json = Json::object();
    json["id"] = id_.toStdString();
    json["namModel"] = static_cast<int>(namModel);
    if (namUserId) json["namUserId"] = namUserId->toStdString();
    json["cabinetIrId"] = cabinetIrId ? Json(cabinetIrId->toStdString()) : Json(nullptr);
    json["presetLevelMatchingDb"] = presetLevelMatchingDb;
    json["levelRefModel"] = static_cast<int>(levelReference());
    for (const auto& entry : kSwitchesBeforeOrder) json[entry.key] = this->*(entry.field);
    json["chainOrder"] = chainOrder;
    for (const auto& entry : kSwitchesAfterOrder) json[entry.key] = this->*(entry.field);
    writeDoubles(json, *this, kDynamicsFields);
    json["driveModel"] = static_cast<int>(driveModel);
    writeDoubles(json, *this, kDriveFields);
    writeDoubles(json, *this, kToneAndTimeFields);
    for (const auto& entry : kMapFields) {
        if (this->*(entry.field)) json[entry.key] = *(this->*(entry.field));
    }
    if (guitarModel) {
        json["guitar"] = Json::object();
        Json& guitar = json["guitar"];
        guitar["model"] = *guitarModel;
        guitar["position"] = guitarPosition;
        guitar["volume"] = guitarVolume;
        guitar["tone"] = guitarTone;
        guitar["piezoFx"] = guitarPiezoFx;
    }
    return json;
}

// Throws if the value is not an object, if "id" is no text, or if "chainOrder" is neither null nor
// a list of numbers. Other odd values mostly fall back to a default, so callers reading stored
// presets must be ready for the exception.
TavrixPresetValues TavrixPresetValues::fromJson(const TavrixJsonMap& json) {
    if (!json.is_object()) throw TavrixJsonTypeError("a preset must be a JSON object");
    const auto id = json_read::text(json, "id");
    if (!id) throw TavrixJsonTypeError("\"id\" must be a text");
    TavrixPresetValues preset(QString::fromStdString(*id));

    preset.namModel = tavrixNamModelFromValue(json_read::integer(json, "namModel"));
    const auto drive = json_read::integer(json, "driveModel");
    // The range is tested before the cast, so 7 or a missing number becomes legacy.
    preset.driveModel = (drive && *drive >= 0 && *drive <= 6) ? static_cast<TavrixDriveModelId>(*drive)
                                                               : TavrixDriveModelId::legacy;

    const auto guitar = json.find("guitar");
    if (guitar != json.end() && guitar->is_object()) {
        preset.guitarPiezoFx = json_read::boolean(*guitar, "piezoFx").value_or(false);
        const int model = json_read::truncateToInt(json_read::number(*guitar, "model").value_or(0));
        // A "guitar" object always sets a model, even when empty: {} gives model 0, position 3 and
        // volume and tone 10. Out-of-range models become 0, while the other numbers are moved to
        // the nearest limit, position 9 to 7 for example.
        preset.guitarModel = (model >= 0 && model <= 6) ? model : 0;
        preset.guitarPosition = std::clamp(json_read::truncateToInt(json_read::number(*guitar, "position").value_or(3)), 1, 7);
        preset.guitarVolume = std::clamp(json_read::number(*guitar, "volume").value_or(10.0), 0.0, 10.0);
        preset.guitarTone = std::clamp(json_read::number(*guitar, "tone").value_or(10.0), 0.0, 10.0);
    }

    for (const auto& entry : kMapFields) {
        const auto it = json.find(entry.key);
        if (it != json.end() && it->is_object()) preset.*(entry.field) = *it;
    }

    preset.namUserId = optionalText(json, "namUserId");
    preset.cabinetIrId = optionalText(json, "cabinetIrId");
    if (auto v = json_read::number(json, "presetLevelMatchingDb")) preset.presetLevelMatchingDb = *v;

    // Only an integer counts; anything else (a double included) falls back to the own amp model.
    const auto ref = json.find("levelRefModel");
    // The constructor has already filled levelRefModel from the starting amp model, before
    // namModel was read, so it has to be set again here in either case.
    preset.levelRefModel = (ref != json.end() && ref->is_number_integer())
                               ? tavrixNamModelFromValue(json_read::integer(json, "levelRefModel"))
                               : preset.namModel;

    readBools(json, preset, kSwitchesBeforeOrder);
    readBools(json, preset, kSwitchesAfterOrder);

    const auto order = json.find("chainOrder");
    if (order != json.end() && !order->is_null()) {
        if (!order->is_array()) throw TavrixJsonTypeError("\"chainOrder\" must be a list");
        std::vector<int> nodes;
        for (const auto& element : *order) {
            if (!element.is_number()) throw TavrixJsonTypeError("\"chainOrder\" must hold numbers");
            nodes.push_back(json_read::truncateToInt(element.get<double>()));
        }
        // A list of numbers that is no valid order doesn't throw; it becomes the default order, as
        // does a missing or null key.
        preset.chainOrder = sanitizeTavrixChainOrder(nodes);
    } else {
        preset.chainOrder = sanitizeTavrixChainOrder(std::nullopt);
    }

    readDoubles(json, preset, kDynamicsFields);
    readDoubles(json, preset, kDriveFields);
    readDoubles(json, preset, kToneAndTimeFields);
    return preset;
}

// Keeps the id. The chain order is checked again because it may have been assigned since
// construction.
TavrixPresetValues TavrixPresetValues::copy() const {
    TavrixPresetValues out(*this);
    out.chainOrder = sanitizeTavrixChainOrder(chainOrder);
    return out;
}

void TavrixPresetValues::copyValuesFrom(const TavrixPresetValues& other) {
    // Assigning only the base part leaves this record's id alone; a plain assignment of the whole
    // object would replace it as well.
    static_cast<TavrixPresetFields&>(*this) = static_cast<const TavrixPresetFields&>(other);
}

// An unset guitar is copied too, so the record can lose its guitar this way.
void TavrixPresetValues::copyGuitarFrom(const TavrixPresetValues& other) {
    guitarModel = other.guitarModel;
    guitarPosition = other.guitarPosition;
    guitarVolume = other.guitarVolume;
    guitarTone = other.guitarTone;
    guitarPiezoFx = other.guitarPiezoFx;
}

void TavrixPresetValues::captureCurrentGuitarIfUnset() {
    // Tests whether a model is set, not its number, so model 0 counts as a guitar and is kept.
    if (guitarModel) return;
    guitarModel = currentGuitar.model;
    guitarPosition = currentGuitar.position;
    guitarVolume = currentGuitar.volume;
    guitarTone = currentGuitar.tone;
    guitarPiezoFx = currentGuitarPiezoFx;
}

}  // namespace tavrix
