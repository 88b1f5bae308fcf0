/*
 * Runs the simulated system behind the Windows calls: clock, endpoints, fault rules and resource
 * counts. These live in a State guarded by its mutex m; methods ending in Locked, and also enter,
 * find, taskAlloc and taskFree, expect the caller to hold it. Virtual time moves only when all
 * registered threads are blocked, and then jumps to the earliest deadline; real time follows the
 * steady clock multiplied by speed. Constructing a Sim installs it over the previous one and
 * destroying it brings that one back, while current() creates a default system when none is
 * installed.
 */
#include "platform/simulated/sim.h"

#include "platform/simulated/sim_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace winsim {
namespace {

// Guards gInstalled. It is taken apart from State::m: the Sim constructor and destructor let go of
// one before they lock the other.
std::mutex gInstallMutex;
Sim* gInstalled = nullptr;
// Numbers both systems and threads. It is incremented before use, so 0 is not handed out and can
// mean none.
std::atomic<uint64_t> gGenerations{0};
// The generation of the system this thread takes part in the clock of (0: none).
thread_local uint64_t tlsRegistered = 0;

SYSTEMTIME realLocalTime() {
    const auto nowTp = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(nowTp);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Taken from the same time point as the whole seconds; a second clock reading could fall in
    // the next second and not match.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(nowTp.time_since_epoch()).count() % 1000;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
}

// base + ms, computed as calendar arithmetic (no time zone involved).
SYSTEMTIME addMs(const SYSTEMTIME& base, int64_t ms) {
    std::tm tm{};
    tm.tm_year = base.wYear - 1900;
    tm.tm_mon = base.wMonth - 1;
    tm.tm_mday = base.wDay;
    tm.tm_hour = base.wHour;
    tm.tm_min = base.wMinute;
    tm.tm_sec = base.wSecond;
    // Adding in milliseconds lets the calendar functions do the carrying: 23:59:59.900 plus 200 ms
    // becomes 00:00:00.100 of the next day, weekday included. ms may be negative, as
    // setLocalTimeBase passes it.
    const int64_t totalMs = static_cast<int64_t>(timegm(&tm)) * 1000 + base.wMilliseconds + ms;
    const std::time_t t = static_cast<std::time_t>(totalMs / 1000);
    std::tm out{};
    gmtime_r(&t, &out);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(out.tm_year + 1900);
    st.wMonth = static_cast<WORD>(out.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(out.tm_wday);
    st.wDay = static_cast<WORD>(out.tm_mday);
    st.wHour = static_cast<WORD>(out.tm_hour);
    st.wMinute = static_cast<WORD>(out.tm_min);
    st.wSecond = static_cast<WORD>(out.tm_sec);
    st.wMilliseconds = static_cast<WORD>(totalMs % 1000);
    return st;
}

// Channel count of a default endpoint: a whole number from 1 to 32 (what one interface offers the
// Stage Desk), else the stereo default, said once on standard error.
WORD channelsFromEnvironment(const char* variable) {
    constexpr WORD kDefault = 2;
    const char* text = std::getenv(variable);
    if (!text || !*text) return kDefault;
    unsigned value = 0;
    // The length limit also keeps value small: "16" gives 1, then 1 * 10 + 6 = 16, while "100" is
    // refused before a digit is read.
    bool ok = std::strlen(text) <= 2;
    for (const char* c = text; ok && *c; ++c) {
        ok = *c >= '0' && *c <= '9';
        value = value * 10 + static_cast<unsigned>(*c - '0');
    }
    if (!ok || value < 1 || value > 32) {
        std::fprintf(stderr, "[winsim] %s=\"%s\" is not a channel count from 1 to 32; using %u\n", variable, text,
                     static_cast<unsigned>(kDefault));
        return kDefault;
    }
    return static_cast<WORD>(value);
}

// Friendly name of a default endpoint from UTF-8 text. Control characters would break the driver's
// tab- and line-separated device lists, so such a name (or one that is not UTF-8) keeps the default.
std::wstring nameFromEnvironment(const char* variable, const std::wstring& fallback) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return fallback;
    // The conversion takes an int, so the length is capped before the cast.
    const int length = static_cast<int>(std::min<size_t>(std::strlen(text), INT_MAX));
    // The first call only measures and the second fills exactly n characters. Invalid UTF-8 makes
    // the first return 0, which leaves the name empty and ok false.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
    std::wstring name(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    bool ok = n > 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, name.data(), n) == n;
    for (wchar_t c : name) ok = ok && c >= 0x20 && c != 0x7F;
    if (!ok) {
        std::fprintf(stderr, "[winsim] %s is not UTF-8 text without control characters; using \"%s\"\n", variable,
                     narrow(fallback).c_str());
        return fallback;
    }
    return name;
}

}  // namespace

