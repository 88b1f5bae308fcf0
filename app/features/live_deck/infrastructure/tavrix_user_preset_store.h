#pragma once

#include "features/live_deck/domain/tavrix_user_preset.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class PreferenceStore;

// MY PRESETS: one JSON array in the preference store under "tavrix_user_presets_v1", mirrored
// into the preset vault after every write. Saves and deletes run as jobs of the vault's serial
// chain, so they never interleave with each other or with the start-up restore. UI thread only.
class TavrixUserPresetStore {
public:
    static inline const QString kKey = QStringLiteral("tavrix_user_presets_v1");

    explicit TavrixUserPresetStore(std::shared_ptr<PreferenceStore> preferences = {});

    // The readable entries in stored order; an entry that does not read is logged and skipped.
    // Throws std::runtime_error only when the section is not a JSON array at all.
    std::vector<TavrixUserPreset> loadAll() const;

    // Either the saved entry, or none and the error (nothing was written then).
    using SaveDone = std::function<void(std::optional<TavrixUserPreset> saved, QString error)>;
    using DeleteDone = std::function<void(QString error)>;

    // Replaces the entry with the same id (moving it to the end) or appends a new one; `done` runs
    // once the mirror is written.
    void save(const QString& name, const TavrixPresetValues& values, std::optional<QString> cabinetIrId = std::nullopt,
              std::optional<QString> existingId = std::nullopt, SaveDone done = {});
    // `delete`: removes every entry with that id; the list is rewritten and mirrored either way.
    void remove(const QString& id, DeleteDone done = {});

    // Microseconds since the epoch for new ids (tests replace it).
    static void setClock(std::function<qint64()> microsSinceEpoch);

private:
    std::shared_ptr<PreferenceStore> preferences() const;
    // The stored array as it is (unreadable entries included); throws when it is not an array.
    nlohmann::ordered_json loadRaw() const;
    void writeAndMirror(nlohmann::ordered_json items, std::function<void()> mirrored);
    static QString newId(const nlohmann::ordered_json& stored);

    std::shared_ptr<PreferenceStore> preferences_;
};

}  // namespace tavrix
