// Exclusive-mode negotiation: gates, one integer format for both sides, candidate periods, each
// proven by a pace test before the connection commits to it.

#include "platform/windows/diagnostic_log.h"
#include "platform/windows/exclusive_mode.h"
#include "platform/windows/windows_audio_driver_impl.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tavrix::dsp::platform::windows {

namespace {

#if defined(_WIN32)
// The SDK's PKEY_Device_ContainerId, which MinGW's headers lack.
const PROPERTYKEY kContainerIdKey = {{0x8c7ed206, 0x3f8a, 0x4827, {0xb3, 0xab, 0xae, 0x9e, 0x1f, 0xae, 0xfc, 0x6c}}, 2};
#else
// Names the platform's own key, so endpointContainerId reads the same identifier in both builds.
const PROPERTYKEY& kContainerIdKey = PKEY_Device_ContainerId;
#endif

// One integer sample layout to offer both endpoints. bits is the container size that sets the byte
// stride and validBits is how much of it carries signal, so {32, 24} means 4 bytes per sample with
// 24 meaningful bits. label is used for log lines alone.
struct ExclusiveFormatRow {
    WORD bits;
    WORD validBits;
    const char* label;
};

// Integer formats only, in order of preference.
constexpr ExclusiveFormatRow exclusiveFormatTable[] = {
    {24, 24, "PCM24(3 bytes)"},
    {32, 24, "PCM24-em-32"},
    {32, 32, "PCM32"},
    {16, 16, "PCM16"},
};

// REFERENCE_TIME counts units of 100 ns. No candidate above this is offered, so a driver whose
// minimum period is longer ends up with no candidates and exclusive mode is skipped.
constexpr REFERENCE_TIME kMaxExclusivePeriod = 100000;  // 10 ms

// 10000 units of 100 ns make one millisecond, so 30000 becomes 3.0.
double msOf(REFERENCE_TIME t) { return static_cast<double>(t) / 10000.0; }

// Compares until either text ends. The cast to unsigned char is needed because tolower is
// undefined for negative char values other than EOF.
bool equalsIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // True only when both texts ended together: "share" against "shared" compares the terminator
    // with 'd' and fails.
    return *a == *b;
}

// Skips what the C library's conversions skip before a number: blanks and a plus sign.
const char* numberStart(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    // std::from_chars accepts no leading plus, so one is skipped here. Before a second sign it is
    // kept, which makes "+-5" fail as a number instead of reading as -5.
    if (*text == '+' && text[1] != '-' && text[1] != '+') ++text;
    return text;
}

}  // namespace

// Builds the format from scratch and takes just the channel count and speaker mask from mix. out
// is cleared before mix is read, so the two must not be the same object. bits must be a multiple
// of 8 for the block size to come out exact.
void makeExclusiveFormat(WAVEFORMATEXTENSIBLE& out, const WAVEFORMATEX* mix, DWORD rate, WORD bits, WORD validBits) {
    std::memset(&out, 0, sizeof out);
    const WORD channels = mix->nChannels;
    out.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    out.Format.nChannels = channels;
    out.Format.nSamplesPerSec = rate;
    // Bytes per frame: 2 channels of 24 bits give 2 * 24 / 8 = 6, and at 48000 Hz the next line
    // gives 288000 bytes per second.
    out.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    out.Format.nAvgBytesPerSec = rate * out.Format.nBlockAlign;
    out.Format.wBitsPerSample = bits;
    // The bytes that follow the 18-byte WAVEFORMATEX, which makes the 40-byte extensible
    // structure.
    out.Format.cbSize = 22;
    out.Samples.wValidBitsPerSample = validBits;
    // The mask exists only in an extensible mix format that declares the extra 22 bytes; reading
    // it from a shorter one would run past the allocation. Otherwise mono becomes front centre
    // (4), stereo front left and right (3), and other counts get no assigned positions (0).
    if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix->cbSize >= 22)
        out.dwChannelMask = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mix)->dwChannelMask;
    else
        out.dwChannelMask = channels == 1 ? 4u : channels == 2 ? 3u : 0u;
    out.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
}

