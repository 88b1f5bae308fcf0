#include "features/tone_library/application/tone_library.h"

#include "core/files/atomic_file.h"
#include "features/tone_library/domain/tone_json.h"
#include "features/tone_library/domain/tone_library_errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_set>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tavrix {

namespace {

constexpr const char* kAnalyzerVersion = "tone-analyzer-1";
constexpr const char* kConverterVersion = "ir-converter-1";
constexpr int kMaxExpandedFiles = 5000;
constexpr int kSaveEvery = 25;
constexpr int kAnalysisBatch = 4;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Runs `task` on the thread of `context`, unless the context is gone by then.
void post(const QPointer<QObject>& context, std::function<void()> task) {
    if (!context) return;
    QMetaObject::invokeMethod(
        context.data(),
        [context, task = std::move(task)] {
            if (context) task();
        },
        Qt::QueuedConnection);
}

bool isFileSystemError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ToneFileSystemException&) {
        return true;
    } catch (const std::filesystem::filesystem_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The operating system's words for a file-system error, else the error's own message.
std::string fileSystemReason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ToneFileSystemException& e) {
        return e.reason().empty() ? e.what() : e.reason();
    } catch (const std::filesystem::filesystem_error& e) {
        return e.code().message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

bool isPlainFile(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

std::filesystem::path fsPath(const QString& path) {
#if defined(_WIN32)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

void removeQuietly(const QString& path) {
    std::error_code ignored;
    std::filesystem::remove(fsPath(path), ignored);
}

QByteArray readWholeFile(const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) throw ToneFileSystemException(path.toStdString(), in.errorString().toStdString());
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        throw ToneFileSystemException(path.toStdString(), in.errorString().toStdString());
    return bytes;
}

std::string lastComponent(const std::string& path) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 44 + 4 × frames, the length of a complete converted copy; none for a frame count no file has.
std::optional<std::int64_t> convertedLength(std::int64_t frames) {
    if (frames < 0 || frames > (std::numeric_limits<std::int64_t>::max() - 44) / 4) return std::nullopt;
    return 44 + 4 * frames;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Items

const ToneLibraryItem* ToneItemMap::find(const std::string& id) const {
    const auto it = at_.find(id);
    return it == at_.end() ? nullptr : &list_[it->second];
}

void ToneItemMap::put(ToneLibraryItem item) {
    const auto it = at_.find(item.id);
    if (it != at_.end()) {
        list_[it->second] = std::move(item);
        return;
    }
    at_.emplace(item.id, list_.size());
    list_.push_back(std::move(item));
}

void ToneItemMap::erase(const std::string& id) {
    const auto it = at_.find(id);
    if (it == at_.end()) return;
    const size_t index = it->second;
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index));
    at_.erase(it);
    for (auto& entry : at_) {
        if (entry.second > index) --entry.second;
    }
}

std::optional<std::string> ToneImportCandidate::blockReason() const {
    if (!analysis.sha256) return std::string("O arquivo não pôde ser lido.");
    if (duplicateId && !restoresCopy) return std::string("Já está na biblioteca.");
    if (analysis.kind == ToneFileKind::unknown) return std::string("Não é um NAM nem um IR.");
    if (analysis.compatibility() == ToneCompatibility::incompatible) return std::string("Incompatível com o motor atual.");
    return std::nullopt;
}

std::string toneText(ToneImportStatus value) {
    switch (value) {
        case ToneImportStatus::imported: return "ToneImportStatus.imported";
        case ToneImportStatus::duplicate: return "ToneImportStatus.duplicate";
        case ToneImportStatus::rejected: return "ToneImportStatus.rejected";
        case ToneImportStatus::failed: return "ToneImportStatus.failed";
    }
    return "ToneImportStatus.failed";
}

// ---------------------------------------------------------------------------------------------
// Worker side

struct ToneLibrary::Shared {
    Shared(const QString& root, ToneLibraryCollaborators fns) : store(root), collaborators(std::move(fns)) {}
    ToneLibraryStore store;
    ToneLibraryCollaborators collaborators;
};

class ToneLibrary::Worker {
public:
    Worker(Shared& shared, ToneItemMap items) : store(shared.store), fns(shared.collaborators), items(std::move(items)) {}

    ToneLibraryStore& store;
    const ToneLibraryCollaborators& fns;
    ToneItemMap items;

    QString storedPath(const ToneLibraryItem& item) const { return store.storedFile(q(item.storedFileName)); }

    void _save() { store.saveIndex(items.list()); }

    std::optional<ToneIrConversion> _convertIr(const std::string& id) {
        const QString source = store.storedFile(q(id + ".wav"));
        if (!isPlainFile(source)) return std::nullopt;
        const QByteArray bytes = readWholeFile(source);
        IrConversionResult result = fns.convertIr ? fns.convertIr(bytes) : IrConversionResult::failed("no converter");
        if (!result.wavBytes) return std::nullopt;
        const QString part = store.staging() + QLatin1Char('/') + q(id) + QStringLiteral(".convertido.part");
        QString why;
        if (!writeNewFile(part, *result.wavBytes, &why)) {
            removeQuietly(part);
            throw ToneFileSystemException(part.toStdString(), why.toStdString());
        }
        ToneLibraryStore::replace(part, store.convertedFile(q(id + ".wav")));
        ToneIrConversion conversion;
        conversion.fileName = id + ".wav";
        conversion.sha256 = QCryptographicHash::hash(*result.wavBytes, QCryptographicHash::Sha256).toHex().toStdString();
        conversion.steps = result.steps;
        conversion.gainDb = result.gainDb;
        conversion.frames = result.frames;
        conversion.sourceSampleRate = result.sourceSampleRate;
        conversion.trimmedMs = result.trimmedMs;
        conversion.truncated = result.truncated;
        conversion.converterVersion = kConverterVersion;
        return conversion;
    }

    bool conversionIsCurrent(const ToneLibraryItem& item) const {
        if (!item.conversion || item.conversion->converterVersion != kConverterVersion) return false;
        const QFileInfo copy(store.convertedFile(q(item.conversion->fileName)));
        const auto wanted = convertedLength(item.conversion->frames);
        return copy.exists() && copy.isFile() && wanted && copy.size() == *wanted;
    }

    int _ensureConversions() {
        int count = 0;
        const std::vector<ToneLibraryItem> snapshot = items.list();
        for (const ToneLibraryItem& item : snapshot) {
            if (item.kind != ToneFileKind::impulseResponse || item.fileStatus != ToneItemFileStatus::ok) continue;
            if (conversionIsCurrent(item)) continue;
            std::optional<ToneIrConversion> conversion;
            try {
                conversion = _convertIr(item.id);
            } catch (...) {
                if (isFileSystemError(std::current_exception())) continue;
                throw;
            }
            ToneLibraryItemChanges changes;
            changes.conversion = std::move(conversion);
            items.put(item.copyWith(changes));
            ++count;
        }
        return count;
    }

    ToneImportOutcome _importOne(const ToneImportCandidate& candidate, bool allowIncompatible);
};

namespace {

ToneImportOutcome outcome(const ToneImportCandidate& c, ToneImportStatus status, std::string message,
                          std::optional<std::string> id = std::nullopt) {
    return ToneImportOutcome{c.sourcePath, status, std::move(message), std::move(id)};
}

constexpr const char* kChangedSinceAnalysis = "O arquivo mudou depois da análise. Analise de novo antes de adicionar.";

}  // namespace

ToneImportOutcome ToneLibrary::Worker::_importOne(const ToneImportCandidate& candidate, bool allowIncompatible) {
    const ToneAnalysis& analysis = candidate.analysis;
    if (!analysis.sha256 || analysis.kind == ToneFileKind::unknown)
        return outcome(candidate, ToneImportStatus::rejected, candidate.blockReason().value_or(std::string()));
    const std::string id = *analysis.sha256;
    const ToneLibraryItem* existing = items.find(id);
    if (existing != nullptr && existing->fileStatus == ToneItemFileStatus::ok)
        return outcome(candidate, ToneImportStatus::duplicate, "Já estava na biblioteca.", id);
    if (analysis.compatibility() == ToneCompatibility::incompatible && !allowIncompatible)
        return outcome(candidate, ToneImportStatus::rejected, "Incompatível com o motor atual (não foi adicionado).");
    // The id names files; a digest of another form cannot be what the copy hashes to.
    if (!isToneItemId(id)) return outcome(candidate, ToneImportStatus::failed, kChangedSinceAnalysis);

    const std::string storedName = id + (analysis.kind == ToneFileKind::nam ? ".nam" : ".wav");
    const std::int64_t micros = ToneDateTime::now().microsSinceEpoch;
    const QString idText = q(id);
    const QString staging = store.staging() + QLatin1Char('/') + idText + QLatin1Char('.') + QString::number(micros) +
                            QStringLiteral(".part");
    try {
        const std::string digest = ToneLibraryStore::copyAndHash(q(candidate.sourcePath), staging);
        if (digest != id) {
            removeQuietly(staging);
            return outcome(candidate, ToneImportStatus::failed, kChangedSinceAnalysis);
        }
        const ToneDateTime time = ToneDateTime::now();
        const std::string originalName = lastComponent(candidate.sourcePath);
        ToneLibraryStore::Json sidecar = ToneLibraryStore::Json::object();
        sidecar["id"] = id;
        sidecar["storedFileName"] = storedName;
        sidecar["originalFileName"] = originalName;
        sidecar["sourcePath"] = candidate.sourcePath;
        sidecar["importedAt"] = time.toIso();
        store.writeSidecar(id, sidecar);

        const QString target = store.storedFile(q(storedName));
        if (isPlainFile(target) && ToneLibraryStore::hashFile(target) == id) {
            removeQuietly(staging);
        } else {
            ToneLibraryStore::replace(staging, target);
        }
        std::optional<ToneIrConversion> conversion;
        if (analysis.kind == ToneFileKind::impulseResponse) conversion = _convertIr(id);

        if (existing != nullptr) {
            ToneLibraryItemChanges changes;
            changes.fileStatus = ToneItemFileStatus::ok;
            changes.updatedAt = time;
            changes.conversion = conversion;
            items.put(existing->copyWith(changes));
            return outcome(candidate, ToneImportStatus::imported, "Cópia restaurada (nome, tags e favoritos mantidos).", id);
        }
        ToneLibraryItem item;
        item.id = id;
        item.kind = analysis.kind;
        item.displayName = ToneLibrary::_defaultDisplayName(originalName, id);
        item.originalFileName = originalName;
        item.sourcePath = candidate.sourcePath;
        item.storedFileName = storedName;
        item.sizeBytes = QFileInfo(target).size();
        item.importedAt = time;
        item.updatedAt = time;
        item.analysis = analysis;
        item.analyzerVersion = kAnalyzerVersion;
        item.fileStatus = ToneItemFileStatus::ok;
        item.conversion = conversion;
        items.put(std::move(item));
        if (analysis.kind == ToneFileKind::impulseResponse && !conversion)
            return outcome(candidate, ToneImportStatus::imported,
                           "Guardado, mas a cópia para o motor não pôde ser feita: este IR não pode ser usado no som.", id);
        if (candidate.sameSoundId)
            return outcome(candidate, ToneImportStatus::imported,
                           "Adicionado. Atenção: parece ter o mesmo som de outro item da biblioteca.", id);
        return outcome(candidate, ToneImportStatus::imported, "Adicionado.", id);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!isFileSystemError(error)) throw;
        // Nothing half-written stays behind in preparo.
        removeQuietly(staging);
        removeQuietly(store.staging() + QLatin1Char('/') + idText + QStringLiteral(".json.part"));
        removeQuietly(store.staging() + QLatin1Char('/') + idText + QStringLiteral(".convertido.part"));
        return outcome(candidate, ToneImportStatus::failed,
                       "Não foi possível copiar (" + fileSystemReason(error) + "). O arquivo original não foi alterado.");
    }
}

