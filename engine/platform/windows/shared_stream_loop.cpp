// The stream loop: exclusive connections go to the event loop; shared ones are polled here,
// captured packets through the engine to the render client.

#include "platform/windows/diagnostic_log.h"
#include "platform/windows/sample_conversion.h"
#include "platform/windows/windows_audio_driver_impl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace tavrix::dsp::platform::windows {

namespace {
// One counter for the whole process, as the render path line is a sampling of all streams.
std::atomic<uint32_t> gRenderPathCounter{0};
// Level lines are trimmed to one character less than this.
constexpr size_t kLevelTextChars = 1600;
}  // namespace

// Appends "channel:dBFS" items, numbered from 1, so 0.5 on the first channel gives "1:-6.0". An
// item is at most 47 characters, so a list that starts its last item at 1575 reaches 1622, inside
// the 1664 that runStreamLoop reserves, before the trim below.
void appendPeakList(std::string& text, const float* values, int32_t count) {
    for (int32_t i = 0; i < count && text.size() <= 1575; ++i) {
        char item[48];
        const char* sep = i == 0 ? "" : " ";
        // 1e-6 is -120 dBFS; the cut also keeps zero away from log10.
        if (values[i] <= 1e-6f)
            std::snprintf(item, sizeof item, "%s%d:-inf", sep, i + 1);
        else
            std::snprintf(item, sizeof item, "%s%d:%.1f%s", sep, i + 1, 20.0 * std::log10(static_cast<double>(values[i])),
                          values[i] >= 0.999f ? "(CLIP)" : "");
        text += item;
    }
    if (text.size() > kLevelTextChars - 1) text.resize(kLevelTextChars - 1);
}

// False tells renderBlock to give up, which in turn ends the stream loop.
bool WindowsAudioDriver::Impl::readRenderPadding(UINT32& padding) {
    const HRESULT hr = renderClient->GetCurrentPadding(&padding);
    if (SUCCEEDED(hr)) return true;
    logDriverLine("GetCurrentPadding falhou hr=0x%08lX — provavel desconexao", win::hrArg(hr));
    return false;
}

// Delivers a block in as many chunks as the free space demands. With a buffer of 1056 frames, 800
// of them queued, and a block of 480, the first chunk is 256 and the other 224 wait for room.
// False means that part of the block may already have been delivered and the rest was not.
bool WindowsAudioDriver::Impl::renderBlock(float* const* channels, int32_t count, uint32_t frames) {
    uint32_t written = 0;
    int waits = 0;
    const float* offset[32];
    // offset holds 32 pointers, so engine channels past the 32nd are left out; device channels
    // beyond that repeat the last one used.
    const int32_t used = std::min(count, 32);
    while (written < frames) {
        UINT32 padding = 0;
        if (!readRenderPadding(padding)) return false;
        // The comparison keeps the unsigned subtraction from wrapping if the padding is not below
        // the buffer size.
        const uint32_t freeFrames = padding < renderBufferFrames ? renderBufferFrames - padding : 0;
        if (freeFrames == 0) {
            // waits is not reset after a chunk, so the limit covers the whole block and a slowly
            // draining device cannot hold the loop indefinitely.
            if (waits < kRenderWaitMs) {
                ++waits;
                Sleep(1);
                continue;
            }
            logDriverLine("render sem espaco livre por %dms — desistindo deste bloco (%d de %d frames nao entregues; provavel device travado/desconectado)",
                          kRenderWaitMs, static_cast<int>(frames - written), static_cast<int>(frames));
            return false;
        }
        const uint32_t chunk = std::min(frames - written, freeFrames);
        BYTE* data = nullptr;
        const HRESULT hr = renderService->GetBuffer(chunk, &data);
        if (FAILED(hr)) {
            logDriverLine("GetBuffer(render) falhou hr=0x%08lX — provavel desconexao", win::hrArg(hr));
            return false;
        }
        // Moves each channel pointer past the frames already delivered, as writeRenderSamples
        // reads from index 0.
        for (int32_t c = 0; c < used; ++c) offset[c] = channels[c] + written;
        double rms = 0.0, peak = 0.0;
        writeRenderSamples(data, offset, used, chunk, renderFormat, &rms, &peak);
        renderService->ReleaseBuffer(chunk, 0);
        // Counts chunks, not blocks, over all streams: the first is logged, then every 80th.
        if (gRenderPathCounter.fetch_add(1, std::memory_order_relaxed) % 80 == 0) {
            const bool known = (renderFormat->wBitsPerSample == 32 || renderFormat->wBitsPerSample == 16);
            logDriverLine("[TAVRIX_PATH] RENDER rms=%.6f peak=%.6f bits=%u canais=%u", known ? rms : 0.0, known ? peak : 0.0,
                          static_cast<unsigned>(renderFormat->wBitsPerSample), static_cast<unsigned>(renderFormat->nChannels));
        }
        written += chunk;
    }
    return true;
}

