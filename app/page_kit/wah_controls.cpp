/*
 * Draws and runs the wah sheet's level meter, labelled slider row and two-handled range slider.
 * Values come in through each widget's present(), which stores them and repaints or updates the
 * children without emitting, so showing a setting cannot write it back. Input by the player goes
 * the other way, out through moved() or rangeChanged(). The meter takes no input; it runs a timer
 * for its sweep and tells screen readers when its text changes. In the range slider, mouse and
 * keys both end in moveHandle(), which relies on dragging_ being set first.
 */
#include "page_kit/wah_controls.h"

#include "design_system/tavrix_accessible_slider.h"
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_wheel_guard.h"
#include "page_kit/wah_expression_style.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {

using namespace wah_expression_detail;

namespace {

constexpr int kLabelColumn = 170;
constexpr int kValueColumn = 96;

// A meter as a screen reader meets it: its value the percentage the sheet shows, read only.
class WahMeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit WahMeterAccessible(WahMeterBar* meter) : QAccessibleWidget(meter, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The value interface is a second base class, so it has to be handed out here; the
        // QAccessibleWidget version does not know of it.
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return meter()->valueText();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
    // Without a percentage the value is an invalid QVariant, so "no value" and "sweeping" are not
    // mistaken for 0.
    QVariant currentValue() const override {
        const auto shown = meter()->shownPercent();
        return shown ? QVariant(*shown) : QVariant();
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    WahMeterBar* meter() const { return static_cast<WahMeterBar*>(widget()); }
};

// Qt asks the installed factories with the class names of an object's inheritance chain. Returning
// null for other names leaves those objects to other factories, and Qt's accessibility cache takes
// ownership of the interface returned.
QAccessibleInterface* wahMeterAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String(WahMeterBar::staticMetaObject.className())) return nullptr;
    auto* meter = qobject_cast<WahMeterBar*>(object);
    return meter ? new WahMeterAccessible(meter) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WahMeterBar

WahMeterBar::WahMeterBar(QWidget* parent) : QWidget(parent), colour_(kGrey) {
    // A function-local static installs the factory once, when the first meter is built. The comma
    // expression gives the void call a value to initialise it with.
    static const bool accessible = (QAccessible::installFactory(wahMeterAccessible), true);
    Q_UNUSED(accessible);
    setFixedHeight(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sweep_ = new QTimer(this);
    // The phase has 100 steps, so one trip to and fro takes 100 × 40 ms = 4 s.
    sweep_->setInterval(40);
    connect(sweep_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 100;
        update();
    });
}

// Clamping comes before the comparison, so 1.2 after 1.0 counts as no change and returns early.
// The fields must be stored before valueText() and shownPercent() are called below, as both read
// them.
void WahMeterBar::present(std::optional<double> value, bool moving, const QColor& colour) {
    if (value) value = std::clamp(*value, 0.0, 1.0);
    if (value == value_ && moving == moving_ && colour == colour_) return;
    value_ = value;
    moving_ = moving;
    colour_ = colour;
    // A hidden meter does not start its timer here; showEvent() starts it if the meter is still
    // moving by then.
    if (moving_ && isVisible() && !sweep_->isActive()) sweep_->start();
    if (!moving_) sweep_->stop();
    const QString shownBefore = accessibleValue_;
    accessibleValue_ = valueText();
    // Only a changed text is announced: going from 0.421 to 0.424 moves the bar but still reads
    // 42, so a screen reader is not flooded while a pedal travels.
    if (accessibleValue_ != shownBefore) {
        QAccessibleValueChangeEvent change(this, shownPercent() ? QVariant(*shownPercent()) : QVariant());
        QAccessible::updateAccessibility(&change);
    }
    update();
}

std::optional<int> WahMeterBar::shownPercent() const {
    if (moving_ || !value_) return std::nullopt;
    return static_cast<int>(std::lround(*value_ * 100));
}

QString WahMeterBar::valueText() const {
    return moving_ ? QStringLiteral("automático") : value_ ? percentText(*value_) : QString();
}

void WahMeterBar::showEvent(QShowEvent*) {
    if (moving_) sweep_->start();
}

// Stopping the timer avoids wake-ups nobody sees. phase_ is kept, so the sweep goes on from the
// same place when shown again.
void WahMeterBar::hideEvent(QHideEvent*) { sweep_->stop(); }

void WahMeterBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track = QRectF(rect()).adjusted(0, 1, 0, -1);
    const double radius = track.height() / 2;
    p.setBrush(kTrack);
    p.drawRoundedRect(track, radius, radius);
    p.setBrush(colour_);
    if (moving_) {
        // A third of the track travelling to and fro.
        const double t = phase_ < 50 ? phase_ / 50.0 : (100 - phase_) / 50.0;
        // t climbs from 0 to 1 over phases 0 to 50 and falls back after that, so phase 75 gives
        // 0.5. It scales the track less the block's width: on a 300 px track the 100 px block then
        // starts at 100 and never runs past either end.
        const double w = track.width() / 3;
        p.drawRoundedRect(QRectF(track.left() + t * (track.width() - w), track.top(), w, track.height()), radius, radius);
    } else if (value_ && *value_ > 0) {
        // The fill is at least as wide as it is high, so a small value stays a round dot: 1% of
        // 200 px would be 2 px, but 8 px are drawn.
        p.drawRoundedRect(QRectF(track.left(), track.top(), std::max(track.height(), track.width() * *value_),
                                 track.height()),
                          radius, radius);
    }
}

