#pragma once

#include "engine/tavrix_engine_types.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace tavrix {

class TavrixEngineBridge;
class TavrixLibraryNamLookup;

using TavrixJsonMap = nlohmann::ordered_json;  // always a JSON object where a map is meant

// Every value of a rig preset but its id, with the constructor defaults. Field order is the
// declaration order that designated initialisers follow.
struct TavrixPresetFields {
    // Sub-settings carried as JSON objects.
    std::optional<TavrixJsonMap> morphJson;
    std::optional<TavrixJsonMap> rack80Json;
    std::optional<TavrixJsonMap> wahJson;
    std::optional<TavrixJsonMap> expressionJson;
    std::optional<TavrixJsonMap> phaserJson;

    // Guitar emulation; no model means the preset carries no guitar.
    std::optional<int> guitarModel;
    int guitarPosition = 3;
    double guitarVolume = 10;
    double guitarTone = 10;
    bool guitarPiezoFx = false;

    TavrixNamModelId namModel = TavrixNamModelId::lstm;
    std::optional<QString> namUserId;
    std::optional<QString> cabinetIrId;
    double presetLevelMatchingDb = 0;
    // Set by the constructor (the preset's own amp model when not given); never none afterwards.
    std::optional<TavrixNamModelId> levelRefModel;

    bool inputGainOn = true;
    bool noiseGateOn = true;
    bool compressorOn = true;
    bool overdriveOn = true;
    bool amplifierOn = true;
    bool cabinetOn = true;
    bool cabinetOnFullRig = false;
    std::vector<int> chainOrder{1, 2, 3, 4, 5, 6, 8, 7, 9};
    bool eqOn = true;
    bool delayOn = true;
    bool chorusOn = true;
    bool reverbOn = true;

    double inputGainDb = 0;
    double noiseGateThresholdDb = -40;
    double noiseGateAttackMs = 1;
    double noiseGateReleaseMs = 80;
    double compressorThresholdDb = -18;
    double compressorRatio = 4;
    double compressorAttackMs = 5;
    double compressorReleaseMs = 100;
    double compressorMakeupGainDb = 0;

    TavrixDriveModelId driveModel = TavrixDriveModelId::legacy;
    double overdriveDrive = 3;
    double overdriveOutputLevel = 0.7;
    double overdriveTone = 0.5;
    double overdrivePresence = 0;
    double overdriveMidFocus = 0;
    double overdriveTight = 0;
    double overdriveMore = 0;
    double overdriveBassDb = 0;
    double overdriveMidDb = 0;
    double overdriveTrebleDb = 0;

    double ampGain = 3;
    double ampPreampGainDb = 0;
    double ampOutputLevel = 0.8;
    double ampBassDb = 0;
    double ampMidDb = 0;
    double ampTrebleDb = 0;
    double ampSagAmount = 0.35;

    double eqLowDb = 0;
    double eqMidDb = 0;
    double eqHighDb = 0;

    double delayTimeMs = 350;
    double delayFeedbackPercent = 35;
    double delayMixPercent = 30;
    double delayLevelDb = 0;
    double delayFeedbackHighCutHz = 12000;
    double delayFeedbackLowCutHz = 60;

    double chorusRateHz = 0.8;
    double chorusDepthPercent = 40;
    double chorusMixPercent = 35;
    double chorusLevelDb = 0;
    double chorusStereoWidthPercent = 70;

    double reverbDecayMs = 1800;
    double reverbPreDelayMs = 15;
    double reverbMixPercent = 30;
    double reverbLevelDb = 0;
    double reverbDampingPercent = 40;
    double reverbHighCutHz = 8000;
    double reverbLowCutHz = 150;

    bool operator==(const TavrixPresetFields&) const = default;
};

// The guitar last sent to the engine.
struct TavrixCurrentGuitar {
    int model = 0;
    int position = 3;
    double volume = 10;
    double tone = 10;
    bool operator==(const TavrixCurrentGuitar&) const = default;
};

