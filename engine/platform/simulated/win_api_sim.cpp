// Free functions and constants of the Windows API stand-in.

#include "platform/simulated/sim_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform_services.h"

// Answers Windows API calls from the simulator's state instead of the operating system. Calls that
// touch shared state fetch the current Sim::State and hold its mutex; those that acquire something
// first report to State::enter and give up when it returns a failure, while the matching release
// calls ignore that result and still do their work. COM apartments, timer requests, registry keys
// and thread registrations are counted in State, and events are kept in a set that decides which
// handles are valid. Sleeping, waiting and tick counts use the simulator's clock. The two text
// conversions at the end touch no shared state.
const GUID KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const CLSID CLSID_MMDeviceEnumerator = {0x7a5e0100, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
const KNOWNFOLDERID FOLDERID_LocalAppData = {0x7a5e0200, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
// Both property keys share one format id and differ only in the number after it, 14 against 2, so
// a lookup has to compare that number as well as the GUID.
const PROPERTYKEY PKEY_Device_FriendlyName = {{0x7a5e0300, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}}, 14};
const PROPERTYKEY PKEY_Device_ContainerId = {{0x7a5e0300, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}}, 2};

namespace winsim {

// Each use specialises iidOf for one interface. The second argument is added to the first GUID
// field, so IAudioClient with 7 gets 0x7a5e1007. The numbers must stay distinct, because
// IsEqualGUID has nothing else to tell two interfaces apart. The function-local static lets
// callers keep the returned reference.
#define TVX_SIM_IID(T, n)                                                            \
    template <> const IID& iidOf<T>() {                                              \
        static const IID id = {0x7a5e1000u + (n), 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}}; \
        return id;                                                                   \
    }
TVX_SIM_IID(IUnknown, 0)
TVX_SIM_IID(IPropertyStore, 1)
TVX_SIM_IID(IMMDevice, 2)
TVX_SIM_IID(IMMDeviceCollection, 3)
TVX_SIM_IID(IMMDeviceEnumerator, 4)
TVX_SIM_IID(IConnector, 5)
TVX_SIM_IID(IDeviceTopology, 6)
TVX_SIM_IID(IAudioClient, 7)
TVX_SIM_IID(IAudioCaptureClient, 8)
TVX_SIM_IID(IAudioRenderClient, 9)
TVX_SIM_IID(IAudioClock, 10)
#undef TVX_SIM_IID

namespace {

// Returns a reference, so callers change the apartment record in place. They must hold the state's
// mutex for as long as they use it.
ThreadApartment& apartmentOf(Sim::State& s) { return s.apartmentLocked(); }

// A thread that joined the virtual clock leaves it when it ends, also when the driver never
// reverts its multimedia registration (it may not, when the registration failed).
struct ClockExitGuard {
    // Shared ownership keeps the state and its mutex alive until the thread has ended, even if the
    // rest of the program has dropped them. Null means the thread has nothing to undo.
    std::shared_ptr<Sim::State> state;
    ~ClockExitGuard() {
        if (!state) return;
        std::lock_guard<std::mutex> lk(state->m);
        state->unregisterLocked();
    }
};
thread_local ClockExitGuard tlsClockExit;

// What an open HKEY points to. It holds its own copy of the driver names, so enumeration by index
// stays stable if the configured list changes while the key is open.
struct RegKey {
    std::vector<std::string> names;
};

}  // namespace

// Tells whether an object created by the calling thread belongs to the multithreaded apartment. A
// thread that never joined COM counts as well, provided some other thread keeps that apartment
// alive. The caller holds the mutex.
bool Sim::State::createsInMtaLocked() {
    const Apartment a = apartmentOf(*this).kind;
    return a == Apartment::Multithreaded || (a == Apartment::None && mtaThreads > 0);
}

int Sim::comObjectsOrphaned() {
    std::lock_guard<std::mutex> lk(state_->m);
    return state_->orphanedMtaObjects;
}

