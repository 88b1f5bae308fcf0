// The stand-in's audio client: shared and exclusive streams over the simulated endpoint, its clock
// and the capture and render services that move the samples.

#include "platform/simulated/audio_client.h"

#include "platform/simulated/com_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace winsim {
namespace {

// Performance-counter times start here, so that no real packet carries the time 0.
constexpr UINT64 kQpcBase = 10000000;

// One delivery of captured sound, already encoded in the stream's sample format. The pointer
// CaptureService::GetBuffer hands out points into bytes, so a packet must stay in the queue until
// the client releases it.
struct Packet {
    std::vector<BYTE> bytes;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 qpc = 0;  // time of its first frame, 100-ns units
};

// The SubFormat field lies in the 22 bytes that follow a plain WAVEFORMATEX, so cbSize is tested
// before the cast reads it. A shorter extensible header counts as neither PCM nor float.
bool isPcm(const WAVEFORMATEX* f) {
    if (f->wFormatTag == WAVE_FORMAT_PCM) return true;
    return f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22 &&
           IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f)->SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
}
bool isFloatTag(const WAVEFORMATEX* f) {
    if (f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
    return f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22 &&
           IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f)->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
}
// An extensible format can carry fewer valid bits than its container, such as 24 in 32. Every
// other format counts its whole container as valid.
WORD validBitsOf(const WAVEFORMATEX* f) {
    if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22)
        return reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f)->Samples.wValidBitsPerSample;
    return f->wBitsPerSample;
}

// Writes count samples, not frames, tightly packed in little-endian order. A width with no branch
// here leaves out as it was, which is zeros when produceCapturePacket calls.
void encodeSamples(const float* in, BYTE* out, size_t count, WORD bits, bool isFloat) {
    for (size_t i = 0; i < count; ++i) {
        const double v = std::clamp(static_cast<double>(in[i]), -1.0, 1.0);
        if (isFloat && bits == 32) {
            // Float samples are copied from the input itself, not from v, so values beyond -1 to 1
            // survive in a float stream and are clamped only for integer ones.
            std::memcpy(out + i * 4, &in[i], 4);
        } else if (bits == 16) {
            // Scaling by 32767 keeps +1.0 inside the type. For example 0.5 gives 16383.5, which
            // rounds to 16384, and -1.0 gives -32767.
            const int16_t x = static_cast<int16_t>(std::lround(v * 32767.0));
            std::memcpy(out + i * 2, &x, 2);
        } else if (bits == 24) {
            const int32_t x = static_cast<int32_t>(std::lround(v * 8388607.0));
            out[i * 3] = static_cast<BYTE>(x);
            out[i * 3 + 1] = static_cast<BYTE>(x >> 8);
            out[i * 3 + 2] = static_cast<BYTE>(x >> 16);
        } else if (bits == 32) {
            // The product is formed in double because a float can't hold 2147483647 exactly and
            // would round it up past the largest int32_t.
            const int32_t x = static_cast<int32_t>(std::llround(v * 2147483647.0));
            std::memcpy(out + i * 4, &x, 4);
        }
    }
}

// Turns one stored sample into a float for the render queue. Integers are divided by a power of
// two, so the lowest 16-bit value, -32768, becomes exactly -1.0; an unhandled width reads as
// silence.
float decodeSample(const BYTE* p, WORD bits, bool isFloat) {
    if (isFloat && bits == 32) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (bits == 16) {
        int16_t x;
        std::memcpy(&x, p, 2);
        return static_cast<float>(x) / 32768.0f;
    }
    if (bits == 24) {
        int32_t x = p[0] | (p[1] << 8) | (p[2] << 16);
        // Extends the sign of the 24-bit value by hand: bytes 00 00 80 make 0x800000, and
        // subtracting 0x1000000 gives -8388608, which decodes to -1.0.
        if (x & 0x800000) x -= 0x1000000;
        return static_cast<float>(x) / 8388608.0f;
    }
    if (bits == 32) {
        int32_t x;
        std::memcpy(&x, p, 4);
        return static_cast<float>(static_cast<double>(x) / 2147483648.0);
    }
    return 0.0f;
}

// One stream on an endpoint. Sound moves only when update() runs: it compares the simulated time
// with the frame counters and moves what has become due, so calls that report or change the queues
// run it first. The service classes below work directly on these fields, and the State's mutex
// guards them all.
class AudioClient : public ComObject<IAudioClient>, public EventSource {
public:
    // The generation is read through the member e_, because the parameter e has already been moved
    // from by then.
    AudioClient(std::shared_ptr<Sim::State> s, std::shared_ptr<Endpoint> e)
        : ComObject(std::move(s), "IAudioClient"), e_(std::move(e)), generation_(e_->generation) {
        // Start with the endpoint's own format, which a shared stream keeps. initializeExclusive
        // replaces these three values with the format the client asked for.
        const EndpointSpec& sp = e_->spec;
        rate_ = sp.sampleRate;
        bits_ = sp.bitsPerSample;
        float_ = sp.isFloat;
    }
    ~AudioClient() override {
        Lock lk(s_->m);
        if (e_->sink) e_->sink->flush();
        // Only a client that got through Initialize was counted, so only such a client is taken
        // off the count.
        if (initialized_) --s_->initialisedClients;
        // The State holds a plain pointer to this object once SetEventHandle has registered it. It
        // must go before the object does, or a later poll would call into freed memory. For an
        // unregistered client this removes nothing.
        auto& src = s_->eventSources;
        src.erase(std::remove(src.begin(), src.end(), static_cast<EventSource*>(this)), src.end());
    }

