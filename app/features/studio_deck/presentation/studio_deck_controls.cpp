/*
 * Paints and drives the amp and cabinet cards and the rotary knobs of the quick controls.
 * Dragging, keys and screen readers all lead to a knob's `changed_` callback, and the knob doesn't
 * alter its own value on the way. The panel's callback stores the value, hands it back through
 * setValue and only then tells the page. Knob values run from 0 to 1, while keys, accessibility
 * and the printed number use whole steps from 0 to 100.
 */
#include "features/studio_deck/presentation/studio_deck_controls.h"

#include "features/studio_deck/presentation/studio_deck_icons.h"
#include "features/studio_deck/presentation/studio_deck_style.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavrix {

using namespace studio_deck_paint;

namespace {

// A knob as a screen reader meets it: a slider whose value is the number the knob shows.
class StudioKnobAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit StudioKnobAccessible(StudioKnob* knob) : QAccessibleWidget(knob, QAccessible::Slider) {}

    // The result is a bare void pointer, so it has to be cast to the value interface first: with
    // two base classes that part sits at a different address from the object itself.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return knob()->valueText();
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return knob()->shownValue(); }
    // Goes through turnTo like the keys, so a value from assistive software is clamped and
    // reported to the owner in the same way.
    void setCurrentValue(const QVariant& value) override { knob()->turnTo(value.toInt()); }
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    StudioKnob* knob() const { return static_cast<StudioKnob*>(widget()); }
};

// Qt offers every object to this factory by class name. A null result leaves the object to the
// other factories, so ordinary widgets keep their standard interfaces.
QAccessibleInterface* studioKnobAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String(StudioKnob::staticMetaObject.className())) return nullptr;
    auto* knob = qobject_cast<StudioKnob*>(object);
    return knob ? new StudioKnobAccessible(knob) : nullptr;
}

}  // namespace

