#pragma once

class QFileDialog;
class QObject;

namespace tavrix {

class ProviderContainer;

// The toolkit's own dialogs as the player meets them: from now on they speak the language of the
// app's setting in `container` (and follow it when it changes), and every Qt file dialog shown
// shows its columns whole. Answers the object that does it, a child of the application; deleting
// it ends both and gives the toolkit back the default locale it had, without a translation. UI
// thread.
QObject* tavrixFollowAppLanguageInToolkit(ProviderContainer& container);

// Widens a Qt file dialog's size, type and date columns to their titles, to the widest size and
// date its formats give and to the rows loaded so far, its places to their names, and the
// dialog, within its screen, to hold them. Never narrows what the player widened. A native
// dialog (no view of its own) is left alone.
void tavrixFitFileDialogColumns(QFileDialog& dialog);

}  // namespace tavrix
