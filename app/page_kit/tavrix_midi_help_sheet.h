#pragma once

#include <functional>

class QDialog;
class QWidget;

namespace tavrix {

class TavrixMidiInput;

// "MIDI / PEDAL DE EXPRESSÃO": the fixed map and the connected devices, following the device
// list while open. The dialog deletes itself when closed, then `closed` runs.
QDialog* showTavrixMidiHelpSheet(QWidget* parent, TavrixMidiInput* midi, std::function<void()> closed = {});

}  // namespace tavrix
