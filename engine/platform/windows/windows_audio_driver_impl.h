#pragma once
// Private record of WindowsAudioDriver, shared by its implementation files.

#include "platform/windows/exclusive_queue.h"
#include "platform/windows/feedback_suppressor.h"
#include "platform/windows/input_channel_selector.h"
#include "platform/windows/render_underrun_watch.h"
#include "platform/windows/stage_desk_router.h"
#include "platform/windows/tone_clone_capture.h"
#include "platform/windows/win_api.h"
#include "platform/windows/windows_audio_driver.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrix::dsp::platform::windows {

inline LatencyInfo unmeasuredLatency() {
    LatencyInfo l;
    l.inputMs = -1.0;
    l.outputMs = -1.0;
    l.roundTripMs = -1.0;
    l.roundTripEstimated = true;
    return l;
}

struct WindowsAudioDriver::Impl {
    static constexpr int kStartAttempts = 5;
    static constexpr DWORD kStartRetryMs = 300;
    static constexpr DWORD kReconnectPauseMs = 500;
    static constexpr int kRenderWaitMs = 500;
    static constexpr int kMaxInputLevels = 64;
    static constexpr int kMaxOutputLevels = 32;

    // ---- Configuration ----
    AudioConfig requestedConfig;
    BlockCallback blockCallback;
    // The actual configuration is written by connect (possibly on the audio thread) and read
    // by the control thread: one atomic per field.
    std::atomic<double> actualRate{48000.0};
    std::atomic<int32_t> actualBlockFrames{128};
    std::atomic<int32_t> actualChannels{2};

    // Device choice; guarded by mutex (connect copies them once).
    std::wstring preferredDeviceName;
    std::wstring preferredCaptureId;
    std::wstring preferredRenderId;
    bool forceDefaultRender = false;

    // ---- Thread ----
    // Start, stop and the device and back-end choices run one at a time, from any thread. The
    // audio thread never takes it: stop joins that thread while holding it.
    std::mutex controlMutex;
    std::atomic<bool> running{false};
    std::thread audioThread;  // guarded by controlMutex
    std::atomic<std::thread::id> audioThreadId{};

    // ---- Devices (caller's thread at start, then the audio thread only) ----
    IMMDevice* captureDevice = nullptr;
    IMMDevice* renderDevice = nullptr;
    IAudioClient* captureClient = nullptr;
    IAudioClient* renderClient = nullptr;
    IAudioCaptureClient* captureService = nullptr;
    IAudioRenderClient* renderService = nullptr;
    WAVEFORMATEX* captureFormat = nullptr;
    WAVEFORMATEX* renderFormat = nullptr;
    UINT32 renderBufferFrames = 0;
    UINT32 captureBufferFrames = 0;
    // Frames the render device takes per pass in shared mode (its default period), set by connect.
    UINT32 renderPassFrames = 0;
    LatencyInfo latency = unmeasuredLatency();  // guarded by mutex

    InputChannelSelector selector;
    ToneCloneCapture tap;
    int32_t stageOutputCount = 0;
    StageDeskRouter router;
    FeedbackSuppressor suppressor;
    std::atomic<int32_t> renderChannels{0};
    double measuredPeriodMs = 0.0;

    mutable std::mutex mutex;  // stageInfo, asioInfoText, latency, preferred ids, asioDriverName
    std::string stageInfo;
    std::string asioInfoText;

    // ---- Level diagnostics and stream buffers (audio thread) ----
    float levelInputPeaks[kMaxInputLevels] = {};
    float levelOutputPeaks[kMaxOutputLevels] = {};
    int32_t levelInputCount = 0;
    int32_t levelOutputCount = 0;
    uint64_t lastLevelLogTick = 0;
    std::vector<float> interleavedInput;
    std::vector<float> engineStorage;
    std::vector<float*> engineChannels;
    std::vector<float> stageStorage;
    std::vector<float*> stageOutputs;
    std::string levelText;
    RenderUnderrunWatch underruns;

