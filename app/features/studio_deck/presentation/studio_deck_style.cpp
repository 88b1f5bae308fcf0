/*
 * Supplies the studio deck's colours and its shared pen, font and translucency helpers. The
 * colours are read from the dark theme's palette at each call, so nothing is cached here, and the
 * helpers work on copies, which leaves the caller's colour or font as it was.
 */
#include "features/studio_deck/presentation/studio_deck_style.h"

#include "design_system/tavrix_theme.h"

namespace tavrix {

namespace {

const TavrixPalette& themePalette() { return TavrixTheme::dark().palette(); }

}  // namespace

QColor StudioColours::accent() { return themePalette().primary; }
QColor StudioColours::teal() { return themePalette().secondary; }
QColor StudioColours::grey() { return themePalette().secondaryText; }
QColor StudioColours::card() { return themePalette().surface; }
QColor StudioColours::moduleColour(const StudioModule& m) { return m.highlighted ? accent() : teal(); }

namespace studio_deck_paint {

QColor alpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
}

QPen strokePen(const QColor& colour, double width) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

QFont sized(const QFont& base, int px, int weight, double spacing) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(static_cast<QFont::Weight>(weight));
    // With a spacing of zero or less, the letter spacing of the base font stays.
    if (spacing > 0) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

}  // namespace studio_deck_paint

}  // namespace tavrix
