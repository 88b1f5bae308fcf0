/*
 * Draws the Live page's preset cards, their MORPH controls, the ghost of a dragged card and the
 * current preset panel, and turns presses into signals. State comes in through `present()`, which
 * stores it and asks for a repaint; taps, holds and drags go out as signals, and it is up to the
 * receiver to act and present the new state. The card and the ghost share the static `paintCard()`
 * and the badge's `paint()`, so the copy under the pointer matches the card it came from. Cards
 * and the panel keep their last drawing in a pixmap and redraw it when their key or pixel size
 * changes.
 */
#include "features/live_deck/presentation/live_deck_cards.h"

#include "design_system/tavrix_theme.h"
#include "features/live_deck/presentation/live_deck_internal.h"
#include "features/live_deck/presentation/live_deck_screen.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

using live_deck_detail::kPanelGlow;

const QColor kGold(0xE0, 0xB2, 0x52);

// Draws through a pixmap kept for `key`: a repaint with nothing changed is one copy.
template <typename Paint>
void paintCached(QWidget* widget, QPixmap& cache, QString& cacheKey, const QString& key, Paint paint) {
    const qreal ratio = widget->devicePixelRatioF();
    // Besides the size, `key` alone decides whether the picture is stale: a value that `paint`
    // reads but `key` leaves out would keep showing its old state. The size is compared in device
    // pixels, so moving to a screen with another scale redraws too: 240 x 150 at ratio 1.5 needs
    // 360 x 225.
    if (cache.isNull() || key != cacheKey || cache.size() != widget->size() * ratio) {
        cacheKey = key;
        cache = QPixmap(widget->size() * ratio);
        // Lets `paint` work in the widget's logical coordinates. The fill that follows is needed
        // because a new pixmap starts with undefined contents.
        cache.setDevicePixelRatio(ratio);
        cache.fill(Qt::transparent);
        QPainter p(&cache);
        paint(p);
    }
    QPainter p(widget);
    p.drawPixmap(0, 0, cache);
}

// What a screen reader reads of a card: a button, checked when it is the current card. The
// description is the card's own, never its tooltip (the name again).
class LivePresetCardAccessible : public QAccessibleWidget {
public:
    explicit LivePresetCardAccessible(LivePresetCard* card) : QAccessibleWidget(card, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description) return widget()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Without `checkable` a screen reader has no reason to read out the checked state.
        s.checkable = true;
        s.checked = card()->isCurrent();
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{QAccessibleActionInterface::pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == QAccessibleActionInterface::pressAction()) {
            // An accessibility action does not pass through Qt's input handling, which would hold
            // back events for a disabled widget, so that is tested here.
            if (widget()->isEnabled()) card()->press();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == QAccessibleActionInterface::pressAction()) return {QStringLiteral("Space"), QStringLiteral("Return")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    // The cast holds because the constructor takes nothing but a LivePresetCard.
    LivePresetCard* card() const { return static_cast<LivePresetCard*>(widget()); }
};

// Qt asks its factories with the class name of an object and then those of its base classes.
// Returning null for other names leaves these objects to the next factory or to Qt's own
// interface.
QAccessibleInterface* livePresetCardAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String(LivePresetCard::staticMetaObject.className())) return nullptr;
    auto* card = qobject_cast<LivePresetCard*>(object);
    return card ? new LivePresetCardAccessible(card) : nullptr;
}

}  // namespace

// Tells a tap from a long press with a single-shot timer and `longFired_`. Released after 300 ms,
// the timer is stopped before it fires and the click becomes `tapped`. Held for 600 ms,
// `longPressed` goes out at 500 ms and the click that comes with the release is swallowed.
LiveMorphButton::LiveMorphButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(64, 64);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("MORPH"));
    hold_ = new QTimer(this);
    hold_->setSingleShot(true);
    hold_->setInterval(500);
    connect(hold_, &QTimer::timeout, this, [this] {
        longFired_ = true;
        emit longPressed();
    });
    connect(this, &QAbstractButton::pressed, this, [this] {
        longFired_ = false;
        hold_->start();
    });
    // QAbstractButton emits `released` before `clicked`, so the timer is already stopped when the
    // click is judged.
    connect(this, &QAbstractButton::released, hold_, &QTimer::stop);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!longFired_) emit tapped();
        longFired_ = false;
    });

    edit_ = new QToolButton(this);
    edit_->setObjectName(QStringLiteral("liveMorphEdit"));
    edit_->setToolTip(QStringLiteral("Editar o MORPH deste preset"));
    edit_->setAccessibleName(QStringLiteral("Editar o MORPH deste preset"));
    edit_->setIcon(tavrixIcon(TavrixIcon::edit, QColor(0x0B, 0x0D, 0x12), 10));
    edit_->setIconSize(QSize(10, 10));
    edit_->setFixedSize(18, 18);
    // Placed once, at x = 64 - 18 = 46, since the button's size is fixed.
    edit_->move(width() - 18, 0);
    edit_->setFocusPolicy(Qt::NoFocus);
    edit_->setCursor(Qt::PointingHandCursor);
    edit_->hide();
    connect(edit_, &QToolButton::clicked, this, &LiveMorphButton::editClicked);
}

