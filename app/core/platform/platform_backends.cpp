// The system's back ends behind the MIDI and game-controller layers.
#include "core/platform/game_controller_api.h"
#include "core/platform/midi_in_api.h"

#if defined(_WIN32)
#include "core/platform/windows/winmm_inputs.h"
#elif defined(TAVRIX_HAVE_ALSA)
#include "core/platform/alsa_midi_in.h"
#endif

namespace tavrix::platform {
namespace {

// Serves builds with neither winmm nor ALSA. load() fails with a reason, yet the other calls still
// give a consistent answer: no devices, and a bad-device code for whatever id is asked.
class MissingMidiIn final : public MidiInApi {
public:
    const char* backendName() const override { return "MIDI"; }
    bool load(std::string& error) override {
        error = "sem camada MIDI neste sistema";
        return false;
    }
    unsigned numDevs() override { return 0; }
    unsigned devCaps(unsigned, PortName&) override { return kMidiBadDeviceId; }
    // The handle is left unwritten. As 0 is never returned, no caller gets a handle from here,
    // which is why start, stop and close can be empty.
    unsigned open(MidiInHandle&, unsigned, const MidiInCallback&) override { return kMidiBadDeviceId; }
    void start(MidiInHandle) override {}
    void stop(MidiInHandle) override {}
    void close(MidiInHandle) override {}
};

// Game controllers are read through winmm only; other systems take the unavailable path.
class MissingGameController final : public GameControllerApi {
public:
    const char* backendName() const override { return "joystick"; }
    bool load(std::string& error) override {
        error = "sem camada de controles de jogo neste sistema";
        return false;
    }
    // Leaves the position untouched; a nonzero result already means not connected.
    unsigned getPosEx(unsigned, JoyPosition&) override { return kJoyUnplugged; }
    unsigned getDevCaps(unsigned, ControllerName&) override { return kJoyUnplugged; }
};

}  // namespace

// The choice is made at compile time, so a Linux build without TAVRIX_HAVE_ALSA gets the layer
// whose load() fails.
std::unique_ptr<MidiInApi> createSystemMidiIn() {
#if defined(_WIN32)
    return std::make_unique<WinmmMidiIn>();
#elif defined(TAVRIX_HAVE_ALSA)
    return std::make_unique<AlsaMidiIn>();
#else
    return std::make_unique<MissingMidiIn>();
#endif
}

// There is no ALSA branch here: a Linux build can have MIDI ports and still get the missing
// controller layer.
std::unique_ptr<GameControllerApi> createSystemGameController() {
#if defined(_WIN32)
    return std::make_unique<WinmmGameController>();
#else
    return std::make_unique<MissingGameController>();
#endif
}

}  // namespace tavrix::platform
