#include "core/text/search_fold.h"

#include <QChar>

#include <array>

namespace tavrix {

namespace {

// The compatibility decomposition, without its non-spacing marks, case folded. One pass is
// enough: no code point's case folding gives anything that decomposes further or a mark to drop.
QString foldUnicode(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString kept;
    kept.reserve(decomposed.size());
    const QChar* const begin = decomposed.constData();
    const qsizetype size = decomposed.size();
    for (qsizetype at = 0; at < size;) {
        char32_t point = begin[at].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(point) && at + 1 < size && begin[at + 1].isLowSurrogate()) {
            point = QChar::surrogateToUcs4(begin[at], begin[at + 1]);
            width = 2;
        }
        if (QChar::category(point) != QChar::Mark_NonSpacing) kept.append(begin + at, width);
        at += width;
    }
    return std::move(kept).toCaseFolded();
}

// Latin letters (up to Latin Extended-B), IPA, the spacing modifiers and the combining diacritical
// marks, where nearly every title stays, fold unit by unit from a table the general fold makes.
// That gives the same text: in this range a decomposition holds letters and non-spacing marks
// only, so the reordering of marks, the one step that looks beyond a letter, moves only what is
// dropped.
constexpr char16_t kLatinTableEnd = 0x370;

struct LatinFoldTable {
    std::array<QString, kLatinTableEnd> folded;
    LatinFoldTable() {
        for (char16_t c = 0x80; c < kLatinTableEnd; ++c) folded[c] = foldUnicode(QString(QChar(c)));
    }
};

const LatinFoldTable& latinFoldTable() {
    static const LatinFoldTable table;
    return table;
}

// Every unit of `text` is below kLatinTableEnd and at least one is not ASCII.
QString foldLatin(const QString& text) {
    const LatinFoldTable& table = latinFoldTable();
    QString out;
    out.reserve(text.size() + 4);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            out.append(QChar(u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u));
        else
            out.append(table.folded[u]);
    }
    return out;
}

}  // namespace

QString searchFold(QString text) {
    // Plain ASCII, most titles of a big library, needs no table and no normalisation: only A-Z
    // change, in place.
    const QChar* const begin = text.constData();
    const qsizetype size = text.size();
    qsizetype firstUpper = -1;
    bool latin = false;
    for (qsizetype at = 0; at < size; ++at) {
        const char16_t c = begin[at].unicode();
        if (c >= kLatinTableEnd) return foldUnicode(text);
        if (c >= 0x80)
            latin = true;
        else if (firstUpper < 0 && c >= u'A' && c <= u'Z') firstUpper = at;
    }
    if (latin) return foldLatin(text);
    if (firstUpper < 0) return text;
    QChar* const data = text.data();
    for (qsizetype at = firstUpper; at < size; ++at) {
        const char16_t c = data[at].unicode();
        if (c >= u'A' && c <= u'Z') data[at] = QChar(char16_t(c + (u'a' - u'A')));
    }
    return text;
}

}  // namespace tavrix
