/*
 * Builds the rows, buttons, dialog and scrolling page that settings screens are made of. In the
 * slider row an integer slider position and a real value are converted into each other, and both a
 * movement and a call from outside end in the same display routine. Setters on the slider and the
 * switch block signals, so loading a stored value is not taken for a user's change. The name
 * dialog works asynchronously and hands its answer to a callback when it finishes.
 */
#include "design_system/tavrix_controls.h"

#include "design_system/tavrix_accessible_slider.h"
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_wheel_guard.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tavrix {

namespace {

// Slider rows and choice rows share this width, so their controls start at the same x when
// stacked.
constexpr int kLabelColumn = 240;
constexpr int kValueColumn = 84;
// Resolution of the slider for tapers that are not linear: position 250 stands for 0.25 of the
// travel.
constexpr int kTaperSteps = 1000;

}  // namespace

QLabel* tavrixSectionHeader(QWidget* parent, const QString& title) {
    auto* l = new QLabel(title, parent);
    l->setObjectName(QStringLiteral("tavrixSectionHeader"));
    TavrixTheme::setTextRole(l, TavrixTextRole::labelLarge);
    l->setContentsMargins(0, 18, 0, 4);
    l->setWordWrap(true);
    return l;
}

QString tavrixAccentTextButtonStyle(const QColor& accent) {
    return QStringLiteral("QPushButton { color: %1; background: transparent; border: none; font-weight: 700;"
                          " padding: 8px 14px; }"
                          " QPushButton:disabled { color: %2; }")
        .arg(tavrixCssRgb(accent), tavrixCssRgb(TavrixTheme::dark().palette().secondaryText));
}

QString tavrixAccentFilledButtonStyle(const QColor& accent) {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    return QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 10px;"
                          " font-weight: 700; padding: 10px 18px; }"
                          " QPushButton:disabled { color: %3; background: %4; }")
        .arg(tavrixCssRgb(p.onPrimary), tavrixCssRgb(accent), tavrixCssRgb(p.secondaryText), tavrixCssRgb(p.surface));
}

TavrixValueSlider::TavrixValueSlider(const QString& label, double min, double max, int decimals, TavrixTaper taper,
                                     const QColor& accent, QWidget* parent)
    : QWidget(parent), min_(min), max_(max), decimals_(decimals), taper_(taper) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    label_ = new QLabel(label, this);
    TavrixTheme::setTextRole(label_, TavrixTextRole::bodyLarge);
    label_->setFixedWidth(kLabelColumn);
    label_->setWordWrap(true);
    row->addWidget(label_);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setAccessibleName(label);
    // Assistive technology gets the converted value through this function instead of the raw
    // slider position.
    tavrixReadSliderAs(slider_, [this](int position) { return valueAt(position); });
    tavrixGuardWheel(slider_);
    if (taper_ == TavrixTaper::linear) {
        // One slider step is one unit of the last decimal: 0.5 to 2 with two decimals becomes 50
        // to 200.
        const double scale = std::pow(10.0, decimals_);
        slider_->setRange(static_cast<int>(std::lround(min_ * scale)), static_cast<int>(std::lround(max_ * scale)));
    } else {
        slider_->setRange(0, kTaperSteps);
    }
    tavrixStyleSlider(slider_, accent);
    row->addWidget(slider_, 1);
    value_ = new QLabel(this);
    TavrixTheme::setTextRole(value_, TavrixTextRole::bodyLarge);
    value_->setFixedWidth(kValueColumn);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_);
    // Connected after the range is set, because a range that starts above 0 moves the slider and
    // would emit during construction.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        const double v = valueAt(position);
        show(v);
        emit valueChanged(v);
    });
    // Comes last, since it needs the range and the value label; it also fills in the text, which
    // is empty until now.
    setValue(min_);
}

double TavrixValueSlider::valueAt(int position) const {
    if (taper_ == TavrixTaper::linear) return position / std::pow(10.0, decimals_);
    return tavrixTaperValue(taper_, static_cast<double>(position) / kTaperSteps, min_, max_);
}

// The inverse of valueAt, rounded to the nearest step: with two linear decimals 1.234 becomes
// position 123, which valueAt reads back as 1.23.
int TavrixValueSlider::positionOf(double value) const {
    if (taper_ == TavrixTaper::linear) return static_cast<int>(std::lround(value * std::pow(10.0, decimals_)));
    return static_cast<int>(std::lround(tavrixTaperPos(taper_, value, min_, max_) * kTaperSteps));
}

