// The Studio's preset tiles draw each factory preset's name whole, within the tile.
#include "features/studio_deck/domain/studio_chain.h"
#include "features/studio_deck/presentation/studio_deck_components.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace tavrix {
namespace {

// The grid as the Studio's column holds it at its widest (both window sizes) and a little narrower.
TEST(StudioPresetTile, EveryFactoryNameIsDrawnWholeWithinItsTile) {
    const testing::ScopedAppTheme theme;
    for (const int width : {560, 520}) {
        StudioPresetGrid grid(studioPresetOptions(), 0, false, {});
        grid.resize(width, grid.heightForWidth(width));
        grid.show();
        testing::spinEventLoop();
        const auto cards = grid.findChildren<StudioPresetCard*>();
        ASSERT_EQ(cards.size(), static_cast<qsizetype>(studioPresetOptions().size()));
        for (StudioPresetCard* card : cards) {
            const QString name = card->accessibleName();
            SCOPED_TRACE(name.toStdString() + " at " + std::to_string(width));
            testing::TextCutProbe probe(card->size(), true);
            card->render(&probe, QPoint(), QRegion(), QWidget::RenderFlags());
            ASSERT_GE(probe.texts().size(), 2);
            // The name's lines (broken at a blank or after a hyphen), then the tag.
            const QStringList lines = probe.texts().mid(0, probe.texts().size() - 1);
            EXPECT_LE(lines.size(), 2);
            EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')), QString(name).remove(QLatin1Char(' ')));
            EXPECT_FALSE(probe.cut());
        }
    }
}

}  // namespace
}  // namespace tavrix
