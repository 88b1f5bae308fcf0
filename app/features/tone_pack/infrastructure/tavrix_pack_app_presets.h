#pragma once

#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/tone_pack/application/tavrix_pack_ports.h"

#include <memory>

namespace tavrix {

// The user presets through the app's store over `preferences`, mirrored into `vault`; a save or
// delete returns once its mirror is written, while the preference file may still have it queued
// until `settle`. [UI thread]
class TavrixPackAppPresets : public TavrixPackPresetPort {
public:
    TavrixPackAppPresets(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<TavrixPresetVault> vault)
        : preferences_(preferences), store_(std::move(preferences), std::move(vault)) {}

    std::vector<TavrixUserPreset> loadAll() override;
    QString newId(ToneDateTime notBefore = {}) override;
    QString save(const QString& name, const TavrixPresetValues& values, const std::optional<QString>& cabinetIrId,
                 const QString& id) override;
    void remove(const QString& id) override;
    void settle() override;

    TavrixUserPresetStore& store() { return store_; }

private:
    std::shared_ptr<PreferenceStore> preferences_;
    TavrixUserPresetStore store_;
};

}  // namespace tavrix