// Puts the calling thread into an apartment without going through CoInitializeEx. The old
// membership is taken out of mtaThreads before the new one is added, so setting Multithreaded
// twice leaves the total unchanged. Any nesting is lost: the count becomes 1, or 0 for None.
void Sim::setCallerApartment(Apartment a) {
    std::lock_guard<std::mutex> lk(state_->m);
    ThreadApartment& t = apartmentOf(*state_);
    if (t.kind == Apartment::Multithreaded) --state_->mtaThreads;
    t.kind = a;
    t.count = a == Apartment::None ? 0 : 1;
    if (a == Apartment::Multithreaded) ++state_->mtaThreads;
}

}  // namespace winsim

using winsim::Apartment;
using Lock = std::lock_guard<std::mutex>;

// Nested calls are counted per thread. The first returns S_OK with a count of 1, a second with the
// same mode returns S_FALSE with 2, and it then takes two CoUninitialize calls to leave. Asking
// for the other mode returns RPC_E_CHANGED_MODE and adds nothing, so that call must not be paired
// with a CoUninitialize.
HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
    auto s = winsim::currentState();
    Lock lk(s->m);
    if (HRESULT hr = s->enter("CoInitializeEx", nullptr, std::to_string(coInit)); FAILED(hr)) return hr;
    auto& t = winsim::apartmentOf(*s);
    const Apartment want = (coInit & COINIT_APARTMENTTHREADED) ? Apartment::SingleThreaded : Apartment::Multithreaded;
    if (t.kind == Apartment::None) {
        t.kind = want;
        t.count = 1;
        if (want == Apartment::Multithreaded) ++s->mtaThreads;
        return S_OK;
    }
    if (t.kind != want) return RPC_E_CHANGED_MODE;
    ++t.count;
    return S_FALSE;
}

void CoUninitialize() {
    auto s = winsim::currentState();
    Lock lk(s->m);
    s->enter("CoUninitialize", nullptr);
    auto& t = winsim::apartmentOf(*s);
    // An unmatched call changes nothing, which keeps the count from going negative.
    if (t.count <= 0) return;
    if (--t.count == 0) {
        // The order of the tests matters: mtaThreads drops only for a multithreaded member. When
        // it reaches zero the apartment is gone, and the objects still alive in it are added to
        // the orphan total that comObjectsOrphaned reports.
        if (t.kind == Apartment::Multithreaded && --s->mtaThreads == 0) s->orphanedMtaObjects += s->liveMtaObjects;
        t.kind = Apartment::None;
    }
}

// The checks run under the lock in an inner block, which ends before newEnumerator is called. The
// output pointer is cleared before the later checks, so a caller sees null when one of them fails.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown*, DWORD, REFIID riid, LPVOID* object) {
    auto s = winsim::currentState();
    {
        Lock lk(s->m);
        if (HRESULT hr = s->enter("CoCreateInstance", nullptr); FAILED(hr)) return hr;
        if (!object) return E_POINTER;
        *object = nullptr;
        // A thread outside COM may still use the process's multithreaded apartment when one exists.
        if (winsim::apartmentOf(*s).kind == Apartment::None && s->mtaThreads == 0) return CO_E_NOTINITIALIZED;
        if (!IsEqualGUID(clsid, CLSID_MMDeviceEnumerator)) return REGDB_E_CLASSNOTREG;
        if (!IsEqualGUID(riid, winsim::iidOf<IMMDeviceEnumerator>())) return E_NOINTERFACE;
    }
    *object = winsim::newEnumerator(s);
    return S_OK;
}

LPVOID CoTaskMemAlloc(size_t bytes) {
    auto s = winsim::currentState();
    Lock lk(s->m);
    if (FAILED(s->enter("CoTaskMemAlloc", nullptr))) return nullptr;
    return s->taskAlloc(bytes);
}

void CoTaskMemFree(LPVOID memory) {
    if (!memory) return;
    auto s = winsim::currentState();
    Lock lk(s->m);
    // Frees without reporting to State::enter, so a release can't be made to fail.
    s->taskFree(memory);
}

