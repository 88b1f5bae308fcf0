/*
 * Simulates joysticks in memory: plug, unplug, move and press change a map of pads, and the two
 * read calls answer from it with winmm-style codes. Each method here holds the mutex for its whole
 * body, so reads and changes may come from different threads.
 */
#include "core/platform/virtual_game_controller.h"

#include <algorithm>

namespace tavrix::platform {

bool VirtualGameController::load(std::string& error) {
    std::lock_guard lock(mutex_);
    if (unavailable_) {
        error = *unavailable_;
        return false;
    }
    return true;
}

unsigned VirtualGameController::getPosEx(unsigned id, JoyPosition& out) {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so reads of an unplugged id count too.
    ++reads_;
    const auto it = pads_.find(id);
    if (it == pads_.end() || !it->second.plugged) return kJoyUnplugged;
    out = it->second.position;
    return 0;
}

unsigned VirtualGameController::getDevCaps(unsigned id, ControllerName& name) {
    std::lock_guard lock(mutex_);
    const auto it = pads_.find(id);
    if (it == pads_.end() || !it->second.plugged || it->second.capsFails) return kJoyUnplugged;
    name.fill(0);
    // The zero fill ends shorter names; one of 40 units is cut to 32 and has no terminator.
    std::copy_n(it->second.name.begin(), std::min<size_t>(it->second.name.size(), name.size()), name.begin());
    return 0;
}

void VirtualGameController::setUnavailable(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(reason);
}

void VirtualGameController::plug(unsigned id, const std::u16string& name, bool capsFails) {
    std::lock_guard lock(mutex_);
    auto& pad = pads_[id];  // a controller plugged back keeps where it stood
    pad.name = name;
    pad.capsFails = capsFails;
    pad.plugged = true;
}

void VirtualGameController::unplug(unsigned id) {
    std::lock_guard lock(mutex_);
    // Looks the id up with find, as operator[] would create a pad for an unknown id.
    if (const auto it = pads_.find(id); it != pads_.end()) it->second.plugged = false;
}

void VirtualGameController::move(unsigned id, int axis, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    // Axes run from 0 to 5; at() throws for others, including negative ones. Moves made while
    // unplugged show once plugged back.
    pads_[id].position.axes.at(size_t(axis)) = value;
}

void VirtualGameController::press(unsigned id, std::uint32_t buttons) {
    std::lock_guard lock(mutex_);
    pads_[id].position.buttons = buttons;
}

}  // namespace tavrix::platform
