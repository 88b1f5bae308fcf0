#include "features/profile/infrastructure/tavrix_backup_service.h"

#include "core/files/atomic_file.h"
#include "core/files/regular_file.h"
#include "core/json/tavrix_json_reading.h"
#include "core/paths/app_folders.h"
#include "core/prefs/preference_store.h"
#include "features/profile/domain/tavrix_profile_dates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;

// A wrong value in the file: the restore stops there.
class BackupFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Absent or null is an empty list; anything but an array is an error.
const Json& backupListOf(const Json& object, const char* key) {
    static const Json empty = Json::array();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return empty;
    if (!it->is_array()) throw TavrixJsonTypeError(std::string("\"") + key + "\" must be an array or null");
    return *it;
}

QString backupTextOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) throw TavrixJsonTypeError(std::string("\"") + key + "\" must be a text");
    return QString::fromStdString(it->get<std::string>());
}

QDateTime backupTimeOf(const QString& text) {
    const auto time = parseTavrixIsoStrict(text);
    if (!time) throw BackupFileError(QStringLiteral("Data inválida no backup: %1").arg(text).toStdString());
    return *time;
}

// JSON integers that fit 64 bits only: 3.0, texts and larger values are refused, never converted.
qint64 backupTrackIdOf(const Json& item) {
    if (!item.is_object()) throw TavrixJsonTypeError("a setlist item must be an object");
    const auto it = item.find("trackId");
    const bool fits = it != item.end() &&
                      (it->is_number_integer() &&
                       (!it->is_number_unsigned() ||
                        it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())));
    if (!fits) throw TavrixJsonTypeError("\"trackId\" must be an integer");
    return it->get<qint64>();
}

qint64 backupSecondOf(const QDateTime& time) { return time.toMSecsSinceEpoch() / 1000; }

QString backupErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("erro desconhecido");
    }
}

struct BackupRun {
    SetlistRepository setlists;
    ShowRepository shows;
    Json userPresets = Json::array();
    Json songBoards = Json::array();
    Json showList = Json::array();
    std::vector<Show> pending;
    SongDbWatch watch;
    TavrixBackupService::BackupDone done;
};

struct RestoreRun {
    SetlistRepository setlists;
    ShowRepository shows;
    Json fileShows;
    std::vector<Show> snapshot;
    SongDbWatch watch;
    TavrixBackupService::RestoreDone done;
};

}  // namespace

TavrixBackupService::TavrixBackupService(std::shared_ptr<PreferenceStore> preferences,
                                         std::function<QString()> documentsFolder, std::function<QDateTime()> clock,
                                         Writer writer)
    : preferences_(std::move(preferences)),
      documentsFolder_(std::move(documentsFolder)),
      clock_(std::move(clock)),
      writer_(std::move(writer)) {}

std::shared_ptr<PreferenceStore> TavrixBackupService::preferences() const {
    return preferences_ ? preferences_ : PreferenceStore::shared();
}

QDateTime TavrixBackupService::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

QString TavrixBackupService::backupFile() const {
    return (documentsFolder_ ? documentsFolder_() : AppFolders::documents()) + QLatin1Char('/') + kFileName;
}

std::optional<QDateTime> TavrixBackupService::lastBackupAt() const {
    const auto text = preferences()->getString(kLastBackupKey);
    if (!text) return std::nullopt;
    return parseTavrixIsoLenient(*text);
}