// Takes over the whole state at once; letter, tooltip, ring and pencil are derived from it here,
// so they cannot disagree. Without a morph `onB`, `momentary` and `position` have no effect: the
// letter is "+" and the ring stays empty.
void LiveMorphButton::present(const QColor& colour, bool hasMorph, bool momentary, bool onB, double position) {
    colour_ = colour;
    onB_ = onB;
    // A position outside the range is clamped, so 1.3 draws a full ring and not more than one
    // turn.
    position_ = hasMorph ? std::clamp(position, 0.0, 1.0) : 0.0;
    letter_ = !hasMorph ? QStringLiteral("+") : onB ? QStringLiteral("B") : QStringLiteral("A");
    setToolTip(!hasMorph   ? QStringLiteral("Configurar o MORPH deste preset")
               : momentary ? QStringLiteral("Segure: B   Solte: A")
                           : QStringLiteral("Toque: A/B"));
    setAccessibleDescription(letter_);
    const QString editStyle =
        QStringLiteral("QToolButton { background: %1; border: 2px solid #0B0D12; border-radius: 9px; }").arg(colour.name());
    if (edit_->styleSheet() != editStyle) edit_->setStyleSheet(editStyle);  // restyling is costly: only on a change
    edit_->setVisible(hasMorph);
    update();
}

void LiveMorphButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The ring, 60 across: a dark track and the position as an arc from the top, clockwise.
    const QRectF ring(4, 4, 56, 56);
    p.setBrush(isDown() ? QColor(255, 255, 255, 18) : QColor(255, 255, 255, 6));
    p.setPen(QPen(QColor(0x2A, 0x31, 0x40), 4));
    p.drawEllipse(ring);
    if (position_ > 0) {
        QPen arc(colour_, 4, Qt::SolidLine, Qt::RoundCap);
        p.setPen(arc);
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree from three o'clock, counter-clockwise when
        // positive. 90 * 16 starts at the top and the minus sign turns clockwise: position 0.25
        // gives -1440, a quarter turn that ends at three o'clock.
        p.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(position_ * 360 * 16)));
    }
    QFont small = font();
    small.setPixelSize(8);
    small.setBold(true);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(small);
    p.setPen(QColor(0xB0, 0xB8, 0xC8));
    p.drawText(QRectF(0, 14, width(), 10), Qt::AlignCenter, QStringLiteral("MORPH"));
    QFont big = font();
    big.setPixelSize(22);
    big.setWeight(QFont::Black);
    p.setFont(big);
    // Side B takes the card's colour; "A" and "+" stay white.
    p.setPen(letter_ == QStringLiteral("B") ? colour_ : QColor(Qt::white));
    p.drawText(QRectF(0, 24, width(), 28), Qt::AlignCenter, letter_);
}

// ---------------------------------------------------------------------------------------------

LiveMorphBadge::LiveMorphBadge(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSize);
    setAccessibleName(QStringLiteral("A B"));
}

// `onB` shows on the current card alone: `paint()` ignores it when `current` is false.
void LiveMorphBadge::present(bool current, bool onB) {
    current_ = current;
    onB_ = onB;
    setToolTip(current ? QStringLiteral("MORPH: toque no card para alternar A/B")
                       : QStringLiteral("Este preset tem MORPH (A/B)"));
    update();
}