// NaN is tested for first because it compares false with both limits and would pass through
// std::clamp into the rounding.
void TavrixValueSlider::setValue(double value) {
    // A NaN shows as the minimum; the field keeps it until the slider moves.
    const double clamped = std::isnan(value) ? min_ : std::clamp(value, min_, max_);
    // Blocking the slider also silences the handler that updates the display, so show is called
    // directly below. It receives the clamped value, not the rounded position: shownValue can
    // return 1.234 while the label reads 1.23.
    const QSignalBlocker block(slider_);
    slider_->setValue(positionOf(clamped));
    show(clamped);
}

// Keeps the stored number, the visible label and the texts for assistive technology in step; a
// change of value that skips this method would leave them disagreeing.
void TavrixValueSlider::show(double value) {
    shown_ = value;
    value_->setText(QString::number(value, 'f', decimals_));
    value_->setAccessibleName(value_->text());
    tavrixShowSliderText(slider_, value_->text());
}

QString TavrixValueSlider::label() const { return label_->text(); }

QString TavrixValueSlider::valueText() const { return value_->text(); }

namespace {
constexpr int kTrackWidth = 44;
constexpr int kTrackHeight = 24;
constexpr int kSwitchGap = 12;
}  // namespace

TavrixSwitchRow::TavrixSwitchRow(const QString& label, const QColor& accent, QWidget* parent)
    : QCheckBox(label, parent), accent_(accent) {
    setAccessibleName(label);
    setFont(TavrixTheme::dark().font(TavrixTextRole::bodyLarge, font()));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TavrixSwitchRow::setOn(bool on) {
    // Silences all signals of this widget while the state changes, toggled included; the repaint
    // does not depend on them.
    const QSignalBlocker block(this);
    setChecked(on);
}

QSize TavrixSwitchRow::sizeHint() const {
    const QFontMetrics fm(font());
    // A label 100 px wide gives 44 + 12 + 100 + 4 = 160. The height is at least 36, so a font 20
    // px high, which needs 32, still gets 36.
    return QSize(kTrackWidth + kSwitchGap + fm.horizontalAdvance(text()) + 4, std::max(36, fm.height() + 12));
}

// The base class accepts clicks in the area its style computes for a check box, which does not
// match the row painted here.
bool TavrixSwitchRow::hitButton(const QPoint& pos) const { return rect().contains(pos); }

// Paints the whole row without the base class, so any state that should be visible has to be drawn
// here.
void TavrixSwitchRow::paintEvent(QPaintEvent*) {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(1, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    const bool on = isChecked();
    painter.setPen(on ? QPen(accent_, 1.5) : QPen(p.secondaryText, 1.5));
    painter.setBrush(on ? accent_ : p.background);
    painter.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    // The knob is 16 px with 4 px around it. The track spans x 1 to 45, so the knob sits at 5 when
    // off and at 25 when on.
    const double knob = kTrackHeight - 8;
    const double x = on ? track.right() - 4 - knob : track.left() + 4;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? p.onPrimary : p.secondaryText);
    painter.drawEllipse(QRectF(x, track.top() + 4, knob, knob));
    if (hasFocus()) {
        // The focus ring of every keyboard stop (tavrix_keyboard_focus), where a dotted line in the
        // accent was lost beside a lit track of the same colour.
        painter.setPen(QPen(p.primary, 2));
        painter.setBrush(Qt::NoBrush);
        // The radius grows by the same 2.5 px as the outline, from 12 to 14.5, so the ring runs
        // parallel to the track.
        painter.drawRoundedRect(track.adjusted(-2.5, -2.5, 2.5, 2.5), kTrackHeight / 2.0 + 2.5, kTrackHeight / 2.0 + 2.5);
    }
    painter.setPen(isEnabled() ? p.mainText : p.secondaryText);
    painter.setFont(font());
    const QRect textRect(kTrackWidth + kSwitchGap, 0, width() - kTrackWidth - kSwitchGap, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text());
}

QString tavrixOutlinedButtonStyle(const QColor& colour) {
    return QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 10px; background: transparent;"
                          " font-weight: 700; padding: 10px 18px; }"
                          " QPushButton:disabled { color: %2; border-color: %2; }")
        .arg(tavrixCssRgb(colour), tavrixCssRgb(TavrixTheme::dark().palette().surface));
}

