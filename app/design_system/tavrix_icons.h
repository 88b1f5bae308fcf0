#pragma once

#include <QColor>
#include <QIcon>

namespace tavrix {

// The shell's icons, drawn here as vector shapes.
enum class TavrixIcon { lightningBolt, graphicEqualiser, person, settingsGear, backArrow };

QIcon tavrixIcon(TavrixIcon icon, const QColor& color, int size = 24);

}  // namespace tavrix
