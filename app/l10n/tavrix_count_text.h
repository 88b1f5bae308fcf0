#pragma once

#include "l10n/tavrix_locale.h"

#include <QString>

namespace tavrix {

// A count and its noun, agreeing in number: "1 música", "2 músicas", "0 músicas". French takes
// the singular for zero too ("0 morceau").
QString tavrixCountText(long long count, const QString& one, const QString& many, TavrixLocale locale = TavrixLocale::pt);

}  // namespace tavrix