// Static and free of widget state, so that the ghost can draw the same badge into its own picture.
// The painter is handed back as it came.
void LiveMorphBadge::paint(QPainter& p, const QRectF& box, bool current, bool onB, const QFont& base) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Half the 1.5 pen width, which keeps the outline inside `box`. For 46 x 22 the frame is 44.5
    // x 20.5 and each half 22.25 wide.
    const QRectF frame = box.adjusted(0.75, 0.75, -0.75, -0.75);
    const double half = frame.width() / 2;
    if (current) {
        const QRectF cell = onB ? QRectF(frame.left() + half, frame.top(), half, frame.height())
                                : QRectF(frame.left(), frame.top(), half, frame.height());
        // The filled half is a plain rectangle; the clip gives it the frame's rounded outer
        // corners. Clipping ends before the frame is stroked, as it would cut off the outer half
        // of the line.
        QPainterPath clip;
        clip.addRoundedRect(frame, 6, 6);
        p.setClipPath(clip);
        p.fillRect(cell, kGold);
        p.setClipping(false);
    }
    p.setPen(QPen(current ? kGold : QColor(255, 255, 255, 46), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 6, 6);
    QFont f = base;
    f.setPixelSize(11);
    f.setWeight(QFont::Black);
    p.setFont(f);
    const QColor dark(0x14, 0x12, 0x0C);
    const QColor plain = current ? kGold : QColor(0xB0, 0xB8, 0xC8);
    // The letter on the gold half is dark to stay readable; the other one takes the frame's gold,
    // or grey on a card that is not current.
    p.setPen(current && !onB ? dark : plain);
    p.drawText(QRectF(frame.left(), frame.top(), half, frame.height()), Qt::AlignCenter, QStringLiteral("A"));
    p.setPen(current && onB ? dark : plain);
    p.drawText(QRectF(frame.left() + half, frame.top(), half, frame.height()), Qt::AlignCenter, QStringLiteral("B"));
    p.restore();
}

void LiveMorphBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), current_, onB_, font());
}

// ---------------------------------------------------------------------------------------------

LivePresetCard::LivePresetCard(QWidget* parent) : QWidget(parent) {
    // A function-local static runs its initialiser once, so the factory is installed with the
    // first card and not again for each further one.
    static const bool accessible = (QAccessible::installFactory(livePresetCardAccessible), true);
    Q_UNUSED(accessible);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(180);
    // The fade writes `amount_`, which is part of the paint key, so each new value leads to a
    // fresh drawing.
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        amount_ = v.toDouble();
        update();
    });
    hold_ = new QTimer(this);
    hold_->setSingleShot(true);
    hold_->setInterval(500);
    connect(hold_, &QTimer::timeout, this, [this] {
        // The timer can fire with `pressed_` already false: pressing another button during the
        // hold clears the flag without stopping the timer.
        if (!pressed_) return;
        dragging_ = true;
        emit pickedUp();
    });
    badge_ = new LiveMorphBadge(this);
    badge_->hide();
}

// Safe to call repeatedly with the same state: the fade and the accessibility event depend on
// `current` changing, so a refresh in the middle of a fade does not restart it.
void LivePresetCard::present(const LiveCardStyle& style, bool current, bool morph, bool onB) {
    style_ = style;
    morph_ = morph;
    // The slot is read here, so `setSlot()` has to come before `present()` for the name to carry
    // the right number.
    setAccessibleName(QStringLiteral("%1, preset %2").arg(style.name).arg(slot_));
    setToolTip(style.name);  // the name in full where the card cuts it
    if (current != current_) {
        current_ = current;
        // The event names the state that changed, not its new value; a screen reader then asks
        // `state()`, which is why `current_` is set first.
        QAccessible::State checked;
        checked.checked = true;
        QAccessibleStateChangeEvent change(this, checked);
        QAccessible::updateAccessibility(&change);
        fade_->stop();
        if (isVisible()) {
            // Starts from the amount now on screen. A card that loses its place halfway, at 0.5,
            // fades back from 0.5 instead of jumping to 1 first.
            fade_->setStartValue(amount_);
            fade_->setEndValue(current ? 1.0 : 0.0);
            fade_->start();
        } else {
            // A hidden card has nobody to fade for and takes the end value at once, so it is right
            // when it is first shown.
            amount_ = current ? 1.0 : 0.0;
        }
    }
    badge_->present(current, current && onB);
    badge_->setVisible(morph);
    update();
}

void LivePresetCard::setLifted(bool lifted) {
    lifted_ = lifted;
    update();
}

