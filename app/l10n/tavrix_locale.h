#pragma once

#include <QString>

namespace tavrix {

enum class TavrixLocale { pt = 0, en = 1, fr = 2, es = 3 };

QString tavrixLocaleCode(TavrixLocale locale);
// The first locale whose code equals `code` exactly; pt for anything else (null included).
TavrixLocale tavrixLocaleFromCode(const QString* code);
TavrixLocale tavrixLocaleFromCode(const QString& code);

}  // namespace tavrix
