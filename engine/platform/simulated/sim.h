#pragma once
// The simulated system behind the Windows API stand-in: a clock, a table of audio endpoints with
// their streams, a plan of injected failures, COM apartments, accounting and a call trace.
// Tests construct one Sim (it becomes the current system until destroyed) and script it; without
// one, the first API call builds the default system (one capture, one render endpoint).

#include "winsim/win_api_sim.h"

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace winsim {

class WavSink;

// Supplies capture samples as interleaved floats, frame after frame.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // frameIndex counts frames since the stream of this endpoint first started.
    virtual void fill(float* interleaved, uint32_t frames, uint32_t channels, uint64_t frameIndex) = 0;
};

// A source from a function: value(channel, frameIndex).
std::shared_ptr<CaptureSource> functionSource(std::function<float(uint32_t, uint64_t)> value);

struct EndpointSpec {
    std::wstring id;
    EDataFlow flow = eRender;
    std::wstring friendlyName;
    bool hasFriendlyName = true;
    bool friendlyNameNotString = false;  // property present but not VT_LPWSTR
    std::wstring connectedTo;            // topology connector 0 peer id; empty = topology fails
    DWORD state = DEVICE_STATE_ACTIVE;
    // Mix format.
    WORD channels = 2;
    DWORD sampleRate = 48000;
    WORD bitsPerSample = 32;
    bool isFloat = true;
    bool extensible = true;
    // Device periods (100-ns units).
    REFERENCE_TIME defaultPeriod = 100000;
    REFERENCE_TIME minimumPeriod = 30000;
    bool acceptsMinimumPeriod = true;     // shared Initialize below the default period
    UINT32 sharedMinimumBufferFrames = 0; // 0: one default period
    REFERENCE_TIME streamLatency = 100000;
    // Capture packet sizes, cycled; empty: one default period each (one buffer in exclusive mode).
    std::vector<UINT32> packetFrames;
    // PKEY_Device_ContainerId; none: the property is absent.
    std::optional<GUID> containerId;
    // Exclusive mode: the formats the endpoint answers for (same channel count as the mix format);
    // any other is AUDCLNT_E_UNSUPPORTED_FORMAT.
    struct ExclusiveFormat {
        DWORD rate = 48000;
        WORD bits = 24;
        WORD validBits = 24;
        bool isFloat = false;
        HRESULT answer = S_OK;
    };
    std::vector<ExclusiveFormat> exclusiveFormats;
    // Exclusive buffers must be a multiple of this many frames (0: any size).
    UINT32 exclusiveAlignFrames = 0;
    // Exclusive render events (each takes one buffer) come this often; 0: once per buffer's duration.
    REFERENCE_TIME exclusiveRenderInterval = 0;
    // Exclusive capture packets arrive this much after their last frame, cycled per packet (100-ns
    // units); a late packet holds back the ones after it.
    std::vector<REFERENCE_TIME> captureDelays;
    // Capture: when the queue is full the device's clock stands still instead of the oldest packet
    // being lost, so every frame of the source arrives, in order, only later (a run on a machine
    // too slow for real time still records without gaps).
    bool pacedCapture = false;
};

struct FaultRule {
    std::string method;       // e.g. "IAudioClient::Initialize", "CoInitializeEx"
    std::wstring endpoint;    // empty: any endpoint (and calls without one)
    int firstCall = 1;        // 1-based count of matching calls
    int lastCall = INT_MAX;
    int64_t fromMs = -1;      // also only from this virtual time on, when >= 0
    HRESULT hr = E_FAIL;
};

struct TraceEntry {
    int64_t timeNs;
    std::string method;
    std::wstring endpoint;
    std::string args;
    // Accounting at the moment of the call.
    int initialisedClients = 0;
    int openEvents = 0;
};

enum class Apartment { None, Multithreaded, SingleThreaded };

class Sim {
public:
    enum class Clock { Virtual, RealTime };

