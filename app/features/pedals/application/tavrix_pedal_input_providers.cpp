/*
 * Builds the MIDI and game controller inputs over the platform's system back ends. Each factory
 * creates its own EventLoopTimers, so the two inputs share no timer object, and both providers are
 * keepAlive so that open devices outlast a single use.
 */
#include "features/pedals/application/tavrix_pedal_input_providers.h"

#include "core/platform/game_controller_api.h"
#include "core/platform/midi_in_api.h"
#include "core/timing/tavrix_timers.h"

#include <memory>

namespace tavrix {

const Provider<TavrixMidiInput> tavrixMidiInputProvider(
    "tavrixMidiInputProvider", ProviderLifetime::keepAlive, [](ProviderRef&) {
        return std::make_shared<TavrixMidiInput>(platform::createSystemMidiIn(), std::make_shared<EventLoopTimers>());
    });

const Provider<TavrixGamePedalInput> tavrixGamePedalInputProvider(
    "tavrixGamePedalInputProvider", ProviderLifetime::keepAlive, [](ProviderRef&) {
        return std::make_shared<TavrixGamePedalInput>(platform::createSystemGameController(),
                                                      std::make_shared<EventLoopTimers>());
    });

}  // namespace tavrix
