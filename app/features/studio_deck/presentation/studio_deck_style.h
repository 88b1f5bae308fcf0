#pragma once

#include "features/studio_deck/domain/studio_chain.h"

#include <QColor>
#include <QFont>
#include <QPen>

namespace tavrix {

// The studio's colours: accent orange for highlighted modules and active states, teal for the
// other modules, grey for what is off and for secondary text.
struct StudioColours {
    static QColor accent();
    static QColor teal();
    static QColor grey();
    static QColor card();
    static QColor moduleColour(const StudioModule& module);
};

// The small paint helpers the studio's widgets share.
namespace studio_deck_paint {

QColor alpha(QColor c, double a);
// A round-capped, round-joined stroke.
QPen strokePen(const QColor& colour, double width);
// `base` at `px` pixels and `weight`, with `spacing` pixels between letters when positive.
QFont sized(const QFont& base, int px, int weight, double spacing = 0);

}  // namespace studio_deck_paint

}  // namespace tavrix