    bool inventoryLogged = false;
    bool pedalboardIsInput = false;
    bool exclusiveActive = false;
    bool exclusiveDisabled = false;
    int32_t exclusiveDropCount = 0;
    int64_t lastGoodExclusivePeriod = 0;
    HANDLE captureEvent = nullptr;
    HANDLE renderEvent = nullptr;
    // Exclusive loop buffers, kept between connections and resized at each loop start.
    std::vector<float> exclusiveQueueStorage;
    std::vector<float> exclusiveStaging;

    // ---- Back end ----
    std::atomic<int32_t> asioRequested{0};
    std::atomic<bool> exclusiveRequested{false};
    std::string asioDriverName;
    std::atomic<int32_t> asioBufferFrames{0};
    bool asioActive = false;

    // ---- Operations ----
    // Both expect controlMutex to be held.
    bool start();
    void stop();
    bool onAudioThread() const { return audioThreadId.load() == std::this_thread::get_id(); }
    void release();
    void audioThreadMain();
    bool connect();
    HRESULT initializeShared(IAudioClient* client, REFERENCE_TIME duration, const WAVEFORMATEX* format, const char* label);
    void runStreamLoop();
    bool renderBlock(float* const* channels, int32_t count, uint32_t frames);
    // [audio thread] False (and the lost-device line logged) when the render endpoint no longer
    // answers: the caller leaves its loop for the reconnect.
    bool readRenderPadding(UINT32& padding);
    void reportLevels();
    // [audio thread] The render underrun line, when one is due (or, with force, whenever some
    // were counted since the last line).
    void reportRenderUnderruns(bool force);
    // [audio thread] Frames the render device has played by its clock, or -1 without a clock.
    static int64_t devicePlayedFrames(IAudioClock* clock, UINT64 frequency, DWORD rate);

    // Exclusive mode (exclusive_negotiation.cpp, exclusive_stream_loop.cpp).
    bool tryExclusiveMode(bool& abort);
    HRESULT initializeExclusiveClient(IMMDevice* endpoint, IAudioClient*& slot, const WAVEFORMATEX* format,
                                      REFERENCE_TIME period, REFERENCE_TIME& actualPeriod);
    bool verifyExclusivePace(DWORD rate);
    bool reactivateClients();
    void closeExclusiveEvents();
    struct ExclusiveLoop;
    // False when exclusive mode failed on its own account (counted towards giving it up for the
    // session); true when stopped, or when the render endpoint was found gone, which is reconnected
    // like any lost device.
    bool runExclusiveLoop();
    bool drainExclusiveCapture(ExclusiveLoop& loop);
};

// Endpoint choice and inventory (device_inventory.cpp, endpoint_choice.cpp).
std::wstring listEndpoints(EDataFlow flow);
void logEndpointInventory(IMMDeviceEnumerator* enumerator, EDataFlow flow);
std::wstring endpointFriendlyName(IMMDevice* endpoint);
std::string endpointFriendlyNameUtf8(IMMDevice* endpoint);
std::wstring endpointId(IMMDevice* endpoint);
IMMDevice* chooseEndpoint(IMMDeviceEnumerator* enumerator, EDataFlow flow, std::wstring& displayName,
                          const std::wstring& requestedId, std::wstring& idOut);
IMMDevice* chooseOutputAwayFromPedalboard(IMMDeviceEnumerator* enumerator, std::wstring& displayName, std::wstring& idOut);
bool isPedalboardEndpoint(IMMDevice* endpoint);

// Exclusive-mode helpers (exclusive_negotiation.cpp).
bool endpointContainerId(IMMDevice* endpoint, GUID& id);
void probeNativeExclusiveFormat(IMMDevice* endpoint, const char* side);

// Level text items of the 10-second level line.
void appendPeakList(std::string& text, const float* values, int32_t count);

}  // namespace tavrix::dsp::platform::windows