    // The endpoint's answer for a format in exclusive mode.
    HRESULT exclusiveAnswer(const WAVEFORMATEX* f) const {
        const EndpointSpec& sp = e_->spec;
        if (f->nChannels != sp.channels || (!isPcm(f) && !isFloatTag(f))) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        // The first listed format that matches in rate, both bit counts and sample type decides,
        // and its answer may itself be an error code. A format that isn't listed is unsupported.
        for (const auto& x : sp.exclusiveFormats)
            if (x.rate == f->nSamplesPerSec && x.bits == f->wBitsPerSample && x.validBits == validBitsOf(f) && x.isFloat == isFloatTag(f))
                return x.answer;
        return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) override {
        Lock lk(s_->m);
        if (HRESULT hr = enter("IAudioClient::IsFormatSupported", "mode=" + std::to_string(mode)); hr != S_OK) return hr;
        if (!format) return E_POINTER;
        // Shared mode suggests no alternative: a format either equals the endpoint's or is
        // refused, and closest stays null.
        if (closest) *closest = nullptr;
        if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) return exclusiveAnswer(format);
        const EndpointSpec& sp = e_->spec;
        const bool same = format->nChannels == sp.channels && format->nSamplesPerSec == sp.sampleRate &&
                          format->wBitsPerSample == sp.bitsPerSample && isFloatTag(format) == sp.isFloat;
        return same ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    HRESULT Reset() override {
        Lock lk(s_->m);
        if (HRESULT hr = enter("IAudioClient::Reset"); FAILED(hr)) return hr;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        if (started_) return AUDCLNT_E_NOT_STOPPED;
        // Clearing the queue while the client holds a capture packet would free the bytes it is
        // reading, so an open buffer on either side blocks the reset.
        if (captureHeld_ || renderHeldActive_) return AUDCLNT_E_BUFFER_OPERATION_PENDING;
        captureQueue_.clear();
        renderQueue_.clear();
        // With the counters at zero the next Start begins a fresh timeline. packetCount_ is left
        // alone, so a configured cycle of packet sizes and delays goes on from where it was.
        producedFrames_ = 0;
        consumedFrames_ = 0;
        clockBaseFrames_ = 0;
        return S_OK;
    }
    HRESULT SetEventHandle(HANDLE handle) override {
        Lock lk(s_->m);
        if (HRESULT hr = enter("IAudioClient::SetEventHandle"); FAILED(hr)) return hr;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        // eventDriven_ is set only by initializeExclusive, so a shared stream gets this answer
        // whatever flags it was opened with.
        if (!eventDriven_) return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
        if (!handle || !s_->events.count(static_cast<Event*>(handle))) return E_INVALIDARG;
        event = handle;
        auto& src = s_->eventSources;
        // A second call replaces the handle but must not add the client to the list again.
        if (std::find(src.begin(), src.end(), static_cast<EventSource*>(this)) == src.end()) src.push_back(this);
        return S_OK;
    }

    // ---- EventSource (lock held) ----
    void pollLocked() override { update(); }
    // Tells when this stream will next signal its event, as an absolute simulated time; INT64_MAX
    // means that no signal is to be expected in the present state.
    int64_t nextSignalNsLocked() override {
        if (!started_ || !valid() || !exclusive_ || !event || e_->stalled) return INT64_MAX;
        // A paced device with a full queue waits for the client, not for the clock.
        if (isCapture()) return capturePaused() ? INT64_MAX : nextPacketArrivalNs();
        return e_->renderStuck ? INT64_MAX : nextTickNs();
    }

