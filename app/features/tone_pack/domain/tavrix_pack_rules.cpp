#include "features/tone_pack/domain/tavrix_pack_rules.h"

#include <QRegularExpression>
#include <QString>

namespace tavrix {

namespace {

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

std::string toUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// The first `max` UTF-16 units, one fewer when the cut would split a surrogate pair (a lone half
// cannot be written back as UTF-8).
QString cutUnits(const QString& text, int max) {
    if (max < 0) max = 0;
    if (text.size() <= max) return text;
    qsizetype n = max;
    if (n > 0 && text[n - 1].isHighSurrogate() && text[n].isLowSurrogate()) --n;
    return text.left(n);
}

bool isControl(char16_t c) { return c <= 0x1F || c == 0x7F; }

// Anchored at both ends with \A and \z, so a trailing line break never slips through "$".
struct Patterns {
    QRegularExpression sha256{QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}"))};
    QRegularExpression presetFile{QRegularExpression::anchoredPattern(QStringLiteral("presets/p[0-9]{1,3}\\.json"))};
    QRegularExpression resourceFile{
        QRegularExpression::anchoredPattern(QStringLiteral("resources/([0-9a-f]{64})\\.(nam|wav)"))};
    Patterns() {
        sha256.optimize();
        presetFile.optimize();
        resourceFile.optimize();
    }
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

bool matches(const QRegularExpression& pattern, std::string_view text) {
    // Lone bytes of malformed UTF-8 would turn into U+FFFD and could never match anyway.
    return pattern.match(fromUtf8(text)).hasMatch();
}

}  // namespace

std::string TavrixPackRules::cleanName(std::string_view text, std::string_view fallback) {
    QString s = fromUtf8(text);
    for (QChar& c : s) {
        if (isControl(c.unicode())) c = QLatin1Char(' ');
    }
    s = s.simplified();
    if (s.isEmpty()) return std::string(fallback);
    if (s.size() > kNameMax) s = cutUnits(s, kNameMax).trimmed();
    return toUtf8(s);
}

std::string TavrixPackRules::cleanText(std::string_view text, int max) {
    const QString in = fromUtf8(text);
    QString s;
    s.reserve(in.size());
    for (QChar c : in) {
        const char16_t u = c.unicode();
        if (isControl(u) && u != u'\t' && u != u'\n' && u != u'\r') continue;
        s.append(c);
    }
    return toUtf8(cutUnits(s.trimmed(), max));
}

bool TavrixPackRules::isSha256(std::string_view text) { return matches(patterns().sha256, text); }

bool TavrixPackRules::isPresetFile(std::string_view name) { return matches(patterns().presetFile, name); }

bool TavrixPackRules::isResourceFile(std::string_view name) { return matches(patterns().resourceFile, name); }

std::string TavrixPackRules::resourceFileName(std::string_view sha256, TavrixPackResourceType type) {
    return "resources/" + std::string(sha256) + (type == TavrixPackResourceType::nam ? ".nam" : ".wav");
}

}  // namespace tavrix