void LivePresetCard::resizeEvent(QResizeEvent*) {
    // Right aligned with a margin of 16 and centred on the 44 high icon tile: for a card 240 wide
    // and a badge of 46 x 22 that is x = 178, y = 27.
    badge_->move(width() - 16 - badge_->width(), 16 + (44 - badge_->height()) / 2);
}

// `current` may lie between 0 and 1 during a fade; tint, border opacity and border width all
// follow it. `check` is separate because a card with a morph shows its badge in that corner
// instead.
void LivePresetCard::paintCard(QPainter& p, const QRectF& area, const LiveCardStyle& style, double current, bool check,
                               const QFont& base) {
    const auto& palette = TavrixTheme::dark().palette();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The border grows up to 2 wide, so an inset of 1 keeps its outer half inside the area.
    const QRectF box = area.adjusted(1, 1, -1, -1);
    const double t = std::clamp(current, 0.0, 1.0);
    const double tint = 0.2 * t;
    // Mixes up to 20 % of the card's colour into the surface, channel by channel. With a surface
    // red of 0.1 and a card red of 0.6, a current card gets 0.1 * 0.8 + 0.6 * 0.2 = 0.2. The
    // result is opaque, so the page does not show through.
    const QColor fill = QColor::fromRgbF(palette.surface.redF() * (1 - tint) + style.color.redF() * tint,
                                         palette.surface.greenF() * (1 - tint) + style.color.greenF() * tint,
                                         palette.surface.blueF() * (1 - tint) + style.color.blueF() * tint);
    QColor border = style.color;
    border.setAlphaF(0.08 + 0.92 * t);
    const QColor faint(255, 255, 255, 20);
    p.setPen(QPen(t > 0 ? border : faint, 1.0 + t));
    p.setBrush(fill);
    p.drawRoundedRect(box, 16, 16);

    const double pad = 16;
    const QRectF tile(box.left() + pad, box.top() + pad, 44, 44);
    QColor tileFill = style.color;
    tileFill.setAlphaF(0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(tileFill);
    p.drawRoundedRect(tile, 12, 12);
    drawTavrixIcon(p, style.icon, style.color, tile.adjusted(10, 10, -10, -10));
    // The offset of 10 centres the 24 high mark on the 44 high tile.
    if (check) drawTavrixIcon(p, TavrixIcon::checkCircle, style.color, QRectF(box.right() - pad - 24, tile.top() + 10, 24, 24));

    QFont nameFont = TavrixTheme::dark().font(TavrixTextRole::bodyLarge, base);
    nameFont.setWeight(QFont::Bold);
    p.setFont(nameFont);
    p.setPen(palette.mainText);
    const QFontMetricsF nameMetrics(nameFont);
    QFont small = TavrixTheme::dark().font(TavrixTextRole::bodyMedium, base);
    small.setWeight(QFont::DemiBold);
    const QFontMetricsF smallMetrics(small);
    // Name and initials sit at the bottom, but never over the tile.
    const double nameTop =
        std::max(tile.bottom() + 6, box.bottom() - pad - 4 - smallMetrics.height() - nameMetrics.height());
    const QRectF nameBox(box.left() + pad, nameTop, box.width() - 2 * pad, nameMetrics.height());
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(style.name, Qt::ElideRight, nameBox.width()));
    p.setFont(small);
    p.setPen(style.color);
    const QRectF initialsBox(box.left() + pad, nameBox.bottom() + 4, box.width() - 2 * pad, smallMetrics.height());
    p.drawText(initialsBox, Qt::AlignLeft | Qt::AlignVCenter,
               smallMetrics.elidedText(LiveDeckScreen::initialsOf(style.name), Qt::ElideRight, initialsBox.width()));
    p.restore();
}

void LivePresetCard::paintEvent(QPaintEvent*) {
    // The mark appears once the fade in is past its middle. On the way out it vanishes at once,
    // because `current_` is already false.
    const bool check = current_ && !morph_ && amount_ > 0.5;
    // `morph_` is not in the key: it affects this drawing through `check` alone, and the badge is
    // a child widget that paints itself.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6")
                            .arg(style_.name, style_.color.name())
                            .arg(static_cast<int>(style_.icon))
                            .arg(amount_)
                            .arg(check)
                            .arg(lifted_);
    paintCached(this, cache_, cacheKey_, key, [&](QPainter& p) {
        if (lifted_) p.setOpacity(0.35);
        paintCard(p, QRectF(rect()), style_, amount_, check, font());
    });
}