    explicit Sim(Clock clock = Clock::Virtual, double speed = 1.0);
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // The installed system; builds the default system on first use when none is installed.
    static Sim& current();
    // Adds the default endpoints (and the WAV settings of the environment) to this system, which
    // from then on keeps no call trace and no debugger lines (a system that runs for hours).
    void addDefaultSystem();

    // ---- Clock ----
    int64_t nowNs();
    double nowMs() { return static_cast<double>(nowNs()) / 1e6; }
    // Registered test thread: lets virtual time run for ms. Waits (real time, bounded) until at
    // least minThreads threads are registered first.
    void advance(double ms, int minThreads = 0);
    // Runs f with the calling thread counted as blocked (for joins).
    void blocking(const std::function<void()>& f);
    // For a call that changes state before it waits (a driver's stop clears its running flag,
    // then joins): counted as blocked from the outset, this thread would let virtual time run on
    // before the call has done anything when the call's thread is slow to be scheduled. Runs f on
    // a helper thread, holds the clock until started() is true, then counts this thread as
    // blocked until f returns. f must not wait on the clock before started() holds.
    void blockingOnceStarted(const std::function<bool()>& started, const std::function<void()>& f);
    void sleepMs(uint32_t ms);
    // Lets the calling thread spend ns of the clock (a stand-in for work that takes time).
    void sleepNs(int64_t ns);
    void registerThread();
    void unregisterThread();
    int registeredThreads();
    void setLocalTimeBase(const SYSTEMTIME& t);
    SYSTEMTIME localTime();

    // ---- Endpoints ----
    void addEndpoint(const EndpointSpec& spec);
    void setDefault(EDataFlow flow, const std::wstring& id);
    void unplug(const std::wstring& id);
    void replug(const std::wstring& id);
    void remove(const std::wstring& id);
    void setCaptureSource(const std::wstring& id, std::shared_ptr<CaptureSource> source);
    void setRenderSink(const std::wstring& id, std::shared_ptr<WavSink> sink);
    std::shared_ptr<WavSink> renderSink(const std::wstring& id);
    void injectSilentPackets(const std::wstring& id, int count);
    void setRenderStuck(const std::wstring& id, bool stuck);
    // An exclusive stream of a stalled endpoint (either side) moves no frames and signals nothing.
    void setStalled(const std::wstring& id, bool stalled);
    // The first capture packet that arrives at or after virtual time ms carries the
    // data-discontinuity flag (one packet per call).
    void flagDiscontinuityAt(const std::wstring& id, double ms);

    // ---- Faults, apartments, registry, environment of the known folder ----
    void addFault(const FaultRule& rule);
    void clearFaults();
    void setCallerApartment(Apartment a);
    void setAsioDrivers(std::optional<std::vector<std::string>> names);
    void setKnownFolderRoot(std::optional<std::wstring> root);  // default: XDG_STATE_HOME rule

    // ---- Accounting and trace ----
    int liveObjects();
    std::map<std::string, int> liveObjectsByInterface();
    int64_t coTaskMemBalance();
    int mmcssRegistrations();
    // Audio clients alive in the initialised state; event handles not yet closed.
    int initialisedClients();
    int openEvents();
    // timeBeginPeriod calls not yet matched by timeEndPeriod.
    int timerResolutionRequests();
    // COM objects still alive when the last thread left the multithreaded apartment (on Windows
    // they are unusable from then on, even their Release).
    int comObjectsOrphaned();
    int sleepCalls(uint32_t ms);
    std::vector<TraceEntry> trace();
    std::vector<TraceEntry> trace(const std::string& method);
    void clearTrace();
    // Debugger output, split into lines.
    std::vector<std::string> debugLines();
    void clearDebugLines();
    void setEchoDebugOutput(bool echo);

    // ---- Used by the stand-in implementation ----
    struct State;
    State& state() { return *state_; }
    std::shared_ptr<State> state_ptr() { return state_; }

private:
    std::shared_ptr<State> state_;
    Sim* previous_ = nullptr;
};

}  // namespace winsim
