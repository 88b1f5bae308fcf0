// Opening the capture and render endpoints of one stream, in exclusive mode when it can be
// negotiated, else in shared mode.

#include "platform/windows/diagnostic_log.h"
#include "platform/windows/sample_conversion.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_audio_driver_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavrix::dsp::platform::windows {

namespace {

// Builds one running audio connection out of a capture and a render endpoint. The endpoints are
// chosen first, then their clients, mix formats and device periods are obtained, and exclusive
// mode is attempted before shared mode. Once both clients are initialised, their services and
// buffer sizes are read, the channel selector, router and published stream values are set from the
// formats in force, and both streams are started. Log lines along the way record what was asked
// for and what the device granted. Settings and results shared with other threads are accessed
// under the mutex or as atomics.
constexpr size_t kLogTextBytes = 255;  // names and ids go into 256-byte buffers for logging

// Limits the UTF-8 text to 255 bytes, so a long device name can't flood a log line.
std::string logText(const std::wstring& w) { return wideToUtf8Limited(w, kLogTextBytes); }

// 480 frames at 48000 Hz give 10.0 ms. An unknown rate gives 0 instead of a division by zero.
double msOf(uint32_t frames, double rate) { return rate > 0 ? frames * 1000.0 / rate : 0.0; }

}  // namespace

// Tries up to three times with 40 ms between attempts and none after the last, so a persistent
// failure costs about 80 ms of sleeping. The caller gets the last error code. Stream flags of 0
// mean no event callback is requested, and shared mode requires the period argument to be 0.
HRESULT WindowsAudioDriver::Impl::initializeShared(IAudioClient* client, REFERENCE_TIME duration,
                                                   const WAVEFORMATEX* format, const char* label) {
    constexpr int kTries = 3;
    HRESULT hr = E_FAIL;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, duration, 0, format, nullptr);
        if (SUCCEEDED(hr)) return hr;
        logDriverLine("falha Initialize %s hr=0x%08lX (retry local %d/%d)", label, win::hrArg(hr), attempt, kTries);
        if (attempt < kTries) Sleep(40);
    }
    return hr;
}

