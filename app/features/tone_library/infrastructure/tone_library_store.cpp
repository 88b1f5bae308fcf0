#include "features/tone_library/infrastructure/tone_library_store.h"

#include "core/files/atomic_file.h"
#include "core/files/previous_generation.h"
#include "core/files/regular_file.h"
#include "core/files/set_aside_file.h"
#include "core/hash/tavrix_file_hash.h"
#include "core/platform/exclusive_file_lock.h"
#include "features/tone_library/domain/tone_index_text.h"
#include "features/tone_library/domain/tone_library_errors.h"
#include "features/tone_library/infrastructure/tone_index_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tavrix {

namespace {

constexpr const char* kIndexFormat = "tavrix-tone-library";

std::string utf8(const QString& text) { return text.toStdString(); }

[[noreturn]] void failed(const QString& path, const QString& reason) {
    throw ToneFileSystemException(utf8(path), utf8(reason));
}

std::filesystem::path fsPath(const QString& path) {
#if defined(_WIN32)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

#if defined(_WIN32)
QString fileNameOf(const std::filesystem::path& path) { return QString::fromStdWString(path.filename().wstring()); }
#endif

void writeNewFileOrThrow(const QString& path, const QByteArray& bytes) {
    QString why;
    if (!tavrix::writeNewFile(path, bytes, &why)) failed(path, why);
}

// Calls `take` with each regular file directly in `folder` (not a link), in listing order; a
// listing error is thrown. The kind comes with the listing where the file system gives it, so a
// folder of 80,000 files costs no call per file.
template <class Take>
void forPlainFilesIn(const QString& folder, Take take) {
    std::error_code error;
    std::filesystem::directory_iterator it(fsPath(folder), error);
    if (error) failed(folder, QString::fromStdString(error.message()));
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code linkError, kindError;
        if (!it->is_symlink(linkError) && !linkError && it->is_regular_file(kindError) && !kindError) take(*it);
    }
    if (error) failed(folder, QString::fromStdString(error.message()));
}

// Regular files directly in `folder`, in listing order; a listing error is thrown.
std::vector<std::filesystem::path> plainFilesIn(const QString& folder) {
    std::vector<std::filesystem::path> out;
    forPlainFilesIn(folder, [&out](const std::filesystem::directory_entry& entry) { out.push_back(entry.path()); });
    return out;
}

std::optional<ToneLibraryStore::Json> readJsonFile(const QString& path) {
    QFile in(path);
    if (!tavrixOpenForReading(in)) return std::nullopt;
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) return std::nullopt;
    ToneLibraryStore::Json value =
        ToneLibraryStore::Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Each item read handed on; the rest counted as unreadable.
class IndexItemRecords : public ToneIndexRecords {
public:
    IndexItemRecords(const std::function<void()>& restart, const ToneLibraryStore::Prepare& prepare,
                     const ToneLibraryStore::Take& take, const ToneLibraryStore::Progress& progress,
                     const ToneLibraryStore::Wanted& wanted)
        : restart_(restart), prepare_(prepare), take_(take), progress_(progress), wanted_(wanted) {}

    int unreadableCount = 0;

    void restart() override {
        unreadableCount = 0;
        restart_();
    }
    bool wanted(const char* text, std::size_t size) override { return !wanted_ || wanted_(std::string_view(text, size)); }
    std::uint8_t prepare(ToneLibraryItem& item) override { return prepare_ ? prepare_(item) : 0; }
    void item(ToneLibraryItem&& item, std::uint8_t note) override { take_(std::move(item), note); }
    void unreadable() override { ++unreadableCount; }
    void progress(qint64 read, qint64 total) override {
        if (progress_) progress_(read, total);
    }

private:
    const std::function<void()>& restart_;
    const ToneLibraryStore::Prepare& prepare_;
    const ToneLibraryStore::Take& take_;
    const ToneLibraryStore::Progress& progress_;
    const ToneLibraryStore::Wanted& wanted_;
};

// A line for what was found in place of one of the library's own files. [any thread]
void logSetAside(const QString& path, const QString& aside) {
    if (aside.isEmpty()) {
        std::fprintf(stderr, "TAVRIX BIBLIOTECA: %s: %s; não foi possível pôr de lado\n", qUtf8Printable(path),
                     kTavrixNotARegularFile);
    } else {
        std::fprintf(stderr, "TAVRIX BIBLIOTECA: %s: %s; posto de lado em %s\n", qUtf8Printable(path),
                     kTavrixNotARegularFile, qUtf8Printable(aside));
    }
}

QByteArray dumpJson(const ToneLibraryStore::Json& value, int indent) {
    // Texts that came in as paths may hold bytes that are not UTF-8; they are written replaced
    // rather than failing the save.
    const std::string text = value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

}  // namespace

QString ToneLibraryLocation::defaultRoot() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(QStringLiteral("tavrix_library"));
}

ToneLibraryStore::ToneLibraryStore(QString root) : root_(std::move(root)), lock_(std::make_unique<ExclusiveFileLock>()) {}

