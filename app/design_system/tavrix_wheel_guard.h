#pragma once

class QWidget;

namespace tavrix {

// Makes a slider, knob or chooser take the mouse wheel only while it has the keyboard focus. Without
// focus the wheel goes on to its parents, so a page scrolls over its controls instead of changing
// the sound under the pointer. The control keeps tab and click focus; the wheel no longer gives it.
void tavrixGuardWheel(QWidget* control);

}  // namespace tavrix
