/*
 * Builds the small styled controls of a settings page: outlined buttons, checkable chips, a switch
 * with a note under it and an empty row layout. The chip is the outlined button made checkable, so
 * both share one style sheet. Callbacks are connected after the initial state is set, so building
 * a control does not report a change.
 */
#include "features/stage_desk/presentation/stage_desk_screen_parts.h"

#include "design_system/tavrix_controls.h"
#include "features/stage_desk/presentation/stage_desk_widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {
namespace stage_desk_parts {

const QString kDot = QStringLiteral("  ·  ");

const TavrixPalette& themeColours() { return TavrixTheme::dark().palette(); }

namespace {

// The text colour drops its alpha while the border keeps it. The checked fill is the same colour
// at alpha 50 of 255, about 20 %: pure red gives #32ff0000.
QString outlinedStyle(const QColor& colour) {
    return QStringLiteral(
               "QPushButton { color: %1; background: transparent; border: 1px solid %2; border-radius: 10px;"
               " padding: 6px 14px; font-weight: 600; }"
               "QPushButton:checked { background: %3; border-color: %1; }"
               "QPushButton:disabled { color: %4; border-color: %4; }")
        .arg(colour.name(), colour.name(QColor::HexArgb),
             QColor(colour.red(), colour.green(), colour.blue(), 50).name(QColor::HexArgb),
             themeColours().secondaryText.name());
}

}  // namespace

QPushButton* button(const QString& text, const QColor& colour, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setStyleSheet(outlinedStyle(colour));
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A switch with a subtitle below its label.
QWidget* switchWithSubtitle(const QString& title, const QString& subtitle, bool on, const QColor& accent,
                            std::function<void(bool)> toggled, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* check = new TavrixSwitchRow(title, accent, box);
    check->setOn(on);
    QObject::connect(check, &QCheckBox::toggled, box, std::move(toggled));
    layout->addWidget(check);
    if (!subtitle.isEmpty()) layout->addWidget(stageNote(subtitle, box));
    return box;
}

QPushButton* chip(const QString& text, bool on, std::function<void(bool)> toggled, QWidget* parent) {
    QPushButton* b = button(text, themeColours().secondary, parent);
    // QAbstractButton ignores setChecked() on a button that is not checkable, so this comes first.
    b->setCheckable(true);
    b->setChecked(on);
    QObject::connect(b, &QPushButton::toggled, b, std::move(toggled));
    return b;
}

// The layout has no parent yet; the caller owns it until it is added to another layout or set on a
// widget.
QHBoxLayout* flowRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    return row;
}

}  // namespace stage_desk_parts
}  // namespace tavrix