// For messages and lookup keys only, since characters beyond ASCII become '?' and cannot be
// recovered.
std::string narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return s;
}

// Wraps a function of channel and absolute frame number as a source, so the signal does not depend
// on how reads are split into packets.
std::shared_ptr<CaptureSource> functionSource(std::function<float(uint32_t, uint64_t)> value) {
    struct FnSource : CaptureSource {
        std::function<float(uint32_t, uint64_t)> fn;
        void fill(float* out, uint32_t frames, uint32_t channels, uint64_t frameIndex) override {
            // Samples are interleaved: with 2 channels, frame 2 of channel 1 lands at 2 * 2 + 1 =
            // 5.
            for (uint32_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < channels; ++c) out[i * channels + c] = fn(c, frameIndex + i);
        }
    };
    auto s = std::make_shared<FnSource>();
    s->fn = std::move(value);
    return s;
}

// ---------------------------------------------------------------------------------------------
// State

int64_t Sim::State::nowLocked() {
    if (clock == Sim::Clock::Virtual) return now;
    const auto d = std::chrono::steady_clock::now() - realOrigin;
    // At speed 4, 250 ms of real time count as one simulated second.
    return static_cast<int64_t>(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) * speed);
}

uint64_t Sim::State::nextGeneration() { return ++gGenerations; }

// The system may reuse a thread id after its thread has ended, so the id is paired with a number
// drawn once per thread, which keeps keys of different threads distinct.
ThreadKey currentThreadKey() {
    thread_local const uint64_t generation = ++gGenerations;
    return ThreadKey{std::this_thread::get_id(), generation};
}

bool Sim::State::isRegisteredHere() const { return tlsRegistered == generation; }

// Makes the calling thread one that virtual time waits for. Repeating it changes nothing, so the
// count stays one per thread. The notify wakes an advance() that is waiting for enough threads.
void Sim::State::registerLocked() {
    if (tlsRegistered == generation) return;
    tlsRegistered = generation;
    ++registered;
    cv.notify_all();
}

void Sim::State::unregisterLocked() {
    if (tlsRegistered != generation) return;
    tlsRegistered = 0;
    --registered;
    // With one thread fewer to wait for, the remaining ones may now all be blocked, and nobody
    // else would move the clock.
    tryAdvanceLocked();
}

// Moves virtual time when no registered thread can still run. With two threads waiting for 10 ms
// and 15 ms, time jumps to 10 ms and only the first is released; the step to 15 ms has to wait
// until that thread blocks again or unregisters.
void Sim::State::tryAdvanceLocked() {
    if (clock != Sim::Clock::Virtual) return;
    if (registered <= 0 || blocked < registered) return;
    int64_t next = INT64_MAX;
    for (Waiter* w : waiters)
        if (!w->released) next = std::min(next, w->deadline);
    // Only waits without a deadline are left, as blocking() makes them, so there is no time to
    // jump to.
    if (next == INT64_MAX) return;
    // A deadline already passed releases its waiter without moving the clock back.
    if (next > now) now = next;
    for (Waiter* w : waiters) {
        if (!w->released && w->deadline <= now) {
            w->released = true;
            // Counted down here and not by the woken thread: until that thread gets to run it
            // would still look blocked, and another call could move time past it.
            --blocked;
        }
    }
    cv.notify_all();
}

