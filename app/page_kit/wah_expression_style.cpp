/*
 * Builds the Qt style sheets and small widgets that the wah sheet is made of. The text helpers
 * stack: secondary() passes a fixed role to textLabel(), which wraps tavrixSheetLabel(). The two
 * button kinds show their state differently. A chip is checkable and carries both looks in one
 * style sheet, while an action button has one look at a time and needs a new style sheet to change
 * it.
 */
#include "page_kit/wah_expression_style.h"

#include "design_system/tavrix_sheet.h"
#include "design_system/tavrix_keyboard_focus.h"

#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace tavrix::wah_expression_detail {

namespace {

// The chosen chip's thicker border takes its room from the padding, so choosing a chip never
// asks for more room than the row gave it.
QString chipStyle() {
    // On each side an unchosen chip takes 1 + 16 = 17 px across, a chosen one 1.5 + 15 = 16.5 px.
    return QStringLiteral("QPushButton { background: %1; border: 1px solid %2; color: %3; border-radius: 14px;"
                          " padding: 6px 16px; min-height: 18px; font-weight: 600; }"
                          " QPushButton:checked { background: %4; border: 1.5px solid %5; color: %5; padding: 5px 15px; }")
        .arg(tavrixCssRgb(kTile), tavrixCssRgb(kTileBorder), tavrixCssRgb(QColor(0xC8, 0xCF, 0xDB)),
             tavrixCssRgba(kAmber, 0.22), tavrixCssRgb(kAmber));
}

}  // namespace

void restyle(QWidget* w, const QString& css) {
    // The test compares exact text, so a caller has to build the same string for the same state.
    if (w->styleSheet() != css) w->setStyleSheet(css);
}

// Rounds to the nearest whole percent without clamping: 0.126 gives "13%", 1.2 gives "120%".
QString percentText(double share) { return QString::number(std::lround(share * 100)) + QStringLiteral("%"); }

QString actionStyle(bool active) {
    // The hover rule is in the idle style alone, since the active border is already amber.
    return active ? QStringLiteral("QPushButton { background: %1; border: 1.5px solid %2; color: %2; border-radius: 10px;"
                                   " padding: 8px 16px; font-weight: 700; }")
                        .arg(tavrixCssRgba(kAmber, 0.18), tavrixCssRgb(kAmber))
                  : QStringLiteral("QPushButton { background: transparent; border: 1px solid %1; color: %2;"
                                   " border-radius: 10px; padding: 8px 16px; font-weight: 700; }"
                                   " QPushButton:hover { border-color: %3; }")
                        .arg(tavrixCssRgb(QColor(0x3A, 0x43, 0x55)), tavrixCssRgb(kText), tavrixCssRgb(kAmber));
}

QLabel* textLabel(QWidget* parent, const QString& text, TavrixTextRole role, const QString& name) {
    QLabel* l = tavrixSheetLabel(parent, text, role);
    // An unnamed label cannot be reached by a "#name" style rule or a lookup by name.
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

QLabel* secondary(QWidget* parent, const QString& text, const QString& name) {
    return textLabel(parent, text, TavrixTextRole::bodyMedium, name);
}

QPushButton* chip(QWidget* parent, const QString& text, const QString& name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    // 14 equals the corner radius in chipStyle().
    tavrixTakeKeyboard(b, 14);
    b->setStyleSheet(chipStyle());
    return b;
}

QPushButton* action(QWidget* parent, const QString& text, const QString& name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(actionStyle(false));
    return b;
}

}  // namespace tavrix::wah_expression_detail
