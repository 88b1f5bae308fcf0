// C exports of the audio-device side: device lists and choice, back end, input channel and
// levels, the interface sheet, the tone-clone capture tap and the diagnostic log. Each forwards
// to the handle's driver; all may be called while audio runs.
#include <string>

#include "core/c_api_guard.h"
#include "core/engine_handle.h"
#include "platform/platform_services.h"
#include "platform/windows/diagnostic_log.h"
#include "platform/windows/wide_text.h"
#include "tavrix_engine/tavrix_engine.h"

using tavrix::cBoundary;
using tavrix::cBoundaryVoid;
using tavrix::platform::heapString;
namespace win = tavrix::dsp::platform::windows;

namespace {

// Lets a null handle answer with an allocated empty text, so callers read and free it just like a
// real result.
char* emptyString() { return heapString(""); }

// A list that can't be converted comes back as an empty string, so the caller can't tell it from a
// list without devices.
char* wideList(const std::wstring& list) {
    bool ok = false;
    const std::string utf8 = win::wideToUtf8(list, &ok);
    return heapString(ok ? utf8 : std::string());
}

// A null, empty or malformed text gives an empty id.
std::wstring wideArg(const char* utf8) {
    if (!utf8) return {};
    bool ok = false;
    std::wstring w = win::utf8ToWide(utf8, &ok);
    // The flag decides, not the text: whatever was converted before a malformed sequence is
    // discarded, so a truncated id never reaches the driver.
    return ok ? w : std::wstring();
}

}  // namespace

extern "C" {

// ---- Devices and back end ----

char* tavrix_engine_list_capture_devices(TavrixEngineHandle* h) {
    // The caller owns the returned string and releases it with tavrix_engine_free_string. An
    // exception gives null, while a null handle gives an empty string.
    return cBoundary<char*>(__func__, nullptr, [&] { return h ? wideList(h->driver->listCaptureDevices()) : emptyString(); });
}

char* tavrix_engine_list_render_devices(TavrixEngineHandle* h) {
    return cBoundary<char*>(__func__, nullptr, [&] { return h ? wideList(h->driver->listRenderDevices()) : emptyString(); });
}

// Unlike the lists, the result belongs to the library: the same pointer is returned on each call
// and must not be freed. Initialisation of the local static is thread-safe, so simultaneous first
// calls build it once.
const char* tavrix_engine_windows_default_device_sentinel(void) {
    // Made once; the low byte of each unit (the sentinel is ASCII).
    static const std::string narrow = [] {
        std::string s;
        // Walks to the terminating zero. Masking to one byte loses nothing for ASCII: L'A' is
        // 0x0041 and becomes 0x41.
        for (const wchar_t* p = win::WindowsAudioDriver::defaultDeviceSentinel(); *p; ++p)
            s.push_back(static_cast<char>(static_cast<unsigned>(*p) & 0xFF));
        return s;
    }();
    return narrow.c_str();
}

// A null or malformed id is not ignored: it reaches the driver as an empty id and replaces the
// earlier preference. The render id and device name setters below work the same way.
void tavrix_engine_set_preferred_capture_device_id(TavrixEngineHandle* h, const char* utf8Id) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] { h->driver->setPreferredCaptureDeviceId(wideArg(utf8Id)); });
}

void tavrix_engine_set_preferred_render_device_id(TavrixEngineHandle* h, const char* utf8Id) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] { h->driver->setPreferredRenderDeviceId(wideArg(utf8Id)); });
}

void tavrix_engine_set_preferred_windows_audio_device_name(TavrixEngineHandle* h, const char* utf8Name) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] { h->driver->setPreferredDeviceName(wideArg(utf8Name)); });
}

void tavrix_engine_set_force_default_render_device(TavrixEngineHandle* h, int force) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] { h->driver->setForceDefaultRenderDevice(force != 0); });
}

