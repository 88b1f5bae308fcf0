/*
 * Checks which paths openFolderInShell refuses and how mailLink keeps address and subject apart in
 * a mailto URL.
 */
#include "core/platform/shell_open.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

namespace tavrix {
namespace {

TEST(ShellOpen, OnlyAnExistingFolderIsHandedToTheShell) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/tavrix_audio.log");
    // Created on disk, so the first refusal below comes from its being a file, not from a missing
    // path.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(openFolderInShell(file));
    EXPECT_FALSE(openFolderInShell(dir.path() + QStringLiteral("/missing")));
    EXPECT_FALSE(openFolderInShell(QString()));
}

TEST(ShellOpen, MailLinkIsBuiltWithoutLettingTheAddressAddParts) {
    const QString subject = QStringLiteral("Diagnostico TAVRIX Guitar");
    EXPECT_EQ(mailLink(QStringLiteral("suporte@tavrix.app"), subject).toString(QUrl::FullyEncoded),
              QStringLiteral("mailto:suporte@tavrix.app?subject=Diagnostico%20TAVRIX%20Guitar"));
    const QUrl hostile = mailLink(QStringLiteral("a@b.c?bcc=x@y.z&body=hi"), subject);
    // The address's own "?" and "&" must stay in the path: read as separators, they would add bcc
    // and body items beside the subject.
    EXPECT_EQ(QUrlQuery(hostile).queryItems().size(), 1);
    EXPECT_EQ(hostile.path(), QStringLiteral("a@b.c?bcc=x@y.z&body=hi"));
}

}  // namespace
}  // namespace tavrix