// Blocks the calling thread until virtual time reaches the deadline. An unregistered thread joins
// the clock for the length of the wait, so that its blocking is counted against a matching
// registration.
void Sim::State::sleepUntilLocked(std::unique_lock<std::mutex>& lk, int64_t deadline) {
    const bool temporary = tlsRegistered != generation;
    if (temporary) registerLocked();
    // Lives on this stack while waiters holds its address, so it must be erased before the
    // function returns.
    Waiter w{deadline};
    waiters.push_back(&w);
    ++blocked;
    // This may be the last thread to block, in which case nobody else would move the clock; the
    // wait below then ends at once if its own deadline was the earliest.
    tryAdvanceLocked();
    cv.wait(lk, [&] { return w.released; });
    waiters.erase(std::find(waiters.begin(), waiters.end(), &w));
    if (temporary) unregisterLocked();
}

void Sim::State::waitUntilLocked(std::unique_lock<std::mutex>& lk, int64_t deadline) {
    if (clock == Sim::Clock::Virtual) {
        sleepUntilLocked(lk, deadline);
        return;
    }
    const int64_t wait = deadline - nowLocked();
    if (wait <= 0) return;
    // The mutex is free during the sleep, so callers must expect shared state to have changed when
    // this returns.
    lk.unlock();
    // Simulated time is turned back into real time: 10 ms at speed 2 is a sleep of 5 ms.
    std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(wait) / speed)));
    lk.lock();
}

void Sim::State::signalLocked(HANDLE event) {
    auto* e = static_cast<Event*>(event);
    // The pointer is looked up before it is followed, so a null, closed or foreign handle is
    // ignored.
    if (e && events.count(e)) e->signalled = true;
}

// Common entry of the simulated calls: records the call, counts it, then returns the result of the
// first fault rule that matches, or S_OK. A caller must return a failure at once, before it
// changes anything.
HRESULT Sim::State::enter(const char* method, const Endpoint* ep, const std::string& args) {
    const std::wstring id = ep ? ep->spec.id : std::wstring();
    // The limit bounds the memory of a long run; calls beyond it are still counted and can still
    // fail by rule.
    if (recording && traceLog.size() < 400000)
        traceLog.push_back({nowLocked(), method, id, args, initialisedClients, static_cast<int>(events.size())});
    const int anyCount = ++callCounts[method];
    // Counted per method and also per method and endpoint, so a rule for one endpoint is not
    // shifted by calls on another. A call without an endpoint has only the overall count.
    const int epCount = ep ? ++callCounts[std::string(method) + "|" + narrow(id)] : anyCount;
    const int64_t nowMs = nowLocked() / 1000000;
    for (const FaultRule& r : faults) {
        if (r.method != method) continue;
        if (!r.endpoint.empty() && r.endpoint != id) continue;
        const int n = r.endpoint.empty() ? anyCount : epCount;
        // Calls count from 1 and both ends are included: firstCall 3 with lastCall 4 hits the
        // third and fourth call.
        if (n < r.firstCall || n > r.lastCall) continue;
        // A negative fromMs means no time limit. Otherwise both the call range and the time must
        // fit.
        if (r.fromMs >= 0 && nowMs < r.fromMs) continue;
        return r.hr;
    }
    return S_OK;
}

// Skips removed endpoints, so an id added again after a removal finds the new entry. Null when
// there is none.
std::shared_ptr<Endpoint> Sim::State::find(const std::wstring& id) {
    for (auto& e : endpoints)
        if (e->spec.id == id && !e->removed) return e;
    return nullptr;
}

// Asks for at least one byte, so null means failure even for size 0. Each block is entered in
// taskMem, which is how leaks are counted and wrong frees noticed.
void* Sim::State::taskAlloc(size_t bytes) {
    void* p = std::calloc(1, bytes ? bytes : 1);
    if (p) taskMem[p] = bytes;
    return p;
}

void Sim::State::taskFree(void* p) {
    if (!p) return;
    auto it = taskMem.find(p);
    if (it == taskMem.end()) {
        // Stops the process, so a double free or a pointer from another allocator shows at the
        // call that made it.
        std::fprintf(stderr, "[winsim] CoTaskMemFree of unknown block %p\n", p);
        std::abort();
    }
    taskMem.erase(it);
    std::free(p);
}

std::shared_ptr<Sim::State> currentState() {
    // Taken under the install lock: the log's writer thread calls in at any time, also while a
    // test destroys its system.
    {
        std::lock_guard<std::mutex> g(gInstallMutex);
        if (gInstalled) return gInstalled->state_ptr();
    }
    // Called after the lock is released, because current() takes the same mutex.
    return Sim::current().state_ptr();
}

