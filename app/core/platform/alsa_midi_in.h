#pragma once

#include "core/platform/midi_in_api.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavrix::platform {

// A sequencer event as the Windows callback would deliver it: (msg, param1).
struct PackedMidi {
    std::uint32_t msg;
    std::uintptr_t param1;
    bool operator==(const PackedMidi&) const = default;
};

// Channel messages and system bytes pack as status | data1 << 8 | data2 << 16 (data2 = 0 for a
// two-byte message; never running status); system exclusive comes as a long-data notification
// that carries no bytes; events with no MIDI byte form give none.
std::optional<PackedMidi> packSequencerEvent(const snd_seq_event_t& event);

// The ALSA sequencer: one client with one input port; the list holds every readable,
// subscribable port of the other clients except the system client, in client and port order.
// open() subscribes the port to ours and close() unsubscribes; a reader thread decodes events.
class AlsaMidiIn final : public MidiInApi {
public:
    AlsaMidiIn() = default;
    ~AlsaMidiIn() override;

    const char* backendName() const override { return "ALSA"; }
    bool load(std::string& error) override;
    unsigned numDevs() override;
    unsigned devCaps(unsigned id, PortName& name) override;
    unsigned open(MidiInHandle& out, unsigned id, const MidiInCallback& callback) override;
    void start(MidiInHandle handle) override;
    void stop(MidiInHandle handle) override;
    void close(MidiInHandle handle) override;

    // Our own client and port (valid after load).
    int clientId() const { return client_; }
    int portId() const { return port_; }

private:
    struct Listed {
        snd_seq_addr_t addr;
        std::string name;
    };
    struct Open {
        snd_seq_addr_t addr;
        bool started = false;
    };
    void readLoop();

    snd_seq_t* seq_ = nullptr;
    int client_ = -1;
    int port_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::thread reader_;
    std::vector<Listed> listed_;  // the last numDevs() snapshot

    std::mutex mutex_;  // held by the reader during a callback
    std::map<MidiInHandle, Open> open_;
    MidiInCallback callback_;
    MidiInHandle nextHandle_ = 1;
};

}  // namespace tavrix::platform
