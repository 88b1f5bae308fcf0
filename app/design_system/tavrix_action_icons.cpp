/*
 * Builds each action icon as one path and fills it with a single colour on the shared icon grid.
 * Lines go through tavrixIconStroke, which returns paths, so they can be united with or cut out of
 * other shapes before filling. pathFor picks the shape for direct painting and for cached pixmaps
 * alike, and the QIcon is put together from those pixmaps.
 */
#include "design_system/tavrix_action_icons.h"

#include "design_system/tavrix_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace tavrix {

namespace {

// Leaves the path open; a caller that wants a filled shape closes it.
QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        if (first) {
            path.moveTo(point);
        } else {
            path.lineTo(point);
        }
        first = false;
    }
    return path;
}

// The same five-pointed star as the filled one, a little smaller so that its outline keeps to the grid.
QPainterPath starOutline() {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        // Ten points 36 degrees apart, starting straight up, alternate between the outer and inner
        // radius: the first is (12, 3.8), the second about (14.2, 9.7).
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double r = i % 2 == 0 ? 9.0 : 3.8;
        // The centre lies at 12.8 because the lower tips reach down less far than the top one
        // reaches up: the star spans about 3.8 to 20.1, so its middle falls near 12.
        const QPointF p(12 + r * std::cos(a), 12.8 + r * std::sin(a));
        if (i == 0) {
            path.moveTo(p);
        } else {
            path.lineTo(p);
        }
    }
    path.closeSubpath();
    return tavrixIconStroke(path, 2.0);
}

QPainterPath play() {
    QPainterPath triangle = polyline({{7.5, 4.5}, {19.5, 12}, {7.5, 19.5}});
    // Closed before stroking, or the third side would get no stroke and its corners no rounding.
    triangle.closeSubpath();
    // The stroke rounds the corners, as the rest of the set does.
    return triangle.united(tavrixIconStroke(triangle, 2.0));
}

QPainterPath compare() {
    QPainterPath arrows = tavrixIconStroke(polyline({{4, 8}, {19, 8}}), 2.2);
    arrows = arrows.united(tavrixIconStroke(polyline({{15, 4}, {19, 8}, {15, 12}}), 2.2));
    // The lower arrow is the upper one turned half round about (12, 12), so a change to one needs
    // the same change in the other.
    arrows = arrows.united(tavrixIconStroke(polyline({{20, 16}, {5, 16}}), 2.2));
    return arrows.united(tavrixIconStroke(polyline({{9, 12}, {5, 16}, {9, 20}}), 2.2));
}

QPainterPath refresh() {
    // Clockwise almost all the way round; the head sits in the gap at the top and points on.
    const QRectF circle(4.5, 4.5, 15, 15);
    const double startDegrees = 45;
    // Angles count anticlockwise from three o'clock, so a negative sweep runs clockwise. 45 - 290
    // = -245, the same as 115 degrees, which leaves a gap of 70 degrees across the top.
    const double sweepDegrees = -290;
    QPainterPath arc;
    arc.arcMoveTo(circle, startDegrees);
    arc.arcTo(circle, startDegrees, sweepDegrees);
    const double end = (startDegrees + sweepDegrees) * M_PI / 180.0;
    // The sine is subtracted because y grows downwards; the arc ends at about (8.8, 5.2).
    const QPointF tip(12 + 7.5 * std::cos(end), 12 - 7.5 * std::sin(end));
    // Direction of travel for a falling angle, in screen coordinates.
    const QPointF along(std::sin(end), std::cos(end));
    // `along` turned by a right angle, still of length 1, so the factors below are grid units.
    const QPointF across(-along.y(), along.x());
    // The point lies 3.2 ahead of the arc's end and the base 1.2 behind it, so the head overlaps
    // the stroke without a seam; the base is 7.2 wide.
    QPainterPath head = polyline({tip + along * 3.2, tip + across * 3.6 - along * 1.2, tip - across * 3.6 - along * 1.2});
    head.closeSubpath();
    return tavrixIconStroke(arc, 2.2).united(head);
}

QPainterPath moreVertical() {
    QPainterPath dots;
    for (double y : {5.0, 12.0, 19.0}) dots.addEllipse(QPointF(12, y), 2.1, 2.1);
    return dots;
}