// Conversion stops at the first character that is not part of the number, so "3ms" gives 3.0 and
// "3,5" also gives 3.0.
std::optional<double> parseExclusivePeriodMs(const char* text) {
    if (!text) return std::nullopt;
    const char* begin = numberStart(text);
    double value = 0.0;
    const auto r = std::from_chars(begin, begin + std::strlen(begin), value, std::chars_format::general);
    // The range test is written as a negation so that "nan", which from_chars accepts, is refused
    // too: every comparison with NaN is false.
    if (r.ec != std::errc() || !(value >= 1.0 && value <= 10.0)) return std::nullopt;
    return value;
}

// "3" gives 3, "7" and "-1" give 4, and "abc" gives 0, which turns the waiting off in
// runExclusiveLoop.
int exclusiveWaitBudget(const char* text) {
    if (!text) return 4;
    const char* begin = numberStart(text);
    long value = 0;
    const auto r = std::from_chars(begin, begin + std::strlen(begin), value);
    // The two failures of from_chars are kept apart: no digits counts as 0, while a number too
    // large for long counts as outside the range and gets the default.
    if (r.ec == std::errc::invalid_argument) value = 0;
    else if (r.ec != std::errc()) return 4;  // out of range
    return value >= 0 && value <= 5 ? static_cast<int>(value) : 4;
}

// Reads the identifier that Windows shares among the endpoints of one physical device. id is
// written only when the result is true, so callers must check the result before comparing.
bool endpointContainerId(IMMDevice* endpoint, GUID& id) {
    if (!endpoint) return false;
    IPropertyStore* store = nullptr;
    if (FAILED(endpoint->OpenPropertyStore(STGM_READ, &store)) || !store) return false;
    PROPVARIANT value;
    PropVariantInit(&value);
    bool ok = false;
    // The variant may hold another type or no value even when the call succeeds, so the type tag
    // and the pointer are both checked before the copy.
    if (SUCCEEDED(store->GetValue(kContainerIdKey, &value)) && value.vt == VT_CLSID && value.puuid) {
        std::memcpy(&id, value.puuid, sizeof(GUID));
        ok = true;
    }
    // The variant owns the memory behind puuid, so this has to follow the memcpy. It also runs
    // when GetValue failed, which PropVariantInit above makes valid.
    PropVariantClear(&value);
    store->Release();
    return ok;
}