// Starts the hold without emitting anything, since tap and drag cannot be told apart yet. Every
// press clears `dragging_`, so a drag that never saw its release does not carry over.
void LivePresetCard::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    dragging_ = false;
    if (pressed_) hold_->start();
    event->accept();
}

void LivePresetCard::mouseMoveEvent(QMouseEvent* event) {
    // Moves count once the hold has picked the card up; before that they neither start a drag nor
    // cancel the hold. The point is global because the drag leaves the card's own coordinates.
    if (dragging_) emit dragMoved(event->globalPosition().toPoint());
    event->accept();
}

// Ends the gesture as either a drop or a tap, never both. Released after 300 ms inside the card it
// is `tapped`; after 700 ms `pickedUp` has already gone out and `dropped` follows, even if the
// pointer did not move.
void LivePresetCard::mouseReleaseEvent(QMouseEvent* event) {
    hold_->stop();
    // Read before `pressed_` is cleared, as the tap test below still needs it.
    const bool wasPressed = pressed_ && event->button() == Qt::LeftButton;
    pressed_ = false;
    event->accept();
    if (dragging_) {
        dragging_ = false;
        emit dropped(event->globalPosition().toPoint());
        return;
    }
    // Sliding off the card before letting go cancels the tap.
    if (wasPressed && rect().contains(event->position().toPoint())) emit tapped();
}

void LivePresetCard::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select:
            // A key held down taps once. Its repeats are still accepted, so they do not reach the
            // page as key presses of their own.
            if (!event->isAutoRepeat()) press();
            event->accept();
            return;
        default: QWidget::keyPressEvent(event);  // the page's foot-switch keys go on to it
    }
}

void LivePresetCard::keyReleaseEvent(QKeyEvent* event) {
    // The release of the card's own Space is no foot-switch release for the page.
    if (event->key() == Qt::Key_Space) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

LiveCardGhost::LiveCardGhost(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSize);
    // The ghost lies under the pointer, so mouse events have to pass through it to the widgets
    // below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void LiveCardGhost::present(const LiveCardStyle& style, bool current, bool morph, bool onB) {
    style_ = style;
    current_ = current;
    morph_ = morph;
    onB_ = onB;
    update();
}

void LiveCardGhost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // No fade here: the ghost shows the finished look, 1.0 or 0.0, and the mark follows the same
    // rule as on the card.
    LivePresetCard::paintCard(p, QRectF(rect()), style_, current_ ? 1.0 : 0.0, current_ && !morph_, font());
    if (morph_) {
        const QSize b = LiveMorphBadge::kSize;
        // 17 is the card's inset of 1 plus its padding of 16. In 312 x 339 the badge lands at x =
        // 312 - 17 - 46 = 249 and y = 17 + 11 = 28, level with the middle of the tile.
        LiveMorphBadge::paint(p, QRectF(width() - 17 - b.width(), 17 + (44 - b.height()) / 2.0, b.width(), b.height()),
                              current_, current_ && onB_, font());
    }
}

// ---------------------------------------------------------------------------------------------

LiveCurrentPresetPanel::LiveCurrentPresetPanel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The visible body is 116 high; the glow needs room around it inside the widget, since a
    // widget cannot paint beyond its own rectangle. The margins keep a layout's content off that
    // strip.
    setFixedHeight(116 + 2 * kPanelGlow);
    setContentsMargins(kPanelGlow, kPanelGlow, kPanelGlow, kPanelGlow);
}

QSize LiveCurrentPresetPanel::minimumSizeHint() const {
    // Without controls they count as 0. Controls 400 wide ask for 400 + 22 + 300 = 722 plus the
    // glow on both sides, which leaves room for tile and text.
    const int controls = controls_ ? controls_->sizeHint().width() : 0;
    return {controls + 2 * kPanelGlow + 22 + 300, 116 + 2 * kPanelGlow};
}

void LiveCurrentPresetPanel::present(const LiveCardStyle& style) {
    style_ = style;
    setAccessibleName(QStringLiteral("CURRENT PRESET ") + style.name);
    update();
}

