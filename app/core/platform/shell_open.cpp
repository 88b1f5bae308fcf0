/*
 * Hands folders and mail links to the desktop through QDesktopServices, checking each first and
 * returning false if the check or the hand-over fails.
 */
#include "core/platform/shell_open.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrlQuery>

namespace tavrix {

bool openFolderInShell(const QString& folder) {
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.exists() || !info.isDir()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

QUrl mailLink(const QString& address, const QString& subject) {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address, QUrl::DecodedMode);
    QUrlQuery query;
    // Encoded beforehand so that separators stay inside the value: "A & B" becomes "A%20%26%20B"
    // and the "&" cannot start another query item.
    query.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(subject)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

bool openMailLink(const QString& address, const QString& subject) {
    const QUrl url = mailLink(address, subject);
    return url.isValid() && QDesktopServices::openUrl(url);
}

}  // namespace tavrix
