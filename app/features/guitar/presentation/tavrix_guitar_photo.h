#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tavrix {

// The player's own guitar photo: one file named "minha_guitarra…" in documents/"TAVRIX Guitar"/
// "Minha guitarra". Process-wide; UI thread.
class TavrixMyGuitarPhoto : public QObject {
    Q_OBJECT
public:
    static TavrixMyGuitarPhoto& instance();

    std::optional<QString> file() const { return file_; }
    // Loads the newest photo file once per process; errors leave none.
    void ensureLoaded();
    // Lets the player choose a picture and makes a copy of it the photo. False when nothing was
    // chosen; throws std::runtime_error (the old photo stays) when the copy cannot be made.
    bool pick();
    // Deletes every photo file; the photo is none afterwards.
    void reset();

    // The folder (documents by default) and the file dialog; tests replace both. Resetting either
    // also forgets the loaded state.
    static void setDirectory(std::function<QString()> directory);
    static void setChooser(std::function<QString(QWidget* parent)> chooser);
    static QString directory();

signals:
    void fileChanged();

private:
    void setFile(std::optional<QString> file);
    std::optional<QString> file_;
    bool loaded_ = false;
};

}  // namespace tavrix
