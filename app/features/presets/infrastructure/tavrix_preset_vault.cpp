#include "features/presets/infrastructure/tavrix_preset_vault.h"

#include "core/files/atomic_file.h"
#include "core/files/regular_file.h"
#include "core/paths/app_folders.h"
#include "core/prefs/preference_store.h"
#include "core/queue/serial_queue.h"
#include "features/presets/domain/tavrix_song_board.h"
#include "features/presets/domain/tavrix_user_preset.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

namespace tavrix {

namespace {

using Json = TavrixPresetVault::Json;

const char* const kUserPresetsKey = "tavrix_user_presets_v1";
const char* const kSongBoardsKey = "tavrix_song_boards_v1";

[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

std::optional<Json> parseObject(const QByteArray& text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// The objects of a preference section's JSON array, in order; anything else is an empty list.
Json listOf(const std::optional<QString>& text) {
    Json out = Json::array();
    if (!text || text->isEmpty()) return out;
    const QByteArray bytes = text->toUtf8();
    const Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded() || !value.is_array()) return out;
    for (const auto& element : value) {
        if (element.is_object()) out.push_back(element);
    }
    return out;
}

std::string idKey(const Json& item) {
    const auto it = item.find("id");
    return it == item.end() ? std::string("null") : it->dump();
}

// Whether a vault item may come back into its section: what that section's reader accepts.
bool acceptable(const std::string& key, const Json& item, QString* why) {
    if (!item.is_object()) {
        *why = QStringLiteral("não é um objeto");
        return false;
    }
    if (key == kUserPresetsKey) {
        try {
            (void)TavrixUserPreset::fromJson(item);
            return true;
        } catch (const std::exception& e) {
            *why = QString::fromUtf8(e.what());
            return false;
        }
    }
    try {
        (void)TavrixSongBoard::fromJson(item);
        return true;
    } catch (const std::exception& e) {
        *why = QString::fromUtf8(e.what());
        return false;
    }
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

bool TavrixPresetVault::waitForIdle(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!isIdle()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

std::optional<Json> TavrixPresetVault::read() const {
    const QString path = file();
    if (path.isEmpty()) fail(QStringLiteral("pasta de documentos indisponível"));
    for (const QString& candidate : {path, path + QStringLiteral(".bak")}) {
        QFile f(candidate);
        if (!f.exists()) continue;
        // Only a regular file: a FIFO under the vault's name would hold its thread for good.
        QString why;
        if (!tavrixOpenForReading(f, &why)) fail(candidate + QStringLiteral(": ") + why);
        const QByteArray text = f.readAll();
        if (f.error() != QFileDevice::NoError) fail(candidate + QStringLiteral(": ") + f.errorString());
        if (auto object = parseObject(text)) return object;
    }
    return std::nullopt;
}

void TavrixPresetVault::writeVault(Json vault) const {
    const QString folder = directory();
    if (folder.isEmpty()) fail(QStringLiteral("pasta de documentos indisponível"));
    if (!QDir().mkpath(folder)) fail(QStringLiteral("não foi possível criar ") + folder);
    const QString path = QDir(folder).filePath(QStringLiteral("tavrix_presets.json"));
    vault["version"] = 1;
    vault["savedAt"] = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString();
    const std::string text = vault.dump(1, ' ', false, Json::error_handler_t::replace);

    // The previous generation goes to "<file>.bak" once the new text is safely in "<file>.tmp".
    // The backup is created anew rather than copied over: a link left under its name, dangling or
    // not, would otherwise fail every later write or have the copy land in the file it names.
    const auto keepBackup = [&path](QString* why) {
        if (!QFile::exists(path)) return true;
        QFile current(path);
        QString notOpened;
        if (!tavrixOpenForReading(current, &notOpened)) {
            *why = path + QStringLiteral(": ") + notOpened;
            return false;
        }
        const QByteArray previous = current.readAll();
        if (current.error() != QFileDevice::NoError) {
            *why = path + QStringLiteral(": ") + current.errorString();
            return false;
        }
        const QString backup = path + QStringLiteral(".bak");
        QString error;
        if (!writeNewFile(backup, previous, &error)) {
            *why = backup + QStringLiteral(": cópia falhou: ") + error;
            return false;
        }
        return true;
    };
    QString error;
    if (!writeFileAtomically(path, QByteArray::fromStdString(text), &error, keepBackup)) fail(error);
}

void TavrixPresetVault::saveSection(const QString& key, Json items, std::function<void()> done) {
    saveSection(
        key, [items = std::move(items)]() mutable { return std::move(items); }, std::move(done));
}

void TavrixPresetVault::saveSection(const QString& key, std::function<Json()> itemsAtStart, std::function<void()> done) {
    serial([this, key, itemsAtStart = std::move(itemsAtStart), done = std::move(done)](Finished finished) mutable {
        Json items = itemsAtStart();
        state_->noteProgress();
        auto error = std::make_shared<QString>();
        onFileThread(
            [this, key, items = std::move(items), error]() mutable {
                try {
                    Json vault = read().value_or(Json::object());
                    state_->noteProgress();
                    vault[key.toStdString()] = std::move(items);
                    writeVault(std::move(vault));
                } catch (const std::exception& e) {
                    *error = QString::fromUtf8(e.what());
                    if (error->isEmpty()) *error = QStringLiteral("?");
                    log(QStringLiteral("TAVRIX COFRE: não gravou (%1): %2").arg(key, *error));
                }
            },
            [this, finished, done, error] {
                noteWrite(*error);
                finished();
                if (done) done();
            });
    });
}

void TavrixPresetVault::restore(std::shared_ptr<PreferenceStore> prefs, std::function<void(int restored)> done) {
    serial([this, prefs = std::move(prefs), done = std::move(done)](Finished finished) {
        struct State {
            std::optional<Json> vault;
            QString error;
            int count = 0;
        };
        auto state = std::make_shared<State>();
        auto end = [state, finished, done] {
            finished();
            if (done) done(state->count);
        };
        // Until the preference file has been read, a write into the store would win over the
        // file's own arrays when the read lands, dropping presets the vault does not hold yet.
        if (!prefs->isLoaded()) {
            log(QStringLiteral("TAVRIX COFRE: restauração pulada: preferências ainda não lidas (%1)").arg(prefs->filePath()));
            end();
            return;
        }
        onFileThread(
            [this, state] {
                try {
                    state->vault = read().value_or(Json::object());
                } catch (const std::exception& e) {
                    state->error = QString::fromUtf8(e.what());
                }
            },
            [this, state, end, prefs] {
                if (!state->error.isEmpty()) {
                    log(QStringLiteral("TAVRIX COFRE: restauração falhou: ") + state->error);
                    end();
                    return;
                }
                // The merge is one uninterrupted step on the UI thread, inside the chain: no other
                // read-modify-write of these keys can come between its read and its write.
                try {
                    Json& vault = *state->vault;
                    for (const char* key : {kUserPresetsKey, kSongBoardsKey}) {
                        const QString prefKey = QString::fromLatin1(key);
                        Json current = listOf(prefs->getString(prefKey));
                        std::set<std::string> ids;
                        for (const auto& item : current) ids.insert(idKey(item));
                        const auto saved = vault.find(key);
                        int added = 0;
                        if (saved != vault.end() && saved->is_array()) {
                            for (const auto& item : *saved) {
                                QString why;
                                if (!acceptable(key, item, &why)) {
                                    log(QStringLiteral("TAVRIX COFRE: item recusado (%1): %2").arg(prefKey, why));
                                    continue;
                                }
                                if (!ids.insert(idKey(item)).second) continue;
                                current.push_back(item);
                                ++added;
                            }
                        }
                        if (added > 0) {
                            prefs->setString(prefKey,
                                             QString::fromStdString(current.dump(-1, ' ', false, Json::error_handler_t::replace)));
                        }
                        state->count += added;
                        vault[key] = std::move(current);
                    }
                } catch (const std::exception& e) {
                    log(QStringLiteral("TAVRIX COFRE: restauração falhou: ") + QString::fromUtf8(e.what()));
                    end();
                    return;
                }
                state_->noteProgress();
                onFileThread(
                    [this, state] {
                        try {
                            writeVault(std::move(*state->vault));
                        } catch (const std::exception& e) {
                            state->error = QString::fromUtf8(e.what());
                            if (state->error.isEmpty()) state->error = QStringLiteral("?");
                        }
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
                        end();
                    });
            });
    });
}

const Provider<TavrixPresetVault> tavrixPresetVaultProvider(
    "tavrixPresetVaultProvider", ProviderLifetime::keepAlive,
    [](ProviderRef&) { return std::make_shared<TavrixPresetVault>(TavrixPresetVault::defaultDirectory()); });

}  // namespace tavrix
