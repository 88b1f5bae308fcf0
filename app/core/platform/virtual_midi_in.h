#pragma once

#include "core/platform/midi_in_api.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::platform {

// Virtual MIDI ports that tests plug, unplug and play from any thread. Every port operation is
// recorded ("open Pedal", "start Pedal", "stop Pedal", "close Pedal", "open! Pedal 4").
class VirtualMidiIn final : public MidiInApi {
public:
    const char* backendName() const override { return "virtual"; }
    bool load(std::string& error) override;
    unsigned numDevs() override;
    unsigned devCaps(unsigned id, PortName& name) override;
    unsigned open(MidiInHandle& out, unsigned id, const MidiInCallback& callback) override;
    void start(MidiInHandle handle) override;
    void stop(MidiInHandle handle) override;
    void close(MidiInHandle handle) override;

    // A missing back end: load() fails with this reason until cleared.
    void setUnavailable(std::optional<std::string> reason);
    // Adds a port at the end of the list; the returned key names it from then on.
    int plug(const std::u16string& name, unsigned openError = 0, bool capsFails = false);
    void unplug(int key);
    void setOpenError(int key, unsigned error);
    // A raw callback from the port's open handle, on the calling thread; false when the port is
    // not open and started.
    bool send(int key, std::uint32_t msg, std::uintptr_t param1);
    bool sendShort(int key, int status, int data1, int data2);

    std::vector<std::string> takeCalls();
    int openCount() const;

private:
    struct Port {
        int key;
        std::u16string name;
        unsigned openError;
        bool capsFails;
    };
    struct Open {
        int key;
        std::string name;
        bool started = false;
    };
    std::string nameOf(int key) const;
    void record(const char* what, const std::string& name);

    mutable std::recursive_mutex mutex_;
    std::optional<std::string> unavailable_;
    std::vector<Port> ports_;
    std::map<MidiInHandle, Open> open_;
    MidiInCallback callback_;
    int nextKey_ = 1;
    MidiInHandle nextHandle_ = 0x100;
    std::vector<std::string> calls_;
};

}  // namespace tavrix::platform
