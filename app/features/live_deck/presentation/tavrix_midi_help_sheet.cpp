/*
 * Runs the close callback at once, when one is given, and returns null.
 */
#include "features/live_deck/presentation/tavrix_midi_help_sheet.h"

namespace tavrix {

QDialog* showTavrixMidiHelpSheet(QWidget*, TavrixMidiInput*, std::function<void()> closed) {
    if (closed) closed();
    return nullptr;
}

}  // namespace tavrix
