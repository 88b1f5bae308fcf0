/*
 * Does the library's blocking file work: it copies picked files in under the id their bytes hash
 * to, makes the engine copy of impulse responses, and finds the engine copies that need making
 * again. Stored files and engine copies are written in the staging folder first and put in place
 * by the store's replace. An import places the stored file before converting it, because the
 * conversion reads that copy. Changes go into the worker's own item map and reach the index only
 * through _save. The shared helpers translate paths between Qt and the standard library and bring
 * answers back to the application's thread.
 */
#include "features/tone_library/application/tone_library_worker.h"

#include "core/files/atomic_file.h"
#include "core/files/regular_file.h"
#include "core/hash/tavrix_sha256.h"
#include "features/tone_library/domain/tone_library_errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <cstdint>
#include <limits>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrix {

namespace tone_library_internal {

QString q(const std::string& text) { return QString::fromStdString(text); }

// beforeAnswer runs at once on the calling thread; only `task` is queued. The queued connection
// makes the task wait for the event loop even when post is called on the application's own thread,
// so it does not run inside this call.
void post(const std::function<void()>& beforeAnswer, std::function<void()> task) {
    if (beforeAnswer) beforeAnswer();
    // The application object outlives every library; without one no answer can be taken.
    QObject* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

void post(const std::function<void()>& beforeAnswer, const std::weak_ptr<const int>& alive,
          std::function<void()> task) {
    post(beforeAnswer, [alive, task = std::move(task)] {
        if (alive.lock()) task();
    });
}

// encodeName gives the bytes the system uses for file names, which toStdString on the QString
// itself would not promise.
std::filesystem::path fsPath(const QString& path) {
#if defined(_WIN32)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// "/a/b.wav" gives "b.wav", a name without a separator comes back whole, and a path ending in one
// gives an empty string. On Windows both separators count.
std::string lastComponent(const std::string& path) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ToneFolderFiles::ToneFolderFiles(QString folder) : folder_(std::move(folder)) {
#if !defined(_WIN32)
    // The folder is opened once and each lookup is made relative to it. If opening fails, fd_ is
    // negative and find() goes by full path instead.
    fd_ = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

ToneFolderFiles::~ToneFolderFiles() {
#if !defined(_WIN32)
    if (fd_ >= 0) ::close(fd_);
#endif
}

ToneFolderFiles::Found ToneFolderFiles::find(const std::string& name) const {
    Found found;
#if !defined(_WIN32)
    if (fd_ >= 0) {
        struct stat info {};
        // The flag 0 follows links. A failure of whatever kind, not just a missing file, is
        // answered as not existing.
        if (::fstatat(fd_, name.c_str(), &info, 0) != 0) return found;
        found.exists = true;
        found.regular = S_ISREG(info.st_mode);
        found.size = static_cast<qint64>(info.st_size);
        return found;
    }
#endif
    const QFileInfo info(folder_ + QLatin1Char('/') + q(name));
    found.exists = info.exists();
    found.regular = found.exists && info.isFile();
    found.size = found.exists ? info.size() : 0;
    return found;
}

}  // namespace tone_library_internal

using namespace tone_library_internal;

namespace {

// Stored in each conversion and compared by conversionIsCurrent. Changing it makes every earlier
// engine copy out of date, so _ensureConversions makes them again.
constexpr const char* kConverterVersion = "ir-converter-1";

// Rethrowing is how the type behind an exception_ptr is found; the pointer must not be null.
// Callers use the answer to tell a problem with one file, which they absorb, from errors they must
// pass on.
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

// A missing file is no error here, so cleanup can name files that may never have been made, and a
// failed removal does not replace the error being handled.
void removeQuietly(const QString& path) {
    std::error_code ignored;
    std::filesystem::remove(fsPath(path), ignored);
}

QByteArray readWholeFile(const QString& path) {
    QFile in(path);
    QString why;
    if (!tavrixOpenForReading(in, &why)) throw ToneFileSystemException(path.toStdString(), why.toStdString());
    QByteArray bytes = in.readAll();
    // readAll returns whatever it got before a failure, so without this check a partly read file
    // would pass for the whole one.
    if (in.error() != QFileDevice::NoError)
        throw ToneFileSystemException(path.toStdString(), in.errorString().toStdString());
    return bytes;
}

// 44 + 4 × frames, the length of a complete converted copy; none for a frame count no file has.
std::optional<std::int64_t> convertedLength(std::int64_t frames) {
    // The upper bound is what keeps 44 + 4 * frames from overflowing; 48000 frames give 192044
    // bytes.
    if (frames < 0 || frames > (std::numeric_limits<std::int64_t>::max() - 44) / 4) return std::nullopt;
    return 44 + 4 * frames;
}

ToneImportOutcome outcome(const ToneImportCandidate& c, ToneImportStatus status, std::string message,
                          std::optional<std::string> id = std::nullopt) {
    return ToneImportOutcome{c.sourcePath, status, std::move(message), std::move(id)};
}

constexpr const char* kChangedSinceAnalysis = "O arquivo mudou depois da análise. Analise de novo antes de adicionar.";

}  // namespace

// store and fns refer into `shared`, which must outlive the worker. The item map is the worker's
// own.
ToneLibrary::Worker::Worker(Shared& shared, ToneItemMap items)
    : store(shared.store), fns(shared.collaborators), items(std::move(items)) {}

QString ToneLibrary::Worker::storedPath(const ToneLibraryItem& item) const {
    return store.storedFile(q(item.storedFileName));
}

// _importOne and _ensureConversions do not call this, so their changes stay in memory until a
// caller saves. The flag is set first and therefore stays set if saving throws.
void ToneLibrary::Worker::_save() {
    catalogueChanged = true;
    store.saveIndex(items.list());
}

// Works from the stored "<id>.wav", which must already be in place. Returns nullopt when that file
// is missing, no converter is set or the converter gives no bytes; file trouble is thrown instead.
std::optional<ToneIrConversion> ToneLibrary::Worker::_convertIr(const std::string& id) {
    const QString source = store.storedFile(q(id + ".wav"));
    if (!tavrixIsRegularFile(source)) return std::nullopt;
    const QByteArray bytes = readWholeFile(source);
    IrConversionResult result = fns.convertIr ? fns.convertIr(bytes) : IrConversionResult::failed("no converter");
    if (!result.wavBytes) return std::nullopt;
    const QString part = store.staging() + QLatin1Char('/') + q(id) + QStringLiteral(".convertido.part");
    QString why;
    if (!writeNewFile(part, *result.wavBytes, &why)) {
        removeQuietly(part);
        throw ToneFileSystemException(part.toStdString(), why.toStdString());
    }
    // The finished file takes its final name only now, so a failed write leaves the previous
    // engine copy as it was.
    ToneLibraryStore::replace(part, store.convertedFile(q(id + ".wav")));
    ToneIrConversion conversion;
    conversion.fileName = id + ".wav";
    conversion.sha256 = TavrixSha256::hexOf(result.wavBytes->constData(), static_cast<std::size_t>(result.wavBytes->size()));
    conversion.steps = result.steps;
    conversion.gainDb = result.gainDb;
    conversion.frames = result.frames;
    conversion.sourceSampleRate = result.sourceSampleRate;
    conversion.trimmedMs = result.trimmedMs;
    conversion.truncated = result.truncated;
    conversion.converterVersion = kConverterVersion;
    return conversion;
}

// Current means made by this converter version and present as a regular file of exactly the
// expected length: for 1000 frames, 4044 bytes. The copy is not read or hashed, which keeps the
// check cheap over a whole library.
bool ToneLibrary::Worker::conversionIsCurrent(const ToneLibraryItem& item, const ToneFolderFiles& converted) const {
    if (!item.conversion || item.conversion->converterVersion != kConverterVersion) return false;
    const ToneFolderFiles::Found copy = converted.find(item.conversion->fileName);
    const auto wanted = convertedLength(item.conversion->frames);
    return copy.regular && wanted && copy.size == *wanted;
}

bool ToneLibrary::Worker::conversionDue(const ToneLibraryItem& item, const ToneFolderFiles& converted) const {
    return item.kind == ToneFileKind::impulseResponse && item.fileStatus == ToneItemFileStatus::ok &&
           !conversionIsCurrent(item, converted);
}

int ToneLibrary::Worker::_ensureConversions(const std::unordered_set<std::string>* due) {
    // Null and empty mean opposite things: null looks at every item, an empty set at none.
    if (due != nullptr && due->empty()) return 0;
    int count = 0;
    // The loop runs over a list taken beforehand because put changes `items` inside it.
    const ToneItems snapshot = items.list();
    const ToneFolderFiles converted(store.converted());
    for (const ToneLibraryItem& item : snapshot) {
        if (due != nullptr && due->count(item.id) == 0) continue;
        if (!conversionDue(item, converted)) continue;
        std::optional<ToneIrConversion> conversion;
        try {
            conversion = _convertIr(item.id);
        } catch (...) {
            // A file error passes over this one item, which is left unchanged and so stays due.
            // Other errors end the loop, with the items already put still in the map.
            if (isFileSystemError(std::current_exception())) continue;
            throw;
        }
        ToneLibraryItemChanges changes;
        changes.conversion = std::move(conversion);
        items.put(item.copyWith(changes));
        // A conversion that came back as nullopt is put and counted too, so the result is the
        // number of items processed, not of engine copies made.
        ++count;
    }
    return count;
}

// The checks run in order: no usable analysis, already stored, incompatible. An incompatible file
// that is already stored intact is thus reported as a duplicate. File-system errors after the
// checks become a failed outcome; other errors are thrown to the caller.
ToneImportOutcome ToneLibrary::Worker::_importOne(const ToneImportCandidate& candidate, bool allowIncompatible) {
    const ToneAnalysis& analysis = candidate.analysis;
    if (!analysis.sha256 || analysis.kind == ToneFileKind::unknown)
        return outcome(candidate, ToneImportStatus::rejected, candidate.blockReason().value_or(std::string()));
    const std::string id = *analysis.sha256;
    const ToneLibraryItem* existing = items.find(id);
    // An item whose file is not ok goes on, and the import then restores its copy.
    if (existing != nullptr && existing->fileStatus == ToneItemFileStatus::ok)
        return outcome(candidate, ToneImportStatus::duplicate, "Já estava na biblioteca.", id);
    if (analysis.compatibility() == ToneCompatibility::incompatible && !allowIncompatible)
        return outcome(candidate, ToneImportStatus::rejected, "Incompatível com o motor atual (não foi adicionado).");
    // The id names files; a digest of another form cannot be what the copy hashes to.
    if (!isToneItemId(id)) return outcome(candidate, ToneImportStatus::failed, kChangedSinceAnalysis);

    // Every impulse response is stored as ".wav", even when picked as ".wave", because _convertIr
    // looks for that name.
    const std::string storedName = id + (analysis.kind == ToneFileKind::nam ? ".nam" : ".wav");
    const std::int64_t micros = ToneDateTime::now().microsSinceEpoch;
    const QString idText = q(id);
    // The time in the name keeps this attempt apart from a leftover of an earlier attempt at the
    // same id.
    const QString staging = store.staging() + QLatin1Char('/') + idText + QLatin1Char('.') + QString::number(micros) +
                            QStringLiteral(".part");
    try {
        const std::string digest = ToneLibraryStore::copyAndHash(q(candidate.sourcePath), staging);
        // The source may have changed between preview and import. Hashing the copied bytes makes
        // sure that what is stored under the id is what was analysed.
        if (digest != id) {
            removeQuietly(staging);
            return outcome(candidate, ToneImportStatus::failed, kChangedSinceAnalysis);
        }
        // One time serves the sidecar, importedAt and updatedAt, so they agree.
        const ToneDateTime time = ToneDateTime::now();
        const std::string originalName = lastComponent(candidate.sourcePath);
        ToneLibraryStore::Json sidecar = ToneLibraryStore::Json::object();
        sidecar["id"] = id;
        sidecar["storedFileName"] = storedName;
        sidecar["originalFileName"] = originalName;
        sidecar["sourcePath"] = candidate.sourcePath;
        sidecar["importedAt"] = time.toIso();
        // Written before the stored file is put in place, so an error here ends the import without
        // touching the target.
        store.writeSidecar(id, sidecar);

        const QString target = store.storedFile(q(storedName));
        // An existing file is kept only if its bytes still hash to the id; a damaged one is
        // replaced. An import that failed later on, during conversion, can therefore be repeated
        // and finds its stored file ready.
        if (tavrixIsRegularFile(target) && ToneLibraryStore::hashFile(target) == id) {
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
            // copyWith builds the new item from `existing` before put changes the map, and
            // `existing` is not used afterwards.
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
        // A conversion that gives nothing does not undo the import: the item stays in the library
        // and the message says so. This comes before the same-sound notice, so only this message
        // is given when both apply.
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
        // The error may have come from any step above, so each possible leftover is removed by
        // name, whether or not it was made.
        removeQuietly(store.staging() + QLatin1Char('/') + idText + QStringLiteral(".json.part"));
        removeQuietly(store.staging() + QLatin1Char('/') + idText + QStringLiteral(".convertido.part"));
        return outcome(candidate, ToneImportStatus::failed,
                       "Não foi possível copiar (" + fileSystemReason(error) + "). O arquivo original não foi alterado.");
    }
}

}  // namespace tavrix