// ---------------------------------------------------------------------------------------------
// Sim

Sim::Sim(Clock clock, double speed) : state_(std::make_shared<State>()) {
    state_->clock = clock;
    // speed multiplies the clock and divides the sleeps, so zero or less falls back to 1.
    state_->speed = speed > 0 ? speed : 1.0;
    state_->localBase = realLocalTime();
    {
        std::lock_guard<std::mutex> lk(state_->m);
        // The creating thread takes part from the start, so virtual time stands still while it
        // sets things up and moves only when it waits.
        state_->registerLocked();
    }
    std::lock_guard<std::mutex> g(gInstallMutex);
    previous_ = gInstalled;
    gInstalled = this;
}

Sim::~Sim() {
    {
        std::lock_guard<std::mutex> lk(state_->m);
        // Has an effect only when the destroying thread is registered here; threads still waiting
        // may then be released.
        state_->unregisterLocked();
        for (auto& e : state_->endpoints)
            if (e->sink) e->sink->flush();
    }
    std::lock_guard<std::mutex> g(gInstallMutex);
    // Only the system on top puts its predecessor back, so nested systems are to be destroyed in
    // the reverse order of their construction.
    if (gInstalled == this) gInstalled = previous_;
}

Sim& Sim::current() {
    {
        std::lock_guard<std::mutex> g(gInstallMutex);
        if (gInstalled) return *gInstalled;
    }
    // The default system lives until the process ends and runs in real time.
    static std::once_flag once;
    // Runs without the install lock, because the Sim constructor takes it itself. Threads arriving
    // together wait here until the endpoints are in place.
    std::call_once(once, [] {
        double speed = 1.0;
        if (const char* s = std::getenv("TAVRIX_SIM_SPEED")) {
            char* end = nullptr;
            const double v = std::strtod(s, &end);
            // end differs from s only if a number was read, so text, zero and negative values keep
            // speed 1.
            if (end != s && v > 0) speed = v;
        }
        Sim* sim = new Sim(Clock::RealTime, speed);  // installs itself
        sim->addDefaultSystem();
    });
    std::lock_guard<std::mutex> g(gInstallMutex);
    return *gInstalled;
}

void Sim::addDefaultSystem() {
    {
        std::lock_guard<std::mutex> lk(state_->m);
        // Calls are then not added to the trace, while call counts and fault rules go on working.
        state_->recording = false;
    }
    EndpointSpec cap;
    cap.id = L"{0.0.1.00000000}.{7a5e51a0-0000-4000-8000-000000000001}";
    cap.flow = eCapture;
    cap.friendlyName = nameFromEnvironment("TAVRIX_SIM_CAPTURE_NAME", L"Entrada simulada (Tavrix)");
    cap.channels = channelsFromEnvironment("TAVRIX_SIM_CAPTURE_CHANNELS");
    const char* paced = std::getenv("TAVRIX_SIM_CAPTURE_PACED");
    cap.pacedCapture = paced && std::string(paced) == "1";
    EndpointSpec ren;
    ren.id = L"{0.0.0.00000000}.{7a5e51a0-0000-4000-8000-000000000002}";
    ren.flow = eRender;
    ren.friendlyName = nameFromEnvironment("TAVRIX_SIM_RENDER_NAME", L"Saida simulada (Tavrix)");
    ren.channels = channelsFromEnvironment("TAVRIX_SIM_RENDER_CHANNELS");
    // One interface with both sides, which also takes the integer formats in exclusive mode.
    cap.containerId = ren.containerId = GUID{0x7a5e0400, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
    for (EndpointSpec* e : {&cap, &ren})
        e->exclusiveFormats = {{48000, 24, 24}, {48000, 32, 24}, {48000, 32, 32}, {48000, 16, 16}};
    // The endpoints must exist before the source and sink are set below, since those look them up
    // by id and ignore an unknown one.
    addEndpoint(cap);
    addEndpoint(ren);
    setDefault(eCapture, cap.id);
    setDefault(eRender, ren.id);

    if (const char* in = std::getenv("TAVRIX_SIM_CAPTURE_WAV"); in && *in) {
        WavData data;
        std::string error;
        // A file that cannot be read or has another sample rate is only reported: there is no
        // resampling, and the device still starts, without a source.
        if (!readWav(in, data, error)) {
            std::fprintf(stderr, "[winsim] TAVRIX_SIM_CAPTURE_WAV: %s; capturing silence\n", error.c_str());
        } else if (data.sampleRate != cap.sampleRate) {
            std::fprintf(stderr, "[winsim] TAVRIX_SIM_CAPTURE_WAV: %u Hz, the simulated device runs at %u Hz; capturing silence\n",
                         data.sampleRate, cap.sampleRate);
        } else {
            // A mono file feeds every device channel, so the guitar is there whichever input is
            // chosen; otherwise channel for channel, and device channels beyond the file's are silent.
            std::vector<int> map(cap.channels);
            for (size_t c = 0; c < map.size(); ++c) map[c] = data.channels == 1 ? 0 : static_cast<int>(c);
            const char* loop = std::getenv("TAVRIX_SIM_CAPTURE_LOOP");
            setCaptureSource(cap.id, std::make_shared<WavSource>(std::move(data), map, loop && std::string(loop) == "1"));
        }
    }
    if (const char* out = std::getenv("TAVRIX_SIM_RENDER_WAV"); out && *out)
        setRenderSink(ren.id, std::make_shared<WavSink>(out, false));
}

int64_t Sim::nowNs() {
    std::lock_guard<std::mutex> lk(state_->m);
    return state_->nowLocked();
}

void Sim::sleepMs(uint32_t ms) {
    State& s = *state_;
    std::unique_lock<std::mutex> lk(s.m);
    // Counted by the exact argument and before the wait, so sleepCalls() also sees sleeps still in
    // progress.
    ++s.sleeps[ms];
    if (s.clock == Clock::RealTime) {
        lk.unlock();
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms / s.speed));
        return;
    }
    s.sleepUntilLocked(lk, s.now + static_cast<int64_t>(ms) * 1000000);
}