void TavrixBackupService::backupNow(const TavrixUserPresetStore& presets, const SetlistRepository& setlists,
                                    const ShowRepository& shows, const TavrixSongPresetStore& boards,
                                    BackupDone done) const {
    auto run = std::make_shared<BackupRun>(BackupRun{setlists, shows, Json::array(), Json::array(), Json::array(), {},
                                                     {}, std::move(done)});
    try {
        for (const auto& preset : presets.loadAll()) run->userPresets.push_back(preset.toJson());
        for (const auto& board : boards.loadAll()) run->songBoards.push_back(board.toJson());
    } catch (const std::exception& e) {
        run->done(std::nullopt, QString::fromUtf8(e.what()));
        return;
    }
    const TavrixBackupService self = *this;
    // Each show's items in turn, then the file.
    auto finish = [self](const std::shared_ptr<BackupRun>& run) {
        Json top = Json::object();
        top["version"] = 1;
        top["exportedAt"] = tavrixIsoText(self.now()).toStdString();
        top["userPresets"] = std::move(run->userPresets);
        top["songBoards"] = std::move(run->songBoards);
        top["shows"] = std::move(run->showList);
        const QString path = self.backupFile();
        const QByteArray bytes = QByteArray::fromStdString(top.dump());
        QString error;
        const QString folder = QFileInfo(path).absolutePath();
        bool written = QDir().mkpath(folder);
        if (!written) error = QStringLiteral("não foi possível criar a pasta %1").arg(folder);
        if (written) written = self.writer_ ? self.writer_(path, bytes, &error) : writeFileAtomically(path, bytes, &error);
        if (!written) {
            run->done(std::nullopt, error);
            return;
        }
        self.preferences()->setString(kLastBackupKey, tavrixIsoText(self.now()));
        run->done(TavrixBackupResult{path}, QString());
    };
    auto step = std::make_shared<std::function<void(const std::shared_ptr<BackupRun>&)>>();
    *step = [step, finish](const std::shared_ptr<BackupRun>& run) {
        if (run->pending.empty()) {
            *step = nullptr;  // breaks the cycle through the captured pointer
            finish(run);
            return;
        }
        const Show show = run->pending.front();
        run->pending.erase(run->pending.begin());
        run->setlists.itemsForShow(show.id, [run, show, step](SongResult<std::vector<SetlistItem>> items) {
            if (!items.ok()) {
                *step = nullptr;
                run->done(std::nullopt, backupErrorText(items.error()));
                return;
            }
            Json list = Json::array();
            for (const auto& item : items.value()) list.push_back(Json{{"trackId", item.trackId}, {"position", item.position}});
            Json object = Json::object();
            object["name"] = show.name.toStdString();
            object["createdAt"] = tavrixIsoText(show.createdAt).toStdString();
            object["scheduledAt"] = show.scheduledAt ? Json(tavrixIsoText(*show.scheduledAt).toStdString()) : Json();
            object["items"] = std::move(list);
            run->showList.push_back(std::move(object));
            const auto next = *step;
            next(run);
        });
    };
    // The database keeps a watch's callback after it ends: the run is handed over at the first
    // list, so the callback holds no run (and no repository) afterwards.
    auto holder = std::make_shared<std::shared_ptr<BackupRun>>(run);
    run->watch = run->shows.watchAllShows([holder, step](SongResult<std::vector<Show>> list) {
        const std::shared_ptr<BackupRun> run = std::move(*holder);
        if (!run) return;
        holder->reset();
        run->watch.reset();
        if (!list.ok()) {
            *step = nullptr;
            run->done(std::nullopt, backupErrorText(list.error()));
            return;
        }
        run->pending = std::move(list.value());
        const auto first = *step;
        first(run);
    });
}

namespace {

// One show of the file after another: skipped, or created with its items in file order.
void restoreShowsFrom(const std::shared_ptr<RestoreRun>& run, std::size_t index) {
    if (index >= run->fileShows.size()) {
        run->done(QString());
        return;
    }
    QString name;
    QDateTime createdAt;
    std::optional<QDateTime> scheduledAt;
    std::vector<qint64> trackIds;
    try {
        const Json& object = run->fileShows[index];
        if (!object.is_object()) throw TavrixJsonTypeError("a show must be an object");
        name = backupTextOf(object, "name");
        createdAt = backupTimeOf(backupTextOf(object, "createdAt"));
        for (const Show& existing : run->snapshot) {
            if (existing.name == name && backupSecondOf(existing.createdAt) == backupSecondOf(createdAt)) {
                restoreShowsFrom(run, index + 1);
                return;
            }
        }
        const auto scheduled = object.find("scheduledAt");
        if (scheduled != object.end() && !scheduled->is_null()) scheduledAt = backupTimeOf(backupTextOf(object, "scheduledAt"));
    } catch (const std::exception& e) {
        run->done(QString::fromUtf8(e.what()));
        return;
    }
    // As entry by entry: the show and its items before a bad one are kept, then the error stops.
    QString itemError;
    try {
        for (const Json& item : backupListOf(run->fileShows[index], "items")) trackIds.push_back(backupTrackIdOf(item));
    } catch (const std::exception& e) {
        itemError = QString::fromUtf8(e.what());
    }
    run->shows.createShow(
        name, scheduledAt,
        [run, index, trackIds, itemError](SongResult<Show> created) {
            if (!created.ok()) {
                run->done(backupErrorText(created.error()));
                return;
            }
            const qint64 showId = created.value().id;
            auto addFrom = std::make_shared<std::function<void(std::size_t)>>();
            *addFrom = [run, index, trackIds, itemError, showId, addFrom](std::size_t at) {
                if (at >= trackIds.size()) {
                    *addFrom = nullptr;
                    if (itemError.isEmpty()) {
                        restoreShowsFrom(run, index + 1);
                    } else {
                        run->done(itemError);
                    }
                    return;
                }
                run->setlists.addTrackToShow(showId, trackIds[at], [run, addFrom, at](SongResult<SetlistItem> added) {
                    if (!added.ok()) {
                        *addFrom = nullptr;
                        run->done(backupErrorText(added.error()));
                        return;
                    }
                    const auto next = *addFrom;
                    next(at + 1);
                });
            };
            const auto first = *addFrom;
            first(0);
        },
        createdAt);
}

}  // namespace

