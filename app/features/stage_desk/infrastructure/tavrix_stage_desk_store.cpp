/*
 * Keeps each device's stage routing as JSON text in the preference store and puts it back into the
 * engine after audio starts. The start path asks the bridge which device is running, loads the
 * entry under that name, checks it against the device's channel count, and then hands it over as a
 * block of doubles. A routing that would silence the rig or doesn't fit is left unsent, with a
 * note in the engine log.
 */
#include "features/stage_desk/infrastructure/tavrix_stage_desk_store.h"

#include "core/prefs/preference_store.h"
#include "engine/tavrix_engine_bridge.h"

#include <algorithm>
#include <exception>

namespace tavrix {

namespace {

// Part of every stored key: changing it would leave the saved routings unfound.
const QString kPrefix = QStringLiteral("tavrix_stage_desk_v1::");
const QString kOlderSuffix = QStringLiteral(" (selecionado explicitamente)");

}  // namespace

QString TavrixStageDeskStore::keyFor(const QString& device) { return kPrefix + device; }

std::optional<StageDeskConfig> TavrixStageDeskStore::load(PreferenceStore& preferences, const QString& device) {
    PreferenceStore* const store = &preferences;
    const QString key = keyFor(device);
    auto text = store->getString(key);
    if (!text) {
        // Reached when the current key is empty, so an entry under the current key wins over an
        // older one. The text is moved before it is parsed, so an unreadable text moves too.
        const QString older = keyFor(device + kOlderSuffix);
        text = store->getString(older);
        if (text) {
            // New key first: a crash between the two writes leaves both, never neither.
            store->setString(key, *text);
            store->remove(older);
        }
    }
    if (!text) return std::nullopt;
    try {
        const auto json = nlohmann::ordered_json::parse(text->toStdString());
        // Valid JSON that is not a map, such as [] or 5, counts as nothing stored; malformed text
        // throws in parse and ends in the catch below.
        if (!json.is_object()) return std::nullopt;
        return StageDeskConfig::fromJson(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void TavrixStageDeskStore::save(PreferenceStore& preferences, const QString& device, const StageDeskConfig& config,
                                std::function<void(bool)> done) {
    preferences.setString(keyFor(device), QString::fromStdString(config.toJson().dump()), std::move(done));
}

void TavrixStageDeskStore::applySavedAfterStart(PreferenceStore& preferences, TavrixEngineBridge& bridge) {
    const auto info = bridge.stageInfo();
    if (!info) return;
    const auto saved = load(preferences, info->outputName);
    if (!saved || !saved->enabled) return;
    const QString quoted = QStringLiteral("\"") + info->outputName + QStringLiteral("\"");
    const int channels = info->outputChannels;
    if (saved->outputs.empty()) {
        // The router would mute every channel: keep the normal output instead of a silent rig.
        TavrixEngineBridge::logNote(QStringLiteral("STAGE_DESK salvo para ") + quoted +
                                        QStringLiteral(" sem saidas: mantido desligado"),
                                    bridge.library());
        return;
    }
    // One output beyond the interface holds back the whole routing, not just that output. With
    // four channels, a last channel of 3 passes and 4 doesn't.
    const bool fits = std::all_of(saved->outputs.begin(), saved->outputs.end(),
                                  [channels](const StageOutput& o) { return o.lastChannel() < channels; });
    if (!fits) {
        TavrixEngineBridge::logNote(QStringLiteral("STAGE_DESK salvo para ") + quoted + QStringLiteral(" nao cabe em ") +
                                        QString::number(channels) + QStringLiteral(" saidas: mantido desligado"),
                                    bridge.library());
        return;
    }
    // Every output fits by now, so this counts shared channels, missing return inputs and click or
    // return levels that reach no monitor. They are logged as a number and don't stop the routing.
    const int warnings = static_cast<int>(saved->problemsFor(info->inputChannels, channels).size());
    bridge.setStageConfig(stageBlockForBridge(*saved));
    QString note = QStringLiteral("STAGE_DESK aplicado de ") + quoted + QStringLiteral(" (") +
                   QString::number(saved->outputs.size()) + QStringLiteral(" saidas");
    if (warnings > 0) note += QStringLiteral(", avisos: ") + QString::number(warnings);
    note += QStringLiteral(")");
    TavrixEngineBridge::logNote(note, bridge.library());
}

std::vector<double> stageBlockForBridge(const StageDeskConfig& config) {
    // Widening float to double is exact, so the bridge gets the values as rounded to float, in the
    // same order and number.
    const auto floats = config.toFloats();
    return std::vector<double>(floats.begin(), floats.end());
}

}  // namespace tavrix
