#include "design_system/tavrix_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace tavrix {

namespace {

void drawIcon(QPainter& p, TavrixIcon icon, const QColor& color) {
    // Drawn on a 24 x 24 grid.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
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
    }
}

}  // namespace

QIcon tavrixIcon(TavrixIcon icon, const QColor& color, int size) {
    QIcon result;
    for (int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size * scale / 24.0, size * scale / 24.0);
        drawIcon(p, icon, color);
        p.end();
        result.addPixmap(pixmap);
    }
    return result;
}

}  // namespace tavrix