    // ---- IAudioClient ----
    HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME periodicity,
                       const WAVEFORMATEX* format, const GUID*) override {
        Lock lk(s_->m);
        if (HRESULT hr = enter("IAudioClient::Initialize", "mode=" + std::to_string(mode) + " duration=" +
                                                               std::to_string(duration) + " flags=" + std::to_string(flags));
            FAILED(hr))
            return hr;
        if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
        if (!format) return E_POINTER;
        if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) return initializeExclusive(flags, duration, periodicity, format);
        if (mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        const EndpointSpec& sp = e_->spec;
        if (format->nChannels != sp.channels || format->nSamplesPerSec != sp.sampleRate ||
            format->wBitsPerSample != sp.bitsPerSample)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        // Durations and periods are in 100-ns units, so 100000 is 10 ms.
        if (duration < sp.defaultPeriod && !sp.acceptsMinimumPeriod) return AUDCLNT_E_BUFFER_SIZE_ERROR;
        const UINT32 minimum = sp.sharedMinimumBufferFrames ? sp.sharedMinimumBufferFrames : framesOf(sp.defaultPeriod);
        // Rounds up so the buffer covers the whole requested time: at 48000 Hz, 100000 units give
        // 480 frames and 100001 give 481. The result is then raised to the endpoint's minimum.
        const UINT32 requested = static_cast<UINT32>(std::ceil(static_cast<double>(duration) * sp.sampleRate / 1e7));
        bufferFrames_ = std::max(requested, minimum);
        initialized_ = true;
        ++s_->initialisedClients;
        return S_OK;
    }
    // Runs with the lock held by Initialize. The checks go from flags to format to period to
    // alignment, and initialized_ is set only after the last of them, so a refused client can try
    // again.
    HRESULT initializeExclusive(DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME periodicity, const WAVEFORMATEX* format) {
        const EndpointSpec& sp = e_->spec;
        eventDriven_ = (flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
        if (eventDriven_ && duration != periodicity) return AUDCLNT_E_BUFFER_DURATION_PERIOD_NOT_EQUAL;
        // A listed answer that is a success code other than S_OK still can't open the stream, so
        // it is turned into an error.
        if (HRESULT hr = exclusiveAnswer(format); hr != S_OK) return FAILED(hr) ? hr : AUDCLNT_E_UNSUPPORTED_FORMAT;
        // The upper limit of 5000000 units is 500 ms.
        if (periodicity < sp.minimumPeriod || periodicity > 5000000) return AUDCLNT_E_INVALID_DEVICE_PERIOD;
        // Rounds to the nearest frame, because a duration computed from a frame count is rarely
        // exact: 101587 units at 44100 Hz come to 447.999 frames and are taken as 448.
        const UINT32 frames = static_cast<UINT32>(std::llround(static_cast<double>(duration) * format->nSamplesPerSec / 1e7));
        const UINT32 align = sp.exclusiveAlignFrames;
        if (align > 0 && frames % align != 0) {
            // Rounds up to the next multiple: 448 frames with an alignment of 128 give (3 + 1) *
            // 128 = 512. The value is kept for GetBufferSize while the client stays uninitialised.
            alignedFrames_ = (frames / align + 1) * align;
            return AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED;
        }
        bufferFrames_ = std::max<UINT32>(1, frames);
        rate_ = format->nSamplesPerSec;
        bits_ = format->wBitsPerSample;
        float_ = isFloatTag(format);
        exclusive_ = true;
        initialized_ = true;
        ++s_->initialisedClients;
        return S_OK;
    }
    HRESULT GetBufferSize(UINT32* frames) override {
        Lock lk(s_->m);
        if (HRESULT hr = enter("IAudioClient::GetBufferSize"); FAILED(hr)) return hr;
        if (!frames) return E_POINTER;
        // This case must come before the plain initialised check, which would otherwise hide the
        // aligned size from a client that needs it to retry.
        if (!initialized_ && alignedFrames_ > 0) {
            // After AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED: the next aligned size.
            *frames = alignedFrames_;
            return S_OK;
        }
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        *frames = bufferFrames_;
        return S_OK;
    }
    HRESULT GetStreamLatency(REFERENCE_TIME* latency) override {
        Lock lk(s_->m);
        if (HRESULT hr = enter("IAudioClient::GetStreamLatency"); FAILED(hr)) return hr;
        if (!latency) return E_POINTER;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        *latency = e_->spec.streamLatency;
        return S_OK;
    }
    HRESULT GetCurrentPadding(UINT32* padding) override {
        Lock lk(s_->m);
        if (HRESULT hr = enter("IAudioClient::GetCurrentPadding"); FAILED(hr)) return hr;
        if (!padding) return E_POINTER;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        // Catches up first, so the padding describes the present moment and not the last call. On
        // capture it includes a packet the client is holding, since that stays queued until its
        // release.
        update();
        *padding = isCapture() ? queuedCaptureFrames() : static_cast<UINT32>(renderQueue_.size() / channels());
        return S_OK;
    }
    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        Lock lk(s_->m);
        if (HRESULT hr = enter("IAudioClient::GetMixFormat"); FAILED(hr)) return hr;
        if (!format) return E_POINTER;
        const EndpointSpec& sp = e_->spec;
        // The block is only as large as the chosen structure, so the extensible fields may be
        // written only when sp.extensible is set. The client keeps no pointer to it; it belongs to
        // the caller.
        const size_t size = sp.extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
        auto* f = static_cast<WAVEFORMATEX*>(s_->taskAlloc(size));
        if (!f) return E_OUTOFMEMORY;
        f->wFormatTag = sp.extensible ? WAVE_FORMAT_EXTENSIBLE : (sp.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
        f->nChannels = sp.channels;
        f->nSamplesPerSec = sp.sampleRate;
        f->wBitsPerSample = sp.bitsPerSample;
        // Bytes per frame: 2 channels of 32 bits give 8, and at 48000 Hz that makes 384000 bytes
        // per second.
        f->nBlockAlign = static_cast<WORD>(sp.channels * sp.bitsPerSample / 8);
        f->nAvgBytesPerSec = sp.sampleRate * f->nBlockAlign;
        f->cbSize = sp.extensible ? 22 : 0;
        if (sp.extensible) {
            auto* x = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(f);
            x->Samples.wValidBitsPerSample = sp.bitsPerSample;
            x->dwChannelMask = sp.channels == 2 ? (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT) : 0;
            x->SubFormat = sp.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
        }
        *format = f;
        return S_OK;
    }
    HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
        Lock lk(s_->m);
        if (HRESULT hr = enter("IAudioClient::GetDevicePeriod"); FAILED(hr)) return hr;
        if (defaultPeriod) *defaultPeriod = e_->spec.defaultPeriod;
        if (minimumPeriod) *minimumPeriod = e_->spec.minimumPeriod;
        return S_OK;
    }
    HRESULT Start() override {
        Lock lk(s_->m);
        if (HRESULT hr = enter("IAudioClient::Start"); FAILED(hr)) return hr;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        if (started_) return AUDCLNT_E_NOT_STOPPED;
        started_ = true;
        if (exclusive_) {
            // Render: the first buffer is taken (and the event signalled) at once; capture: the
            // first packet arrives one buffer later.
            startNs_ = s_->nowLocked();
            ticks_ = 0;
            // An exclusive stream times its packets from this Start, so frames produced in earlier
            // runs have to be subtracted later.
            startProducedFrames_ = producedFrames_;
            return S_OK;
        }
        const int64_t already = isCapture() ? producedFrames_ : consumedFrames_;
        const double rate = rate_;  // a 0 Hz device never moves
        // Moves the start back by the time the frames already moved would take, so a resumed
        // shared stream goes on where it stopped. After 4800 frames at 48000 Hz the start lies 100
        // ms in the past and targetFrames() begins at 4800.
        startNs_ = s_->nowLocked() - (rate > 0 ? static_cast<int64_t>(static_cast<double>(already) * 1e9 / rate) : 0);
        return S_OK;
    }
    HRESULT Stop() override {
        Lock lk(s_->m);
        if (HRESULT hr = enter("IAudioClient::Stop"); FAILED(hr)) return hr;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        // Settles everything due up to now while started_ is still true; update() does nothing on
        // a stopped stream.
        update();
        // Banks the frames counted in this run before started_ is cleared, because clockFrames()
        // returns only the base from then on.
        if (started_ && exclusive_) clockBaseFrames_ = clockFrames();
        started_ = false;
        if (e_->sink) e_->sink->flush();
        return S_OK;
    }
    // Defined after the service classes, which it creates and which themselves need the complete
    // AudioClient.
    HRESULT GetService(REFIID riid, void** service) override;

    // ---- Used by the services (lock held) ----
    HRESULT enter(const char* method, const std::string& args = {}) {
        // The State sees the call first, and an error from it wins over the invalidated check
        // below.
        if (HRESULT hr = s_->enter(method, e_.get(), args); FAILED(hr)) return hr;
        if (!valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
        return S_OK;
    }
    // generation_ is fixed at construction, so once the endpoint's generation has moved on, this
    // client stays invalid and a new one is needed.
    bool valid() const { return e_->active() && e_->generation == generation_; }
    bool isCapture() const { return e_->spec.flow == eCapture; }
    // At least 1, because queue sizes are divided by it. blockAlign() uses the raw channel count
    // and may be 0.
    UINT32 channels() const { return std::max<UINT32>(1, e_->spec.channels); }
    UINT32 blockAlign() const { return e_->spec.channels * bits_ / 8; }
    // Rounds to the nearest frame at the endpoint's own rate, not the stream's: 30000 units at
    // 44100 Hz are 132.3 frames, so 132.
    UINT32 framesOf(REFERENCE_TIME t) const {
        return static_cast<UINT32>(static_cast<double>(t) * e_->spec.sampleRate / 1e7 + 0.5);
    }
    UINT32 queuedCaptureFrames() const {
        UINT32 n = 0;
        for (auto& p : captureQueue_) n += p.frames;
        return n;
    }
    // Whether a packet of this size would push an unread one out of the queue (an overrun).
    bool captureQueueFull(UINT32 frames) const {
        // Must agree with the overrun loop in produceCapturePacket. A held packet is left out on
        // both sides. With an exclusive buffer of 480 the capacity is 960, so two unread packets
        // of 480 leave no room for a third.
        const UINT32 capacity = std::max(exclusive_ ? 2 * bufferFrames_ : bufferFrames_, frames);
        const size_t unread = captureQueue_.size() - (captureHeld_ ? 1 : 0);
        return unread > 0 && queuedCaptureFrames() + frames > capacity + (captureHeld_ ? captureQueue_.front().frames : 0);
    }
    bool capturePaused() const { return e_->spec.pacedCapture && captureQueueFull(nextPacketSize()); }
    // A paced device's clock stands still from dueNs, when the packet it holds back was due, to now:
    // that packet is due at once when there is room, and every later one comes as much later.
    void holdCaptureClock(int64_t dueNs) { startNs_ += std::max<int64_t>(0, s_->nowLocked() - dueNs); }
    // Configured sizes are used in turn: with 480 and 441, packets 0, 1 and 2 have 480, 441 and
    // 480 frames. The result is at least 1, so the loops that add it to producedFrames_ make
    // progress.
    UINT32 nextPacketSize() const {
        const auto& sizes = e_->spec.packetFrames;
        if (sizes.empty() && exclusive_) return bufferFrames_;
        if (sizes.empty()) return std::max<UINT32>(1, framesOf(e_->spec.defaultPeriod));
        return std::max<UINT32>(1, sizes[packetCount_ % sizes.size()]);
    }
    // Frames that should have moved since startNs_, with a partial frame cut off: 1 ms at 44100 Hz
    // is 44.1 frames and gives 44.
    int64_t targetFrames() const {
        const int64_t elapsed = s_->nowLocked() - startNs_;
        return elapsed <= 0 ? 0 : static_cast<int64_t>(static_cast<double>(elapsed) * rate_ / 1e9);
    }
    // The first elapsed time at which targetFrames() reaches frames.
    int64_t nsUntilFrames(int64_t frames) const {
        // Rounds up where targetFrames() cuts off. For 44 frames at 44100 Hz it gives 997733 ns;
        // one nanosecond earlier the target would still be 43.
        return static_cast<int64_t>(std::ceil(static_cast<double>(frames) * 1e9 / rate_));
    }
    int64_t nsOfFrames(int64_t frames) const {
        // A rate of zero puts the moment out of reach. The quarter leaves headroom for callers to
        // add a start time and a delay without overflow.
        return rate_ > 0 ? static_cast<int64_t>(static_cast<double>(frames) * 1e9 / rate_) : INT64_MAX / 4;
    }
    int64_t tickIntervalNs() const {
        const REFERENCE_TIME i = e_->spec.exclusiveRenderInterval;
        // The configured interval is in 100-ns units and becomes nanoseconds. The fallback is one
        // buffer's playing time, kept at 1 or more so that each tick lies later than the one
        // before.
        return i > 0 ? i * 100 : std::max<int64_t>(1, nsOfFrames(bufferFrames_));
    }
    // Tick 0 falls on the start time itself, so the first buffer is due as soon as the stream
    // runs.
    int64_t nextTickNs() const { return startNs_ + static_cast<int64_t>(ticks_) * tickIntervalNs(); }
    int64_t nextPacketArrivalNs() const {
        const auto& delays = e_->spec.captureDelays;
        const int64_t delay = delays.empty() ? 0 : delays[packetCount_ % delays.size()] * 100;
        // A packet arrives when its last frame has been recorded: with 480 frames at 48000 Hz the
        // first comes 10 ms after Start and the second at 20 ms. A delay shifts its own packet
        // only and isn't added to the due times of later ones.
        return startNs_ + nsOfFrames(producedFrames_ - startProducedFrames_ + nextPacketSize()) + delay;
    }
    // Frames the device clock has counted (exclusive streams).
    int64_t clockFrames() const {
        if (!started_) return clockBaseFrames_;
        return clockBaseFrames_ + targetFrames();
    }

    // Brings the device up to the current time: capture packets arrive, render frames drain.
    void update() {
        // A second call at the same simulated time finds nothing due, so callers may run this
        // freely.
        if (!started_ || !valid()) return;
        if (exclusive_) {
            updateExclusive();
            return;
        }
        if (isCapture()) {
            const int64_t target = targetFrames();
            // Only whole packets arrive, and several may come at once: 25 ms at 48000 Hz is a
            // target of 1200, which yields two packets of 480 and leaves the third waiting for
            // 1440.
            while (producedFrames_ + nextPacketSize() <= target) {
                if (capturePaused()) {
                    // If the packet was due at 30 ms and it is now 45 ms, the start moves 15 ms
                    // later, and so the time spent waiting isn't made up by a burst of packets.
                    holdCaptureClock(startNs_ + nsUntilFrames(producedFrames_ + nextPacketSize()));
                    break;
                }
                produceCapturePacket();
            }
        } else if (!e_->renderStuck) {
            // The engine reads the buffer once per pass, a whole period at a time, as a real audio
            // engine does: a client that writes within the period after a pass is never late. A
            // buffer that cannot hold a period is drained as it plays.
            const int64_t period = framesOf(e_->spec.defaultPeriod);
            const int64_t pass = period >= 1 && period <= static_cast<int64_t>(bufferFrames_) ? period : 1;
            // Rounds down to whole passes: with a period of 480, a target of 1200 becomes 960.
            const int64_t target = targetFrames() / pass * pass;
            const int64_t need = target - consumedFrames_;
            if (need <= 0) return;
            const size_t have = renderQueue_.size() / channels();
            const size_t take = std::min<size_t>(have, static_cast<size_t>(need));
            if (e_->sink) {
                std::vector<float> out(renderQueue_.begin(), renderQueue_.begin() + static_cast<std::ptrdiff_t>(take * channels()));
                e_->sink->append(out.data(), take);
                // Frames the client failed to deliver are reported by number: 300 queued against a
                // need of 480 append 300 and report 180.
                if (static_cast<int64_t>(take) < need) e_->sink->underrun(static_cast<uint64_t>(need) - take);
            }
            renderQueue_.erase(renderQueue_.begin(), renderQueue_.begin() + static_cast<std::ptrdiff_t>(take * channels()));
            // Advances to the target even after a shortfall. The missed time is gone, and frames
            // written late play in later passes instead of being consumed at once to catch up.
            consumedFrames_ = target;
        }
    }

    // Exclusive streams move one buffer per event.
    void updateExclusive() {
        // The start time and counters stay as they are during a stall, so whatever fell due
        // meanwhile is handled by the first update after it ends.
        if (e_->stalled) return;
        const int64_t now = s_->nowLocked();
        if (isCapture()) {
            bool any = false;
            while (nextPacketArrivalNs() <= now) {
                if (capturePaused()) {
                    holdCaptureClock(nextPacketArrivalNs());
                    break;
                }
                produceCapturePacket();
                any = true;
            }
            // One signal covers all packets that arrived in this update, so the client can't count
            // packets by counting wakeups.
            if (any && event) s_->signalLocked(event);
            return;
        }
        if (e_->renderStuck) return;
        bool any = false;
        // Each tick takes one whole buffer, or what there is of it. When time has jumped over
        // several ticks they all run here, and the ones that find the queue empty are reported as
        // underruns.
        while (nextTickNs() <= now) {
            const size_t have = renderQueue_.size() / channels();
            const size_t take = std::min<size_t>(have, bufferFrames_);
            if (e_->sink) {
                std::vector<float> out(renderQueue_.begin(), renderQueue_.begin() + static_cast<std::ptrdiff_t>(take * channels()));
                e_->sink->append(out.data(), take);
                if (take < bufferFrames_) e_->sink->underrun(bufferFrames_ - take);
            }
            renderQueue_.erase(renderQueue_.begin(), renderQueue_.begin() + static_cast<std::ptrdiff_t>(take * channels()));
            consumedFrames_ += bufferFrames_;
            ++ticks_;
            any = true;
        }
        if (any && event) s_->signalLocked(event);
    }

    // Makes the next packet, stamps and flags it, queues it, then drops old ones if the client has
    // fallen behind. Callers check beforehand that it is due.
    void produceCapturePacket() {
        const UINT32 frames = nextPacketSize();
        // Must be worked out before producedFrames_ moves on, as it is the time of the packet's
        // first frame. A shared start is already moved back by Start, so only exclusive streams
        // subtract the earlier runs.
        const int64_t firstFrameNs = exclusive_ ? startNs_ + nsOfFrames(producedFrames_ - startProducedFrames_)
                                                : startNs_ + nsOfFrames(producedFrames_);
        ++packetCount_;
        producedFrames_ += frames;
        const EndpointSpec& sp = e_->spec;
        // Zero-filled, so an endpoint without a source records silence.
        std::vector<float> samples(static_cast<size_t>(frames) * channels(), 0.0f);
        if (e_->source) e_->source->fill(samples.data(), frames, channels(), e_->sourceFrames);
        // The position belongs to the endpoint, so a later client goes on in the source where this
        // one stopped. Packets lost to an overrun still use up their part of it.
        e_->sourceFrames += frames;
        Packet p;
        p.frames = frames;
        p.bytes.resize(static_cast<size_t>(frames) * blockAlign());
        // A device without channels still delivers (empty) packets; the source wrote at least one channel.
        encodeSamples(samples.data(), p.bytes.data(), static_cast<size_t>(frames) * sp.channels, bits_, float_);
        // Nanoseconds become 100-ns units on top of the base: a first frame at 20 ms is stamped
        // 10000000 + 200000 = 10200000. A configured arrival delay doesn't show in the stamp.
        p.qpc = kQpcBase + static_cast<UINT64>(std::max<int64_t>(0, firstFrameNs) / 100);
        // Only the flag is set; the bytes still hold the source's samples, so a client that
        // ignores the flag will hear them.
        if (e_->silentPacketsToInject > 0) {
            --e_->silentPacketsToInject;
            p.flags |= AUDCLNT_BUFFERFLAGS_SILENT;
        }
        // One pending discontinuity is used up per packet, so two that are due mark two packets in
        // a row.
        if (!e_->discontinuitiesNs.empty() && e_->discontinuitiesNs.front() <= s_->nowLocked()) {
            e_->discontinuitiesNs.pop_front();
            p.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
        }
        captureQueue_.push_back(std::move(p));
        // Overrun: the oldest packet not held by the client is lost; the next one says so. An
        // exclusive device holds two buffers.
        const UINT32 capacity = std::max(exclusive_ ? 2 * bufferFrames_ : bufferFrames_, frames);
        // Index 0 is out of bounds for dropping while the client holds it, because its bytes are
        // in use.
        const size_t firstDroppable = captureHeld_ ? 1 : 0;
        bool dropped = false;
        // Stops while one unheld packet remains, so the newest survives. With a capacity of 960
        // and nothing held, a third packet of 480 makes 1440 and the oldest goes.
        while (captureQueue_.size() > firstDroppable + 1 && queuedCaptureFrames() > capacity + (captureHeld_ ? captureQueue_.front().frames : 0)) {
            captureQueue_.erase(captureQueue_.begin() + static_cast<std::ptrdiff_t>(firstDroppable));
            dropped = true;
        }
        if (dropped) captureQueue_[firstDroppable].flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
    }

    // Must stay declared before generation_, whose initialiser reads through it.
    std::shared_ptr<Endpoint> e_;
    uint64_t generation_;
    bool initialized_ = false;
    bool started_ = false;
    bool exclusive_ = false;
    bool eventDriven_ = false;
    DWORD rate_ = 0;
    WORD bits_ = 0;
    bool float_ = false;
    UINT32 bufferFrames_ = 0;
    // Nonzero only after an exclusive attempt failed on alignment.
    UINT32 alignedFrames_ = 0;
    // The zero point for all due times. It isn't always the moment of Start: a shared resume puts
    // it earlier, and holdCaptureClock moves it later.
    int64_t startNs_ = 0;
    uint64_t ticks_ = 0;
    int64_t startProducedFrames_ = 0;
    int64_t clockBaseFrames_ = 0;
    // Capture.
    std::deque<Packet> captureQueue_;
    // True while the client has the front packet of captureQueue_. The queue can't be empty then.
    bool captureHeld_ = false;
    int64_t producedFrames_ = 0;
    uint64_t packetCount_ = 0;
    // Render.
    std::deque<float> renderQueue_;
    // The memory a render client writes into, in the stream's format. ReleaseBuffer decodes it
    // into renderQueue_, which holds interleaved floats.
    std::vector<BYTE> staging_;
    UINT32 renderHeld_ = 0;
    bool renderHeldActive_ = false;
    // Counts frames the device has played or missed, so it runs ahead of what the client wrote
    // after an underrun.
    int64_t consumedFrames_ = 0;
};

