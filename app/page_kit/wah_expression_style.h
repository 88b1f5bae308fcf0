#pragma once

#include "design_system/tavrix_theme.h"

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The look the wah and pedals sheet's files share: its colours and its small text and button pieces.
namespace tavrix::wah_expression_detail {

// Amber marks what is on, selected or in progress; grey what is off or secondary.
inline const QColor kAmber(0xE8, 0xB0, 0x4A);
inline const QColor kGrey(0x9A, 0xA3, 0xB2);
inline const QColor kTile(0x16, 0x1B, 0x24);
inline const QColor kTileBorder(0x2A, 0x31, 0x40);
inline const QColor kTrack(0x2A, 0x31, 0x40);
inline const QColor kText(0xF5, 0xF6, 0xF8);

// Re-styling re-polishes the widget; a refresh on every pedal move only does it on a change.
void restyle(QWidget* w, const QString& css);
QString percentText(double share);
QString actionStyle(bool active);
QLabel* textLabel(QWidget* parent, const QString& text, TavrixTextRole role, const QString& name = {});
QLabel* secondary(QWidget* parent, const QString& text, const QString& name = {});
QPushButton* chip(QWidget* parent, const QString& text, const QString& name);
QPushButton* action(QWidget* parent, const QString& text, const QString& name);

}  // namespace tavrix::wah_expression_detail
