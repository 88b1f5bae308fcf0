/*
 * Brings the tone library items and one setting of older installations' folders into the current
 * ones, once per folder. The folders are taken one after another, and each passes through a worker
 * that locks the current library and checks the marker, the calling thread for the setting, and a
 * second worker that copies files, saves the index and writes the marker last. The store stays
 * locked from the first worker to the end of the second. A merge that breaks off leaves its folder
 * unmarked, so a later run takes it up again.
 */
#include "features/tone_library/application/tone_library_legacy_merge.h"

#include "core/files/atomic_file.h"
#include "core/files/regular_file.h"
#include "core/json/tavrix_json_parse.h"
#include "core/logging/tavrix_console_log.h"
#include "core/paths/app_folders.h"
#include "core/prefs/preference_store.h"
#include "features/tone_library/domain/tone_library_errors.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kPreferencesFile = "tavrix_preferences.json";

// Queues the task on the thread that `context` lives in, so that thread needs a running event
// loop; without a context the task is dropped.
void postMergeStep(const QPointer<QObject>& context, std::function<void()> task) {
    if (!context) return;
    QMetaObject::invokeMethod(
        context.data(),
        [context, task = std::move(task)] {
            if (context) task();
        },
        Qt::QueuedConnection);
}

// Runs `work` on a worker and hands its result or error to `then` on the calling thread.
template <class T>
void onWorker(std::function<T()> work, std::function<void(ToneResult<T>)> then) {
    // Created on the calling thread, the object ties the answer to that thread. Nothing else owns
    // it: the answer step releases it with deleteLater, before `then` runs.
    QPointer<QObject> context(new QObject());
    QThreadPool::globalInstance()->start([context, work = std::move(work), then = std::move(then)] {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(work());
        } catch (...) {
            // An exception must not leave the pool's thread, so it travels to `then` as a failed
            // result.
            error = std::current_exception();
        }
        postMergeStep(context, [context, value, error, then] {
            context->deleteLater();
            then(error ? ToneResult<T>::failure(error) : ToneResult<T>::success(*value));
        });
    });
}

std::optional<Json> readJson(const QString& path) {
    QFile in(path);
    if (!tavrixOpenForReading(in)) return std::nullopt;
    const QByteArray bytes = in.readAll();
    // A read that broke off counts as no file, so half the text is never parsed.
    if (in.error() != QFileDevice::NoError) return std::nullopt;
    // An older installation's files are read like any file handed in: a hostile nesting is refused.
    return tavrixParseJsonFile(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                               kTavrixJsonFileDepthLimit);
}

// The marker's names in their order, without repeats.
std::vector<std::string> markerNames(const QString& markerFile) {
    // A missing, unreadable or differently shaped marker gives an empty list, which means that no
    // folder was merged yet. The first occurrence keeps its place: a, b, a gives a, b.
    std::vector<std::string> names;
    const auto value = readJson(markerFile);
    if (!value || !value->is_object()) return names;
    const auto list = value->find("trazidas");
    if (list == value->end() || !list->is_array()) return names;
    for (const auto& entry : *list) {
        if (entry.is_string() && std::find(names.begin(), names.end(), entry.get<std::string>()) == names.end())
            names.push_back(entry.get<std::string>());
    }
    return names;
}

// canonicalFilePath resolves links but is empty for a path that does not exist; the cleaned
// absolute path then stands in, so two paths can still be compared.
QString canonicalOrClean(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

// Carries the locked store between the two workers. When `alreadyMerged` is set the store is
// closed already and must not be used.
struct Held {
    std::shared_ptr<ToneLibraryStore> store;
    bool alreadyMerged = false;
};

}  // namespace

void ToneLibraryLegacyMerge::run(std::shared_ptr<PreferenceStore> preferences, std::function<void(int merged)> done) {
    run(AppFolders::appSupport(), ToneLibraryLocation::defaultRoot(), std::move(preferences), std::move(done));
}

