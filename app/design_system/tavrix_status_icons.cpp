/*
 * Describes each status icon as one path on the 24 x 24 grid and fills it in a single colour,
 * either straight onto a painter or into a pixmap. The shapes are made by uniting and subtracting
 * paths: what is cut out stays unpainted, so the background shows through and no second colour is
 * needed. Both public functions get their shape from drawPathFor, so an icon looks the same either
 * way.
 */
#include "design_system/tavrix_status_icons.h"

#include "design_system/tavrix_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tavrix {

namespace {

// Radius 10 about the grid's centre leaves 2 units free on each side.
QPainterPath disc() {
    QPainterPath circle;
    circle.addEllipse(QPointF(12, 12), 10, 10);
    return circle;
}

// Radius 10 less radius 8: a band 2 units wide.
QPainterPath ring() {
    return disc().subtracted([] {
        QPainterPath inner;
        inner.addEllipse(QPointF(12, 12), 8, 8);
        return inner;
    }());
}

// A mark cut out of a filled disc, so it reads on any background.
QPainterPath discWithout(const QPainterPath& mark) { return disc().subtracted(mark); }

// The line becomes a path with an area of its own, so it can be united with a dot or cut out of a
// disc, which a bare line can't.
QPainterPath bar(double x, double y1, double y2, double width) {
    QPainterPath line;
    line.moveTo(x, y1);
    line.lineTo(x, y2);
    return tavrixIconStroke(line, width);
}

QPainterPath dot(double x, double y, double r) {
    QPainterPath path;
    path.addEllipse(QPointF(x, y), r, r);
    return path;
}

QPainterPath questionMark() {
    QPainterPath hook;
    // The hook starts at its left end, goes over the top to the right side, then curves back to
    // the middle at y 14.2. The dot below spans 16.1 to 18.7, apart from it.
    hook.moveTo(9.2, 9.6);
    hook.cubicTo(9.2, 6.2, 14.8, 6.2, 14.8, 9.4);
    hook.cubicTo(14.8, 11.6, 12, 11.8, 12, 14.2);
    return tavrixIconStroke(hook, 2.2).united(dot(12, 17.4, 1.3));
}

QPainterPath drawPathFor(TavrixStatusIcon icon) {
    switch (icon) {
    case TavrixStatusIcon::checkCircle: {
        QPainterPath tick;
        tick.moveTo(6.5, 12.5);
        tick.lineTo(10.5, 16.5);
        tick.lineTo(17.5, 8.5);
        return discWithout(tavrixIconStroke(tick, 2.4));
    }
    case TavrixStatusIcon::errorCircle:
        return discWithout(bar(12, 6.5, 13, 2.4).united(dot(12, 16.8, 1.4)));
    case TavrixStatusIcon::help:
        return ring().united(questionMark());
    case TavrixStatusIcon::block: {
        QPainterPath line;
        line.moveTo(7, 12);
        line.lineTo(17, 12);
        return discWithout(tavrixIconStroke(line, 3.0));
    }
    case TavrixStatusIcon::infoOutline:
        return ring().united(bar(12, 11, 17, 2.2)).united(dot(12, 7.6, 1.3));
    case TavrixStatusIcon::warning: {
        QPainterPath triangle;
        triangle.moveTo(12, 2.5);
        triangle.lineTo(22.5, 21);
        triangle.lineTo(1.5, 21);
        triangle.closeSubpath();
        return triangle.subtracted(bar(12, 9, 14.5, 2.2).united(dot(12, 17.7, 1.3)));
    }
    case TavrixStatusIcon::chip: {
        QPainterPath body;
        body.addRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
        QPainterPath pins;
        // Each pass adds one pin to each of the four sides, twelve in all. A pin is 1.6 wide,
        // centred on its position (at 9 it spans 8.2 to 9.8), and 3.5 long, ending at the body's
        // edge: 2.5 to 6 and 18 to 21.5.
        for (double at : {9.0, 12.0, 15.0}) {
            pins.addRect(QRectF(at - 0.8, 2.5, 1.6, 3.5));
            pins.addRect(QRectF(at - 0.8, 18, 1.6, 3.5));
            pins.addRect(QRectF(2.5, at - 0.8, 3.5, 1.6));
            pins.addRect(QRectF(18, at - 0.8, 3.5, 1.6));
        }
        QPainterPath core;
        core.addRect(QRectF(9.5, 9.5, 5, 5));
        return body.subtracted(core).united(pins);
    }
    case TavrixStatusIcon::speaker: {
        QPainterPath box;
        box.addRoundedRect(QRectF(4, 2, 16, 20), 2, 2);
        QPainterPath holes = dot(12, 7, 2).united(dot(12, 15, 4.5));
        // The small dot has to be added after the cut: it shares its centre with the hole of
        // radius 4.5, which would otherwise take it away.
        return box.subtracted(holes).united(dot(12, 15, 2));
    }
    case TavrixStatusIcon::file: {
        QPainterPath page;
        page.moveTo(6, 2);
        page.lineTo(14, 2);
        page.lineTo(20, 8);
        page.lineTo(20, 22);
        page.lineTo(4, 22);
        page.lineTo(4, 2);
        page.closeSubpath();
        QPainterPath fold;
        // Runs half a unit inside the page's slanted corner, so the cut marks the turned-down flap
        // within the page.
        fold.moveTo(13.5, 2.5);
        fold.lineTo(13.5, 8.5);
        fold.lineTo(19.5, 8.5);
        return page.subtracted(tavrixIconStroke(fold, 1.8));
    }
    case TavrixStatusIcon::science: {
        QPainterPath flask;
        flask.moveTo(9, 2.5);
        flask.lineTo(15, 2.5);
        flask.lineTo(15, 4.5);
        flask.lineTo(14, 4.5);
        flask.lineTo(14, 9);
        flask.lineTo(20.5, 19.5);
        flask.quadTo(21.2, 21.5, 19, 21.5);
        flask.lineTo(5, 21.5);
        flask.quadTo(2.8, 21.5, 3.5, 19.5);
        flask.lineTo(10, 9);
        flask.lineTo(10, 4.5);
        flask.lineTo(9, 4.5);
        flask.closeSubpath();
        QPainterPath hollow;
        // Left open at the neck. Only a 1.4 wide stroke along this line is cut out, not the area
        // it encloses, so the flask keeps a filled middle.
        hollow.moveTo(11.8, 6);
        hollow.lineTo(11.8, 9.6);
        hollow.lineTo(9.2, 13.8);
        hollow.lineTo(14.8, 13.8);
        hollow.lineTo(12.2, 9.6);
        hollow.lineTo(12.2, 6);
        return flask.subtracted(tavrixIconStroke(hollow, 1.4));
    }
    case TavrixStatusIcon::healing: {
        QPainterPath strip;
        // Laid around the origin, so that the turn below goes about the strip's own centre.
        strip.addRoundedRect(QRectF(-9.5, -4, 19, 8), 4, 4);
        QTransform turn;
        turn.translate(12, 12);
        // A later QTransform call acts on the point first, so the strip is turned and then moved
        // to (12, 12). Its right end (9.5, 0) lands near (18.7, 5.3), up and to the right, as y
        // grows downwards.
        turn.rotate(-45);
        QTransform across = turn;
        across.rotate(90);
        const QPainterPath plaster = turn.map(strip);
        const QPainterPath cross = plaster.intersected(across.map(strip));
        QPainterPath holes;
        for (double dx : {-1.2, 1.2}) {
            for (double dy : {-1.2, 1.2}) holes.addEllipse(QPointF(12 + dx, 12 + dy), 0.7, 0.7);
        }
        return plaster.united(cross).subtracted(holes);
    }
    }
    // Reached only by a value outside the enum, which gives an empty path.
    return {};
}

}  // namespace

void drawTavrixStatusIcon(QPainter& painter, TavrixStatusIcon icon, const QColor& color, const QRectF& box) {
    drawOnTavrixIconGrid(painter, box, [&](QPainter& p) { fillTavrixIconPath(p, drawPathFor(icon), color); });
}

QPixmap tavrixStatusIconPixmap(TavrixStatusIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
    // The icon's number in the enum makes its key distinct from the other status icons', and the
    // prefix marks the set: checkCircle is tavrix-status:0. Colour, size and pixel ratio are
    // passed beside it.
    return tavrixCachedIconGridPixmap(QStringLiteral("tavrix-status:") + QString::number(static_cast<int>(icon)), color, size,
                                      devicePixelRatio, [&](QPainter& p) { fillTavrixIconPath(p, drawPathFor(icon), color); });
}

}  // namespace tavrix
