/*
 * Turns the shared string table into one class per language and hands out a single constant object
 * of each. The class macro expands the table with a column macro, which picks one text from each
 * row.
 */
#include "l10n/tavrix_strings.h"

namespace tavrix {

#define TAVRIX_STRINGS_CLASS(ClassName, LocaleValue, Column)                                    \
    class ClassName final : public TavrixStrings {                                              \
    public:                                                                                     \
        TavrixLocale locale() const override { return LocaleValue; }                            \
        TAVRIX_STRING_TABLE(Column)                                                             \
    };

// Column macros take whole rows but return one text. For the row `cancel`, this one yields a
// method returning "Cancelar" and TAVRIX_FR one returning "Annuler".
#define TAVRIX_PT(key, pt, en, fr, es) \
    QString key() const override { return QStringLiteral(pt); }
#define TAVRIX_EN(key, pt, en, fr, es) \
    QString key() const override { return QStringLiteral(en); }
#define TAVRIX_FR(key, pt, en, fr, es) \
    QString key() const override { return QStringLiteral(fr); }
#define TAVRIX_ES(key, pt, en, fr, es) \
    QString key() const override { return QStringLiteral(es); }

TAVRIX_STRINGS_CLASS(TavrixStringsPt, TavrixLocale::pt, TAVRIX_PT)
TAVRIX_STRINGS_CLASS(TavrixStringsEn, TavrixLocale::en, TAVRIX_EN)
TAVRIX_STRINGS_CLASS(TavrixStringsFr, TavrixLocale::fr, TAVRIX_FR)
TAVRIX_STRINGS_CLASS(TavrixStringsEs, TavrixLocale::es, TAVRIX_ES)

#undef TAVRIX_PT
#undef TAVRIX_EN
#undef TAVRIX_FR
#undef TAVRIX_ES
#undef TAVRIX_STRINGS_CLASS

const TavrixStrings& tavrixStringsFor(TavrixLocale locale) {
    // Built on the first call, which C++ makes safe across threads; later calls return references
    // to the same objects.
    static const TavrixStringsPt pt;
    static const TavrixStringsEn en;
    static const TavrixStringsFr fr;
    static const TavrixStringsEs es;
    switch (locale) {
    case TavrixLocale::en: return en;
    case TavrixLocale::fr: return fr;
    case TavrixLocale::es: return es;
    // Leaves the switch to share the final return with values outside the enum, so the function
    // has a table for any input.
    case TavrixLocale::pt: break;
    }
    return pt;
}

}  // namespace tavrix
