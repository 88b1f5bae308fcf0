/*
 * Maps languages to their two-letter codes and back; both directions go through the same switch,
 * so they cannot disagree.
 */
#include "l10n/tavrix_locale.h"

#include <array>

namespace tavrix {

namespace {
// The languages a code is looked up in; one left out here would read back as Portuguese.
constexpr std::array<TavrixLocale, 4> kLocales = {TavrixLocale::pt, TavrixLocale::en, TavrixLocale::fr,
                                                  TavrixLocale::es};
}

QString tavrixLocaleCode(TavrixLocale locale) {
    switch (locale) {
    case TavrixLocale::pt: return QStringLiteral("pt");
    case TavrixLocale::en: return QStringLiteral("en");
    case TavrixLocale::fr: return QStringLiteral("fr");
    case TavrixLocale::es: return QStringLiteral("es");
    }
    return QStringLiteral("pt");
}

TavrixLocale tavrixLocaleFromCode(const QString* code) {
    if (code == nullptr) return TavrixLocale::pt;
    for (TavrixLocale locale : kLocales) {
        // The match is case-sensitive and whole: "en" gives English, but "EN" or "en-US" falls
        // through to Portuguese.
        if (tavrixLocaleCode(locale) == *code) return locale;
    }
    return TavrixLocale::pt;
}

TavrixLocale tavrixLocaleFromCode(const QString& code) { return tavrixLocaleFromCode(&code); }

}  // namespace tavrix
