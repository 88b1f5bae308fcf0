#pragma once

// The small builders the Stage Desk page's source files share (stage_desk_screen.cpp and
// stage_desk_cards.cpp); nothing outside the page includes it.

#include "design_system/tavrix_theme.h"

#include <QColor>
#include <QString>

#include <functional>

class QHBoxLayout;
class QPushButton;
class QWidget;

namespace tavrix {
namespace stage_desk_parts {

extern const QString kDot;

const TavrixPalette& themeColours();

// An outlined button in `colour`.
QPushButton* button(const QString& text, const QColor& colour, QWidget* parent);

// A switch with a subtitle below its label.
QWidget* switchWithSubtitle(const QString& title, const QString& subtitle, bool on, const QColor& accent,
                            std::function<void(bool)> toggled, QWidget* parent);

QPushButton* chip(const QString& text, bool on, std::function<void(bool)> toggled, QWidget* parent);

QHBoxLayout* flowRow();

}  // namespace stage_desk_parts
}  // namespace tavrix
