/*
 * Joins a count to the noun form that fits it; minus one takes the singular just as one does.
 */
#include "l10n/tavrix_count_text.h"

namespace tavrix {

QString tavrixCountText(long long count, const QString& one, const QString& many, TavrixLocale locale) {
    const bool singular = locale == TavrixLocale::fr ? (count == 0 || count == 1 || count == -1) : (count == 1 || count == -1);
    return QString::number(count) + QLatin1Char(' ') + (singular ? one : many);
}

}  // namespace tavrix
