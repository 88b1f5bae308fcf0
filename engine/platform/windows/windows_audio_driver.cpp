/*
 * Runs the life of the Windows audio stream and passes the public calls on to the shared Impl.
 * Start connects the devices on the caller's thread, then hands them to the audio thread, which
 * streams, releases, pauses and reconnects until running turns false. Stop joins that thread
 * before it frees anything the thread may use. Where a call needs both locks, controlMutex is
 * taken first and the data mutex second.
 */
#include "platform/windows/windows_audio_driver.h"

#include "platform/windows/diagnostic_log.h"
#include "platform/windows/windows_audio_driver_impl.h"

namespace tavrix::dsp::platform::windows {

namespace {
// Static storage keeps the pointer given out by defaultDeviceSentinel valid for the whole run of
// the program.
const wchar_t kDefaultSentinel[] = L"__TAVRIX_WINDOWS_DEFAULT__";
}  // namespace

// ---------------------------------------------------------------------------------------------
// Lifecycle

bool WindowsAudioDriver::Impl::start() {
    if (running.load()) return true;
    // An audio thread that stopped itself has ended its loop; it is joined before the next one.
    if (audioThread.joinable()) audioThread.join();
    // The log exists before the audio thread may write to it.
    DiagnosticLog::instance();
    // These reset once per start and not per reconnect, so the count of exclusive-mode failures
    // and the decision to give that mode up survive the reconnects made by audioThreadMain.
    inventoryLogged = false;
    exclusiveDisabled = false;
    exclusiveDropCount = 0;
    lastGoodExclusivePeriod = 0;
    measuredPeriodMs = 0.0;
    {
        // asioInfo may read this text from any thread, even while a start is under way.
        std::lock_guard<std::mutex> lk(mutex);
        asioInfoText.clear();
    }
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // RPC_E_CHANGED_MODE means this thread already joined a single-threaded apartment. COM is
    // usable there too, so start goes on.
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
        logDriverLine("CoInitializeEx falhou hr=0x%08lX", win::hrArg(hr));
        return false;
    }
    bool connected = false;
    // The pause comes before each attempt but the first, so five failures cost 4 x 300 = 1200 ms
    // of sleep plus the connects themselves. The caller holds controlMutex all that time.
    for (int attempt = 1; attempt <= kStartAttempts && !connected; ++attempt) {
        if (attempt > 1) {
            logDriverLine("start(): tentativa %d/5 apos falha inicial", attempt);
            Sleep(kStartRetryMs);
        }
        connected = connect();
    }
    if (!connected) {
        release();
        return false;
    }
    // This must be set before the thread exists: audioThreadMain tests it first and would leave at
    // once on false.
    running.store(true);
    try {
        audioThread = std::thread([this] { audioThreadMain(); });
    } catch (...) {
        // std::thread throws when the system can give no thread. Undoing the flag and the
        // connection lets a later start begin afresh.
        running.store(false);
        release();
        return false;
    }
    return true;
}

void WindowsAudioDriver::Impl::stop() {
    // Three cases follow. A running stream is joined and released; one that stopped itself has the
    // flag already false but a joinable thread, and is treated the same; a driver with neither
    // returns early.
    const bool wasRunning = running.exchange(false);
    if (audioThread.joinable()) audioThread.join();
    else if (!wasRunning) return;
    release();
    // A stopped stream has no interface to describe: the Stage Desk shows the audio as stopped.
    std::lock_guard<std::mutex> lk(mutex);
    stageInfo.clear();
}

// Every pointer is null after its release, so this may run again at any time, as it does when the
// audio thread cleans up and stop then calls it too. Services go before the clients they came
// from, and clients before their devices.
void WindowsAudioDriver::Impl::release() {
    win::safeRelease(captureService);
    win::safeRelease(renderService);
    win::safeRelease(captureClient);
    win::safeRelease(renderClient);
    win::safeRelease(captureDevice);
    win::safeRelease(renderDevice);
    if (captureFormat) CoTaskMemFree(captureFormat);
    if (renderFormat) CoTaskMemFree(renderFormat);
    captureFormat = nullptr;
    renderFormat = nullptr;
    // The events are closed after the clients are released, since a client may still hold the
    // handles until then.
    closeExclusiveEvents();
    exclusiveActive = false;
}

