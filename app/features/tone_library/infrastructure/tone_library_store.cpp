#include "features/tone_library/infrastructure/tone_library_store.h"

#include "core/files/atomic_file.h"
#include "core/files/regular_file.h"
#include "core/hash/tavrix_sha256.h"
#include "core/platform/exclusive_file_lock.h"
#include "features/tone_library/domain/tone_library_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tavrix {

namespace {

constexpr qint64 kChunkBytes = 64 * 1024;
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

QString fileNameOf(const std::filesystem::path& path) {
#if defined(_WIN32)
    return QString::fromStdWString(path.filename().wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.filename().string()));
#endif
}

bool syncFile(QFile& file) {
    if (!file.flush()) return false;
#if defined(_WIN32)
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

void writeNewFileOrThrow(const QString& path, const QByteArray& bytes) {
    QString why;
    if (!tavrix::writeNewFile(path, bytes, &why)) failed(path, why);
}

// Regular files directly in `folder`, in listing order; a listing error is thrown.
std::vector<std::filesystem::path> plainFilesIn(const QString& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code error;
    std::filesystem::directory_iterator it(fsPath(folder), error);
    if (error) failed(folder, QString::fromStdString(error.message()));
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code statusError;
        if (it->symlink_status(statusError).type() == std::filesystem::file_type::regular && !statusError)
            out.push_back(it->path());
    }
    if (error) failed(folder, QString::fromStdString(error.message()));
    return out;
}

std::optional<ToneLibraryStore::Json> readJsonFile(const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) return std::nullopt;
    ToneLibraryStore::Json value =
        ToneLibraryStore::Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

struct IndexRead {
    std::vector<ToneLibraryItem> items;
    int unreadable = 0;
};

// None when the file is not an index of ours; an index with no items is still one.
std::optional<IndexRead> readIndexFile(const QString& path) {
    const auto value = readJsonFile(path);
    if (!value || !value->is_object()) return std::nullopt;
    const auto format = value->find("format");
    if (format == value->end() || !format->is_string() || format->get<std::string>() != kIndexFormat) return std::nullopt;
    const auto items = value->find("items");
    if (items == value->end() || !items->is_array()) return std::nullopt;
    IndexRead read;
    for (const auto& element : *items) {
        auto item = ToneLibraryItem::fromJson(element);
        if (item) {
            read.items.push_back(std::move(*item));
        } else {
            ++read.unreadable;
        }
    }
    return read;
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
    if (auto main = readIndexFile(indexFile())) {
        load.items = std::move(main->items);
        load.unreadable = main->unreadable;
        load.source = ToneIndexSource::main;
    } else if (auto backup = readIndexFile(backupFile())) {
        load.items = std::move(backup->items);
        load.unreadable = backup->unreadable;
        load.source = ToneIndexSource::backup;
    }
    return load;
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

void ToneLibraryStore::saveIndex(const std::vector<ToneLibraryItem>& items) {
    const QByteArray bytes = dumpJson(indexJson(items, ToneDateTime::now()), 1);
    // writeFileAtomically writes and syncs library.json.tmp before this runs, and renames it
    // onto library.json after.
    const BeforeReplace keepPrevious = [this](QString* error) {
        if (onSaveStep) onSaveStep(ToneIndexSaveStep::temporaryWritten);
        if (QFileInfo::exists(indexFile())) {
            QFile current(indexFile());
            if (!current.open(QIODevice::ReadOnly)) {
                *error = indexFile() + QStringLiteral(": ") + current.errorString();
                return false;
            }
            const QByteArray previous = current.readAll();
            if (current.error() != QFileDevice::NoError) {
                *error = indexFile() + QStringLiteral(": ") + current.errorString();
                return false;
            }
            try {
                writeNewFileOrThrow(backupFile(), previous);
            } catch (const ToneFileSystemException& e) {
                *error = QString::fromStdString(e.what());
                return false;
            }
        }
        if (onSaveStep) onSaveStep(ToneIndexSaveStep::backupCopied);
        return true;
    };
    QString error;
    if (!writeFileAtomically(indexFile(), bytes, &error, keepPrevious)) failed(indexFile(), error);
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
    std::error_code ignored;
    std::filesystem::remove(fsPath(tmpIndex()), ignored);
    return deleted;
}

std::vector<std::string> ToneLibraryStore::sidecarIds() const {
    std::vector<std::string> ids;
    for (const auto& file : plainFilesIn(originals())) {
        const std::string name = utf8(fileNameOf(file));
        if (name.size() != 69 || !name.ends_with(".json")) continue;
        // Only names an id could have: the id becomes part of further paths.
        const std::string id = name.substr(0, 64);
        if (isToneItemId(id)) ids.push_back(id);
    }
    return ids;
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
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) failed(file, in.errorString());
    TavrixSha256 hash;
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(chunk.data(), kChunkBytes);
        if (got < 0) failed(file, in.errorString());
        if (got == 0) break;
        hash.update(chunk.constData(), static_cast<std::size_t>(got));
    }
    return TavrixSha256::hex(hash.finish());
}

std::string ToneLibraryStore::copyAndHash(const QString& source, const QString& target) {
    // The player's file: something put in its place since the analysis is never waited on.
    QFile in(source);
    QString why;
    if (!tavrixOpenForReading(in, &why)) failed(source, why);
    if (QFileInfo(target).isSymLink()) QFile::remove(target);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) failed(target, out.errorString());
    TavrixSha256 hash;
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(chunk.data(), kChunkBytes);
        if (got < 0) failed(source, in.errorString());  // QFile closes `out` on the way out
        if (got == 0) break;
        hash.update(chunk.constData(), static_cast<std::size_t>(got));
        if (out.write(chunk.constData(), got) != got) failed(target, out.errorString());
    }
    if (!syncFile(out)) failed(target, out.errorString());
    out.close();
    return TavrixSha256::hex(hash.finish());
}

}  // namespace tavrix