// `arm` is half a bar's length: 7.5 about (12, 12) runs from 4.5 to 19.5.
QPainterPath plus(QPointF centre, double arm, double width) {
    return tavrixIconStroke(polyline({centre - QPointF(arm, 0), centre + QPointF(arm, 0)}), width)
        .united(tavrixIconStroke(polyline({centre - QPointF(0, arm), centre + QPointF(0, arm)}), width));
}

QPainterPath folderAdd() {
    QPainterPath folder;
    folder.moveTo(2, 6);
    // Each rounded corner is a curve whose control point is the square corner.
    folder.quadTo(2, 4, 4, 4);
    folder.lineTo(9, 4);
    folder.lineTo(11, 6);
    folder.lineTo(20, 6);
    folder.quadTo(22, 6, 22, 8);
    folder.lineTo(22, 18);
    folder.quadTo(22, 20, 20, 20);
    folder.lineTo(4, 20);
    folder.quadTo(2, 20, 2, 18);
    folder.closeSubpath();
    // The plus is cut out, so it reads on any background.
    return folder.subtracted(plus(QPointF(12, 13.2), 3.6, 2.2));
}

QPainterPath sort() {
    QPainterPath arrows = tavrixIconStroke(polyline({{8, 20}, {8, 4}}), 2.2);
    arrows = arrows.united(tavrixIconStroke(polyline({{4, 8}, {8, 4}, {12, 8}}), 2.2));
    // The down arrow is the up arrow turned half round about (12, 12).
    arrows = arrows.united(tavrixIconStroke(polyline({{16, 4}, {16, 20}}), 2.2));
    return arrows.united(tavrixIconStroke(polyline({{12, 16}, {16, 20}, {20, 16}}), 2.2));
}

QPainterPath pathFor(TavrixActionIcon icon) {
    switch (icon) {
    case TavrixActionIcon::starOutline:
        return starOutline();
    case TavrixActionIcon::play:
        return play();
    case TavrixActionIcon::compare:
        return compare();
    case TavrixActionIcon::refresh:
        return refresh();
    case TavrixActionIcon::moreVertical:
        return moreVertical();
    case TavrixActionIcon::folderAdd:
        return folderAdd();
    case TavrixActionIcon::add:
        return plus(QPointF(12, 12), 7.5, 2.4);
    case TavrixActionIcon::check:
        return tavrixIconStroke(polyline({{5, 12.5}, {10, 17.5}, {19.5, 7}}), 2.6);
    case TavrixActionIcon::close:
        return tavrixIconStroke(polyline({{6, 6}, {18, 18}}), 2.4).united(tavrixIconStroke(polyline({{18, 6}, {6, 18}}), 2.4));
    case TavrixActionIcon::expandMore:
        return tavrixIconStroke(polyline({{6, 9}, {12, 15}, {18, 9}}), 2.4);
    case TavrixActionIcon::expandLess:
        return tavrixIconStroke(polyline({{6, 15}, {12, 9}, {18, 15}}), 2.4);
    case TavrixActionIcon::sort:
        return sort();
    }
    // Reached only by a value outside the listed icons, which draws nothing. With no default case,
    // a compiler can warn when a new icon is not handled.
    return {};
}

}  // namespace

void drawTavrixActionIcon(QPainter& painter, TavrixActionIcon icon, const QColor& color, const QRectF& box) {
    drawOnTavrixIconGrid(painter, box, [&](QPainter& p) { fillTavrixIconPath(p, pathFor(icon), color); });
}

QPixmap tavrixActionIconPixmap(TavrixActionIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
    // The key names only the icon; colour, size and pixel ratio are passed beside it.
    return tavrixCachedIconGridPixmap(QStringLiteral("tavrix-action:") + QString::number(static_cast<int>(icon)), color, size,
                                      devicePixelRatio, [&](QPainter& p) { fillTavrixIconPath(p, pathFor(icon), color); });
}

QIcon tavrixActionIcon(TavrixActionIcon icon, const QColor& color, int size) {
    QIcon result;
    // One pixmap each for normal and double density, so QIcon can pick a sharp one for the screen.
    for (qreal scale : {1.0, 2.0}) result.addPixmap(tavrixActionIconPixmap(icon, color, size, scale));
    return result;
}

}  // namespace tavrix
