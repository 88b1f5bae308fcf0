// The credits page: its cards' text can be selected and copied, it credits only what ships, and a
// screenshot of it goes into the build folder.
#include "core/router/app_router.h"
#include "design_system/tavrix_theme.h"
#include "features/settings/presentation/credits_screen.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>

namespace tavrix {
namespace {

TEST(CreditsScreenTest, CardTextIsSelectableAndEveryLocalWorkShips) {
    AppRouter router(QStringLiteral("/credits"));
    CreditsScreen page(router);
    ASSERT_EQ(page.cards().size(), 10u);
    for (QLabel* card : page.cards()) {
        EXPECT_TRUE(card->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        EXPECT_TRUE(card->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        EXPECT_TRUE(card->text().contains(QStringLiteral("Licença: ")));
    }
    // Rows that name a tool of the project point at one that exists.
    const QDir root(QStringLiteral(TAVRIX_SOURCE_DIR));
    for (const auto& section : tavrixCreditSections()) {
        for (const auto& row : section.rows) {
            const QString link = QString::fromUtf8(row.link);
            if (link.startsWith(QStringLiteral("tools/"))) {
                EXPECT_TRUE(root.exists(link)) << row.link;
            }
        }
    }
}

TEST(CreditsScreenTest, Screenshot) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
    AppRouter router(QStringLiteral("/credits"));
    CreditsScreen page(router);
    page.resize(1440, 900);
    page.show();
    testing::spinEventLoop(10);
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/credits_page.png");
    ASSERT_TRUE(page.grab().save(path));
    EXPECT_THAT(testing::clippedTexts(page), ::testing::IsEmpty());
    page.resize(1024, 640);
    testing::spinEventLoop(10);
    EXPECT_THAT(testing::clippedTexts(page), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tavrix