StudioSpotlightCard::StudioSpotlightCard(const QString& title, const QString& value, StudioIcon icon, QWidget* parent)
    : QAbstractButton(parent), title_(title), value_(value), icon_(icon) {
    // Title and value are painted and not held in labels, so a screen reader learns them only from
    // this name.
    setAccessibleName(title + QStringLiteral(": ") + value);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(96);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Draws everything itself, from left to right: icon square, title over value, chevron. Only the
// value is shortened with an ellipsis; the title is drawn as it is.
void StudioSpotlightCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = StudioColours::accent();
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    // An opaque mix of 84 % card and 16 % accent at the top left, running to the plain card colour
    // at the bottom right.
    gradient.setColorAt(0, QColor::fromRgbF(StudioColours::card().redF() * 0.84 + accent.redF() * 0.16,
                                            StudioColours::card().greenF() * 0.84 + accent.greenF() * 0.16,
                                            StudioColours::card().blueF() * 0.84 + accent.blueF() * 0.16));
    gradient.setColorAt(1, StudioColours::card());
    p.setBrush(gradient);
    p.setPen(QPen(alpha(accent, 0.3), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
    const QRectF square(18, (height() - 58) / 2.0, 58, 58);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(accent, 0.14));
    p.drawRoundedRect(square, 16, 16);
    drawStudioIcon(p, icon_, accent, QRectF(square.center().x() - 14, square.center().y() - 14, 28, 28));
    const double left = square.right() + 16;
    // The 40 px kept free at the right hold the chevron, which begins 34 px from the edge, and
    // leave a gap of 6 px before it.
    const double width = this->width() - left - 40;
    const QFont titleFont = sized(font(), 11, 700, 2);
    const QFont valueFont = sized(font(), 20, 900);
    const QFontMetrics tm(titleFont);
    const QFontMetrics vm(valueFont);
    // Centres both lines and their 2 px gap as one block: at a height of 96, with lines of 14 and
    // 24 px, the title starts at 28.
    const double top = (height() - tm.height() - vm.height() - 2) / 2.0;
    p.setFont(titleFont);
    p.setPen(StudioColours::grey());
    p.drawText(QRectF(left, top, width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, title_);
    p.setFont(valueFont);
    p.setPen(Qt::white);
    p.drawText(QRectF(left, top + tm.height() + 2, width, vm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               vm.elidedText(value_, Qt::ElideRight, static_cast<int>(width)));
    drawStudioGlyph(p, StudioGlyph::chevronRight, alpha(Qt::white, 0.2), QRectF(this->width() - 34, height() / 2.0 - 9, 18, 18));
}

// Stacks the two cards. Both call the same `tap` without saying which one was clicked, and `tap`
// must not be empty.
AmpCabSpotlight::AmpCabSpotlight(const QString& ampName, const QString& cabinetName, std::function<void()> tap,
                                 QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* amp = new StudioSpotlightCard(QStringLiteral("AMP"), ampName, StudioIcon::equaliserBars, this);
    cab_ = new StudioSpotlightCard(QStringLiteral("CAB"), cabinetName, StudioIcon::speakerGroup, this);
    for (auto* card : {amp, cab_}) {
        connect(card, &QAbstractButton::clicked, this, [tap] { tap(); });
        column->addWidget(card);
    }
}

// Draws a 270 degree track with its gap at the bottom, the filled part and the tick. `value` is
// expected between 0 and 1. The painter's state is saved and restored, so the caller's pen and
// brush survive.
void paintStudioKnob(QPainter& p, const QRectF& dial, double value) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double r = dial.width() / 2.0 - 4;
    const QPointF c = dial.center();
    const QRectF arc(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // Qt's angles run counter-clockwise from 3 o'clock in 1/16 degrees; ours clockwise.
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(alpha(Qt::white, 0.08), 4));
    // Starts at the lower left, 135 degrees clockwise from 3 o'clock, and sweeps clockwise to the
    // lower right; the negative signs give Qt that direction.
    p.drawArc(arc, -135 * 16, -270 * 16);
    if (value > 0) {
        p.setPen(strokePen(StudioColours::accent(), 4));
        // At 0.25 the sweep is -270 * 0.25 * 16 = -1080, which is 67.5 degrees clockwise.
        p.drawArc(arc, -135 * 16, static_cast<int>(std::lround(-270.0 * value * 16)));
    }
    // Here a positive angle is already clockwise, because y grows downwards on the screen. A value
    // of 0.5 gives 270 degrees, straight up.
    const double angle = (135.0 + value * 270.0) * M_PI / 180.0;
    p.setPen(strokePen(QColor(0xF5, 0xF6, 0xF8), 2));
    // A tick between the number and the arc: a pointer from the centre would cross the number.
    const QPointF towards(std::cos(angle) * r, std::sin(angle) * r);
    p.drawLine(c + towards * 0.68, c + towards * 0.88);
    p.restore();
}

StudioKnob::StudioKnob(const QString& label, double value, std::function<void(double)> changed, QWidget* parent)
    : QWidget(parent), label_(label), value_(value), changed_(std::move(changed)) {
    // The static initialiser installs the factory once, with the first knob, however many follow.
    static const bool accessible = (QAccessible::installFactory(studioKnobAccessible), true);
    Q_UNUSED(accessible);
    // The name is also the key by which QuickControlsPanel::knob finds this knob, so changing it
    // later would break that lookup.
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(80, 104);
    setCursor(Qt::SizeVerCursor);
}

// Shows a value that the owner has decided on. It doesn't call `changed_`, so the owner can use it
// inside that callback without a loop, and it doesn't clamp.
void StudioKnob::setValue(double value) {
    if (value == value_) return;  // the dial repaints only for a new value
    const QString before = valueText();
    value_ = value;
    // Screen readers hear only of a new shown number: going from 0.501 to 0.504 moves the dial,
    // but both read 50 and no event is sent.
    if (valueText() != before) {
        QAccessibleValueChangeEvent change(this, shownValue());
        QAccessible::updateAccessibility(&change);
    }
    update();
}

QString StudioKnob::shownNumber(double value) { return QString::number(std::lround(value * 100.0)); }
QString StudioKnob::valueText() const { return shownNumber(value_); }
int StudioKnob::shownValue() const { return static_cast<int>(std::lround(value_ * 100.0)); }

// Reports a whole step to the owner and leaves `value_` alone. A request past the end is clamped,
// so a further step up at 100 gives 1.0 again and calls nothing.
void StudioKnob::turnTo(int shown) {
    const double next = std::clamp(shown, 0, 100) / 100.0;
    if (next != value_ && changed_) changed_(next);
}

void StudioKnob::keyPressEvent(QKeyEvent* event) {
    // Steps count from the rounded number, so a key press after a drag lands on a whole step:
    // 0.504 shows 50, and Up asks for 0.51.
    const int shown = shownValue();
    switch (event->key()) {
        case Qt::Key_Right:
        case Qt::Key_Up: turnTo(shown + 1); break;
        case Qt::Key_Left:
        case Qt::Key_Down: turnTo(shown - 1); break;
        case Qt::Key_PageUp: turnTo(shown + 10); break;
        case Qt::Key_PageDown: turnTo(shown - 10); break;
        case Qt::Key_Home: turnTo(0); break;
        case Qt::Key_End: turnTo(100); break;
        // Returning here skips accept(), so keys the knob has no use for can travel on to the
        // parent.
        default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

// 120 px cover the full range and moving up raises the value: from 0.5, dy = -30 gives 0.75.
double StudioKnob::dragged(double from, double dy) { return std::clamp(from - dy / 120.0, 0.0, 1.0); }

// Shared by painting and the press test, so the area that starts a drag is the area where the dial
// is drawn.
QRect StudioKnob::dialRect() const { return QRect((width() - 56) / 2, 12, 56, 56); }

void StudioKnob::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(alpha(Qt::white, 0.06), 1));
    p.setBrush(StudioColours::card());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    const QRect dial = dialRect();
    // Must come before the plate and the number, which are painted over it.
    paintStudioKnob(p, dial, value_);
    // The number sits on a small plate of the tile's colour, so the pointer never runs through it.
    const QFont numberFont = sized(font(), 13, 700);
    const QFontMetrics fm(numberFont);
    const QRectF plate(dial.center().x() - fm.horizontalAdvance(valueText()) / 2.0 - 2, dial.center().y() - fm.height() / 2.0,
                       fm.horizontalAdvance(valueText()) + 4, fm.height());
    p.setPen(Qt::NoPen);
    p.setBrush(StudioColours::card());
    p.drawRoundedRect(plate, 3, 3);
    p.setPen(Qt::white);
    p.setFont(numberFont);
    p.drawText(dial, Qt::AlignCenter, valueText());
    p.setPen(StudioColours::grey());
    p.setFont(sized(font(), 11, 600, 1));
    p.drawText(QRect(0, dial.bottom() + 8, width(), 18), Qt::AlignHCenter | Qt::AlignTop, label_);
}

void StudioKnob::mousePressEvent(QMouseEvent* event) {
    // A press outside the dial goes to QWidget, which ignores it, so the parent can still use it.
    if (!dialRect().contains(event->position().toPoint())) return QWidget::mousePressEvent(event);
    dragging_ = true;
    lastY_ = event->position().y();
}

// Works in steps: each move adds the distance since the last one to the current value. The owner
// has to call setValue within `changed_`, as the panel does; otherwise the next step would start
// from the old value.
void StudioKnob::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    const double y = event->position().y();
    const double next = dragged(value_, y - lastY_);
    // Moves on even when the value is held at 0 or 1, so turning back takes effect at once and not
    // after the overshoot is undone.
    lastY_ = y;
    if (changed_) changed_(next);
}

void StudioKnob::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

// Makes one knob per pair, in the given order. `values_` and `knobs_` run in parallel and must
// keep their size and order, since each callback finds its entries by index.
QuickControlsPanel::QuickControlsPanel(std::vector<std::pair<QString, double>> values,
                                       std::function<void(const QString&, double)> changed, QWidget* parent)
    : QWidget(parent), values_(std::move(values)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (size_t i = 0; i < values_.size(); ++i) {
        // The panel keeps the value and the knob shows it; then the page hears of it.
        knobs_.push_back(new StudioKnob(values_[i].first, values_[i].second,
                                        [this, i, changed](double v) {
                                            values_[i].second = v;
                                            knobs_[i]->setValue(v);
                                            if (changed) changed(values_[i].first, v);
                                        },
                                        this));
    }
}

// An unknown label also gives 0, which looks the same as a knob turned fully down. With equal
// labels the first one counts.
double QuickControlsPanel::valueOf(const QString& label) const {
    for (const auto& [key, value] : values_) {
        if (key == label) return value;
    }
    return 0;
}

// Null when no knob has that label, so callers have to check.
StudioKnob* QuickControlsPanel::knob(const QString& label) const {
    for (auto* k : knobs_) {
        if (k->accessibleName() == label) return k;
    }
    return nullptr;
}

// Three knobs fit in a row, and adding 2 before dividing rounds up: seven knobs make 3 rows, 3 *
// 104 + 2 * 12 = 336. No knobs give 0. The width has no effect because the rows have a fixed
// height.
int QuickControlsPanel::heightForWidth(int) const {
    const int rows = static_cast<int>((knobs_.size() + 2) / 3);
    return rows * 104 + std::max(0, rows - 1) * 12;
}

void QuickControlsPanel::resizeEvent(QResizeEvent*) {
    const int w = knobWidth(width());
    for (size_t i = 0; i < knobs_.size(); ++i) {
        const int col = static_cast<int>(i % 3);
        const int row = static_cast<int>(i / 3);
        // Uses the row height and gap that heightForWidth counts with; the seventh knob, index 6,
        // lands in column 0, row 2, at y = 232.
        knobs_[i]->setGeometry(col * (w + 12), row * (104 + 12), w, 104);
    }
}

}  // namespace tavrix