// Returns true only with both streams running. A failed step returns at once and leaves what was
// acquired so far in the members; the release() at the top clears them before another attempt. The
// mutex is taken only for short copies, never around a device call, so other threads aren't held
// up by a slow driver.
bool WindowsAudioDriver::Impl::connect() {
    release();

    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, TVX_IID(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr) || !enumerator) {
        // A call can report success and still hand back no pointer. That case is logged as
        // E_POINTER, here and in the similar checks below, so the line doesn't show a success code
        // for a failure.
        logDriverLine("falha ao criar IMMDeviceEnumerator hr=0x%08lX", win::hrArg(FAILED(hr) ? hr : E_POINTER));
        return false;
    }

    std::wstring captureRequest, renderRequest;
    {
        std::lock_guard<std::mutex> lk(mutex);
        captureRequest = preferredCaptureId;
        // A forced default replaces the preferred id for this connection only; the stored
        // preference stays as it was.
        renderRequest = forceDefaultRender ? std::wstring(defaultDeviceSentinel()) : preferredRenderId;
    }

    // The full device list is logged on the first connection only, so reconnecting doesn't repeat
    // it.
    if (!inventoryLogged) {
        logEndpointInventory(enumerator, eCapture);
        logEndpointInventory(enumerator, eRender);
        inventoryLogged = true;
    }

    std::wstring captureName, captureId, renderName, renderId;
    captureDevice = chooseEndpoint(enumerator, eCapture, captureName, captureRequest, captureId);
    renderDevice = chooseEndpoint(enumerator, eRender, renderName, renderRequest, renderId);

    // With the pedalboard as both input and output, its own sound would come back into it and feed
    // back. The render choice is then dropped and another output sought. If none exists,
    // renderDevice is null and the check below ends the connection.
    pedalboardIsInput = isPedalboardEndpoint(captureDevice);
    if (pedalboardIsInput && renderDevice && isPedalboardEndpoint(renderDevice)) {
        logDriverLine("CUVAVE: a saida escolhida e a propria pedaleira (loopback = microfonia) — trocando por outra saida");
        win::safeRelease(renderDevice);
        renderDevice = chooseOutputAwayFromPedalboard(enumerator, renderName, renderId);
        if (!renderDevice) logDriverLine("CUVAVE: nenhuma outra saida no PC — conecte um fone ou caixa no computador");
    }
    // The enumerator isn't needed past this point, and letting it go before the check covers the
    // failure path too.
    win::safeRelease(enumerator);

    if (!captureDevice || !renderDevice) {
        logDriverLine("nao foi possivel abrir dispositivo de captura ou renderizacao");
        return false;
    }

    logDriverLine("INPUT pedido=[%s] escolhido: %s id=%s", captureRequest.empty() ? "(Automatico)" : logText(captureRequest).c_str(),
                  logText(captureName).c_str(), logText(captureId).c_str());
    logDriverLine("OUTPUT pedido=[%s] escolhido: %s id=%s", renderRequest.empty() ? "(Automatico)" : logText(renderRequest).c_str(),
                  logText(renderName).c_str(), logText(renderId).c_str());

    hr = captureDevice->Activate(TVX_IID(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&captureClient));
    if (FAILED(hr) || !captureClient) {
        logDriverLine("falha ao ativar captureClient hr=0x%08lX", win::hrArg(FAILED(hr) ? hr : E_POINTER));
        return false;
    }
    hr = renderDevice->Activate(TVX_IID(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&renderClient));
    if (FAILED(hr) || !renderClient) {
        logDriverLine("falha ao ativar renderClient hr=0x%08lX", win::hrArg(FAILED(hr) ? hr : E_POINTER));
        return false;
    }
    // GetMixFormat allocates the structure and the caller owns it. It is kept in a member because
    // the shared Initialize and all later format reads depend on it.
    hr = captureClient->GetMixFormat(&captureFormat);
    if (FAILED(hr) || !captureFormat) {
        logDriverLine("falha GetMixFormat captura hr=0x%08lX", win::hrArg(FAILED(hr) ? hr : E_POINTER));
        return false;
    }
    hr = renderClient->GetMixFormat(&renderFormat);
    if (FAILED(hr) || !renderFormat) {
        logDriverLine("falha GetMixFormat renderizacao hr=0x%08lX", win::hrArg(FAILED(hr) ? hr : E_POINTER));
        return false;
    }

    // Used only to derive the fallback period further down, so it has to be above zero.
    const double requestedRate = requestedConfig.sampleRate > 0 ? requestedConfig.sampleRate : 48000.0;
    const int32_t requestedFrames = requestedConfig.blockFrames;
    // Read before exclusive mode can replace the formats, so these two stay the mix format rates.
    // The rates of the actual stream are read again after initialisation.
    const DWORD captureRate = captureFormat->nSamplesPerSec;
    const DWORD renderRate = renderFormat->nSamplesPerSec;
    if (captureRate != renderRate)
        logDriverLine("AVISO: sample rate de captura (%lu Hz) difere da renderizacao (%lu Hz) — o Windows esta usando o mix format atual de cada dispositivo. Ajuste ambos para a mesma taxa no Painel de Controle de Som do Windows.",
                      win::u32Arg(captureRate), win::u32Arg(renderRate));
    if (static_cast<double>(renderRate) != requestedConfig.sampleRate)
        logDriverLine("AVISO: sample rate negociado (%lu Hz) difere do solicitado pelo motor (%.0f Hz). Cabinet IR e demais processamentos calibrados para %.0f Hz podem soar errados.",
                      win::u32Arg(renderRate), requestedConfig.sampleRate, requestedConfig.sampleRate);

    // Diagnostic only: nothing returned by the probes is used to choose a mode here.
    probeNativeExclusiveFormat(captureDevice, "CAPTURE");
    probeNativeExclusiveFormat(renderDevice, "RENDER");

    // Periods are in units of 100 ns: 100000 is 10 ms, or 480 frames at 48000 Hz. Both results are
    // kept because a failure here isn't fatal and is handled after the log line.
    REFERENCE_TIME capDefault = 0, capMin = 0, renDefault = 0, renMin = 0;
    const HRESULT capPeriodHr = captureClient->GetDevicePeriod(&capDefault, &capMin);
    const HRESULT renPeriodHr = renderClient->GetDevicePeriod(&renDefault, &renMin);
    {
        const double cr = captureRate, rr = renderRate;
        logDriverLine("TAVRIX WASAPI NATIVE PERIOD requestedFramesOriginal=%d sampleRate(cap/ren)=%.0f/%.0f channels(cap/ren)=%d/%d CAPTURE[hr=0x%08lX default=%lldus(%.1ffr) min=%lldus(%.1ffr)] RENDER[hr=0x%08lX default=%lldus(%.1ffr) min=%lldus(%.1ffr)]",
                      requestedFrames, cr, rr, static_cast<int>(captureFormat->nChannels), static_cast<int>(renderFormat->nChannels),
                      win::hrArg(capPeriodHr), static_cast<long long>(capDefault / 10), static_cast<double>(capDefault) * cr / 1e7,
                      static_cast<long long>(capMin / 10), static_cast<double>(capMin) * cr / 1e7, win::hrArg(renPeriodHr),
                      static_cast<long long>(renDefault / 10), static_cast<double>(renDefault) * rr / 1e7,
                      static_cast<long long>(renMin / 10), static_cast<double>(renMin) * rr / 1e7);
        if (capDefault != renDefault)
            logDriverLine("TAVRIX WASAPI NATIVE PERIOD AVISO: periodo default de CAPTURE (%lldus) e RENDER (%lldus) SAO DIFERENTES — os dois lados nao compartilham o mesmo periodo nativo neste dispositivo.",
                          static_cast<long long>(capDefault / 10), static_cast<long long>(renDefault / 10));
    }

    // The length of 2048 frames in 100 ns units, since 2048 * 1e7 = 2.048e10. At 48000 Hz that is
    // 426666, about 42.7 ms.
    const REFERENCE_TIME fallback = static_cast<REFERENCE_TIME>(2.048e10 / requestedRate);
    if (FAILED(capPeriodHr) || capDefault < 1) capDefault = fallback;
    // A minimum of 0 means unknown and makes the shared path skip its low latency attempt.
    if (FAILED(capPeriodHr) || capMin < 1) capMin = 0;
    if (FAILED(renPeriodHr) || renDefault < 1) renDefault = fallback;
    if (FAILED(renPeriodHr) || renMin < 1) renMin = 0;
    // Rounded, because a period in 100 ns units rarely matches a whole number of frames. 101587 at
    // 44100 Hz gives 447.999, which must become 448 and not 447.
    renderPassFrames = static_cast<UINT32>(std::llround(static_cast<double>(renDefault) * renderRate / 1e7));

    bool captureLowLatency = false, renderLowLatency = false;
    bool abort = false;
    // Three outcomes: exclusive mode is set up, it isn't and shared mode may follow, or abort asks
    // for the whole connection to fail. It comes first because a WASAPI client can be initialised
    // successfully only once.
    const bool exclusive = tryExclusiveMode(abort);
    if (!exclusive && abort) return false;
    if (!exclusive) {
        // Asks for a buffer of the minimum period first and falls back to the default period on
        // the same client, which remains possible because the earlier Initialize failed. Only a
        // failure of the default attempt ends the connection.
        if (capMin > 0) {
            if (SUCCEEDED(initializeShared(captureClient, capMin, captureFormat, "captura (baixa latencia)")))
                captureLowLatency = true;
            else
                logDriverLine("baixa latencia (captura) nao aceita pelo backend — revertendo para periodo default, comportamento anterior preservado");
        }
        if (!captureLowLatency) {
            hr = initializeShared(captureClient, capDefault, captureFormat, "captura (default)");
            if (FAILED(hr)) {
                logDriverLine("falha Initialize captura hr=0x%08lX", win::hrArg(hr));
                // Windows answers with this code when microphone access is turned off in the
                // privacy settings, so the log tells the user where to look.
                if (hr == E_ACCESSDENIED)
                    logDriverLine("PROVAVEL CAUSA: permissao de microfone do Windows bloqueada. Configuracoes > Privacidade e seguranca > Microfone > ligar 'Permitir que aplicativos da area de trabalho acessem o microfone'.");
                return false;
            }
        }
        Sleep(40);
        if (renMin > 0) {
            if (SUCCEEDED(initializeShared(renderClient, renMin, renderFormat, "renderizacao (baixa latencia)")))
                renderLowLatency = true;
            else
                logDriverLine("baixa latencia (renderizacao) nao aceita pelo backend — revertendo para periodo default, comportamento anterior preservado");
        }
        // Same fallback as for capture, decided separately, so one side may run with its minimum
        // period while the other uses the default.
        if (!renderLowLatency) {
            hr = initializeShared(renderClient, renDefault, renderFormat, "renderizacao (default)");
            if (FAILED(hr)) {
                logDriverLine("falha Initialize renderizacao hr=0x%08lX", win::hrArg(hr));
                return false;
            }
        }
    }

    // GetService works only on an initialised client, so this has to follow whichever mode
    // succeeded.
    hr = captureClient->GetService(TVX_IID(IAudioCaptureClient), reinterpret_cast<void**>(&captureService));
    if (FAILED(hr) || !captureService) {
        logDriverLine("falha GetService captura hr=0x%08lX", win::hrArg(FAILED(hr) ? hr : E_POINTER));
        return false;
    }
    hr = renderClient->GetService(TVX_IID(IAudioRenderClient), reinterpret_cast<void**>(&renderService));
    if (FAILED(hr) || !renderService) {
        logDriverLine("falha GetService renderizacao hr=0x%08lX", win::hrArg(FAILED(hr) ? hr : E_POINTER));
        return false;
    }
    renderBufferFrames = 0;
    // The render size is required, since the published block size and the silent first buffer
    // depend on it. The capture size below may fail and then counts as 0.
    hr = renderClient->GetBufferSize(&renderBufferFrames);
    if (FAILED(hr)) {
        logDriverLine("falha GetBufferSize hr=0x%08lX", win::hrArg(hr));
        return false;
    }
    captureBufferFrames = 0;
    const HRESULT captureBufferHr = captureClient->GetBufferSize(&captureBufferFrames);
    if (FAILED(captureBufferHr)) captureBufferFrames = 0;

    const int32_t renderCh = renderFormat->nChannels;
    const int32_t captureCh = captureFormat->nChannels;
    // The engine handles at most two channels, so an interface with 8 outputs gives 2 and a mono
    // one gives 1. The router still gets the full output count, limited to 32.
    const int32_t engineChannels = std::min(renderCh, 2);
    // The negotiated formats replace the mix formats in exclusive mode.
    const double rate = renderFormat->nSamplesPerSec;
    const DWORD streamCaptureRate = captureFormat->nSamplesPerSec;
    // Relaxed order is enough for single values, but a reader can't assume that rate, block size
    // and channel count were all updated together.
    actualRate.store(rate, std::memory_order_relaxed);
    actualBlockFrames.store(static_cast<int32_t>(renderBufferFrames), std::memory_order_relaxed);
    actualChannels.store(engineChannels, std::memory_order_relaxed);

    // Runs at the capture rate, while the router below runs at the render rate, as the two can
    // differ in shared mode.
    selector.reset(captureCh, streamCaptureRate > 0 ? static_cast<double>(streamCaptureRate) : 48000.0);
    stageOutputCount = std::clamp(renderCh, 1, 32);
    router.prepare(rate > 0 ? rate : 48000.0, stageOutputCount);
    renderChannels.store(renderCh, std::memory_order_relaxed);
    tap.setSampleRate(streamCaptureRate);

    logDriverLine("STAGE_DESK saidasDaInterface=%u entradasDaInterface=%u stageDesk=%s", static_cast<unsigned>(renderCh),
                  static_cast<unsigned>(captureCh), router.activeEnabled() ? "LIGADO" : "desligado");
    char selection[32];
    const int32_t user = selector.userChannel();
    // The stored channel counts from 0 and a negative value means automatic selection; the log
    // counts from 1, so channel 0 appears as "entrada 1".
    if (user < 0) std::snprintf(selection, sizeof selection, "automatico");
    else std::snprintf(selection, sizeof selection, "entrada %lld", static_cast<long long>(user) + 1);
    logDriverLine("INPUT_CHANNEL canaisDaInterface=%u canaisDoMotor=%d selecao=%s formatoCaptura=%s/%ubit",
                  static_cast<unsigned>(captureCh), engineChannels, selection, formatName(captureFormat),
                  static_cast<unsigned>(captureFormat->wBitsPerSample));
    // Reached when the render format reports no channels, as engineChannels is then 0. Neither
    // stream has been started yet.
    if (engineChannels < 1) {
        logDriverLine("numero de canais invalido (captura=%d renderizacao=%d)", captureCh, renderCh);
        return false;
    }

    {
        std::lock_guard<std::mutex> lk(mutex);
        // Drops the figures of an earlier connection. Shared mode leaves this value in place,
        // while exclusive mode fills in the input and output parts below.
        latency = unmeasuredLatency();
    }
    if (exclusive) {
        BYTE* silence = nullptr;
        // Queues one full buffer before Start, so the device has something defined to play first.
        // The SILENT flag tells WASAPI to treat it as silence, which is why nothing is written
        // through the pointer. A failure here is tolerated.
        if (SUCCEEDED(renderService->GetBuffer(renderBufferFrames, &silence)))
            renderService->ReleaseBuffer(renderBufferFrames, AUDCLNT_BUFFERFLAGS_SILENT);
        // Start at 0 because the results of the two queries aren't checked; a failed one then
        // reports 0 ms. The unit is 100 ns, so 30000 becomes 3 ms.
        REFERENCE_TIME inputLatency = 0, outputLatency = 0;
        captureClient->GetStreamLatency(&inputLatency);
        renderClient->GetStreamLatency(&outputLatency);
        {
            std::lock_guard<std::mutex> lk(mutex);
            latency.inputMs = static_cast<double>(inputLatency) / 10000.0;
            latency.outputMs = static_cast<double>(outputLatency) / 10000.0;
        }
        // The extensible part may be read only when the format carries its 22 extra bytes. It
        // matters for 24-bit samples in 32-bit containers, where the container size alone would
        // hide the real precision.
        const WORD validBits = renderFormat->wFormatTag == WAVE_FORMAT_EXTENSIBLE && renderFormat->cbSize >= 22
                                   ? reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(renderFormat)->Samples.wValidBitsPerSample
                                   : renderFormat->wBitsPerSample;
        // The smaller of capture buffer and requested block, but at least 1: 144 and 128 give 128,
        // and an unknown capture size of 0 gives 1. Comparing as int64_t avoids mixing signed and
        // unsigned values. The result is only logged.
        const int32_t engineBlock =
            std::max<int32_t>(1, static_cast<int32_t>(std::min<int64_t>(captureBufferFrames, requestedConfig.blockFrames)));
        // The round trip figure is computed, not measured. With 144 frames on both sides at 48000
        // Hz it is 3 * 144 = 432 frames or 9 ms, plus the fixed 2 ms, so 11.0 ms.
        logDriverLine("LATENCY_CONFIG mode=WASAPI_EXCLUSIVE formato=%ubit(valid %u) sr=%.0f captureBufferFrames=%u(%.2fms) renderBufferFrames=%u(%.2fms) streamLatency entrada=%.2fms saida=%.2fms blocoMotor=%d estimativaIdaVolta=%.1fms (entrada + 2 periodos de saida + ~2ms USB/conversores; nao medido por cabo)",
                      static_cast<unsigned>(renderFormat->wBitsPerSample), static_cast<unsigned>(validBits), rate,
                      static_cast<unsigned>(captureBufferFrames), msOf(captureBufferFrames, rate), static_cast<unsigned>(renderBufferFrames),
                      msOf(renderBufferFrames, rate), static_cast<double>(inputLatency) / 10000.0,
                      static_cast<double>(outputLatency) / 10000.0, engineBlock,
                      rate > 0 ? (2.0 * renderBufferFrames + captureBufferFrames) * 1000.0 / rate + 2.0 : 0.0);
    }

    hr = captureClient->Start();
    if (FAILED(hr)) {
        logDriverLine("falha captureClient->Start hr=0x%08lX", win::hrArg(hr));
        return false;
    }
    hr = renderClient->Start();
    if (FAILED(hr)) {
        logDriverLine("falha renderClient->Start hr=0x%08lX", win::hrArg(hr));
        // Capture is already running at this point and must not be left running alone when the
        // render side fails to start.
        captureClient->Stop();
        return false;
    }

    const double bufferMs = msOf(renderBufferFrames, rate);
    logDriverLine("conectado: backend=WASAPI_%s sr=%.0f canais=%d formato=%s(%dbit) bufferFrames=%u (%.2f ms) captureId=%s renderId=%s",
                  exclusive ? "EXCLUSIVE" : "SHARED", rate, engineChannels, formatName(renderFormat), static_cast<int>(renderFormat->wBitsPerSample),
                  static_cast<unsigned>(renderBufferFrames), bufferMs, logText(captureId).c_str(), logText(renderId).c_str());
    // The name read from the device is preferred; the one found while choosing the endpoint fills
    // in when that is empty.
    std::string outName = endpointFriendlyNameUtf8(renderDevice);
    std::string inName = endpointFriendlyNameUtf8(captureDevice);
    if (outName.empty()) outName = logText(renderName);
    if (inName.empty()) inName = logText(captureName);
    char record[1024];
    // Eight fields separated by tabs, recognised only by position: output name, output count,
    // input name, input count, mode, rate, render buffer frames and period in ms. Changing the
    // order changes the meaning for whoever reads stageInfo. snprintf cuts the text at 1023 bytes
    // if the names are very long.
    std::snprintf(record, sizeof record, "%s\t%d\t%s\t%d\t%s\t%.0f\t%u\t%.1f", outName.c_str(), stageOutputCount, inName.c_str(),
                  captureCh, exclusive ? "EXCLUSIVO" : "COMPARTILHADO", rate, static_cast<unsigned>(renderBufferFrames), measuredPeriodMs);
    logDriverLine("FICHA_INTERFACE saida=\"%s\" canaisSaida=%u entrada=\"%s\" canaisEntrada=%u modo=%s sr=%.0f periodo=%u fr (%.2f ms) formatoSaida=%s/%ubit formatoEntrada=%s/%ubit",
                  outName.c_str(), static_cast<unsigned>(renderCh), inName.c_str(), static_cast<unsigned>(captureCh),
                  exclusive ? "WASAPI_EXCLUSIVO" : "WASAPI_COMPARTILHADO", rate, static_cast<unsigned>(renderBufferFrames), bufferMs, formatName(renderFormat),
                  static_cast<unsigned>(renderFormat->wBitsPerSample), formatName(captureFormat),
                  static_cast<unsigned>(captureFormat->wBitsPerSample));
    // Level metering starts over, so peaks from the previous device don't show up in the first log
    // line of this one.
    std::fill(std::begin(levelInputPeaks), std::end(levelInputPeaks), 0.0f);
    std::fill(std::begin(levelOutputPeaks), std::end(levelOutputPeaks), 0.0f);
    levelInputCount = 0;
    levelOutputCount = 0;
    lastLevelLogTick = 0;
    {
        // The record is formatted beforehand, so the lock covers just the assignment that other
        // threads could see half done.
        std::lock_guard<std::mutex> lk(mutex);
        stageInfo = record;
    }

    logDriverLine("TAVRIX WASAPI NATIVE PERIOD POS-INIT captureBufferSize=%u(hr=0x%08lX, %.2fms) renderBufferSize=%u(%.2fms) sr=%.0f canais=%d (pacote real de captura aparece nas linhas XRUN_FIX a seguir)",
                  static_cast<unsigned>(captureBufferFrames), win::hrArg(captureBufferHr), msOf(captureBufferFrames, captureRate),
                  static_cast<unsigned>(renderBufferFrames), bufferMs, rate, engineChannels);
    // The report below compares shared buffers with the minimum period, which has no meaning for a
    // negotiated exclusive stream.
    if (exclusive) return true;

    // Gathers the values of one direction, so that capture and render go through the same
    // calculation and produce lines that can be compared.
    struct Side {
        const char* name;
        double rate;
        REFERENCE_TIME minimum;
        uint32_t frames;
        bool lowLatency;
    };
    const Side sides[2] = {{"CAPTURE", static_cast<double>(captureRate), capMin, captureBufferFrames, captureLowLatency},
                           {"RENDER", rate, renMin, renderBufferFrames, renderLowLatency}};
    for (const Side& s : sides) {
        const double minMs = s.minimum > 0 ? static_cast<double>(s.minimum) / 10000.0 : -1.0;
        const double actualMs = msOf(s.frames, s.rate);
        // The minimum counts as honoured when the buffer is at most one and a half times as long.
        // With a 3 ms minimum the limit is 4.5 ms: 144 frames at 48000 Hz are 3 ms and pass, 1056
        // frames are 22 ms and don't. An unknown minimum is logged as -1 and never passes.
        const bool honored = s.lowLatency && s.minimum > 0 && 1.5 * minMs >= actualMs;
        logDriverLine("LATENCY_CONFIG lado=%s requestedFrames=%d requestedPeriodMs=%.2f minPeriodRequestedMs=%.2f actualBufferFrames=%u actualPeriodMs=%.2f sampleRate=%.0f mode=WASAPI_SHARED fallbackUsed=%s minPeriodHonored=%s",
                      s.name, requestedFrames, s.rate > 0 ? requestedFrames * 1000.0 / s.rate : 0.0, minMs,
                      static_cast<unsigned>(s.frames), actualMs, s.rate, s.lowLatency ? "nao" : "sim", honored ? "sim" : "nao");
    }
    return true;
}

}  // namespace tavrix::dsp::platform::windows
