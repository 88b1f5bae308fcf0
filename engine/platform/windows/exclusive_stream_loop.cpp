// The exclusive-mode event loop: capture events fill a queue through the engine, render events
// take one device period from it.

#include "platform/windows/diagnostic_log.h"
#include "platform/windows/exclusive_mode.h"
#include "platform/windows/sample_conversion.h"
#include "platform/windows/windows_audio_driver_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrix::dsp::platform::windows {

namespace {

// Lowers the timer resolution again on every way out of the loop.
class TimerResolution {
public:
    // Remembers whether the request was granted, because timeEndPeriod must match a successful
    // timeBeginPeriod with the same value.
    TimerResolution() : raised_(timeBeginPeriod(1) == TIMERR_NOERROR) {}
    ~TimerResolution() {
        if (raised_) timeEndPeriod(1);
    }
    // A copy would end the raised resolution twice.
    TimerResolution(const TimerResolution&) = delete;
    TimerResolution& operator=(const TimerResolution&) = delete;

private:
    bool raised_;
};

// Rounds halves away from zero. The callers scale by at most 8388607, so the result fits the
// 32-bit long of Windows.
int32_t roundToInt(double v) { return static_cast<int32_t>(std::lround(v)); }

// Render events missing this long while capture packets keep coming get the render endpoint
// checked; the same span as the loop's time-out on both events.
constexpr uint64_t kRenderQuietMs = 200;

}  // namespace