// ---------------------------------------------------------------------------------------------
// WahSliderRow

WahSliderRow::WahSliderRow(const QString& text, int minPosition, int maxPosition,
                           std::function<double(int position)> numberAt, const QString& caption, const QColor& accent,
                           QWidget* parent)
    : QWidget(parent) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 4, 0, 4);
    box->setSpacing(0);
    auto* row = new QHBoxLayout;
    label_ = textLabel(this, text, TavrixTextRole::labelLarge);
    label_->setFixedWidth(kLabelColumn);
    label_->setWordWrap(false);
    row->addWidget(label_);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(minPosition, maxPosition);
    slider_->setAccessibleName(text);
    tavrixReadSliderAs(slider_, std::move(numberAt));
    tavrixGuardWheel(slider_);
    slider_->setMinimumHeight(28);
    tavrixStyleSlider(slider_, accent);
    row->addWidget(slider_, 1);
    value_ = textLabel(this, QString(), TavrixTextRole::bodyLarge);
    value_->setWordWrap(false);
    value_->setFixedWidth(kValueColumn);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_);
    box->addLayout(row);
    // The caption sits under the slider, clear of the label and value columns.
    auto* under = new QHBoxLayout;
    // The side gaps repeat the fixed column widths plus the row's spacing. That spacing is read
    // after addLayout() because a nested layout with none of its own takes its parent's, here 0.
    under->addSpacing(kLabelColumn + row->spacing());
    caption_ = secondary(this, caption);
    under->addWidget(caption_, 1);
    under->addSpacing(kValueColumn + row->spacing());
    box->addLayout(under);
    // Any unblocked value change is forwarded, including a setValue() through slider(). Code that
    // only shows a value must therefore use present().
    connect(slider_, &QSlider::valueChanged, this, &WahSliderRow::moved);
}

void WahSliderRow::present(int position, const QString& valueText) {
    // Without the blocker, setValue() would emit moved() and a refresh would look like a movement
    // by the player.
    const QSignalBlocker block(slider_);
    slider_->setValue(std::clamp(position, slider_->minimum(), slider_->maximum()));
    value_->setText(valueText);
    value_->setAccessibleName(valueText);
    tavrixShowSliderText(slider_, valueText);
}

void WahSliderRow::setCaption(const QString& caption) { caption_->setText(caption); }

QString WahSliderRow::label() const { return label_->text(); }

QString WahSliderRow::valueText() const { return value_->text(); }

QString WahSliderRow::caption() const { return caption_->text(); }

// ---------------------------------------------------------------------------------------------
// WahRangeSlider

namespace {
// These fit the fixed height of 52: labels take y 4 to 24, handles 29 to 47, and the focus ring
// reaches about 51. The side margin of 20 leaves room for the ring's radius of 12 at both ends.
constexpr int kHandleRadius = 9;
constexpr int kRangeMargin = 20;
constexpr int kTrackY = 38;
}  // namespace

WahRangeSlider::WahRangeSlider(const QColor& accent, QWidget* parent) : QWidget(parent), accent_(accent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(52);
    setAccessibleName(QStringLiteral("FAIXA"));
}

void WahRangeSlider::present(double a, double b) {
    // Either order is accepted: present(80, 20) stores 20 and 80. The slider relies on lower_ <=
    // upper_, both within 0..100.
    const int lo = static_cast<int>(std::lround(std::clamp(std::min(a, b), 0.0, 100.0)));
    const int hi = static_cast<int>(std::lround(std::clamp(std::max(a, b), 0.0, 100.0)));
    if (lo == lower_ && hi == upper_) return;
    lower_ = lo;
    upper_ = hi;
    setAccessibleDescription(QStringLiteral("%1% a %2%").arg(lower_).arg(upper_));
    update();
}

int WahRangeSlider::xOf(int value) const {
    // The span is kept at 1 or more so that valueAt(), the inverse, never divides by zero in a
    // very narrow widget. At a width of 340 the span is 300, so value 50 lies at x 170 and x 170
    // gives back 50.
    const int span = std::max(1, width() - 2 * kRangeMargin);
    return kRangeMargin + static_cast<int>(std::lround(span * value / 100.0));
}