ToneLibraryStore::~ToneLibraryStore() = default;

QString ToneLibraryStore::indexFile() const { return root_ + QStringLiteral("/library.json"); }
QString ToneLibraryStore::backupFile() const { return root_ + QStringLiteral("/library.json.bak"); }
QString ToneLibraryStore::tmpIndex() const { return root_ + QStringLiteral("/library.json.tmp"); }
QString ToneLibraryStore::tmpBackup() const { return tavrixPreviousGenerationTemporary(backupFile()); }
QString ToneLibraryStore::lockFile() const { return root_ + QStringLiteral("/library.lock"); }
QString ToneLibraryStore::originals() const { return root_ + QStringLiteral("/originais"); }
QString ToneLibraryStore::staging() const { return root_ + QStringLiteral("/preparo"); }
QString ToneLibraryStore::removed() const { return root_ + QStringLiteral("/removidos"); }
QString ToneLibraryStore::converted() const { return root_ + QStringLiteral("/convertidos"); }
QString ToneLibraryStore::storedFile(const QString& name) const { return originals() + QLatin1Char('/') + name; }
QString ToneLibraryStore::sidecarFile(const std::string& id) const {
    return originals() + QLatin1Char('/') + QString::fromStdString(id) + QStringLiteral(".json");
}
QString ToneLibraryStore::convertedFile(const QString& name) const { return converted() + QLatin1Char('/') + name; }

void ToneLibraryStore::openAndLock() {
    for (const QString& folder : {root_, originals(), staging(), removed(), converted()}) {
        if (!QDir().mkpath(folder)) failed(folder, QStringLiteral("could not create the folder"));
    }
    std::string why;
    switch (lock_->acquire(utf8(lockFile()), &why)) {
        case ExclusiveFileLock::Outcome::acquired: return;
        case ExclusiveFileLock::Outcome::busy: throw ToneLibraryBusyException();
        case ExclusiveFileLock::Outcome::failed: failed(lockFile(), QString::fromStdString(why));
    }
}

void ToneLibraryStore::close() { lock_->release(); }

bool ToneLibraryStore::isOpen() const { return lock_->held(); }

ToneIndexLoad ToneLibraryStore::loadIndex() const {
    ToneIndexLoad load;
    const IndexRead read = loadIndex([&load] { load.items.clear(); },
                                     [&load](ToneLibraryItem&& item) { load.items.push_back(std::move(item)); });
    load.source = read.source;
    load.unreadable = read.unreadable;
    return load;
}

ToneLibraryStore::IndexRead ToneLibraryStore::loadIndex(const std::function<void()>& restart,
                                                        const std::function<void(ToneLibraryItem&&)>& take) const {
    return loadIndex(restart, {}, [&take](ToneLibraryItem&& item, std::uint8_t) { take(std::move(item)); });
}

ToneLibraryStore::IndexRead ToneLibraryStore::loadIndex(const std::function<void()>& restart, const Prepare& prepare,
                                                        const Take& take, const Progress& progress,
                                                        const Wanted& wanted) const {
    IndexRead read;
    for (const auto& [file, source] : {std::pair{indexFile(), ToneIndexSource::main}, std::pair{backupFile(), ToneIndexSource::backup}}) {
        IndexItemRecords records(restart, prepare, take, progress, wanted);
        if (readToneIndexFile(file, records)) {
            read.source = source;
            read.unreadable = records.unreadableCount;
            return read;
        }
        restart();
    }
    return read;
}

ToneLibraryStore::Json ToneLibraryStore::indexJson(const std::vector<ToneLibraryItem>& items,
                                                   const ToneDateTime& savedAt) {
    Json index = Json::object();
    index["format"] = kIndexFormat;
    index["version"] = 1;
    index["savedAt"] = savedAt.toIso();
    Json list = Json::array();
    for (const ToneLibraryItem& item : items) list.push_back(item.toJson());
    index["items"] = std::move(list);
    return index;
}

void ToneLibraryStore::setAsideSpecialIndexFiles() {
    for (const QString& file : {indexFile(), backupFile()}) {
        if (tavrixPathKind(file) == TavrixPathKind::other) logSetAside(file, tavrixSetAside(file));
    }
}