void WindowsAudioDriver::Impl::audioThreadMain() {
    // From here on onAudioThread recognises this thread, which lets start and stop called from the
    // block callback avoid controlMutex.
    audioThreadId.store(std::this_thread::get_id());
    DWORD taskIndex = 0;
    // A null handle means the priority class was refused; the thread then streams at its ordinary
    // priority, and the revert at the end is skipped.
    HANDLE mmcss = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    markAudioThread(true);
    // The caller's thread may live in a single-threaded apartment; reconnects here need COM of
    // their own.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (running.load()) {
        // On the first pass the services made by start are used as they are. After a release both
        // are null, so later passes go through connect.
        if ((captureService && renderService) || connect()) {
            runStreamLoop();
            if (!running.load()) break;
        }
        release();
        // The pause follows a lost stream as well as a failed connect, so a missing device is not
        // polled in a tight loop. Nothing interrupts it: a stop arriving now may wait the full 500
        // ms for its join.
        Sleep(kReconnectPauseMs);
    }
    if (SUCCEEDED(com)) {
        // Objects made by reconnects here must not outlive this thread's apartment, which may be
        // the process's only multithreaded one; stop's release then finds nothing left.
        release();
        // This pairs only with a CoInitializeEx that succeeded; S_FALSE counts as success and
        // needs the pairing as well.
        CoUninitialize();
    }
    markAudioThread(false);
    if (mmcss) AvRevertMmThreadCharacteristics(mmcss);
    // The system may reuse a finished thread's id. Clearing it keeps a later thread from being
    // mistaken for the audio thread.
    audioThreadId.store(std::thread::id());
}

// ---------------------------------------------------------------------------------------------
// WindowsAudioDriver

WindowsAudioDriver::WindowsAudioDriver() : impl_(std::make_unique<Impl>()) {}

WindowsAudioDriver::~WindowsAudioDriver() {
    // The guard ends with this body, before impl_ and the mutex inside it are destroyed.
    std::lock_guard<std::mutex> control(impl_->controlMutex);
    impl_->stop();
}

bool WindowsAudioDriver::start(const AudioConfig& requested, BlockCallback callback) {
    // From the block callback: the stream it runs in is the answer (waiting here would deadlock
    // against a stop that joins this thread).
    if (impl_->onAudioThread()) return impl_->running.load();
    std::lock_guard<std::mutex> control(impl_->controlMutex);
    // The running audio thread keeps the callback it is calling.
    if (impl_->running.load()) return true;
    impl_->requestedConfig = requested;
    impl_->blockCallback = callback;
    return impl_->start();
}

void WindowsAudioDriver::stop() {
    if (impl_->onAudioThread()) {
        // The audio thread cannot join itself: it leaves its loop, and the next control call
        // (start, stop or the destructor) joins it and releases the devices.
        impl_->running.store(false);
        return;
    }
    // Start holds the same mutex through its retries, so a stop from another thread waits until
    // they have ended.
    std::lock_guard<std::mutex> control(impl_->controlMutex);
    impl_->stop();
}

bool WindowsAudioDriver::isRunning() const { return impl_->running.load(); }

AudioConfig WindowsAudioDriver::actualConfig() const {
    // Each field is loaded on its own, so the three are not one snapshot: during a reconnect they
    // may belong to different connects.
    AudioConfig c;
    c.sampleRate = impl_->actualRate.load(std::memory_order_relaxed);
    c.blockFrames = impl_->actualBlockFrames.load(std::memory_order_relaxed);
    c.channels = impl_->actualChannels.load(std::memory_order_relaxed);
    return c;
}

LatencyInfo WindowsAudioDriver::latencyInfo() const {
    std::lock_guard<std::mutex> lk(impl_->mutex);
    return impl_->latency;
}

const char* WindowsAudioDriver::backendName() const { return impl_->asioActive ? "Windows ASIO" : "Windows WASAPI"; }

