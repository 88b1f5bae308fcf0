/*
 * Finds the file behind a cabinet id, unpacking it when it is a factory one, and hands its path to
 * the engine. Most operations post a lambda that does the file work on the serial queue and
 * returns a second lambda, which makes the engine call, records the result and answers on the UI
 * thread. The queued lambdas carry a copy of the manager, so they do not depend on the original
 * staying alive. Copies share the same loads object, which keeps the order of requests and the
 * last loaded id.
 */
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"

#include "core/files/atomic_file.h"
#include "core/paths/app_folders.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>

namespace tavrix {

namespace {

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

// The engine call, on the UI thread. A bridge that is gone or disposed loads nothing.
bool loadIntoEngine(const std::weak_ptr<TavrixEngineBridge>& weak, const QString& path) {
    // The lock keeps the bridge alive for the length of the call. An exception from it is logged
    // and turned into false, so the caller still gets its answer.
    const auto bridge = weak.lock();
    if (!bridge || bridge->isDisposed()) return false;
    try {
        return bridge->loadCabinetIrUtf8(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TAVRIX CAB: IR nao carregado (%s): %s\n", qUtf8Printable(path), e.what());
        return false;
    }
}

}  // namespace

TavrixCabinetIrManager::TavrixCabinetIrManager(Options options) : options_(std::move(options)) {
    // From here on options_.loads is never null; the other methods dereference it without a test.
    if (!options_.loads) options_.loads = std::make_shared<TavrixCabinetIrLoads>();
}

void TavrixCabinetIrManager::waitForIdle(ProviderContainer& container) {
    container.read(tavrixCabinetIrLoadsProvider)->waitForIdle();
}

std::shared_ptr<PreferenceStore> TavrixCabinetIrManager::preferences() const {
    return options_.preferences;
}

std::optional<QString> TavrixCabinetIrManager::targetDir() const {
    const QString base = options_.appSupport ? options_.appSupport() : AppFolders::appSupport();
    // An empty base would make the folder "/cabinet_irs", a relative one depends on the working
    // folder: neither is ours to rebuild.
    if (base.isEmpty() || QDir::isRelativePath(base)) return std::nullopt;
    return base + QStringLiteral("/cabinet_irs");
}

std::optional<QString> TavrixCabinetIrManager::ensureTargetDir() const {
    const auto dir = targetDir();
    if (!dir) return std::nullopt;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a directory does not count as a
    // directory and is replaced below. A missing path fails both tests and goes straight to
    // mkpath.
    const auto status = std::filesystem::symlink_status(fsPath(*dir), ec);
    if (!ec && std::filesystem::is_directory(status)) return dir;
    if (!ec && std::filesystem::exists(status)) {
        // A file or a link under the folder's name: replaced, never followed.
        std::filesystem::remove(fsPath(*dir), ec);
        if (ec) return std::nullopt;
    }
    if (!QDir().mkpath(*dir)) return std::nullopt;
    return dir;
}

// Unpacks the entry anew on each call, even when its file is already there. The target name is not
// touched until the complete temporary file has been written.
std::optional<QString> TavrixCabinetIrManager::extractAsset(const TavrixCabinetIr& entry) const {
    const auto dir = ensureTargetDir();
    if (!dir) return std::nullopt;
    QFile asset(QStringLiteral(":/") + entry.assetPath());
    if (!asset.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = asset.readAll();
    const QString target = *dir + QStringLiteral("/") + entry.fileName();
    const QString temporary = target + QStringLiteral(".tmp");
    // Written aside and renamed, so another window loading this file sees the old or the new
    // whole file, never a shortened one.
    std::error_code ec;
    // NewOnly refuses a file that exists, so a temporary left by an interrupted run must go first
    // or the open below would fail.
    std::filesystem::remove(fsPath(temporary), ec);
    QFile out(temporary);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return std::nullopt;
    // Flushing here lets a failure to write out buffered bytes count as a failed write, before the
    // rename can put a short file in place.
    const bool written = out.write(bytes) == bytes.size() && out.flush();
    out.close();
    if (!written || !replaceFile(temporary, target)) {
        QFile::remove(temporary);
        return std::nullopt;
    }
    return target;
}

void TavrixCabinetIrManager::persistSelection(const QString& id) const {
    if (const auto store = preferences()) store->setString(kSelectedKey, id);
}

// Returns the stored text as it is: it may be a library id, an earlier id or an unknown one, and
// the callers resolve it. Without a store or a stored value it is default_cabinet.
QString TavrixCabinetIrManager::selectedId() const {
    const auto store = preferences();
    const auto value = store ? store->getString(kSelectedKey) : std::nullopt;
    return value.value_or(kDefaultId);
}

void TavrixCabinetIrManager::selectIr(std::shared_ptr<TavrixEngineBridge> bridge, std::optional<QString> id,
                                      bool persist, Answer done, QObject* context) const {
    // The queued work holds the bridge weakly, so a pending load does not keep it alive; if it has
    // gone by then, the load answers false.
    std::weak_ptr<TavrixEngineBridge> weak = bridge;
    const auto self = *this;  // stateless: a copy keeps the options for the queued work
    auto answer = [done](bool ok) {
        if (done) done(ok);
    };
    // The dereference below relies on isLibraryId being false when there is no id.
    if (ToneLibraryIrSource::isLibraryId(id)) {
        const QString libraryId = *id;
        options_.loads->post(context, [self, weak, libraryId, persist, answer]() -> std::function<void()> {
            if (const auto path = self.libraryPathFor(libraryId)) {
                return [self, weak, libraryId, path = *path, persist, answer] {
                    const bool ok = loadIntoEngine(weak, path);
                    if (ok) {
                        // The loaded id and the stored choice are updated before the answer runs,
                        // so a callback that reads them sees the new cabinet. If the engine
                        // refuses the file, both stay as they were and no default is tried.
                        self.options_.loads->noteLoaded(libraryId);
                        if (persist) self.persistSelection(libraryId);
                    }
                    answer(ok);
                };
            }
            // The library's file is gone: the default cabinet plays, the choice stays.
            const auto fallback = self.extractAsset(tavrixCabinetIrFind(kDefaultId));
            return [self, weak, fallback, answer] {
                // Even when the default loads, the answer is false, because the requested cabinet
                // did not play. loadedIrId then says default_cabinet while selectedId still gives
                // the stored choice.
                if (fallback && loadIntoEngine(weak, *fallback)) self.options_.loads->noteLoaded(kDefaultId);
                answer(false);
            };
        });
        return;
    }
    // Aliases are resolved before queueing, so the catalogue id is what gets recorded and stored:
    // asking for tavrix_creamback_g12m65 with persist stores tavrix_gb_57_c. An unknown id stores
    // default_cabinet.
    const TavrixCabinetIr entry = tavrixCabinetIrFind(id);
    options_.loads->post(context, [self, weak, entry, persist, answer]() -> std::function<void()> {
        const auto path = self.extractAsset(entry);
        return [self, weak, entry, path, persist, answer] {
            if (!path) {
                answer(false);
                return;
            }
            const bool ok = loadIntoEngine(weak, *path);
            if (ok) {
                self.options_.loads->noteLoaded(entry.id);
                if (persist) self.persistSelection(entry.id);
            }
            answer(ok);
        };
    });
}

void TavrixCabinetIrManager::loadPersistedSelection(std::shared_ptr<TavrixEngineBridge> bridge, Answer done,
                                                    QObject* context) const {
    // The stored choice is read now, not when the queue reaches the work, so a later change to it
    // does not affect this load.
    selectIr(std::move(bridge), selectedId(), false, std::move(done), context);
}

// Works in order: make sure of the folder, delete what does not belong, then unpack the catalogue.
// An error in the first two steps skips the unpacking, but entries already deleted stay deleted.
void TavrixCabinetIrManager::extractAll(Failure done, QObject* context) const {
    const auto self = *this;
    options_.loads->post(context, [self, done]() -> std::function<void()> {
        std::optional<QString> error;
        const auto dir = self.ensureTargetDir();
        if (!dir) {
            // ensureTargetDir fails for two reasons; asking targetDir again tells an unusable base
            // path from a folder that could not be created.
            error = self.targetDir() ? QStringLiteral("pasta dos IRs nao pode ser criada")
                                     : QStringLiteral("pasta de suporte do app invalida");
        } else {
            // Everything but the 15 files goes; a link is removed itself, never followed.
            std::set<QString> keep;
            for (const auto& e : tavrixCabinetIrCatalog()) keep.insert(e.fileName());
            std::error_code ec;
            for (std::filesystem::directory_iterator it(fsPath(*dir), ec), end; !ec && it != end; it.increment(ec)) {
                const QString name = QString::fromStdString(it->path().filename().string());
                // is_regular_file follows links, so the second test is needed: a link named
                // default_cabinet.wav that points to a real file would otherwise be kept. A
                // leftover such as tavrix_gb_606.wav.tmp is regular but not in the set, so it goes
                // too.
                const bool regular = it->is_regular_file(ec) && !it->is_symlink(ec);
                if (regular && keep.count(name)) continue;
                // Kept apart from ec, which drives the loop and is overwritten by the next
                // increment.
                std::error_code removeError;
                std::filesystem::remove_all(it->path(), removeError);
                if (removeError) {
                    error = QStringLiteral("nao removeu ") + name + QStringLiteral(": ") +
                            QString::fromStdString(removeError.message());
                    break;
                }
            }
            // ec reports a failed listing; a removal error found earlier takes precedence.
            if (ec && !error) error = QString::fromStdString(ec.message());
            if (!error) {
                // The results are ignored, so one entry that fails neither stops the others nor
                // becomes an error.
                for (const auto& e : tavrixCabinetIrCatalog()) self.extractAsset(e);
            }
        }
        return [done, error] {
            if (done) done(error);
        };
    });
}

void TavrixCabinetIrManager::pathForId(const std::optional<QString>& id, PathAnswer done, QObject* context) const {
    const auto self = *this;
    const bool library = ToneLibraryIrSource::isLibraryId(id);
    const QString text = id.value_or(QString());
    // Looked up for library ids as well, where the result goes unused; with no id it is the first
    // catalogue entry.
    const TavrixCabinetIr entry = tavrixCabinetIrFind(id);
    options_.loads->post(context, [self, library, text, entry, done]() -> std::function<void()> {
        const auto path = library ? self.libraryPathFor(text) : self.extractAsset(entry);
        return [done, path] {
            if (done) done(path);
        };
    });
}

void TavrixCabinetIrManager::isSelectedIrFileReady(Answer done, QObject* context) const {
    const auto self = *this;
    const QString id = selectedId();
    options_.loads->post(context, [self, id, done]() -> std::function<void()> {
        bool ready = false;
        if (ToneLibraryIrSource::isLibraryId(id)) {
            ready = self.libraryPathFor(id).has_value();
        } else if (const auto dir = self.ensureTargetDir()) {
            // A factory file only has to exist under its resolved name; its content is not
            // checked. ensureTargetDir may still create the folder on the way.
            const QFileInfo info(*dir + QStringLiteral("/") + tavrixCabinetIrFind(id).fileName());
            ready = info.exists() && info.isFile();
        }
        return [done, ready] {
            if (done) done(ready);
        };
    });
}

std::optional<QString> TavrixCabinetIrManager::libraryPathFor(const QString& id) const {
    if (!options_.library) return std::nullopt;
    return options_.library->pathFor(id);
}

QString TavrixCabinetIrManager::displayNameFor(const std::optional<QString>& id) const {
    if (ToneLibraryIrSource::isLibraryId(id)) {
        if (!options_.library) return kLibraryName;
        return options_.library->cachedName(*id).value_or(kLibraryName);
    }
    return tavrixCabinetIrFind(id).name;
}

void TavrixCabinetIrManager::displayNameForAsync(const std::optional<QString>& id,
                                                 std::function<void(QString)> done) const {
    // Factory ids, and library ids when no library is given, are answered before this method
    // returns, so callers must be ready for done to run inside the call.
    if (!ToneLibraryIrSource::isLibraryId(id)) {
        if (done) done(tavrixCabinetIrFind(id).name);
        return;
    }
    if (!options_.library) {
        if (done) done(kLibraryName);
        return;
    }
    // A failed listing names the cabinet as an unknown library one.
    options_.library->nameFor(
        *id, [done](std::optional<QString> name) { if (done) done(name.value_or(kLibraryName)); },
        [done](const QString&) { if (done) done(kLibraryName); });
}

void tavrixApplyPresetCabinetIr(const TavrixCabinetIrManager& manager, std::shared_ptr<TavrixEngineBridge> bridge,
                                const TavrixPresetValues& preset, QObject* context) {
    // Only a preset without a cabinet id falls back to the stored choice. One whose id is neither
    // a library id nor known to the catalogue gets the first catalogue entry instead.
    const QString id = preset.cabinetIrId ? *preset.cabinetIrId : manager.selectedId();
    manager.selectIr(std::move(bridge), id, false, {}, context);
}

}  // namespace tavrix
