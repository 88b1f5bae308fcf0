// A drop-down's open list stays inside its window wherever the box sits, its long rows cut with
// "…" and whole in their tool tip.
#include "design_system/tavrix_control_styles.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/open_list.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QScreen>

namespace tavrix {
namespace {

// The name is 9 characters plus 111 of the letter W, 120 in all, with no space after the first
// word, so as a row it is far wider than the boxes and windows used below.
const QString kListInWindowLong = QStringLiteral("Gabinete ") + QString(111, QLatin1Char('W'));

TEST(TavrixListInWindow, AnOpenListStaysInsideTheWindowWithItsLongRowsCut) {
    const testing::ScopedAppTheme theme;
    const struct {
        const char* where;
        QRect box;  // in the window
        int shortRows;
    } cases[] = {
        {"beside its caption", {280, 300, 400, 36}, 16},
        {"near the window's bottom", {280, 620, 400, 36}, 16},
        {"at the window's left", {0, 300, 200, 36}, 16},
        {"more rows than the window is tall", {280, 300, 400, 36}, 60},
    };
    // Each case gets a fresh window and box, so no tool tip or scroll position carries over. The
    // second box ends at 620 + 36 = 656 in a window 680 tall, which leaves 24 pixels under it, too
    // few for the 17 rows to open downwards inside the window.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        QWidget window;
        window.resize(1024, 680);
        testing::placeAwayFromScreenCorner(window);
        auto* box = new TavrixComboBox(&window);
        box->setGeometry(c.box);
        for (int i = 0; i < c.shortRows; ++i) box->addItem(QStringLiteral("TAVRIX GB %1").arg(i));
        box->addItem(kListInWindowLong);
        // Row 0 gets its tip before the list opens, so the later check can tell a tip the page
        // gave from one the list set for a cut row.
        box->setItemData(0, QStringLiteral("O gabinete do preset"), Qt::ToolTipRole);
        window.show();
        testing::spinEventLoop();

        box->showPopup();
        testing::spinEventLoop();
        ASSERT_TRUE(box->view()->isVisible());
        const QRect list = testing::openListArea(*box);
        // The allowed room is the part of the window that is also on the usable screen, so a list
        // that fits the window but runs under a task bar or past the screen edge still fails.
        const QRect room = testing::windowArea(window).intersected(box->screen()->availableGeometry());
        EXPECT_TRUE(room.contains(list)) << "list " << list.x() << "," << list.y() << " " << list.width() << "x"
                                         << list.height();
        EXPECT_GE(list.width(), box->width());

        // The long row is as wide as the list and drawn cut; short rows whole, with no tip of
        // their own, and the tip a page gave stays.
        const int last = box->count() - 1;
        // Rendering the viewport draws just the rows scrolled into view, and with 60 short rows
        // the last one starts far below them.
        box->view()->scrollTo(box->model()->index(last, 0));
        testing::spinEventLoop();
        QWidget* rows = box->view()->viewport();
        EXPECT_LE(box->view()->visualRect(box->model()->index(last, 0)).width(), rows->width());
        testing::TextCutProbe probe(rows->size());
        rows->render(&probe, QPoint(), QRegion(), QWidget::RenderFlags());
        EXPECT_FALSE(probe.cut());
        // value(0) gives an empty string when no drawn text matches, so a missing row fails the
        // two checks below instead of reading past the end of the list.
        const QString shown = probe.texts().filter(QStringLiteral("Gabinete")).value(0);
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Gabinete WWW"))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_EQ(box->itemData(last, Qt::ToolTipRole).toString(), kListInWindowLong);
        EXPECT_EQ(box->itemData(1, Qt::ToolTipRole).toString(), QString());
        EXPECT_EQ(box->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("O gabinete do preset"));
        EXPECT_EQ(box->itemText(last), kListInWindowLong);
        box->hidePopup();
    }
}

}  // namespace
}  // namespace tavrix
