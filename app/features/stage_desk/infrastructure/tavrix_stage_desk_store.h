#pragma once

#include "features/stage_desk/domain/stage_desk_config.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tavrix {

class PreferenceStore;
class TavrixEngineBridge;

// The Stage Desk routing of each interface in the preference store, under
// "tavrix_stage_desk_v1::" + the output device name exactly as the engine reports it. No state;
// every call reads or writes the store it is given. UI thread.
class TavrixStageDeskStore {
public:
    static QString keyFor(const QString& device);

    // The stored configuration, or none when nothing readable is stored (an unreadable text stays
    // as it is). A configuration still under the older key is moved to the current one first.
    static std::optional<StageDeskConfig> load(PreferenceStore& preferences, const QString& device);
    // Writes the whole configuration; `done` runs once the preference file is written.
    static void save(PreferenceStore& preferences, const QString& device, const StageDeskConfig& config,
                     std::function<void(bool ok)> done = {});

    // After each successful audio start: sends the stored routing of the running output device
    // when it is enabled, has outputs and every output fits the interface, with an engine log note
    // either way; nothing without stage information or an enabled stored configuration.
    static void applySavedAfterStart(PreferenceStore& preferences, TavrixEngineBridge& bridge);
};

// The block of floats as the bridge takes it.
std::vector<double> stageBlockForBridge(const StageDeskConfig& config);

}  // namespace tavrix
