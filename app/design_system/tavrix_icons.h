#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <functional>

class QPainter;
class QPainterPath;
class QRectF;

namespace tavrix {

// The app's icons, drawn here as vector shapes on a 24 x 24 grid: the shell's, the eight card motifs
// (with the bolt and the equaliser), the bank banner's factory and song list, the current card's check
// mark, the pickers' chevron and the setlist's list; the Live header's music library, song presets and
// tuner (tune also marks "EDIT"), and the morph's edit pencil.
enum class TavrixIcon { lightningBolt, graphicEqualiser, person, settingsGear, backArrow, waves, fire, musicNote,
                        cloud, star, autoAwesome, factory, songList, checkCircle, chevronRight, list,
                        libraryMusic, bookmarks, tune, edit };

QIcon tavrixIcon(TavrixIcon icon, const QColor& color, int size = 24);
void drawTavrixIcon(QPainter& painter, TavrixIcon icon, const QColor& color, const QRectF& box);
QPixmap tavrixIconPixmap(TavrixIcon icon, const QColor& color, int size, qreal devicePixelRatio = 1.0);

// What every icon set shares: `draw` paints on the icons' 24 x 24 grid, scaled here into `box`
// (antialiased, the painter's state restored after), or into a transparent pixmap of `size`
// logical pixels at `devicePixelRatio`.
void drawOnTavrixIconGrid(QPainter& painter, const QRectF& box, const std::function<void(QPainter&)>& draw);
QPixmap tavrixIconGridPixmap(int size, qreal devicePixelRatio, const std::function<void(QPainter&)>& draw);
// The same pixmap, drawn once per `key` (naming the icon set and icon), colour, size and ratio and
// then taken from Qt's pixmap cache: pages that rebuild on every selection ask for the same icons
// again and again. [UI thread]
QPixmap tavrixCachedIconGridPixmap(const QString& key, const QColor& color, int size, qreal devicePixelRatio,
                                   const std::function<void(QPainter&)>& draw);
// The outline of `path` stroked `width` wide with round caps and joins: the line icons' strokes.
QPainterPath tavrixIconStroke(const QPainterPath& path, double width);
// Fills `path` in `color`, without an outline.
void fillTavrixIconPath(QPainter& painter, const QPainterPath& path, const QColor& color);

}  // namespace tavrix