void ToneLibraryLegacyMerge::run(const QString& appSupport, const QString& currentRoot,
                                 std::shared_ptr<PreferenceStore> preferences, std::function<void(int merged)> done) {
    std::vector<QString> candidates;
    const QString own = canonicalOrClean(appSupport);
    for (const char* name : kOlderFolderNames) {
        const QString candidate = QFileInfo(appSupport).absoluteDir().filePath(QString::fromUtf8(name));
        // The older folders are looked for beside the app's own. One that resolves to the own
        // folder is skipped, or the library would be merged into itself.
        if (canonicalOrClean(candidate) == own || !QFileInfo(candidate).isDir()) continue;
        candidates.push_back(candidate);
    }
    // One folder after another; the total so far is kept when one fails.
    auto next = std::make_shared<std::function<void(size_t, int)>>();
    *next = [candidates, currentRoot, preferences, done, weak = std::weak_ptr(next)](size_t index, int total) {
        // With two folders that bring 2 and 5 items the steps are (0, 0), (1, 2) and (2, 7), and
        // the last one answers 7.
        if (index >= candidates.size()) {
            if (done) done(total);
            return;
        }
        // The function holds itself only weakly, since a strong capture would be a cycle that
        // never frees it. The pending answer holds the strong reference, which keeps it alive
        // until the next step.
        auto self = weak.lock();
        mergeFolder(currentRoot, candidates[index], preferences, [self, index, total, done](ToneResult<int> result) {
            if (!result.ok()) {
                tavrixConsoleLog(QStringLiteral("TAVRIX VERSOES ANTIGAS: falhou: ") +
                                 QString::fromStdString(result.errorText()));
                // The remaining folders are not tried in this run.
                if (done) done(total);
                return;
            }
            (*self)(index + 1, total + result.value());
        });
    };
    (*next)(0, 0);
}

void ToneLibraryLegacyMerge::mergeFolder(const QString& currentRoot, const QString& olderFolder,
                                         std::shared_ptr<PreferenceStore> preferences, ToneReply<int> done) {
    const QString markerFile = QDir(currentRoot).filePath(QString::fromUtf8(kMarkerFile));
    const std::string folderName = QFileInfo(olderFolder).fileName().toStdString();

    onWorker<Held>(
        [currentRoot, markerFile, folderName] {
            Held held;
            held.store = std::make_shared<ToneLibraryStore>(currentRoot);
            // The lock comes before the marker is read, so the answer still holds when the merge
            // acts on it.
            held.store->openAndLock();
            held.alreadyMerged = _readMarker(markerFile).count(folderName) > 0;
            if (held.alreadyMerged) held.store->close();
            return held;
        },
        [olderFolder, preferences, markerFile, folderName, done](ToneResult<Held> locked) {
            if (!locked.ok()) {
                done(ToneResult<int>::failure(locked.error()));
                return;
            }
            if (locked.value().alreadyMerged) {
                done(ToneResult<int>::success(0));
                return;
            }
            std::shared_ptr<ToneLibraryStore> current = locked.value().store;
            try {
                // Settings are merged on the calling thread, between the two workers, while the
                // library lock is held. If the library part fails afterwards, a later run finds
                // the key present and leaves it.
                if (preferences) _mergeSettings(olderFolder, *preferences);
            } catch (...) {
                current->close();
                done(ToneResult<int>::failure(std::current_exception()));
                return;
            }
            onWorker<int>(
                [current, olderFolder, markerFile, folderName] {
                    try {
                        const ToneLibraryStore older(olderFolder + QStringLiteral("/tavrix_library"));
                        std::vector<ToneLibraryItem> items = current->loadIndex().items;
                        std::unordered_set<std::string> ids;
                        for (const ToneLibraryItem& item : items) ids.insert(item.id);
                        int count = 0;
                        for (ToneLibraryItem& item : older.loadIndex().items) {
                            // The current library's item wins over an older one with the same id.
                            // Ids brought in this loop are added too, so a repeat in the older
                            // index comes over once.
                            if (ids.count(item.id) > 0) continue;
                            const QString stored = QString::fromStdString(item.storedFileName);
                            // An item without its stored file is left behind and not counted.
                            if (!tavrixIsRegularFile(older.storedFile(stored))) continue;
                            // A file already in place is kept, so a repeated run copies only what
                            // is still absent.
                            if (!tavrixIsRegularFile(current->storedFile(stored)))
                                _copy(older.storedFile(stored), current->storedFile(stored), *current);
                            if (tavrixIsRegularFile(older.sidecarFile(item.id)) &&
                                !tavrixIsRegularFile(current->sidecarFile(item.id)))
                                _copy(older.sidecarFile(item.id), current->sidecarFile(item.id), *current);
                            if (item.conversion) {
                                const QString converted = QString::fromStdString(item.conversion->fileName);
                                if (tavrixIsRegularFile(older.convertedFile(converted)) &&
                                    !tavrixIsRegularFile(current->convertedFile(converted)))
                                    _copy(older.convertedFile(converted), current->convertedFile(converted), *current);
                            }
                            // The status read from the older index no longer applies: the stored
                            // file was found or copied just now.
                            item.fileStatus = ToneItemFileStatus::ok;
                            ids.insert(item.id);
                            items.push_back(std::move(item));
                            ++count;
                        }
                        // The index is saved after the files it names and before the marker. If
                        // the marker then fails, the next run skips these items by id.
                        if (count > 0) current->saveIndex(std::move(items));

                        // The folder is recorded even when it brought nothing, so its index is not
                        // read again on the next start. Earlier names are kept in front of it.
                        std::vector<std::string> names = markerNames(markerFile);
                        names.push_back(folderName);
                        Json marker = Json::object();
                        marker["trazidas"] = names;
                        // Through a temporary file: a torn marker would read as empty and bring
                        // back items the user removed since.
                        QString why;
                        if (!writeFileAtomically(markerFile, QByteArray::fromStdString(marker.dump()), &why))
                            throw ToneFileSystemException(markerFile.toStdString(), why.toStdString());
                        current->close();
                        return count;
                    } catch (...) {
                        current->close();
                        throw;
                    }
                },
                [olderFolder, done](ToneResult<int> merged) {
                    // A failure is not logged here but passed on; run() writes its line.
                    if (merged.ok()) {
                        tavrixConsoleLog(QStringLiteral("TAVRIX VERSOES ANTIGAS: %1 item(ns) da Biblioteca trazido(s) de %2")
                                             .arg(merged.value())
                                             .arg(olderFolder));
                    }
                    done(std::move(merged));
                });
        });
}

