/*
 * Both constructors only store what they are given: the screen shares ownership of the bridge, the
 * chip keeps its peak reader.
 */
#include "features/live_deck/presentation/tavrix_tuner_screen.h"

namespace tavrix {

TavrixTunerScreen::TavrixTunerScreen(std::shared_ptr<TavrixEngineBridge> bridge, QWidget* parent)
    : QWidget(parent), bridge_(std::move(bridge)) {}

OutputLevelChip::OutputLevelChip(std::function<double()> takePeakHold, QWidget* parent)
    : QWidget(parent), takePeakHold_(std::move(takePeakHold)) {}

}  // namespace tavrix