// A null driver name is passed on as an empty one. The back-end number and buffer size get no
// range check here, so the driver has to interpret them.
void tavrix_engine_set_audio_backend(TavrixEngineHandle* h, int backend, const char* asioDriver, int bufferSize) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] { h->driver->setAudioBackend(backend, asioDriver ? asioDriver : "", bufferSize); });
}

void tavrix_engine_set_input_channel(TavrixEngineHandle* h, int channel) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] { h->driver->setInputChannel(channel); });
}

// The answer for a null handle is -1 and not 0, since 0 could be read as a channel index.
int tavrix_engine_get_active_input_channel(TavrixEngineHandle* h) { return h ? h->driver->activeInputChannel() : -1; }

int tavrix_engine_get_input_channel_count(TavrixEngineHandle* h) { return h ? h->driver->inputChannelCount() : 0; }

int tavrix_engine_get_output_channel_count(TavrixEngineHandle* h) { return h ? h->driver->outputChannelCount() : 0; }

// The levels array must have room for maxCount floats. The return value is the driver's own, or 0
// when the arguments are refused.
int tavrix_engine_read_input_levels(TavrixEngineHandle* h, float* levels, int maxCount) {
    if (!h || !levels || maxCount <= 0) return 0;
    return h->driver->readInputLevels(levels, maxCount);
}

char* tavrix_engine_list_asio_drivers(void) {
    return cBoundary<char*>(__func__, nullptr, [] { return heapString(win::WindowsAudioDriver::listAsioDrivers()); });
}

char* tavrix_engine_asio_info(TavrixEngineHandle* h) {
    return cBoundary<char*>(__func__, nullptr, [&] { return h ? heapString(h->driver->asioInfo()) : emptyString(); });
}

// A fixed answer that does not depend on any engine or on the driver list above.
int tavrix_engine_asio_compiled(void) { return 0; }

// Accepted without effect for any handle, null included.
void tavrix_engine_asio_open_panel(TavrixEngineHandle*) {}

// The ids are neither stored nor forwarded, so calling this changes nothing.
void tavrix_engine_set_usb_device_ids(TavrixEngineHandle*, int, int) {}

// ---- Interface sheet ----

char* tavrix_engine_stage_info(TavrixEngineHandle* h) {
    return cBoundary<char*>(__func__, nullptr, [&] { return h ? heapString(h->driver->stageInfo()) : emptyString(); });
}

// ---- Tone-clone capture ----

int tavrix_engine_tm_capture_start(TavrixEngineHandle* h, double seconds, int referenceChannel) {
    if (!h) return 0;
    return cBoundary(__func__, 0, [&] { return h->driver->startToneCapture(seconds, referenceChannel) ? 1 : 0; });
}

// With a null handle the three outputs are left unwritten, so the caller should initialise them
// before the call.
int tavrix_engine_tm_capture_state(TavrixEngineHandle* h, int* position, int* total, double* sampleRate) {
    if (!h) return 0;
    return h->driver->toneCaptureState(position, total, sampleRate);
}

// Only the handle and the count are checked here. The selector and the destination go to the
// driver as given, and dst must have room for maxCount floats.
int tavrix_engine_tm_capture_read(TavrixEngineHandle* h, int which, float* dst, int maxCount) {
    if (!h || maxCount <= 0) return 0;
    return h->driver->readToneCapture(which, dst, maxCount);
}

void tavrix_engine_tm_capture_cancel(TavrixEngineHandle* h) {
    if (!h) return;
    h->driver->cancelToneCapture();
}

// ---- Diagnostic log ----

char* tavrix_engine_diagnostic_log_path(void) {
    // Needs no engine, so the path can be asked for before one is created or after it is
    // destroyed. The returned string is the caller's to free.
    return cBoundary<char*>(__func__, nullptr, [] { return heapString(win::diagnosticLogPath()); });
}

void tavrix_engine_log_note(const char* text) {
    if (!text) return;
    cBoundaryVoid(__func__, [&] { win::logAppNote(text); });
}

}  // extern "C"
