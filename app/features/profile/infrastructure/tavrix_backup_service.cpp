#include "features/profile/infrastructure/tavrix_backup_service.h"

#include "core/files/atomic_file.h"
#include "core/files/regular_file.h"
#include "core/json/tavrix_json_parse.h"
#include "core/json/tavrix_json_reading.h"
#include "core/logging/tavrix_console_log.h"
#include "core/paths/app_folders.h"
#include "core/prefs/preference_store.h"
#include "features/presets/infrastructure/tavrix_user_preset_batch.h"
#include "features/profile/domain/tavrix_profile_dates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;

// What the player reads; the detail behind each goes to the log.
const QString kPresetsUnreadable = QStringLiteral("Os presets salvos não puderam ser lidos.");
const QString kBoardsUnreadable = QStringLiteral("Os song boards salvos não puderam ser lidos.");
const QString kShowsUnreadable = QStringLiteral("Os shows não puderam ser lidos.");
const QString kSetlistUnreadable = QStringLiteral("O setlist de um show não pôde ser lido.");
const QString kFolderNotCreated = QStringLiteral("A pasta de documentos não pôde ser criada.");
const QString kFileNotWritten = QStringLiteral("O arquivo de backup não pôde ser gravado.");
const QString kFileUnreadable = QStringLiteral("O arquivo de backup não pôde ser lido.");
const QString kNotJson = QStringLiteral("O backup não é um JSON válido.");
const QString kFileDamaged = QStringLiteral("O arquivo de backup está danificado.");
const QString kPresetDamaged = QStringLiteral("Um preset do backup está danificado.");
const QString kBoardDamaged = QStringLiteral("Um song board do backup está danificado.");
const QString kShowDamaged = QStringLiteral("Um show do backup está danificado.");
const QString kShowDateInvalid = QStringLiteral("Um show do backup tem uma data inválida.");
const QString kPresetsNotSaved = QStringLiteral("Os presets do backup não puderam ser gravados.");
const QString kBoardsNotSaved = QStringLiteral("Os song boards do backup não puderam ser gravados.");
const QString kShowNotCreated = QStringLiteral("Um show do backup não pôde ser criado.");

// Logs `detail` and answers the player's text.
QString backupFailure(const QString& text, const QString& detail) {
    tavrixConsoleLog(QStringLiteral("TAVRIX BACKUP: %1 (%2)").arg(text, detail));
    return text;
}

QString backupErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("erro desconhecido");
    }
}

// A wrong value in the file: the player's text and, for the log, what was wrong.
class BackupFileError : public std::runtime_error {
public:
    BackupFileError(const QString& text, const std::string& detail) : std::runtime_error(detail), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

// Absent or null is an empty list; anything but an array is an error.
const Json& backupListOf(const Json& object, const char* key, const QString& text) {
    static const Json empty = Json::array();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return empty;
    if (!it->is_array()) throw BackupFileError(text, std::string("\"") + key + "\" must be an array or null");
    return *it;
}

QString backupTextOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw BackupFileError(kShowDamaged, std::string("\"") + key + "\" must be a text");
    return QString::fromStdString(it->get<std::string>());
}

QDateTime backupTimeOf(const QString& text) {
    const auto time = parseTavrixIsoStrict(text);
    if (!time) throw BackupFileError(kShowDateInvalid, "invalid date: " + text.toStdString());
    return *time;
}

// JSON integers that fit 64 bits only: 3.0, texts and larger values are refused, never converted.
qint64 backupTrackIdOf(const Json& item) {
    if (!item.is_object()) throw BackupFileError(kShowDamaged, "a setlist item must be an object");
    const auto it = item.find("trackId");
    const bool fits = it != item.end() &&
                      (it->is_number_integer() &&
                       (!it->is_number_unsigned() ||
                        it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())));
    if (!fits) throw BackupFileError(kShowDamaged, "\"trackId\" must be an integer");
    return it->get<qint64>();
}

// A key the restore does not use, of the kind the backup writes it (absent or null passes): a file
// with anything else there is not a backup this app wrote.
void backupCheckKind(const Json& object, const char* key, bool integer, const QString& text) {
    try {
        if (integer) {
            (void)json_read::integer(object, key);
        } else {
            (void)json_read::text(object, key);
        }
    } catch (const TavrixJsonTypeError& e) {
        throw BackupFileError(text, e.what());
    }
}

