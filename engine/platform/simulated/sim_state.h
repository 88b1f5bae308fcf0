#pragma once
// Private state of the simulated system, shared by the stand-in's implementation files.

#include "platform/simulated/sim.h"
#include "platform/simulated/wav_file.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <set>
#include <thread>

namespace winsim {

struct Endpoint {
    EndpointSpec spec;
    bool removed = false;
    uint64_t generation = 0;  // bumped by unplug: clients of an older generation stay invalid
    std::shared_ptr<CaptureSource> source;
    std::shared_ptr<WavSink> sink;
    int silentPacketsToInject = 0;
    bool renderStuck = false;
    bool stalled = false;
    uint64_t sourceFrames = 0;  // capture frames taken from the source so far (across streams)
    std::deque<int64_t> discontinuitiesNs;  // times from which the next packet is flagged
    bool active() const { return !removed && spec.state == DEVICE_STATE_ACTIVE; }
};

// A Win32 event of the simulated system; its handle is its address.
struct Event {
    bool manualReset = false;
    bool signalled = false;
};

// A device that signals an event: waits bring it up to date and sleep until its next signal.
struct EventSource {
    virtual ~EventSource() = default;
    virtual void pollLocked() = 0;
    // INT64_MAX when it will not signal.
    virtual int64_t nextSignalNsLocked() = 0;
    HANDLE event = nullptr;
};

// A thread in one simulated system. Thread ids are reused once a thread ends, so each thread also
// carries a generation number no other thread of the process ever gets.
struct ThreadKey {
    std::thread::id id;
    uint64_t generation = 0;
    bool operator<(const ThreadKey& o) const { return generation != o.generation ? generation < o.generation : id < o.id; }
};
ThreadKey currentThreadKey();

struct ThreadApartment {
    Apartment kind = Apartment::None;
    int count = 0;
};

struct Sim::State {
    // Never reused by a later system, unlike this record's address.
    const uint64_t generation = nextGeneration();
    static uint64_t nextGeneration();

    std::mutex m;
    std::condition_variable cv;

    // Clock.
    Sim::Clock clock = Sim::Clock::Virtual;
    double speed = 1.0;
    std::chrono::steady_clock::time_point realOrigin = std::chrono::steady_clock::now();
    int64_t now = 0;
    struct Waiter {
        int64_t deadline;
        bool released = false;
    };
    std::vector<Waiter*> waiters;
    int registered = 0;
    int blocked = 0;
    SYSTEMTIME localBase{};

    // Devices and the rest of the system.
    std::vector<std::shared_ptr<Endpoint>> endpoints;  // enumeration order
    std::wstring defaultId[2];
    std::vector<FaultRule> faults;
    std::map<std::string, int> callCounts;
    std::map<ThreadKey, ThreadApartment> apartments;  // COM state of each thread in this system
    int mtaThreads = 0;
    int liveMtaObjects = 0;      // COM objects created in the multithreaded apartment, still alive
    int orphanedMtaObjects = 0;  // objects that were alive when the last thread left that apartment
    std::optional<std::vector<std::string>> asioDrivers;
    std::optional<std::wstring> knownFolderRoot;

    // Accounting.
    std::map<std::string, int> live;
    std::map<void*, size_t> taskMem;
    int mmcss = 0;
    int initialisedClients = 0;
    int timerRequests = 0;
    std::set<Event*> events;
    std::vector<EventSource*> eventSources;
    std::map<uint32_t, int> sleeps;
    // A deque: growing it never moves the entries, which under the lock would hold up every
    // device call for milliseconds once the trace is long.
    std::deque<TraceEntry> traceLog;
    // The call trace and the debugger lines are for tests that look back at them. The default
    // system, which the app runs on for hours, keeps neither: they grew with every device period.
    bool recording = true;
    std::string debugPartial;
    std::vector<std::string> debugLines;
    bool echoDebug = false;

    // ---- All of these expect m to be held. ----
    int64_t nowLocked();
    void sleepUntilLocked(std::unique_lock<std::mutex>& lk, int64_t deadline);
    // Either clock: virtual time, or real time with the lock let go meanwhile.
    void waitUntilLocked(std::unique_lock<std::mutex>& lk, int64_t deadline);
    void signalLocked(HANDLE event);
    void tryAdvanceLocked();
    bool isRegisteredHere() const;
    void registerLocked();
    void unregisterLocked();
    // Records the call and answers the fault plan: S_OK or the injected result.
    HRESULT enter(const char* method, const Endpoint* ep, const std::string& args = {});
    std::shared_ptr<Endpoint> find(const std::wstring& id);
    void* taskAlloc(size_t bytes);
    void taskFree(void* p);
    // True when an object created on the calling thread now belongs to the multithreaded apartment.
    bool createsInMtaLocked();
    ThreadApartment& apartmentLocked() { return apartments[currentThreadKey()]; }
};

// Shared object bookkeeping of the stand-in's COM objects.
std::shared_ptr<Sim::State> currentState();
IMMDeviceEnumerator* newEnumerator(std::shared_ptr<Sim::State> s);

std::string narrow(const std::wstring& w);

}  // namespace winsim
