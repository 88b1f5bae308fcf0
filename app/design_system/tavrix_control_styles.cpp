/*
 * Gives the toolkit's controls the theme's look in two ways: functions that fill palette colours
 * into style sheet text, and classes that paint what the sheets do not. The drop-down list lets
 * its sheet draw the box, then adds a chevron on top. One elision routine serves both its painting
 * and its tool tip, so the tip follows what is really visible. The proxy style replaces the check
 * box indicator and its size, and hands every other request on to the base style.
 */
#include "design_system/tavrix_control_styles.h"

#include "design_system/tavrix_accessible_list.h"
#include "design_system/tavrix_list_in_window.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_wheel_guard.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QSlider>
#include <QStyleOption>

namespace tavrix {

namespace {

// The outline of controls that are not the accent, between the surface and the secondary text.
QColor controlOutline() { return QColor(0x3A, 0x43, 0x55); }

}  // namespace

QString tavrixScrollBarStyle() {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    // Zero-sized add-line and sub-line parts remove the arrow buttons, and the 32 px minimum keeps
    // the handle large enough to grab when the content is very long.
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 1px; border: none; }"
               " QScrollBar:horizontal { background: transparent; height: 10px; margin: 1px 2px; border: none; }"
               " QScrollBar::handle:vertical { background: %1; min-height: 32px; border-radius: 4px; margin: 0 1px; }"
               " QScrollBar::handle:horizontal { background: %1; min-width: 32px; border-radius: 4px; margin: 1px 0; }"
               " QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }"
               " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
               " QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
        .arg(tavrixCssRgb(controlOutline()), tavrixCssRgb(p.secondaryText));
}

QString tavrixSliderStyle(const QColor& accent) {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    // The negative margin lets the handle stand out of the groove: 4 px plus 7 on each side makes
    // 18, and a radius of 9 turns that into a circle. A vertical slider has its minimum at the
    // bottom, so its filled part is add-page, where the horizontal one uses sub-page.
    return QStringLiteral(
               "QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
               " QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
               " QSlider::handle:horizontal { background: %2; width: 18px; margin: -7px 0; border-radius: 9px; }"
               " QSlider::groove:vertical { width: 4px; background: %1; border-radius: 2px; }"
               " QSlider::add-page:vertical { background: %2; border-radius: 2px; }"
               " QSlider::handle:vertical { background: %2; height: 18px; margin: 0 -7px; border-radius: 9px; }"
               " QSlider::groove:disabled, QSlider::sub-page:disabled, QSlider::add-page:vertical:disabled,"
               " QSlider::handle:disabled { background: %3; }\n")
        .arg(tavrixCssRgb(controlOutline()), tavrixCssRgb(accent), tavrixCssRgb(p.secondaryText.darker(150)));
}

void tavrixStyleSlider(QSlider* slider, const QColor& accent) { slider->setStyleSheet(tavrixSliderStyle(accent)); }

QString tavrixTextFieldStyle() {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    // A spin box's own field is drawn by the spin box's rule.
    return QStringLiteral(
               "QLineEdit { background: %1; border: 1px solid %2; border-radius: 10px; color: %3; padding: 6px 12px;"
               " selection-background-color: %4; }"
               " QLineEdit:focus { border-color: %4; }"
               " QLineEdit:disabled { color: %5; }"
               " QAbstractSpinBox > QLineEdit { background: transparent; border: none; border-radius: 0; padding: 0; }\n")
        .arg(tavrixCssRgb(p.surface), tavrixCssRgb(controlOutline()), tavrixCssRgb(p.mainText), tavrixCssRgb(p.primary),
             tavrixCssRgb(p.secondaryText));
}

QString tavrixComboBoxStyle() {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    // The right padding of 34 px keeps the text clear of the 28 px drop-down area, where
    // paintEvent draws the chevron.
    return QStringLiteral(
               "QComboBox { background: %1; border: 1px solid %2; border-radius: 10px; color: %3;"
               " padding: 6px 34px 6px 12px; min-height: 22px; }"
               " QComboBox:hover, QComboBox:focus { border-color: %4; }"
               " QComboBox:disabled { color: %4; }"
               " QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 28px;"
               " border: none; background: transparent; }"
               " QComboBox QAbstractItemView { background: %1; color: %3; border: 1px solid %2; outline: 0;"
               " selection-background-color: %5; selection-color: %3; }"
               " QComboBox QAbstractItemView::item { min-height: 22px; padding: 0 8px; background: transparent; }"
               " QComboBox QAbstractItemView::item:selected { background: %5; }")
        .arg(tavrixCssRgb(p.surface), tavrixCssRgb(controlOutline()), tavrixCssRgb(p.mainText),
             tavrixCssRgb(p.secondaryText), tavrixCssRgba(p.primary, 0.3));
}