void ToneLibraryStore::saveIndex(const ToneItems& items) {
    // As writeFileAtomically does, but the text goes to library.json.tmp a piece at a time as it is
    // made: a large index is never held whole. Whatever is under the temporary name is cleared
    // first, and the file is created exclusively, so nothing planted there is written through.
    const QString temporary = tmpIndex();
    QString why;
    if (!tavrixClearTemporaryName(temporary, &why, logSetAside)) failed(temporary, why);
    QFile out(temporary);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        failed(temporary, out.errorString());
    const auto fail = [&](const QString& why) {
        out.close();
        QFile::remove(temporary);
        failed(temporary, why);
    };
    ToneIndexText text(ToneDateTime::now(), [&out](const char* data, qsizetype size) { return out.write(data, size) == size; });
    for (const ToneLibraryItem& item : items) text.add(item);
    text.finish();
    if (text.failed() || !tavrixSyncFile(out)) fail(out.errorString());
    out.close();
    if (onSaveStep) onSaveStep(ToneIndexSaveStep::temporaryWritten);
    // Something put in place of the index since it was read holds no index to keep, and a good
    // backup must not be traded for it.
    setAsideSpecialIndexFiles();
    const TavrixPathKind current = tavrixPathKind(indexFile());
    if (current == TavrixPathKind::regular || current == TavrixPathKind::unreadable) {
        // The index is only ever replaced whole, never written in place, so its backup can be the
        // current index's own file; a collector's index is tens of megabytes, which a copy would
        // read, write and sync at every save.
        if (!tavrixLinkPreviousGeneration(indexFile(), backupFile(), logSetAside) &&
            !tavrixCopyPreviousGeneration(indexFile(), backupFile(), &why, logSetAside)) {
            QFile::remove(temporary);
            failed(indexFile(), why);
        }
    }
    if (onSaveStep) onSaveStep(ToneIndexSaveStep::backupCopied);
    if (!replaceFileDurably(temporary, indexFile())) {
        const int code = errno;
        QFile::remove(temporary);
        failed(indexFile(), QStringLiteral("rename: ") + QString::fromStdString(std::generic_category().message(code)));
    }
}

void ToneLibraryStore::replace(const QString& source, const QString& target) {
    if (replaceFile(source, target)) return;
    // Deleting the target only helps when there is something to put in its place; without the
    // source the target would simply be lost.
    const QFileInfo from(source);
    if (!from.exists() && !from.isSymLink()) failed(source, QStringLiteral("the file to move does not exist"));
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink()) QFile::remove(target);
    if (!replaceFile(source, target)) {
        const int code = errno;
        failed(target, QString::fromStdString(std::generic_category().message(code)));
    }
}

int ToneLibraryStore::cleanStaging() {
    int deleted = 0;
    for (const auto& file : plainFilesIn(staging())) {
        std::error_code error;
        if (std::filesystem::remove(file, error) && !error) ++deleted;
    }
    for (const QString& temporary : {tmpIndex(), tmpBackup()}) {
        std::error_code ignored;
        std::filesystem::remove(fsPath(temporary), ignored);
    }
    return deleted;
}

std::vector<std::string> ToneLibraryStore::sidecarIds() const {
    std::vector<std::string> ids;
    forEachSidecarId([&ids](std::string_view id) { ids.emplace_back(id); });
    return ids;
}

void ToneLibraryStore::forEachSidecarId(const std::function<void(std::string_view id)>& take) const {
    forPlainFilesIn(originals(), [&take](const std::filesystem::directory_entry& entry) {
#if defined(_WIN32)
        const std::string name = utf8(fileNameOf(entry.path()));
#else
        // The name's own bytes: an id is plain ASCII, so nothing that decodes differently can be one.
        const std::string& path = entry.path().native();
        const std::string_view name = std::string_view(path).substr(path.find_last_of('/') + 1);
#endif
        if (name.size() != 69 || !name.ends_with(".json")) return;
        // Only names an id could have: the id becomes part of further paths.
        const std::string_view id = std::string_view(name).substr(0, 64);
        if (isToneItemId(id)) take(id);
    });
}

std::optional<ToneLibraryStore::Json> ToneLibraryStore::readSidecar(const std::string& id) const {
    if (!isToneItemId(id)) return std::nullopt;
    auto value = readJsonFile(sidecarFile(id));
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

void ToneLibraryStore::writeSidecar(const std::string& id, const Json& object) {
    if (!isToneItemId(id)) throw std::invalid_argument("not a library item id: " + id);
    const QString part = staging() + QLatin1Char('/') + QString::fromStdString(id) + QStringLiteral(".json.part");
    writeNewFileOrThrow(part, dumpJson(object, -1));
    replace(part, sidecarFile(id));
}

std::string ToneLibraryStore::hashFile(const QString& file) {
    const TavrixFileHash hashed = tavrixHashFile(file);
    if (!hashed.hex) failed(file, hashed.why);
    return *hashed.hex;
}

std::string ToneLibraryStore::copyAndHash(const QString& source, const QString& target) {
    // The player's file: something put in its place since the analysis is never waited on.
    QFile in(source);
    QString why;
    if (!tavrixOpenForReading(in, &why)) failed(source, why);
    // Created anew: a FIFO left under the name would hold the write, a link would take it elsewhere.
    if (!tavrixClearTemporaryName(target, &why, logSetAside)) failed(target, why);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) failed(target, out.errorString());
    const TavrixFileHash hashed = tavrixHashOpenFile(in, [&](const char* data, qint64 size) {
        if (out.write(data, size) != size) failed(target, out.errorString());
    });
    if (!hashed.hex) failed(source, hashed.why);  // QFile closes `out` on the way out
    if (!tavrixSyncFile(out)) failed(target, out.errorString());
    out.close();
    return *hashed.hex;
}

}  // namespace tavrix