// Lends the client one packet at a time: GetBuffer marks the front of the queue as held, and
// ReleaseBuffer must follow before the next GetBuffer.
class CaptureService : public ComObject<IAudioCaptureClient> {
public:
    CaptureService(std::shared_ptr<Sim::State> s, AudioClient* c) : ComObject(std::move(s), "IAudioCaptureClient"), c_(c) {
        // The reference keeps the client and its queues alive for as long as the service exists,
        // even if the application has released its own pointer. The destructor gives it back.
        c_->AddRef();
    }
    ~CaptureService() override { c_->Release(); }
    HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition, UINT64* qpcPosition) override {
        Lock lk(s_->m);
        if (HRESULT hr = c_->enter("IAudioCaptureClient::GetBuffer"); FAILED(hr)) return hr;
        if (!data || !frames || !flags) return E_POINTER;
        if (c_->captureHeld_) return AUDCLNT_E_OUT_OF_ORDER;
        c_->update();
        if (c_->captureQueue_.empty()) {
            *data = nullptr;
            *frames = 0;
            *flags = 0;
            // A success code, so FAILED() doesn't catch it. Nothing is held afterwards and no
            // ReleaseBuffer is due.
            return AUDCLNT_S_BUFFER_EMPTY;
        }
        Packet& p = c_->captureQueue_.front();
        c_->captureHeld_ = true;
        *data = p.bytes.data();
        *frames = p.frames;
        *flags = p.flags;
        if (devicePosition) *devicePosition = 0;
        if (qpcPosition) *qpcPosition = p.qpc;
        return S_OK;
    }
    HRESULT ReleaseBuffer(UINT32 framesRead) override {
        Lock lk(s_->m);
        if (HRESULT hr = c_->enter("IAudioCaptureClient::ReleaseBuffer"); FAILED(hr)) return hr;
        if (!c_->captureHeld_) return AUDCLNT_E_OUT_OF_ORDER;
        // A packet is taken whole or not at all; a partial count is refused and the packet stays
        // held.
        if (framesRead != 0 && framesRead != c_->captureQueue_.front().frames) return AUDCLNT_E_INVALID_SIZE;
        // Releasing 0 frames leaves the packet at the front, so the next GetBuffer returns it
        // again unless an overrun drops it first.
        if (framesRead != 0) c_->captureQueue_.pop_front();
        c_->captureHeld_ = false;
        return S_OK;
    }
    HRESULT GetNextPacketSize(UINT32* frames) override {
        Lock lk(s_->m);
        if (HRESULT hr = c_->enter("IAudioCaptureClient::GetNextPacketSize"); FAILED(hr)) return hr;
        if (!frames) return E_POINTER;
        c_->update();
        *frames = c_->captureQueue_.empty() ? 0 : c_->captureQueue_.front().frames;
        return S_OK;
    }

