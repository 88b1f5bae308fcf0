#pragma once

#include <Qt>

#include <functional>

class QAbstractButton;
class QAbstractItemView;
class QModelIndex;
class QWidget;

namespace tavrix {

// How a player on the keyboard reaches a control, sees where the keyboard is and presses it.

// Draws a ring in the theme's accent just outside `control` while it has the keyboard focus (not
// when a click gave it the focus). The ring lies over the control's parent, or the nearest
// ancestor with room for it, so neither the control's look nor the layout changes; `radius` is
// that of the control's own corners (half its height for a round one). A screen reader never
// meets the ring. [UI thread]
void tavrixShowFocusRing(QWidget* control, double radius);

// Enter and Return click `button` while it has the focus, as Space does (a held key clicks once).
void tavrixPressOnEnter(QAbstractButton* button);

// Enter and Return on `view` open its current row as `open` does for a click (the toolkit's own
// "activated" also follows a double click, which a click already answered).
void tavrixOpenRowOnEnter(QAbstractItemView* view, std::function<void(const QModelIndex& row)> open);

// A button a player reaches by Tab and presses with Space or Enter, its focus shown by the ring.
// `policy`: Qt::TabFocus where a click must leave the keyboard where it was (a page or panel that
// keeps keys of its own).
void tavrixTakeKeyboard(QAbstractButton* button, double radius, Qt::FocusPolicy policy = Qt::StrongFocus);

}  // namespace tavrix