// The slots a board's reader reads (the first eight) carry "baseSource" as a name; the reader
// takes any other kind as "factory" without a word.
void backupCheckBoardSlots(const Json& board) {
    if (!board.is_object()) return;  // the board's reader refuses it
    const auto boardSlots = board.find("slots");
    if (boardSlots == board.end() || !boardSlots->is_array()) return;
    const std::size_t read = std::min<std::size_t>(boardSlots->size(), TavrixSongBoard::kSlotCount);
    for (std::size_t i = 0; i < read; ++i) {
        if ((*boardSlots)[i].is_object()) backupCheckKind((*boardSlots)[i], "baseSource", false, kBoardDamaged);
    }
}

qint64 backupSecondOf(const QDateTime& time) { return time.toMSecsSinceEpoch() / 1000; }

struct BackupShowEntry {
    QString name;
    QDateTime createdAt;
    std::optional<QDateTime> scheduledAt;
    std::vector<qint64> trackIds;
};

// Everything a restore will write, read in full before anything is written: a file with a wrong
// value anywhere changes nothing.
struct BackupContent {
    TavrixUserPresetBatch presets;
    std::vector<TavrixSongBoard> boards;
    std::vector<BackupShowEntry> shows;
};

BackupContent readBackupContent(const TavrixJsonPieces& file, std::size_t fileSize) {
    BackupContent content;
    // The presets are read one by one as the file is, and only their texts kept: a collector's
    // thousands as one document would take several times the file, and as objects about as
    // much again. The first that does not read is reported where the whole document's checks
    // reach it.
    std::optional<std::string> presetError;
    const TavrixJsonDivert presets{
        "userPresets",
        [&content, &presetError, fileSize] {
            content.presets.clear();
            // Their texts take about what they took in the file.
            content.presets.reserve(fileSize);
            presetError.reset();
        },
        [&content, &presetError](Json&& element) {
            if (presetError) return;
            try {
                content.presets.add(TavrixUserPreset::fromJson(element));
            } catch (const std::exception& e) {
                presetError = e.what();
                content.presets.clear();
            }
        }};
    std::string why;
    const auto parsed = tavrixParseJsonPieces(file, kTavrixJsonFileDepthLimit, &why, presets);
    // Nesting far beyond a backup's own form is refused with malformed text: nothing in it is read.
    if (!parsed) throw BackupFileError(kNotJson, why);
    const Json& top = *parsed;
    if (!top.is_object()) throw BackupFileError(kFileDamaged, "the backup must be a JSON object");
    backupCheckKind(top, "version", true, kFileDamaged);
    backupCheckKind(top, "exportedAt", false, kFileDamaged);
    // Its value is checked as before; an array's elements were read above.
    (void)backupListOf(top, "userPresets", kFileDamaged);
    if (presetError) throw BackupFileError(kPresetDamaged, *presetError);
    for (const Json& element : backupListOf(top, "songBoards", kFileDamaged)) {
        backupCheckBoardSlots(element);
        try {
            content.boards.push_back(TavrixSongBoard::fromJson(element));
        } catch (const std::exception& e) {
            throw BackupFileError(kBoardDamaged, e.what());
        }
    }
    for (const Json& object : backupListOf(top, "shows", kFileDamaged)) {
        if (!object.is_object()) throw BackupFileError(kShowDamaged, "a show must be an object");
        BackupShowEntry show;
        show.name = backupTextOf(object, "name");
        show.createdAt = backupTimeOf(backupTextOf(object, "createdAt"));
        const auto scheduled = object.find("scheduledAt");
        if (scheduled != object.end() && !scheduled->is_null())
            show.scheduledAt = backupTimeOf(backupTextOf(object, "scheduledAt"));
        for (const Json& item : backupListOf(object, "items", kShowDamaged)) {
            show.trackIds.push_back(backupTrackIdOf(item));
            backupCheckKind(item, "position", true, kShowDamaged);
        }
        content.shows.push_back(std::move(show));
    }
    return content;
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
    ShowRepository shows;
    std::vector<BackupShowEntry> fileShows;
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
    return preferences_;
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
    } catch (const std::exception& e) {
        run->done(std::nullopt, backupFailure(kPresetsUnreadable, QString::fromUtf8(e.what())));
        return;
    }
    try {
        for (const auto& board : boards.loadAll()) run->songBoards.push_back(board.toJson());
    } catch (const std::exception& e) {
        run->done(std::nullopt, backupFailure(kBoardsUnreadable, QString::fromUtf8(e.what())));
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
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) {
            run->done(std::nullopt, backupFailure(kFolderNotCreated, folder));
            return;
        }
        QString error;
        if (!(self.writer_ ? self.writer_(path, bytes, &error) : writeFileAtomically(path, bytes, &error))) {
            run->done(std::nullopt, backupFailure(kFileNotWritten, path + QStringLiteral(": ") + error));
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
                run->done(std::nullopt, backupFailure(kSetlistUnreadable, backupErrorText(items.error())));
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
            run->done(std::nullopt, backupFailure(kShowsUnreadable, backupErrorText(list.error())));
            return;
        }
        run->pending = std::move(list.value());
        const auto first = *step;
        first(run);
    });
}

