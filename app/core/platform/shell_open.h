#pragma once

#include <QString>
#include <QUrl>

namespace tavrix {

// Opens a folder in the system's file manager. Only an existing directory is ever handed to the
// shell (a file or anything else would be run or opened by its own handler); false otherwise or
// when the shell refuses.
bool openFolderInShell(const QString& folder);

// "mailto:<address>?subject=<subject>", built with QUrl so the address and subject cannot add
// parts of their own to the link.
QUrl mailLink(const QString& address, const QString& subject);
bool openMailLink(const QString& address, const QString& subject);

}  // namespace tavrix