void Sim::sleepNs(int64_t ns) {
    State& s = *state_;
    std::unique_lock<std::mutex> lk(s.m);
    // A negative duration counts as zero. Unlike sleepMs, this does not enter the sleep counts.
    s.waitUntilLocked(lk, s.nowLocked() + std::max<int64_t>(ns, 0));
}

// Lets the simulation run for ms of simulated time, during which other threads meet their
// deadlines in order. 2.5 ms is 2500000 ns; in real-time mode it is only a scaled sleep.
void Sim::advance(double ms, int minThreads) {
    State& s = *state_;
    std::unique_lock<std::mutex> lk(s.m);
    if (s.clock == Clock::RealTime) {
        lk.unlock();
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms / s.speed));
        return;
    }
    // Threads just started may not have registered yet, and time would pass without them. The wait
    // takes at most ten real seconds and then goes on regardless; a caller that is already
    // registered is included in the count.
    if (minThreads > 0)
        s.cv.wait_for(lk, std::chrono::seconds(10), [&] { return s.registered >= minThreads; });
    // Stays in force after the return, unlike the temporary registration of a sleep, so time
    // stands still between two calls of advance().
    s.registerLocked();
    s.sleepUntilLocked(lk, s.now + static_cast<int64_t>(ms * 1e6));
}

// Runs f, which may wait for other threads by means the clock cannot see, such as a join. The
// thread counts as blocked meanwhile; otherwise virtual time would stop and the threads it waits
// for might never finish.
void Sim::blocking(const std::function<void()>& f) {
    State& s = *state_;
    if (s.clock == Clock::RealTime) {
        f();
        return;
    }
    // With no deadline this waiter neither sets the next time step nor is released by one; it ends
    // when f returns.
    State::Waiter w{INT64_MAX};
    bool temporary = false;
    {
        std::lock_guard<std::mutex> lk(s.m);
        temporary = !s.isRegisteredHere();
        if (temporary) s.registerLocked();
        s.waiters.push_back(&w);
        ++s.blocked;
        s.tryAdvanceLocked();
    }
    // Runs without the mutex, as the other threads need it to make progress.
    f();
    std::lock_guard<std::mutex> lk(s.m);
    // tryAdvanceLocked already counts down a waiter it releases, so this keeps blocked from
    // dropping twice.
    if (!w.released) --s.blocked;
    s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), &w));
    if (temporary) s.unregisterLocked();
}

