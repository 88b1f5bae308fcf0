/*
 * Draws the app's icons as vector shapes on a 24 x 24 grid and delivers them painted in place, as
 * a pixmap or as a QIcon. One switch holds the shapes; the helpers around it map the grid onto a
 * box or pixmap, so a shape never deals with real sizes. Pixmap requests pass through Qt's shared
 * pixmap cache and draw only on a miss, while direct painting and QIcon building draw each time.
 * The grid and cache helpers take any drawing function, so other icon sets can use them too.
 */
#include "design_system/tavrix_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QPixmapCache>

#include <cmath>

namespace tavrix {

namespace {

// Walks 2 x points corners, switching between the outer and inner radius. It starts at -90
// degrees, which is straight up because y grows downwards; five points give ten corners 36 degrees
// apart.
QPainterPath star(QPointF c, double outer, double inner, int points) {
    QPainterPath path;
    for (int i = 0; i < points * 2; ++i) {
        const double a = -M_PI / 2 + i * M_PI / points;
        const double r = i % 2 == 0 ? outer : inner;
        const QPointF p(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0) {
            path.moveTo(p);
        } else {
            path.lineTo(p);
        }
    }
    path.closeSubpath();
    return path;
}

// Expects a painter already scaled to the grid. It changes the pen and brush without putting them
// back, so the caller must save the state or own the painter.
void drawIcon(QPainter& p, TavrixIcon icon, const QColor& color) {
    // Drawn on a 24 x 24 grid.
    p.setPen(Qt::NoPen);
    // Shapes are filled without an outline by default; a case that draws lines sets its own pen
    // and clears the brush.
    p.setBrush(color);
    const QPen stroke(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (icon) {
    case TavrixIcon::lightningBolt: {
        QPainterPath path;
        path.moveTo(14, 2);
        path.lineTo(5, 14);
        path.lineTo(11, 14);
        path.lineTo(9, 22);
        path.lineTo(19, 9);
        path.lineTo(13, 9);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case TavrixIcon::graphicEqualiser: {
        const double heights[] = {10, 16, 7, 13};
        for (int i = 0; i < 4; ++i) {
            const double x = 3.5 + i * 5.0;
            // Taking the height from 21 stands the bars on one baseline: the first, 10 high, runs
            // from y 11 to 21.
            p.drawRoundedRect(QRectF(x, 21 - heights[i], 3, heights[i]), 1, 1);
        }
        break;
    }
    case TavrixIcon::person: {
        p.drawEllipse(QRectF(8, 3, 8, 8));
        QPainterPath body;
        body.moveTo(4, 21);
        body.cubicTo(4, 14, 20, 14, 20, 21);
        body.closeSubpath();
        p.drawPath(body);
        break;
    }
    case TavrixIcon::settingsGear: {
        QPainterPath gear;
        const int teeth = 8;
        // Sixteen steps of 22.5 degrees: even ones trace a tooth at radius 10, odd ones a gap at
        // 7.5. The line to p0 makes the side between the two radii.
        for (int i = 0; i < teeth * 2; ++i) {
            const double a0 = (i * M_PI) / teeth;
            const double a1 = ((i + 1) * M_PI) / teeth;
            const double r = (i % 2 == 0) ? 10.0 : 7.5;
            const QPointF p0(12 + r * std::cos(a0), 12 + r * std::sin(a0));
            const QPointF p1(12 + r * std::cos(a1), 12 + r * std::sin(a1));
            if (i == 0) gear.moveTo(p0);
            gear.lineTo(p0);
            gear.lineTo(p1);
        }
        gear.closeSubpath();
        QPainterPath hole;
        hole.addEllipse(QPointF(12, 12), 3.2, 3.2);
        // The hole is cut out of the path, not painted over, so whatever lies behind the icon
        // shows through.
        p.drawPath(gear.subtracted(hole));
        break;
    }
    case TavrixIcon::backArrow: {
        QPen pen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(20, 12), QPointF(5, 12));
        p.drawLine(QPointF(11, 5), QPointF(4, 12));
        p.drawLine(QPointF(11, 19), QPointF(4, 12));
        break;
    }
    case TavrixIcon::waves: {
        p.setPen(stroke);
        p.setBrush(Qt::NoBrush);
        for (int row = 0; row < 3; ++row) {
            QPainterPath wave;
            const double y = 7 + row * 5.5;
            wave.moveTo(2, y);
            // Four arches, each 5 wide, span x 2 to 22. Both control points lie 2.4 above the
            // line, so an arch peaks 1.8 above it.
            for (int k = 0; k < 4; ++k) {
                const double x = 2 + k * 5;
                wave.cubicTo(x + 1.7, y - 2.4, x + 3.3, y - 2.4, x + 5, y);
            }
            p.drawPath(wave);
        }
        break;
    }
    case TavrixIcon::fire: {
        QPainterPath flame;
        flame.moveTo(12, 2);
        flame.cubicTo(13, 7, 19, 9, 19, 15);
        flame.cubicTo(19, 19.5, 15.8, 22, 12, 22);
        flame.cubicTo(8.2, 22, 5, 19.5, 5, 15);
        flame.cubicTo(5, 11, 8, 9, 9, 6);
        flame.cubicTo(10.5, 8, 10.5, 10, 10.5, 11);
        flame.cubicTo(12.5, 9, 12.8, 5, 12, 2);
        flame.closeSubpath();
        QPainterPath core;
        core.moveTo(12, 13);
        core.cubicTo(14.5, 15, 15, 17, 15, 18);
        core.cubicTo(15, 20, 13.6, 21, 12, 21);
        core.cubicTo(10.4, 21, 9, 20, 9, 18);
        core.cubicTo(9, 16, 11, 15, 12, 13);
        core.closeSubpath();
        p.drawPath(flame.subtracted(core));
        break;
    }
    case TavrixIcon::musicNote: {
        p.drawEllipse(QPointF(9, 17.5), 4, 3.4);
        p.drawRect(QRectF(11.2, 3, 2.2, 15));
        QPainterPath flag;
        flag.moveTo(11.2, 3);
        flag.lineTo(19, 3);
        flag.lineTo(19, 7.5);
        flag.lineTo(13.4, 7.5);
        flag.closeSubpath();
        p.drawPath(flag);
        break;
    }
    case TavrixIcon::cloud: {
        QPainterPath cloud;
        // With the default odd-even rule the overlaps of the circles would turn into holes;
        // winding fill counts them as inside, and simplified() then merges the parts into one
        // outline.
        cloud.setFillRule(Qt::WindingFill);
        cloud.addEllipse(QPointF(8, 14.5), 5, 5);
        cloud.addEllipse(QPointF(13, 11), 6, 6);
        cloud.addEllipse(QPointF(17.5, 15), 4.5, 4.5);
        cloud.addRoundedRect(QRectF(3, 14, 19, 5.5), 2.7, 2.7);
        p.drawPath(cloud.simplified());
        break;
    }
    case TavrixIcon::star:
        // The centre sits below 12 because a five-pointed star reaches less far down than up: from
        // 12.8 it spans y 2.8 to about 20.9, close to the middle of the grid.
        p.drawPath(star(QPointF(12, 12.8), 10, 4.2, 5));
        break;
    case TavrixIcon::autoAwesome:
        // An inner radius this small against the outer one pinches the four-pointed stars into
        // sparkles.
        p.drawPath(star(QPointF(10, 14), 8, 2.2, 4));
        p.drawPath(star(QPointF(18.5, 5.5), 4, 1.2, 4));
        p.drawPath(star(QPointF(19, 17.5), 3, 0.9, 4));
        break;
    case TavrixIcon::factory: {
        QPainterPath f;
        f.moveTo(2, 21);
        f.lineTo(2, 10);
        f.lineTo(8, 13.5);
        f.lineTo(8, 10);
        f.lineTo(14, 13.5);
        f.lineTo(14, 10);
        f.lineTo(16, 10);
        f.lineTo(16, 3);
        f.lineTo(20, 3);
        f.lineTo(20, 10);
        f.lineTo(22, 10);
        f.lineTo(22, 21);
        f.closeSubpath();
        QPainterPath windows;
        for (int i = 0; i < 3; ++i) windows.addRect(QRectF(5 + i * 5.5, 16, 2.5, 2.5));
        p.drawPath(f.subtracted(windows));
        break;
    }
    case TavrixIcon::songList: {
        for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(2, 4 + i * 5, 12, 2.2), 1, 1);
        p.drawEllipse(QPointF(16, 18.5), 3, 2.6);
        p.drawRect(QRectF(17.8, 6, 2, 12.5));
        p.drawRect(QRectF(17.8, 6, 4.2, 2));
        break;
    }
    case TavrixIcon::checkCircle: {
        QPainterPath circle;
        circle.addEllipse(QPointF(12, 12), 10, 10);
        QPainterPath tick;
        tick.moveTo(6.5, 12.5);
        tick.lineTo(10.5, 16.5);
        tick.lineTo(17.5, 8.5);
        QPainterPathStroker stroker;
        stroker.setWidth(2.4);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        // Subtraction works on areas and the tick is an open line, so it is first widened into a
        // 2.4 thick shape.
        p.drawPath(circle.subtracted(stroker.createStroke(tick)));
        break;
    }
    case TavrixIcon::chevronRight: {
        QPainterPath chevron;
        chevron.moveTo(9, 6);
        chevron.lineTo(15, 12);
        chevron.lineTo(9, 18);
        QPainterPathStroker stroker;
        stroker.setWidth(2.4);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        // The pen is off here, so the line is turned into a filled outline; its round caps and
        // joins come from the stroker.
        p.drawPath(stroker.createStroke(chevron));
        break;
    }
    case TavrixIcon::list: {
        for (int i = 0; i < 3; ++i) {
            p.drawEllipse(QPointF(4.5, 6.5 + i * 5.5), 1.5, 1.5);
            p.drawRoundedRect(QRectF(8, 5.5 + i * 5.5, 13, 2.2), 1, 1);
        }
        break;
    }
    case TavrixIcon::libraryMusic: {
        // A stack of two sleeves, the front one with a note cut out.
        QPen outline(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        QPainterPath back;
        back.moveTo(3, 7);
        back.lineTo(3, 19);
        back.quadTo(3, 21, 5, 21);
        back.lineTo(17, 21);
        p.drawPath(back);
        // Back to plain filling, or the front sleeve would get the 2.0 outline of the one behind
        // it and grow by 1 on each side.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPainterPath front;
        front.addRoundedRect(QRectF(7, 2, 15, 15), 2.2, 2.2);
        QPainterPath note;
        note.addEllipse(QPointF(13, 13), 2.4, 2.1);
        note.addRect(QRectF(14.2, 5, 1.8, 8));
        note.addRect(QRectF(14.2, 5, 4.3, 1.8));
        p.drawPath(front.subtracted(note.simplified()));
        break;
    }
    case TavrixIcon::bookmarks: {
        QPen outline(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        QPainterPath back;
        back.moveTo(9, 2.5);
        back.lineTo(19, 2.5);
        back.quadTo(21, 2.5, 21, 4.5);
        back.lineTo(21, 18);
        // Only the top and right edges are drawn, left open, since the front bookmark stands where
        // the others would be.
        p.drawPath(back);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPainterPath front;
        front.moveTo(5, 6);
        front.quadTo(5, 5, 6, 5);
        front.lineTo(16, 5);
        front.quadTo(17, 5, 17, 6);
        front.lineTo(17, 22);
        front.lineTo(11, 18.5);
        front.lineTo(5, 22);
        front.closeSubpath();
        p.drawPath(front);
        break;
    }
    case TavrixIcon::tune: {
        // Three slider lines, each with its knob at another place.
        QPen line(color, 2.0, Qt::SolidLine, Qt::RoundCap);
        p.setPen(line);
        const double ys[] = {6, 12, 18};
        const double knobs[] = {15, 8, 13};
        for (int i = 0; i < 3; ++i) {
            // The line stops 2.5 short of the knob's centre, but its round cap adds 1. For the
            // knob at 15 it reaches 13.5, just inside the knob's left edge at 13.4, so no gap
            // shows.
            p.drawLine(QPointF(3, ys[i]), QPointF(knobs[i] - 2.5, ys[i]));
            p.drawLine(QPointF(knobs[i] + 2.5, ys[i]), QPointF(21, ys[i]));
        }
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(knobs[i] - 1.6, ys[i] - 3.5, 3.2, 7), 1.2, 1.2);
        break;
    }
    case TavrixIcon::edit: {
        QPainterPath pencil;
        pencil.moveTo(3, 21);
        pencil.lineTo(4, 16.5);
        pencil.lineTo(15.5, 5);
        pencil.lineTo(19, 8.5);
        pencil.lineTo(7.5, 20);
        pencil.closeSubpath();
        p.drawPath(pencil);
        // The cap's lower edge runs parallel to the end of the shaft, 1.3 further right and 1.3
        // higher, which leaves a clear strip between them.
        p.drawPath([] {
            QPainterPath cap;
            cap.moveTo(16.8, 3.7);
            cap.lineTo(18.3, 2.2);
            cap.quadTo(19, 1.5, 19.7, 2.2);
            cap.lineTo(21.8, 4.3);
            cap.quadTo(22.5, 5, 21.8, 5.7);
            cap.lineTo(20.3, 7.2);
            cap.closeSubpath();
            return cap;
        }());
        break;
    }
    }
}

}  // namespace

void drawOnTavrixIconGrid(QPainter& painter, const QRectF& box, const std::function<void(QPainter&)>& draw) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Move first, then scale: the other way round the box's corner would be scaled as well. In a
    // 48 x 48 box at (100, 40), grid point (12, 12) lands on (124, 64). Width and height scale
    // apart, so a box that is not square stretches the icon.
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    draw(painter);
    painter.restore();
}

QPixmap tavrixIconGridPixmap(int size, qreal devicePixelRatio, const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    // Set before the painter opens, so that it works in logical pixels: size 24 at ratio 1.5 has
    // 36 x 36 real pixels but is still painted as 24 x 24.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawOnTavrixIconGrid(painter, QRectF(0, 0, size, size), draw);
    return pixmap;
}

QPixmap tavrixCachedIconGridPixmap(const QString& key, const QColor& color, int size, qreal devicePixelRatio,
                                   const std::function<void(QPainter&)>& draw) {
    // Everything that changes the result must be in the key, except the drawing itself: two
    // drawings under one `key` with the same colour, size and ratio would both get the first one's
    // pixmap. The colons keep neighbouring numbers from running together.
    const QString full = key + QLatin1Char(':') + QString::number(quint64(color.rgba64()), 16) + QLatin1Char(':') +
                         QString::number(size) + QLatin1Char(':') + QString::number(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(full, &pixmap)) return pixmap;
    pixmap = tavrixIconGridPixmap(size, devicePixelRatio, draw);
    // Qt may drop an entry at any time to stay within the cache limit; the icon is then simply
    // drawn again.
    QPixmapCache::insert(full, pixmap);
    return pixmap;
}

void drawTavrixIcon(QPainter& painter, TavrixIcon icon, const QColor& color, const QRectF& box) {
    drawOnTavrixIconGrid(painter, box, [&](QPainter& p) { drawIcon(p, icon, color); });
}

QPixmap tavrixIconPixmap(TavrixIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
    // The enum's number is the key, chevronRight being 14. Reordering the enum is harmless, as the
    // cache lives only as long as the process.
    return tavrixCachedIconGridPixmap(QStringLiteral("tavrix-icon:") + QString::number(static_cast<int>(icon)), color, size,
                                      devicePixelRatio, [&](QPainter& p) { drawIcon(p, icon, color); });
}

QIcon tavrixIcon(TavrixIcon icon, const QColor& color, int size) {
    QIcon result;
    // Two pixmaps, for size 24 one of 24 and one of 48 pixels, let QIcon pick the sharper one on
    // dense screens.
    for (int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size * scale / 24.0, size * scale / 24.0);
        drawIcon(p, icon, color);
        // Painting has to end before the pixmap is handed to the icon.
        p.end();
        result.addPixmap(pixmap);
    }
    return result;
}

QPainterPath tavrixIconStroke(const QPainterPath& path, double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // The result is an area to be filled, not a line to be drawn with a pen, so it can also be
    // united with or cut from other paths.
    return stroker.createStroke(path);
}

// Leaves its pen and brush set on the painter; inside drawOnTavrixIconGrid the restore undoes
// that.
void fillTavrixIconPath(QPainter& painter, const QPainterPath& path, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path);
}

}  // namespace tavrix
