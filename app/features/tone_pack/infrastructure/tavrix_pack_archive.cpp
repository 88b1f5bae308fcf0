#include "features/tone_pack/infrastructure/tavrix_pack_archive.h"

#include "core/files/atomic_file.h"
#include "core/files/regular_file.h"
#include "features/tone_library/infrastructure/tone_library_store.h"
#include "features/tone_pack/application/tavrix_pack_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <stdexcept>
#include <utility>

namespace tavrix {

namespace {

// Opens one of the folder's own files through the same gate as the player's files: a FIFO, a
// device or a folder put in its place is refused (with a log line) rather than read, so no read
// waits for a writer or runs on forever.
bool archiveOpen(QFile& file) {
    if (tavrixPathKind(file.fileName()) == TavrixPathKind::missing) return false;
    QString why;
    if (tavrixOpenForReading(file, &why)) return true;
    tavrixPackLog(file.fileName().toStdString() + ": " + why.toStdString());
    return false;
}

// The records a file holds, or nothing when it cannot be read as a list of records.
std::optional<std::vector<TavrixPackImportRecord>> archiveReadRecords(const QString& path) {
    QFile file(path);
    if (!archiveOpen(file)) return std::nullopt;
    try {
        const auto json = TavrixPackJson::parse(file.readAll().toStdString());
        if (!json.is_array()) return std::nullopt;
        std::vector<TavrixPackImportRecord> out;
        for (const auto& element : json) {
            if (auto record = TavrixPackImportRecord::fromJson(element)) out.push_back(std::move(*record));
        }
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Moves a records file that no longer reads out of the way under a name no later write uses, so
// neither the next write nor its ".bak" copy replaces what may still be rescued from it.
bool archiveSetAside(const QString& path, QString* error) {
    const QString stem = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (int n = 1; n <= 100; ++n) {
        const QString candidate = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        if (QFile::exists(candidate)) continue;
        if (QFile::rename(path, candidate)) return true;
    }
    if (error) *error = QStringLiteral("não foi possível pôr de lado ") + path;
    return false;
}

// A real folder under a file's name: a rename cannot replace it, and what it holds is not ours to
// delete.
bool archiveIsFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

}  // namespace

const Provider<const TavrixPackArchive> tavrixPackArchiveProvider(
    "tavrixPackArchiveProvider", ProviderLifetime::keepAlive,
    [](ProviderRef&) { return std::make_shared<const TavrixPackArchive>(ToneLibraryLocation::defaultRoot()); });

TavrixPackArchive::TavrixPackArchive(QString libraryRoot) : libraryRoot_(std::move(libraryRoot)) {}

QString TavrixPackArchive::dir() const { return libraryRoot_ + QStringLiteral("/pacotes"); }

QString TavrixPackArchive::workDir() const {
    return dir() + QStringLiteral("/preparo_") + QString::number(ToneDateTime::now().microsSinceEpoch);
}

QString TavrixPackArchive::recordsPath() const { return dir() + QStringLiteral("/importacoes.json"); }

QString TavrixPackArchive::intentPath() const { return dir() + QStringLiteral("/importacao_em_curso.json"); }

std::vector<TavrixPackImportRecord> TavrixPackArchive::records() const {
    const QString path = recordsPath();
    if (!QFile::exists(path)) return {};
    if (auto main = archiveReadRecords(path)) return std::move(*main);
    return archiveReadRecords(path + QStringLiteral(".bak")).value_or(std::vector<TavrixPackImportRecord>{});
}

void TavrixPackArchive::_saveRecords(const std::vector<TavrixPackImportRecord>& records) const {
    if (!QDir().mkpath(dir())) throw std::runtime_error(dir().toStdString() + ": não foi possível criar a pasta");
    TavrixPackJson list = TavrixPackJson::array();
    for (const auto& record : records) list.push_back(record.toJson());
    const QString path = recordsPath();
    QString error;
    const bool written = writeFileAtomically(
        path, QByteArray::fromStdString(list.dump()), &error, [&path](QString* why) {
            if (!QFile::exists(path)) return true;
            // A good file becomes the ".bak" copy; a damaged one must not replace the good copy.
            if (!archiveReadRecords(path)) return archiveSetAside(path, why);
            const QString backup = path + QStringLiteral(".bak");
            if (archiveIsFolder(backup) && !archiveSetAside(backup, why)) return false;
            QFile::remove(backup + QStringLiteral(".part"));
            if (!QFile::copy(path, backup + QStringLiteral(".part")) ||
                !replaceFile(backup + QStringLiteral(".part"), backup)) {
                if (why) *why = QStringLiteral("não foi possível copiar ") + path;
                return false;
            }
            return true;
        });
    if (!written) throw std::runtime_error(error.toStdString());
}

QString TavrixPackArchive::storedCopyName(const TavrixPackImportRecord& record) {
    std::string id;
    for (const char c : record.packId) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            id.push_back(c);
        }
    }
    if (id.empty()) id = "pacote";
    std::int64_t millis = record.importedAt.microsSinceEpoch / 1000;
    if (record.importedAt.microsSinceEpoch % 1000 < 0) millis -= 1;
    return QString::fromStdString(id) + QLatin1Char('_') + QString::number(millis) + QStringLiteral(".tavrix");
}

void TavrixPackArchive::remember(const TavrixPackImportRecord& record, const QByteArray& packBytes) const {
    if (!QDir().mkpath(dir())) throw std::runtime_error(dir().toStdString() + ": não foi possível criar a pasta");
    QString error;
    const QString copy = dir() + QLatin1Char('/') + storedCopyName(record);
    if (!writeFileAtomically(copy, packBytes, &error)) throw std::runtime_error(error.toStdString());
    auto list = records();
    list.push_back(record);
    _saveRecords(list);
}

void TavrixPackArchive::forget(const TavrixPackImportRecord& record) const {
    auto list = records();
    std::vector<TavrixPackImportRecord> kept;
    for (auto& item : list) {
        if (item.packId == record.packId && item.importedAt == record.importedAt) continue;
        kept.push_back(std::move(item));
    }
    _saveRecords(kept);
}

void TavrixPackArchive::writeIntent(const TavrixPackImportIntent& intent) const {
    if (!QDir().mkpath(dir())) throw std::runtime_error(dir().toStdString() + ": não foi possível criar a pasta");
    if (archiveIsFolder(intentPath())) clearIntent();
    QString error;
    if (!writeFileAtomically(intentPath(), QByteArray::fromStdString(intent.toJson().dump()), &error)) {
        throw std::runtime_error(error.toStdString());
    }
}

std::optional<TavrixPackImportIntent> TavrixPackArchive::readIntent() const {
    QFile file(intentPath());
    if (!archiveOpen(file)) return std::nullopt;
    try {
        return TavrixPackImportIntent::fromJson(TavrixPackJson::parse(file.readAll().toStdString()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool TavrixPackArchive::hasIntent() const {
    return QFileInfo::exists(intentPath()) || QFileInfo(intentPath()).isSymLink();
}

void TavrixPackArchive::clearIntent() const {
    if (!hasIntent()) return;
    const QString path = intentPath();
    // A file, a link, a FIFO holds nothing to keep; a folder in its place is put aside whole.
    if (!archiveIsFolder(path) && QFile::remove(path)) return;
    QString error;
    if (!archiveSetAside(path, &error)) {
        throw std::runtime_error(path.toStdString() + ": não foi possível apagar nem pôr de lado");
    }
    tavrixPackLog(path.toStdString() + ": " + kTavrixNotARegularFile + "; posto de lado");
}

namespace {

// Work folders of imports, and the temporary files of writes that never reached their rename.
QFileInfoList archiveLeftovers(const QString& dir) {
    QFileInfoList out;
    const QDir folder(dir);
    if (!folder.exists()) return out;
    for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = entry.fileName();
        const bool work = name.startsWith(QStringLiteral("preparo_")) && entry.isDir() && !entry.isSymLink();
        const bool temporary = name.endsWith(QStringLiteral(".tmp")) || name.endsWith(QStringLiteral(".part"));
        if (work || temporary) out.push_back(entry);
    }
    return out;
}

}  // namespace

bool TavrixPackArchive::hasLeftovers() const { return !archiveLeftovers(dir()).isEmpty(); }

void TavrixPackArchive::clearLeftovers() const {
    for (const QFileInfo& entry : archiveLeftovers(dir())) {
        if (entry.isDir() && !entry.isSymLink()) {
            QDir(entry.filePath()).removeRecursively();
        } else {
            QFile::remove(entry.filePath());
        }
    }
}

}  // namespace tavrix
