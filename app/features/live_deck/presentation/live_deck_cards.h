#pragma once

#include "features/live_deck/presentation/live_deck_screen.h"

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QWidget>

class QPainter;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace tavrix {

// The MORPH button, 64 x 64: a ring showing the morph position in the card's colour, "MORPH" and
// "+" (no morph), "A" or "B"; with a morph, an edit pencil on its top right corner. A tap that
// follows a long press (500 ms) is not a tap.
class LiveMorphButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LiveMorphButton(QWidget* parent = nullptr);
    void present(const QColor& colour, bool hasMorph, bool momentary, bool onB, double position);
    // "+", "A" or "B".
    const QString& letter() const { return letter_; }
    double ringPosition() const { return position_; }
    QToolButton* editButton() const { return edit_; }
    QSize sizeHint() const override { return {64, 64}; }

signals:
    void tapped();
    void longPressed();
    void editClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
    QString letter_ = QStringLiteral("+");
    bool onB_ = false;
    double position_ = 0.0;
    bool longFired_ = false;
    QTimer* hold_ = nullptr;
    QToolButton* edit_ = nullptr;
};

// The A/B badge of a card with a morph: gold frame and the active side filled gold on the current
// card, a faint frame and no fill on the others.
class LiveMorphBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{46, 22};
    explicit LiveMorphBadge(QWidget* parent = nullptr);
    void present(bool current, bool onB);
    bool isCurrent() const { return current_; }
    bool onB() const { return onB_; }
    static void paint(QPainter& p, const QRectF& box, bool current, bool onB, const QFont& base);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool current_ = false;
    bool onB_ = false;
};

// A card of the grid: icon tile, the morph badge or the current card's check mark, name and
// initials in the card's colour. A press of 500 ms picks it up for a drag; a shorter one is a tap.
// A screen reader meets a button named by the preset and its slot, checked on the current card;
// its press, and Space or Enter while the card has the focus, are a tap. The card takes no focus
// of its own: the page keeps the keyboard for its foot-switch keys.
class LivePresetCard : public QWidget {
    Q_OBJECT
public:
    explicit LivePresetCard(QWidget* parent = nullptr);
    // `slot`: the card's place in the grid, 1..8, part of its accessible name.
    void setSlot(int slot) { slot_ = slot; }
    int slot() const { return slot_; }
    // `morph`: the card has a morph; `onB`: the page is on side B (shown on the current card).
    void present(const LiveCardStyle& style, bool current, bool morph, bool onB);
    // What a tap does, for the keyboard and the accessibility press action.
    void press() { emit tapped(); }
    const QString& name() const { return style_.name; }
    const LiveCardStyle& style() const { return style_; }
    bool isCurrent() const { return current_; }
    bool hasMorph() const { return morph_; }
    bool showsCheck() const { return current_ && !morph_; }
    LiveMorphBadge* badge() const { return badge_; }
    // Drawn at 35 % while it is being dragged.
    void setLifted(bool lifted);
    bool isLifted() const { return lifted_; }
    QSize sizeHint() const override { return {240, 150}; }
    QSize minimumSizeHint() const override { return {120, 96}; }

    // Draws a card (without its badge) into `box`; `current` 0..1 between a plain and a current card.
    static void paintCard(QPainter& p, const QRectF& box, const LiveCardStyle& style, double current, bool check,
                          const QFont& base);

signals:
    void tapped();
    void pickedUp();
    void dragMoved(const QPoint& globalPos);
    void dropped(const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    LiveCardStyle style_;
    int slot_ = 0;
    bool current_ = false;
    bool morph_ = false;
    bool lifted_ = false;
    bool pressed_ = false;
    bool dragging_ = false;
    double amount_ = 0.0;  // 0 plain .. 1 current, animated
    QVariantAnimation* fade_ = nullptr;
    QTimer* hold_ = nullptr;
    LiveMorphBadge* badge_ = nullptr;
    QPixmap cache_;  // the drawing for cacheKey_, reused while nothing it shows changes
    QString cacheKey_;
};

// The full-size copy (312 x 339) of a dragged card that follows the pointer.
class LiveCardGhost : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{312, 339};
    explicit LiveCardGhost(QWidget* parent = nullptr);
    void present(const LiveCardStyle& style, bool current, bool morph, bool onB);
    const LiveCardStyle& style() const { return style_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiveCardStyle style_;
    bool current_ = false;
    bool morph_ = false;
    bool onB_ = false;
};

// The current preset shown large, on a gradient with a border and glow in the card's colour: a
// tile with the card's icon, "CURRENT PRESET", the name and its initials; the controls laid into
// it on the right.
class LiveCurrentPresetPanel : public QWidget {
    Q_OBJECT
public:
    explicit LiveCurrentPresetPanel(QWidget* parent = nullptr);
    void present(const LiveCardStyle& style);
    const QString& name() const { return style_.name; }
    // Where the controls start; the name is cut before it.
    void setControls(QWidget* controls) { controls_ = controls; }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintPanel(QPainter& p);

    LiveCardStyle style_;
    QWidget* controls_ = nullptr;
    QPixmap cache_;  // the drawing for cacheKey_, reused while nothing it shows changes
    QString cacheKey_;
};

}  // namespace tavrix