// ---------------------------------------------------------------------------------------------
// Opening

struct ToneLibrary::Opened {
    std::shared_ptr<Shared> shared;
    ToneItemMap items;
    ToneLibraryOpenReport report;
};

namespace {

ToneDateTime sidecarDate(const ToneLibraryStore::Json& sidecar, ToneDateTime fallback) {
    const auto* value = tone_json::find(sidecar, "importedAt");
    if (value == nullptr) return fallback;
    const std::string text = value->is_string() ? value->get<std::string>() : value->dump();
    ToneDateTime out;
    return ToneDateTime::tryParse(text, &out) ? out : fallback;
}

}  // namespace

ToneLibrary::ToneLibrary(Opened opened)
    : shared_(std::move(opened.shared)),
      items_(std::make_shared<const ToneItemMap>(std::move(opened.items))),
      report_(opened.report),
      analysisPool_(std::make_unique<QThreadPool>()),
      context_(std::make_unique<QObject>()) {
    analysisPool_->setMaxThreadCount(kAnalysisBatch);
}

ToneLibrary::~ToneLibrary() {
    context_.reset();  // drops every answer still on its way
    analysisPool_.reset();  // waits for running analyses
}

void ToneLibrary::open(const QString& root, ToneLibraryCollaborators collaborators,
                       ToneReply<std::shared_ptr<ToneLibrary>> done) {
    QPointer<QObject> context(new QObject());
    auto shared = std::make_shared<Shared>(root, std::move(collaborators));
    QThreadPool::globalInstance()->start([context, shared, done] {
        auto opened = std::make_shared<Opened>();
        std::exception_ptr error;
        try {
            shared->store.openAndLock();
            try {
                ToneLibraryStore& store = shared->store;
                ToneLibraryOpenReport report;
                report.stagingCleaned = store.cleanStaging();
                ToneIndexLoad load = store.loadIndex();
                report.indexSource = load.source;
                report.unreadable = load.unreadable;
                Worker work(*shared, ToneItemMap());
                for (ToneLibraryItem& item : load.items) work.items.put(std::move(item));

                for (const std::string& id : store.sidecarIds()) {
                    if (work.items.contains(id)) continue;
                    const auto sidecar = store.readSidecar(id);
                    if (!sidecar) continue;
                    const auto storedName = tone_json::optionalText(*sidecar, "storedFileName");
                    // A sidecar is a file anyone can edit: it may only name its own stored copy.
                    if (!storedName || (*storedName != id + ".nam" && *storedName != id + ".wav")) continue;
                    const QString path = store.storedFile(q(*storedName));
                    if (!isPlainFile(path) || ToneLibraryStore::hashFile(path) != id) continue;
                    ToneAnalysis analysis = shared->collaborators.analyze(path);
                    const ToneDateTime now = ToneDateTime::now();
                    ToneLibraryItem item;
                    item.id = id;
                    item.kind = analysis.kind;
                    item.originalFileName = tone_json::optionalText(*sidecar, "originalFileName").value_or(*storedName);
                    item.displayName = _defaultDisplayName(item.originalFileName, id);
                    item.sourcePath = tone_json::text(*sidecar, "sourcePath");
                    item.storedFileName = *storedName;
                    item.sizeBytes = QFileInfo(path).size();
                    item.importedAt = sidecarDate(*sidecar, now);
                    item.updatedAt = now;
                    item.analysis = std::move(analysis);
                    item.analyzerVersion = kAnalyzerVersion;
                    work.items.put(std::move(item));
                    ++report.rebuilt;
                }

                const std::vector<ToneLibraryItem> snapshot = work.items.list();
                for (const ToneLibraryItem& item : snapshot) {
                    const QFileInfo copy(work.storedPath(item));
                    ToneLibraryItemChanges changes;
                    if (!copy.exists()) {
                        changes.fileStatus = ToneItemFileStatus::missing;
                        ++report.missingCopies;
                    } else if (copy.size() != item.sizeBytes) {
                        changes.fileStatus = ToneItemFileStatus::changed;
                    } else {
                        continue;
                    }
                    work.items.put(item.copyWith(changes));
                }

                const int converted = work._ensureConversions();
                if (report.rebuilt > 0 || converted > 0 || report.indexSource == ToneIndexSource::backup) work._save();
                opened->shared = shared;
                opened->items = std::move(work.items);
                opened->report = report;
            } catch (...) {
                shared->store.close();
                throw;
            }
        } catch (...) {
            error = std::current_exception();
        }
        // When nobody is left to take the answer, dropping it drops the store and so the lock.
        post(context, [context, opened, error, done] {
            context->deleteLater();
            if (error) {
                done(ToneResult<std::shared_ptr<ToneLibrary>>::failure(error));
                return;
            }
            std::shared_ptr<ToneLibrary> library(new ToneLibrary(std::move(*opened)));
            done(ToneResult<std::shared_ptr<ToneLibrary>>::success(std::move(library)));
        });
    });
}

