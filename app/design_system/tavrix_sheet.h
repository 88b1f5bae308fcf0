#pragma once

#include "design_system/tavrix_theme.h"

#include <QString>

#include <functional>

class QDialog;
class QLabel;
class QRect;
class QWidget;

namespace tavrix {

// Where a sheet over `parent` may lie, in global coordinates: its window above the shell's
// navigation bar, whose entries stay in sight, or the whole window outside a shell.
QRect tavrixSheetRoom(const QWidget* parent);

// The effect sheets' frame: a modal dialog on the dark sheet background with rounded top corners,
// scrolling `content`. With a height share above 0 it takes the window's width and that share of
// its height, centred in the room (tavrixSheetRoom) and no taller than it leaves; otherwise it is
// as tall as its content, moved into the room when it opens outside it. `closed` runs when it
// closes. The sheet is titled (and read by a screen reader) by `content`'s window title: set it to
// the sheet's title.
QDialog* openTavrixSheet(QWidget* parent, QWidget* content, double heightShare, std::function<void()> closed);

// Names an open sheet whose title follows what it shows.
void nameTavrixSheet(QDialog* sheet, const QString& title);

// Lays an open sheet `width` wide across the bottom of its room, `height` tall or as tall as the
// room leaves below a gap at its top.
void placeTavrixBottomSheet(QDialog* sheet, int width, int height);

// Share of the window height a draggable sheet opens at and may be dragged between.
struct TavrixSheetHeights {
    double min = 0.35;
    double initial = 0.6;
    double max = 0.9;
};

// The same frame as a bottom sheet of the window's width at the bottom of its room, with a grab
// handle on top: dragging the handle changes its height within `heights` (shares of the window's
// height, the room's gap kept at its top).
QDialog* openTavrixDraggableSheet(QWidget* parent, QWidget* content, TavrixSheetHeights heights,
                                  std::function<void()> closed);

// A word-wrapped label in one of the theme's text roles.
QLabel* tavrixSheetLabel(QWidget* parent, const QString& text, TavrixTextRole role);

}  // namespace tavrix