// Runs after each sub-block but writes at most one line per 10 seconds. The peaks are cleared
// after the line, so each line covers just its own interval.
void WindowsAudioDriver::Impl::reportLevels() {
    const uint64_t now = win::nowMs();
    // Zero means no interval has begun: the first call starts the timing and logs nothing.
    if (lastLevelLogTick == 0) lastLevelLogTick = now;
    if (now - lastLevelLogTick < 10000) return;
    lastLevelLogTick = now;
    // levelText was reserved at loop start, so building the line does not allocate.
    std::string& text = levelText;
    text.clear();
    text += "NIVEIS_10s pico dBFS (>= -1.0 = teto/clip) entradas=[";
    appendPeakList(text, levelInputPeaks, levelInputCount);
    text += "] saidas=[";
    appendPeakList(text, levelOutputPeaks, levelOutputCount);
    text += router.activeEnabled() ? "] stageDesk=ligado" : "] stageDesk=desligado";
    if (text.size() > kLevelTextChars - 1) text.resize(kLevelTextChars - 1);
    logDriverLine("%s", text.c_str());
    std::fill(std::begin(levelInputPeaks), std::end(levelInputPeaks), 0.0f);
    std::fill(std::begin(levelOutputPeaks), std::end(levelOutputPeaks), 0.0f);
}

// The clock counts in units of frequency per second, so position / frequency is seconds and times
// rate is frames: 96000 at a frequency of 192000 and a rate of 48000 gives 24000. -1 means no
// reading, and the caller then skips the underrun check.
int64_t WindowsAudioDriver::Impl::devicePlayedFrames(IAudioClock* clock, UINT64 frequency, DWORD rate) {
    if (!clock || frequency == 0) return -1;
    UINT64 position = 0;
    if (FAILED(clock->GetPosition(&position, nullptr))) return -1;
    return static_cast<int64_t>(static_cast<double>(position) * static_cast<double>(rate) / static_cast<double>(frequency));
}

// force bypasses the interval but not the empty check, so a stream that ends without new underruns
// adds no line.
void WindowsAudioDriver::Impl::reportRenderUnderruns(bool force) {
    if (underruns.sinceReport() == 0) return;
    const uint64_t now = win::nowMs();
    if (!force && !underruns.due(now)) return;
    logDriverLine(exclusiveActive ? "XRUN_REAL saida (exclusivo): %llu falta(s) de audio na renderizacao desde a ultima linha (%llu frames de silencio), %llu no total"
                                  : "XRUN_REAL saida: %llu falta(s) de audio na renderizacao desde a ultima linha (%llu frames de silencio), %llu no total",
                  static_cast<unsigned long long>(underruns.sinceReport()),
                  static_cast<unsigned long long>(underruns.silenceSinceReport()), static_cast<unsigned long long>(underruns.total()));
    underruns.markReported(now);
}