std::string ToneLibrary::_defaultDisplayName(const std::string& fileNameOrPath, const std::string& id) {
    QString base = q(lastComponent(fileNameOrPath));
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) base.truncate(dot);
    const QString trimmed = base.trimmed();
    if (trimmed.isEmpty()) return id.substr(0, 12);
    return trimmed.toStdString();
}

// ---------------------------------------------------------------------------------------------
// The queue

template <class T>
void ToneLibrary::answerLater(ToneReply<T> done, ToneResult<T> result) {
    post(QPointer<QObject>(context_.get()), [done = std::move(done), result = std::move(result)] {
        if (done) done(result);
    });
}

template <class T>
void ToneLibrary::_serial(std::function<T(Worker&)> action, ToneReply<T> done) {
    if (closeRequested_) {
        answerLater(std::move(done), ToneResult<T>::failure(std::make_exception_ptr(
                                         std::logic_error("the tone library is closed"))));
        return;
    }
    queue_.push_back([this, action = std::move(action), done = std::move(done)] {
        const QPointer<QObject> context(context_.get());
        std::shared_ptr<Shared> shared = shared_;
        std::shared_ptr<const ToneItemMap> snapshot = items_;
        QThreadPool::globalInstance()->start([this, context, shared, snapshot, action, done] {
            Worker work(*shared, *snapshot);
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value.emplace(action(work));
            } catch (...) {
                error = std::current_exception();
            }
            auto items = std::make_shared<const ToneItemMap>(std::move(work.items));
            post(context, [this, items, value, error, done] {
                // Whatever the action changed before failing stays (a commit keeps its imports).
                items_ = items;
                running_ = false;
                if (done) done(error ? ToneResult<T>::failure(error) : ToneResult<T>::success(*value));
                startNext();
            });
        });
    });
    if (!running_) startNext();
}

