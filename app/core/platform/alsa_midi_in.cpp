/*
 * Receives MIDI from other ALSA sequencer clients through one port of its own and passes it on as
 * packed messages. load must succeed first: it opens the sequencer and starts the reader thread.
 * numDevs then builds the list whose indexes devCaps and open take, and open subscribes the port
 * to the chosen source. The reader thread turns each event into a message and calls the callback
 * for a started handle with the same source address. mutex_ guards the open handles and the
 * callback, which both sides use; the list is used without it, so listing and opening belong on
 * one thread.
 */
#include "core/platform/alsa_midi_in.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tavrix::platform {
namespace {

// Puts the status in the lowest byte and the data bytes above it: pack(0x90, 60, 100) gives
// 0x643C90. Data is cut to 7 bits, so it can never spill into its neighbours.
std::uintptr_t pack(int status, int data1 = 0, int data2 = 0) {
    return std::uintptr_t(status & 0xFF) | std::uintptr_t(data1 & 0x7F) << 8 | std::uintptr_t(data2 & 0x7F) << 16;
}

// UTF-8 to UTF-16 for port names; a malformed byte becomes U+FFFD.
std::u16string utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits tell how many continuation bytes follow; -1 marks a byte that
        // cannot start a character.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        bool ok = extra >= 0;
        for (int k = 1; ok && k <= extra; ++k) {
            if (i + size_t(k) >= text.size()) { ok = false; break; }
            const auto b = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((b >> 6) != 0x2) { ok = false; break; }
            cp = (cp << 6) | (b & 0x3F);
        }
        // Surrogate values are refused because UTF-16 keeps them for pairs. Only one byte is
        // skipped, so reading resumes right after it: a text ending in the cut sequence E2 82
        // gives two U+FFFD.
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        if (cp >= 0x10000) {
            // Characters past 16 bits become a pair: U+1F3B9 leaves 0xF3B9, whose upper bits give
            // D83C and lower ten DFB9.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

// The library prints its own error lines on stderr; a missing sequencer is reported once, by the
// caller's log line.
void quietErrors(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::optional<PackedMidi> packSequencerEvent(const snd_seq_event_t& ev) {
    // Holds a channel only for the three note events; the channel messages below read theirs from
    // the control data.
    const int ch = ev.data.note.channel & 0x0F;
    switch (ev.type) {
        case SND_SEQ_EVENT_NOTEON: return PackedMidi{kMimData, pack(0x90 | ch, ev.data.note.note, ev.data.note.velocity)};
        case SND_SEQ_EVENT_NOTEOFF: return PackedMidi{kMimData, pack(0x80 | ch, ev.data.note.note, ev.data.note.velocity)};
        case SND_SEQ_EVENT_KEYPRESS: return PackedMidi{kMimData, pack(0xA0 | ch, ev.data.note.note, ev.data.note.velocity)};
        case SND_SEQ_EVENT_CONTROLLER:
            return PackedMidi{kMimData, pack(0xB0 | (ev.data.control.channel & 0x0F), int(ev.data.control.param), ev.data.control.value)};
        case SND_SEQ_EVENT_PGMCHANGE: return PackedMidi{kMimData, pack(0xC0 | (ev.data.control.channel & 0x0F), ev.data.control.value)};
        case SND_SEQ_EVENT_CHANPRESS: return PackedMidi{kMimData, pack(0xD0 | (ev.data.control.channel & 0x0F), ev.data.control.value)};
        // The centre, 0, becomes 8192 and goes out as low 7 bits 0, then high 7 bits 64.
        case SND_SEQ_EVENT_PITCHBEND: {
            const int v = ev.data.control.value + 8192;  // -8192..8191 on the wire as 14 bits
            return PackedMidi{kMimData, pack(0xE0 | (ev.data.control.channel & 0x0F), v & 0x7F, (v >> 7) & 0x7F)};
        }
        case SND_SEQ_EVENT_QFRAME: return PackedMidi{kMimData, pack(0xF1, ev.data.control.value)};
        // Split like pitch bend but without an offset: position 200 goes out as 72, then 1.
        case SND_SEQ_EVENT_SONGPOS: {
            const int v = ev.data.control.value;
            return PackedMidi{kMimData, pack(0xF2, v & 0x7F, (v >> 7) & 0x7F)};
        }
        case SND_SEQ_EVENT_SONGSEL: return PackedMidi{kMimData, pack(0xF3, ev.data.control.value)};
        case SND_SEQ_EVENT_TUNE_REQUEST: return PackedMidi{kMimData, pack(0xF6)};
        case SND_SEQ_EVENT_CLOCK: return PackedMidi{kMimData, pack(0xF8)};
        case SND_SEQ_EVENT_TICK: return PackedMidi{kMimData, pack(0xF9)};
        case SND_SEQ_EVENT_START: return PackedMidi{kMimData, pack(0xFA)};
        case SND_SEQ_EVENT_CONTINUE: return PackedMidi{kMimData, pack(0xFB)};
        case SND_SEQ_EVENT_STOP: return PackedMidi{kMimData, pack(0xFC)};
        case SND_SEQ_EVENT_SENSING: return PackedMidi{kMimData, pack(0xFE)};
        case SND_SEQ_EVENT_RESET: return PackedMidi{kMimData, pack(0xFF)};
        // Only tells that a long message came; its bytes are not passed on.
        case SND_SEQ_EVENT_SYSEX: return PackedMidi{kMimLongData, 0};
        default: return std::nullopt;
    }
}

AlsaMidiIn::~AlsaMidiIn() {
    // The byte in the pipe ends the reader's endless poll. The join must come before the closing
    // below, as the thread uses both the pipe and the sequencer.
    if (reader_.joinable()) {
        const char wake = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd_[1], &wake, 1);
        reader_.join();
    }
    for (int fd : wakeFd_) {
        if (fd >= 0) ::close(fd);
    }
    if (seq_ != nullptr) snd_seq_close(seq_);
    // The library keeps its parsed configuration for the whole process otherwise.
    snd_config_update_free_global();
}

bool AlsaMidiIn::load(std::string& error) {
    // A second call after success changes nothing, so there is only ever one reader thread.
    if (seq_ != nullptr) return true;
    snd_lib_error_set_handler(&quietErrors);
    // Non-blocking mode lets readLoop empty the queue and return to poll, where it can also notice
    // the wake pipe.
    const int r = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (r < 0) {
        // The other methods take a null seq_ as not loaded, so every failure here must leave it
        // null; load can then be tried again.
        seq_ = nullptr;
        error = snd_strerror(r);
        snd_config_update_free_global();
        return false;
    }
    snd_seq_set_client_name(seq_, "Tavrix");
    client_ = snd_seq_client_id(seq_);
    // The write capabilities let other clients' ports be subscribed to send into this one.
    port_ = snd_seq_create_simple_port(seq_, "Tavrix MIDI in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0 || ::pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = port_ < 0 ? snd_strerror(port_) : "pipe";
        snd_seq_close(seq_);
        seq_ = nullptr;
        return false;
    }
    // Started last, since the thread reads seq_ and wakeFd_ without a lock.
    reader_ = std::thread([this] { readLoop(); });
    return true;
}

// Rebuilds the list from scratch, so ids from an earlier call may now mean other ports.
unsigned AlsaMidiIn::numDevs() {
    listed_.clear();
    if (seq_ == nullptr) return 0;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // -1 makes the query begin before the first client; the port query below does the same for
    // each client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == SND_SEQ_CLIENT_SYSTEM || id == client_) continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq_, port) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(port);
            const unsigned want = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            // A source must allow both reading and subscribing, and must not ask to be kept from
            // outside connections.
            if ((caps & want) != want || (caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
            listed_.push_back(Listed{*snd_seq_port_info_get_addr(port), snd_seq_port_info_get_name(port)});
        }
    }
    return unsigned(listed_.size());
}

unsigned AlsaMidiIn::devCaps(unsigned id, PortName& name) {
    if (id >= listed_.size()) return kMidiBadDeviceId;
    const auto text = utf16(listed_[id].name);
    // Clearing first leaves zeros after a short name; a longer one is cut to the array's size.
    name.fill(0);
    std::copy_n(text.begin(), std::min<size_t>(text.size(), name.size()), name.begin());
    return 0;
}

unsigned AlsaMidiIn::open(MidiInHandle& out, unsigned id, const MidiInCallback& callback) {
    if (seq_ == nullptr || id >= listed_.size()) return kMidiBadDeviceId;
    const auto addr = listed_[id].addr;
    const int r = snd_seq_connect_from(seq_, port_, addr.client, addr.port);
    // ALSA reports failures as negative error numbers; callers get them positive, with 0 for
    // success.
    if (r < 0) return unsigned(-r);
    std::lock_guard lock(mutex_);
    // One callback serves all handles, so the latest open replaces the one before.
    callback_ = callback;
    out = nextHandle_++;
    open_[out] = Open{addr};
    return 0;
}

void AlsaMidiIn::start(MidiInHandle handle) {
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(handle); it != open_.end()) it->second.started = true;
}

// The callback runs under the same lock, so once this returns to another thread the handle gets no
// more messages until it is started again.
void AlsaMidiIn::stop(MidiInHandle handle) {
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(handle); it != open_.end()) it->second.started = false;
}

