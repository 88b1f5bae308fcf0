#include "features/presets/infrastructure/tavrix_preset_vault.h"

#include "core/files/atomic_file.h"
#include "core/files/previous_generation.h"
#include "core/files/regular_file.h"
#include "core/hash/tavrix_text_fingerprint.h"
#include "core/paths/app_folders.h"
#include "core/prefs/preference_store.h"
#include "core/queue/serial_queue.h"
#include "features/presets/domain/tavrix_song_board.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "core/json/tavrix_json_object_pieces.h"
#include "core/json/tavrix_json_text.h"
#include "features/presets/infrastructure/tavrix_preset_vault_stamp.h"
#include "features/presets/infrastructure/tavrix_preset_vault_text.h"
#include "features/presets/infrastructure/tavrix_user_preset_index.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tavrix {

namespace {

using Json = TavrixPresetVault::Json;

const char* const kUserPresetsKey = kTavrixVaultUserPresetsKey;
const char* const kSongBoardsKey = kTavrixVaultSongBoardsKey;

[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

// A copy of the text under `key`, and the revision it had then.
struct PreferenceText {
    std::string text;
    std::uint64_t revision = 0;
};

PreferenceText copyOfPreference(PreferenceStore& prefs, const QString& key) {
    PreferenceText out;
    // The revision first: a change after it leaves a revision the merge no longer matches.
    out.revision = prefs.revisionOf(key);
    prefs.readText(key, [&out](std::string_view text) {
        out.text.reserve(text.size());
        json_text::adviseLargeBuffer(out.text.data(), out.text.capacity());
        out.text.assign(text);
    });
    return out;
}

TavrixPreferenceText presetsTextOf(PreferenceStore& prefs) {
    return [&prefs](const auto& reader) { prefs.readText(QString::fromLatin1(kUserPresetsKey), reader); };
}

TavrixPreferencePresetsCut cutPresetsOf(PreferenceStore& prefs) {
    // The revision first: a change after it leaves a revision the merge no longer matches.
    const std::uint64_t revision = prefs.revisionOf(QString::fromLatin1(kUserPresetsKey));
    return cutTavrixPreferencePresets(revision, presetsTextOf(prefs));
}

}  // namespace

struct TavrixPresetVault::State {
    explicit State(QString folder) : directory(std::move(folder)) {}

    const QString directory;
    std::deque<Job> pending;
    bool running = false;
    std::mutex configMutex;
    std::function<void(const QString&)> logSink;
    std::function<void()> fileWorkHook;
    std::function<void()> beforeMergeHook;
    // The file read ahead of the restore, while the preference store reads its own; taken only
    // while the files are as they were then.
    std::mutex aheadMutex;
    bool aheadRead = false;
    std::shared_ptr<TavrixVaultText> ahead;  // none: the vault held no object
    QString aheadIdentity;
    // Instead of reading it ahead: the file as this app stamped it, untouched since.
    std::optional<TavrixVaultSectionPrints> aheadStamp;
    QString aheadStampIdentity;
    // Whether the last write failed; only the first failure of a run is announced.
    std::atomic<bool> writeFailing{false};
    std::atomic<std::uint64_t> progressSteps{0};
    TavrixPresetVaultEvents events;

    void noteProgress() { progressSteps.fetch_add(1, std::memory_order_relaxed); }
};

TavrixPresetVault::TavrixPresetVault(QString directory)
    : state_(std::make_shared<State>(std::move(directory))), fileQueue_(std::make_unique<SerialQueue>("vault")) {}

TavrixPresetVault::~TavrixPresetVault() {
    // The file work reaches this vault's state: its thread ends first.
    fileQueue_.reset();
}

QString TavrixPresetVault::defaultDirectory() {
    const QString documents = AppFolders::documents();
    if (documents.isEmpty()) return {};
    return QDir(documents).filePath(QStringLiteral("TAVRIX Guitar/Presets"));
}

void TavrixPresetVault::postToUi(std::function<void()> fn) const {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app,
            [alive = std::weak_ptr<State>(state_), fn = std::move(fn)] {
                if (const auto state = alive.lock()) fn();
            },
            Qt::QueuedConnection);
    }
}