// Walks the device buffer frame by frame, writing tightly packed samples. The staging block is
// left unchanged, so runExclusiveLoop can still measure its peaks afterwards.
void convertExclusiveRender(BYTE* device, const float* staging, int32_t width, uint32_t frames, const WAVEFORMATEX* format) {
    if (!device || !staging || !format || width < 1) return;
    const bool isFloat = isFloatFormat(format);
    const uint32_t channels = format->nChannels;
    const WORD bits = format->wBitsPerSample;
    if (bits != 16 && bits != 24 && bits != 32) return;
    for (uint32_t f = 0; f < frames; ++f) {
        const float* frame = staging + static_cast<size_t>(f) * static_cast<size_t>(width);
        for (uint32_t j = 0; j < channels; ++j) {
            // A device with more channels than staging repeats the last one: width 2 on four
            // channels reads 0, 1, 1, 1.
            float x = frame[std::min<int32_t>(static_cast<int32_t>(j), width - 1)];
            x = x > 1.0f ? 1.0f : x < -1.0f ? -1.0f : x;
            // NaN passes both clamp comparisons unchanged, and rounding it to an integer would
            // give an unspecified value.
            if (x != x) x = 0.0f;  // NaN
            const size_t at = static_cast<size_t>(f) * channels + j;
            if (bits == 16) {
                // The scale is symmetric, so -1 becomes -32767 and +1 cannot overflow.
                const int16_t v = static_cast<int16_t>(roundToInt(static_cast<double>(x) * 32767.0));
                std::memcpy(device + at * 2, &v, 2);
            } else if (bits == 24) {
                const int32_t v = roundToInt(static_cast<double>(x) * 8388607.0);
                // Stored low byte first: 0.5 scales to 4194303.5, rounds to 4194304 (0x400000) and
                // is written as 00 00 40.
                device[at * 3] = static_cast<BYTE>(v & 0xFF);
                device[at * 3 + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
                device[at * 3 + 2] = static_cast<BYTE>((v >> 16) & 0xFF);
            } else if (isFloat) {
                std::memcpy(device + at * 4, &x, 4);
            } else {
                // The product is formed in double because float cannot represent 2147483647. The
                // format with 24 valid bits in 32 also comes here: valid bits sit at the top of
                // the container, so the full 32-bit scale suits it.
                const int32_t v = static_cast<int32_t>(std::llround(static_cast<double>(x) * 2147483647.0));
                std::memcpy(device + at * 4, &v, 4);
            }
        }
    }
}

// State of one run, shared by runExclusiveLoop and drainExclusiveCapture. It is a local of the
// former, so each run starts again from these values.
struct WindowsAudioDriver::Impl::ExclusiveLoop {
    uint32_t period = 0;
    uint32_t engineBlock = 1;
    int32_t engineCount = 1;
    int32_t width = 1;
    int32_t captureChannels = 1;
    uint32_t captureAlign = 1;
    double rate = 48000.0;
    ExclusiveQueue queue;
    // Set by the first capture packet. Until then an empty queue is not an underrun and render
    // events do not spend the wait budget.
    bool inputStarted = false;
    // Counters since loop start.
    unsigned long long renderEvents = 0, packets = 0, underruns = 0, overflows = 0, trims = 0;
    // Statistics window.
    int32_t fillMin = 0, fillMax = 0;
    // False at the start of each statistics window, so the first sample sets both bounds instead
    // of being compared with the zeros.
    bool haveRemainder = false;
    int32_t remainderMin = 0, remainderMax = 0;
    int latencyCount = 0;
    double latencySum = 0.0, latencyMin = 0.0, latencyMax = 0.0;
    // Capture losses: the last three times.
    uint64_t lossTimes[3] = {};
    // Tells a recorded time from the initial zeros, so three real losses are needed before a
    // restart.
    bool lossSet[3] = {};
    int lossNext = 0;
    // Latency probe.
    bool probePending = false;
    // Number of queued frames that will be played before the marked one.
    int64_t probeCountdown = 0;
    // Capture timestamp of the marked frame, in 100 ns units of the performance counter.
    UINT64 probeCaptureTime = 0;
    bool probeEverStarted = false;
    uint64_t lastProbeMs = 0;
    // Frames handed to the device so far, and thus the stream position of the next period's first
    // frame.
    uint64_t renderPosition = 0;

    // Frames dropped from the front of the queue bring the marked frame closer to the output. A
    // countdown below zero means that the marked frame was dropped too: 100 frames ahead and 144
    // dropped gives -44, and the measurement is given up. At exactly 0 it is the next frame to
    // play.
    void shortenProbe(int64_t frames) {
        if (!probePending) return;
        probeCountdown -= frames;
        if (probeCountdown < 0) probePending = false;
    }
};

// Takes every waiting packet through conversion, routing, the engine callback and the stage router
// into the queue. Runs on a capture event and also while a render event waits for input. False
// means that the stream has to be left, either for a failed call or for repeated losses.
bool WindowsAudioDriver::Impl::drainExclusiveCapture(ExclusiveLoop& loop) {
    for (;;) {
        UINT32 next = 0;
        HRESULT hr = captureService->GetNextPacketSize(&next);
        if (FAILED(hr)) {
            logDriverLine("EXCLUSIVE GetNextPacketSize falhou hr=0x%08lX, provavel desconexao", win::hrArg(hr));
            return false;
        }
        if (next == 0) return true;
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 counterTime = 0;
        hr = captureService->GetBuffer(&data, &frames, &flags, nullptr, &counterTime);
        if (FAILED(hr)) {
            logDriverLine("EXCLUSIVE GetBuffer(captura) falhou hr=0x%08lX, provavel desconexao", win::hrArg(hr));
            return false;
        }
        ++loop.packets;
        loop.inputStarted = true;
        const uint64_t now = win::nowMs();
        if (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) {
            logDriverLine("XRUN_REAL captura (exclusivo): AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY");
            loop.lossTimes[loop.lossNext] = now;
            loop.lossSet[loop.lossNext] = true;
            loop.lossNext = (loop.lossNext + 1) % 3;
            // The slot written next holds the oldest of the three.
            if (loop.lossSet[loop.lossNext] && now - loop.lossTimes[loop.lossNext] < 2000) {
                logDriverLine("EXCLUSIVE: 3 perdas na entrada em menos de 2 s (encaixe ruim com o driver), reiniciando o exclusivo");
                captureService->ReleaseBuffer(frames);
                return false;
            }
        }
        // One probe at a time, begun at least 100 ms after the one before. A zero counter time is
        // treated as no timestamp, as the latency could not be computed from it.
        if (!loop.probePending && counterTime != 0 && (!loop.probeEverStarted || now - loop.lastProbeMs > 99)) {
            loop.probePending = true;
            loop.probeEverStarted = true;
            loop.lastProbeMs = now;
            // Taken before this packet is appended, so the current fill is exactly the number of
            // frames ahead of its first frame.
            loop.probeCountdown = loop.queue.fill();
            loop.probeCaptureTime = counterTime;
        }

        float* const* engine = engineChannels.data();
        const int32_t inputMeters = std::min<int32_t>(loop.captureChannels, kMaxInputLevels);
        for (uint32_t done = 0; done < frames;) {
            // A packet can be longer than the engine's buffers, so it is cut: 480 frames with a
            // block of 128 run as 128, 128, 128 and 96.
            const uint32_t n = std::min(loop.engineBlock, frames - done);
            // With this flag the packet's contents are to be ignored and treated as silence,
            // whatever the memory holds.
            if (flags & AUDCLNT_BUFFERFLAGS_SILENT)
                std::fill(interleavedInput.begin(), interleavedInput.end(), 0.0f);
            else
                convertCaptureToFloat(data + static_cast<size_t>(done) * loop.captureAlign, interleavedInput.data(), n, captureFormat);
            for (uint32_t i = 0; i < n; ++i) {
                const float* frame = interleavedInput.data() + static_cast<size_t>(i) * static_cast<size_t>(loop.captureChannels);
                for (int32_t c = 0; c < inputMeters; ++c) levelInputPeaks[c] = std::max(levelInputPeaks[c], std::fabs(frame[c]));
            }
            levelInputCount = std::max(levelInputCount, inputMeters);

            if (selector.route(interleavedInput.data(), loop.captureChannels, static_cast<int32_t>(n), engine, loop.engineCount))
                logDriverLine("INPUT_CHANNEL automatico: sinal encontrado na entrada %d", selector.activeChannel() + 1);

            AudioBufferView view;
            view.channels = engineChannels.data();
            view.channelCount = loop.engineCount;
            view.frameCount = static_cast<int32_t>(n);
            if (blockCallback) blockCallback(view);

            tap.tap(interleavedInput.data(), loop.captureChannels, selector.activeChannel(), engine, loop.engineCount,
                    static_cast<int32_t>(n));

            // The source of the queued audio: the engine channels themselves, or the stage outputs
            // when the router is in use.
            float* const* out = engine;
            int32_t outCount = loop.engineCount;
            if (router.inUse()) {
                const int32_t stageCount = std::max<int32_t>(1, stageOutputCount);
                router.process(engine, loop.engineCount, interleavedInput.data(), loop.captureChannels, static_cast<int32_t>(n),
                               stageOutputs.data(), stageCount);
                out = stageOutputs.data();
                outCount = stageCount;
            } else {
                router.meterPlayed(out, outCount, static_cast<int32_t>(n));
            }
            // Interleave into the staging block (free until the next render event) and queue it.
            float* frames32 = exclusiveStaging.data();
            const size_t w = static_cast<size_t>(loop.width);
            for (int32_t j = 0; j < loop.width; ++j) {
                // When there are fewer source channels than the queue is wide, the last one fills
                // the remaining columns.
                const float* src = out[std::min(j, outCount - 1)];
                for (uint32_t i = 0; i < n; ++i) frames32[static_cast<size_t>(i) * w + static_cast<size_t>(j)] = src[i];
            }
            loop.queue.append(frames32, n);
            done += n;
        }
        // The packet memory is valid until this call, so it comes after the last slice has been
        // converted.
        captureService->ReleaseBuffer(frames);
    }
}

// Returns true when running was cleared or the render endpoint was lost, and false when a device
// call failed, the events stopped or exclusive mode could not keep pace. Both clients, their
// services and both events must be ready before the call.
bool WindowsAudioDriver::Impl::runExclusiveLoop() {
    ExclusiveLoop loop;
    loop.period = std::max<uint32_t>(1, renderBufferFrames);
    const uint32_t captureSize = captureBufferFrames;
    // The requested block is limited by the capture buffer and is at least one frame: 128
    // requested with a capture buffer of 480 gives 128, and 1024 gives 480.
    loop.engineBlock = std::max<uint32_t>(
        1, static_cast<uint32_t>(std::min<int64_t>(captureSize, std::max<int32_t>(0, requestedConfig.blockFrames))));
    loop.engineCount = std::max<int32_t>(1, actualChannels.load(std::memory_order_relaxed));
    // Wide enough for either source that drainExclusiveCapture may queue, the engine channels or
    // the stage outputs.
    loop.width = std::max(loop.engineCount, stageOutputCount);
    loop.captureChannels = std::max<int32_t>(1, captureFormat->nChannels);
    loop.captureAlign = captureFormat->nBlockAlign;
    loop.rate = renderFormat->nSamplesPerSec > 0 ? static_cast<double>(renderFormat->nSamplesPerSec) : 48000.0;
    // After a cut at most four periods remain: a target of up to two plus the two allowed above
    // it. The rest is room for what a drain adds before the next cut. With a block of 128 and
    // buffers of 144 this is 128 + 288 + 2304 = 2720 frames.
    const uint32_t capacity = loop.engineBlock + 2 * captureSize + 16 * loop.period;
    const size_t width = static_cast<size_t>(loop.width);

    // Every buffer is sized here, before the first event.
    engineStorage.assign(static_cast<size_t>(loop.engineCount) * loop.engineBlock, 0.0f);
    // One pointer per channel into engineStorage, where each channel's frames lie together.
    // Resizing that storage would leave these pointers dangling.
    engineChannels.assign(static_cast<size_t>(loop.engineCount), nullptr);
    for (int32_t c = 0; c < loop.engineCount; ++c)
        engineChannels[static_cast<size_t>(c)] = engineStorage.data() + static_cast<size_t>(c) * loop.engineBlock;
    interleavedInput.assign(static_cast<size_t>(loop.engineBlock) * static_cast<size_t>(loop.captureChannels), 0.0f);
    const int32_t stageCount = std::max<int32_t>(1, stageOutputCount);
    stageStorage.assign(static_cast<size_t>(stageCount) * loop.engineBlock, 0.0f);
    stageOutputs.assign(32, nullptr);
    for (int32_t c = 0; c < stageOutputCount; ++c)
        stageOutputs[static_cast<size_t>(c)] = stageStorage.data() + static_cast<size_t>(c) * loop.engineBlock;
    // The router is given at least one output even when no stage outputs are set, so the first
    // pointer must be valid.
    if (stageOutputCount < 1) stageOutputs[0] = stageStorage.data();
    exclusiveQueueStorage.assign(static_cast<size_t>(capacity) * width, 0.0f);
    // Serves two users in turn: a render event reads one period from it, and a capture slice is
    // interleaved in it. It therefore has the larger of the two sizes.
    exclusiveStaging.assign(static_cast<size_t>(std::max(loop.period, loop.engineBlock)) * width, 0.0f);
    loop.queue.reset(exclusiveQueueStorage.data(), capacity, loop.width, loop.period);
    levelText.reserve(1600 + 64);
    loop.renderPosition = loop.period;  // connect's silent period

    IAudioClock* clock = nullptr;
    UINT64 frequency = 0;
    // The clock is optional. Without it or its frequency the audio still runs, but no latency is
    // measured.
    if (FAILED(renderClient->GetService(TVX_IID(IAudioClock), reinterpret_cast<void**>(&clock))) || !clock) clock = nullptr;
    if (clock && FAILED(clock->GetFrequency(&frequency))) frequency = 0;
    // Runs on every return below. The final underrun report is made first, while the clock is
    // still held, and the engine buffers are released last.
    struct Cleanup {
        Impl& impl;
        IAudioClock*& clock;
        ~Cleanup() {
            impl.reportRenderUnderruns(true);
            win::safeRelease(clock);
            impl.engineStorage.clear();
            impl.engineStorage.shrink_to_fit();
            impl.engineChannels.clear();
        }
    } cleanup{*this, clock};
    // This is the driver's own underrun tracker; loop.underruns is just a count for the statistics
    // line.
    underruns.reset(loop.period);
    const DWORD renderRate = renderFormat->nSamplesPerSec;

    logDriverLine("EXCLUSIVE laco iniciado: periodo=%d fr, bloco do motor=%d fr, fila inicial=%d fr", static_cast<int>(loop.period),
                  static_cast<int>(loop.engineBlock), 0);
    char waitText[8] = {};
    const DWORD waitLength = GetEnvironmentVariableA("TAVRIX_EXCLUSIVE_WAIT_MS", waitText, sizeof waitText);
    // Unset, empty or too long for the buffer is passed as null and gives the default budget.
    const int waitBudget = exclusiveWaitBudget(waitLength > 0 && waitLength < sizeof waitText ? waitText : nullptr);
    // The short waits in the render branch ask for 1 ms; at the default timer resolution each
    // could last many times longer.
    const TimerResolution timer;

    // The render event comes first because the wait reports the lowest signalled index, so output
    // is served before input when both are ready.
    const HANDLE events[2] = {renderEvent, captureEvent};
    const int32_t outputMeters = std::min<int32_t>(loop.width, kMaxOutputLevels);
    uint64_t statsStart = win::nowMs();
    uint64_t paceStart = statsStart;
    unsigned long long paceRender = 0, pacePackets = 0, paceOverflows = 0;
    int badWindows = 0;
    uint64_t renderHeardMs = statsStart;

    // Each pass handles one event and then updates the statistics and the pace check, so those
    // advance only while events arrive.
    while (running.load()) {
        const DWORD w = WaitForMultipleObjects(2, events, FALSE, 200);
        if (w == WAIT_TIMEOUT) {
            logDriverLine("EXCLUSIVE: 200ms sem evento do dispositivo, provavel desconexao");
            return false;
        }
        if (w != WAIT_OBJECT_0 && w != WAIT_OBJECT_0 + 1) {
            logDriverLine("EXCLUSIVE WaitForMultipleObjects falhou (ret=%lu err=%lu)", static_cast<unsigned long>(w),
                          static_cast<unsigned long>(GetLastError()));
            return false;
        }
        if (w == WAIT_OBJECT_0 + 1) {
            if (!drainExclusiveCapture(loop)) return false;
            // Cutting after the drain lets the whole burst arrive first. The probe must hear of
            // the dropped frames, or its countdown would point at a later frame.
            if (const uint32_t dropped = loop.queue.cutOverflow()) {
                ++loop.overflows;
                loop.shortenProbe(dropped);
            }
            // A render endpoint removed on its own stops its events while capture runs on; the
            // pace check below would blame the computer and give exclusive mode up for the
            // session. A late but present endpoint still answers the padding query.
            if (win::nowMs() - renderHeardMs >= kRenderQuietMs) {
                UINT32 padding = 0;
                // The query failing is what separates a removed endpoint from one that is merely
                // late.
                if (!readRenderPadding(padding)) return true;  // a lost device, not a fault of exclusive mode
                renderHeardMs = win::nowMs();
            }
        } else {
            renderHeardMs = win::nowMs();
            // The input for this period may be just about to arrive. Up to waitBudget waits of
            // about 1 ms give it the chance, ending early once a full period is queued.
            if (loop.inputStarted && waitBudget > 0) {
                for (int i = 0; i < waitBudget && loop.queue.fill() < loop.period; ++i) {
                    if (WaitForSingleObject(captureEvent, 1) == WAIT_OBJECT_0 && !drainExclusiveCapture(loop)) return false;
                }
            }
            float* staging = exclusiveStaging.data();
            const uint32_t taken = loop.queue.takePeriod(staging);
            int64_t mark = -1;
            if (loop.probePending) {
                // The marked frame is within this period. With 100 frames ahead of it and 1440
                // already handed over, its stream position is 1540.
                if (loop.probeCountdown < static_cast<int64_t>(taken)) {
                    mark = static_cast<int64_t>(loop.renderPosition) + loop.probeCountdown;
                    loop.probePending = false;
                } else {
                    loop.probeCountdown -= taken;
                }
            }
            const uint64_t now = win::nowMs();
            // takePeriod has already zeroed the gap in this period. Any silence that underrun adds
            // goes to the queue and delays later periods, so it has to follow the take.
            if (taken < loop.period && loop.inputStarted) {
                ++loop.underruns;
                underruns.addShortfall(loop.period - taken);
                loop.queue.underrun(now);
            }
            if (const int64_t played = devicePlayedFrames(clock, frequency, renderRate); played >= 0)
                underruns.observeDevice(played, static_cast<int64_t>(loop.renderPosition));
            const int32_t remainder = static_cast<int32_t>(loop.queue.fill());
            loop.remainderMin = loop.haveRemainder ? std::min(loop.remainderMin, remainder) : remainder;
            loop.remainderMax = loop.haveRemainder ? std::max(loop.remainderMax, remainder) : remainder;
            loop.haveRemainder = true;
            // Trimming happens after the period was taken, so it shortens only what is left for
            // later events.
            if (const uint32_t trimmed = loop.queue.trim(now)) {
                ++loop.trims;
                loop.shortenProbe(trimmed);
            }

            BYTE* device = nullptr;
            // In event-driven exclusive mode each event asks for the whole buffer, so a full
            // period is requested without looking at the padding.
            const HRESULT hr = renderService->GetBuffer(loop.period, &device);
            if (FAILED(hr)) {
                logDriverLine("EXCLUSIVE GetBuffer(saida) falhou hr=0x%08lX, provavel desconexao", win::hrArg(hr));
                return false;
            }
            ++loop.renderEvents;
            convertExclusiveRender(device, staging, loop.width, loop.period, renderFormat);
            for (int32_t c = 0; c < outputMeters; ++c) {
                float pk = levelOutputPeaks[c];
                // Measured on the staging block, before the clamp of the conversion, so a peak
                // above 1.0 stays visible.
                for (uint32_t i = 0; i < loop.period; ++i) pk = std::max(pk, std::fabs(staging[static_cast<size_t>(i) * width + static_cast<size_t>(c)]));
                levelOutputPeaks[c] = pk;
            }
            levelOutputCount = std::max(levelOutputCount, outputMeters);
            reportLevels();
            renderService->ReleaseBuffer(loop.period, 0);
            loop.renderPosition += loop.period;

            // The marked frame plays once the device has covered the distance from its current
            // position. At 48000 Hz, mark 1540 against 1300 played is 240 frames or 5 ms; if the
            // clock was read 4 ms after the capture time, the latency is 9 ms.
            if (mark >= 0 && clock && frequency > 0) {
                UINT64 position = 0, counterTime = 0;
                if (SUCCEEDED(clock->GetPosition(&position, &counterTime))) {
                    const double played = static_cast<double>(position) * loop.rate / static_cast<double>(frequency);
                    const double ms = ((static_cast<double>(mark) - played) / loop.rate * 10000000.0 + static_cast<double>(counterTime) -
                                       static_cast<double>(loop.probeCaptureTime)) /
                                      10000.0;
                    // Readings outside this range are discarded, so an implausible clock value
                    // does not distort the average.
                    if (ms > 0.0 && ms < 500.0) {
                        loop.latencyMin = loop.latencyCount ? std::min(loop.latencyMin, ms) : ms;
                        loop.latencyMax = loop.latencyCount ? std::max(loop.latencyMax, ms) : ms;
                        loop.latencySum += ms;
                        ++loop.latencyCount;
                    }
                }
            }
        }
        reportRenderUnderruns(false);
        const int32_t fill = static_cast<int32_t>(loop.queue.fill());
        loop.fillMin = std::min(loop.fillMin, fill);
        loop.fillMax = std::max(loop.fillMax, fill);

        const uint64_t now = win::nowMs();
        // Compares both sides over windows of 2 s. With 667 packets captured, 600 render events or
        // fewer make the window bad, as do more than 20 overflows.
        if (now - paceStart >= 2000) {
            const unsigned long long rendered = loop.renderEvents - paceRender;
            const unsigned long long captured = loop.packets - pacePackets;
            const unsigned long long overflowed = loop.overflows - paceOverflows;
            // Too few packets to judge by, so the window also breaks a run of bad ones.
            if (captured < 100) {
                badWindows = 0;
            } else if (rendered * 10 < captured * 9 || overflowed > 20) {
                // Two bad windows in a row are needed, so one short hitch does not end exclusive
                // mode. The flag set here makes tryExclusiveMode skip it from then on.
                if (++badWindows >= 2) {
                    exclusiveDisabled = true;
                    logDriverLine("EXCLUSIVE: o computador nao acompanha o modo Rapido (em 2 s: saida=%llu entrada=%llu excessos=%llu); indo para o Estavel (compartilhado) nesta sessao",
                                  rendered, captured, overflowed);
                    return false;
                }
            } else {
                badWindows = 0;
            }
            // The counters run on from the loop's start, so their present values become the
            // baseline for the next window.
            paceStart = now;
            paceRender = loop.renderEvents;
            pacePackets = loop.packets;
            paceOverflows = loop.overflows;
        }

        if (now - statsStart >= 10000) {
            const uint32_t target = loop.queue.target();
            const bool any = loop.latencyCount > 0;
            logDriverLine("EXCLUSIVE_STATS eventosSaida=%llu pacotesEntrada=%llu faltas(estalo)=%llu excessos=%llu enxugos=%llu fila min/max=%d/%d fr sobraAposSaida min/max=%d/%d fr filaAlvo=%d fr (%.2fms) | LATENCIA pelo relogio do driver (entrada->saida, sem AD/DA): min=%.1f media=%.1f max=%.1f ms (%d amostras)",
                          loop.renderEvents, loop.packets, loop.underruns, loop.overflows, loop.trims, loop.fillMin, loop.fillMax,
                          loop.haveRemainder ? loop.remainderMin : -1, loop.haveRemainder ? loop.remainderMax : 0,
                          static_cast<int>(target), target * 1000.0 / loop.rate, any ? loop.latencyMin : -1.0,
                          any ? loop.latencySum / loop.latencyCount : -1.0, any ? loop.latencyMax : -1.0, loop.latencyCount);
            statsStart = now;
            // The next window starts from the present fill; starting from 0 would pin the minimum
            // there. The event counters are not cleared and keep counting from the loop's start.
            loop.fillMin = loop.fillMax = fill;
            loop.haveRemainder = false;
            loop.remainderMin = loop.remainderMax = 0;
            loop.latencyCount = 0;
            loop.latencySum = loop.latencyMin = loop.latencyMax = 0.0;
        }
    }
    return true;
}

}  // namespace tavrix::dsp::platform::windows
