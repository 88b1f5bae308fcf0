/*
 * Builds the sheet where a player sets up the wah and two expression pedals, along with its
 * hand-painted meter, slider row and two-handled range slider. Control runs in a loop: a user
 * action passes the controller a small edit of the wah settings, pedal rig or preset, and the
 * controller's changed signal makes the panel read everything back in refresh. Pedal activity
 * takes the shorter path through refreshLive, which updates meters and readouts. The open tab and
 * the fine-tuning fold live in the widgets; what is edited lives in the controller. Values written
 * from code must not count as edits, so sliders block their signals while being set, and chips and
 * combos listen to signals that setters do not raise. The functions at the end open the panel in a
 * dialog and settle any learning or calibration still running when it closes.
 */
#include "features/pedals/presentation/wah_expression_sheet.h"

#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_theme.h"
#include "features/pedals/application/tavrix_game_pedal_input.h"
#include "features/pedals/application/tavrix_midi_input.h"
#include "features/pedals/application/tavrix_wah_expression_controller.h"
#include "design_system/tavrix_sheet.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

// Amber marks what is on, selected or in progress; grey what is off or secondary.
const QColor kAmber(0xE8, 0xB0, 0x4A);
const QColor kGrey(0x9A, 0xA3, 0xB2);
const QColor kTile(0x16, 0x1B, 0x24);
const QColor kTileBorder(0x2A, 0x31, 0x40);
// The unfilled part of meters and sliders. It has the same value as kTileBorder, but the two are
// used for different things and can be changed separately.
const QColor kTrack(0x2A, 0x31, 0x40);
const QColor kText(0xF5, 0xF6, 0xF8);

// Fixed widths for the two outer columns of a slider row. They make the sliders of different rows
// start and end at the same x, and keep a slider from changing length when its value gains a
// digit.
constexpr int kLabelColumn = 170;
constexpr int kValueColumn = 96;
constexpr int kColumnWidth = 980;

QString rgb(const QColor& c) { return c.name(QColor::HexRgb); }

// Alpha is a fraction from 0 to 1: rgba(kAmber, 0.22) gives "rgba(232, 176, 74, 0.22)". Plain %n
// markers format numbers in the C locale, so the decimal sign stays a point, as a style sheet
// needs, on a system that writes a comma.
QString rgba(const QColor& c, double alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// Re-styling re-polishes the widget; a refresh on every pedal move only does it on a change.
void restyle(QWidget* w, const QString& css) {
    if (w->styleSheet() != css) w->setStyleSheet(css);
}

// Takes a share of 0..1 and rounds to the nearest whole percent, so 0.347 reads "35%". It does not
// limit its input; the callers clamp first.
QString percentText(double share) { return QString::number(std::lround(share * 100)) + QStringLiteral("%"); }

QString hzText(double hz) { return QString::number(std::lround(hz)) + QStringLiteral(" Hz"); }

QString chipStyle() {
    return QStringLiteral("QPushButton { background: %1; border: 1px solid %2; color: %3; border-radius: 14px;"
                          " padding: 6px 16px; min-height: 18px; font-weight: 600; }"
                          " QPushButton:checked { background: %4; border: 1.5px solid %5; color: %5; }")
        .arg(rgb(kTile), rgb(kTileBorder), rgb(QColor(0xC8, 0xCF, 0xDB)), rgba(kAmber, 0.22), rgb(kAmber));
}

QString actionStyle(bool active) {
    return active ? QStringLiteral("QPushButton { background: %1; border: 1.5px solid %2; color: %2; border-radius: 10px;"
                                   " padding: 8px 16px; font-weight: 700; }")
                        .arg(rgba(kAmber, 0.18), rgb(kAmber))
                  : QStringLiteral("QPushButton { background: transparent; border: 1px solid %1; color: %2;"
                                   " border-radius: 10px; padding: 8px 16px; font-weight: 700; }"
                                   " QPushButton:hover { border-color: %3; }")
                        .arg(rgb(QColor(0x3A, 0x43, 0x55)), rgb(kText), rgb(kAmber));
}

QString comboStyle() {
    // The 36 px of right padding keep the item text clear of the arrow that ChoiceCombo paints
    // over the box, so the two have to be changed together.
    return QStringLiteral("QComboBox { background: %1; border: 1px solid %2; border-radius: 10px; color: %3;"
                          " padding: 6px 36px 6px 12px; min-height: 24px; }"
                          " QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
                          " width: 28px; border: none; background: transparent; }"
                          " QComboBox QAbstractItemView { background: %1; color: %3; selection-background-color: %4; }")
        .arg(rgb(kTile), rgb(kTileBorder), rgb(kText), rgba(kAmber, 0.3));
}

// A drop-down list whose arrow is drawn here: the style sheet's drop-down box loses the toolkit's.
class ChoiceCombo : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override {
        // The base class paints first, and its painter is finished before ours opens: only one
        // painter may be active on a widget, and the arrow has to land on top of the box.
        QComboBox::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(isEnabled() ? kAmber : kGrey, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The arrow is centred 18 px from the right edge and spans 5 px to each side, so it covers
        // 13 to 23 px from the edge, inside the padding set by comboStyle.
        const QPointF c(width() - 18, height() / 2.0 + 1);
        p.drawPolyline(QPolygonF({c + QPointF(-5, -3), c + QPointF(0, 2), c + QPointF(5, -3)}));
    }
};

QLabel* textLabel(QWidget* parent, const QString& text, TavrixTextRole role, const QString& name = {}) {
    QLabel* l = tavrixSheetLabel(parent, text, role);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

// A small heading of the sheet, spaced from what is above it.
QLabel* heading(QWidget* parent, const QString& text) {
    QLabel* l = textLabel(parent, text, TavrixTextRole::labelLarge);
    // Spacing through the style sheet: the theme's label rule overrides contents margins.
    l->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 1px; padding: 14px 0px 2px 0px;").arg(rgb(kAmber)));
    l->setIndent(0);  // a styled box would otherwise indent the text by half an x
    return l;
}

QLabel* secondary(QWidget* parent, const QString& text, const QString& name = {}) {
    return textLabel(parent, text, TavrixTextRole::bodyMedium, name);
}

QPushButton* chip(QWidget* parent, const QString& text, const QString& name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // A checkable button flips its own state before clicked is emitted. INVERTER takes the new
    // state from the signal's bool, while the mode chips ignore it and write a fixed value;
    // refresh then sets the check marks from the stored settings.
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(chipStyle());
    return b;
}

QPushButton* action(QWidget* parent, const QString& text, const QString& name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    // Starts in the idle look. For the buttons that learn or calibrate, refresh swaps in the
    // active look through restyle while that session runs.
    b->setStyleSheet(actionStyle(false));
    return b;
}

// Three faders with their knobs: the pedals tab's mark.
QIcon slidersIcon(const QColor& colour) {
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // 36 px divided by 1.5 gives a drawing grid of 24 units: the lines run from x = 3 to 21 at y =
    // 6, 12 and 18, with the knobs at x = 8, 16 and 11.
    p.scale(1.5, 1.5);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    const double knobs[] = {8, 16, 11};
    for (int i = 0; i < 3; ++i) {
        const double y = 6 + i * 6;
        p.drawLine(QPointF(3, y), QPointF(21, y));
    }
    // Without a pen the knobs keep their exact radius of 2.8; the 2-unit stroke used for the lines
    // would make them larger.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(knobs[i], 6 + i * 6), 2.8, 2.8);
    return QIcon(pixmap);
}

// A wah voice: title over its one-line description.
class VoiceTile : public QAbstractButton {
public:
    // QAbstractButton paints nothing of its own, so paintEvent draws the stored title and
    // description. The accessible name and description carry the same words to a screen reader,
    // which cannot read painted text.
    VoiceTile(const QString& title, const QString& description, QWidget* parent)
        : QAbstractButton(parent), title_(title), description_(description) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setText(title);
        setAccessibleName(title);
        setAccessibleDescription(description);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(200);
    }
    // With a Fixed vertical policy the hint's 76 px is the real height, while the width may grow
    // from the minimum of 200 to fill the grid cell. A longer description wraps inside that height
    // and does not enlarge the tile.
    QSize sizeHint() const override { return {260, 76}; }
    const QString& description() const { return description_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A stroke is centred on its outline, so the 2 px border of a checked tile reaches 1 px
        // outwards. The inset keeps that half inside the widget, where it would otherwise be cut
        // off.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(isChecked() ? kAmber : kTileBorder, isChecked() ? 2 : 1));
        p.setBrush(isChecked() ? QColor(kAmber.red(), kAmber.green(), kAmber.blue(), 40) : kTile);
        p.drawRoundedRect(box, 12, 12);
        const TavrixTheme& theme = TavrixTheme::dark();
        QFont titleFont = theme.font(TavrixTextRole::labelLarge, font());
        titleFont.setWeight(QFont::Bold);
        p.setFont(titleFont);
        p.setPen(isChecked() ? kAmber : kText);
        const QRect inner = rect().adjusted(14, 10, -14, -8);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignTop, title_);
        p.setFont(theme.font(TavrixTextRole::bodyMedium, font()));
        p.setPen(kGrey);
        // The description starts below the title's measured height plus 4 px. The metrics must
        // come from titleFont after it was made bold, so that the gap follows the font in use.
        const QRect below = inner.adjusted(0, QFontMetrics(titleFont).height() + 4, 0, 0);
        p.drawText(below, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, description_);
    }

private:
    QString title_;
    QString description_;
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(rgb(kTileBorder)));
    return line;
}