void ToneLibrary::startNext() {
    if (running_ || queue_.empty()) return;
    running_ = true;
    auto next = std::move(queue_.front());
    queue_.pop_front();
    next();
}

// ---------------------------------------------------------------------------------------------
// Lookups

void ToneLibrary::setSaveStepObserver(std::function<void(ToneIndexSaveStep)> observer) {
    shared_->store.onSaveStep = std::move(observer);
}

QString ToneLibrary::rootPath() const { return shared_->store.root(); }

QString ToneLibrary::storedPath(const ToneLibraryItem& item) const {
    return shared_->store.storedFile(q(item.storedFileName));
}

std::optional<ToneLibraryItem> ToneLibrary::byId(const std::string& id) const {
    const ToneLibraryItem* item = items_->find(id);
    return item ? std::optional<ToneLibraryItem>(*item) : std::nullopt;
}

std::vector<ToneLibraryItem> ToneLibrary::items() const { return search(ToneLibraryQuery{}); }

std::vector<ToneLibraryItem> ToneLibrary::search(const ToneLibraryQuery& query) const {
    const std::vector<std::string> terms = toneSearchTerms(query);
    std::vector<ToneLibraryItem> out;
    for (const ToneLibraryItem& item : items_->list()) {
        if (toneMatches(item, query, terms)) out.push_back(item);
    }
    toneSort(out, query.sort);
    return out;
}