// Diagnostic only: asks whether the endpoint would take its own mix format in exclusive mode and
// logs the answer. It works on a client activated just for this question, so the driver's
// captureClient and renderClient are not touched and no stream is initialised.
void probeNativeExclusiveFormat(IMMDevice* endpoint, const char* side) {
    if (!endpoint) return;
    IAudioClient* client = nullptr;
    HRESULT hr = endpoint->Activate(TVX_IID(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
    if (FAILED(hr) || !client) {
        // A call can report success and still leave no pointer; E_POINTER then stands in so that
        // the log does not show a success code for a failure.
        logDriverLine("DIAG_EXCLUSIVE[%s]: falha ao ativar client descartavel hr=0x%08lX", side, win::hrArg(FAILED(hr) ? hr : E_POINTER));
        return;
    }
    WAVEFORMATEX* mix = nullptr;
    hr = client->GetMixFormat(&mix);
    if (FAILED(hr) || !mix) {
        logDriverLine("DIAG_EXCLUSIVE[%s]: falha GetMixFormat hr=0x%08lX", side, win::hrArg(FAILED(hr) ? hr : E_POINTER));
        client->Release();
        return;
    }
    hr = client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, mix, nullptr);
    const char* verdict = hr == S_OK                         ? "S_OK (formato nativo ACEITO em Exclusive)"
                          : hr == AUDCLNT_E_UNSUPPORTED_FORMAT ? "AUDCLNT_E_UNSUPPORTED_FORMAT (REJEITADO em Exclusive)"
                                                               : "outro HRESULT (nao e S_OK nem AUDCLNT_E_UNSUPPORTED_FORMAT)";
    logDriverLine("DIAG_EXCLUSIVE[%s] nSamplesPerSec=%lu nChannels=%u wBitsPerSample=%u IsFormatSupported(EXCLUSIVE)=0x%08lX veredito=%s",
                  side, win::u32Arg(mix->nSamplesPerSec), static_cast<unsigned>(mix->nChannels),
                  static_cast<unsigned>(mix->wBitsPerSample), win::hrArg(hr), verdict);
    // GetMixFormat hands over memory from the COM task allocator, and the log line above still
    // reads it, so it is freed only now.
    CoTaskMemFree(mix);
    client->Release();
}

// Clears the handles after closing them, so a repeated call does nothing and a half-created pair
// is handled as well. tryExclusiveMode calls it with the streams stopped, as verifyExclusivePace
// stops both before it returns.
void WindowsAudioDriver::Impl::closeExclusiveEvents() {
    if (captureEvent) CloseHandle(captureEvent);
    if (renderEvent) CloseHandle(renderEvent);
    captureEvent = nullptr;
    renderEvent = nullptr;
}

// Replaces both clients even if just one was initialised, so true means a matching uninitialised
// pair, fit for the next period or for shared mode. On false the pair is incomplete, and
// tryExclusiveMode reports that through abort.
bool WindowsAudioDriver::Impl::reactivateClients() {
    // An audio client can be initialised only once: the next attempt needs fresh ones.
    win::safeRelease(captureClient);
    win::safeRelease(renderClient);
    HRESULT hr = captureDevice->Activate(TVX_IID(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&captureClient));
    if (FAILED(hr) || !captureClient) {
        logDriverLine("EXCLUSIVE: falha ao reativar captureClient hr=0x%08lX", win::hrArg(FAILED(hr) ? hr : E_POINTER));
        return false;
    }
    hr = renderDevice->Activate(TVX_IID(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&renderClient));
    if (FAILED(hr) || !renderClient) {
        logDriverLine("EXCLUSIVE: falha ao reativar renderClient hr=0x%08lX", win::hrArg(FAILED(hr) ? hr : E_POINTER));
        return false;
    }
    return true;
}

// Opens one side for event-driven exclusive use. slot refers to the caller's client pointer and
// may be replaced by a new client during realignment, so services must be fetched after this
// returns. actualPeriod receives the period of the last Initialize call, which differs from the
// request after a realignment.
HRESULT WindowsAudioDriver::Impl::initializeExclusiveClient(IMMDevice* endpoint, IAudioClient*& slot, const WAVEFORMATEX* format,
                                                            REFERENCE_TIME period, REFERENCE_TIME& actualPeriod) {
    if (!slot) return E_POINTER;
    // Event-driven exclusive streams require the buffer duration and the periodicity to be equal,
    // hence the same value twice.
    HRESULT hr = slot->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, period, period, format, nullptr);
    if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
        UINT32 frames = 0;
        // After this particular error the client still reports the next aligned buffer size. It
        // has to be asked before the release, because the client itself cannot be used for a
        // second attempt.
        slot->GetBufferSize(&frames);
        win::safeRelease(slot);
        const HRESULT act = endpoint->Activate(TVX_IID(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&slot));
        if (FAILED(act) || !slot) {
            slot = nullptr;
            return FAILED(act) ? act : E_POINTER;
        }
        const double rate = format->nSamplesPerSec > 0 ? static_cast<double>(format->nSamplesPerSec) : 48000.0;
        // Turns the aligned frame count back into 100 ns units: 448 frames at 48000 Hz give
        // 93333.3, rounded to 93333. Rounding to nearest keeps the driver from deriving a
        // different frame count.
        period = static_cast<REFERENCE_TIME>(std::llround(static_cast<double>(frames) * 10000000.0 / rate));
        hr = slot->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, period, period, format, nullptr);
    }
    actualPeriod = period;
    return hr;
}