void PropVariantInit(PROPVARIANT* value) {
    if (value) std::memset(value, 0, sizeof(*value));
}

// Frees only what the variant owns, a wide string or a GUID, then zeroes it so that a second clear
// finds nothing to free. No lock is taken here because CoTaskMemFree takes it, and a std::mutex
// can't be locked twice by one thread.
HRESULT PropVariantClear(PROPVARIANT* value) {
    if (!value) return S_OK;
    if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
    if (value->vt == VT_CLSID) CoTaskMemFree(value->puuid);
    std::memset(value, 0, sizeof(*value));
    return S_OK;
}

void Sleep(DWORD milliseconds) { winsim::Sim::current().sleepMs(milliseconds); }

// Nanoseconds are cut down to whole milliseconds: 1,999,999 ns gives 1.
UINT64 GetTickCount64() { return static_cast<UINT64>(winsim::Sim::current().nowNs() / 1000000); }

void GetLocalTime(SYSTEMTIME* time) {
    if (time) *time = winsim::Sim::current().localTime();
}

// Text may arrive in pieces, so it is gathered in debugPartial and only complete lines are
// recorded. After "a\nb" the line "a" is stored and "b" waits for its newline. Echoing to stderr
// happens at once and doesn't depend on recording.
void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    auto s = winsim::currentState();
    Lock lk(s->m);
    if (s->echoDebug) std::fputs(text, stderr);
    if (!s->recording) return;
    s->debugPartial += text;
    size_t nl;
    while ((nl = s->debugPartial.find('\n')) != std::string::npos) {
        s->debugLines.push_back(s->debugPartial.substr(0, nl));
        s->debugPartial.erase(0, nl + 1);
    }
}

// Constant, so callers learn of a failure from the return values alone.
DWORD GetLastError() { return 0; }

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
    auto s = winsim::currentState();
    Lock lk(s->m);
    if (FAILED(s->enter("CreateEventW", nullptr))) return nullptr;
    auto* e = new winsim::Event{manualReset != FALSE, initialState != FALSE};
    // Membership in this set is what makes a handle valid: SetEvent, CloseHandle and the waits
    // look the pointer up here before they dereference it.
    s->events.insert(e);
    return e;
}

BOOL SetEvent(HANDLE event) {
    auto s = winsim::currentState();
    Lock lk(s->m);
    auto* e = static_cast<winsim::Event*>(event);
    if (!s->events.count(e)) return FALSE;
    e->signalled = true;
    return TRUE;
}

// Erasing from the set first rejects unknown handles and a second close before anything is
// deleted. Event sources that signal this event are then detached, since they would otherwise keep
// a pointer to freed memory.
BOOL CloseHandle(HANDLE object) {
    auto s = winsim::currentState();
    Lock lk(s->m);
    s->enter("CloseHandle", nullptr);
    auto* e = static_cast<winsim::Event*>(object);
    if (!s->events.erase(e)) return FALSE;
    for (winsim::EventSource* src : s->eventSources)
        if (src->event == object) src->event = nullptr;
    delete e;
    return TRUE;
}