// [UI thread] Records a write's outcome; an empty `error` is a success.
void TavrixPresetVault::noteWrite(const QString& error) {
    if (error.isEmpty()) {
        state_->writeFailing = false;
        return;
    }
    if (!state_->writeFailing.exchange(true)) emit state_->events.writeFailed(error);
}

void TavrixPresetVault::startNext() {
    State& c = *state_;
    if (c.pending.empty()) {
        c.running = false;
        return;
    }
    c.running = true;
    Job job = std::move(c.pending.front());
    c.pending.pop_front();
    // The next job starts on a later turn of the event loop, never inside this one.
    auto finished = std::make_shared<bool>(false);
    Finished finish = [this, finished, alive = std::weak_ptr<State>(state_)] {
        if (*finished) return;
        *finished = true;
        const auto state = alive.lock();
        if (!state) return;
        state->noteProgress();
        postToUi([this] { startNext(); });
    };
    try {
        job(finish);
    } catch (const std::exception& e) {
        log(QStringLiteral("TAVRIX COFRE: tarefa falhou: ") + QString::fromUtf8(e.what()));
        finish();
    }
}

TavrixPresetVaultEvents* TavrixPresetVault::events() const { return &state_->events; }

QString TavrixPresetVault::directory() const { return state_->directory; }

QString TavrixPresetVault::file() const {
    const QString folder = directory();
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(QStringLiteral("tavrix_presets.json"));
}

void TavrixPresetVault::setLogSink(std::function<void(const QString&)> sink) {
    std::lock_guard lock(state_->configMutex);
    state_->logSink = std::move(sink);
}

void TavrixPresetVault::log(const QString& line) const {
    std::function<void(const QString&)> sink;
    {
        std::lock_guard lock(state_->configMutex);
        sink = state_->logSink;
    }
    if (sink) {
        sink(line);
    } else {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    }
}

void TavrixPresetVault::serial(Job job) {
    state_->pending.push_back(std::move(job));
    if (!state_->running) startNext();
}

void TavrixPresetVault::onFileThread(std::function<void()> work, std::function<void()> then) {
    fileQueue_->post([this, work = std::move(work), then = std::move(then)]() mutable {
        std::function<void()> hook;
        {
            std::lock_guard lock(state_->configMutex);
            hook = state_->fileWorkHook;
        }
        if (hook) hook();
        work();
        state_->noteProgress();
        postToUi(std::move(then));
    });
}

bool TavrixPresetVault::isIdle() const { return !state_->running && state_->pending.empty(); }

std::uint64_t TavrixPresetVault::progress() const { return state_->progressSteps.load(std::memory_order_relaxed); }

void TavrixPresetVault::setFileWorkHook(std::function<void()> hook) {
    std::lock_guard lock(state_->configMutex);
    state_->fileWorkHook = std::move(hook);
}

void TavrixPresetVault::setBeforeMergeHook(std::function<void()> hook) {
    std::lock_guard lock(state_->configMutex);
    state_->beforeMergeHook = std::move(hook);
}

void TavrixPresetVault::setPresetIdClock(std::function<qint64()> microsSinceEpoch) {
    presetIdClock_.microsSinceEpoch = std::move(microsSinceEpoch);
    presetIdClock_.lastIssued = std::numeric_limits<qint64>::min();
}