// Returns when running is cleared or a device call fails. In shared mode each packet is cut into
// sub-blocks, and each one goes through conversion, input metering, channel selection, the engine
// callback, the optional suppressor, the tap, output routing and metering, and then the render
// client. The order matters because these stages work on the same engine buffers.
void WindowsAudioDriver::Impl::runStreamLoop() {
    if (exclusiveActive) {
        // A drop counts only if the exclusive loop failed while still meant to run; a requested
        // stop does not. The third one sets exclusiveDisabled.
        if (!runExclusiveLoop() && running.load()) {
            ++exclusiveDropCount;
            if (exclusiveDropCount >= 3) {
                exclusiveDisabled = true;
                logDriverLine("AUDIO_MODE exclusivo caiu %d vezes: desligado nesta sessao, proxima conexao em compartilhado",
                              exclusiveDropCount);
            }
        }
        return;
    }

    // Shared set-up: every buffer of the loop is sized here, once.
    const int32_t engineCount = std::max<int32_t>(1, actualChannels.load(std::memory_order_relaxed));
    // At most one render buffer and at least one frame: 1056 and a requested 256 give 256, while a
    // negative request becomes 0 and then 1. The buffers below are sized by this, so no sub-block
    // may exceed it.
    const uint32_t subBlockFrames =
        std::max<uint32_t>(1, std::min<uint32_t>(renderBufferFrames, static_cast<uint32_t>(std::max(requestedConfig.blockFrames, 0))));
    const uint32_t captureCh = captureFormat->nChannels;
    const uint32_t renderCh = renderFormat->nChannels;
    const uint32_t blockAlign = captureFormat->nBlockAlign;
    engineStorage.assign(static_cast<size_t>(engineCount) * subBlockFrames, 0.0f);
    engineChannels.assign(static_cast<size_t>(engineCount), nullptr);
    // Channels lie end to end in one allocation, channel c starting at c * subBlockFrames.
    // Resizing engineStorage later would leave these pointers dangling.
    for (int32_t c = 0; c < engineCount; ++c) engineChannels[static_cast<size_t>(c)] = engineStorage.data() + static_cast<size_t>(c) * subBlockFrames;
    interleavedInput.assign(static_cast<size_t>(subBlockFrames) * captureCh, 0.0f);
    const int32_t stageCount = std::max<int32_t>(1, stageOutputCount);
    stageStorage.assign(static_cast<size_t>(stageCount) * subBlockFrames, 0.0f);
    stageOutputs.assign(static_cast<size_t>(stageCount), nullptr);
    for (int32_t c = 0; c < stageCount; ++c) stageOutputs[static_cast<size_t>(c)] = stageStorage.data() + static_cast<size_t>(c) * subBlockFrames;
    if (pedalboardIsInput) {
        suppressor.prepare(static_cast<int32_t>(renderFormat->nSamplesPerSec));
        logDriverLine("CUVAVE na entrada: protecao de microfonia LIGADA, saida fora da pedaleira");
    }
    // The extra 64 leaves room for text appended before each trim.
    levelText.reserve(kLevelTextChars + 64);
    float* const* engine = engineChannels.data();
    const int32_t inputMeterCount = std::min<int32_t>(static_cast<int32_t>(captureCh), kMaxInputLevels);
    const int32_t outputMeterCount = std::min<int32_t>(static_cast<int32_t>(renderCh), kMaxOutputLevels);

    // The render clock shows the frames the device played without having had them.
    IAudioClock* clock = nullptr;
    UINT64 frequency = 0;
    // The clock is optional: without it, or with a frequency of 0, streaming goes on and
    // clock-based underruns are simply not observed.
    if (FAILED(renderClient->GetService(TVX_IID(IAudioClock), reinterpret_cast<void**>(&clock)))) clock = nullptr;
    if (clock && FAILED(clock->GetFrequency(&frequency))) frequency = 0;
    // Every return below must write the last underrun line and release the clock; the destructor
    // does both whichever exit is taken.
    struct Finish {
        Impl& impl;
        IAudioClock*& clock;
        ~Finish() {
            impl.reportRenderUnderruns(true);
            win::safeRelease(clock);
        }
    } finish{*this, clock};
    underruns.reset(renderPassFrames > 0 ? renderPassFrames : renderBufferFrames);
    const DWORD renderRate = renderFormat->nSamplesPerSec;
    // Frames given to the render client in complete blocks, in the same unit as devicePlayedFrames
    // so the two can be compared.
    int64_t handed = 0;

    uint64_t packetCounter = 0;
    while (running.load()) {
        reportRenderUnderruns(false);
        UINT32 packetFrames = 0;
        HRESULT hr = captureService->GetNextPacketSize(&packetFrames);
        if (FAILED(hr)) {
            logDriverLine("GetNextPacketSize falhou hr=0x%08lX — provavel desconexao", win::hrArg(hr));
            return;
        }
        if (packetFrames == 0) {
            Sleep(1);
            continue;
        }
        BYTE* data = nullptr;
        DWORD flags = 0;
        // packetFrames is overwritten with the size actually obtained, and ReleaseBuffer below has
        // to be given that same number.
        hr = captureService->GetBuffer(&data, &packetFrames, &flags, nullptr, nullptr);
        if (FAILED(hr)) {
            logDriverLine("GetBuffer(captura) falhou hr=0x%08lX — provavel desconexao", win::hrArg(hr));
            return;
        }
        if (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY)
            logDriverLine("XRUN_REAL captura: AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY — perda real de continuidade de audio (glitch), nao e o log XRUN_FIX abaixo");
        const bool logged = packetCounter % 30 == 0;

        uint32_t consumed = 0, rendered = 0;
        int subBlocks = 0;
        bool allRendered = true;
        char sizes[128];
        sizes[0] = '\0';
        size_t sizesLen = 0;
        // A packet of 480 frames with sub-blocks of 256 runs as 256 and then 224. A render failure
        // stops the cutting early.
        while (consumed < packetFrames && allRendered) {
            const uint32_t n = std::min(subBlockFrames, packetFrames - consumed);
            // With this flag the packet's bytes are to be ignored, so silence is written instead
            // of converting them.
            if (flags & AUDCLNT_BUFFERFLAGS_SILENT)
                std::fill(interleavedInput.begin(), interleavedInput.end(), 0.0f);
            else
                convertCaptureToFloat(data + static_cast<size_t>(consumed) * blockAlign, interleavedInput.data(), n, captureFormat);

            // Metered before a channel is chosen, so inputs that do not feed the engine show up
            // too.
            for (uint32_t i = 0; i < n; ++i) {
                const float* frame = interleavedInput.data() + static_cast<size_t>(i) * captureCh;
                for (int32_t c = 0; c < inputMeterCount; ++c)
                    levelInputPeaks[c] = std::max(levelInputPeaks[c], std::fabs(frame[c]));
            }
            levelInputCount = std::max(levelInputCount, inputMeterCount);

            if (selector.route(interleavedInput.data(), static_cast<int32_t>(captureCh), static_cast<int32_t>(n), engine, engineCount))
                logDriverLine("INPUT_CHANNEL automatico: sinal encontrado na entrada %d", selector.activeChannel() + 1);

            AudioBufferView view;
            view.channels = engineChannels.data();
            view.channelCount = engineCount;
            view.frameCount = static_cast<int32_t>(n);
            if (blockCallback) blockCallback(view);

            // Runs on the callback's result; with a single engine channel both arguments are that
            // same channel.
            if (pedalboardIsInput) suppressor.process(engine[0], engine[engineCount > 1 ? 1 : 0], static_cast<int32_t>(n));

            tap.tap(interleavedInput.data(), static_cast<int32_t>(captureCh), selector.activeChannel(), engine, engineCount,
                    static_cast<int32_t>(n));

            // Read once per sub-block so that the source, its channel count and the meter count
            // stay consistent.
            const bool routed = router.inUse();
            float* const* out = engine;
            int32_t outCount = engineCount;
            int32_t meterCount = outputMeterCount;
            if (routed) {
                router.process(engine, engineCount, interleavedInput.data(), static_cast<int32_t>(captureCh), static_cast<int32_t>(n),
                               stageOutputs.data(), stageCount);
                out = stageOutputs.data();
                outCount = stageCount;
                meterCount = std::min<int32_t>(stageCount, kMaxOutputLevels);
            } else {
                router.meterPlayed(out, outCount, static_cast<int32_t>(n));
            }
            for (int32_t c = 0; c < meterCount; ++c) {
                // Same mapping as writeRenderSamples: meters beyond the last source channel repeat
                // it.
                const float* src = out[std::min(c, outCount - 1)];
                float pk = levelOutputPeaks[c];
                for (uint32_t i = 0; i < n; ++i) pk = std::max(pk, std::fabs(src[i]));
                levelOutputPeaks[c] = pk;
            }
            levelOutputCount = std::max(levelOutputCount, meterCount);
            // Read before this sub-block is handed over, so the reading is compared with what the
            // device had been given so far.
            if (const int64_t played = devicePlayedFrames(clock, frequency, renderRate); played >= 0)
                underruns.observeDevice(played, handed);
            const bool ok = renderBlock(out, outCount, n);
            if (ok) handed += n;

            reportLevels();

            if (!ok) allRendered = false;
            else rendered += n;
            if (logged && subBlocks < 8 && sizesLen < sizeof sizes) {
                const int w = std::snprintf(sizes + sizesLen, sizeof sizes - sizesLen, subBlocks == 0 ? "%u" : ",%u", n);
                // snprintf returns the length it wanted, not what fitted, so the sum is capped to
                // keep the next offset inside the array.
                if (w > 0) sizesLen = std::min(sizeof sizes - 1, sizesLen + static_cast<size_t>(w));
            }
            consumed += n;
            ++subBlocks;
        }
        // Reached after a render failure too, since a captured packet must be released before the
        // next one can be fetched.
        captureService->ReleaseBuffer(packetFrames);
        if (logged)
            logDriverLine("XRUN_FIX capturedFrames=%u subBlocks=%d sizes=[%s] sumSubBlocks=%u renderedFrames=%u integridadeCapture=%s integridadeRender=%s",
                          static_cast<unsigned>(packetFrames), subBlocks, sizes, consumed, rendered,
                          consumed == packetFrames ? "OK" : "FALHOU", rendered == consumed ? "OK" : "PARCIAL(render sem espaco)");
        ++packetCounter;
        // Left until now so that the packet is released and its log line written first.
        if (!allRendered) return;
    }
}

}  // namespace tavrix::dsp::platform::windows