void AlsaMidiIn::close(MidiInHandle handle) {
    snd_seq_addr_t addr;
    {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(handle);
        if (it == open_.end()) return;
        // Copied before the erase, which destroys the entry; the address is still needed to
        // unsubscribe.
        addr = it->second.addr;
        open_.erase(it);
    }
    bool stillHeld = false;
    {
        std::lock_guard lock(mutex_);
        // The port has one subscription per source, so it must stay while another handle uses the
        // same address.
        for (const auto& [h, o] : open_) stillHeld |= o.addr.client == addr.client && o.addr.port == addr.port;
    }
    if (!stillHeld) snd_seq_disconnect_from(seq_, port_, addr.client, addr.port);
}

void AlsaMidiIn::readLoop() {
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    // One slot more than the sequencer needs, the last for the wake pipe.
    std::vector<pollfd> fds(size_t(count) + 1);
    snd_seq_poll_descriptors(seq_, fds.data(), unsigned(count), POLLIN);
    fds[size_t(count)] = pollfd{wakeFd_[0], POLLIN, 0};
    for (;;) {
        // A signal interrupting the wait is no reason to stop; any other poll failure ends the
        // thread.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if (fds[size_t(count)].revents != 0) return;
        // Drains everything before polling again, because the library may already have buffered
        // several events from one read, which poll would not report.
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(seq_, &ev);
            if (r == -EAGAIN || r == -EWOULDBLOCK) break;
            if (r == -ENOSPC) continue;  // overrun: what was lost is lost, go on reading
            if (r < 0 || ev == nullptr) break;
            const auto packed = packSequencerEvent(*ev);
            if (!packed) continue;
            std::lock_guard lock(mutex_);
            // Events from a source with no started handle are dropped; the first match takes the
            // event.
            for (const auto& [handle, open] : open_) {
                if (open.started && open.addr.client == ev->source.client && open.addr.port == ev->source.port) {
                    callback_(handle, packed->msg, packed->param1);
                    break;
                }
            }
        }
    }
}

}  // namespace tavrix::platform
