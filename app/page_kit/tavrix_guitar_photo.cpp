/*
 * Keeps one picture of the player's guitar as a file in a folder and tells listeners when its path
 * changes. ensureLoaded() looks for a saved photo once, pick() replaces it with a copy of a chosen
 * image, and reset() deletes it. All three end in setFile(), which holds the current path and
 * emits the signal. pick() and reset() also set the loaded flag, so a later ensureLoaded() cannot
 * override their result.
 */
#include "page_kit/tavrix_guitar_photo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <stdexcept>

namespace tavrix {

namespace {

// The photo files directly in `folder`: plain files (no links) named "minha_guitarra…".
QFileInfoList savedPhotos(const QString& folder) {
    QFileInfoList out;
    const QDir dir(folder);
    if (!dir.exists()) return out;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (info.isSymLink() || !info.isFile()) continue;
        // pick() must name its photos with this prefix, or they would be neither found nor cleaned
        // up.
        if (info.fileName().startsWith(QStringLiteral("minha_guitarra"))) out.push_back(info);
    }
    return out;
}

}  // namespace

const Provider<TavrixMyGuitarPhoto> tavrixMyGuitarPhotoProvider(
    "tavrixMyGuitarPhotoProvider", ProviderLifetime::keepAlive,
    [](ProviderRef&) { return std::make_shared<TavrixMyGuitarPhoto>(TavrixMyGuitarPhoto::defaultDirectory()); });

TavrixMyGuitarPhoto::TavrixMyGuitarPhoto(QString directory, Chooser chooser)
    : directory_(std::move(directory)), chooser_(std::move(chooser)) {}

QString TavrixMyGuitarPhoto::defaultDirectory() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(QStringLiteral("TAVRIX Guitar/Minha guitarra"));
}

void TavrixMyGuitarPhoto::setFile(std::optional<QString> file) {
    // No signal for an unchanged path, which spares listeners a needless repaint.
    if (file == file_) return;
    file_ = std::move(file);
    emit fileChanged();
}

void TavrixMyGuitarPhoto::ensureLoaded() {
    if (loaded_) return;
    // Set even if nothing is found, so painting does not scan the folder again each time.
    loaded_ = true;
    QFileInfoList photos = savedPhotos(directory());
    if (photos.isEmpty()) return;
    // Newest first, in case several photos are in the folder.
    std::sort(photos.begin(), photos.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
    setFile(photos.front().absoluteFilePath());
}

bool TavrixMyGuitarPhoto::pick() {
    const QString source = chooser_
                               ? chooser_(nullptr)
                               : QFileDialog::getOpenFileName(nullptr, QStringLiteral("Foto da sua guitarra"), QString(),
                                                              QStringLiteral("Imagens (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
    // Cancelling returns false and changes nothing; the failures below throw std::runtime_error
    // instead.
    if (source.isEmpty()) return false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error(("não foi possível ler " + source + ": " + in.errorString()).toStdString());
    in.close();
    // Only a picture becomes the photo; anything else would show the default picture instead.
    if (!QImageReader(source).canRead()) throw std::runtime_error(QStringLiteral("o arquivo não é uma imagem").toStdString());
    const QString folder = directory();
    if (!QDir().mkpath(folder)) throw std::runtime_error(("não foi possível criar " + folder).toStdString());
    QString extension = QFileInfo(source).suffix().toLower();
    // An unusual suffix is dropped rather than carried into the name. "Foto.JPG" picked at
    // millisecond 5000 becomes "minha_guitarra_5000.jpg".
    if (!QRegularExpression(QStringLiteral("^[a-z0-9]{1,10}$")).match(extension).hasMatch()) extension.clear();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString finalName = QStringLiteral("minha_guitarra_") + QString::number(now) +
                              (extension.isEmpty() ? QString() : QStringLiteral(".") + extension);
    // Copied under a name that is not a photo's, then renamed: a failed copy leaves the old
    // photo as it was and no partial file that could be taken for one.
    const QString temporary = QDir(folder).filePath(QStringLiteral(".copia_foto_") + QString::number(now) + QStringLiteral(".tmp"));
    // QFile's copy() and rename() refuse to overwrite, so a leftover of the same name has to go
    // first.
    QFile::remove(temporary);
    if (!QFile::copy(source, temporary)) {
        QFile::remove(temporary);
        throw std::runtime_error(("não foi possível copiar " + source).toStdString());
    }
    const QString target = QDir(folder).filePath(finalName);
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        QFile::remove(temporary);
        throw std::runtime_error(("não foi possível gravar " + target).toStdString());
    }
    // Old photos go only once the new one is in place. The source may be among them if it was
    // picked from this folder, which is fine as its copy is already made.
    for (const QFileInfo& info : savedPhotos(folder)) {
        if (info.absoluteFilePath() != QFileInfo(target).absoluteFilePath()) QFile::remove(info.absoluteFilePath());
    }
    loaded_ = true;
    setFile(QFileInfo(target).absoluteFilePath());
    return true;
}

void TavrixMyGuitarPhoto::reset() {
    for (const QFileInfo& info : savedPhotos(directory())) QFile::remove(info.absoluteFilePath());
    // Stops the next ensureLoaded() from bringing back a file that could not be deleted.
    loaded_ = true;
    setFile(std::nullopt);
}

}  // namespace tavrix
