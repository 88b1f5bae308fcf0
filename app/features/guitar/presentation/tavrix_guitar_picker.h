#pragma once

#include "features/guitar/domain/tavrix_guitar_settings.h"

#include <QAbstractButton>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QPainter;

namespace tavrix {

// How one guitar model is drawn: its picture, the picture's aspect ratio, its pickups as
// (centre x, centre y, width, height) fractions of the picture, and the pickups lit per position.
struct TavrixGuitarLook {
    int id = 0;
    QString shortName;
    QString subtitle;
    QString picture;  // resource path of the picture
    double aspect = 1.0;
    std::vector<QRectF> pickups;       // x, y = centre; width, height
    std::vector<std::vector<int>> lit;  // per position (1-based position p is entry p-1)
};

const std::vector<TavrixGuitarLook>& tavrixGuitarLooks();
// The row of that id, or the row of id 0.
const TavrixGuitarLook& tavrixGuitarLookOf(int id);
QString tavrixGuitarShortName(int id);
// The pickup rectangles lit at `position` (1-based), in fractions; none outside the look's list.
std::vector<QRectF> tavrixGuitarLitPickups(int id, std::optional<int> position);

// Draws the picture of model `id` into `box` (our own drawing; the committed pictures are made
// from it by tools/guitar_art).
void drawTavrixGuitarPicture(QPainter& painter, int id, const QRectF& box);
// The amber glow around each rectangle (fractions of `box`).
void paintTavrixPickupGlow(QPainter& painter, const QRectF& box, const std::vector<QRectF>& rects);

// The picker's rules.
// A knob value limited to 0..10 and rounded to the nearest 0.5, halves away from zero.
double tavrixGuitarSnapKnob(double value);
// Selects a model; a position beyond the new model's range moves to its middle.
void tavrixGuitarSelectModel(TavrixGuitarSettings& settings, int id);
// The chip's second line: the position's label (clamped into range) or "ORIGINAL".
QString tavrixGuitarChipSecondLine(const TavrixGuitarSettings& settings);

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

// A guitar drawn in a box of its look's aspect ratio, pickups lit at `position`.
class TavrixGuitarArt : public QWidget {
    Q_OBJECT
public:
    explicit TavrixGuitarArt(QWidget* parent = nullptr);
    void present(int model, std::optional<int> position);
    int model() const { return model_; }
    // The rectangles currently lit (fractions).
    const std::vector<QRectF>& litRects() const { return lit_; }
    // The box the picture fills inside this widget.
    QRectF pictureBox() const;
    bool showsPhoto() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintArt(QPainter& p);

    int model_ = 0;
    std::vector<QRectF> lit_;
    // The drawing at the last key (model, lit pickups, size, photo): a repaint reuses it instead of
    // scaling the picture and blurring the glow again.
    QPixmap cache_;
    QString cacheKey_;
};

// The Live page's guitar button: the guitar's art, its short name and a second line.
class TavrixGuitarChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit TavrixGuitarChip(QWidget* parent = nullptr);
    void present(const TavrixGuitarSettings& settings);
    QString firstLine() const { return first_; }
    QString secondLine() const { return second_; }
    bool highlighted() const { return highlighted_; }
    TavrixGuitarArt* art() const { return art_; }
    QSize sizeHint() const override { return {120, 72}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TavrixGuitarArt* art_ = nullptr;
    QString first_;
    QString second_;
    bool highlighted_ = false;
};

class TavrixGuitarPicker;

// Opens the picker over the full width and 92 % of the height of `screen`'s window. It edits
// `settings` in place and calls `changed` after each change.
QDialog* showTavrixGuitarPicker(QWidget* screen, TavrixGuitarSettings& settings, std::function<void()> changed);

// The picker's content (gallery and detail pane), rebuilt after each change.
class TavrixGuitarPicker : public QWidget {
    Q_OBJECT
public:
    TavrixGuitarPicker(TavrixGuitarSettings& settings, std::function<void()> changed, QWidget* parent = nullptr);

    // Layout as it is for the current width (tests).
    bool galleryIsGrid() const { return grid_; }
    int positionsPerRow() const { return perRow_; }
    bool knobsSideBySide() const { return knobsSide_; }
    void selectModel(int id);
    void setPosition(int position);
    void setVolume(double value);
    void setTone(double value);
    void setPiezoFx(bool on);
    // Runs `pick` and shows its failure ("Não foi possível usar a imagem: …").
    void pickPhoto();
    void resetPhoto();
    QString lastMessage() const { return lastMessage_; }

signals:
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void set(const std::function<void()>& change);
    void rebuild();
    static int galleryWidthFor(int width);
    // What the layout depends on at that width: grid or strip, buttons per row, knobs, card height.
    QString layoutKey(int width) const;

    TavrixGuitarSettings& settings_;
    std::function<void()> changed_;
    bool grid_ = false;
    int perRow_ = 2;
    bool knobsSide_ = false;
    QString builtKey_;
    QWidget* galleryHost_ = nullptr;
    QString lastMessage_;
    QWidget* body_ = nullptr;
};

}  // namespace tavrix
