/*
 * Fills the dialog panel's style sheet from the dark theme; the ID selector matches by object
 * name, so the dialog must carry it.
 */
#include "design_system/tavrix_dialog_panel.h"

#include "design_system/tavrix_theme.h"

namespace tavrix {

QString tavrixDialogPanelStyle(const QString& objectName) {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    return QStringLiteral("QDialog#%1 { background: %2; border: 1px solid %3; }")
        .arg(objectName, tavrixCssRgb(p.surface), tavrixCssRgba(p.secondaryText, 0.35));
}

}  // namespace tavrix