// Tells what a pedal does at this moment, as the router resolves it, which can differ from the
// target chosen in the preset. The param role does not say which parameter is moved, so that name
// is taken from the preset's assignment. The return after the switch covers a value outside the
// listed roles.
QString roleText(const TavrixWahExpressionController& c, int pedal) {
    switch (c.router().roleOf(pedal)) {
        case TavrixExpRole::none: return QStringLiteral("nada");
        case TavrixExpRole::wah: return QStringLiteral("wah");
        case TavrixExpRole::volume: return QStringLiteral("volume");
        case TavrixExpRole::morph: return QStringLiteral("MORPH");
        case TavrixExpRole::param:
            return tavrixExpLabel(c.expression().pedals[static_cast<size_t>(pedal)].target).toLower();
    }
    return QString();
}

// f = minHz · (maxHz / minHz)^position, as the wah sweeps; a broken pair of limits falls back to
// a straight line so the meter never shows a non-number.
double sweepHz(const TavrixWahSettings& w, double position) {
    // With limits of 400 and 1600 Hz, position 0.5 gives 400 · 4^0.5 = 800 Hz, where a straight
    // line would give 1000. A lower limit of 0 makes the ratio infinite and the product 0 ·
    // infinity not a number, which is the case the next line catches.
    const double f = w.minHz * std::pow(w.maxHz / w.minHz, position);
    return std::isfinite(f) ? f : w.minHz + (w.maxHz - w.minHz) * position;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WahMeterBar

WahMeterBar::WahMeterBar(QWidget* parent) : QWidget(parent), colour_(kGrey) {
    setFixedHeight(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sweep_ = new QTimer(this);
    // A tick of 40 ms over 100 phase steps makes one full journey to and fro last 4 seconds. The
    // timer is created idle, since it has work only while the bar is both moving and visible.
    sweep_->setInterval(40);
    connect(sweep_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 100;
        update();
    });
}

// An absent value means that nothing has arrived yet and leaves the track empty. Clamping comes
// before the comparison, so successive inputs of 1.2 and 1.5 both become 1.0 and the second call
// returns without repainting. That matters because refreshLive calls this on every pedal movement.
void WahMeterBar::present(std::optional<double> value, bool moving, const QColor& colour) {
    if (value) value = std::clamp(*value, 0.0, 1.0);
    if (value == value_ && moving == moving_ && colour == colour_) return;
    value_ = value;
    moving_ = moving;
    colour_ = colour;
    // A bar that is still hidden is left for showEvent to start. A running timer is not started
    // again, because start() would begin its interval afresh and a quick run of calls could hold
    // the animation back.
    if (moving_ && isVisible() && !sweep_->isActive()) sweep_->start();
    if (!moving_) sweep_->stop();
    setAccessibleName(moving_ ? QStringLiteral("automático") : value_ ? percentText(*value_) : QString());
    update();
}

// Together with hideEvent this ties the timer to visibility: switching to the other tab stops the
// repaints and coming back resumes them. phase_ is kept in between, so the motion continues from
// where it stood.
void WahMeterBar::showEvent(QShowEvent*) {
    if (moving_) sweep_->start();
}

void WahMeterBar::hideEvent(QHideEvent*) { sweep_->stop(); }

void WahMeterBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // One pixel is taken from the top and bottom, leaving a track 8 px high in a bar of 10 px,
    // with end caps of radius 4.
    const QRectF track = QRectF(rect()).adjusted(0, 1, 0, -1);
    const double radius = track.height() / 2;
    p.setBrush(kTrack);
    p.drawRoundedRect(track, radius, radius);
    p.setBrush(colour_);
    // The phase folds into a triangle wave: 25 gives t = 0.5 on the way out, 50 gives 1 at the far
    // end, and 75 gives 0.5 on the way back. On a track of 300 px the block is 100 px wide and its
    // left edge travels between 0 and 200.
    if (moving_) {
        // A third of the track travelling to and fro.
        const double t = phase_ < 50 ? phase_ / 50.0 : (100 - phase_) / 50.0;
        const double w = track.width() / 3;
        p.drawRoundedRect(QRectF(track.left() + t * (track.width() - w), track.top(), w, track.height()), radius, radius);
    } else if (value_ && *value_ > 0) {
        // The fill is never narrower than the track is high, so its round ends keep their shape: 1
        // % of 300 px would be 3 px and is drawn as 8. A value of exactly 0 draws no fill at all.
        p.drawRoundedRect(QRectF(track.left(), track.top(), std::max(track.height(), track.width() * *value_),
                                 track.height()),
                          radius, radius);
    }
}

// ---------------------------------------------------------------------------------------------
// WahSliderRow

WahSliderRow::WahSliderRow(const QString& text, int minPosition, int maxPosition, const QString& caption,
                           const QColor& accent, QWidget* parent)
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
    // The slider works in whole steps whose meaning belongs to the caller, which converts in both
    // directions: it divides the position sent by moved and multiplies before calling present.
    slider_->setRange(minPosition, maxPosition);
    slider_->setAccessibleName(text);
    slider_->setMinimumHeight(28);
    slider_->setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                       " QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
                       " QSlider::handle:horizontal { background: %2; width: 18px; margin: -7px 0; border-radius: 9px; }")
            .arg(rgb(kTrack), rgb(accent)));
    row->addWidget(slider_, 1);
    value_ = textLabel(this, QString(), TavrixTextRole::bodyLarge);
    value_->setWordWrap(false);
    value_->setFixedWidth(kValueColumn);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_);
    // The row must join its parent before row->spacing() is read below. A nested layout without a
    // spacing of its own inherits its parent's, and before this call it has no parent to inherit
    // from.
    box->addLayout(row);
    // The caption sits under the slider, clear of the label and value columns.
    auto* under = new QHBoxLayout;
    under->addSpacing(kLabelColumn + row->spacing());
    caption_ = secondary(this, caption);
    under->addWidget(caption_, 1);
    under->addSpacing(kValueColumn + row->spacing());
    box->addLayout(under);
    // Forwards the slider's signal as the row's own. Dragging and keyboard steps both arrive this
    // way, and present is kept out by its signal blocker.
    connect(slider_, &QSlider::valueChanged, this, &WahSliderRow::moved);
}

// Shows a stored value without reporting an edit: the blocker holds back valueChanged, so a
// refresh cannot write the rounded position back into the settings. The handle still redraws,
// because QSlider repaints through a virtual call and not through its signals. The position is
// limited to the slider's range, while the text is shown as given and may name a value beyond it.
void WahSliderRow::present(int position, const QString& valueText) {
    const QSignalBlocker block(slider_);
    slider_->setValue(std::clamp(position, slider_->minimum(), slider_->maximum()));
    value_->setText(valueText);
    value_->setAccessibleName(valueText);
}

void WahSliderRow::setCaption(const QString& caption) { caption_->setText(caption); }

QString WahSliderRow::label() const { return label_->text(); }

QString WahSliderRow::valueText() const { return value_->text(); }

QString WahSliderRow::caption() const { return caption_->text(); }

// ---------------------------------------------------------------------------------------------
// WahRangeSlider

namespace {
// The radius serves for drawing and for hit testing. The margin of 20 px leaves room at both ends
// for a handle with its focus ring, 12 px plus half the pen. The track at y = 38 keeps the values
// above the handles and the ring inside the height of 52.
constexpr int kHandleRadius = 9;
constexpr int kRangeMargin = 20;
constexpr int kTrackY = 38;
}  // namespace

WahRangeSlider::WahRangeSlider(const QColor& accent, QWidget* parent) : QWidget(parent), accent_(accent) {
    // StrongFocus lets the widget take the keyboard by click and by Tab, which the arrow keys and
    // the stepping between handles depend on.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(52);
    setAccessibleName(QStringLiteral("FAIXA"));
}

// Takes the ends in either order and rounds them to whole percent, so 80 and 20 are shown as 20 to
// 80. It emits nothing, which lets refresh call it without changing the preset, and returns early
// when the displayed pair stays the same.
void WahRangeSlider::present(double a, double b) {
    const int lo = static_cast<int>(std::lround(std::clamp(std::min(a, b), 0.0, 100.0)));
    const int hi = static_cast<int>(std::lround(std::clamp(std::max(a, b), 0.0, 100.0)));
    if (lo == lower_ && hi == upper_) return;
    lower_ = lo;
    upper_ = hi;
    setAccessibleDescription(QStringLiteral("%1% a %2%").arg(lower_).arg(upper_));
    update();
}

// Maps 0..100 onto the track between the margins. At a width of 540 the span is 500, so 25 lies at
// 20 + 125 = 145. The span is at least 1, so that valueAt, which uses the same formula, cannot
// divide by zero on a widget of 40 px or less.
int WahRangeSlider::xOf(int value) const {
    const int span = std::max(1, width() - 2 * kRangeMargin);
    return kRangeMargin + static_cast<int>(std::lround(span * value / 100.0));
}