private:
    AudioClient* c_;
};

// Passes sound the other way: GetBuffer lends staging memory, and ReleaseBuffer turns what was
// written into queued floats for update() to play.
class RenderService : public ComObject<IAudioRenderClient> {
public:
    RenderService(std::shared_ptr<Sim::State> s, AudioClient* c) : ComObject(std::move(s), "IAudioRenderClient"), c_(c) {
        c_->AddRef();
    }
    ~RenderService() override { c_->Release(); }
    HRESULT GetBuffer(UINT32 frames, BYTE** data) override {
        Lock lk(s_->m);
        if (HRESULT hr = c_->enter("IAudioRenderClient::GetBuffer", std::to_string(frames)); FAILED(hr)) return hr;
        if (!data) return E_POINTER;
        if (c_->renderHeldActive_) return AUDCLNT_E_OUT_OF_ORDER;
        c_->update();
        const UINT32 padding = static_cast<UINT32>(c_->renderQueue_.size() / c_->channels());
        // An exclusive device holds the buffer it plays and the one being filled.
        const UINT32 room = c_->exclusive_ ? 2 * c_->bufferFrames_ : c_->bufferFrames_;
        // The inner minimum keeps the unsigned subtraction from wrapping. With an exclusive buffer
        // of 480 the room is 960, so 480 queued frames allow 480 more.
        if (frames > room - std::min(padding, room)) return AUDCLNT_E_BUFFER_TOO_LARGE;
        // The extra byte gives data() a real address even for 0 frames. The fill isn't silence: a
        // 16-bit sample left unwritten decodes to about -0.39, so frames the client forgot can be
        // heard.
        c_->staging_.assign(static_cast<size_t>(frames) * c_->blockAlign() + 1, 0xCD);
        c_->renderHeld_ = frames;
        c_->renderHeldActive_ = true;
        *data = c_->staging_.data();
        return S_OK;
    }
    HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) override {
        Lock lk(s_->m);
        if (HRESULT hr = c_->enter("IAudioRenderClient::ReleaseBuffer", std::to_string(frames)); FAILED(hr)) return hr;
        if (!c_->renderHeldActive_) return AUDCLNT_E_OUT_OF_ORDER;
        // Fewer frames than were asked for are accepted, and the rest of the staging memory is
        // ignored.
        if (frames > c_->renderHeld_) return AUDCLNT_E_INVALID_SIZE;
        // Settles the time already passed against the old queue before the new frames join it.
        // Otherwise a late write would fill a gap that had already played.
        c_->update();
        const EndpointSpec& sp = c_->e_->spec;
        const UINT32 bytesPer = c_->bits_ / 8;
        const size_t count = static_cast<size_t>(frames) * sp.channels;
        for (size_t i = 0; i < count; ++i) {
            // With the silent flag the staging bytes aren't read, so the client need not have
            // written them.
            const float v = (flags & AUDCLNT_BUFFERFLAGS_SILENT) || bytesPer == 0
                                ? 0.0f
                                : decodeSample(&c_->staging_[i * bytesPer], c_->bits_, c_->float_);
            c_->renderQueue_.push_back(v);
        }
        c_->renderHeldActive_ = false;
        c_->renderHeld_ = 0;
        return S_OK;
    }