bool TavrixPresetVault::waitForIdle(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!isIdle()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

QString TavrixPresetVault::fileIdentity() const {
    QString identity;
    for (const QString& candidate : {file(), file() + QStringLiteral(".bak")}) {
        const QFileInfo info(candidate);
        identity += info.exists() ? QStringLiteral("%1:%2:%3;")
                                        .arg(info.size())
                                        .arg(info.lastModified().toMSecsSinceEpoch())
                                        .arg(info.metadataChangeTime().toMSecsSinceEpoch())
                                  : QStringLiteral("-;");
    }
    return identity;
}

void TavrixPresetVault::readAhead() {
    if (file().isEmpty()) return;
    fileQueue_->post([this] {
        try {
            QString stamped;
            if (auto prints = tavrixVaultStampOf(file(), &stamped)) {
                // Read only if the preference turns out to differ from what the stamp says it holds.
                std::lock_guard lock(state_->aheadMutex);
                state_->aheadStamp = std::move(prints);
                state_->aheadStampIdentity = stamped;
                return;
            }
            const QString identity = fileIdentity();
            auto text = readText();
            // MY PRESETS are cut here too, while the preference file is still being read: the
            // restore then has only the preference's own list to cut.
            if (text) text->cutPresets();
            std::lock_guard lock(state_->aheadMutex);
            state_->aheadRead = true;
            state_->ahead = text ? std::make_shared<TavrixVaultText>(std::move(*text)) : nullptr;
            state_->aheadIdentity = identity;
        } catch (const std::exception&) {
            // The restore reads the file again and reports what failed.
        }
    });
}

std::optional<TavrixVaultText> TavrixPresetVault::takeReadAhead() const {
    std::lock_guard lock(state_->aheadMutex);
    if (!std::exchange(state_->aheadRead, false)) return std::nullopt;
    auto ahead = std::move(state_->ahead);
    if (state_->aheadIdentity != fileIdentity()) return std::nullopt;
    return ahead ? std::move(*ahead) : TavrixVaultText();
}

std::optional<TavrixVaultSectionPrints> TavrixPresetVault::takeStamp() const {
    std::lock_guard lock(state_->aheadMutex);
    auto prints = std::exchange(state_->aheadStamp, std::nullopt);
    if (prints && state_->aheadStampIdentity != tavrixFileIdentity(file())) return std::nullopt;
    return prints;
}

void TavrixPresetVault::writeVaultText(TavrixVaultText vault, const std::optional<TavrixVaultSectionPrints>& prints) const {
    vault.set("version", "1");
    vault.set("savedAt", tavrixCompactJson(Json(QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString())));
    // The stamp's print of the file taken from the bytes as they go out, not read back.
    TavrixVaultContentPrinter printer;
    writeVaultPieces([&vault, &printer, stamping = prints.has_value()](const auto& write) {
        vault.writeTo([&write, &printer, stamping](std::string_view piece) {
            if (stamping) printer.add(piece);
            return write(piece);
        });
    });
    if (prints) tavrixWriteVaultStamp(file(), *prints, printer.finish());
}

void TavrixPresetVault::writeVaultTextIfChanged(TavrixVaultText vault, const TavrixVaultSectionPrints& prints) const {
    vault.set("version", "1");
    // Compared with the stamp the file has: a start that changes nothing leaves a collector's
    // file and its backup as they are, rather than copying and rewriting tens of megabytes.
    if (vault.find("savedAt") && fileHolds(vault)) {
        tavrixWriteVaultStamp(file(), prints);
        return;
    }
    writeVaultText(std::move(vault), prints);
}

void TavrixPresetVault::writeVault(Json vault) const {
    vault["version"] = 1;
    vault["savedAt"] = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString();
    const std::string text = vault.dump(1, ' ', false, Json::error_handler_t::replace);
    writeVaultPieces([&text](const auto& write) { write(text); });
}

void TavrixPresetVault::writeVaultPieces(const ContentPieces& text) const {
    {
        std::lock_guard lock(state_->aheadMutex);
        state_->aheadRead = false;
        state_->ahead.reset();
        state_->aheadStamp.reset();
    }
    // Gone before the file changes: a stamp must never name what the file no longer holds.
    tavrixRemoveVaultStamp();
    const QString folder = directory();
    if (folder.isEmpty()) fail(QStringLiteral("pasta de documentos indisponível"));
    if (!QDir().mkpath(folder)) fail(QStringLiteral("não foi possível criar ") + folder);
    const QString path = QDir(folder).filePath(QStringLiteral("tavrix_presets.json"));

    // The previous generation goes to "<file>.bak" once the new text is safely in "<file>.tmp",
    // through a temporary renamed over it only when whole: a write killed during the copy leaves
    // the backup it had. A link left under either name is replaced, never written through. The
    // backup is a copy, not a link: the file sits among the player's documents, where it may be
    // edited in place.
    const auto keepBackup = [&path](QString* why) {
        if (!QFile::exists(path)) return true;
        const QString backup = path + QStringLiteral(".bak");
        QString error;
        if (!tavrixCopyPreviousGeneration(path, backup, &error)) {
            *why = error.startsWith(path + QStringLiteral(": ")) ? error
                                                                  : backup + QStringLiteral(": cópia falhou: ") + error;
            return false;
        }
        return true;
    };
    QString error;
    if (!writeFileAtomicallyInPieces(path, text, &error, keepBackup)) fail(error);
}

void TavrixPresetVault::saveSection(const QString& key, Json items, std::function<void()> done) {
    saveSection(
        key, [items = std::move(items)]() mutable { return std::move(items); }, std::move(done));
}

void TavrixPresetVault::saveSection(const QString& key, std::function<Json()> itemsAtStart, std::function<void()> done,
                                    std::shared_ptr<PreferenceStore> after) {
    serial([this, key, itemsAtStart = std::move(itemsAtStart), done = std::move(done),
            after = std::move(after)](Finished finished) mutable {
        auto items = std::make_shared<Json>(itemsAtStart());
        writeSectionText(
            key,
            [items, after] {
                if (after) after->waitForQueuedWrites();
                auto text = std::make_shared<const std::string>(tavrixCompactJson(*items));
                *items = nullptr;  // the objects go before the file is written
                return text;
            },
            std::move(finished), std::move(done));
    });
}

void TavrixPresetVault::saveSectionOfPreference(const QString& key, std::shared_ptr<PreferenceStore> prefs,
                                                std::function<void()> done) {
    serial([this, key, prefs = std::move(prefs), done = std::move(done)](Finished finished) mutable {
        writeSectionText(
            key,
            [key, prefs] {
                // Behind the preference file: a mirror that landed first would, after a stop
                // between the two, hold a change the file lacks, and the start's merge keeps the
                // file's entries: a replaced preset would come back old beside the new ones.
                prefs->waitForQueuedWrites();
                // The preference's own text, held rather than copied while the file is laid out.
                auto section = prefs->text(key);
                if (!section || section->empty()) return std::make_shared<const std::string>("[]");
                const std::string_view text(*section);
                if (!json_text::isValid(text) || text[text.find_first_not_of(" \t\r\n")] != '[')
                    throw std::runtime_error(key.toStdString() + " is not a JSON array");
                return section;
            },
            std::move(finished), std::move(done));
    });
}

void TavrixPresetVault::writeSectionText(const QString& key, std::function<std::shared_ptr<const std::string>()> sectionText,
                                         Finished finished, std::function<void()> done) {
    state_->noteProgress();
    auto error = std::make_shared<QString>();
    onFileThread(
        [this, key, sectionText = std::move(sectionText), error] {
            try {
                // The other section keeps its fingerprint while the file is the one stamped.
                std::optional<TavrixVaultSectionPrints> prints = tavrixVaultStampOfUntouched(file());
                // The section's old items are passed over: its new text replaces them.
                TavrixVaultText vault = readTextKeeping(key.toStdString(), {}).value_or(TavrixVaultText());
                state_->noteProgress();
                const std::shared_ptr<const std::string> section = sectionText();
                if (prints && key == QLatin1String(kUserPresetsKey)) prints->presets = tavrixVaultSectionPrint(section.get());
                if (prints && key == QLatin1String(kSongBoardsKey)) prints->boards = tavrixVaultSectionPrint(section.get());
                vault.set(key.toStdString(), section);
                writeVaultText(std::move(vault), prints);
            } catch (const std::exception& e) {
                *error = QString::fromUtf8(e.what());
                if (error->isEmpty()) *error = QStringLiteral("?");
                log(QStringLiteral("TAVRIX COFRE: não gravou (%1): %2").arg(key, *error));
            }
        },
        [this, finished = std::move(finished), done = std::move(done), error] {
            noteWrite(*error);
            finished();
            if (done) done();
        });
}

void TavrixPresetVault::keepIndexBehind(std::shared_ptr<PreferenceStore> prefs) {
    // What saves and deletes work from, cut once the first page is up: beside it the cut would
    // take a core the page is being built on. A save before then cuts its own.
    constexpr int kAfterFirstPageMs = 3000;
    QTimer::singleShot(kAfterFirstPageMs, &state_->events, [this, prefs = std::move(prefs)] {
        auto cut = std::make_shared<std::optional<TavrixUserPresetIndex>>();
        onFileThread(
            [prefs, cut] {
                TavrixPreferencePresetsCut current = cutPresetsOf(*prefs);
                if (current.readable) *cut = std::move(current.index);
            },
            [prefs, cut] {
                if (*cut && (*cut)->revision == prefs->revisionOf(QString::fromLatin1(kUserPresetsKey)))
                    TavrixUserPresetShelf::of(*prefs).keep(std::make_shared<TavrixUserPresetIndex>(std::move(**cut)));
            });
    });
}

void TavrixPresetVault::restore(std::shared_ptr<PreferenceStore> prefs, std::function<void(int restored)> done,
                                std::function<void(int restored)> merged) {
    struct State {
        std::shared_ptr<PreferenceStore> prefs;
        QPointer<TavrixUserPresetShelf> shelf;
        std::optional<TavrixVaultText> vault;
        TavrixRestoreMerge merge;
        QString error;
        int count = 0;
        int attempts = 0;
        bool announced = false;
        std::function<void(int)> merged;
        std::future<TavrixPreferencePresetsCut> earlyCut;  // for the first time `work` runs
        bool inSync = false;  // the stamped file holds what the preference holds: nothing to merge
        std::function<void()> work;   // on the vault's thread
        std::function<void()> apply;  // on the UI thread
        // The merge is in (or the restore gave up): pages may read MY PRESETS again.
        void announce() {
            if (std::exchange(announced, true)) return;
            if (shelf) shelf->endRestore();
            if (merged) merged(count);
        }
    };
    auto state = std::make_shared<State>();
    state->prefs = std::move(prefs);
    state->merged = std::move(merged);
    // Pages that read MY PRESETS from now on say it is loading until the merge is in.
    state->shelf = &TavrixUserPresetShelf::of(*state->prefs);
    state->shelf->beginRestore();
    const std::weak_ptr<State> weak = state;

    // The files are read and the merge worked out on the vault's thread.
    state->work = [this, weak] {
        const auto state = weak.lock();
        if (!state) return;
        state->error.clear();
        state->inSync = false;
        try {
            if (const auto stamp = takeStamp()) {
                // The revisions first: a change after them leaves ones the merge no longer matches.
                PreferenceStore& prefs = *state->prefs;
                const QString presetsKey = QString::fromLatin1(kUserPresetsKey), boardsKey = QString::fromLatin1(kSongBoardsKey);
                TavrixRestoreMerge merge;
                merge.presetsRevision = prefs.revisionOf(presetsKey);
                merge.boardsRevision = prefs.revisionOf(boardsKey);
                const auto presets = prefs.text(presetsKey), boards = prefs.text(boardsKey);
                if (tavrixVaultSectionPrint(presets.get()) == stamp->presets && tavrixVaultSectionPrint(boards.get()) == stamp->boards) {
                    state->merge = std::move(merge);
                    state->inSync = true;
                    return;
                }
            }
            state->vault = takeReadAhead();
            TavrixPreferencePresetsCut current =
                state->earlyCut.valid() ? state->earlyCut.get() : cutPresetsOf(*state->prefs);
            if (!state->vault) {
                // Read in pieces, keeping only what may come back: the items the preference lacks
                // (and those it would refuse, to be named in the log). The rest of a collector's
                // file is never held beside the preference's own list.
                std::set<std::string> ids;
                for (const TavrixStoredPreset& entry : current.index.entries) {
                    if (entry.object) ids.insert(entry.idKey);
                }
                std::string wrapped;
                const auto mayComeBack = [&ids, &wrapped](std::string_view element) {
                    wrapped.assign("[").append(element).push_back(']');
                    const TavrixUserPresetIndex one = TavrixUserPresetIndex::build(wrapped, 0);
                    return one.entries.size() != 1 || !one.entries[0].object || ids.count(one.entries[0].idKey) == 0;
                };
                state->vault = readTextKeeping(kUserPresetsKey, mayComeBack).value_or(TavrixVaultText());
            }
            TavrixRestoreMerge merge;
            const TavrixRefusedLog refused = [this](const QString& key, const QString& why) {
                log(QStringLiteral("TAVRIX COFRE: item recusado (%1): %2").arg(key, why));
            };
            PreferenceText boards = copyOfPreference(*state->prefs, QString::fromLatin1(kSongBoardsKey));
            merge.boardsRevision = boards.revision;
            TavrixVaultText& vault = *state->vault;
            const TavrixVaultText::Member* savedPresets = vault.find(kUserPresetsKey);
            mergeTavrixPresets(merge, std::move(current), presetsTextOf(*state->prefs),
                               savedPresets ? savedPresets->value() : std::string_view(), refused,
                               std::exchange(vault.presetsCut, std::nullopt));
            const TavrixVaultText::Member* savedBoards = vault.find(kSongBoardsKey);
            mergeTavrixBoards(merge, boards.text, savedBoards ? savedBoards->value() : std::string_view(), refused);
            // The file's bytes go before the new text is laid out.
            vault.set(kUserPresetsKey, std::string());
            vault.set(kSongBoardsKey, std::string());
            vault.detach();
            state->merge = std::move(merge);
        } catch (const std::exception& e) {
            state->error = QString::fromUtf8(e.what());
            if (state->error.isEmpty()) state->error = QStringLiteral("?");
        }
    };

    serial([this, state, done = std::move(done)](Finished finished) {
        auto end = [finished, done](const std::shared_ptr<State>& state) {
            state->announce();
            finished();
            if (done) done(state->count);
        };
        // Until the preference file has been read, a write into the store would win over the
        // file's own arrays when the read lands, dropping presets the vault does not hold yet.
        if (!state->prefs->isLoaded()) {
            log(QStringLiteral("TAVRIX COFRE: restauração pulada: preferências ainda não lidas (%1)")
                    .arg(state->prefs->filePath()));
            end(state);
            return;
        }
        const std::weak_ptr<State> weak = state;
        state->apply = [this, weak, end] {
            const auto state = weak.lock();
            if (!state) return;
            if (!state->error.isEmpty()) {
                log(QStringLiteral("TAVRIX COFRE: restauração falhou: ") + state->error);
                end(state);
                return;
            }
            std::function<void()> hook;
            {
                std::lock_guard lock(state_->configMutex);
                hook = state_->beforeMergeHook;
            }
            if (hook) hook();
            TavrixRestoreMerge& merge = state->merge;
            PreferenceStore& prefs = *state->prefs;
            if (prefs.revisionOf(QString::fromLatin1(kUserPresetsKey)) != merge.presetsRevision ||
                prefs.revisionOf(QString::fromLatin1(kSongBoardsKey)) != merge.boardsRevision) {
                // The preference changed meanwhile (a save): the merge is worked out again over what
                // it holds now; after a few tries here, where nothing can come between.
                if (++state->attempts < 3) {
                    onFileThread([state] { state->work(); }, [state] { state->apply(); });
                } else {
                    state->work();
                    state->attempts = std::numeric_limits<int>::min();
                    state->apply();
                }
                return;
            }
            if (state->inSync) {
                state->count = 0;
                state->announce();
                state_->noteProgress();
                log(QStringLiteral("TAVRIX COFRE: %1 — 0 item(ns) restaurado(s)").arg(file()));
                keepIndexBehind(state->prefs);
                end(state);
                return;
            }
            // One uninterrupted step on the UI thread, inside the chain: no other read-modify-write
            // of these keys comes between the merge and the preference holding it.
            if (merge.presetsText) prefs.setText(QString::fromLatin1(kUserPresetsKey), std::move(*merge.presetsText));
            if (merge.boardsText) prefs.setText(QString::fromLatin1(kSongBoardsKey), std::move(*merge.boardsText));
            if (merge.index) {
                merge.index->revision = prefs.revisionOf(QString::fromLatin1(kUserPresetsKey));
                TavrixUserPresetShelf::of(prefs).keep(std::move(merge.index));
            }
            state->count = merge.count;
            TavrixVaultText& vault = *state->vault;
            if (!merge.presetsSectionIsPreference) vault.set(kUserPresetsKey, std::move(merge.presetsSection));
            vault.set(kSongBoardsKey, std::move(merge.boardsSection));
            state->announce();
            state_->noteProgress();
            onFileThread(
                [this, state, fromPreference = merge.presetsSectionIsPreference] {
                    try {
                        if (fromPreference) {
                            // Taken here, once the merge is in and off the start's path: the list as the
                            // preference holds it now, held rather than copied.
                            auto section = state->prefs->text(QString::fromLatin1(kUserPresetsKey));
                            if (section && !section->empty()) {
                                state->vault->set(kUserPresetsKey, std::move(section));
                            } else {
                                state->vault->set(kUserPresetsKey, std::string("[]"));
                            }
                        }
                        TavrixVaultText& vault = *state->vault;
                        const auto printOf = [&vault](const char* key) {
                            const TavrixVaultText::Member* m = vault.find(key);
                            const std::string_view value = m ? m->value() : std::string_view();
                            return tavrixTextFingerprintHex(value.empty() ? std::string_view("[]") : value);
                        };
                        const TavrixVaultSectionPrints prints{printOf(kUserPresetsKey), printOf(kSongBoardsKey)};
                        writeVaultTextIfChanged(std::move(vault), prints);
                    } catch (const std::exception& e) {
                        state->error = QString::fromUtf8(e.what());
                        if (state->error.isEmpty()) state->error = QStringLiteral("?");
                    }
                    state->vault.reset();
                },
                [this, state, end] {
                    noteWrite(state->error);
                    if (!state->error.isEmpty()) {
                        log(QStringLiteral("TAVRIX COFRE: restauração falhou: ") + state->error);
                    } else {
                        log(QStringLiteral("TAVRIX COFRE: %1 — %2 item(ns) restaurado(s)")
                                .arg(file())
                                .arg(state->count));
                    }
                    end(state);
                });
        };
        // The preference's list is cut at once, beside the vault's thread, which may still be
        // reading the vault's file ahead; not while a stamp says the file holds the list already.
        bool stamped = false;
        {
            std::lock_guard lock(state_->aheadMutex);
            stamped = state_->aheadStamp.has_value();
        }
        try {
            if (!stamped)
                state->earlyCut = std::async(std::launch::async, [prefs = state->prefs] { return cutPresetsOf(*prefs); });
        } catch (const std::system_error&) {
            // The work cuts it then.
        }
        onFileThread([state] { state->work(); }, [state] { state->apply(); });
    });
}

const Provider<TavrixPresetVault> tavrixPresetVaultProvider(
    "tavrixPresetVaultProvider", ProviderLifetime::keepAlive,
    [](ProviderRef&) { return std::make_shared<TavrixPresetVault>(TavrixPresetVault::defaultDirectory()); });

}  // namespace tavrix
