/*
 * Keeps a name and a photo path under two preference keys, with the photo itself copied into a
 * folder of its own. savePhoto() writes the copy under a temporary name, renames it, stores the
 * new path and only then deletes the photo it replaces. savePhoto() and removePhoto() both find
 * the old file through loadPhotoPath(), which ignores a path whose file has gone.
 */
#include "features/profile/infrastructure/tavrix_musician_profile_store.h"

#include "core/paths/app_folders.h"
#include "core/prefs/preference_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavrix {

TavrixMusicianProfileStore::TavrixMusicianProfileStore(std::shared_ptr<PreferenceStore> preferences,
                                                       std::function<QString()> supportFolder,
                                                       std::function<qint64()> clockMs)
    : preferences_(std::move(preferences)), supportFolder_(std::move(supportFolder)), clockMs_(std::move(clockMs)) {}

std::shared_ptr<PreferenceStore> TavrixMusicianProfileStore::preferences() const {
    return preferences_;
}

// Only builds the path; savePhoto() is what creates the folder.
QString TavrixMusicianProfileStore::photoFolder() const {
    const QString support = supportFolder_ ? supportFolder_() : AppFolders::appSupport();
    return QDir(support).filePath(kPhotoFolderName);
}

QString TavrixMusicianProfileStore::loadName() const {
    const auto stored = preferences()->getString(kNameKey);
    // Blankness is tested on a trimmed copy, but the stored text is returned as it is.
    if (stored && !stored->trimmed().isEmpty()) return *stored;
    return kDefaultName;
}

void TavrixMusicianProfileStore::saveName(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        preferences()->remove(kNameKey);
    } else {
        preferences()->setString(kNameKey, trimmed);
    }
}

namespace {

// Copies in chunks of up to 65536 bytes, so a large photo is not held whole in memory. Both files
// close on return, which is before savePhoto() renames the copy.
bool musicianCopyInto(const QString& sourcePath, const QString& temporary, QString* error) {
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        if (error) *error = source.errorString();
        return false;
    }
    QFile target(temporary);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = target.errorString();
        return false;
    }
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 16);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError) {
            if (error) *error = source.errorString();
            return false;
        }
        if (target.write(chunk) != chunk.size()) {
            if (error) *error = target.errorString();
            return false;
        }
    }
    // Buffered bytes may fail to reach the disk only here, after every write() has reported
    // success.
    if (!target.flush()) {
        if (error) *error = target.errorString();
        return false;
    }
    return true;
}

}  // namespace

QString TavrixMusicianProfileStore::savePhoto(const QString& sourcePath, QString* error) {
    const QString folder = photoFolder();
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("não foi possível criar a pasta %1").arg(folder);
        return {};
    }
    // Only the file name is searched, so a dot in a folder name does not count. At time 1000,
    // /a.b/Foto.PNG becomes avatar_1000.png, written first as .tmp-avatar_1000.png, while
    // /a.b/foto becomes avatar_1000.
    const QString fileName = QFileInfo(sourcePath).fileName();
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : fileName.mid(dot).toLower();
    const qint64 time = clockMs_ ? clockMs_() : QDateTime::currentMSecsSinceEpoch();
    const QString stem = QStringLiteral("avatar_") + QString::number(time) + extension;
    const QString target = QDir(folder).filePath(stem);
    const QString temporary = QDir(folder).filePath(QStringLiteral(".tmp-") + stem);

    QFile::remove(temporary);
    if (!musicianCopyInto(sourcePath, temporary, error)) {
        QFile::remove(temporary);  // a half copy would only fill the folder
        return {};
    }
    // QFile::rename() does not overwrite, so a file already under this name has to go first.
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        if (error) *error = QStringLiteral("não foi possível renomear %1").arg(temporary);
        QFile::remove(temporary);
        return {};
    }
    const auto previous = loadPhotoPath();
    // The new path is stored first: a crash between the two steps leaves an orphan file, never
    // a key that names a deleted photo.
    preferences()->setString(kPhotoKey, target);
    // The paths are equal when two saves get the same time and extension; without the test the new
    // photo would be deleted.
    if (previous && *previous != target) QFile::remove(*previous);
    return target;
}

std::optional<QString> TavrixMusicianProfileStore::loadPhotoPath() const {
    const auto stored = preferences()->getString(kPhotoKey);
    if (!stored || stored->isEmpty()) return std::nullopt;
    if (!QFileInfo::exists(*stored)) return std::nullopt;
    return stored;
}

void TavrixMusicianProfileStore::removePhoto() {
    // The path is read before its key is removed, since afterwards nothing names the file.
    const auto path = loadPhotoPath();
    preferences()->remove(kPhotoKey);
    if (path) QFile::remove(*path);
}

}  // namespace tavrix