TavrixChoiceRow::TavrixChoiceRow(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    label_ = new QLabel(label, this);
    TavrixTheme::setTextRole(label_, TavrixTextRole::bodyLarge);
    label_->setFixedWidth(kLabelColumn);
    row->addWidget(label_);
    auto* combo = new TavrixComboBox(this);
    // Called before the list joins the layout, so the first measurement already uses the short
    // width.
    combo->askForShortNames();
    combo_ = combo;
    combo_->setAccessibleName(label);
    combo_->setMinimumHeight(36);
    row->addWidget(combo_, 1);
}

QString TavrixChoiceRow::label() const { return label_->text(); }

QDialog* openTavrixNameDialog(QWidget* parent, const TavrixNameDialog& spec,
                              std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QDialog(parent);
    // The dialog deletes itself once closed, so a caller must not use the returned pointer after
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(spec.dialogName);
    dialog->setWindowTitle(spec.title);
    dialog->setMinimumWidth(spec.minimumWidth);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(spec.title, dialog);
    TavrixTheme::setTextRole(heading, TavrixTextRole::labelLarge);
    layout->addWidget(heading);
    if (!spec.note.isEmpty()) {
        auto* note = new QLabel(spec.note, dialog);
        note->setWordWrap(true);
        TavrixTheme::setTextRole(note, TavrixTextRole::bodyMedium);
        layout->addWidget(note);
    }
    auto* field = new QLineEdit(spec.text, dialog);
    field->setObjectName(spec.fieldName);
    field->setPlaceholderText(spec.placeholder);
    field->setAccessibleName(QStringLiteral("Nome do preset"));
    field->setMinimumHeight(36);
    layout->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("CANCELAR"), dialog);
    cancel->setObjectName(spec.cancelName);
    // Buttons in a QDialog are auto-default, and Enter in the field would press one of them as
    // well. With this off on both, Enter acts through the field's returnPressed alone.
    cancel->setAutoDefault(false);
    cancel->setStyleSheet(tavrixAccentTextButtonStyle(TavrixTheme::dark().palette().mainText));
    auto* confirm = new QPushButton(QStringLiteral("SALVAR"), dialog);
    confirm->setObjectName(spec.confirmName);
    confirm->setAutoDefault(false);
    confirm->setStyleSheet(tavrixAccentFilledButtonStyle(spec.accent));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);

    // The answer travels with the dialog and is given once, when it has closed.
    auto result = std::make_shared<std::optional<QString>>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The text is stored before the dialog is accepted, because accepting emits finished at once
    // and its handler reads the result. A field of spaces gives an empty string, which is still an
    // answer and differs from the missing value of a cancelled dialog.
    auto accept = [dialog, field, result] {
        *result = field->text().trimmed();
        dialog->accept();
    };
    QObject::connect(confirm, &QPushButton::clicked, dialog, accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, accept);
    // Both accepting and rejecting end in finished, so one handler covers them; after a rejection
    // the result is still unset. An empty callback is allowed.
    QObject::connect(dialog, &QDialog::finished, dialog, [done = std::move(done), result](int) {
        if (done) done(*result);
    });
    // Returns immediately instead of waiting for the answer, which is why the handlers hold the
    // callback and the result by value or shared ownership.
    dialog->open();
    field->setFocus();
    // With the starting text selected, typing replaces it.
    field->selectAll();
    return dialog;
}

TavrixScrollPage tavrixCentredScrollPage(QWidget* parent, const QString& objectName, int maxWidth, int spacing) {
    TavrixScrollPage out;
    out.scroll = new QScrollArea(parent);
    out.scroll->setObjectName(objectName);
    // Tab goes to the controls in it, which scroll into sight, and keys they leave scroll it: the
    // area taking the focus itself would be a stop a screen reader reads as nothing.
    out.scroll->setFocusPolicy(Qt::NoFocus);
    out.scroll->setWidgetResizable(true);
    out.scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(out.scroll);
    page->setObjectName(QStringLiteral("tavrixPage"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(24, 16, 24, 32);
    out.content = new QWidget(page);
    out.content->setMaximumWidth(maxWidth);
    centre->addStretch(1);
    // The large stretch gives the content nearly all the width until it reaches its maximum; the
    // rest then goes to the two sides equally. With 1000 px available and a maximum of 700, each
    // side gets 150.
    centre->addWidget(out.content, 100);
    centre->addStretch(1);
    out.column = new QVBoxLayout(out.content);
    out.column->setContentsMargins(0, 0, 0, 0);
    out.column->setSpacing(spacing);
    // Handed over once its layout is in place, as QScrollArea expects; the scroll area owns the
    // page from here.
    out.scroll->setWidget(page);
    return out;
}

}  // namespace tavrix
