#include "core/text/search_fold.h"

namespace tavrix {

namespace {

const QString& accented() {
    static const QString table = QString::fromUtf8("áàâãäéèêëíìîïóòôõöúùûüçñÁÀÂÃÄÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÇÑ");
    return table;
}
const QString& plain() {
    static const QString table = QString::fromUtf8("aaaaaeeeeiiiiooooouuuucnAAAAAEEEEIIIIOOOOOUUUUCN");
    return table;
}

}  // namespace

QString searchFold(QString text) {
    for (QChar& c : text) {
        if (c.unicode() < 0xC0) continue;  // below every letter of the table
        const qsizetype at = accented().indexOf(c);
        if (at >= 0) c = plain().at(at);
    }
    return std::move(text).toLower();
}

}  // namespace tavrix
