/*
 * Simulates a MIDI input back end in memory: callers plug ports, the code under test opens them,
 * and send() plays messages through the stored callback. ports_ is the device list, where an id is
 * just a position, while open_ maps handles to the stable port key. A message is delivered only
 * after open() and start(). mutex_ guards all of this and is recursive, so a callback may call
 * back into the object on its own thread.
 */
#include "core/platform/virtual_midi_in.h"

#include <algorithm>
#include <utility>

namespace tavrix::platform {

bool VirtualMidiIn::load(std::string& error) {
    std::lock_guard lock(mutex_);
    if (unavailable_) {
        error = *unavailable_;
        return false;
    }
    return true;
}

unsigned VirtualMidiIn::numDevs() {
    std::lock_guard lock(mutex_);
    return unsigned(ports_.size());
}

unsigned VirtualMidiIn::devCaps(unsigned id, PortName& name) {
    std::lock_guard lock(mutex_);
    // An id shifts when an earlier port goes: with keys 1, 2 and 3 plugged and 2 removed, id 1
    // means key 3.
    if (id >= ports_.size()) return kMidiBadDeviceId;
    if (ports_[id].capsFails) return 6;  // MMSYSERR_NODRIVER
    name.fill(0);
    // A name that fills the whole array leaves no terminating zero; a longer one is cut.
    std::copy_n(ports_[id].name.begin(), std::min<size_t>(ports_[id].name.size(), name.size()), name.begin());
    return 0;
}

unsigned VirtualMidiIn::open(MidiInHandle& out, unsigned id, const MidiInCallback& callback) {
    std::lock_guard lock(mutex_);
    if (id >= ports_.size()) return kMidiBadDeviceId;
    const Port& port = ports_[id];
    if (port.openError != 0) {
        // A refused open is logged with its code, and out keeps its old value.
        record("open! ", nameOf(port.key) + ' ' + std::to_string(port.openError));
        return port.openError;
    }
    out = nextHandle_++;
    // The name is copied here so that stop() and close() can still log it after the port is
    // unplugged.
    open_[out] = Open{port.key, nameOf(port.key)};
    // One callback serves all handles, so the latest open() decides where messages go.
    callback_ = callback;
    record("open ", nameOf(port.key));
    return 0;
}

void VirtualMidiIn::start(MidiInHandle handle) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(handle);
    if (it == open_.end()) return;
    it->second.started = true;
    record("start ", it->second.name);
}

void VirtualMidiIn::stop(MidiInHandle handle) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(handle);
    if (it == open_.end()) return;
    it->second.started = false;
    record("stop ", it->second.name);
}

void VirtualMidiIn::close(MidiInHandle handle) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(handle);
    if (it == open_.end()) return;
    // Logged before the erase, because the name lives in the erased entry.
    record("close ", it->second.name);
    open_.erase(it);
}

void VirtualMidiIn::setUnavailable(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(reason);
}

int VirtualMidiIn::plug(const std::u16string& name, unsigned openError, bool capsFails) {
    std::lock_guard lock(mutex_);
    ports_.push_back(Port{nextKey_, name, openError, capsFails});
    return nextKey_++;
}

void VirtualMidiIn::unplug(int key) {
    std::lock_guard lock(mutex_);
    // Only the device list changes; an open handle on this port stays in open_ until close().
    std::erase_if(ports_, [key](const Port& p) { return p.key == key; });
}

void VirtualMidiIn::setOpenError(int key, unsigned error) {
    std::lock_guard lock(mutex_);
    for (auto& p : ports_) {
        if (p.key == key) p.openError = error;
    }
}

bool VirtualMidiIn::send(int key, std::uint32_t msg, std::uintptr_t param1) {
    // Held during the callback, so close() never returns while a callback for that port runs.
    std::lock_guard lock(mutex_);
    // The map runs in handle order, so if a port is open twice the oldest started handle gets the
    // message. Returning right after the callback means a close() made inside it cannot upset this
    // loop.
    for (const auto& [handle, open] : open_) {
        if (open.key == key && open.started) {
            callback_(handle, msg, param1);
            return true;
        }
    }
    return false;
}

bool VirtualMidiIn::sendShort(int key, int status, int data1, int data2) {
    // Packs the bytes with status lowest: 0x90, 60 and 100 become 0x643C90.
    return send(key, kMimData, std::uintptr_t(status & 0xFF) | std::uintptr_t(data1 & 0xFF) << 8 | std::uintptr_t(data2 & 0xFF) << 16);
}

std::vector<std::string> VirtualMidiIn::takeCalls() {
    std::lock_guard lock(mutex_);
    // Leaves the log empty, so the next call returns just what was recorded in between.
    return std::exchange(calls_, {});
}

int VirtualMidiIn::openCount() const {
    std::lock_guard lock(mutex_);
    return int(open_.size());
}

// Takes no lock itself; callers already hold mutex_.
void VirtualMidiIn::record(const char* what, const std::string& name) {
    std::string line(what);
    line.append(name);
    calls_.push_back(std::move(line));
}

std::string VirtualMidiIn::nameOf(int key) const {
    for (const auto& p : ports_) {
        if (p.key == key) return std::string(p.name.begin(), p.name.end());  // test names are ASCII
    }
    return std::to_string(key);
}

}  // namespace tavrix::platform
