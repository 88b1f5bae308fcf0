#pragma once

#include "features/studio_deck/domain/studio_chain.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace tavrix {

// The studio page's pictures beyond the modules' own: header, arrows and transport.
enum class StudioGlyph { heart, folder, disk, chevronLeft, chevronRight, chevronDown, pause, play, tune, check };

void drawStudioIcon(QPainter& painter, StudioIcon icon, const QColor& colour, const QRectF& box);
void drawStudioGlyph(QPainter& painter, StudioGlyph glyph, const QColor& colour, const QRectF& box);

}  // namespace tavrix
