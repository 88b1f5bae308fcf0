#pragma once

#include "core/state/provider.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tavrix {

// The player's own guitar photo: one file named "minha_guitarra…" in its folder (documents/
// "TAVRIX Guitar"/"Minha guitarra" for the app). UI thread.
class TavrixMyGuitarPhoto : public QObject {
    Q_OBJECT
public:
    using Chooser = std::function<QString(QWidget* parent)>;

    // `chooser` lets the player choose a picture; unset: the file dialog.
    explicit TavrixMyGuitarPhoto(QString directory, Chooser chooser = {});

    // documents/"TAVRIX Guitar"/"Minha guitarra"; computed, never created.
    static QString defaultDirectory();

    std::optional<QString> file() const { return file_; }
    // Loads the newest photo file once; errors leave none.
    void ensureLoaded();
    // Lets the player choose a picture and makes a copy of it the photo. False when nothing was
    // chosen; throws std::runtime_error (the old photo stays) when the copy cannot be made.
    bool pick();
    // Deletes every photo file; the photo is none afterwards.
    void reset();

    const QString& directory() const { return directory_; }

signals:
    void fileChanged();

private:
    void setFile(std::optional<QString> file);
    QString directory_;
    Chooser chooser_;
    std::optional<QString> file_;
    bool loaded_ = false;
};

// The app's guitar photo, in the default folder with the file dialog. Kept; tests give their
// container one over their own folder.
extern const Provider<TavrixMyGuitarPhoto> tavrixMyGuitarPhotoProvider;

}  // namespace tavrix