namespace {

std::vector<std::string> distinct(const std::vector<ToneLibraryItem>& items,
                                  const std::function<void(const ToneLibraryItem&, std::vector<std::string>&)>& take) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::vector<std::string> values;
    for (const ToneLibraryItem& item : items) {
        values.clear();
        take(item, values);
        for (std::string& value : values) {
            if (seen.insert(value).second) out.push_back(std::move(value));
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> ToneLibrary::allTags() const {
    return distinct(items_->list(), [](const ToneLibraryItem& i, auto& out) { out = i.tags; });
}

std::vector<std::string> ToneLibrary::allStyles() const {
    return distinct(items_->list(), [](const ToneLibraryItem& i, auto& out) {
        if (i.style) out.push_back(*i.style);
    });
}

std::vector<std::string> ToneLibrary::allCollections() const {
    return distinct(items_->list(), [](const ToneLibraryItem& i, auto& out) { out = i.collections; });
}

// ---------------------------------------------------------------------------------------------
// Import

namespace {

#if !defined(_WIN32)
using FolderKey = std::pair<std::uint64_t, std::uint64_t>;
std::optional<FolderKey> folderKey(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
    return FolderKey(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino));
}
#else
using FolderKey = std::string;
std::optional<FolderKey> folderKey(const std::filesystem::path& folder) {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(folder, error);
    if (error) return std::nullopt;
    return canonical.string();
}
#endif

QString qPath(const std::filesystem::path& path) {
#if defined(_WIN32)
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

bool takenInFolder(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".nam" || ext == ".wav" || ext == ".wave";
}

class Expansion {
public:
    std::vector<QString> files;

    bool full() const { return files.size() >= static_cast<size_t>(kMaxExpandedFiles); }

    void take(const QString& path) {
        if (full()) return;
        const QFileInfo info(path);
        QString key = info.canonicalFilePath();
        if (key.isEmpty()) key = QDir::cleanPath(info.absoluteFilePath());
        if (seen_.insert(key).second) files.push_back(path);
    }

    // Depth first, in listing order. Links to folders are not followed, so a link back up the
    // tree cannot make the walk endless; a folder met twice under other names is listed once.
    void listFolder(const std::filesystem::path& top) {
        struct Level {
            std::filesystem::directory_iterator it;
        };
        std::vector<Level> stack;
        if (!enter(top, stack)) return;
        while (!stack.empty() && !full()) {
            auto& it = stack.back().it;
            if (it == std::filesystem::directory_iterator()) {
                stack.pop_back();
                continue;
            }
            const std::filesystem::directory_entry entry = *it;
            std::error_code error;
            it.increment(error);
            if (error) it = std::filesystem::directory_iterator();  // ends the listing of that folder
            std::error_code statusError;
            const auto linkStatus = entry.symlink_status(statusError);
            if (statusError) continue;
            if (linkStatus.type() == std::filesystem::file_type::directory) {
                enter(entry.path(), stack);
                continue;
            }
            const bool isLink = linkStatus.type() == std::filesystem::file_type::symlink;
            const auto target = isLink ? entry.status(statusError) : linkStatus;
            if (statusError || target.type() != std::filesystem::file_type::regular) continue;
            if (takenInFolder(entry.path())) take(qPath(entry.path()));
        }
    }

private:
    template <class Stack>
    bool enter(const std::filesystem::path& folder, Stack& stack) {
        const auto key = folderKey(folder);
        if (key && !folders_.insert(*key).second) return false;
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error);
        if (error) return false;
        stack.push_back({std::move(it)});
        return true;
    }

    std::set<QString> seen_;
    std::set<FolderKey> folders_;
};

std::vector<QString> expand(const QStringList& paths) {
    Expansion expansion;
    for (const QString& path : paths) {
        if (expansion.full()) break;
        if (QFileInfo(path).isDir()) {
            expansion.listFolder(fsPath(path));
        } else {
            expansion.take(path);
        }
    }
    return std::move(expansion.files);
}

struct PreviewRun {
    std::vector<QString> files;
    std::vector<std::optional<ToneAnalysis>> analyses;
    std::vector<size_t> others;  // indexes of the files analysed four at a time
    std::vector<size_t> nams;    // then these, one at a time
    size_t nextOther = 0;
    size_t nextNam = 0;
    int pending = 0;
    int done = 0;
    std::exception_ptr error;
};

}  // namespace

void ToneLibrary::preview(const QStringList& paths, ToneReply<std::vector<ToneImportCandidate>> done,
                          Progress onProgress) {
    using Result = ToneResult<std::vector<ToneImportCandidate>>;
    const QPointer<QObject> context(context_.get());
    auto run = std::make_shared<PreviewRun>();
    auto analyze = shared_->collaborators.analyze;
    QThreadPool* pool = analysisPool_.get();

    auto finish = [this, run, done] {
        if (closed_) return;
        if (run->error) {
            done(Result::failure(run->error));
            return;
        }
        std::unordered_map<std::string, std::string> byFingerprint;
        for (const ToneLibraryItem& item : items_->list()) {
            if (item.analysis.contentFingerprint) byFingerprint[*item.analysis.contentFingerprint] = item.id;
        }
        std::unordered_set<std::string> seen;
        std::vector<ToneImportCandidate> candidates;
        candidates.reserve(run->files.size());
        for (size_t i = 0; i < run->files.size(); ++i) {
            ToneImportCandidate c;
            c.sourcePath = run->files[i].toStdString();
            c.analysis = std::move(*run->analyses[i]);
            const auto& sha = c.analysis.sha256;
            if (sha && items_->contains(*sha)) {
                c.duplicateId = *sha;
            } else if (sha) {
                if (!seen.insert(*sha).second) c.duplicateId = *sha;
            }
            if (!c.duplicateId && c.analysis.contentFingerprint) {
                const auto it = byFingerprint.find(*c.analysis.contentFingerprint);
                if (it != byFingerprint.end()) c.sameSoundId = it->second;
            }
            const ToneLibraryItem* dup = c.duplicateId ? items_->find(*c.duplicateId) : nullptr;
            c.restoresCopy = dup != nullptr && dup->fileStatus != ToneItemFileStatus::ok;
            candidates.push_back(std::move(c));
        }
        done(Result::success(std::move(candidates)));
    };

    // Starts the next batch: up to four other files together, then the models one by one.
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, run, context, analyze, pool, onProgress, finish, weakStep = std::weak_ptr(step)] {
        if (closed_) return;
        std::vector<size_t> batch;
        if (run->nextOther < run->others.size()) {
            while (batch.size() < static_cast<size_t>(kAnalysisBatch) && run->nextOther < run->others.size())
                batch.push_back(run->others[run->nextOther++]);
        } else if (run->nextNam < run->nams.size()) {
            batch.push_back(run->nams[run->nextNam++]);
        }
        if (batch.empty()) {
            finish();
            return;
        }
        run->pending = static_cast<int>(batch.size());
        const auto stepNow = weakStep.lock();
        for (size_t index : batch) {
            const QString path = run->files[index];
            pool->start([context, run, analyze, path, index, onProgress, stepNow] {
                std::optional<ToneAnalysis> analysis;
                std::exception_ptr error;
                try {
                    analysis = analyze(path);
                } catch (...) {
                    error = std::current_exception();
                }
                post(context, [run, analysis = std::move(analysis), error, index, onProgress, stepNow]() mutable {
                    if (error) {
                        if (!run->error) run->error = error;
                    } else {
                        run->analyses[index] = std::move(analysis);
                        ++run->done;
                        if (onProgress) onProgress(run->done, static_cast<int>(run->files.size()));
                    }
                    if (--run->pending > 0) return;
                    if (run->error) {
                        // An analysis failed: the rest is not started, and the caller gets the error.
                        run->nextOther = run->others.size();
                        run->nextNam = run->nams.size();
                    }
                    (*stepNow)();
                });
            });
        }
    };

    QThreadPool::globalInstance()->start([context, run, paths, step] {
        std::vector<QString> files;
        std::exception_ptr error;
        try {
            files = expand(paths);
        } catch (...) {
            error = std::current_exception();
        }
        post(context, [run, files = std::move(files), error, step]() mutable {
            run->error = error;
            run->files = std::move(files);
            run->analyses.resize(run->files.size());
            for (size_t i = 0; i < run->files.size(); ++i) {
                if (run->files[i].toLower().endsWith(QStringLiteral(".nam"))) {
                    run->nams.push_back(i);
                } else {
                    run->others.push_back(i);
                }
            }
            if (error) {
                run->nextOther = run->others.size();
                run->nextNam = run->nams.size();
            }
            (*step)();
        });
    });
}

void ToneLibrary::commit(std::vector<ToneImportCandidate> candidates, bool allowIncompatible,
                         ToneReply<std::vector<ToneImportOutcome>> done, Progress onProgress) {
    const QPointer<QObject> context(context_.get());
    auto list = std::make_shared<const std::vector<ToneImportCandidate>>(std::move(candidates));
    _serial<std::vector<ToneImportOutcome>>(
        [list, allowIncompatible, context, onProgress](Worker& work) {
            std::vector<ToneImportOutcome> outcomes;
            int sinceSave = 0;
            const int total = static_cast<int>(list->size());
            for (int i = 0; i < total; ++i) {
                outcomes.push_back(work._importOne((*list)[static_cast<size_t>(i)], allowIncompatible));
                if (outcomes.back().status == ToneImportStatus::imported && ++sinceSave == kSaveEvery) {
                    work._save();
                    sinceSave = 0;
                }
                if (onProgress) post(context, [onProgress, i, total] { onProgress(i + 1, total); });
            }
            if (sinceSave > 0) work._save();
            return outcomes;
        },
        std::move(done));
}

// ---------------------------------------------------------------------------------------------
// Entries

namespace {

[[noreturn]] void notFound() { throw ToneLibraryException("Item não encontrado."); }

std::optional<std::string> trimmedOrNone(const std::string& text) {
    const QString trimmed = q(text).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.toStdString();
}

}  // namespace

void ToneLibrary::_update(const std::string& id, std::function<void(ToneLibraryItem&)> edit,
                          ToneReply<ToneLibraryItem> done) {
    _serial<ToneLibraryItem>(
        [id, edit = std::move(edit)](Worker& work) {
            const ToneLibraryItem* current = work.items.find(id);
            if (current == nullptr) notFound();
            ToneLibraryItem copy = *current;
            edit(copy);
            copy.updatedAt = ToneDateTime::now();
            // Saved before it replaces the item, so an edit whose save fails changes nothing.
            ToneItemMap next = work.items;
            next.put(copy);
            work.store.saveIndex(next.list());
            work.items = std::move(next);
            return copy;
        },
        std::move(done));
}

void ToneLibrary::setFavorite(const std::string& id, bool value, ToneReply<ToneLibraryItem> done) {
    _update(id, [value](ToneLibraryItem& item) { item.favorite = value; }, std::move(done));
}

void ToneLibrary::rename(const std::string& id, const std::string& name, ToneReply<ToneLibraryItem> done) {
    const ToneNameCheck check = toneCleanDisplayName(name);
    if (!check.name) {
        answerLater(std::move(done),
                    ToneResult<ToneLibraryItem>::failure(std::make_exception_ptr(ToneLibraryException(*check.error))));
        return;
    }
    _update(id, [cleaned = *check.name](ToneLibraryItem& item) { item.displayName = cleaned; }, std::move(done));
}

void ToneLibrary::setNotes(const std::string& id, const std::string& text, ToneReply<ToneLibraryItem> done) {
    _update(id, [value = trimmedOrNone(text)](ToneLibraryItem& item) { item.notes = value; }, std::move(done));
}

void ToneLibrary::setStyle(const std::string& id, const std::string& text, ToneReply<ToneLibraryItem> done) {
    _update(id, [value = trimmedOrNone(text)](ToneLibraryItem& item) { item.style = value; }, std::move(done));
}

void ToneLibrary::setTags(const std::string& id, const std::vector<std::string>& tags, ToneReply<ToneLibraryItem> done) {
    _update(id, [tags](ToneLibraryItem& item) { item.tags = toneNormalizeLabels(tags); }, std::move(done));
}

void ToneLibrary::addToCollection(const std::string& id, const std::string& name, ToneReply<ToneLibraryItem> done) {
    _update(
        id,
        [name](ToneLibraryItem& item) {
            std::vector<std::string> labels = item.collections;
            labels.push_back(name);
            item.collections = toneNormalizeLabels(labels);
        },
        std::move(done));
}

void ToneLibrary::removeFromCollection(const std::string& id, const std::string& name,
                                       ToneReply<ToneLibraryItem> done) {
    const QString key = q(name).trimmed().toLower();
    _update(
        id,
        [key](ToneLibraryItem& item) {
            std::vector<std::string> kept;
            for (const std::string& collection : item.collections) {
                if (q(collection).toLower() != key) kept.push_back(collection);
            }
            item.collections = std::move(kept);
        },
        std::move(done));
}

void ToneLibrary::verifyIntegrity(ToneReply<IntegrityCounts> done) {
    _serial<IntegrityCounts>(
        [](Worker& work) {
            int ok = 0, missing = 0, changed = 0;
            const std::vector<ToneLibraryItem> snapshot = work.items.list();
            for (const ToneLibraryItem& item : snapshot) {
                ToneItemFileStatus status = ToneItemFileStatus::missing;
                const QString path = work.storedPath(item);
                if (QFileInfo::exists(path)) {
                    status = ToneLibraryStore::hashFile(path) == item.id ? ToneItemFileStatus::ok : ToneItemFileStatus::changed;
                }
                (status == ToneItemFileStatus::ok ? ok : status == ToneItemFileStatus::missing ? missing : changed)++;
                ToneLibraryItemChanges changes;
                changes.fileStatus = status;
                if (item.conversion) {
                    const QString copy = work.store.convertedFile(q(item.conversion->fileName));
                    if (!isPlainFile(copy) || ToneLibraryStore::hashFile(copy) != item.conversion->sha256)
                        changes.conversion = std::optional<ToneIrConversion>();
                }
                work.items.put(item.copyWith(changes));
            }
            if (work._ensureConversions() > 0) work._save();
            return IntegrityCounts{{ToneItemFileStatus::ok, ok},
                                   {ToneItemFileStatus::missing, missing},
                                   {ToneItemFileStatus::changed, changed}};
        },
        std::move(done));
}

void ToneLibrary::reanalyze(const std::string& id, ToneReply<ToneLibraryItem> done) {
    _serial<ToneLibraryItem>(
        [id](Worker& work) {
            const ToneLibraryItem* found = work.items.find(id);
            if (found == nullptr) notFound();
            const ToneLibraryItem current = *found;
            if (current.fileStatus == ToneItemFileStatus::missing)
                throw ToneLibraryException("A cópia guardada não foi encontrada. Importe o arquivo de novo.");
            ToneLibraryItemChanges changes;
            changes.analysis = work.fns.analyze(work.storedPath(current));
            changes.analyzerVersion = std::string(kAnalyzerVersion);
            changes.updatedAt = ToneDateTime::now();
            if (current.kind == ToneFileKind::impulseResponse) changes.conversion = work._convertIr(id);
            ToneLibraryItem copy = current.copyWith(changes);
            work.items.put(copy);
            work._save();
            return copy;
        },
        std::move(done));
}

void ToneLibrary::reanalyzeOutdated(const std::string& profileId, ToneReply<int> done) {
    _serial<int>(
        [profileId](Worker& work) {
            int count = 0;
            const std::vector<ToneLibraryItem> snapshot = work.items.list();
            for (const ToneLibraryItem& item : snapshot) {
                if (item.fileStatus != ToneItemFileStatus::ok) continue;
                if (item.analyzerVersion == kAnalyzerVersion && item.analysis.engineProfileId == profileId) continue;
                ToneLibraryItemChanges changes;
                changes.analysis = work.fns.analyze(work.storedPath(item));
                changes.analyzerVersion = std::string(kAnalyzerVersion);
                changes.updatedAt = ToneDateTime::now();
                work.items.put(item.copyWith(changes));
                ++count;
            }
            if (count > 0) work._save();
            return count;
        },
        std::move(done));
}

void ToneLibrary::remove(const std::string& id, ToneReply<ToneNothing> done) {
    _serial<ToneNothing>(
        [id](Worker& work) {
            const ToneLibraryItem* found = work.items.find(id);
            if (found == nullptr) notFound();
            std::string stamp;
            for (const char c : ToneDateTime::now().toIso()) {
                if (c >= '0' && c <= '9' && stamp.size() < 14) stamp.push_back(c);
            }
            struct Move {
                QString file;
                const char* folder;
                QString name;
            };
            std::vector<Move> moves{{work.storedPath(*found), "originais", q(found->storedFileName)},
                                    {work.store.sidecarFile(id), "originais", q(id + ".json")}};
            if (found->conversion)
                moves.push_back({work.store.convertedFile(q(found->conversion->fileName)), "convertidos",
                                 q(found->conversion->fileName)});
            for (const Move& move : moves) {
                const QFileInfo info(move.file);
                if (!info.exists() && !info.isSymLink()) continue;
                ToneLibraryStore::replace(move.file, work.store.removed() + QLatin1Char('/') + q(stamp) +
                                                         QLatin1Char('_') + QLatin1String(move.folder) +
                                                         QLatin1Char('_') + move.name);
            }
            work.items.erase(id);
            work._save();
            return ToneNothing{};
        },
        std::move(done));
}

void ToneLibrary::close(ToneReply<ToneNothing> done) {
    _serial<ToneNothing>(
        [](Worker& work) {
            work.store.close();
            return ToneNothing{};
        },
        [this, done = std::move(done)](ToneResult<ToneNothing> result) {
            closed_ = true;
            if (done) done(std::move(result));
        });
    closeRequested_ = true;
}

}  // namespace tavrix
