/*
 * Supplies the shared parts of the tone pages: colours, labels, icons, chips, buttons and the
 * style of input fields. The factories return widgets owned by the parent they are given, styled
 * from the dark palette at the moment of the call. ToneLabel adds a small cache of measured
 * heights, which heightForWidth() fills and which a changed text, wrapping, alignment or style
 * empties.
 */
#include "page_kit/tone_page_parts.h"

#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace tavrix {

// This and toneGrey() hand out references into the theme's palette, while the three status colours
// are constants independent of it and are returned by value.
const QColor& toneAccent() { return TavrixTheme::dark().palette().primary; }
const QColor& toneGrey() { return TavrixTheme::dark().palette().secondaryText; }
QColor toneGreen() { return QColor(0x3D, 0xDC, 0x84); }
QColor toneAmber() { return QColor(0xFF, 0xC5, 0x3D); }
QColor toneRed() { return QColor(0xFF, 0x4D, 0x4D); }

// Text, wrapping and alignment are compared on each call, and a difference drops the remembered
// heights. Changes these comparisons can't see are handled in changeEvent().
int ToneLabel::heightForWidth(int width) const {
    if (text() != measuredText_ || wordWrap() != measuredWrap_ || alignment() != measuredAlignment_) {
        measuredText_ = text();
        measuredWrap_ = wordWrap();
        measuredAlignment_ = alignment();
        measured_ = 0;
    }
    // measured_ counts the measurements since the last reset and may exceed the capacity, so it is
    // capped here. After a reset it is 0, which hides the old pairs without erasing them.
    const int known = std::min(measured_, static_cast<int>(heights_.size()));
    for (int i = 0; i < known; ++i) {
        if (heights_[i].first == width) return heights_[i].second;
    }
    const int height = QLabel::heightForWidth(width);
    // The slots are used in a ring, the oldest pair being overwritten first. Were there four
    // slots, the fifth measurement would find measured_ at 4 and write to slot 4 % 4 = 0.
    heights_[measured_++ % heights_.size()] = {width, height};
    return height;
}

void ToneLabel::changeEvent(QEvent* event) {
    // What else changes the text's height: its font, its style, its margins.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::ContentsRectChange || event->type() == QEvent::LayoutDirectionChange)
        measured_ = 0;
    // The cache is emptied before the base class handles the event, so a measurement made during
    // that handling can't return an outdated height.
    QLabel::changeEvent(event);
}

namespace {
// An invalid colour, such as a default QColor, selects the main text colour. Despite its name,
// pointSize is written in px: 12 gives "font-size: 12px".
QString plainLabelStyle(int pointSize, const QColor& color, bool bold) {
    const QColor c = color.isValid() ? color : TavrixTheme::dark().palette().mainText;
    return QStringLiteral("color: %1; font-size: %2px; font-weight: %3; background: transparent;")
        .arg(c.name())
        .arg(pointSize)
        .arg(bold ? 700 : 400);
}
}  // namespace

QLabel* tonePlainLabel(const QString& text, QWidget* parent, int pointSize, const QColor& color, bool bold) {
    auto* label = new ToneLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(plainLabelStyle(pointSize, color, bold));
    return label;
}

// Takes its style from the same helper as tonePlainLabel(), so names and plain texts of equal size
// match side by side.
TavrixElidedLabel* toneElidedName(const QString& frame, const QString& name, QWidget* parent, int pointSize,
                                  const QColor& color, bool bold) {
    auto* label = new TavrixElidedLabel(parent);
    label->setStyleSheet(plainLabelStyle(pointSize, color, bold));
    label->setElidedName(frame, name);
    return label;
}

QLabel* toneIcon(TavrixStatusIcon icon, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Without a parent there is no screen density to ask for, so the pixmap is drawn at a ratio of
    // 1.
    label->setPixmap(tavrixStatusIconPixmap(icon, color, size, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(size, size);
    label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    return label;
}

// One colour serves the icon, the text, the 12% fill and the 40% border. The style is bound to the
// object name, so it does not frame the labels inside.
QWidget* toneChip(TavrixStatusIcon icon, const QColor& color, const QString& text, QWidget* parent) {
    auto* chip = new QFrame(parent);
    chip->setObjectName(QStringLiteral("toneChip"));
    chip->setStyleSheet(QStringLiteral("QFrame#toneChip { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(tavrixCssRgba(color, 0.12), tavrixCssRgba(color, 0.4)));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 3, 10, 3);
    row->setSpacing(5);
    row->addWidget(toneIcon(icon, color, 14, chip));
    auto* label = tonePlainLabel(text, chip, 12, color, true);
    label->setObjectName(QStringLiteral("toneChipText"));
    row->addWidget(label);
    chip->setAccessibleName(text);
    return chip;
}

namespace {
QPushButton* styled(const QString& text, QWidget* parent, const QString& style) {
    auto* b = new QPushButton(text, parent);
    // Set once from the initial text. A caller that later changes the button's text has to change
    // this name too, or screen readers keep the old one.
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(style);
    return b;
}
}  // namespace

QPushButton* toneFilledButton(const QString& text, QWidget* parent) {
    const auto& p = TavrixTheme::dark().palette();
    return styled(text, parent,
                  QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; padding: 8px 16px;"
                                 " font-weight: 700; }"
                                 "QPushButton:disabled { background: %3; color: %4; }")
                      .arg(p.primary.name(), p.onPrimary.name(), tavrixCssRgba(p.secondaryText, 0.18),
                           tavrixCssRgba(p.secondaryText, 0.7)));
}

// `color` affects the border only; the text keeps the main text colour. When disabled, both take
// the same faded grey, %3 being filled in at both places.
QPushButton* toneOutlinedButton(const QString& text, QWidget* parent, const QColor& color) {
    const auto& p = TavrixTheme::dark().palette();
    const QColor border = color.isValid() ? color : p.secondaryText;
    return styled(text, parent,
                  QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 8px;"
                                 " padding: 7px 14px; font-weight: 600; }"
                                 "QPushButton:disabled { color: %3; border-color: %3; }")
                      .arg(p.mainText.name(), border.name(), tavrixCssRgba(p.secondaryText, 0.45)));
}

// Here `color` sets the text, since there is no border to carry it; without one the accent is
// used.
QPushButton* toneTextButton(const QString& text, QWidget* parent, const QColor& color) {
    const QColor c = color.isValid() ? color : toneAccent();
    return styled(text, parent,
                  QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 6px 10px;"
                                 " font-weight: 600; }"
                                 "QPushButton:disabled { color: %2; }")
                      .arg(c.name(), tavrixCssRgba(toneGrey(), 0.5)));
}

// The selectors name widget classes, so the sheet works on a single field or on a container, where
// it reaches the fields inside. Focus changes the border's colour and not its width, so the text
// does not shift.
QString toneFieldStyle() {
    const auto& p = TavrixTheme::dark().palette();
    return QStringLiteral("QLineEdit, QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                          " padding: 5px 8px; font-size: 13px; }"
                          "QLineEdit:focus, QPlainTextEdit:focus { border-color: %4; }")
        .arg(tavrixCssRgba(p.surface, 1.0), p.mainText.name(), tavrixCssRgba(p.secondaryText, 0.35), p.primary.name());
}

}  // namespace tavrix