void WindowsAudioDriver::setInputChannel(int32_t channel) {
    // When the selector answers false, nothing is logged.
    if (!impl_->selector.setUserChannel(channel)) return;
    if (channel < 0) logDriverLine("INPUT_CHANNEL selecao do usuario: automatico");
    else logDriverLine("INPUT_CHANNEL selecao do usuario: entrada %lld", static_cast<long long>(channel) + 1);
}

int32_t WindowsAudioDriver::activeInputChannel() const { return impl_->selector.activeChannel(); }
int32_t WindowsAudioDriver::inputChannelCount() const { return impl_->selector.captureChannels(); }
int32_t WindowsAudioDriver::outputChannelCount() const { return impl_->renderChannels.load(std::memory_order_relaxed); }
int32_t WindowsAudioDriver::readInputLevels(float* levels, int32_t maxCount) { return impl_->selector.takeLevels(levels, maxCount); }

std::wstring WindowsAudioDriver::listCaptureDevices() const { return listEndpoints(eCapture); }
std::wstring WindowsAudioDriver::listRenderDevices() const { return listEndpoints(eRender); }

std::string WindowsAudioDriver::listAsioDrivers() {
    std::string text;
    HKEY key = nullptr;
    // Without this registry key the list is simply empty.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", 0, KEY_READ, &key) != ERROR_SUCCESS) return text;
    for (DWORD index = 0;; ++index) {
        char name[256] = {};
        // The call reads length as the buffer's size and overwrites it with the name's length,
        // without the terminator, so it is set again on each pass.
        DWORD length = sizeof name;
        // The end of the keys and any other error both finish the loop, and the names gathered so
        // far are kept.
        if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        text.append(name, length).push_back('\n');
    }
    RegCloseKey(key);
    return text;
}

std::string WindowsAudioDriver::asioInfo() const {
    std::lock_guard<std::mutex> lk(impl_->mutex);
    return impl_->asioActive ? impl_->asioInfoText : std::string();
}

const wchar_t* WindowsAudioDriver::defaultDeviceSentinel() { return kDefaultSentinel; }

void WindowsAudioDriver::setPreferredCaptureDeviceId(const std::wstring& id) {
    // The outer lock makes the choice wait for a start or stop in progress; the inner one guards
    // the string against a connect on the audio thread. These setters must not be called from the
    // block callback, because stop joins that thread while holding controlMutex.
    std::lock_guard<std::mutex> control(impl_->controlMutex);
    std::lock_guard<std::mutex> lk(impl_->mutex);
    impl_->preferredCaptureId = id;
}

void WindowsAudioDriver::setPreferredRenderDeviceId(const std::wstring& id) {
    std::lock_guard<std::mutex> control(impl_->controlMutex);
    std::lock_guard<std::mutex> lk(impl_->mutex);
    impl_->preferredRenderId = id;
}

void WindowsAudioDriver::setPreferredDeviceName(const std::wstring& name) {
    std::lock_guard<std::mutex> control(impl_->controlMutex);
    std::lock_guard<std::mutex> lk(impl_->mutex);
    impl_->preferredDeviceName = name;
}

void WindowsAudioDriver::setForceDefaultRenderDevice(bool force) {
    std::lock_guard<std::mutex> control(impl_->controlMutex);
    std::lock_guard<std::mutex> lk(impl_->mutex);
    impl_->forceDefaultRender = force;
}

void WindowsAudioDriver::setAudioBackend(int32_t backend, const std::string& asioDriver, int32_t bufferSize) {
    std::lock_guard<std::mutex> control(impl_->controlMutex);
    // Backend 1 asks for ASIO and 2 for exclusive WASAPI; any other value clears both requests. So
    // 2 stores 0 here and true below, while 7 stores 0 and false and is logged as "WASAPI
    // Estavel".
    impl_->asioRequested.exchange(backend == 1 ? 1 : 0);
    impl_->exclusiveRequested.exchange(backend == 2);
    {
        std::lock_guard<std::mutex> lk(impl_->mutex);
        impl_->asioDriverName = asioDriver;
    }
    // Zero or less is stored as 0, while the log line shows the number as given: -64 is stored as
    // 0 and logged as -64.
    impl_->asioBufferFrames.store(bufferSize > 0 ? bufferSize : 0);
    const char* label = backend == 1 ? "ASIO" : backend == 2 ? "WASAPI Rapido" : "WASAPI Estavel";
    logDriverLine("BACKEND escolha: %s driver=\"%s\" buffer=%d (vale no proximo inicio do audio)", label,
                  asioDriver.c_str(), bufferSize);
}