private:
    AudioClient* c_;
};

// The device clock: bytes played since the stream began, at the stream's byte rate.
class ClockService : public ComObject<IAudioClock> {
public:
    ClockService(std::shared_ptr<Sim::State> s, AudioClient* c) : ComObject(std::move(s), "IAudioClock"), c_(c) { c_->AddRef(); }
    ~ClockService() override { c_->Release(); }
    // The unit is bytes per second: stereo 32-bit at 48000 Hz gives 384000. Dividing a position by
    // it gives seconds.
    HRESULT GetFrequency(UINT64* frequency) override {
        Lock lk(s_->m);
        if (HRESULT hr = c_->enter("IAudioClock::GetFrequency"); FAILED(hr)) return hr;
        if (!frequency) return E_POINTER;
        *frequency = static_cast<UINT64>(c_->rate_) * c_->blockAlign();
        return S_OK;
    }
    // Works without update(), since the position comes from elapsed time and not from the queues.
    HRESULT GetPosition(UINT64* position, UINT64* qpcPosition) override {
        Lock lk(s_->m);
        if (HRESULT hr = c_->enter("IAudioClock::GetPosition"); FAILED(hr)) return hr;
        if (!position) return E_POINTER;
        *position = static_cast<UINT64>(std::max<int64_t>(0, c_->clockFrames())) * c_->blockAlign();
        // Uses the same base as the packet stamps, so the two can be compared directly.
        if (qpcPosition) *qpcPosition = kQpcBase + static_cast<UINT64>(s_->nowLocked() / 100);
        return S_OK;
    }

private:
    AudioClient* c_;
};

