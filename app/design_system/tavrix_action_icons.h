#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

namespace tavrix {

// Icons of the actions on a page's buttons, drawn as vector shapes on a 24 x 24 grid like the app's
// other icons: the hollow star of an item not yet a favourite, play, the two opposed arrows of a
// comparison, the circular arrow of doing something again, the three dots of a menu, the folder and
// plus of the import buttons, the check and cross of saving or dropping an edit, the chevrons of a row
// that opens and closes, and the up and down arrows of a sort order.
enum class TavrixActionIcon { starOutline, play, compare, refresh, moreVertical, folderAdd, add, check, close, expandMore,
                              expandLess, sort };

void drawTavrixActionIcon(QPainter& painter, TavrixActionIcon icon, const QColor& color, const QRectF& box);
QPixmap tavrixActionIconPixmap(TavrixActionIcon icon, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon tavrixActionIcon(TavrixActionIcon icon, const QColor& color, int size = 24);

}  // namespace tavrix
