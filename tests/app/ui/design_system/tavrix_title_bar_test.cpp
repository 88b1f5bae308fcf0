// The title bar of the pushed pages: the back arrow a screen reader finds as "Voltar", the title
// read by its text, and a header row's title kept central whatever actions the page adds beside it.
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_title_bar.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {
namespace {

QString titleBarAccessibleName(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

TEST(TavrixTitleBarTest, BothKindsNameTheirArrowAndTitleForAScreenReader) {
    for (const TavrixTitleBarKind kind : {TavrixTitleBarKind::surface, TavrixTitleBarKind::header}) {
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        const TavrixTitleBar bar = tavrixTitleBar(
            &page, column,
            {.kind = kind, .barName = QStringLiteral("titleBarTestBar"), .title = QStringLiteral("AFINADOR"),
             .titleName = QStringLiteral("titleBarTestTitle")});
        ASSERT_NE(bar.back, nullptr);
        ASSERT_NE(bar.title, nullptr);
        EXPECT_EQ(bar.back->objectName(), QStringLiteral("tavrixBackArrow"));
        EXPECT_EQ(titleBarAccessibleName(bar.back), QStringLiteral("Voltar"));
        EXPECT_EQ(bar.back->toolTip(), QStringLiteral("Voltar"));
        EXPECT_EQ(bar.title->objectName(), QStringLiteral("titleBarTestTitle"));
        EXPECT_EQ(titleBarAccessibleName(bar.title), QStringLiteral("AFINADOR"));
        EXPECT_EQ(bar.bar != nullptr, kind == TavrixTitleBarKind::surface);
        if (bar.bar) {
            EXPECT_EQ(bar.bar->objectName(), QStringLiteral("titleBarTestBar"));
            EXPECT_TRUE(bar.bar->styleSheet().contains(tavrixCssRgb(TavrixTheme::dark().palette().surface)));
            EXPECT_EQ(column->itemAt(0)->widget(), bar.bar);
        } else {
            EXPECT_EQ(column->itemAt(0)->layout(), bar.row);
        }
    }
}

TEST(TavrixTitleBarTest, AHeaderTitleStaysCentralWhateverActionsThePageAdds) {
    for (const int actions : {0, 1, 2, 3}) {
        QWidget page;
        page.resize(700, 300);
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        const TavrixTitleBar bar = tavrixTitleBar(&page, column, {.title = QStringLiteral("CRÉDITOS"), .actions = actions});
        for (int i = 0; i < actions; ++i) {
            auto* action = new QToolButton(&page);
            action->setFixedSize(48, 48);
            bar.row->addWidget(action);
        }
        column->addStretch(1);
        page.show();
        testing::spinEventLoop();
        // Within a third of a button: the row leaves its spacing out beside the balancing space,
        // while an unbalanced action would move the title by half a button.
        EXPECT_NEAR(bar.title->geometry().center().x(), page.width() / 2, 16) << actions << " actions";
    }
}

TEST(TavrixTitleBarTest, AWrappingTitleBreaksWithinTheRowAndReadsWhole) {
    const QString name = QStringLiteral("Uma música de nome muito comprido que não cabe numa linha só do cabeçalho");
    QWidget page;
    page.resize(360, 400);
    auto* column = new QVBoxLayout(&page);
    const TavrixTitleBar bar = tavrixTitleBar(&page, column, {.title = name, .wraps = true});
    column->addStretch(1);
    page.show();
    testing::spinEventLoop();
    EXPECT_TRUE(bar.title->wordWrap());
    EXPECT_LE(bar.title->geometry().right(), page.width());
    EXPECT_GT(bar.title->height(), bar.title->fontMetrics().height() * 3 / 2);
    EXPECT_EQ(titleBarAccessibleName(bar.title), name);
}

}  // namespace
}  // namespace tavrix
