/*
 * Converts stored decibel and frequency values to control positions and back, and to the text
 * shown for them. Both scales can reserve an end position for "off", so the position, value and
 * text methods must agree on where that end is.
 */
#include "features/stage_desk/application/stage_desk_values.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

// Two positions per decibel, so each step is 0.5 dB.
int StageDbScale::steps() const { return static_cast<int>(std::lround((max - min) * 2)); }

int StageDbScale::positionOf(double stored) const {
    return static_cast<int>(std::lround((std::clamp(stored, min, max) - min) * 2));
}

double StageDbScale::valueAt(int position) const {
    // The bottom position gives kOff instead of min, so min itself cannot be chosen on such a
    // scale.
    if (canTurnOff && position <= 0) return kOff;
    return min + std::clamp(position, 0, steps()) / 2.0;
}

QString StageDbScale::text(double stored) const {
    const double shown = std::clamp(stored, min, max);
    if (canTurnOff && shown <= min) return QStringLiteral("desl.");
    return (shown > 0 ? QStringLiteral("+") : QString()) + QString::number(shown, 'f', 1) + QStringLiteral(" dB");
}

double StageHzScale::shown(double stored) const {
    if (stored <= 0) return offAtTop ? max : min;  // a high cut that is off sits at the top
    return std::clamp(stored, min, max);
}

double StageHzScale::positionOf(double stored) const {
    // Logarithmic, so equal ratios take equal distances: on a scale of 20 to 20000, 200 sits at
    // one third. min must be above 0.
    return std::clamp((std::log(shown(stored)) - std::log(min)) / (std::log(max) - std::log(min)), 0.0, 1.0);
}

double StageHzScale::valueAt(double position) const {
    if (offAtBottom && position <= 0.001) return 0;
    const double v = std::round(std::exp(std::log(min) + (std::log(max) - std::log(min)) * position));
    // Compared after rounding, since exp of a log can land just short of max.
    if (offAtTop && v >= max) return 0;
    return v;
}

QString StageHzScale::text(double stored) const {
    const double v = shown(stored);
    if (offAtBottom && (stored <= 0 || v <= min)) return QStringLiteral("desl.");
    if (offAtTop && v >= max) return QStringLiteral("desl.");
    if (v >= 1000) return QString::number(v / 1000.0, 'f', 1) + QStringLiteral(" kHz");
    return QString::number(std::lround(v)) + QStringLiteral(" Hz");
}

QString stageTempoText(double bpm) {
    const bool whole = std::floor(bpm) == bpm;
    return QString::number(bpm, 'f', whole ? 0 : 1) + QStringLiteral(" BPM");
}

}  // namespace tavrix
