#pragma once

#include "l10n/tavrix_locale.h"

#include <QLocale>

namespace tavrix {

// The locale of the toolkit for a language: Brazilian Portuguese, American English, French
// (France), Spanish (Spain).
QLocale tavrixToolkitLocale(TavrixLocale locale);

// Puts the toolkit in `locale`: its own texts (the file dialogs, the standard buttons, the text
// fields' context menus) from the Qt translations installed with the system's Qt and the few
// texts they lack, replacing the language installed before (English needs none), and its
// default locale, which names the file types in the file dialogs. Answers false when the
// language's translation is missing: the toolkit's texts are then English. LC_NUMERIC stays "C"
// and the app formats its numbers with the C locale, so no number it converts or stores takes a
// decimal comma. UI thread.
bool tavrixInstallToolkitTranslations(TavrixLocale locale);

// Takes out the translations installed above; the default locale stays as it is.
void tavrixRemoveToolkitTranslations();

}  // namespace tavrix