void TavrixBackupService::restore(const TavrixUserPresetStore& presets, const SetlistRepository& setlists,
                                  const ShowRepository& shows, const TavrixSongPresetStore& boards,
                                  RestoreDone done) const {
    const QString path = backupFile();
    QFile file(path);
    if (!file.exists()) {
        done(kNoBackupFile);
        return;
    }
    // Only a regular file: a FIFO or a device under the backup's name must not block or never end.
    QString why;
    if (!tavrixOpenForReading(file, &why)) {
        done(why);
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    auto run = std::make_shared<RestoreRun>(RestoreRun{setlists, shows, {}, {}, {}, std::move(done)});
    try {
        const Json top = Json::parse(bytes.begin(), bytes.end());
        if (!top.is_object()) throw TavrixJsonTypeError("the backup must be a JSON object");
        // The presets before the first bad entry are stored in one write, then that entry stops it.
        std::vector<TavrixUserPreset> readPresets;
        std::exception_ptr badPreset;
        try {
            for (const Json& element : backupListOf(top, "userPresets")) {
                if (!element.is_object()) throw TavrixJsonTypeError("a preset must be an object");
                readPresets.push_back(TavrixUserPreset::fromJson(element));
            }
        } catch (const std::exception&) {
            badPreset = std::current_exception();
        }
        if (!readPresets.empty()) {
            // A refused save answers at once; a stored one answers later, once its mirror is written.
            auto error = std::make_shared<QString>();
            TavrixUserPresetStore(presets).saveBatch(readPresets, [error](QString e) { *error = e; });
            if (!error->isEmpty()) throw std::runtime_error(error->toStdString());
        }
        if (badPreset) std::rethrow_exception(badPreset);
        std::vector<TavrixSongBoard> readBoards;
        std::exception_ptr badBoard;
        try {
            for (const Json& element : backupListOf(top, "songBoards")) {
                if (!element.is_object()) throw TavrixJsonTypeError("a song board must be an object");
                readBoards.push_back(TavrixSongBoard::fromJson(element));
            }
        } catch (const std::exception&) {
            badBoard = std::current_exception();
        }
        if (!readBoards.empty()) {
            auto error = std::make_shared<QString>();
            TavrixSongPresetStore(boards).saveBatch(readBoards, [error](QString e) { *error = e; });
            if (!error->isEmpty()) throw std::runtime_error(error->toStdString());
        }
        if (badBoard) std::rethrow_exception(badBoard);
        run->fileShows = backupListOf(top, "shows");
    } catch (const Json::parse_error&) {
        run->done(QStringLiteral("O backup não é um JSON válido."));
        return;
    } catch (const std::exception& e) {
        run->done(QString::fromUtf8(e.what()));
        return;
    }
    if (run->fileShows.empty()) {
        run->done(QString());
        return;
    }
    auto holder = std::make_shared<std::shared_ptr<RestoreRun>>(run);
    run->watch = run->shows.watchAllShows([holder](SongResult<std::vector<Show>> list) {
        const std::shared_ptr<RestoreRun> run = std::move(*holder);
        if (!run) return;
        holder->reset();
        run->watch.reset();
        if (!list.ok()) {
            run->done(backupErrorText(list.error()));
            return;
        }
        run->snapshot = std::move(list.value());
        restoreShowsFrom(run, 0);
    });
}

}  // namespace tavrix
