#pragma once

#include "features/presets/domain/tavrix_user_preset.h"

#include <QObject>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

class PreferenceStore;
class TavrixPresetVault;
class TavrixUserPresetBatch;
struct TavrixStoredPreset;
struct TavrixUserPresetIndex;

// What MY PRESETS answers while the preset vault is still putting presets back into it.
class TavrixUserPresetsLoading : public std::runtime_error {
public:
    TavrixUserPresetsLoading() : std::runtime_error("MEUS PRESETS ainda estão carregando") {}
};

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
    // Throws std::runtime_error when the section is not a JSON array at all, and
    // TavrixUserPresetsLoading while the preset vault is still putting presets back into it.
    std::vector<TavrixUserPreset> loadAll() const;
    // Whether the preset vault is putting presets back into the list now: a page then says that
    // the list is loading; `restored` runs (once, on the UI thread) when it is whole, unless
    // `context` (when given) has gone by then.
    bool loading() const;
    void whenLoaded(QObject* context, std::function<void()> restored) const;
    // The ids and names of the readable entries, in stored order, read behind the vault's jobs
    // (the start-up restore among them) and off the UI thread; `done` runs on the UI thread, with
    // the error of loadAll instead when there is one.
    using NamesDone = std::function<void(std::vector<std::pair<QString, QString>> idsAndNames, QString error)>;
    void readNames(NamesDone done) const;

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
    void saveBatch(const TavrixUserPresetBatch& presets, DeleteDone done = {});
    void saveBatch(const std::vector<TavrixUserPreset>& presets, DeleteDone done = {});
    // `delete`: removes every entry with that id; the list is rewritten and mirrored either way.
    void remove(const QString& id, DeleteDone done = {});
    // The id a save without `existingId` would give now, handed out ahead of that save: never one
    // stored, never given again in this run, and never below `notBeforeMicros`. Throws as loadAll.
    QString issueId(qint64 notBeforeMicros = std::numeric_limits<qint64>::min()) const;

    // The readable entries of a MY PRESETS text (the preference's form). [any thread]
    static std::vector<TavrixUserPreset> readAll(std::string_view text);
    // Hands each readable entry of such a text to `take` in turn, logging the others. [any thread]
    static void forEachReadable(std::string_view text, const std::function<void(TavrixUserPreset&&)>& take);

private:
    std::shared_ptr<PreferenceStore> preferences() const;
    // The stored array's index (unreadable entries included); throws when it is not an array,
    // and while the preference store has not read its file, and without a vault.
    std::shared_ptr<const TavrixUserPresetIndex> loadForWrite() const;
    // Writes the stored entries that `keep` takes, then `added` (compact JSON texts), and mirrors.
    void writeAndMirror(const TavrixUserPresetIndex& stored, const std::function<bool(const TavrixStoredPreset&)>& keep,
                        const std::vector<std::string_view>& added, std::function<void()> mirrored);
    // By the vault's preset id clock (TavrixPresetVault::setPresetIdClock), never below `notBefore`.
    QString newId(const TavrixUserPresetIndex& stored, qint64 notBefore = std::numeric_limits<qint64>::min()) const;

    std::shared_ptr<PreferenceStore> preferences_;
    std::shared_ptr<TavrixPresetVault> vault_;
};

}  // namespace tavrix