// Loops over three steps: let the watched sources signal what is due, take the first signalled
// event, or else wait until the next moment something can happen. Waiting for all handles is not
// supported and returns WAIT_FAILED, as do unknown handles and a count of zero.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    auto s = winsim::currentState();
    // A unique_lock rather than a lock_guard, because waitUntilLocked is handed the lock for the
    // time it waits.
    std::unique_lock<std::mutex> lk(s->m);
    if (FAILED(s->enter("WaitForMultipleObjects", nullptr, std::to_string(milliseconds)))) return WAIT_FAILED;
    if (!handles || count == 0 || count > MAXIMUM_WAIT_OBJECTS || waitAll) return WAIT_FAILED;
    for (DWORD i = 0; i < count; ++i)
        if (!s->events.count(static_cast<winsim::Event*>(handles[i]))) return WAIT_FAILED;
    // The clock counts nanoseconds, so a timeout of 5 ms adds 5,000,000. INFINITE becomes the
    // largest int64_t, which the check further down uses to recognise a wait with no end.
    const int64_t deadline = milliseconds == INFINITE ? INT64_MAX : s->nowLocked() + static_cast<int64_t>(milliseconds) * 1000000;
    auto watched = [&](HANDLE h) { return std::find(handles, handles + count, h) != handles + count; };
    for (;;) {
        // The handles stay valid while the lock is held; a close from another thread meanwhile fails the wait.
        for (DWORD i = 0; i < count; ++i)
            if (!s->events.count(static_cast<winsim::Event*>(handles[i]))) return WAIT_FAILED;
        // Sources must be polled before the events are read, or a signal due at this very moment
        // would be missed and could turn into a timeout.
        for (winsim::EventSource* src : s->eventSources)
            if (src->event && watched(src->event)) src->pollLocked();
        for (DWORD i = 0; i < count; ++i) {
            auto* e = static_cast<winsim::Event*>(handles[i]);
            if (e->signalled) {
                // An auto-reset event is consumed by the wait that sees it. With several events
                // signalled, the lowest index is returned and the others stay signalled for the
                // next call.
                if (!e->manualReset) e->signalled = false;
                return WAIT_OBJECT_0 + i;
            }
        }
        const int64_t now = s->nowLocked();
        // Tested after the events, so a timeout of 0 still picks up an event that is already
        // signalled.
        if (now >= deadline) return WAIT_TIMEOUT;
        int64_t next = deadline;
        for (winsim::EventSource* src : s->eventSources)
            if (src->event && watched(src->event)) next = std::min(next, src->nextSignalNsLocked());
        if (next == INT64_MAX) return WAIT_FAILED;  // would never return
        // At least one nanosecond ahead, so the loop moves forward even when a source names a time
        // that has already passed.
        s->waitUntilLocked(lk, std::max(next, now + 1));
    }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return WaitForMultipleObjects(1, &handle, FALSE, milliseconds); }

MMRESULT timeBeginPeriod(UINT period) {
    auto s = winsim::currentState();
    Lock lk(s->m);
    if (FAILED(s->enter("timeBeginPeriod", nullptr, std::to_string(period))) || period == 0) return TIMERR_NOCANDO;
    ++s->timerRequests;
    return TIMERR_NOERROR;
}

// Lowers the count whatever State::enter returns. A period of 0 is refused here as in
// timeBeginPeriod, so a refused pair leaves the count alone.
MMRESULT timeEndPeriod(UINT period) {
    auto s = winsim::currentState();
    Lock lk(s->m);
    s->enter("timeEndPeriod", nullptr, std::to_string(period));
    if (period == 0) return TIMERR_NOCANDO;
    --s->timerRequests;
    return TIMERR_NOERROR;
}

HANDLE AvSetMmThreadCharacteristicsW(LPCWSTR taskName, LPDWORD taskIndex) {
    auto s = winsim::currentState();
    Lock lk(s->m);
    s->registerLocked();  // the audio thread takes part in the virtual clock from here on
    // Set before the call can fail, so a thread whose registration is refused is still taken off
    // the clock when it ends.
    winsim::tlsClockExit.state = s;
    if (FAILED(s->enter("AvSetMmThreadCharacteristicsW", nullptr, taskName ? winsim::narrow(taskName) : ""))) return nullptr;
    if (taskIndex) *taskIndex = 1;
    ++s->mmcss;
    // Only the address matters: it gives a non-null handle, the same one for each successful call.
    static int token;
    return &token;
}

