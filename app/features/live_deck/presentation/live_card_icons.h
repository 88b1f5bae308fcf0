#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

namespace tavrix {

// The Live page's motifs: the eight card icons, the bank banner's factory and song list, and the
// current card's check mark, the pickers' chevron and the setlist's list. Drawn on a 24 x 24 grid like the design system's icons.
enum class LiveIcon { waves, fire, musicNote, bolt, graphicEq, cloud, star, autoAwesome, factory, songList, checkCircle,
                      chevronRight, list };

void drawLiveIcon(QPainter& painter, LiveIcon icon, const QColor& color, const QRectF& box);
QPixmap liveIconPixmap(LiveIcon icon, const QColor& color, int size, qreal devicePixelRatio = 1.0);

}  // namespace tavrix
