/*
 * Wraps the Windows multimedia calls for MIDI input and joysticks behind the two platform
 * interfaces. load() resolves the functions by name and must succeed before devices are opened or
 * read. Incoming MIDI messages reach midiInProc, which forwards them to the callback that open()
 * stored under callbackMutex. System result codes are passed on unchanged, with 0 meaning success.
 */
#include "core/platform/windows/winmm_inputs.h"

#include <mmsystem.h>

#include <cstring>

namespace tavrix::platform {
namespace {

// Two 2-byte ids, a 4-byte version, 32 two-byte characters and a 4-byte field make 2 + 2 + 4 + 64
// + 4 = 76, which puts the name at byte 8.
static_assert(sizeof(MIDIINCAPSW) == 76, "the caps record the port names are read from");
static_assert(offsetof(MIDIINCAPSW, szPname) == 8);
// 13 DWORDs of 4 bytes, the layout getPosEx() indexes by word.
static_assert(sizeof(JOYINFOEX) == 52);
static_assert(sizeof(JOYCAPSW) == 728);
static_assert(offsetof(JOYCAPSW, szPname) == 4);

constexpr DWORD kCallbackFunction = 0x30000;  // CALLBACK_FUNCTION
constexpr DWORD kJoyReturnAll = 255;          // JOY_RETURNALL

// One callback serves every port; the instance word stays 0, as the system passes it back
// unchanged, so the current back end is reached through this slot.
std::mutex callbackMutex;
MidiInCallback* currentCallback = nullptr;

void CALLBACK midiInProc(HMIDIIN handle, UINT msg, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
    // Held while the callback runs, so the slot cannot change under it. The mutex is not
    // recursive: the callback must not call open() or destroy the back end.
    std::lock_guard lock(callbackMutex);
    if (currentCallback != nullptr && *currentCallback) {
        (*currentCallback)(reinterpret_cast<MidiInHandle>(handle), msg, param1);
    }
}

// Call it straight after the failing system call, as a later one may overwrite the error code.
std::string lastErrorText(const char* what) {
    return std::string(what) + " (erro " + std::to_string(GetLastError()) + ")";
}

template <typename Fn>
bool bind(HMODULE library, const char* name, Fn& out, std::string& error) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (out == nullptr) error = lastErrorText(name);
    return out != nullptr;
}

void copyName(const WCHAR* source, std::array<char16_t, 32>& name) {
    // Copies all 32 characters without stopping at the terminator, so the source must be at least
    // that long.
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char16_t>(source[i]);
}

MidiInCallback sharedCallback;

}  // namespace

WinmmMidiIn::~WinmmMidiIn() {
    // Waits for a running callback to finish; messages that arrive later find an empty slot and
    // are dropped.
    std::lock_guard lock(callbackMutex);
    currentCallback = nullptr;
}

bool WinmmMidiIn::load(std::string& error) {
    if (library_ != nullptr) return true;
    HMODULE library = LoadLibraryW(L"winmm.dll");
    if (library == nullptr) {
        error = lastErrorText("winmm.dll");
        return false;
    }
    // Stops at the first missing function, so error names that one.
    if (!bind(library, "midiInGetNumDevs", getNumDevs_, error) || !bind(library, "midiInGetDevCapsW", getDevCaps_, error) ||
        !bind(library, "midiInOpen", open_, error) || !bind(library, "midiInStart", start_, error) ||
        !bind(library, "midiInStop", stop_, error) || !bind(library, "midiInClose", close_, error)) {
        FreeLibrary(library);
        return false;
    }
    // Set only once every function is bound, so a failed load() can be tried again.
    library_ = library;
    return true;
}

unsigned WinmmMidiIn::numDevs() { return getNumDevs_ != nullptr ? getNumDevs_() : 0; }

unsigned WinmmMidiIn::devCaps(unsigned id, PortName& name) {
    MIDIINCAPSW caps;
    std::memset(&caps, 0, sizeof caps);
    const UINT r = getDevCaps_(id, &caps, sizeof caps);
    if (r != 0) return r;
    copyName(caps.szPname, name);
    return 0;
}

unsigned WinmmMidiIn::open(MidiInHandle& out, unsigned id, const MidiInCallback& callback) {
    {
        // The callback is in place before the device opens, so the first message finds it. The
        // lock ends before open_ because midiInOpen reports the opening through midiInProc, which
        // takes the same mutex.
        std::lock_guard lock(callbackMutex);
        sharedCallback = callback;
        currentCallback = &sharedCallback;
    }
    void* handle = nullptr;
    const UINT r = open_(&handle, id, reinterpret_cast<DWORD_PTR>(&midiInProc), 0, kCallbackFunction);
    if (r != 0) return r;
    out = reinterpret_cast<MidiInHandle>(handle);
    return 0;
}

void WinmmMidiIn::start(MidiInHandle handle) { start_(reinterpret_cast<void*>(handle)); }
void WinmmMidiIn::stop(MidiInHandle handle) { stop_(reinterpret_cast<void*>(handle)); }
void WinmmMidiIn::close(MidiInHandle handle) { close_(reinterpret_cast<void*>(handle)); }

WinmmGameController::~WinmmGameController() = default;

bool WinmmGameController::load(std::string& error) {
    if (library_ != nullptr) return true;
    HMODULE library = LoadLibraryW(L"winmm.dll");
    if (library == nullptr) {
        error = lastErrorText("winmm.dll");
        return false;
    }
    if (!bind(library, "joyGetPosEx", getPosEx_, error) || !bind(library, "joyGetDevCapsW", getDevCaps_, error)) {
        FreeLibrary(library);
        return false;
    }
    library_ = library;
    return true;
}

// Works in the member buffer info_ without a lock, so calls on one object must not overlap.
unsigned WinmmGameController::getPosEx(unsigned id, JoyPosition& out) {
    DWORD words[13];
    std::memset(words, 0, sizeof words);
    std::memcpy(words, info_, sizeof info_);
    // joyGetPosEx needs the record's size and the wanted fields filled in before the call.
    words[0] = sizeof info_;
    words[1] = kJoyReturnAll;
    std::memcpy(info_, words, sizeof info_);
    const UINT r = getPosEx_(id, info_);
    if (r != 0) return r;
    std::memcpy(words, info_, sizeof info_);
    // Words 2 to 7 are the X, Y, Z, R, U and V positions and word 8 is the button mask. A failed
    // read has already returned, leaving out as it was.
    for (size_t i = 0; i < 6; ++i) out.axes[i] = words[2 + i];
    out.buttons = words[8];
    return 0;
}

unsigned WinmmGameController::getDevCaps(unsigned id, ControllerName& name) {
    JOYCAPSW caps;
    std::memset(&caps, 0, sizeof caps);
    const UINT r = getDevCaps_(id, &caps, sizeof caps);
    if (r != 0) return r;
    copyName(caps.szPname, name);
    return 0;
}

}  // namespace tavrix::platform
