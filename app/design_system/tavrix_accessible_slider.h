#pragma once

#include <QString>

#include <functional>

class QSlider;

namespace tavrix {

// Reads `slider` by what its row shows beside it, not by its raw position ("GAIN 313" of 0..1000
// beside "-9.00dB"): its value is the number `numberAt` gives for a position, in the unit the row
// shows (-9.0), and its description the row's text with the unit ("-9.00dB"), which a screen reader
// speaks after the name and the number. Setting the value moves the slider as a drag does, to the
// position that shows the nearest number. `numberAt` runs the same way over the whole range
// (rising or falling).
void tavrixReadSliderAs(QSlider* slider, std::function<double(int position)> numberAt);

// The row's text for the slider's value, each time the row shows a new one (a screen reader hears
// of the change).
void tavrixShowSliderText(QSlider* slider, const QString& text);

}  // namespace tavrix