BOOL AvRevertMmThreadCharacteristics(HANDLE avrtHandle) {
    auto s = winsim::currentState();
    Lock lk(s->m);
    s->enter("AvRevertMmThreadCharacteristics", nullptr);
    // A null handle comes from a failed registration, which never raised the count, so it must not
    // lower it.
    if (avrtHandle) --s->mmcss;
    s->unregisterLocked();
    // Empties the guard so that the thread's end doesn't unregister a second time. The local
    // pointer s still holds the state, which the lock needs until this function returns.
    winsim::tlsClockExit.state.reset();
    return TRUE;
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    const char* v = name ? std::getenv(name) : nullptr;
    if (!v) return 0;
    const size_t len = std::strlen(v);
    // The result has two meanings. For the value "abc", a buffer of 3 is too small and 4 is
    // returned, the size needed with the terminator; a buffer of 4 is filled and 3 is returned,
    // the length without it.
    if (!buffer || size <= len) return static_cast<DWORD>(len + 1);
    std::memcpy(buffer, v, len + 1);
    return static_cast<DWORD>(len);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    auto s = winsim::currentState();
    Lock lk(s->m);
    if (HRESULT hr = s->enter("RegOpenKeyExA", nullptr, subKey ? subKey : ""); FAILED(hr)) return ERROR_FILE_NOT_FOUND;
    if (!result) return 87;  // ERROR_INVALID_PARAMETER
    // Only the ASIO key under the local machine root exists. An unset driver list looks like a
    // missing key, while a list that is set but empty opens and then enumerates nothing.
    if (key != HKEY_LOCAL_MACHINE || !subKey || std::string(subKey) != "SOFTWARE\\ASIO" || !s->asioDrivers)
        return ERROR_FILE_NOT_FOUND;
    *result = reinterpret_cast<HKEY>(new winsim::RegKey{*s->asioDrivers});
    s->live["HKEY"]++;
    return ERROR_SUCCESS;
}

// Callers raise index from 0 until ERROR_NO_MORE_ITEMS. nameLength carries the buffer size with
// room for the terminator on the way in and the length without it on the way out: a three-letter
// name needs 4 and reports 3.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPSTR, LPDWORD, void*) {
    if (!key || !name || !nameLength) return 87;
    auto* k = reinterpret_cast<winsim::RegKey*>(key);
    if (index >= k->names.size()) return ERROR_NO_MORE_ITEMS;
    const std::string& n = k->names[index];
    if (n.size() + 1 > *nameLength) return ERROR_MORE_DATA;
    std::memcpy(name, n.c_str(), n.size() + 1);
    *nameLength = static_cast<DWORD>(n.size());
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    if (!key) return 6;  // ERROR_INVALID_HANDLE
    auto s = winsim::currentState();
    Lock lk(s->m);
    delete reinterpret_cast<winsim::RegKey*>(key);
    s->live["HKEY"]--;
    return ERROR_SUCCESS;
}

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD, HANDLE, PWSTR* path) {
    if (!path) return E_POINTER;
    *path = nullptr;
    auto s = winsim::currentState();
    std::wstring root;
    {
        Lock lk(s->m);
        if (HRESULT hr = s->enter("SHGetKnownFolderPath", nullptr); FAILED(hr)) return hr;
        if (!IsEqualGUID(folderId, FOLDERID_LocalAppData)) return E_INVALIDARG;
        if (s->knownFolderRoot) {
            root = *s->knownFolderRoot;
        } else {
            // Local application data here is the XDG state folder.
            std::string dir;
            // A relative XDG_STATE_HOME is ignored, as the XDG specification asks, and HOME is
            // used instead.
            if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') {
                dir = x;
            } else if (const char* h = std::getenv("HOME"); h && *h) {
                dir = std::string(h) + "/.local/state";
            } else {
                return E_FAIL;
            }
            // Local application data always exists on Windows; a new user here may have no state
            // folder yet.
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            // This test decides, not the error from creating the folder: a folder that already
            // exists is fine, and a path that can't be made ends in E_FAIL.
            if (!std::filesystem::is_directory(dir, ec)) return E_FAIL;
            // Measures first, then converts into a string of that size. Strict decoding makes a
            // path that isn't UTF-8 fail, where replacement characters would name a different
            // folder. The explicit length leaves the terminator out of the count.
            const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, dir.c_str(), static_cast<int>(dir.size()), nullptr, 0);
            if (n <= 0) return E_FAIL;
            root.resize(static_cast<size_t>(n));
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, dir.c_str(), static_cast<int>(dir.size()), root.data(), n);
        }
        // Calls taskAlloc directly, since CoTaskMemAlloc would try to take the mutex already held
        // here. The caller releases the text with CoTaskMemFree.
        auto* p = static_cast<wchar_t*>(s->taskAlloc((root.size() + 1) * sizeof(wchar_t)));
        if (!p) return E_OUTOFMEMORY;
        std::wmemcpy(p, root.c_str(), root.size() + 1);
        *path = p;
    }
    return S_OK;
}