// Checks the request under the lock, then creates the service after the lock is gone. Each call
// makes a new service object, but all of them act on this client's single set of queues and held
// flags.
HRESULT AudioClient::GetService(REFIID riid, void** service) {
    bool wantClock = false;
    {
        Lock lk(s_->m);
        if (HRESULT hr = enter("IAudioClient::GetService"); FAILED(hr)) return hr;
        if (!service) return E_POINTER;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        *service = nullptr;
        wantClock = IsEqualGUID(riid, iidOf<IAudioClock>());
        const bool wantCapture = IsEqualGUID(riid, iidOf<IAudioCaptureClient>());
        const bool wantRender = IsEqualGUID(riid, iidOf<IAudioRenderClient>());
        // Capture and render services fit only an endpoint of their own direction; the clock is
        // available on both.
        if ((wantCapture && !isCapture()) || (wantRender && isCapture())) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        if (!wantCapture && !wantRender && !wantClock) return E_NOINTERFACE;
    }
    if (wantClock) {
        *service = static_cast<IAudioClock*>(new ClockService(s_, this));
        return S_OK;
    }
    if (isCapture())
        *service = static_cast<IAudioCaptureClient*>(new CaptureService(s_, this));
    else
        *service = static_cast<IAudioRenderClient*>(new RenderService(s_, this));
    return S_OK;
}

}  // namespace

// The client is tied to the endpoint's generation at this moment, and its format fields start from
// the endpoint's settings. It still needs Initialize before it can stream.
IAudioClient* newAudioClient(std::shared_ptr<Sim::State> s, std::shared_ptr<Endpoint> e) {
    return new AudioClient(std::move(s), std::move(e));
}

}  // namespace winsim