// The inverse of xOf: with a span of 500, x = 145 gives 25 again. A pointer in the margin or
// outside the widget is held at the nearest end, so x = 10 gives 0 and not -2.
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
    // The lower handle is painted first, so the upper one lies on top when both sit on the same
    // value.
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
        // Closer than 12 points, each label is kept on its own side of the midpoint. With a span
        // of 500, values 40 and 45 lie at x = 220 and 245 with the midpoint at 232. A label 36 px
        // wide then covers 196 to 232 for the lower handle and 232 to 268 for the upper, where
        // centred labels would overlap.
        if (h == 0 && upper_ - lower_ < 12) left = std::min(left, xOf(lower_) + (xOf(upper_) - xOf(lower_)) / 2 - w);
        if (h == 1 && upper_ - lower_ < 12) left = std::max(left, xOf(lower_) + (xOf(upper_) - xOf(lower_)) / 2);
        // Keeps the label inside the widget, and comes last so that it also corrects the shifts
        // made above. The inner max keeps the upper bound from falling below 0, since std::clamp
        // requires ordered bounds.
        left = std::clamp(left, 0, std::max(0, width() - w));
        p.setPen(dragging_ == h ? accent_ : kText);
        p.drawText(QRect(left, 4, w, 20), Qt::AlignCenter, text);
    }
}

void WahRangeSlider::mousePressEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x());
    // The press goes to the nearer handle. Distances are measured in pixels, so the choice matches
    // what is seen at any width.
    const int dLower = std::abs(x - xOf(lower_));
    const int dUpper = std::abs(x - xOf(upper_));
    // Equal handles: the side the press is on picks, so both can be pulled apart.
    dragging_ = dLower < dUpper ? 0 : dUpper < dLower ? 1 : (x < xOf(lower_) ? 0 : 1);
    focusHandle_ = dragging_;
    // A press within 9 px of a handle's centre only takes hold of it. The value stays put, so
    // grabbing a handle off-centre does not shift it; a press further away brings the nearer
    // handle to the pointer at once.
    if (std::min(dLower, dUpper) > kHandleRadius) {
        moveHandle(valueAt(x));
    } else {
        update();
        // The displayed pair is announced even though nothing moved, so touching a handle already
        // stores the range as shown: whole percent, with the low end first.
        emit rangeChanged(lower_, upper_);
    }
}

void WahRangeSlider::mouseMoveEvent(QMouseEvent* event) {
    // A value of -1 in dragging_ means that no handle is held. The handle chosen at the press
    // stays the one that moves, even when the pointer crosses the other.
    if (dragging_ < 0 || !(event->buttons() & Qt::LeftButton)) return;
    moveHandle(valueAt(static_cast<int>(event->position().x())));
}

void WahRangeSlider::mouseReleaseEvent(QMouseEvent*) {
    // Only the drag ends here. focusHandle_ keeps the handle last touched, so the arrow keys carry
    // on with it.
    dragging_ = -1;
    update();
}

