#pragma once

// The MIDI input layer under TavrixMidiInput: the six port operations of the Windows multimedia
// library and its callback, offered by every back end (winmm, the ALSA sequencer, the virtual
// ports of the tests). Free of Qt so that the Windows code compiles without it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrix::platform {

inline constexpr std::uint32_t kMimData = 0x3C3;      // a short message in param1
inline constexpr std::uint32_t kMimLongData = 0x3C4;  // a system exclusive buffer
inline constexpr unsigned kMidiBadDeviceId = 2;       // MMSYSERR_BADDEVICEID
inline constexpr unsigned kMidiAllocated = 4;         // MMSYSERR_ALLOCATED: in use elsewhere

using MidiInHandle = std::uintptr_t;
// (handle, msg, param1): called on the back end's own thread. param1 of a short message packs
// status | data1 << 8 | data2 << 16.
using MidiInCallback = std::function<void(MidiInHandle, std::uint32_t, std::uintptr_t)>;
using PortName = std::array<char16_t, 32>;  // zero-terminated unless all 32 units are used

class MidiInApi {
public:
    virtual ~MidiInApi() = default;
    // "winmm", "ALSA", "virtual": the name the log lines give.
    virtual const char* backendName() const = 0;
    // Binds the operations; false with the reason when the back end is missing.
    virtual bool load(std::string& error) = 0;
    virtual unsigned numDevs() = 0;
    // 0 and the port's name, or an error code.
    virtual unsigned devCaps(unsigned id, PortName& name) = 0;
    // 0 and the handle, or an error code. `callback` serves every port opened with it and is not
    // called for a port once close() has returned.
    virtual unsigned open(MidiInHandle& out, unsigned id, const MidiInCallback& callback) = 0;
    virtual void start(MidiInHandle handle) = 0;
    virtual void stop(MidiInHandle handle) = 0;
    virtual void close(MidiInHandle handle) = 0;
};

// The system's back end: winmm on Windows, the ALSA sequencer on Linux.
std::unique_ptr<MidiInApi> createSystemMidiIn();

}  // namespace tavrix::platform