void LiveCurrentPresetPanel::paintEvent(QPaintEvent*) {
    // Part of the key because the text is cut at the controls: when they move, the drawing has to
    // be renewed although the style is unchanged. -1 stands for no controls.
    const int controlsLeft = controls_ ? controls_->geometry().left() : -1;
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(style_.name, style_.color.name())
                            .arg(static_cast<int>(style_.icon))
                            .arg(controlsLeft);
    paintCached(this, cache_, cacheKey_, key, [this](QPainter& p) { paintPanel(p); });
}

void LiveCurrentPresetPanel::paintPanel(QPainter& p) {
    const auto& palette = TavrixTheme::dark().palette();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kPanelGlow, kPanelGlow, -kPanelGlow, -kPanelGlow);
    // The glow: a few widening outlines fading out.
    for (int i = kPanelGlow; i >= 2; i -= 2) {
        QColor glow = style_.color;
        // Drawn from the outside in, with opacity rising inwards. Dividing by kPanelGlow + 2 keeps
        // the outermost ring just above zero, so it is still drawn.
        glow.setAlphaF(0.05 * (1.0 - static_cast<double>(i) / (kPanelGlow + 2)));
        p.setPen(QPen(glow, 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(-i + 1, -i + 1, i - 1, i - 1), 18 + i, 18 + i);
    }
    // The colour fades out by 60 % of the width; beyond that the panel is plain surface.
    QLinearGradient gradient(box.topLeft(), box.topRight());
    QColor start = style_.color;
    start.setAlphaF(0.28);
    gradient.setColorAt(0, start);
    gradient.setColorAt(0.6, palette.surface);
    gradient.setColorAt(1, palette.surface);
    QColor border = style_.color;
    border.setAlphaF(0.7);
    p.setPen(QPen(border, 1.5));
    p.setBrush(gradient);
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 18, 18);

    const double pad = 18;
    // 116 - 2 * 18 gives a tile of 80; the icon's inset of 22 % then leaves about 45 for the
    // drawing.
    const double tileSize = box.height() - 2 * pad;
    const QRectF tile(box.left() + pad, box.top() + pad, tileSize, tileSize);
    QColor tileFill = style_.color;
    tileFill.setAlphaF(0.2);
    p.setPen(QPen(style_.color, 1.5));
    p.setBrush(tileFill);
    p.drawRoundedRect(tile, 14, 14);
    drawTavrixIcon(p, style_.icon, style_.color,
                   tile.adjusted(tileSize * 0.22, tileSize * 0.22, -tileSize * 0.22, -tileSize * 0.22));

    const double textLeft = tile.right() + 18;
    const double textRight = controls_ ? controls_->geometry().left() - 16 : box.right() - pad;
    // Controls that reach over the text's start would give a negative width; it is held at 0 and
    // the text is elided away.
    const double textWidth = std::max(0.0, textRight - textLeft);
    QFont caption = TavrixTheme::dark().font(TavrixTextRole::bodyMedium, font());
    caption.setWeight(QFont::DemiBold);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    QFont large = TavrixTheme::dark().font(TavrixTextRole::headlineMedium, font());
    large.setWeight(QFont::Black);
    QFont initials = TavrixTheme::dark().font(TavrixTextRole::bodyLarge, font());
    initials.setWeight(QFont::Bold);
    const QFontMetricsF cm(caption), lm(large), im(initials);
    // The three lines are centred as one block. With heights of 20, 36 and 24 plus the gap of 4
    // the block is 84 high and starts 42 above the middle.
    const double total = cm.height() + lm.height() + im.height() + 4;
    double y = box.center().y() - total / 2;
    p.setFont(caption);
    p.setPen(palette.secondaryText);
    p.drawText(QRectF(textLeft, y, textWidth, cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               cm.elidedText(QStringLiteral("CURRENT PRESET"), Qt::ElideRight, textWidth));
    y += cm.height();
    p.setFont(large);
    p.setPen(palette.mainText);
    p.drawText(QRectF(textLeft, y, textWidth, lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               lm.elidedText(style_.name, Qt::ElideRight, textWidth));
    // This is the gap of 4 counted in `total`; changing one without the other moves the block off
    // centre.
    y += lm.height() + 4;
    p.setFont(initials);
    p.setPen(style_.color);
    p.drawText(QRectF(textLeft, y, textWidth, im.height()), Qt::AlignLeft | Qt::AlignVCenter,
               im.elidedText(LiveDeckScreen::initialsOf(style_.name), Qt::ElideRight, textWidth));
}

}  // namespace tavrix
