#pragma once

#include <QString>

namespace tavrix {

// The style sheet of a dialog's panel over the pages, for the dialog named `objectName` alone (not
// the widgets in it): the surface colour inside a thin edge, without which it has no visible
// border on the dark page behind it.
QString tavrixDialogPanelStyle(const QString& objectName);

}  // namespace tavrix
