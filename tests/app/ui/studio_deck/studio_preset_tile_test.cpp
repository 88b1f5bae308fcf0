// The Studio's preset tiles draw each factory preset's name whole, within the tile.
#include "features/studio_deck/domain/studio_chain.h"
#include "features/studio_deck/presentation/studio_deck_components.h"
#include "support/app_theme.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QStringList>

#include <climits>

namespace tavrix {
namespace {

// Paints nothing: keeps each text drawn and whether any fell outside the clip.
class StudioTileTextProbe : public QPaintDevice {
public:
    explicit StudioTileTextProbe(QSize size) : size_(size) {}
    QStringList texts() const { return engine_.texts; }
    bool cut() const { return engine_.cut; }
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        default: return 96;
        }
    }

private:
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override {
            texts << item.text();
            const QRectF text(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent());
            const QRectF room = painter()->hasClipping() ? painter()->clipBoundingRect()
                                                         : QRectF(0, 0, painter()->device()->width(), painter()->device()->height());
            cut = cut || text.left() < room.left() - 1 || text.right() > room.right() + 1 ||
                  text.top() < room.top() - 2 || text.bottom() > room.bottom() + 2;
        }
        Type type() const override { return QPaintEngine::User; }
        QStringList texts;
        bool cut = false;
    };
    QSize size_;
    mutable Engine engine_;
};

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
            StudioTileTextProbe probe(card->size());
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
