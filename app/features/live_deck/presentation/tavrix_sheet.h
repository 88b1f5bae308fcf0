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
// its height; otherwise it is as tall as its content. `closed` runs when it closes.
QDialog* openTavrixSheet(QWidget* parent, QWidget* content, double heightShare, std::function<void()> closed);

// A word-wrapped label in one of the theme's text roles.
QLabel* tavrixSheetLabel(QWidget* parent, const QString& text, TavrixTextRole role);

}  // namespace tavrix