// Runs f on a thread of its own and lets virtual time move only after started() reports true, so
// the start of f falls at a known time. The caller has to be registered, and started() has to
// become true without time passing.
void Sim::blockingOnceStarted(const std::function<bool()>& started, const std::function<void()>& f) {
    std::thread call(f);
    // This thread is registered and not blocked, so virtual time stands still meanwhile.
    while (!started()) std::this_thread::yield();
    blocking([&] { call.join(); });
}

void Sim::registerThread() {
    std::lock_guard<std::mutex> lk(state_->m);
    state_->registerLocked();
}

void Sim::unregisterThread() {
    std::lock_guard<std::mutex> lk(state_->m);
    state_->unregisterLocked();
}

int Sim::registeredThreads() {
    std::lock_guard<std::mutex> lk(state_->m);
    return state_->registered;
}

void Sim::setLocalTimeBase(const SYSTEMTIME& t) {
    std::lock_guard<std::mutex> lk(state_->m);
    // Stores the base as it would have been at simulated time 0, since localTime() adds the
    // elapsed time again. Setting 12:00:00 after 5 seconds stores 11:59:55.
    state_->localBase = addMs(t, -state_->nowLocked() / 1000000);
}

SYSTEMTIME Sim::localTime() {
    std::lock_guard<std::mutex> lk(state_->m);
    // At normal speed the system's own clock is used, so a base set earlier has no effect in this
    // mode.
    if (state_->clock == Clock::RealTime && state_->speed == 1.0) return realLocalTime();
    return addMs(state_->localBase, state_->nowLocked() / 1000000);
}

void Sim::addEndpoint(const EndpointSpec& spec) {
    auto e = std::make_shared<Endpoint>();
    e->spec = spec;
    std::lock_guard<std::mutex> lk(state_->m);
    state_->endpoints.push_back(std::move(e));
}

void Sim::setDefault(EDataFlow flow, const std::wstring& id) {
    std::lock_guard<std::mutex> lk(state_->m);
    state_->defaultId[flow == eCapture ? 1 : 0] = id;
}

void Sim::unplug(const std::wstring& id) {
    std::lock_guard<std::mutex> lk(state_->m);
    if (auto e = state_->find(id)) {
        e->spec.state = DEVICE_STATE_UNPLUGGED;
        // Not taken back by replug(), so the interruption can still be told after the endpoint is
        // active again.
        ++e->generation;
    }
}

void Sim::replug(const std::wstring& id) {
    std::lock_guard<std::mutex> lk(state_->m);
    if (auto e = state_->find(id)) e->spec.state = DEVICE_STATE_ACTIVE;
}

// The entry stays in the list, marked as removed, because devices and clients may still share it.
// Lookups by id no longer find it, so replug() cannot bring it back.
void Sim::remove(const std::wstring& id) {
    std::lock_guard<std::mutex> lk(state_->m);
    if (auto e = state_->find(id)) {
        e->removed = true;
        ++e->generation;
    }
}

void Sim::setCaptureSource(const std::wstring& id, std::shared_ptr<CaptureSource> source) {
    std::lock_guard<std::mutex> lk(state_->m);
    if (auto e = state_->find(id)) e->source = std::move(source);
}

void Sim::setRenderSink(const std::wstring& id, std::shared_ptr<WavSink> sink) {
    std::lock_guard<std::mutex> lk(state_->m);
    if (auto e = state_->find(id)) {
        // The sink gets the endpoint's format before it is attached, all under the lock, so no
        // audio can reach it without one.
        if (sink) sink->setFormat(e->spec.channels, e->spec.sampleRate);
        e->sink = std::move(sink);
    }
}

std::shared_ptr<WavSink> Sim::renderSink(const std::wstring& id) {
    std::lock_guard<std::mutex> lk(state_->m);
    auto e = state_->find(id);
    return e ? e->sink : nullptr;
}

void Sim::injectSilentPackets(const std::wstring& id, int count) {
    std::lock_guard<std::mutex> lk(state_->m);
    // Adds to what is still pending, so repeated calls sum up.
    if (auto e = state_->find(id)) e->silentPacketsToInject += count;
}

