#pragma once

// The game-controller layer under TavrixGamePedalInput: the two joystick operations of the
// Windows multimedia library. Free of Qt so that the Windows code compiles without it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrix::platform {

inline constexpr unsigned kJoyUnplugged = 167;  // JOYERR_UNPLUGGED

struct JoyPosition {
    std::array<std::uint32_t, 6> axes{};  // X, Y, Z, R, U, V
    std::uint32_t buttons = 0;            // bit n = button n + 1
};

using ControllerName = std::array<char16_t, 32>;

class GameControllerApi {
public:
    virtual ~GameControllerApi() = default;
    virtual const char* backendName() const = 0;
    virtual bool load(std::string& error) = 0;
    // 0 = connected and read; anything else = not connected.
    virtual unsigned getPosEx(unsigned id, JoyPosition& out) = 0;
    virtual unsigned getDevCaps(unsigned id, ControllerName& name) = 0;
};

// winmm on Windows; elsewhere a layer that is never available.
std::unique_ptr<GameControllerApi> createSystemGameController();

}  // namespace tavrix::platform
