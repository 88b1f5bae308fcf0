#pragma once

#include "core/platform/game_controller_api.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tavrix::platform {

// Virtual joysticks (ids 0..15) that tests plug, unplug, move and press.
class VirtualGameController final : public GameControllerApi {
public:
    const char* backendName() const override { return "virtual"; }
    bool load(std::string& error) override;
    unsigned getPosEx(unsigned id, JoyPosition& out) override;
    unsigned getDevCaps(unsigned id, ControllerName& name) override;

    void setUnavailable(std::optional<std::string> reason);
    // A name of more than 32 units is cut, as the system's record would be.
    void plug(unsigned id, const std::u16string& name, bool capsFails = false);
    void unplug(unsigned id);
    void move(unsigned id, int axis, std::uint32_t value);
    void press(unsigned id, std::uint32_t buttons);
    int positionReads() const { return reads_; }

private:
    struct Pad {
        std::u16string name;
        bool capsFails = false;
        bool plugged = true;
        JoyPosition position;
    };
    mutable std::mutex mutex_;
    std::optional<std::string> unavailable_;
    std::map<unsigned, Pad> pads_;
    int reads_ = 0;
};

}  // namespace tavrix::platform