void Sim::setRenderStuck(const std::wstring& id, bool stuck) {
    std::lock_guard<std::mutex> lk(state_->m);
    if (auto e = state_->find(id)) e->renderStuck = stuck;
}

void Sim::setStalled(const std::wstring& id, bool stalled) {
    std::lock_guard<std::mutex> lk(state_->m);
    if (auto e = state_->find(id)) e->stalled = stalled;
}

void Sim::flagDiscontinuityAt(const std::wstring& id, double ms) {
    std::lock_guard<std::mutex> lk(state_->m);
    if (auto e = state_->find(id)) {
        e->discontinuitiesNs.push_back(static_cast<int64_t>(ms * 1e6));
        // Times are simulated milliseconds kept as nanoseconds, 12.5 becoming 12500000, and held
        // in ascending order whatever the order of the calls.
        std::sort(e->discontinuitiesNs.begin(), e->discontinuitiesNs.end());
    }
}

void Sim::addFault(const FaultRule& rule) {
    std::lock_guard<std::mutex> lk(state_->m);
    // Rules are tried in the order they were added, so an earlier one hides a later one that
    // matches the same call.
    state_->faults.push_back(rule);
}

void Sim::clearFaults() {
    std::lock_guard<std::mutex> lk(state_->m);
    // Call counts are kept, so a rule added afterwards still numbers calls from the beginning of
    // the system, not from here.
    state_->faults.clear();
}

void Sim::setAsioDrivers(std::optional<std::vector<std::string>> names) {
    std::lock_guard<std::mutex> lk(state_->m);
    state_->asioDrivers = std::move(names);
}

void Sim::setKnownFolderRoot(std::optional<std::wstring> root) {
    std::lock_guard<std::mutex> lk(state_->m);
    state_->knownFolderRoot = std::move(root);
}

int Sim::liveObjects() {
    std::lock_guard<std::mutex> lk(state_->m);
    int n = 0;
    for (auto& [k, v] : state_->live) n += v;
    return n;
}

std::map<std::string, int> Sim::liveObjectsByInterface() {
    std::lock_guard<std::mutex> lk(state_->m);
    return state_->live;
}

int64_t Sim::coTaskMemBalance() {
    std::lock_guard<std::mutex> lk(state_->m);
    // Blocks not yet freed, not bytes: 0 means that each one was given back.
    return static_cast<int64_t>(state_->taskMem.size());
}

int Sim::mmcssRegistrations() {
    std::lock_guard<std::mutex> lk(state_->m);
    return state_->mmcss;
}

int Sim::initialisedClients() {
    std::lock_guard<std::mutex> lk(state_->m);
    return state_->initialisedClients;
}

int Sim::openEvents() {
    std::lock_guard<std::mutex> lk(state_->m);
    return static_cast<int>(state_->events.size());
}

int Sim::timerResolutionRequests() {
    std::lock_guard<std::mutex> lk(state_->m);
    return state_->timerRequests;
}

int Sim::sleepCalls(uint32_t ms) {
    std::lock_guard<std::mutex> lk(state_->m);
    auto it = state_->sleeps.find(ms);
    return it == state_->sleeps.end() ? 0 : it->second;
}

std::vector<TraceEntry> Sim::trace() {
    std::lock_guard<std::mutex> lk(state_->m);
    // A copy, so the caller can read it without the lock while other threads go on recording.
    return {state_->traceLog.begin(), state_->traceLog.end()};
}

std::vector<TraceEntry> Sim::trace(const std::string& method) {
    std::lock_guard<std::mutex> lk(state_->m);
    std::vector<TraceEntry> out;
    for (auto& t : state_->traceLog)
        if (t.method == method) out.push_back(t);
    return out;
}

void Sim::clearTrace() {
    std::lock_guard<std::mutex> lk(state_->m);
    state_->traceLog.clear();
}

std::vector<std::string> Sim::debugLines() {
    std::lock_guard<std::mutex> lk(state_->m);
    return state_->debugLines;
}

void Sim::clearDebugLines() {
    std::lock_guard<std::mutex> lk(state_->m);
    state_->debugLines.clear();
}

void Sim::setEchoDebugOutput(bool echo) {
    std::lock_guard<std::mutex> lk(state_->m);
    state_->echoDebug = echo;
}

}  // namespace winsim