int WahRangeSlider::valueAt(int x) const {
    const int span = std::max(1, width() - 2 * kRangeMargin);
    return std::clamp(static_cast<int>(std::lround((x - kRangeMargin) * 100.0 / span)), 0, 100);
}

void WahRangeSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int x0 = xOf(0);
    const int x1 = xOf(100);
    p.setPen(Qt::NoPen);
    p.setBrush(kTrack);
    p.drawRoundedRect(QRectF(x0, kTrackY - 2, x1 - x0, 4), 2, 2);
    p.setBrush(accent_);
    p.drawRoundedRect(QRectF(xOf(lower_), kTrackY - 2, xOf(upper_) - xOf(lower_), 4), 2, 2);
    const QFont labelFont = TavrixTheme::dark().font(TavrixTextRole::bodyMedium, font());
    p.setFont(labelFont);
    const int values[2] = {lower_, upper_};
    for (int h = 0; h < 2; ++h) {
        const int x = xOf(values[h]);
        p.setPen(Qt::NoPen);
        p.setBrush(accent_);
        p.drawEllipse(QPointF(x, kTrackY), kHandleRadius, kHandleRadius);
        if (hasFocus() && focusHandle_ == h) {
            p.setPen(QPen(kText, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(x, kTrackY), kHandleRadius + 3, kHandleRadius + 3);
        }
        // The value over its handle; two close handles push their labels apart.
        const QString text = QString::number(values[h]) + QStringLiteral("%");
        const int w = QFontMetrics(labelFont).horizontalAdvance(text) + 6;
        int left = x - w / 2;
        // Below 12 points apart, the lower label ends at or before the midpoint of the handles and
        // the upper one starts at or after it. With handles at x 170 and 182 and labels 34 wide,
        // they start at 142 and 176 instead of 153 and 165.
        if (h == 0 && upper_ - lower_ < 12) left = std::min(left, xOf(lower_) + (xOf(upper_) - xOf(lower_)) / 2 - w);
        if (h == 1 && upper_ - lower_ < 12) left = std::max(left, xOf(lower_) + (xOf(upper_) - xOf(lower_)) / 2);
        left = std::clamp(left, 0, std::max(0, width() - w));
        p.setPen(dragging_ == h ? accent_ : kText);
        p.drawText(QRect(left, 4, w, 20), Qt::AlignCenter, text);
    }
}

void WahRangeSlider::mousePressEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x());
    const int dLower = std::abs(x - xOf(lower_));
    const int dUpper = std::abs(x - xOf(upper_));
    // Equal handles: the side the press is on picks, so both can be pulled apart.
    dragging_ = dLower < dUpper ? 0 : dUpper < dLower ? 1 : (x < xOf(lower_) ? 0 : 1);
    // The pressed handle also becomes the one the arrow keys move.
    focusHandle_ = dragging_;
    // A press within the handle's radius must not shift it by the few pixels it is off centre, so
    // the values are reported unchanged. Farther away, the handle jumps to the press.
    if (std::min(dLower, dUpper) > kHandleRadius) {
        moveHandle(valueAt(x));
    } else {
        update();
        emit rangeChanged(lower_, upper_);
    }
}

void WahRangeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ < 0 || !(event->buttons() & Qt::LeftButton)) return;
    moveHandle(valueAt(static_cast<int>(event->position().x())));
}

void WahRangeSlider::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = -1;
    update();
}

void WahRangeSlider::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Right || event->key() == Qt::Key_Up     ? 1
                     : event->key() == Qt::Key_Left || event->key() == Qt::Key_Down ? -1
                                                                                     : 0;
    if (step == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // moveHandle() picks its handle by dragging_, so a key step borrows that field and resets it
    // afterwards. Left set, it would make a later mouse move count as a drag.
    dragging_ = focusHandle_;
    moveHandle((focusHandle_ == 0 ? lower_ : upper_) + step);
    dragging_ = -1;
}

// Tab and Backtab step between the two handles before leaving the slider.
bool WahRangeSlider::focusNextPrevChild(bool next) {
    // Returning true tells Qt that the focus stays here. focusHandle_ survives losing focus, so
    // coming back lands on the handle used last.
    if (hasFocus() && (next ? focusHandle_ == 0 : focusHandle_ == 1)) {
        focusHandle_ = next ? 1 : 0;
        update();
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

// The handle being moved never passes the other one.
void WahRangeSlider::moveHandle(int value) {
    // With 40 and 60 shown, dragging the lower handle to 75 stops it at 60. The other handle's
    // value is a valid clamp bound only because lower_ <= upper_ holds. The signal is emitted even
    // when the clamp leaves the value unchanged.
    if (dragging_ == 0) {
        lower_ = std::clamp(value, 0, upper_);
    } else {
        upper_ = std::clamp(value, lower_, 100);
    }
    setAccessibleDescription(QStringLiteral("%1% a %2%").arg(lower_).arg(upper_));
    update();
    emit rangeChanged(lower_, upper_);
}

}  // namespace tavrix