// Treats each wchar_t as one whole code point, so surrogates count as invalid instead of being
// paired. Invalid values fail under WC_ERR_INVALID_CHARS and become U+FFFD otherwise. A multiSize
// of 0 asks for the byte count only.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multi, int multiSize, LPCSTR,
                        BOOL* usedDefaultChar) {
    if (codePage != CP_UTF8 || !wide || multiSize < 0) return 0;
    if (usedDefaultChar) *usedDefaultChar = FALSE;
    // A negative count means the text is terminated, and the terminator is converted and counted
    // too.
    const size_t n = wideCount < 0 ? std::wcslen(wide) + 1 : static_cast<size_t>(wideCount);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = static_cast<uint32_t>(wide[i]);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            if (flags & WC_ERR_INVALID_CHARS) return 0;
            cp = 0xFFFD;
        }
        tavrix::platform::appendUtf8(out, cp);
    }
    if (multiSize == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(multiSize)) return 0;  // ERROR_INSUFFICIENT_BUFFER
    std::memcpy(multi, out.data(), out.size());
    return static_cast<int>(out.size());
}

// Decodes UTF-8 into one wchar_t per code point, without surrogate pairs. The bytes C3 A9 give 3
// from the lead byte, then 3 * 64 + 0x29 = 0xE9. A wideSize of 0 asks for the length only, and a
// buffer that is too small is left untouched.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multi, int multiCount, LPWSTR wide, int wideSize) {
    if (codePage != CP_UTF8 || !multi || wideSize < 0) return 0;
    const size_t n = multiCount < 0 ? std::strlen(multi) + 1 : static_cast<size_t>(multiCount);
    std::wstring out;
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(multi[i]);
        uint32_t cp = 0;
        int extra = 0;
        if (c < 0x80) cp = c;
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else extra = -1;
        // A sequence whose last byte would lie beyond the input is bad, which keeps the loop below
        // from reading past the end.
        bool bad = extra < 0 || i + static_cast<size_t>(extra) >= n + (extra == 0 ? 1 : 0);
        if (!bad) {
            for (int k = 1; k <= extra; ++k) {
                const unsigned char cc = static_cast<unsigned char>(multi[i + static_cast<size_t>(k)]);
                if ((cc & 0xC0) != 0x80) {
                    bad = true;
                    break;
                }
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        // Smallest code point allowed for each number of continuation bytes. C0 80 decodes to 0,
        // below the 0x80 that one extra byte requires, so this overlong form is rejected.
        static const uint32_t minFor[4] = {0, 0x80, 0x800, 0x10000};
        if (!bad && (cp < minFor[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) bad = true;
        if (bad) {
            if (flags & MB_ERR_INVALID_CHARS) return 0;
            out.push_back(static_cast<wchar_t>(0xFFFD));
            // Skips a single byte, not the whole sequence, so a valid character after a broken
            // lead byte survives: E2 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += static_cast<size_t>(extra) + 1;
    }
    if (wideSize == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(wideSize)) return 0;
    std::wmemcpy(wide, out.data(), out.size());
    return static_cast<int>(out.size());
}
