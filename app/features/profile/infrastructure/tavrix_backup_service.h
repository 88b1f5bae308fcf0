#pragma once

#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

class PreferenceStore;

// What a finished backup wrote.
struct TavrixBackupResult {
    QString path;
};

// The user's presets, song boards and shows with their setlists, copied into one JSON file in
// the documents folder and brought back from it. A restore only adds and replaces. Holds no
// state of its own; the stores and repositories are handed in per call and copied, so a call may
// outlive its caller. UI thread; answers arrive on it.
class TavrixBackupService {
public:
    static inline const QString kLastBackupKey = QStringLiteral("tavrix_last_backup_at_v1");
    static inline const QString kFileName = QStringLiteral("tavrix_backup.json");
    static inline const QString kNoBackupFile = QStringLiteral("Nenhum arquivo de backup encontrado.");

    using Writer = std::function<bool(const QString& path, const QByteArray& bytes, QString* error)>;
    // Empty error on success; otherwise a Portuguese sentence for the player, the detail in the log.
    using BackupDone = std::function<void(std::optional<TavrixBackupResult> result, QString error)>;
    using RestoreDone = std::function<void(QString error)>;

    // Empty arguments take AppFolders::documents(), the local clock and writeFileAtomically.
    explicit TavrixBackupService(std::shared_ptr<PreferenceStore> preferences,
                                 std::function<QString()> documentsFolder = {},
                                 std::function<QDateTime()> clock = {}, Writer writer = {});

    // Gathers everything, then replaces the file atomically (creating the documents folder), and
    // only then stores the time under kLastBackupKey: a failed write keeps the previous file and
    // time.
    void backupNow(const TavrixUserPresetStore& presets, const SetlistRepository& setlists,
                   const ShowRepository& shows, const TavrixSongPresetStore& boards, BackupDone done) const;
    // The whole file is read first: malformed text, nesting far beyond a backup's form or a value
    // of the wrong kind anywhere refuses it and changes nothing. Then presets, boards and shows
    // in file order; a store or database failure stops there and what came before stays. A show
    // goes in with its songs in one step. A show of the file that exists with the same name and
    // creation second is skipped, so restoring one file twice adds nothing the second time.
    void restore(const TavrixUserPresetStore& presets, const SetlistRepository& setlists, const ShowRepository& shows,
                 const TavrixSongPresetStore& boards, RestoreDone done) const;
    // Read leniently; none when absent or unreadable.
    std::optional<QDateTime> lastBackupAt() const;
    // `_backupFile`: the documents folder + "/" + kFileName.
    QString backupFile() const;

private:
    std::shared_ptr<PreferenceStore> preferences() const;
    QDateTime now() const;

    std::shared_ptr<PreferenceStore> preferences_;
    std::function<QString()> documentsFolder_;
    std::function<QDateTime()> clock_;
    Writer writer_;
};

}  // namespace tavrix
