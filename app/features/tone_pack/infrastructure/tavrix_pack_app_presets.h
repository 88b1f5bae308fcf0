#pragma once

#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/tone_pack/application/tavrix_pack_ports.h"

namespace tavrix {

// The user presets through the app's store; a save or delete returns once its mirror is
// written. [UI thread]
class TavrixPackAppPresets : public TavrixPackPresetPort {
public:
    explicit TavrixPackAppPresets(TavrixUserPresetStore store = TavrixUserPresetStore()) : store_(std::move(store)) {}

    std::vector<TavrixUserPreset> loadAll() override;
    QString save(const QString& name, const TavrixPresetValues& values,
                 const std::optional<QString>& cabinetIrId) override;
    void remove(const QString& id) override;

    TavrixUserPresetStore& store() { return store_; }

private:
    TavrixUserPresetStore store_;
};

}  // namespace tavrix
