/*
 * Paints the studio page's icons and glyphs in a single colour inside a rectangle given by the
 * caller. Pictures the design system already has go straight to drawTavrixIcon; the others are
 * built as a QPainterPath on a small drawing grid. For those, beginIconGrid saves and scales the
 * painter, a switch fills the path, and one shared drawPath and restore finish the job. A case may
 * change the pen or brush on the way, because the closing restore undoes it.
 */
#include "features/studio_deck/presentation/studio_deck_icons.h"

#include "design_system/tavrix_icons.h"
#include "features/studio_deck/presentation/studio_deck_style.h"

#include <QPainter>
#include <QPainterPath>

namespace tavrix {

using namespace studio_deck_paint;

namespace {

// Our own drawings share one 24-unit grid and a 2-unit stroke; the caller restores the painter.
void beginIconGrid(QPainter& p, const QColor& colour, const QRectF& box) {
    // Each call needs exactly one restore() after the drawing, or the scale and pen leak into
    // whatever the caller paints next.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // The two axes scale separately, so a box that is not square stretches the picture. In a 20 ×
    // 20 box the factor is 20 / 24, and grid point 12 lands at 10, the middle.
    p.scale(box.width() / 24.0, box.height() / 24.0);
    p.setPen(strokePen(colour, 2));
    p.setBrush(Qt::NoBrush);
}

}  // namespace

// Two switches run in turn: the first returns for icons the design system draws, before the
// painter is touched, and the second builds the path for the rest. A new icon needs a case in one
// of them.
void drawStudioIcon(QPainter& p, StudioIcon icon, const QColor& colour, const QRectF& box) {
    switch (icon) {
        case StudioIcon::waves: return drawTavrixIcon(p, TavrixIcon::waves, colour, box);
        case StudioIcon::fire: return drawTavrixIcon(p, TavrixIcon::fire, colour, box);
        case StudioIcon::musicNote: return drawTavrixIcon(p, TavrixIcon::musicNote, colour, box);
        case StudioIcon::bolt: return drawTavrixIcon(p, TavrixIcon::lightningBolt, colour, box);
        case StudioIcon::equaliserBars: return drawTavrixIcon(p, TavrixIcon::graphicEqualiser, colour, box);
        case StudioIcon::cloud: return drawTavrixIcon(p, TavrixIcon::cloud, colour, box);
        case StudioIcon::star: return drawTavrixIcon(p, TavrixIcon::star, colour, box);
        case StudioIcon::sparkles: return drawTavrixIcon(p, TavrixIcon::autoAwesome, colour, box);
        // Not an error: these icons fall through to the grid drawing below.
        default: break;
    }
    // The rest, drawn on a 24-unit grid.
    beginIconGrid(p, colour, box);
    QPainterPath path;
    switch (icon) {
        case StudioIcon::inputArrow:
            path.moveTo(3, 12);
            path.lineTo(15, 12);
            path.moveTo(11, 8);
            path.lineTo(15, 12);
            path.lineTo(11, 16);
            path.moveTo(15, 4);
            path.lineTo(20, 4);
            path.lineTo(20, 20);
            path.lineTo(15, 20);
            break;
        case StudioIcon::outputArrow:
            path.moveTo(9, 12);
            path.lineTo(21, 12);
            path.moveTo(17, 8);
            path.lineTo(21, 12);
            path.lineTo(17, 16);
            path.moveTo(9, 4);
            path.lineTo(4, 4);
            path.lineTo(4, 20);
            path.lineTo(9, 20);
            break;
        case StudioIcon::shield:
            path.moveTo(12, 3);
            path.lineTo(19, 6);
            path.lineTo(19, 11);
            // The two curves mirror each other about x = 12: control points 19 and 16 on the right
            // answer 5 and 8 on the left, and both meet at the tip (12, 21).
            path.cubicTo(19, 16, 16, 19.5, 12, 21);
            path.cubicTo(8, 19.5, 5, 16, 5, 11);
            path.lineTo(5, 6);
            path.closeSubpath();
            break;
        case StudioIcon::compress:
            path.moveTo(4, 12);
            path.lineTo(20, 12);
            path.moveTo(12, 2);
            path.lineTo(12, 8);
            path.moveTo(9, 5);
            path.lineTo(12, 8);
            path.lineTo(15, 5);
            path.moveTo(12, 22);
            path.lineTo(12, 16);
            path.moveTo(9, 19);
            path.lineTo(12, 16);
            path.lineTo(15, 19);
            break;
        case StudioIcon::flame:
            path.moveTo(12, 21);
            path.cubicTo(7, 21, 5, 17.5, 6, 14);
            path.cubicTo(7, 11, 10, 9, 10, 4);
            path.cubicTo(14, 6, 18, 10, 18, 15);
            path.cubicTo(18, 18.5, 15.5, 21, 12, 21);
            // A second subpath from the same foot point draws the small inner flame. No brush is
            // set, so both show as outlines.
            path.moveTo(12, 21);
            path.cubicTo(10, 21, 9.5, 18, 12, 15);
            path.cubicTo(14.5, 18, 14, 21, 12, 21);
            break;
        case StudioIcon::speakerGroup:
            path.addRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
            path.addEllipse(QPointF(12, 14.5), 3.5, 3.5);
            path.addEllipse(QPointF(12, 7.5), 1.5, 1.5);
            break;
        case StudioIcon::equaliserSliders:
            for (int i = 0; i < 3; ++i) {
                // Tracks stand at x = 6, 12 and 18. The handles below are 4 wide and start at 4,
                // 10 and 16, so each is centred on its track; moving one means moving the other.
                const double x = 6 + i * 6;
                path.moveTo(x, 4);
                path.lineTo(x, 20);
            }
            // The tracks are stroked here while there is still no brush. The path is then emptied
            // so that the shared drawPath at the end paints just the filled handles and not the
            // tracks again.
            p.drawPath(path);
            path = QPainterPath();
            p.setBrush(colour);
            path.addRect(QRectF(4, 13, 4, 2.5));
            path.addRect(QRectF(10, 7, 4, 2.5));
            path.addRect(QRectF(16, 15, 4, 2.5));
            break;
        case StudioIcon::repeat:
            path.moveTo(5, 11);
            path.lineTo(5, 8);
            path.lineTo(18, 8);
            path.moveTo(15, 5);
            path.lineTo(18, 8);
            path.lineTo(15, 11);
            path.moveTo(19, 13);
            path.lineTo(19, 16);
            path.lineTo(6, 16);
            path.moveTo(9, 13);
            path.lineTo(6, 16);
            path.lineTo(9, 19);
            break;
        case StudioIcon::blur:
            // The dots are fills alone; a 2-unit outline would swell them and hide the difference
            // in size.
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            for (int r = 0; r < 5; ++r) {
                for (int c = 0; c < 5; ++c) {
                    const double d = std::hypot(r - 2.0, c - 2.0);
                    // Dots shrink with distance from the middle one: 1.8 at the centre, 1.35 one
                    // step away, 0.9 two steps away. A corner is about 2.83 steps out and would
                    // get 0.53, so the floor of 0.6 applies. With centres 4 units apart,
                    // neighbours never touch.
                    const double radius = std::max(0.6, 1.8 - d * 0.45);
                    path.addEllipse(QPointF(4 + c * 4, 4 + r * 4), radius, radius);
                }
            }
            break;
        // An icon without a case leaves the path empty: nothing is painted, but restore() still
        // runs and the painter stays balanced.
        default: break;
    }
    p.drawPath(path);
    p.restore();
}

// Works like drawStudioIcon, with the two borrowed glyphs returned before beginIconGrid so that no
// save() is left open.
void drawStudioGlyph(QPainter& p, StudioGlyph glyph, const QColor& colour, const QRectF& box) {
    if (glyph == StudioGlyph::tune) return drawTavrixIcon(p, TavrixIcon::tune, colour, box);
    if (glyph == StudioGlyph::check) return drawTavrixIcon(p, TavrixIcon::checkCircle, colour, box);
    beginIconGrid(p, colour, box);
    QPainterPath path;
    switch (glyph) {
        case StudioGlyph::heart:
            path.moveTo(12, 20);
            path.cubicTo(4, 14, 2, 10, 4, 6.5);
            path.cubicTo(6, 3.5, 10, 4, 12, 7.5);
            path.cubicTo(14, 4, 18, 3.5, 20, 6.5);
            path.cubicTo(22, 10, 20, 14, 12, 20);
            break;
        case StudioGlyph::folder:
            path.moveTo(3, 7);
            path.lineTo(3, 19);
            path.lineTo(21, 19);
            path.lineTo(21, 8);
            path.lineTo(11, 8);
            path.lineTo(9, 5);
            path.lineTo(3, 5);
            path.closeSubpath();
            // The line under the tab is a subpath of its own, begun after the outline is closed,
            // so it does not join the outline's corner.
            path.moveTo(3, 11);
            path.lineTo(21, 11);
            break;
        case StudioGlyph::disk:
            path.moveTo(4, 4);
            path.lineTo(17, 4);
            path.lineTo(20, 7);
            path.lineTo(20, 20);
            path.lineTo(4, 20);
            path.closeSubpath();
            path.addRect(QRectF(8, 4, 7, 5));
            path.addEllipse(QPointF(12, 14.5), 2.5, 2.5);
            break;
        case StudioGlyph::chevronLeft:
            path.moveTo(15, 5);
            path.lineTo(8, 12);
            path.lineTo(15, 19);
            break;
        case StudioGlyph::chevronRight:
            path.moveTo(9, 5);
            path.lineTo(16, 12);
            path.lineTo(9, 19);
            break;
        case StudioGlyph::chevronDown:
            path.moveTo(6, 9);
            path.lineTo(12, 15);
            path.lineTo(18, 9);
            break;
        case StudioGlyph::pause:
            // Without the pen the bars keep their exact 4-unit width and the 4-unit gap between
            // them; a stroke would eat into the gap.
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            path.addRoundedRect(QRectF(6, 5, 4, 14), 1, 1);
            path.addRoundedRect(QRectF(14, 5, 4, 14), 1, 1);
            break;
        case StudioGlyph::play:
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            path.moveTo(8, 5);
            path.lineTo(19, 12);
            path.lineTo(8, 19);
            path.closeSubpath();
            break;
        default: break;
    }
    p.drawPath(path);
    p.restore();
}

}  // namespace tavrix
