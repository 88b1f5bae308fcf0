#pragma once

#include <QColor>
#include <QPixmap>

class QPainter;
class QRectF;

namespace tavrix {

// Icons that mark a verdict, a finding or a file's kind, drawn as vector shapes on a 24 x 24 grid
// like the app's other icons: the four verdicts (check, exclamation and question in a circle, the
// no-entry sign), the information and warning marks, the model chip, the speaker, a file page, the
// test flask and the healing plaster.
enum class TavrixStatusIcon { checkCircle, errorCircle, help, block, infoOutline, warning, chip, speaker, file,
                              science, healing };

void drawTavrixStatusIcon(QPainter& painter, TavrixStatusIcon icon, const QColor& color, const QRectF& box);
QPixmap tavrixStatusIconPixmap(TavrixStatusIcon icon, const QColor& color, int size, qreal devicePixelRatio = 1.0);

}  // namespace tavrix