// A hook that one screen registers and only that screen clears (a newer screen's hook stays).
template <typename Signature>
class TavrixPresetHook {
public:
    void set(const void* owner, std::function<Signature> fn) {
        owner_ = owner;
        fn_ = std::move(fn);
    }
    bool isOwnedBy(const void* owner) const { return fn_ && owner_ == owner; }
    void clearIfOwnedBy(const void* owner) {
        if (isOwnedBy(owner)) clear();
    }
    void clear() {
        owner_ = nullptr;
        fn_ = nullptr;
    }
    explicit operator bool() const { return static_cast<bool>(fn_); }
    template <typename... Args>
    void operator()(Args&&... args) const {
        const auto fn = fn_;  // the hook may replace itself while it runs
        if (fn) fn(std::forward<Args>(args)...);
    }

private:
    const void* owner_ = nullptr;
    std::function<Signature> fn_;
};

// The rig preset. Records are values: copying one (or its JSON) copies every map, so no two
// records or JSON results share a sub-setting. All of it lives on the UI thread.
class TavrixPresetValues : public TavrixPresetFields {
public:
    explicit TavrixPresetValues(QString id, TavrixPresetFields fields = {});

    const QString& id() const { return id_; }
    TavrixNamModelId levelReference() const { return levelRefModel.value_or(namModel); }

    // Throws TavrixJsonTypeError (no partial record) on a value of the wrong kind.
    static TavrixPresetValues fromJson(const TavrixJsonMap& json);
    TavrixJsonMap toJson() const;

    TavrixPresetValues copy() const;
    // Every field but the id; the chain order is taken as it is (not sanitised).
    void copyValuesFrom(const TavrixPresetValues& other);
    void copyGuitarFrom(const TavrixPresetValues& other);
    void captureCurrentGuitarIfUnset();

    // presetLevelMatchingDb corrected from the reference amp model to the preset's own.
    double effectivePresetLevelMatchingDb() const;

    // Sends the whole preset to the engine in its fixed order (defined with the application code);
    // a library model is found in `library`.
    void applyTo(TavrixEngineBridge& bridge, const TavrixLibraryNamLookup& library) const;
    void applyDelayParams(TavrixEngineBridge& bridge) const;
    void applyChorusParams(TavrixEngineBridge& bridge) const;
    void applyReverbParams(TavrixEngineBridge& bridge) const;
    static void applyRack80(TavrixEngineBridge& bridge, const std::optional<TavrixJsonMap>& map);
    static void applyPhaser(TavrixEngineBridge& bridge, const std::optional<TavrixJsonMap>& map);
    static void applyWah(TavrixEngineBridge& bridge, const std::optional<TavrixJsonMap>& map);

    bool operator==(const TavrixPresetValues&) const = default;

    // Process-wide state of the record type (UI thread).
    static TavrixCurrentGuitar currentGuitar;
    static bool currentGuitarPiezoFx;
    static std::optional<TavrixPresetValues> lastApplied;
    static std::optional<TavrixJsonMap> lastRack80Json;
    static std::optional<TavrixJsonMap> lastWahJson;
    static std::optional<TavrixJsonMap> lastPhaserJson;
    static TavrixPresetHook<void(int model, int position, double volume, double tone)> onGuitarApplied;
    static TavrixPresetHook<void(const std::optional<TavrixJsonMap>& rack80)> onRack80Applied;
    static TavrixPresetHook<void(const std::optional<TavrixJsonMap>& wah, const std::optional<TavrixJsonMap>& expression)>
        onWahApplied;
    static TavrixPresetHook<void(const std::optional<TavrixJsonMap>& phaser)> onPhaserApplied;
    // Back to the start values (tests).
    static void resetSharedState();

private:
    QString id_;
};

// The given order when it is a permutation of the nodes 1..9, else 1, 2, 3, 4, 5, 6, 8, 7, 9.
std::vector<int> sanitizeTavrixChainOrder(const std::optional<std::vector<int>>& order);

// Position of an amp model in its declaration order (lstm 0 … markIIC 6).
int tavrixNamModelIndex(TavrixNamModelId model);

}  // namespace tavrix
