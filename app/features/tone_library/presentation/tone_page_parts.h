#pragma once

#include "design_system/tavrix_status_icons.h"

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace tavrix {

// Building blocks the tone library page, its panels and the item detail share, so they look alike.
// [UI thread]

const QColor& toneAccent();
const QColor& toneGrey();
QColor toneGreen();
QColor toneAmber();
QColor toneRed();

// Text from files (names, messages, tags, paths) is never read as markup.
QLabel* tonePlainLabel(const QString& text, QWidget* parent, int pointSize = 13, const QColor& color = {},
                       bool bold = false);
QLabel* toneIcon(TavrixStatusIcon icon, const QColor& color, int size, QWidget* parent);
// An icon and a text in one colour, as the count chips and status chips show them.
QWidget* toneChip(TavrixStatusIcon icon, const QColor& color, const QString& text, QWidget* parent);

QPushButton* toneFilledButton(const QString& text, QWidget* parent);
QPushButton* toneOutlinedButton(const QString& text, QWidget* parent, const QColor& color = {});
QPushButton* toneTextButton(const QString& text, QWidget* parent, const QColor& color = {});
// The one look of the page's text fields: dense, filled, a thin border that takes the accent while
// focused, the hint in grey.
QString toneFieldStyle();

}  // namespace tavrix
