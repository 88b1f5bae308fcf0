#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace tavrix {

class TavrixMyGuitarPhoto;

// The glow's amber; the chip and the picker's selected card are highlighted in it too.
inline const QColor kTavrixGuitarAmber(0xE0, 0xB2, 0x52);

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

// A guitar drawn in a box of its look's aspect ratio, pickups lit at `position`.
class TavrixGuitarArt : public QWidget {
    Q_OBJECT
public:
    // `photo`: the player's own guitar photo, which the "own guitar" model shows.
    explicit TavrixGuitarArt(std::shared_ptr<TavrixMyGuitarPhoto> photo, QWidget* parent = nullptr);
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

    std::shared_ptr<TavrixMyGuitarPhoto> photo_;
    int model_ = 0;
    std::vector<QRectF> lit_;
    // The drawing at the last key (model, lit pickups, size, photo): a repaint reuses it instead of
    // scaling the picture and blurring the glow again.
    QPixmap cache_;
    QString cacheKey_;
};

}  // namespace tavrix