namespace {

// One show of the file after another: skipped, or created with its items in file order. Skipped
// shows are passed over in a loop, so any number of them takes no stack; the next show after a
// created one starts from the database's answer, on a fresh stack.
void restoreShowsFrom(const std::shared_ptr<RestoreRun>& run, std::size_t index) {
    const auto alreadyThere = [&run](const BackupShowEntry& show) {
        return std::any_of(run->snapshot.begin(), run->snapshot.end(), [&show](const Show& existing) {
            return existing.name == show.name && backupSecondOf(existing.createdAt) == backupSecondOf(show.createdAt);
        });
    };
    while (index < run->fileShows.size() && alreadyThere(run->fileShows[index])) ++index;
    if (index >= run->fileShows.size()) {
        run->done(QString());
        return;
    }
    const BackupShowEntry& show = run->fileShows[index];
    // The show with its songs in one step: a restore stopped halfway leaves no show that the next
    // one would skip as restored while it lacks songs.
    run->shows.createShowWithTracks(show.name, show.scheduledAt, show.createdAt, show.trackIds,
                                    [run, index](SongResult<Show> created) {
                                        if (!created.ok()) {
                                            run->done(backupFailure(kShowNotCreated, backupErrorText(created.error())));
                                            return;
                                        }
                                        restoreShowsFrom(run, index + 1);
                                    });
}

}  // namespace

// The shows' songs go in with their shows, through the show repository (see restoreShowsFrom).
void TavrixBackupService::restore(const TavrixUserPresetStore& presets, const SetlistRepository& /*setlists*/,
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
        done(backupFailure(kFileUnreadable, path + QStringLiteral(": ") + why));
        return;
    }
    // Read as it is parsed, to its end: the file's text is never held whole.
    const TavrixJsonPieces pieces = [&file](char* buffer, std::size_t size) -> std::size_t {
        if (file.error() != QFileDevice::NoError) return 0;
        return std::size_t(std::max<qint64>(file.read(buffer, qint64(size)), 0));
    };
    // A read that failed ends the text early: the file was not read, rather than found damaged.
    const auto refuse = [&file, &path, &done](const QString& text, const QString& detail) {
        done(file.error() != QFileDevice::NoError
                 ? backupFailure(kFileUnreadable, path + QStringLiteral(": ") + file.errorString())
                 : backupFailure(text, detail));
    };
    BackupContent content;
    try {
        content = readBackupContent(pieces, std::size_t(std::max<qint64>(file.size(), 0)));
    } catch (const BackupFileError& e) {
        refuse(e.text(), QString::fromUtf8(e.what()));
        return;
    } catch (const std::exception& e) {
        refuse(kFileDamaged, QString::fromUtf8(e.what()));
        return;
    }
    if (file.error() != QFileDevice::NoError) {
        refuse(kFileUnreadable, QString());
        return;
    }
    file.close();
    // A refused save answers at once; a stored one answers later, once its mirror is written.
    if (!content.presets.empty()) {
        auto error = std::make_shared<QString>();
        TavrixUserPresetStore(presets).saveBatch(content.presets, [error](QString e) { *error = e; });
        if (!error->isEmpty()) {
            done(backupFailure(kPresetsNotSaved, *error));
            return;
        }
    }
    if (!content.boards.empty()) {
        auto error = std::make_shared<QString>();
        TavrixSongPresetStore(boards).saveBatch(content.boards, [error](QString e) { *error = e; });
        if (!error->isEmpty()) {
            done(backupFailure(kBoardsNotSaved, *error));
            return;
        }
    }
    if (content.shows.empty()) {
        done(QString());
        return;
    }
    auto run = std::make_shared<RestoreRun>(RestoreRun{shows, std::move(content.shows), {}, {}, std::move(done)});
    auto holder = std::make_shared<std::shared_ptr<RestoreRun>>(run);
    run->watch = run->shows.watchAllShows([holder](SongResult<std::vector<Show>> list) {
        const std::shared_ptr<RestoreRun> run = std::move(*holder);
        if (!run) return;
        holder->reset();
        run->watch.reset();
        if (!list.ok()) {
            run->done(backupFailure(kShowsUnreadable, backupErrorText(list.error())));
            return;
        }
        run->snapshot = std::move(list.value());
        restoreShowsFrom(run, 0);
    });
}

}  // namespace tavrix