TavrixComboBox::TavrixComboBox(QWidget* parent) : QComboBox(parent) {
    // Before anything reads it: a screen reader then hears its caption, not its current item.
    tavrixReadAsDropDown(this);
    setStyleSheet(tavrixComboBoxStyle());
    setCursor(Qt::PointingHandCursor);
    tavrixGuardWheel(this);
    tavrixCutListRows(this);
    // The tip depends on both the text and the width, so it is worked out again here for a new
    // text and in resizeEvent for a new width.
    connect(this, &QComboBox::currentTextChanged, this, &TavrixComboBox::updateTip);
}

void TavrixComboBox::showPopup() {
    // The base call comes first because the adjustment works on a list that is already open.
    QComboBox::showPopup();
    tavrixKeepListInWindow(this);
}

void TavrixComboBox::askForShortNames() {
    // The size hint then follows 16 characters plus room for an icon, so a 60-character item does
    // not widen the box.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(16);
}

// Cuts the text to the width the style leaves for it; a text that fits comes back unchanged, which
// is what updateTip compares. It takes a filled option instead of calling initStyleOption, which
// itself calls this method and would recurse.
QString TavrixComboBox::shownText(const QStyleOptionComboBox& option) const {
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return option.fontMetrics.elidedText(option.currentText, Qt::ElideRight, field.width());
}

void TavrixComboBox::initStyleOption(QStyleOptionComboBox* option) const {
    QComboBox::initStyleOption(option);
    // An editable box is left alone, since its line edit shows the text.
    if (!isEditable()) option->currentText = shownText(*option);
}

void TavrixComboBox::resizeEvent(QResizeEvent* event) {
    QComboBox::resizeEvent(event);
    updateTip();
}

void TavrixComboBox::updateTip() {
    QStyleOptionComboBox option;
    // The base version is named on purpose: this class's override would return the text already
    // cut, and comparing that with its own cut form would hide the difference.
    QComboBox::initStyleOption(&option);
    const bool cut = !isEditable() && shownText(option) != option.currentText;
    // A tip the page set itself stays.
    if (cut) setToolTip(option.currentText);
    else if (tipIsWhole_) setToolTip(QString());
    // Stored last, because the branch above needs the value of the previous call. A cut name sets
    // the tip and the flag; once the box is wide enough the tip is cleared and the flag drops, so
    // later calls leave the tip alone.
    tipIsWhole_ = cut;
}

void TavrixComboBox::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    const TavrixPalette& p = TavrixTheme::dark().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(isEnabled() ? p.mainText : p.secondaryText, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // In a box of 200 x 36 the centre is (182, 19), and the chevron runs from (177, 16) down to
    // (182, 21) and up to (187, 16).
    const QPointF c(width() - 18, height() / 2.0 + 1);
    painter.drawPolyline(QPolygonF({c + QPointF(-5, -3), c + QPointF(0, 2), c + QPointF(5, -3)}));
}

int TavrixControlStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    // Layout and drawing both take the indicator's size from here, so the space reserved matches
    // the box painted in drawPrimitive.
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return kIndicator;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void TavrixControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                       const QWidget* widget) const {
    if (element != PE_IndicatorCheckBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const TavrixPalette& p = TavrixTheme::dark().palette();
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    const bool partly = option->state & State_NoChange;
    const QColor accent = enabled ? p.primary : p.secondaryText.darker(150);
    // The 2 px pen is centred on the outline, so an inset of 1 px keeps it inside the rectangle: a
    // 20 px indicator gives an 18 px box.
    const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
    // The painter belongs to the caller, so its pen, brush and hints are put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(on || partly ? accent : (enabled ? p.secondaryText : controlOutline()), 2));
    painter->setBrush(on || partly ? accent : p.background);
    painter->drawRoundedRect(box, 5, 5);
    painter->setPen(QPen(p.onPrimary, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double w = box.width();
    const double h = box.height();
    if (on) {
        // The tick's points are fractions of the box, so it scales with the indicator; at 18 px
        // they are about (4.3, 9.4), (7.7, 12.6) and (13.7, 5.8).
        painter->drawPolyline(QPolygonF({box.topLeft() + QPointF(w * 0.24, h * 0.52), box.topLeft() + QPointF(w * 0.43, h * 0.70),
                                         box.topLeft() + QPointF(w * 0.76, h * 0.32)}));
    } else if (partly) {
        painter->drawLine(box.topLeft() + QPointF(w * 0.26, h * 0.5), box.topLeft() + QPointF(w * 0.74, h * 0.5));
    }
    painter->restore();
}

}  // namespace tavrix