void WindowsAudioDriver::setStageConfig(const float* values, int32_t count) {
    const StageConfig c = decodeStageConfig(values, count);
    // The lock spans both the router and the selector, so two callers cannot leave one caller's
    // configuration beside the other's excluded inputs.
    std::lock_guard<std::mutex> control(impl_->controlMutex);
    impl_->router.publish(c);
    // A disabled desk excludes no input: the pair of -1 replaces what an earlier enabled
    // configuration had set.
    if (c.enabled)
        impl_->selector.setExcludedChannels(c.returnInputL, c.returnInputR);
    else
        impl_->selector.setExcludedChannels(-1, -1);
    // Return inputs are logged from one, so an unset -1 appears as 0.
    logDriverLine("STAGE_DESK config: %s saidas=%d click=%s bpm=%.2f retorno=%lld/%lld", c.enabled ? "LIGADO" : "desligado",
                  c.outputCount, c.clickOn ? "on" : "off", static_cast<double>(c.bpm),
                  static_cast<long long>(c.returnInputL) + 1, static_cast<long long>(c.returnInputR) + 1);
    if (!c.enabled) return;
    for (int32_t i = 0; i < c.outputCount; ++i) {
        const StageOutputConfig& o = c.outputs[i];
        // The channel range is inclusive and counted from one: ch = 2 with n = 2 is logged as 3-4.
        logDriverLine("STAGE_DESK saida%d canais=%d-%d funcao=%d modo=%d nivel=%.1f guitarra=%.1f click=%.1f retorno=%.1f fase=%s eq=%s",
                      i + 1, o.ch + 1, o.ch + o.n, o.role, o.mode, static_cast<double>(o.level), static_cast<double>(o.guitar),
                      static_cast<double>(o.click), static_cast<double>(o.ret), o.inv ? "invertida" : "normal", o.eq ? "on" : "off");
    }
}

int32_t WindowsAudioDriver::readStageMeters(float* levels, float* clips, int32_t capacity) {
    return impl_->router.readMeters(levels, clips, capacity);
}

float WindowsAudioDriver::takeStageReturnPeak() { return impl_->router.takeReturnPeak(); }
int64_t WindowsAudioDriver::stageClickBeatCount() const { return impl_->router.clickBeatCount(); }
int32_t WindowsAudioDriver::stageClickBeatInBar() const { return impl_->router.clickBeatInBar(); }

std::string WindowsAudioDriver::stageInfo() const {
    std::lock_guard<std::mutex> lk(impl_->mutex);
    return impl_->stageInfo;
}

// On a stopped driver the short circuit leaves the tap untouched, so an earlier recording is not
// disturbed by the refused call.
bool WindowsAudioDriver::startToneCapture(double seconds, int32_t referenceChannel) {
    // Without a running stream the tap would never record.
    const bool ok = impl_->running.load() && impl_->tap.start(seconds, referenceChannel);
    // The text "sem audio" stands for both refusals, a stopped driver and a tap that did not
    // start.
    logDriverLine("CLONAR_TOM gravar %.0f s referencia=%lld sr=%.0f -> %s", seconds, static_cast<long long>(referenceChannel) + 1,
                  impl_->tap.sampleRate(), ok ? "ok" : "sem audio");
    return ok;
}

void WindowsAudioDriver::cancelToneCapture() { impl_->tap.cancel(); }

int32_t WindowsAudioDriver::readToneCapture(int32_t which, float* destination, int32_t capacity) const {
    return impl_->tap.read(which, destination, capacity);
}

int32_t WindowsAudioDriver::toneCaptureState(int32_t* position, int32_t* total, double* sampleRate) const {
    // Each value comes from its own call on the tap, so during a recording the position may have
    // moved on by the time the state is read.
    if (position) *position = impl_->tap.position();
    if (total) *total = impl_->tap.total();
    if (sampleRate) *sampleRate = impl_->tap.sampleRate();
    return impl_->tap.state();
}

}  // namespace tavrix::dsp::platform::windows
