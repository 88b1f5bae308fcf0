#pragma once

#include "design_system/tavrix_theme.h"

#include <QString>

#include <functional>

class QDialog;
class QLabel;
class QWidget;

namespace tavrix {

// The effect sheets' frame: a modal dialog on the dark sheet background with rounded top corners,
// scrolling `content`. With a height share above 0 it takes the window's width and that share of
// its height; otherwise it is as tall as its content. `closed` runs when it closes. The sheet is
// titled (and read by a screen reader) by `content`'s window title: set it to the sheet's title.
QDialog* openTavrixSheet(QWidget* parent, QWidget* content, double heightShare, std::function<void()> closed);

// Share of the window height a draggable sheet opens at and may be dragged between.
struct TavrixSheetHeights {
    double min = 0.35;
    double initial = 0.6;
    double max = 0.9;
};

// The same frame as a bottom sheet of the window's width with a grab handle on top: dragging the
// handle changes its height within `heights`.
QDialog* openTavrixDraggableSheet(QWidget* parent, QWidget* content, TavrixSheetHeights heights,
                                  std::function<void()> closed);

// A word-wrapped label in one of the theme's text roles.
QLabel* tavrixSheetLabel(QWidget* parent, const QString& text, TavrixTextRole role);

}  // namespace tavrix
