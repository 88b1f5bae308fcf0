// The pack dialogs stand apart from the page behind them: the design system's panel with its edge.
#include "design_system/tavrix_theme.h"
#include "page_kit/tavrix_pack_dialogs.h"
#include "support/app_theme.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>

namespace tavrix {
namespace {

TEST(TavrixPackDialogPanel, TheDialogHasAVisibleEdgeAroundItsSurface) {
    const testing::ScopedAppTheme theme;
    TavrixImportedPacksDialog dialog([] { return std::vector<TavrixPackImportRecord>{}; }, {}, nullptr);
    dialog.show();
    testing::spinEventLoop();
    const QImage shot = dialog.grab().toImage();
    ASSERT_GT(shot.width(), 40);
    const QColor surface = TavrixTheme::dark().palette().surface;
    const int middle = shot.height() / 2;
    EXPECT_EQ(shot.pixelColor(8, middle).rgb(), surface.rgb());  // inside: the surface
    for (const QPoint edge : {QPoint(0, middle), QPoint(shot.width() - 1, middle), QPoint(shot.width() / 2, 0),
                              QPoint(shot.width() / 2, shot.height() - 1)}) {
        EXPECT_NE(shot.pixelColor(edge).rgb(), surface.rgb()) << edge.x() << "," << edge.y();
    }
    // Its answer in the accent, as in the app's other dialogs.
    auto* close = dialog.findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    const QImage button = close->grab().toImage();
    EXPECT_EQ(button.pixelColor(4, button.height() / 2).rgb(), TavrixTheme::dark().palette().primary.rgb());
}

}  // namespace
}  // namespace tavrix