// Runs both sides for about 400 ms with silent output and counts what really moves, since a driver
// can accept a period and then not keep it. Both clients must be initialised with their event
// handles set. They are left stopped and reset, ready for another start.
bool WindowsAudioDriver::Impl::verifyExclusivePace(DWORD rate) {
    IAudioRenderClient* render = nullptr;
    IAudioCaptureClient* capture = nullptr;
    renderClient->GetService(TVX_IID(IAudioRenderClient), reinterpret_cast<void**>(&render));
    captureClient->GetService(TVX_IID(IAudioCaptureClient), reinterpret_cast<void**>(&capture));
    if (!render || !capture) {
        win::safeRelease(render);
        win::safeRelease(capture);
        return false;
    }
    UINT32 renderFrames = 0, captureFrames = 0;
    renderClient->GetBufferSize(&renderFrames);
    captureClient->GetBufferSize(&captureFrames);
    BYTE* data = nullptr;
    // Queues one silent buffer before Start, so the device has something defined to play until the
    // first render event.
    if (SUCCEEDED(render->GetBuffer(renderFrames, &data))) render->ReleaseBuffer(renderFrames, AUDCLNT_BUFFERFLAGS_SILENT);

    const bool renderStarted = SUCCEEDED(renderClient->Start());
    const bool captureStarted = renderStarted && SUCCEEDED(captureClient->Start());
    unsigned long long outputFrames = 0, inputFrames = 0, renderEvents = 0;
    int losses = 0;
    if (renderStarted && captureStarted) {
        // The first 100 ms let both sides settle; the next 300 ms are counted.
        const uint64_t begin = win::nowMs();
        const HANDLE events[2] = {renderEvent, captureEvent};
        for (;;) {
            const uint64_t elapsed = win::nowMs() - begin;
            if (elapsed >= 400) break;
            // Decided before the wait, so an event that arrives just after the 100 ms mark in a
            // wait begun earlier is not counted.
            const bool counted = elapsed > 99;
            // A time-out is not a failure here: the loop goes round and checks the elapsed time
            // again. A silent device therefore ends the test with low counts.
            const DWORD w = WaitForMultipleObjects(2, events, FALSE, 100);
            if (w == WAIT_OBJECT_0) {
                if (SUCCEEDED(render->GetBuffer(renderFrames, &data))) {
                    render->ReleaseBuffer(renderFrames, AUDCLNT_BUFFERFLAGS_SILENT);
                    if (counted) {
                        outputFrames += renderFrames;
                        ++renderEvents;
                    }
                }
            } else if (w == WAIT_OBJECT_0 + 1) {
                UINT32 next = 0;
                // The events reset themselves when a wait succeeds, so one signal may stand for
                // several packets; all of them are taken before waiting again.
                while (SUCCEEDED(capture->GetNextPacketSize(&next)) && next != 0) {
                    UINT32 frames = 0;
                    DWORD flags = 0;
                    if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) break;
                    if (counted) {
                        inputFrames += frames;
                        if (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) ++losses;
                    }
                    capture->ReleaseBuffer(frames);
                }
            } else if (w != WAIT_TIMEOUT) {
                break;
            }
        }
    }
    // Reset is refused on a running stream, so both sides stop first. Resetting drops the queued
    // test data and sets the stream positions back to zero.
    renderClient->Stop();
    captureClient->Stop();
    renderClient->Reset();
    captureClient->Reset();
    render->Release();
    capture->Release();

    // Frames due in 300 ms: at 48000 Hz that is 14400, so each side must move at least 12960, and
    // a single capture discontinuity in the counted span fails the test.
    const double expected = rate * 0.3;
    const bool ok = renderStarted && captureStarted && outputFrames >= 0.9 * expected && inputFrames >= 0.9 * expected && losses == 0;
    logDriverLine("EXCLUSIVE_VERIFY buffer saida=%u entrada=%u fr | em %llums: saida=%llu entrada=%llu fr (esperado %.0f) perdasEntrada=%d => %s",
                  static_cast<unsigned>(renderFrames), static_cast<unsigned>(captureFrames), 300ULL, outputFrames, inputFrames, expected,
                  losses, ok ? "OK" : "RECUSADO");
    // Looks for a driver that signals more slowly than asked. With 144-frame buffers at 48000 Hz
    // the request is 3 ms; 30 events in 300 ms mean 10 ms observed, more than 1.5 times the
    // request, so the hint names about 480 samples and the value is kept in measuredPeriodMs.
    if (!ok && renderEvents > 0 && rate > 0) {
        const double requestedMs = renderFrames * 1000.0 / rate;
        const double observedMs = 300.0 / static_cast<double>(renderEvents);
        if (requestedMs * 1.5 < observedMs) {
            logDriverLine("EXCLUSIVE_VERIFY DICA: a saida pediu audio a cada ~%.1f ms (pedido %.1f ms), ~%.0f amostras: e o ritmo do driver da interface no modo do Windows. O buffer do painel do driver pode ajudar; se nao mudar, e limite do driver (so ASIO desce mais).",
                          observedMs, requestedMs, rate * observedMs / 1000.0);
            measuredPeriodMs = observedMs;
        }
    }
    return ok;
}