void WahRangeSlider::keyPressEvent(QKeyEvent* event) {
    // Right and Up add one point, Left and Down take one away. Other keys are passed to the base
    // class, so shortcuts of the surrounding dialog keep working while the slider has the focus.
    const int step = event->key() == Qt::Key_Right || event->key() == Qt::Key_Up     ? 1
                     : event->key() == Qt::Key_Left || event->key() == Qt::Key_Down ? -1
                                                                                     : 0;
    if (step == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // moveHandle reads dragging_ to know which end to change, so the focused handle is set as held
    // for the length of the call and released straight after.
    dragging_ = focusHandle_;
    moveHandle((focusHandle_ == 0 ? lower_ : upper_) + step);
    dragging_ = -1;
}

// Tab and Backtab step between the two handles before leaving the slider.
bool WahRangeSlider::focusNextPrevChild(bool next) {
    // Returning true tells Qt that the key has been used and the focus stays here. Going forwards
    // from the upper handle, or backwards from the lower one, falls through to the base class and
    // leaves the widget.
    if (hasFocus() && (next ? focusHandle_ == 0 : focusHandle_ == 1)) {
        focusHandle_ = next ? 1 : 0;
        update();
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

// The handle being moved never passes the other one.
void WahRangeSlider::moveHandle(int value) {
    // The caller must set dragging_ first; whatever is not 0 moves the upper end. With the ends at
    // 30 and 60, a request to put the lower one at 70 stops at 60, so both may meet but lower_
    // never exceeds upper_.
    if (dragging_ == 0) {
        lower_ = std::clamp(value, 0, upper_);
    } else {
        upper_ = std::clamp(value, lower_, 100);
    }
    // The description is updated here as well as in present: when the new pair comes back through
    // refresh, present finds it unchanged and returns before reaching its own update.
    setAccessibleDescription(QStringLiteral("%1% a %2%").arg(lower_).arg(upper_));
    update();
    emit rangeChanged(lower_, upper_);
}

// ---------------------------------------------------------------------------------------------
// WahExpressionPanel

WahExpressionPanel::WahExpressionPanel(TavrixWahExpressionController& controller, WahExpressionInputs inputs,
                                       QWidget* parent)
    : QWidget(parent), controller_(&controller), inputs_(inputs) {
    // Inputs left null are replaced by the application-wide instances. This must happen before the
    // connections below and before refreshDevices, which use both pointers without a test.
    if (inputs_.midi == nullptr) inputs_.midi = &TavrixMidiInput::instance();
    if (inputs_.pads == nullptr) inputs_.pads = &TavrixGamePedalInput::instance();
    setObjectName(QStringLiteral("wahExpressionPanel"));

    // One centred column, so the rows stay readable on a wide window.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(24, 12, 24, 24);
    auto* column = new QWidget(this);
    column->setMaximumWidth(kColumnWidth);
    outer->addStretch(1);
    // With stretch factors of 1, 100 and 1 the column takes nearly the full width until it reaches
    // its maximum of 980 px. Beyond that the two outer stretches share what is left, which centres
    // it.
    outer->addWidget(column, 100);
    outer->addStretch(1);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // The order matters: buildHeader adds to the column's existing layout, and the two tab
    // builders fill widgets that must have been created by then.
    buildHeader(column);
    wahTab_ = new QWidget(column);
    wahTab_->setObjectName(QStringLiteral("wahTab"));
    pedalsTab_ = new QWidget(column);
    pedalsTab_->setObjectName(QStringLiteral("pedalsTab"));
    layout->addWidget(wahTab_);
    layout->addWidget(pedalsTab_);
    layout->addStretch(1);
    buildWahTab();
    buildPedalsTab();

    // Connected after all widgets exist, because the slots use them without null checks. The first
    // full refresh at the end gives the freshly built widgets their values; until then the labels
    // for live data are empty.
    connect(&controller, &TavrixWahExpressionController::changed, this, &WahExpressionPanel::refresh);
    connect(&controller, &TavrixWahExpressionController::activityChanged, this, &WahExpressionPanel::refreshLive);
    connect(inputs_.midi, &TavrixMidiInput::devicesChanged, this, &WahExpressionPanel::refreshDevices);
    connect(inputs_.pads, &TavrixGamePedalInput::padsChanged, this, &WahExpressionPanel::refreshDevices);
    refresh();
}

void WahExpressionPanel::buildHeader(QWidget* host) {
    // Appends to the layout the host already has, which must be a QVBoxLayout; with another kind
    // the cast would yield null.
    auto* layout = qobject_cast<QVBoxLayout*>(host->layout());
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* title = textLabel(host, QStringLiteral("WAH"), TavrixTextRole::headlineMedium, QStringLiteral("wahSheetTitle"));
    title->setWordWrap(false);
    title->setStyleSheet(QStringLiteral("font-weight: 800;"));
    row->addWidget(title, 0, Qt::AlignBaseline);
    auto* subtitle = textLabel(host, QStringLiteral("& PEDAL DE EXPRESSÃO"), TavrixTextRole::labelLarge,
                           QStringLiteral("wahSheetSubtitle"));
    subtitle->setWordWrap(false);
    subtitle->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 1px;").arg(rgb(kGrey)));
    row->addWidget(subtitle, 0, Qt::AlignBaseline);
    row->addStretch(1);
    state_ = textLabel(host, QString(), TavrixTextRole::labelLarge, QStringLiteral("wahState"));
    state_->setWordWrap(false);
    row->addWidget(state_, 0, Qt::AlignVCenter);
    onSwitch_ = new TavrixSwitchRow(QString(), kAmber, host);
    onSwitch_->setObjectName(QStringLiteral("wahOn"));
    onSwitch_->setAccessibleName(QStringLiteral("WAH"));
    onSwitch_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(onSwitch_, 0, Qt::AlignVCenter);
    layout->addLayout(row);
    // The pattern used by the wah controls: the controller gets a function that changes just the
    // field concerned, so this widget never has to send a complete and perhaps outdated copy of
    // the settings.
    connect(onSwitch_, &QAbstractButton::toggled, this, [this](bool on) {
        if (controller_) controller_->updateWah([on](TavrixWahSettings& w) { w.on = on; });
    });

    // The two tabs as one segmented control.
    auto* segments = new QFrame(host);
    segments->setObjectName(QStringLiteral("wahTabs"));
    // The rule names the frame by its object name, so the border and background apply to this
    // frame and are not inherited by the buttons inside it.
    segments->setStyleSheet(QStringLiteral("QFrame#wahTabs { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                .arg(rgb(kTile), rgb(kTileBorder)));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(4, 4, 4, 4);
    segmentRow->setSpacing(4);
    const QString names[2] = {QStringLiteral("WAH"), QStringLiteral("PEDAIS")};
    for (int t = 0; t < 2; ++t) {
        auto* b = new QPushButton(names[t], segments);
        b->setObjectName(t == 0 ? QStringLiteral("wahTabWah") : QStringLiteral("wahTabPedals"));
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        b->setIconSize(QSize(18, 18));
        b->setMinimumHeight(40);
        b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 9px; color: %1;"
                                        " font-weight: 700; padding: 6px 12px; }"
                                        " QPushButton:checked { background: %2; color: %3; }")
                             .arg(rgb(kGrey), rgba(kAmber, 0.22), rgb(kAmber)));
        // A click on the tab that is already open unchecks its button. selectTab always runs
        // refresh, which sets both check marks from tab_ again, so one button stays marked.
        connect(b, &QPushButton::clicked, this, [this, t] { selectTab(t); });
        segmentRow->addWidget(b, 1);
        tabButtons_[static_cast<size_t>(t)] = b;
    }
    layout->addSpacing(6);
    layout->addWidget(segments);
}

// Other numbers are limited to the two tabs: 5 opens the pedals tab and -3 the wah tab. The
// position in tabButtons_ is the tab number.
void WahExpressionPanel::selectTab(int tab) {
    tab_ = std::clamp(tab, 0, 1);
    refresh();
}

void WahExpressionPanel::buildWahTab() {
    auto* layout = new QVBoxLayout(wahTab_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    layout->addWidget(heading(wahTab_, QStringLiteral("MODO")));
    auto* modes = new QHBoxLayout;
    pedalChip_ = chip(wahTab_, QStringLiteral("PEDAL"), QStringLiteral("wahModePedal"));
    autoChip_ = chip(wahTab_, QStringLiteral("AUTOMÁTICO (palhetada)"), QStringLiteral("wahModeAuto"));
    modes->addWidget(pedalChip_);
    modes->addWidget(autoChip_);
    modes->addStretch(1);
    layout->addLayout(modes);
    // The mode is a single flag, and each chip writes its own fixed value to it instead of
    // toggling. The two chips exclude each other only through refresh, which checks one and
    // unchecks the other from that flag.
    connect(pedalChip_, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->updateWah([](TavrixWahSettings& w) { w.autoWah = false; });
    });
    connect(autoChip_, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->updateWah([](TavrixWahSettings& w) { w.autoWah = true; });
    });

    layout->addWidget(heading(wahTab_, QStringLiteral("VOZ")));
    auto* voices = new QGridLayout;
    voices->setSpacing(8);
    int n = 0;
    for (const TavrixWahVoice& voice : tavrixWahVoices()) {
        auto* tile = new VoiceTile(voice.title, voice.description, wahTab_);
        tile->setObjectName(QStringLiteral("wahVoice_") + QString::fromLatin1(voice.id));
        // The id is copied into a string that the click handler owns. The inner function borrows
        // it by reference, which relies on updateWah running the edit before it returns.
        const std::string id = voice.id;
        connect(tile, &QAbstractButton::clicked, this, [this, id] {
            if (!controller_) return;
            controller_->updateWah([&id](TavrixWahSettings& w) {
                // Choosing a voice also switches the wah on. The flag is set after loadVoice, so
                // it holds whatever the voice has written.
                w.loadVoice(id);
                w.on = true;
            });
        });
        voiceTiles_[id] = tile;
        // Tiles fill rows of three in the order of the voice list: the fifth one, n = 4, goes to
        // row 1, column 1.
        voices->addWidget(tile, n / 3, n % 3);
        ++n;
    }
    layout->addLayout(voices);

    // Position meter.
    auto* positionRow = new QHBoxLayout;
    positionRow->addWidget(heading(wahTab_, QStringLiteral("POSIÇÃO")));
    positionRow->addStretch(1);
    positionText_ = textLabel(wahTab_, QString(), TavrixTextRole::bodyLarge, QStringLiteral("wahPositionText"));
    positionText_->setWordWrap(false);
    positionText_->setIndent(0);
    positionRow->addWidget(positionText_);
    layout->addLayout(positionRow);
    positionBar_ = new WahMeterBar(wahTab_);
    positionBar_->setObjectName(QStringLiteral("wahPositionBar"));
    layout->addWidget(positionBar_);
    auto* ends = new QHBoxLayout;
    ends->addWidget(secondary(wahTab_, QStringLiteral("calcanhar")));
    ends->addStretch(1);
    auto* toe = secondary(wahTab_, QStringLiteral("ponta"));
    toe->setAlignment(Qt::AlignRight);
    ends->addWidget(toe);
    layout->addLayout(ends);

    // Pedal mode only: the on-screen pedal, the park position and auto-engage.
    manualBlock_ = new QWidget(wahTab_);
    manualBlock_->setObjectName(QStringLiteral("wahManual"));
    auto* manual = new QVBoxLayout(manualBlock_);
    manual->setContentsMargins(0, 8, 0, 0);
    manual->setSpacing(4);
    // Positions are handled in thousandths, so 0..1000 on the slider stands for a pedal travel of
    // 0 to 1 in steps of 0.1 %.
    screenPedal_ = new WahSliderRow(QStringLiteral("PEDAL NA TELA"), 0, 1000, QString(), kAmber, manualBlock_);
    screenPedal_->setObjectName(QStringLiteral("wahScreenPedal"));
    // Unlike the park slider below, this one changes no setting: it feeds the controller a pedal
    // value, and the result comes back through the live display.
    connect(screenPedal_, &WahSliderRow::moved, this, [this](int p) {
        if (controller_) controller_->feedVirtual(p / 1000.0);
    });
    manual->addWidget(screenPedal_);
    park_ = new WahSliderRow(QStringLiteral("SEM PEDAL"), 0, 1000,
                             QStringLiteral("posição do wah enquanto nenhum pedal mandou valor"), kAmber, manualBlock_);
    park_->setObjectName(QStringLiteral("wahPark"));
    connect(park_, &WahSliderRow::moved, this, [this](int p) {
        if (controller_) controller_->updateWah([p](TavrixWahSettings& w) { w.parkPosition = p / 1000.0; });
    });
    manual->addWidget(park_);
    autoEngage_ = new TavrixSwitchRow(QStringLiteral("Liga sozinho ao mexer o pedal (auto-engage)"), kAmber, manualBlock_);
    autoEngage_->setObjectName(QStringLiteral("wahAutoEngage"));
    connect(autoEngage_, &QAbstractButton::toggled, this, [this](bool on) {
        if (controller_) controller_->updateWah([on](TavrixWahSettings& w) { w.autoEngage = on; });
    });
    manual->addWidget(autoEngage_);
    autoEngageSubtitle_ = secondary(manualBlock_, QString(), QStringLiteral("wahAutoEngageSubtitle"));
    autoEngageSubtitle_->setStyleSheet(QStringLiteral("padding: 0px 0px 0px 56px;"));
    autoEngageSubtitle_->setIndent(0);
    manual->addWidget(autoEngageSubtitle_);
    layout->addWidget(manualBlock_);

    // Fine tuning, closed at opening.
    auto* fineHeader = new QPushButton(wahTab_);
    fineHeader->setObjectName(QStringLiteral("wahFineToggle"));
    fineHeader->setCheckable(true);
    fineHeader->setCursor(Qt::PointingHandCursor);
    fineHeader->setFocusPolicy(Qt::NoFocus);
    fineHeader->setAccessibleName(QStringLiteral("AJUSTE FINO"));
    fineHeader->setMinimumHeight(64);
    fineHeader->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                  .arg(rgb(kTile), rgb(kTileBorder)));
    auto* fineHeaderRow = new QHBoxLayout(fineHeader);
    fineHeaderRow->setContentsMargins(16, 8, 16, 8);
    auto* fineTitles = new QVBoxLayout;
    fineTitles->setSpacing(2);
    auto* fineTitle = textLabel(fineHeader, QStringLiteral("AJUSTE FINO"), TavrixTextRole::labelLarge);
    fineTitle->setWordWrap(false);
    fineTitles->addWidget(fineTitle);
    fineTitles->addWidget(secondary(fineHeader, QStringLiteral("a voz escolhida carrega estes valores; dá para mexer depois")));
    fineHeaderRow->addLayout(fineTitles, 1);
    auto* chevron = new QLabel(fineHeader);
    chevron->setPixmap(tavrixIconPixmap(TavrixIcon::chevronRight, kGrey, 20, devicePixelRatioF()));
    fineHeaderRow->addWidget(chevron);
    // The labels cover most of the button and would take the mouse from it; made transparent to
    // mouse events, they let a click anywhere on the tile reach the button. This has to come after
    // the last label, the arrow included, has been added.
    for (QLabel* l : fineHeader->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    fineToggle_ = fineHeader;
    layout->addSpacing(12);
    layout->addWidget(fineHeader);

    fine_ = new QWidget(wahTab_);
    fine_->setObjectName(QStringLiteral("wahFine"));
    // Hidden explicitly, so it stays closed when its parent is shown. The rows inside are still
    // kept up to date by refresh and are correct as soon as the block opens.
    fine_->setVisible(false);
    auto* fine = new QVBoxLayout(fine_);
    fine->setContentsMargins(0, 8, 0, 0);
    fine->setSpacing(2);
    // Opening is purely a matter of the view: the controller is not told and refresh leaves it
    // alone. The right-pointing arrow is turned by 90 degrees to point down, and is drawn again
    // from the icon on each change, so rotations do not add up.
    connect(fineHeader, &QAbstractButton::toggled, this, [this, chevron](bool open) {
        fine_->setVisible(open);
        QTransform turn;
        turn.rotate(open ? 90 : 0);
        chevron->setPixmap(
            tavrixIconPixmap(TavrixIcon::chevronRight, open ? kAmber : kGrey, 20, devicePixelRatioF()).transformed(turn));
    });
    layout->addWidget(fine_);

    // Each row: range of the stored field, slider steps per unit, how its value reads.
    struct FineRow {
        QString label;
        double min;
        double max;
        double perUnit;
        QString caption;
        // A pointer to the member lets a single loop build, read and write the rows for different
        // settings fields.
        double TavrixWahSettings::*field;
        std::function<QString(double)> text;
        bool autoOnly = false;
    };
    // The unit is held as a bare pointer and the resulting function outlives this method inside
    // fineRefresh_, so only string literals may be passed.
    const auto whole = [](const char* unit) {
        return [unit](double v) { return QString::number(std::lround(v)) + QString::fromUtf8(unit); };
    };
    // The scale is the percentage shown for a stored 1.0. Most shares use 100; SECO uses 50, so
    // its full setting of 1.0 reads "50%".
    const auto share = [](double scale) {
        return [scale](double v) { return QString::number(std::lround(scale * v)) + QStringLiteral("%"); };
    };
    const std::vector<FineRow> rows = {
        {QStringLiteral("MÍNIMA"), 150, 1000, 1, QStringLiteral("frequência no calcanhar"), &TavrixWahSettings::minHz,
         whole(" Hz")},
        {QStringLiteral("MÁXIMA"), 800, 4000, 1, QStringLiteral("frequência na ponta"), &TavrixWahSettings::maxHz,
         whole(" Hz")},
        {QStringLiteral("RESSONÂNCIA"), 0.7, 16, 10, QStringLiteral("quanto o pico \"fala\""), &TavrixWahSettings::q,
         [](double v) { return QStringLiteral("Q ") + QString::number(v, 'f', 1); }},
        {QStringLiteral("Q NA PONTA"), 0, 1, 1000, QStringLiteral("pico mais macio na ponta, como os pedais clássicos"),
         &TavrixWahSettings::qTracking, share(100)},
        {QStringLiteral("CORPO"), 0, 1, 1000, QStringLiteral("graves que passam junto com o pico"),
         &TavrixWahSettings::body, share(100)},
        {QStringLiteral("SATURAÇÃO"), 0, 1, 1000, QStringLiteral("circuito saturando nos picos fortes"),
         &TavrixWahSettings::drive, share(100)},
        {QStringLiteral("SECO"), 0, 1, 1000, QStringLiteral("mistura do som sem wah (até 50%)"), &TavrixWahSettings::fat,
         share(50)},
        {QStringLiteral("NÍVEL"), -12, 12, 10, QStringLiteral("cada voz já vem compensada (média 0 dB)"),
         &TavrixWahSettings::levelDb,
         [](double v) {
             // The number brings its own minus sign, so only the plus has to be added; zero reads
             // "+0.0 dB".
             return (v >= 0 ? QStringLiteral("+") : QString()) + QString::number(v, 'f', 1) + QStringLiteral(" dB");
         }},
        {QStringLiteral("ATAQUE"), 1, 200, 1, QStringLiteral("rapidez para abrir"), &TavrixWahSettings::autoAttackMs,
         whole(" ms"), true},
        {QStringLiteral("SOLTURA"), 10, 2000, 1, QStringLiteral("rapidez para fechar"), &TavrixWahSettings::autoReleaseMs,
         whole(" ms"), true},
    };
    for (const FineRow& def : rows) {
        // RESSONÂNCIA runs from 0.7 to 16 with 10 steps per unit, which makes a slider from 7 to
        // 160 that moves in steps of 0.1. Rounding matters here, because a product such as 0.7 ·
        // 10 need not be exact in floating point and a plain cast could drop a step.
        const int lo = static_cast<int>(std::lround(def.min * def.perUnit));
        const int hi = static_cast<int>(std::lround(def.max * def.perUnit));
        auto* row = new WahSliderRow(def.label, lo, hi, def.caption, kAmber, fine_);
        fineSliders_[def.label] = row;
        if (def.autoOnly) autoRows_.push_back(row);
        // The table of rows is local to this method, while the handlers live as long as the panel.
        // Whatever they need is therefore copied out of def, never captured through the reference.
        const auto field = def.field;
        const double perUnit = def.perUnit;
        const bool isMax = def.field == &TavrixWahSettings::maxHz;
        connect(row, &WahSliderRow::moved, this, [this, field, perUnit, isMax](int p) {
            if (!controller_) return;
            const double v = p / perUnit;
            // With MÍNIMA at 700 Hz, dragging MÁXIMA to 900 stores max(900, 1.5 · 700) = 1050. The
            // handle then follows the stored value at the next refresh.
            controller_->updateWah([field, v, isMax](TavrixWahSettings& w) {
                // The toe stays at least half as high again as the heel.
                w.*field = isMax ? std::max(v, 1.5 * w.minHz) : v;
            });
        });
        const double min = def.min;
        const double max = def.max;
        const auto text = def.text;
        // The way back for this row, run by refresh. A stored minimum of 120 Hz puts the handle at
        // 150, the end of its range, while the text still reads "120 Hz".
        fineRefresh_.push_back([this, row, field, perUnit, min, max, text] {
            if (!controller_) return;
            // Out of range: the handle waits at the nearer end, the text tells the stored value.
            const double stored = controller_->wah().*field;
            // A stored infinity or NaN is shown as the lower limit, since rounding it to an
            // integer would have no defined result.
            const double shown = std::isfinite(stored) ? std::clamp(stored, min, max) : min;
            row->present(static_cast<int>(std::lround(shown * perUnit)), text(std::isfinite(stored) ? stored : min));
        });
    }
    // SENSIBILIDADE slides over log10 of its value, 0.5 to 200, ahead of ATAQUE.
    {
        // The logarithms run from about -0.301 to 2.301, so the middle of the slider gives 10^1 =
        // 10, the geometric mean of 0.5 and 200. Equal travel multiplies the value by an equal
        // factor, which leaves fine control at the small end.
        const double lo = std::log10(0.5);
        const double hi = std::log10(200.0);
        auto* row = new WahSliderRow(QStringLiteral("SENSIBILIDADE"), 0, 1000,
                                     QStringLiteral("quanto a palhetada abre o filtro"), kAmber, fine_);
        fineSliders_[row->label()] = row;
        autoRows_.insert(autoRows_.begin(), row);
        connect(row, &WahSliderRow::moved, this, [this, lo, hi](int p) {
            if (!controller_) return;
            const double v = std::pow(10.0, lo + (hi - lo) * p / 1000.0);
            controller_->updateWah([v](TavrixWahSettings& w) { w.autoSensitivity = v; });
        });
        fineRefresh_.push_back([this, row, lo, hi] {
            if (!controller_) return;
            const double stored = controller_->wah().autoSensitivity;
            const double shown = std::isfinite(stored) ? std::clamp(stored, 0.5, 200.0) : 0.5;
            // The exact inverse of the handler above: a stored 10 has the logarithm 1, which lies
            // halfway between the limits and gives position 500. Both must use the same lo and hi,
            // or the handle would move away from where it was dropped.
            row->present(static_cast<int>(std::lround((std::log10(shown) - lo) / (hi - lo) * 1000)),
                         QString::number(std::isfinite(stored) ? stored : 0.5, 'f', 1));
        });
    }
    // Sets the order on screen, which differs from the order of creation: SENSIBILIDADE was built
    // last. The names are the keys of fineSliders_ and have to match the labels letter for letter,
    // because looking up an unknown key with [] would insert an empty entry.
    for (const char* name : {"MÍNIMA", "MÁXIMA", "RESSONÂNCIA", "Q NA PONTA", "CORPO", "SATURAÇÃO", "SECO", "NÍVEL",
                             "SENSIBILIDADE", "ATAQUE", "SOLTURA"}) {
        fine->addWidget(fineSliders_[QString::fromUtf8(name)]);
    }
    voiceReset_ = action(fine_, QStringLiteral("VOLTAR AOS VALORES DA VOZ"), QStringLiteral("wahVoiceReset"));
    connect(voiceReset_, &QPushButton::clicked, this, [this] {
        // Loads the current voice's values again. Unlike a click on a voice tile, this does not
        // switch the wah on.
        if (controller_) controller_->updateWah([](TavrixWahSettings& w) { w.loadVoice(w.voice); });
    });
    auto* resetRow = new QHBoxLayout;
    resetRow->setContentsMargins(0, 8, 0, 0);
    resetRow->addWidget(voiceReset_);
    resetRow->addStretch(1);
    fine->addLayout(resetRow);
}

// The frame needs its object name before this is called, as the rule selects by it and so leaves
// the child widgets alone. An active card gets a thicker amber border to show that it is waiting
// for the pedal or the button.
void WahExpressionPanel::styleCard(QFrame* frame, bool active) {
    restyle(frame, QStringLiteral("QFrame#%1 { background: %2; border: %3px solid %4; border-radius: 14px; }")
                             .arg(frame->objectName(), rgb(kTile), active ? QStringLiteral("2.5") : QStringLiteral("1"),
                                  rgb(active ? kAmber : kTileBorder)));
}

void WahExpressionPanel::buildPedalCard(int i, QWidget* host) {
    // Indexes are 0 and 1 in the code and 1 and 2 on screen: pedal 0 is labelled "EXP 1" and its
    // object names begin with "wahPedal1".
    PedalCard& card = pedalCards_[static_cast<size_t>(i)];
    const QString exp = QStringLiteral("EXP %1").arg(i + 1);
    const QString prefix = QStringLiteral("wahPedal%1").arg(i + 1);
    card.frame = new QFrame(host);
    card.frame->setObjectName(prefix);
    card.frame->setAttribute(Qt::WA_StyledBackground);
    auto* box = new QVBoxLayout(card.frame);
    box->setContentsMargins(18, 14, 18, 16);
    box->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    card.title = textLabel(card.frame, exp, TavrixTextRole::headlineMedium, prefix + QStringLiteral("Title"));
    card.title->setWordWrap(false);
    card.title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 800;"));
    top->addWidget(card.title, 0, Qt::AlignBaseline);
    card.source = textLabel(card.frame, QString(), TavrixTextRole::bodyLarge, prefix + QStringLiteral("Source"));
    card.source->setWordWrap(false);
    top->addWidget(card.source, 0, Qt::AlignBaseline);
    top->addStretch(1);
    card.role = textLabel(card.frame, QString(), TavrixTextRole::labelLarge, prefix + QStringLiteral("Role"));
    card.role->setWordWrap(false);
    card.role->setStyleSheet(QStringLiteral("color: %1;").arg(rgb(kAmber)));
    top->addWidget(card.role, 0, Qt::AlignBaseline);
    box->addLayout(top);

    card.meter = new WahMeterBar(card.frame);
    card.meter->setObjectName(prefix + QStringLiteral("Meter"));
    box->addWidget(card.meter);
    card.meterLine = secondary(card.frame, QString(), prefix + QStringLiteral("MeterLine"));
    box->addWidget(card.meterLine);
    card.prompt = textLabel(card.frame, QString(), TavrixTextRole::bodyLarge, prefix + QStringLiteral("Prompt"));
    card.prompt->setStyleSheet(QStringLiteral("color: %1;").arg(rgb(kAmber)));
    box->addWidget(card.prompt);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    card.learn = action(card.frame, QStringLiteral("APRENDER"), prefix + QStringLiteral("Learn"));
    card.calibrate = action(card.frame, QStringLiteral("CALIBRAR"), prefix + QStringLiteral("Calibrate"));
    card.noPedal = action(card.frame, QStringLiteral("SEM PEDAL"), prefix + QStringLiteral("None"));
    card.invert = chip(card.frame, QStringLiteral("INVERTER"), prefix + QStringLiteral("Invert"));
    card.taper = new ChoiceCombo(card.frame);
    card.taper->setObjectName(prefix + QStringLiteral("Taper"));
    card.taper->setAccessibleName(QStringLiteral("CURVA"));
    card.taper->setStyleSheet(comboStyle());
    for (TavrixExpTaper t : {TavrixExpTaper::linear, TavrixExpTaper::audio, TavrixExpTaper::reverseAudio,
                             TavrixExpTaper::sCurve}) {
        // The enum value travels with the item as its data. Handlers and refresh go by that data,
        // so entries can be reordered or renamed without changing what is stored.
        card.taper->addItem(QStringLiteral("CURVA ") + tavrixExpLabel(t), static_cast<int>(t));
    }
    for (QWidget* w : std::initializer_list<QWidget*>{card.learn, card.calibrate, card.noPedal, card.invert, card.taper}) {
        buttons->addWidget(w);
    }
    buttons->addStretch(1);
    box->addLayout(buttons);

    connect(card.learn, &QPushButton::clicked, this, [this, i] {
        if (!controller_) return;
        // One button starts and cancels. What it does depends on the controller's state at the
        // moment of the click and not on the button's text, which only follows that state in
        // refresh. Being asked for this pedal alone, a session on the other one does not turn the
        // click into a cancel.
        if (controller_->learningPedal() == i) {
            controller_->cancelLearning();
        } else {
            controller_->learnPedal(i);
        }
    });
    connect(card.calibrate, &QPushButton::clicked, this, [this, i] {
        if (!controller_) return;
        if (controller_->calibratingPedal() == i) {
            // The second click ends the calibration. The result says whether the range was taken
            // over, and each outcome has its own notice, so a pedal that barely moved is not
            // reported as calibrated.
            const bool applied = controller_->finishCalibration();
            showNotice(applied ? QStringLiteral("EXP %1 calibrado.").arg(i + 1)
                               : QStringLiteral("O pedal mexeu pouco: calibração não aplicada."));
        } else {
            controller_->startCalibration(i);
        }
    });
    connect(card.noPedal, &QPushButton::clicked, this, [this, i] {
        if (controller_) {
            controller_->updateRig(
                [i](TavrixExpRig& rig) { rig.pedals[static_cast<size_t>(i)].kind = TavrixExpSourceKind::none; });
        }
    });
    connect(card.invert, &QPushButton::clicked, this, [this, i](bool on) {
        if (controller_) controller_->updateRig([i, on](TavrixExpRig& rig) { rig.pedals[static_cast<size_t>(i)].invert = on; });
    });
    // activated is raised by a choice of the user, not by setCurrentIndex. With
    // currentIndexChanged, each refresh that selects the stored curve would come back here as an
    // edit. The target list below follows the same rule.
    connect(card.taper, &QComboBox::activated, this, [this, i](int index) {
        if (!controller_) return;
        const auto taper = static_cast<TavrixExpTaper>(pedalCards_[static_cast<size_t>(i)].taper->itemData(index).toInt());
        controller_->updateRig([i, taper](TavrixExpRig& rig) { rig.pedals[static_cast<size_t>(i)].taper = taper; });
    });

    box->addSpacing(4);
    box->addWidget(divider(card.frame));
    auto* assign = new QHBoxLayout;
    assign->setSpacing(12);
    auto* inPreset = textLabel(card.frame, QStringLiteral("NESTE PRESET"), TavrixTextRole::labelLarge);
    inPreset->setWordWrap(false);
    inPreset->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 1px;").arg(rgb(kAmber)));
    assign->addWidget(inPreset);
    card.target = new ChoiceCombo(card.frame);
    card.target->setObjectName(prefix + QStringLiteral("Target"));
    card.target->setAccessibleName(QStringLiteral("NESTE PRESET"));
    card.target->setStyleSheet(comboStyle());
    card.target->setMinimumWidth(260);
    for (TavrixExpTarget t : kTavrixExpTargets) card.target->addItem(tavrixExpLabel(t), static_cast<int>(t));
    assign->addWidget(card.target);
    assign->addStretch(1);
    box->addLayout(assign);
    connect(card.target, &QComboBox::activated, this, [this, i](int index) {
        if (!controller_) return;
        // An item without data counts as no target.
        const QVariant data = pedalCards_[static_cast<size_t>(i)].target->itemData(index);
        const auto target = data.isValid() ? static_cast<TavrixExpTarget>(data.toInt()) : TavrixExpTarget::none;
        controller_->updateExpression(
            [i, target](TavrixExpPreset& p) { p.pedals[static_cast<size_t>(i)].target = target; });
    });
    card.hint = secondary(card.frame, QString(), prefix + QStringLiteral("Hint"));
    box->addWidget(card.hint);

    card.range = new QWidget(card.frame);
    card.range->setObjectName(prefix + QStringLiteral("Range"));
    auto* range = new QVBoxLayout(card.range);
    range->setContentsMargins(0, 6, 0, 0);
    range->setSpacing(2);
    auto* rangeTop = new QHBoxLayout;
    auto* rangeTitle = textLabel(card.range, QStringLiteral("FAIXA"), TavrixTextRole::labelLarge);
    rangeTitle->setWordWrap(false);
    rangeTop->addWidget(rangeTitle);
    rangeTop->addStretch(1);
    card.rangeText = textLabel(card.range, QString(), TavrixTextRole::bodyLarge, prefix + QStringLiteral("RangeText"));
    card.rangeText->setWordWrap(false);
    rangeTop->addWidget(card.rangeText);
    range->addLayout(rangeTop);
    card.rangeSlider = new WahRangeSlider(kAmber, card.range);
    card.rangeSlider->setObjectName(prefix + QStringLiteral("RangeSlider"));
    range->addWidget(card.rangeSlider);
    range->addWidget(
        secondary(card.range, QStringLiteral("calcanhar = início da faixa, ponta = fim (em % do controle completo)")));
    box->addWidget(card.range);
    // Runs for each step of a drag, so the preset follows the handles as they move. The loop ends
    // in the slider: refresh hands the pair back through present, which emits nothing.
    connect(card.rangeSlider, &WahRangeSlider::rangeChanged, this, [this, i](int lower, int upper) {
        if (!controller_) return;
        controller_->updateExpression([i, lower, upper](TavrixExpPreset& p) {
            auto& a = p.pedals[static_cast<size_t>(i)];
            a.min = lower;
            a.max = upper;
        });
    });

    // The host must already have its vertical layout. Cards appear in the order in which this
    // method is called.
    qobject_cast<QVBoxLayout*>(host->layout())->addWidget(card.frame);
}

void WahExpressionPanel::buildPedalsTab() {
    auto* layout = new QVBoxLayout(pedalsTab_);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(12);
    buildPedalCard(0, pedalsTab_);
    buildPedalCard(1, pedalsTab_);

    switchCard_ = new QFrame(pedalsTab_);
    switchCard_->setObjectName(QStringLiteral("wahSwitchCard"));
    switchCard_->setAttribute(Qt::WA_StyledBackground);
    auto* box = new QVBoxLayout(switchCard_);
    box->setContentsMargins(18, 14, 18, 16);
    box->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* title = textLabel(switchCard_, QStringLiteral("CHAVE DO WAH"), TavrixTextRole::labelLarge);
    title->setWordWrap(false);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 800;"));
    top->addWidget(title, 0, Qt::AlignBaseline);
    switchLabel_ = textLabel(switchCard_, QString(), TavrixTextRole::bodyLarge, QStringLiteral("wahSwitchLabel"));
    switchLabel_->setWordWrap(false);
    top->addWidget(switchLabel_, 0, Qt::AlignBaseline);
    top->addStretch(1);
    box->addLayout(top);
    box->addWidget(secondary(
        switchCard_,
        QStringLiteral("Botão na ponta do pedal (toe switch) ou um botão da pedaleira: liga/desliga o wah.")));
    switchPrompt_ = textLabel(switchCard_, QStringLiteral("Aperte o botão agora (MIDI ou USB)..."), TavrixTextRole::bodyLarge,
                          QStringLiteral("wahSwitchPrompt"));
    switchPrompt_->setStyleSheet(QStringLiteral("color: %1;").arg(rgb(kAmber)));
    box->addWidget(switchPrompt_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    switchLearn_ = action(switchCard_, QStringLiteral("APRENDER"), QStringLiteral("wahSwitchLearn"));
    switchNone_ = action(switchCard_, QStringLiteral("NENHUMA"), QStringLiteral("wahSwitchNone"));
    buttons->addWidget(switchLearn_);
    buttons->addWidget(switchNone_);
    buttons->addStretch(1);
    box->addLayout(buttons);
    connect(switchLearn_, &QPushButton::clicked, this, [this] {
        if (!controller_) return;
        // Works like the learn button of a pedal card: one button that starts or cancels, decided
        // by the controller's current state.
        if (controller_->learningSwitch()) {
            controller_->cancelLearning();
        } else {
            controller_->learnSwitch();
        }
    });
    connect(switchNone_, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->updateRig([](TavrixExpRig& rig) { rig.wahSwitch.kind = TavrixExpSourceKind::none; });
    });
    layout->addWidget(switchCard_);

    QFrame* devices = tavrixCard(pedalsTab_);
    devices->setObjectName(QStringLiteral("wahDevicesCard"));
    devices->setStyleSheet(QStringLiteral("QFrame#wahDevicesCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
                               .arg(rgb(kTile), rgb(kTileBorder)));
    // Relies on tavrixCard giving its frame a vertical layout. The two device lines stay empty
    // here and are filled by refreshDevices.
    auto* devicesBox = qobject_cast<QVBoxLayout*>(devices->layout());
    devicesBox->setSpacing(4);
    auto* devicesTitle = textLabel(devices, QStringLiteral("APARELHOS CONECTADOS"), TavrixTextRole::labelLarge);
    devicesTitle->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 1px;").arg(rgb(kAmber)));
    devicesBox->addWidget(devicesTitle);
    midiLine_ = textLabel(devices, QString(), TavrixTextRole::bodyLarge, QStringLiteral("wahDevicesMidi"));
    usbLine_ = textLabel(devices, QString(), TavrixTextRole::bodyLarge, QStringLiteral("wahDevicesUsb"));
    devicesBox->addWidget(midiLine_);
    devicesBox->addWidget(usbLine_);
    layout->addWidget(devices);

    QFrame* howTo = tavrixCard(pedalsTab_);
    howTo->setObjectName(QStringLiteral("wahHowToCard"));
    howTo->setStyleSheet(QStringLiteral("QFrame#wahHowToCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
                             .arg(rgb(kTile), rgb(kTileBorder)));
    auto* howBox = qobject_cast<QVBoxLayout*>(howTo->layout());
    howBox->setSpacing(6);
    auto* howTitle = textLabel(howTo, QStringLiteral("COMO LIGAR O PEDAL"), TavrixTextRole::labelLarge);
    howTitle->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 1px;").arg(rgb(kAmber)));
    howBox->addWidget(howTitle);
    for (const QString& line :
         {QStringLiteral("• Pedaleira ou controlador MIDI (cabo MIDI ou USB): ligue, toque APRENDER e mexa o pedal."),
          QStringLiteral("• Pedal com cabo P10 (TRS): ligue na entrada EXP de uma pedaleira/controlador MIDI ou num "
                         "adaptador de pedal de expressão para USB (MIDI ou \"controle de jogo\"). Depois APRENDER e "
                         "CALIBRAR."),
          QStringLiteral("• A entrada de guitarra da interface de áudio não lê pedal de expressão (o pedal é só um "
                         "potenciômetro, não manda som)."),
          QStringLiteral("• Sem pedal: use o PEDAL NA TELA na aba WAH para testar.")}) {
        QLabel* l = textLabel(howTo, line, TavrixTextRole::bodyMedium);
        l->setStyleSheet(QStringLiteral("color: %1;").arg(rgb(QColor(0xC8, 0xCF, 0xDB))));
        howBox->addWidget(l);
    }
    layout->addWidget(howTo);
}

QAbstractButton* WahExpressionPanel::voiceTile(const std::string& id) const {
    // find is used because [] would add an empty entry for an unknown id, and refresh walks this
    // map and uses each tile without a test. The caller gets null instead.
    const auto it = voiceTiles_.find(id);
    return it == voiceTiles_.end() ? nullptr : it->second;
}

WahSliderRow* WahExpressionPanel::fineSlider(const QString& name) const {
    const auto it = fineSliders_.find(name);
    return it == fineSliders_.end() ? nullptr : it->second;
}

// isHidden reports whether the notice itself was hidden. isVisible would also be false while the
// window around it is not on screen, and the text would then be missed.
QString WahExpressionPanel::noticeText() const { return notice_ && !notice_->isHidden() ? notice_->text() : QString(); }

void WahExpressionPanel::showNotice(const QString& text) {
    // The notice belongs to the top-level window, not to the panel, so it floats above the panel's
    // content. If the panel has moved into another window since the last notice, the old one is
    // deleted and a new one is made there; deleting null does nothing.
    QWidget* host = window();
    if (notice_ == nullptr || notice_->parentWidget() != host) {
        delete notice_;
        notice_ = new TavrixNotice(host);
        notice_->setObjectName(QStringLiteral("wahNotice"));
    }
    // Leaves 24 px on each side, within limits of 200 and 520: a window of 400 px gives a notice
    // of 352 and one of 980 gives 520.
    const int w = std::min(520, std::max(200, host->width() - 48));
    notice_->setFixedWidth(w);
    notice_->showFor(text);
    // The order counts: the height depends on how the text wraps at the fixed width, and the
    // position above the lower edge depends on that height.
    notice_->adjustSize();
    notice_->move((host->width() - w) / 2, host->height() - notice_->height() - 24);
    notice_->raise();
}

// Brings every control in line with the stored state. The tabs come first because they depend on
// tab_ alone and still work without a controller; everything after the check reads from it.
void WahExpressionPanel::refresh() {
    for (size_t t = 0; t < tabButtons_.size(); ++t) {
        tabButtons_[t]->setChecked(static_cast<int>(t) == tab_);
        const QColor c = static_cast<int>(t) == tab_ ? kAmber : kGrey;
        tabButtons_[t]->setIcon(t == 0 ? tavrixIcon(TavrixIcon::graphicEqualiser, c, 18) : slidersIcon(c));
    }
    wahTab_->setVisible(tab_ == 0);
    pedalsTab_->setVisible(tab_ == 1);
    if (!controller_) return;
    const TavrixWahExpressionController& c = *controller_;
    const TavrixWahSettings& w = c.wah();

    state_->setText(w.on ? QStringLiteral("LIGADO") : QStringLiteral("DESLIGADO"));
    restyle(state_, QStringLiteral("color: %1; letter-spacing: 1px;").arg(rgb(w.on ? kAmber : kGrey)));
    onSwitch_->setOn(w.on);

    // WAH tab.
    pedalChip_->setChecked(!w.autoWah);
    autoChip_->setChecked(w.autoWah);
    for (auto& [id, tile] : voiceTiles_) tile->setChecked(id == w.voice);
    manualBlock_->setVisible(!w.autoWah);
    park_->present(static_cast<int>(std::lround(std::clamp(w.parkPosition, 0.0, 1.0) * 1000)),
                   percentText(std::clamp(w.parkPosition, 0.0, 1.0)));
    autoEngage_->setOn(w.autoEngage);
    // Only a target of exactly WAH counts. The combined wah-or-volume target and the others lead
    // to the text saying that no pedal is set to it.
    const bool wahPedal = std::any_of(c.expression().pedals.begin(), c.expression().pedals.end(),
                                      [](const TavrixExpAssign& a) { return a.target == TavrixExpTarget::wah; });
    autoEngageSubtitle_->setText(
        wahPedal ? QStringLiteral("Saiu do calcanhar: liga. Voltou e parou no calcanhar: desliga.")
                 : QStringLiteral("Vale quando um pedal está em \"WAH\" na aba PEDAIS (neste preset nenhum está)."));
    // Each fine-tuning row registered its own update when it was built, so a new row needs no
    // change here. The rows for the automatic mode are updated too and merely hidden while the
    // pedal mode is on.
    for (const auto& show : fineRefresh_) show();
    for (WahSliderRow* row : autoRows_) row->setVisible(w.autoWah);

    // PEDAIS tab.
    const TavrixExpRig& rig = c.router().rig;
    for (int i = 0; i < 2; ++i) {
        PedalCard& card = pedalCards_[static_cast<size_t>(i)];
        const TavrixExpSource& source = rig.pedals[static_cast<size_t>(i)];
        const TavrixExpAssign& assign = c.expression().pedals[static_cast<size_t>(i)];
        const bool learning = c.learningPedal() == i;
        const bool calibrating = c.calibratingPedal() == i;
        styleCard(card.frame, learning || calibrating);
        card.source->setText(source.label());
        card.role->setText(QStringLiteral("agora: ") + roleText(c, i));
        QString prompt;
        if (learning) prompt = QStringLiteral("Mexa o pedal agora (MIDI ou USB)...");
        // Learning and calibrating are looked at separately; should both apply to the same pedal,
        // their prompts are stacked on two lines.
        if (calibrating) {
            if (!prompt.isEmpty()) prompt += QLatin1Char('\n');
            prompt += QStringLiteral(
                "Leve o pedal todo para trás (calcanhar) e todo para a frente (ponta), depois CONCLUIR.");
        }
        card.prompt->setText(prompt);
        card.prompt->setVisible(!prompt.isEmpty());
        card.learn->setText(learning ? QStringLiteral("CANCELAR") : QStringLiteral("APRENDER"));
        restyle(card.learn, actionStyle(learning));
        card.calibrate->setText(calibrating ? QStringLiteral("CONCLUIR") : QStringLiteral("CALIBRAR"));
        restyle(card.calibrate, actionStyle(calibrating));
        card.invert->setChecked(source.invert);
        // Finds the entry by its stored enum value. If none matches, findData returns -1 and the
        // box shows no selection.
        card.taper->setCurrentIndex(card.taper->findData(static_cast<int>(source.taper)));
        card.target->setCurrentIndex(card.target->findData(static_cast<int>(assign.target)));
        card.hint->setText(tavrixExpHint(assign.target));
        const bool param = tavrixExpIsParam(assign.target);
        card.range->setVisible(param);
        // Set even while the range block is hidden, so the handles are already right when a target
        // that uses a range is chosen.
        card.rangeSlider->present(assign.min, assign.max);
        // Read back from the slider, not from the preset, so the text agrees with the handles:
        // rounded and with the low end first.
        const int lo = card.rangeSlider->lower();
        const int hi = card.rangeSlider->upper();
        card.rangeText->setText(QStringLiteral("%1% a %2%").arg(lo).arg(hi));
    }
    styleCard(switchCard_, c.learningSwitch());
    switchLabel_->setText(rig.wahSwitch.label());
    switchPrompt_->setVisible(c.learningSwitch());
    switchLearn_->setText(c.learningSwitch() ? QStringLiteral("CANCELAR") : QStringLiteral("APRENDER"));
    restyle(switchLearn_, actionStyle(c.learningSwitch()));

    // The live values and the device list are refreshed last, which makes this method cover
    // everything the two smaller ones do.
    refreshLive();
    refreshDevices();
}

// The light path for pedal movement, which may run many times a second: it touches meters and
// readouts and leaves combos, tiles and cards alone.
void WahExpressionPanel::refreshLive() {
    if (!controller_) return;
    const TavrixWahExpressionController& c = *controller_;
    const TavrixWahSettings& w = c.wah();
    const double position = std::clamp(c.position(), 0.0, 1.0);
    const QColor colour = w.on ? kAmber : kGrey;
    if (w.autoWah) {
        positionText_->setText(QStringLiteral("automático pela palhetada"));
        // In automatic mode no position is shown; the bar gets no value and runs its travelling
        // animation instead.
        positionBar_->present(std::nullopt, true, colour);
    } else {
        positionText_->setText(QString::number(std::lround(100 * position)) + QStringLiteral("%  ·  ") +
                               hzText(sweepHz(w, position)));
        positionBar_->present(position, false, colour);
    }
    // The padding repeats that of the headings, so this readout lines up with POSIÇÃO on the same
    // row. A style sheet replaces the previous one as a whole, so padding and colour have to be
    // set together.
    restyle(positionText_,
        QStringLiteral("color: %1; padding: 14px 0px 2px 0px;").arg(rgb(w.on ? kAmber : kText)));

    const auto& routed = c.router().position();
    // The on-screen pedal shows the value of EXP 1 and falls back to the wah's current position
    // until that pedal has sent one. Since present blocks the slider's signals, the value is not
    // fed back as a new movement.
    const double screen = std::clamp(routed[0].value_or(c.position()), 0.0, 1.0);
    screenPedal_->present(static_cast<int>(std::lround(screen * 1000)), percentText(screen));
    screenPedal_->setCaption(QStringLiteral("faz o papel do EXP 1 (agora: ") + roleText(c, 0) +
                             QStringLiteral("), para testar sem pedal"));

    for (int i = 0; i < 2; ++i) {
        PedalCard& card = pedalCards_[static_cast<size_t>(i)];
        const auto& pos = routed[static_cast<size_t>(i)];
        card.meter->present(pos, false, pos ? kAmber : kGrey);
        // Without a value there is nothing to format, and going on would read an empty optional.
        if (!pos) {
            card.meterLine->setText(QStringLiteral("ainda não chegou valor deste pedal"));
            continue;
        }
        QString line = QString::number(std::lround(100 * *pos)) + QStringLiteral("%");
        // The percentage is the calibrated position and the raw figure is what the device sent;
        // seeing both tells a wrong calibration from a pedal that does not respond. With the
        // extremes added during calibration, a line looks like "50%  (cru 64)  ·  visto 3 a 121".
        if (const auto& raw = c.router().raw()[static_cast<size_t>(i)]) {
            line += QStringLiteral("  (cru ") + QString::number(std::lround(*raw)) + QStringLiteral(")");
        }
        if (c.calibratingPedal() == i && c.seenMin() && c.seenMax()) {
            line += QStringLiteral("  ·  visto ") + QString::number(std::lround(*c.seenMin())) + QStringLiteral(" a ") +
                    QString::number(std::lround(*c.seenMax()));
        }
        card.meterLine->setText(line);
    }
}

void WahExpressionPanel::refreshDevices() {
    // Uses only the two inputs and not the controller, so it also works when the controller is
    // gone. Pads are numbered from 0 inside and from 1 on screen: id 0 reads "1." before its name.
    const QStringList& midi = inputs_.midi->devices();
    midiLine_->setText(midi.isEmpty() ? QStringLiteral("MIDI: nenhum") : QStringLiteral("MIDI: ") + midi.join(QStringLiteral(", ")));
    QStringList pads;
    for (const auto& [id, name] : inputs_.pads->pads()) pads << QString::number(id + 1) + QStringLiteral(". ") + name;
    usbLine_->setText(pads.isEmpty() ? QStringLiteral("USB (controle de jogo): nenhum")
                                     : QStringLiteral("USB (controle de jogo): ") + pads.join(QStringLiteral(", ")));
}

// ---------------------------------------------------------------------------------------------

void closeWahExpressionSession(TavrixWahExpressionController& controller) {
    // The two sessions end differently: learning is dropped, so the assignment stays as it was,
    // while a calibration is finished as if CONCLUIR had been pressed. Its result is ignored,
    // because the sheet that would show the notice is closing.
    if (controller.learningPedal() || controller.learningSwitch()) controller.cancelLearning();
    if (controller.calibratingPedal()) controller.finishCalibration();
}

QDialog* showWahExpressionSheet(QWidget* parent, TavrixWahExpressionController* controller,
                                std::function<void()> closed) {
    // Passes empty inputs, for which the panel falls back to the application-wide MIDI and
    // game-pad instances.
    return showWahExpressionSheet(parent, controller, WahExpressionInputs{}, std::move(closed));
}

QDialog* showWahExpressionSheet(QWidget* parent, TavrixWahExpressionController* controller,
                                WahExpressionInputs inputs, std::function<void()> closed) {
    if (controller == nullptr) {
        // Without a controller nothing opens, but the callback still runs, so a caller that waits
        // for it is not left hanging. It runs before this function returns null.
        if (closed) closed();
        return nullptr;
    }
    // The sheet may outlive the controller. A QPointer turns null when its object is destroyed,
    // which lets the closing handler skip the session instead of using a dead pointer.
    QPointer<TavrixWahExpressionController> guarded(controller);
    auto* panel = new WahExpressionPanel(*controller, inputs);
    // When the sheet closes, running sessions are settled first and the caller's callback comes
    // after, so it finds the controller with nothing pending. The callback was moved into this
    // function and must not be used further down.
    QDialog* sheet = openTavrixSheet(parent, panel, 0.9, [guarded, closed = std::move(closed)] {
        if (guarded) closeWahExpressionSession(*guarded);
        if (closed) closed();
    });
    sheet->setAccessibleName(QStringLiteral("WAH & PEDAL DE EXPRESSÃO"));
    // A bottom sheet: its lower edge on the window's.
    if (QWidget* window = parent ? parent->window() : nullptr) {
        // Done after opening, since the sheet's height must be known. Its left edge meets the
        // window's, and the top lies one sheet height above the window's bottom: a sheet of 720 px
        // in a window of 800 starts at y = 80, converted to screen coordinates.
        sheet->move(window->mapToGlobal(QPoint(0, window->height() - sheet->height())));
    }
    return sheet;
}

}  // namespace tavrix