// Copies into the staging folder first and gives the file its final name only when the copy is
// complete. A partial file under the target name would pass the check for an existing file in a
// later run and never be copied again.
void ToneLibraryLegacyMerge::_copy(const QString& source, const QString& target, const ToneLibraryStore& current) {
    const QString part = current.staging() + QLatin1Char('/') + QFileInfo(target).fileName() + QStringLiteral(".part");
    try {
        ToneLibraryStore::copyAndHash(source, part);
        ToneLibraryStore::replace(part, target);
    } catch (...) {
        QFile::remove(part);
        // Thrown on so that the merge stops before the index names a file that did not arrive.
        throw;
    }
}

// Carries over a single key, and only when the current preferences lack it, so a value set since
// then is not overwritten. A missing or unreadable file changes nothing.
void ToneLibraryLegacyMerge::_mergeSettings(const QString& olderFolder, PreferenceStore& preferences) {
    const QString file = QDir(olderFolder).filePath(QString::fromUtf8(kPreferencesFile));
    if (!QFileInfo::exists(file)) return;
    const auto values = readJson(file);
    if (!values || !values->is_object()) return;
    const QString key = QString::fromUtf8(kPedalRigKey);
    if (preferences.containsKey(key)) return;
    const auto entry = values->find(kPedalRigKey);
    if (entry == values->end()) return;
    // The value keeps its JSON type, as the store has a setter for each; null, lists and objects
    // are not carried over.
    if (entry->is_string()) {
        preferences.setString(key, QString::fromStdString(entry->get<std::string>()));
    } else if (entry->is_boolean()) {
        preferences.setBool(key, entry->get<bool>());
    } else if (entry->is_number_integer()) {
        // The parser holds 5 as unsigned and -5 as signed, so each is read as its own kind before
        // it becomes a qint64.
        preferences.setInt(key, entry->is_number_unsigned() ? static_cast<qint64>(entry->get<std::uint64_t>())
                                                            : entry->get<qint64>());
    } else if (entry->is_number_float()) {
        preferences.setDouble(key, entry->get<double>());
    }
}

std::set<std::string> ToneLibraryLegacyMerge::_readMarker(const QString& markerFile) {
    const std::vector<std::string> names = markerNames(markerFile);
    return std::set<std::string>(names.begin(), names.end());
}

}  // namespace tavrix
