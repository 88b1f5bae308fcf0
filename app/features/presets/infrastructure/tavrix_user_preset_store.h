#pragma once

#include "features/presets/domain/tavrix_user_preset.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class PreferenceStore;
class TavrixPresetVault;

// MY PRESETS: one JSON array in the preference store under "tavrix_user_presets_v1", mirrored
// into the preset vault after every write. A save or delete reads, changes and writes the
// preference in one step on the UI thread, so it never interleaves with another or with the
// start-up restore's merge, and only then queues the mirror behind the vault's earlier jobs.
// A store without a vault only reads: its writes are refused, nothing written. UI thread only.
class TavrixUserPresetStore {
public:
    static inline const QString kKey = QStringLiteral("tavrix_user_presets_v1");

    explicit TavrixUserPresetStore(std::shared_ptr<PreferenceStore> preferences,
                                   std::shared_ptr<TavrixPresetVault> vault = {});

    // The readable entries in stored order; an entry that does not read is logged and skipped.
    // Throws std::runtime_error only when the section is not a JSON array at all.
    std::vector<TavrixUserPreset> loadAll() const;

    // Either the saved entry, or none and the error (nothing was written then: the section is not
    // a JSON array, or the preference file has not been read yet).
    using SaveDone = std::function<void(std::optional<TavrixUserPreset> saved, QString error)>;
    using DeleteDone = std::function<void(QString error)>;

    // Replaces the entry with the same id (moving it to the end) or appends a new one. The
    // preference holds the new list when this returns; `done` runs once the mirror is written
    // (at once on an error).
    void save(const QString& name, const TavrixPresetValues& values, std::optional<QString> cabinetIrId = std::nullopt,
              std::optional<QString> existingId = std::nullopt, SaveDone done = {});
    // `save` with `existingId` for each preset in turn, written and mirrored once: a restore of
    // hundreds would otherwise rewrite the whole list hundreds of times. Same result and errors as
    // saving them one by one.
    void saveBatch(const std::vector<TavrixUserPreset>& presets, DeleteDone done = {});
    // `delete`: removes every entry with that id; the list is rewritten and mirrored either way.
    void remove(const QString& id, DeleteDone done = {});
    // The id a save without `existingId` would give now, handed out ahead of that save: never one
    // stored, and never given again in this run. Throws as loadAll.
    QString issueId() const;

    // Microseconds since the epoch for new ids (tests replace it).
    static void setClock(std::function<qint64()> microsSinceEpoch);

private:
    std::shared_ptr<PreferenceStore> preferences() const;
    // The stored array as it is (unreadable entries included); throws when it is not an array.
    nlohmann::ordered_json loadRaw() const;
    // loadRaw, refused while the preference store has not read its file, and without a vault.
    nlohmann::ordered_json loadForWrite() const;
    void writeAndMirror(nlohmann::ordered_json items, std::function<void()> mirrored);
    static QString newId(const nlohmann::ordered_json& stored);

    std::shared_ptr<PreferenceStore> preferences_;
    std::shared_ptr<TavrixPresetVault> vault_;
};

}  // namespace tavrix