// True leaves both clients initialised, the events created and captureFormat and renderFormat
// replaced by the exclusive formats. False with abort unset leaves usable uninitialised clients
// and the earlier formats, so shared mode can follow. False with abort set means that a client
// could not be activated again.
bool WindowsAudioDriver::Impl::tryExclusiveMode(bool& abort) {
    abort = false;

    char mode[32] = {};
    const DWORD modeLength = GetEnvironmentVariableA("TAVRIX_WASAPI_MODE", mode, sizeof mode);
    // The returned length excludes the terminator on success but is the required size when the
    // buffer is too small. The upper bound therefore rejects a text that was not copied.
    if (modeLength > 0 && modeLength < sizeof mode && equalsIgnoringCase(mode, "shared")) {
        logDriverLine("AUDIO_MODE exclusivo pulado: TAVRIX_WASAPI_MODE=shared");
        return false;
    }
    if (!exclusiveRequested.load()) {
        logDriverLine("AUDIO_MODE exclusivo pulado: modo Estavel (padrao; o Rapido se escolhe no Stage Desk)");
        return false;
    }
    if (exclusiveDisabled) {
        logDriverLine("AUDIO_MODE exclusivo pulado: desligado nesta sessao apos %d quedas", exclusiveDropCount);
        return false;
    }
    if (pedalboardIsInput) {
        logDriverLine("AUDIO_MODE exclusivo pulado: CUVAVE na entrada (saida fica em outro aparelho)");
        return false;
    }
    GUID captureContainer{}, renderContainer{};
    const bool captureKnown = endpointContainerId(captureDevice, captureContainer);
    const bool renderKnown = endpointContainerId(renderDevice, renderContainer);
    // An identifier that cannot be read counts as a mismatch, so exclusive mode needs positive
    // proof that both endpoints are one device.
    if (!captureKnown || !renderKnown || std::memcmp(&captureContainer, &renderContainer, sizeof(GUID)) != 0) {
        logDriverLine("AUDIO_MODE exclusivo pulado: entrada e saida nao sao o mesmo aparelho (containerId %s)",
                      !captureKnown || !renderKnown ? "indisponivel" : "diferente");
        return false;
    }

    // Format: the engine's rate first, then the render mix rate; one integer row both sides take.
    const double requested = requestedConfig.sampleRate > 0 ? requestedConfig.sampleRate : 48000.0;
    const DWORD rates[2] = {static_cast<DWORD>(std::floor(requested + 0.5)), renderFormat->nSamplesPerSec};
    // Equal rates are tried once, which avoids asking and logging the same four rows twice.
    const int rateCount = rates[1] != rates[0] ? 2 : 1;
    WAVEFORMATEXTENSIBLE captureExclusive{}, renderExclusive{};
    const ExclusiveFormatRow* chosen = nullptr;
    // The rate is the outer loop, so any row at the engine's rate wins over a better row at the
    // mix rate: PCM16 at the first rate is taken before PCM24 at the second.
    for (int r = 0; r < rateCount && !chosen; ++r) {
        for (const ExclusiveFormatRow& row : exclusiveFormatTable) {
            makeExclusiveFormat(captureExclusive, captureFormat, rates[r], row.bits, row.validBits);
            makeExclusiveFormat(renderExclusive, renderFormat, rates[r], row.bits, row.validBits);
            const HRESULT captureAnswer = captureClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &captureExclusive.Format, nullptr);
            const HRESULT renderAnswer = renderClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &renderExclusive.Format, nullptr);
            logDriverLine("EXCLUSIVE_FORMAT %s %luHz captura=0x%08lX saida=0x%08lX", row.label, win::u32Arg(rates[r]),
                          win::hrArg(captureAnswer), win::hrArg(renderAnswer));
            // S_FALSE offers a different format: a refusal here.
            if (captureAnswer == S_OK && renderAnswer == S_OK) {
                // Leaving at once matters: captureExclusive and renderExclusive still hold this
                // row and rate, and the code below opens the streams with them.
                chosen = &row;
                break;
            }
        }
    }
    if (!chosen) {
        logDriverLine("AUDIO_MODE exclusivo indisponivel: nenhum formato inteiro aceito nos dois lados");
        return false;
    }

    REFERENCE_TIME captureDefault = 0, captureMin = 0, renderDefault = 0, renderMin = 0;
    // A failed query counts as 0, so the other side's values decide in the maxima below.
    if (FAILED(captureClient->GetDevicePeriod(&captureDefault, &captureMin))) captureDefault = captureMin = 0;
    if (FAILED(renderClient->GetDevicePeriod(&renderDefault, &renderMin))) renderDefault = renderMin = 0;
    // Both sides are opened with the same period, so it must satisfy the slower of the two.
    const REFERENCE_TIME minimum = std::max(captureMin, renderMin);
    const REFERENCE_TIME defaultPeriod = std::max(captureDefault, renderDefault);

    REFERENCE_TIME candidates[4] = {};
    int candidateCount = 0;
    // Adds a period unless it is out of range, a duplicate or beyond the four slots. Order is
    // preference, as the first one that passes is kept. With a minimum of 26667 and a default of
    // 100000, and nothing set or remembered, the list is 30000, 50000, 100000.
    auto offer = [&](REFERENCE_TIME p) {
        if (p < 1 || p > kMaxExclusivePeriod || candidateCount >= 4) return;
        if (std::find(candidates, candidates + candidateCount, p) != candidates + candidateCount) return;
        candidates[candidateCount++] = p;
    };
    char periodText[16] = {};
    const DWORD periodLength = GetEnvironmentVariableA("TAVRIX_EXCLUSIVE_PERIOD_MS", periodText, sizeof periodText);
    if (periodLength > 0 && periodLength < sizeof periodText) {
        // The requested value is raised to the driver's minimum: 2 ms asked with a 3 ms minimum
        // becomes 30000.
        if (const auto ms = parseExclusivePeriodMs(periodText))
            offer(std::max(static_cast<REFERENCE_TIME>(*ms * 10000.0), minimum));
    }
    if (lastGoodExclusivePeriod > 0) offer(std::max<REFERENCE_TIME>(lastGoodExclusivePeriod, minimum));
    offer(std::max<REFERENCE_TIME>(minimum, 30000));
    offer(std::max<REFERENCE_TIME>(minimum, 50000));
    offer(std::max(defaultPeriod, minimum));
    // Every offer is at least the minimum, so an empty list means that the minimum itself exceeds
    // 10 ms.
    if (candidateCount == 0) {
        logDriverLine("AUDIO_MODE exclusivo pulado: periodo minimo do driver %.2fms (sem ganho)", msOf(minimum));
        return false;
    }

    // Both formats were built from the same rates entry, so this rate holds for capture too.
    const DWORD rate = renderExclusive.Format.nSamplesPerSec;
    for (int i = 0; i < candidateCount; ++i) {
        const REFERENCE_TIME period = candidates[i];
        REFERENCE_TIME renderActual = 0, captureActual = 0;
        // Null while the attempt is going well, otherwise the name of the step that failed. Later
        // steps are skipped once it is set, and hr keeps the matching code for the log.
        const char* stage = nullptr;
        HRESULT hr = initializeExclusiveClient(renderDevice, renderClient, &renderExclusive.Format, period, renderActual);
        if (FAILED(hr)) stage = "saida";
        if (!stage) {
            hr = initializeExclusiveClient(captureDevice, captureClient, &captureExclusive.Format, period, captureActual);
            if (FAILED(hr)) stage = "entrada";
        }
        if (!stage) {
            // Auto-reset events, initially unsignalled: each successful wait consumes the signal.
            captureEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            renderEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            if (!captureEvent || !renderEvent) {
                hr = E_OUTOFMEMORY;
                stage = "eventos";
            }
        }
        if (!stage) {
            // An event-driven stream cannot be started without its handle, so this comes before
            // the pace test.
            hr = renderClient->SetEventHandle(renderEvent);
            if (SUCCEEDED(hr)) hr = captureClient->SetEventHandle(captureEvent);
            if (FAILED(hr)) stage = "SetEventHandle";
        }
        if (!stage && !verifyExclusivePace(rate)) {
            hr = E_FAIL;
            stage = "ritmo real";
        }
        if (!stage) {
            // Stores the period as requested, not as realigned. A later connection offers it ahead
            // of the built-in choices.
            lastGoodExclusivePeriod = period;
            // The copies come from the COM task allocator because the formats they replace are
            // released with CoTaskMemFree. Both are allocated before either old format is freed,
            // so a failure here still leaves the mix formats for shared mode.
            auto* captureCopy = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
            auto* renderCopy = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
            if (!captureCopy || !renderCopy) {
                if (captureCopy) CoTaskMemFree(captureCopy);
                if (renderCopy) CoTaskMemFree(renderCopy);
                closeExclusiveEvents();
                abort = !reactivateClients();
                return false;
            }
            std::memcpy(captureCopy, &captureExclusive, sizeof(WAVEFORMATEXTENSIBLE));
            std::memcpy(renderCopy, &renderExclusive, sizeof(WAVEFORMATEXTENSIBLE));
            CoTaskMemFree(captureFormat);
            CoTaskMemFree(renderFormat);
            captureFormat = captureCopy;
            renderFormat = renderCopy;
            exclusiveActive = true;
            logDriverLine("AUDIO_MODE mode=WASAPI_EXCLUSIVE formato=%s sr=%lu periodoPedido=%.2fms periodoSaida=%.2fms periodoEntrada=%.2fms",
                          chosen->label, win::u32Arg(rate), msOf(period), msOf(renderActual), msOf(captureActual));
            return true;
        }
        logDriverLine("AUDIO_MODE exclusivo %s periodo=%.2fms nao serviu (%s) hr=0x%08lX", chosen->label, msOf(period), stage,
                      win::hrArg(hr));
        closeExclusiveEvents();
        // The failed attempt may have initialised one client or both, and neither could be
        // initialised again. This runs after the last candidate as well, so the shared-mode
        // fallback also gets fresh clients.
        if (!reactivateClients()) {
            abort = true;
            return false;
        }
    }
    logDriverLine("AUDIO_MODE exclusivo indisponivel em todos os periodos: voltando ao compartilhado");
    return false;
}

}  // namespace tavrix::dsp::platform::windows
