#pragma once

#include <QString>

namespace tavrix {

// The dB sliders of the Stage Desk: 0.5 dB steps; an "off" slider stores -100 at its bottom.
struct StageDbScale {
    double min = -40;
    double max = 6;
    bool canTurnOff = false;

    static constexpr double kOff = -100;

    int steps() const;
    // The shown step of a stored value (clamped into the range; the stored value is untouched).
    int positionOf(double stored) const;
    double valueAt(int position) const;
    // "desl." at the bottom of an "off" slider, else "+1.5 dB", "-3.0 dB", "0.0 dB".
    QString text(double stored) const;
};

// The logarithmic frequency sliders of the output EQ; an "off" end stores 0 Hz.
struct StageHzScale {
    double min = 20;
    double max = 400;
    bool offAtBottom = false;
    bool offAtTop = false;

    double shown(double stored) const;
    double positionOf(double stored) const;  // 0..1
    // The stored value of a slider position 0..1.
    double valueAt(double position) const;
    // "desl." at an off end, "1.2 kHz" from 1000 Hz, "250 Hz" below.
    QString text(double stored) const;
};

// "<bpm> BPM" with no decimals for a whole tempo, else one.
QString stageTempoText(double bpm);

}  // namespace tavrix
