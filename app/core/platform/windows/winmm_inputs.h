/*
 * Declares two back ends that share a pattern: load() opens the library and fills the function
 * pointers, and the other methods forward to them. Each object keeps its own library handle and
 * pointers, so loading one does not prepare the other.
 */
#pragma once

// MIDI input and joysticks through the Windows multimedia library, "winmm.dll", loaded by name
// at run time.

#include "core/platform/game_controller_api.h"
#include "core/platform/midi_in_api.h"

#include <windows.h>

#include <mutex>

namespace tavrix::platform {

// Handles cross the interface as integers and are cast back to system handles for each call. The
// message callback is not a member: it lives in a slot common to the process.
class WinmmMidiIn final : public MidiInApi {
public:
    ~WinmmMidiIn() override;
    const char* backendName() const override { return "winmm"; }
    bool load(std::string& error) override;
    unsigned numDevs() override;
    unsigned devCaps(unsigned id, PortName& name) override;
    unsigned open(MidiInHandle& out, unsigned id, const MidiInCallback& callback) override;
    void start(MidiInHandle handle) override;
    void stop(MidiInHandle handle) override;
    void close(MidiInHandle handle) override;

private:
    using GetNumDevs = UINT(WINAPI*)();
    using GetDevCaps = UINT(WINAPI*)(UINT_PTR, void*, UINT);
    using Open = UINT(WINAPI*)(void**, UINT, DWORD_PTR, DWORD_PTR, DWORD);
    using Handled = UINT(WINAPI*)(void*);

    // Non-null marks a completed load(), which makes further calls return true at once.
    HMODULE library_ = nullptr;
    GetNumDevs getNumDevs_ = nullptr;
    GetDevCaps getDevCaps_ = nullptr;
    Open open_ = nullptr;
    Handled start_ = nullptr;
    Handled stop_ = nullptr;
    Handled close_ = nullptr;
};

class WinmmGameController final : public GameControllerApi {
public:
    ~WinmmGameController() override;
    const char* backendName() const override { return "winmm"; }
    bool load(std::string& error) override;
    unsigned getPosEx(unsigned id, JoyPosition& out) override;
    unsigned getDevCaps(unsigned id, ControllerName& name) override;

private:
    using GetPosEx = UINT(WINAPI*)(UINT, void*);
    using GetDevCaps = UINT(WINAPI*)(UINT_PTR, void*, UINT);

    HMODULE library_ = nullptr;
    GetPosEx getPosEx_ = nullptr;
    GetDevCaps getDevCaps_ = nullptr;
    // Plain bytes, copied to and from an array of 13 DWORDs rather than accessed in place.
    unsigned char info_[52] = {};  // JOYINFOEX, reused for every read
};

}  // namespace tavrix::platform
