// The action icons: each one paints a shape of its own inside its box, at any size.
#include "design_system/tavrix_action_icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSet>

#include <iterator>

namespace tavrix {
namespace {

// Draws each listed icon in white at two sizes and reads the pixels back for enough ink, a clear
// border and a picture unlike the others; an icon is covered once it stands in this list, which
// also sets the expected number of shapes.
constexpr TavrixActionIcon kActionIconsAll[] = {TavrixActionIcon::starOutline, TavrixActionIcon::play,
                                                TavrixActionIcon::compare,     TavrixActionIcon::refresh,
                                                TavrixActionIcon::moreVertical, TavrixActionIcon::folderAdd,
                                                TavrixActionIcon::add,          TavrixActionIcon::check,
                                                TavrixActionIcon::close,        TavrixActionIcon::expandMore,
                                                TavrixActionIcon::expandLess,   TavrixActionIcon::sort};

TEST(TavrixActionIcons, EachPaintsItsOwnShapeInsideItsBox) {
    QSet<QByteArray> shapes;
    for (TavrixActionIcon icon : kActionIconsAll) {
        SCOPED_TRACE(static_cast<int>(icon));
        for (int size : {16, 48}) {
            const QImage image = tavrixActionIconPixmap(icon, Qt::white, size).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(image.size(), QSize(size, size));
            int painted = 0;
            int onTheEdge = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    // Pixels less than a quarter opaque are skipped, so faint smoothing at a rim
                    // counts neither as ink nor as touching the edge.
                    if (qAlpha(image.pixel(x, y)) < 64) continue;
                    ++painted;
                    if (x == 0 || y == 0 || x == size - 1 || y == size - 1) ++onTheEdge;
                }
            }
            // A twentieth of the box in whole numbers: 12 of 256 pixels at size 16, 115 of 2304 at
            // 48.
            EXPECT_GT(painted, size * size / 20) << size;
            EXPECT_EQ(onTheEdge, 0) << size;
            // QByteArray copies the bytes, since the image is gone after this pass.
            if (size == 48) shapes.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        }
        // The drawn icon has both scales, so a high-density screen gets sharp edges.
        EXPECT_EQ(tavrixActionIcon(icon, Qt::white).availableSizes().size(), 2);
    }
    // The set drops duplicates, so two icons drawn alike leave it short of 12.
    EXPECT_EQ(shapes.size(), static_cast<qsizetype>(std::size(kActionIconsAll)));
}

}  // namespace
}  // namespace tavrix
