// A stand-in engine library for the app's tests: every export records its call as one text line
// ("name handle args"), and control functions (rec_*) set up what the exports answer. Built twice:
// complete, and without the three optional exports and one required export.
#include "tavrix_engine/tavrix_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Answers a C engine interface from scripted state in place of real audio work. A test first calls
// the control functions to set the globals below, then lets the app call the engine exports, which
// mostly write a text line to one shared call list and return the scripted or a fixed value. The
// test then reads the lines back by index and checks the counters for freed strings and results.
// Strings handed out are heap copies tracked by address until they come back. One non-recursive
// mutex guards the call list and the string set, so a function that holds it must not call the
// recording helper.
#define REC_API extern "C" __attribute__((visibility("default")))

// Carries just a number, so a recorded line can tell which handle a call was made on without
// printing an address that changes from run to run.
struct TavrixEngineHandle {
    int id;
};

namespace {

std::mutex mutex;
std::vector<std::string> calls;
// Addresses of the heap copies handed out and not yet given back. Membership decides whether a
// pointer may be passed to free, so an unknown or already returned pointer is counted and left
// alone.
std::set<const void*> liveStrings;
int freedStrings = 0;
int badFrees = 0;
int queueRoom = -1;  // messages accepted before the queue is full; -1 = unlimited
int refuseAt = -1;   // the enqueue (counted from rec_refuse_enqueue) refused as if full; -1 = none
// Advances only while refuseAt is zero or more, and goes back to 0 each time a new refusal is set.
int enqueuesSinceRefuseSet = 0;
bool createNull = false;
// Starts at 1 because 0 is what a null handle is recorded as.
int nextHandle = 1;
bool captureComplete = false;
bool writeResult = true;
TunerSnapshot tuner{};
int meterCount = 0;
bool bypassesCabinet = false;
// The size of both arrays below. The flags are listed one by one, so a larger count needs another
// true there: a flag left out starts as false, and its slot would answer an empty string instead
// of null until the first reset.
constexpr int kTexts = 5;
std::string texts[kTexts];
bool textIsNull[kTexts] = {true, true, true, true, true};
int inputChannelCount = 0;
int activeInputChannel = -1;
std::vector<float> inputLevels;
int captureAvailable = 0;
// The tone-match capture tap as a test scripts it: what start answers, and what state reads.
int tmStartResult = 1;
int tmState = 1;
int tmPosition = 4800;
int tmTotal = 96000;
double tmRate = 48000.0;
// Tone match: the curve whose read answers an impossible count (-1 = none), results freed, a
// null result, what the merge answers.
int tmBadCurve = -1;
int tmFrees = 0;
bool tmNull = false;
int mergeCount = 3;
// A tone-match result shaped like a real one (479-point curves, plausible measures), for pages.
bool tmShaped = false;
int emResult = 1;
// The effect match answer a test scripts (21 settings, 14 measures); the fixed pattern when unset.
bool emScripted = false;
double emParams[21] = {};
double emMetrics[14] = {};
float inputPeak = 0.5f;
bool cabinetResult = true;
bool startAudioResult = true;
float morphPosition = 0.25f;
bool namUserModelFailed = true;
// Handed out as a static pointer, not a heap copy. Giving it back to tavrix_engine_free_string
// counts as a bad free.
const char* const kSentinel = "__TAVRIX_WINDOWS_DEFAULT__";

// The attribute makes the compiler check the arguments against the format string, which is
// argument 1, with the values starting at argument 2.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    // One call yields at most 1023 characters; vsnprintf cuts the rest and still terminates the
    // text. Lines with a varying number of values are therefore built by appending several short
    // pieces.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Steady-clock time of the first call since rec_arm_first_call (-1 until it comes).
long long firstCallNs = -1;
bool firstCallArmed = false;

// Takes the mutex itself, so callers that need the lock too must record first and lock afterwards.
void record(std::string line) {
    std::lock_guard lock(mutex);
    // The time is taken under the lock and only while it is still negative, so later calls leave
    // the first one's time in place until the clock is armed again.
    if (firstCallArmed && firstCallNs < 0) {
        firstCallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    }
    calls.push_back(std::move(line));
}

// A null handle is recorded as 0, which no created handle carries, so a call made without an
// engine shows up in the list instead of crashing here.
int id(TavrixEngineHandle* h) { return h ? h->id : 0; }

// Returns a malloc copy of the slot's text, or null when the slot is set to null. The copy's
// address is registered before it leaves, and the caller owns it until it passes it to
// tavrix_engine_free_string. An empty but non-null text still yields a one-byte allocation holding
// the terminator.
char* heapText(int which) {
    std::lock_guard lock(mutex);
    if (textIsNull[which]) return nullptr;
    char* copy = static_cast<char*>(std::malloc(texts[which].size() + 1));
    std::memcpy(copy, texts[which].c_str(), texts[which].size() + 1);
    liveStrings.insert(copy);
    return copy;
}

// Decides whether one enqueue is accepted. The scripted refusal is checked before the room, so a
// refused message uses up no room. With a room of 2 and no refusal, two calls are accepted and the
// ones after that find the queue full.
bool takeQueueSlot() {
    std::lock_guard lock(mutex);
    // The counter is compared and then advanced, so the index is zero-based and hits once. With
    // refuseAt at 2, calls 0 and 1 pass this check, call 2 is refused, and call 3 passes again.
    if (refuseAt >= 0 && enqueuesSinceRefuseSet++ == refuseAt) return false;
    if (queueRoom < 0) return true;
    if (queueRoom == 0) return false;
    --queueRoom;
    return true;
}

}  // namespace

// ---- Control ----
REC_API void rec_reset() {
    std::lock_guard lock(mutex);
    calls.clear();
    freedStrings = 0;
    badFrees = 0;
    queueRoom = -1;
    refuseAt = -1;
    enqueuesSinceRefuseSet = 0;
    createNull = false;
    captureComplete = false;
    writeResult = true;
    tuner = TunerSnapshot{};
    meterCount = 0;
    bypassesCabinet = false;
    for (int i = 0; i < kTexts; ++i) {
        texts[i].clear();
        textIsNull[i] = true;
    }
    inputChannelCount = 0;
    activeInputChannel = -1;
    inputLevels.clear();
    captureAvailable = 0;
    tmStartResult = 1;
    tmState = 1;
    tmPosition = 4800;
    tmTotal = 96000;
    tmRate = 48000.0;
    tmBadCurve = -1;
    tmFrees = 0;
    tmNull = false;
    mergeCount = 3;
    tmShaped = false;
    emResult = 1;
    // Clearing the flag is enough: the stored settings and measures are read only while it is set,
    // and rec_set_em_answer overwrites both arrays before they are used again.
    emScripted = false;
    inputPeak = 0.5f;
    cabinetResult = true;
    startAudioResult = true;
    morphPosition = 0.25f;
    namUserModelFailed = true;
}
REC_API void rec_set_cabinet_result(int value) { cabinetResult = value != 0; }
REC_API void rec_set_start_audio_result(int value) { startAudioResult = value != 0; }
REC_API void rec_set_morph_position(float position) { morphPosition = position; }
REC_API void rec_set_input_peak(float peak) { inputPeak = peak; }
// The channel count and the number of levels are independent, so a test can make the engine report
// more channels than it has levels for. The levels are copied, so the caller's array may go away
// after the call.
REC_API void rec_set_input(int count, int active, const float* levels, int levelCount) {
    std::lock_guard lock(mutex);
    inputChannelCount = count;
    activeInputChannel = active;
    inputLevels.assign(levels, levels + levelCount);
}
REC_API void rec_set_capture_available(int count) { captureAvailable = count; }
// state 0 idle (also: stopped by the audio side), 1 recording, 2 complete.
REC_API void rec_set_tm_capture(int startResult, int state, int position, int total, double rate) {
    tmStartResult = startResult;
    tmState = state;
    tmPosition = position;
    tmTotal = total;
    tmRate = rate;
}
REC_API void rec_set_tm(int badCurve, int nullResult, int merge) {
    tmBadCurve = badCurve;
    tmNull = nullResult != 0;
    mergeCount = merge;
}
REC_API int rec_tm_frees() { return tmFrees; }
REC_API void rec_set_tm_shaped(int on) { tmShaped = on != 0; }
REC_API void rec_set_em_result(int result) { emResult = result; }
// Copies exactly 21 settings and 14 measures, so the caller's arrays must hold at least that many.
// The answer stays in force until a reset.
REC_API void rec_set_em_answer(const double* params, const double* metrics) {
    emScripted = true;
    std::memcpy(emParams, params, sizeof emParams);
    std::memcpy(emMetrics, metrics, sizeof emMetrics);
}
REC_API int rec_call_count() {
    std::lock_guard lock(mutex);
    return static_cast<int>(calls.size());
}
// The pointer refers to the text inside the list. A later recorded call can move the list's
// storage and a reset clears it, so copy the text before calling the engine again. An index
// outside the list makes at() throw.
REC_API const char* rec_call(int index) {
    std::lock_guard lock(mutex);
    return calls.at(static_cast<size_t>(index)).c_str();
}
REC_API void rec_set_queue_room(int room) {
    std::lock_guard lock(mutex);
    queueRoom = room;
}
// The index counts from this call, not from the start of the test: 0 refuses the very next finite
// value enqueued. A negative index turns the refusal off.
REC_API void rec_refuse_enqueue(int index) {
    std::lock_guard lock(mutex);
    refuseAt = index;
    enqueuesSinceRefuseSet = 0;
}
REC_API void rec_set_create_null(int value) { createNull = value != 0; }
// which: 0 stage info, 1 diagnostic log path, 2 device lists, 3 ASIO info and drivers, 4 effect-match
// message (copied in full, terminator included, up to the capacity); null = answer null
REC_API void rec_set_text(int which, const char* text) {
    std::lock_guard lock(mutex);
    textIsNull[which] = text == nullptr;
    texts[which] = text ? text : "";
}
REC_API int rec_live_strings() {
    std::lock_guard lock(mutex);
    return static_cast<int>(liveStrings.size());
}
REC_API int rec_freed_strings() { return freedStrings; }
REC_API int rec_bad_frees() { return badFrees; }
REC_API void rec_set_capture_complete(int value) { captureComplete = value != 0; }
REC_API void rec_set_write_result(int value) { writeResult = value != 0; }
REC_API void rec_set_tuner(float frequency, float cents, int note, int octave, int valid) {
    tuner = TunerSnapshot{frequency, cents, note, octave, valid != 0};
}
REC_API void rec_set_meter_count(int count) { meterCount = count; }
REC_API void rec_set_bypasses_cabinet(int value) { bypassesCabinet = value != 0; }
// What nam_user_model_failed answers (true by default).
REC_API void rec_set_nam_user_model_failed(int value) { namUserModelFailed = value != 0; }

// ---- Engine exports ----
TAVRIX_API TavrixEngineHandle* tavrix_engine_create(void) {
    // A scripted failure uses up no handle number, so the next successful create continues the
    // sequence without a gap.
    if (createNull) {
        record("create null");
        return nullptr;
    }
    auto* handle = new TavrixEngineHandle{nextHandle++};
    record(fmt("create %d", handle->id));
    return handle;
}
TAVRIX_API void tavrix_engine_destroy(TavrixEngineHandle* h) {
    // Recorded before the delete because the line needs the handle's number. Deleting a null
    // handle does nothing and is recorded as 0.
    record(fmt("destroy %d", id(h)));
    delete h;
}
TAVRIX_API void tavrix_engine_prepare(TavrixEngineHandle* h, double rate, int block, int channels) {
    record(fmt("prepare %d %.1f %d %d", id(h), rate, block, channels));
}
TAVRIX_API bool tavrix_engine_start_audio(TavrixEngineHandle* h) {
    record(fmt("start_audio %d", id(h)));
    return startAudioResult;
}
TAVRIX_API void tavrix_engine_stop_audio(TavrixEngineHandle* h) { record(fmt("stop_audio %d", id(h))); }
TAVRIX_API void tavrix_engine_process(TavrixEngineHandle* h, float**, int, int) { record(fmt("process %d", id(h))); }
TAVRIX_API int tavrix_engine_enqueue_parameter(TavrixEngineHandle* h, int target, int param, float value) {
    // Like the real engine, a non-finite value is refused before it reaches the queue.
    if (!std::isfinite(value)) {
        record(fmt("enqueue %d %d %d %g refused", id(h), target, param, static_cast<double>(value)));
        return -1;
    }
    // Reached by finite values only, so a refused NaN or infinity takes no room and does not
    // advance the refusal counter. A refused value and a full queue both answer -1; only the last
    // word of the recorded line tells them apart.
    const bool ok = takeQueueSlot();
    record(fmt("enqueue %d %d %d %g %s", id(h), target, param, static_cast<double>(value), ok ? "ok" : "full"));
    return ok ? 0 : -1;
}
TAVRIX_API void tavrix_engine_set_preset_level_matching_db(TavrixEngineHandle* h, float dB) {
    record(fmt("level_matching %d %g", id(h), static_cast<double>(dB)));
}
TAVRIX_API void tavrix_engine_set_node_state(TavrixEngineHandle* h, int node, int state) {
    record(fmt("node_state %d %d %d", id(h), node, state));
}
TAVRIX_API void tavrix_engine_rack80_mute_tavrix_fx(TavrixEngineHandle* h, int mute) {
    record(fmt("rack80_mute %d %d", id(h), mute));
}
// Writes the whole order into one line: on handle 1, the order 2, 0, 1 becomes "chain_order 1 2 0
// 1". A count of zero leaves just the name and the handle.
TAVRIX_API void tavrix_engine_set_chain_order(TavrixEngineHandle* h, const int* order, int count) {
    std::string line = fmt("chain_order %d", id(h));
    for (int i = 0; i < count; ++i) line += fmt(" %d", order[i]);
    record(line);
}
TAVRIX_API float tavrix_engine_morph_position(TavrixEngineHandle* h) {
    record(fmt("morph_position %d", id(h)));
    return morphPosition;
}
TAVRIX_API void tavrix_engine_set_tuner_mode_enabled(TavrixEngineHandle* h, bool enabled) {
    record(fmt("tuner_mode %d %d", id(h), enabled ? 1 : 0));
}
TAVRIX_API TunerSnapshot tavrix_engine_tuner_snapshot(TavrixEngineHandle* h) {
    record(fmt("tuner_snapshot %d", id(h)));
    return tuner;
}
TAVRIX_API void tavrix_engine_select_nam_model(TavrixEngineHandle* h, int model) {
    record(fmt("select_nam_model %d %d", id(h), model));
}
#ifndef TAVRIX_RECORDING_MINIMAL
// Left out of the library when TAVRIX_RECORDING_MINIMAL is defined, together with the two exports
// after it and the beat-in-bar one further down, so a lookup of these names fails in that build.
TAVRIX_API void tavrix_engine_select_nam_file(TavrixEngineHandle* h, const char* path, bool cabinetIncluded) {
    record(fmt("select_nam_file %d %s %d", id(h), path, cabinetIncluded ? 1 : 0));
}
TAVRIX_API bool tavrix_engine_nam_user_model_failed(TavrixEngineHandle* h) {
    record(fmt("nam_user_model_failed %d", id(h)));
    return namUserModelFailed;
}
TAVRIX_API bool tavrix_engine_load_cabinet_ir_utf8(TavrixEngineHandle* h, const char* path) {
    record(fmt("load_cabinet_ir_utf8 %d %s", id(h), path));
    return cabinetResult;
}
#endif
TAVRIX_API bool tavrix_engine_reload_nam_model_if_pending(TavrixEngineHandle* h) {
    record(fmt("reload_nam %d", id(h)));
    return true;
}
TAVRIX_API bool tavrix_engine_current_model_bypasses_cabinet(TavrixEngineHandle* h) {
    record(fmt("bypasses_cabinet %d", id(h)));
    return bypassesCabinet;
}
TAVRIX_API void tavrix_engine_set_nam_model_dir(TavrixEngineHandle* h, const char* dir) {
    record(fmt("nam_model_dir %d %s", id(h), dir));
}
TAVRIX_API void tavrix_engine_select_drive_model(TavrixEngineHandle* h, int model) {
    record(fmt("drive_model %d %d", id(h), model));
}
// Answers false whatever is scripted; rec_set_cabinet_result steers only the UTF-8 variant above.
// A success therefore has to come from that one.
TAVRIX_API bool tavrix_engine_load_cabinet_ir(TavrixEngineHandle* h, const char* path) {
    record(fmt("load_cabinet_ir %d %s", id(h), path));
    return false;
}
// Reading does not clear the value: repeated calls answer the same scripted peak until a test
// changes it.
TAVRIX_API float tavrix_engine_take_input_peak_hold(TavrixEngineHandle* h) {
    record(fmt("input_peak %d", id(h)));
    return inputPeak;
}
TAVRIX_API float tavrix_engine_take_output_peak_hold(TavrixEngineHandle* h) {
    record(fmt("output_peak %d", id(h)));
    return 0.75f;
}
// This and the latency snapshot answer default values and leave no line, so they do not shift the
// indexes of recorded calls.
TAVRIX_API AudioDiagSnapshot tavrix_engine_audio_diag_snapshot(TavrixEngineHandle*) { return AudioDiagSnapshot{}; }
TAVRIX_API LatencySnapshot tavrix_engine_latency_snapshot(TavrixEngineHandle*) { return LatencySnapshot{}; }
TAVRIX_API bool tavrix_engine_is_dry_wet_capture_complete(TavrixEngineHandle* h) {
    record(fmt("capture_complete %d", id(h)));
    return captureComplete;
}
// Really creates the two files, with the words "dry" and "wet" as contents, so a test can tell
// which path received which recording. A scripted failure returns before touching the disk. If the
// second file cannot be opened, the first one is already written and stays.
TAVRIX_API bool tavrix_engine_write_dry_wet_capture(TavrixEngineHandle* h, const char* dry, const char* wet) {
    record(fmt("write_capture %d", id(h)));
    if (!writeResult) return false;
    for (auto [path, content] : {std::pair{dry, "dry"}, std::pair{wet, "wet"}}) {
        FILE* f = std::fopen(path, "wb");
        if (!f) return false;
        std::fputs(content, f);
        std::fclose(f);
    }
    return true;
}
// Takes the lock for the whole check and so appends its line directly; calling record here would
// lock the same mutex twice. It also means that this call does not set the first-call time.
TAVRIX_API void tavrix_engine_free_string(const char* text) {
    std::lock_guard lock(mutex);
    calls.push_back("free_string");
    // erase both tests and removes the address. A null, foreign or already returned pointer gives
    // 0 and is only counted, never freed. Removing it before the free matters because malloc may
    // hand out the same address again.
    if (text == kSentinel || liveStrings.erase(text) == 0) {
        ++badFrees;
        return;
    }
    ++freedStrings;
    std::free(const_cast<char*>(text));
}
// Shares text slot 2 with the render list, so both device lists answer the same text, each as its
// own copy to be freed separately.
TAVRIX_API char* tavrix_engine_list_capture_devices(TavrixEngineHandle* h) {
    record(fmt("list_capture %d", id(h)));
    return heapText(2);
}
TAVRIX_API char* tavrix_engine_list_render_devices(TavrixEngineHandle* h) {
    record(fmt("list_render %d", id(h)));
    return heapText(2);
}
TAVRIX_API const char* tavrix_engine_windows_default_device_sentinel(void) {
    record("sentinel");
    return kSentinel;
}
TAVRIX_API void tavrix_engine_set_preferred_capture_device_id(TavrixEngineHandle* h, const char* v) {
    record(fmt("preferred_capture %d %s", id(h), v));
}
TAVRIX_API void tavrix_engine_set_preferred_render_device_id(TavrixEngineHandle* h, const char* v) {
    record(fmt("preferred_render %d %s", id(h), v));
}
TAVRIX_API void tavrix_engine_set_preferred_windows_audio_device_name(TavrixEngineHandle*, const char*) {}
TAVRIX_API void tavrix_engine_set_force_default_render_device(TavrixEngineHandle*, int) {}
TAVRIX_API void tavrix_engine_set_audio_backend(TavrixEngineHandle* h, int backend, const char* driver, int buffer) {
    // A null driver name is accepted and written as "(null)", because passing a null pointer to %s
    // is undefined.
    record(fmt("audio_backend %d %d %s %d", id(h), backend, driver ? driver : "(null)", buffer));
}
TAVRIX_API void tavrix_engine_set_input_channel(TavrixEngineHandle* h, int channel) {
    record(fmt("input_channel %d %d", id(h), channel));
}
TAVRIX_API int tavrix_engine_get_active_input_channel(TavrixEngineHandle* h) {
    record(fmt("active_input_channel %d", id(h)));
    return activeInputChannel;
}
TAVRIX_API int tavrix_engine_get_input_channel_count(TavrixEngineHandle* h) {
    record(fmt("input_channel_count %d", id(h)));
    return inputChannelCount;
}
TAVRIX_API int tavrix_engine_get_output_channel_count(TavrixEngineHandle*) { return 0; }
TAVRIX_API int tavrix_engine_read_input_levels(TavrixEngineHandle* h, float* levels, int maxCount) {
    // Recorded before the lock below is taken, since record locks the same mutex.
    record(fmt("read_input_levels %d %d", id(h), maxCount));
    std::lock_guard lock(mutex);
    // The smaller of the two sizes, so the buffer is never overrun: with 4 levels and room for 2,
    // the first two are copied and 2 is returned.
    const int count = static_cast<int>(inputLevels.size()) < maxCount ? static_cast<int>(inputLevels.size()) : maxCount;
    for (int i = 0; i < count; ++i) levels[i] = inputLevels[static_cast<size_t>(i)];
    return count;
}
TAVRIX_API char* tavrix_engine_list_asio_drivers(void) {
    record("list_asio_drivers");
    return heapText(3);
}
TAVRIX_API char* tavrix_engine_asio_info(TavrixEngineHandle* h) {
    record(fmt("asio_info %d", id(h)));
    return heapText(3);
}
TAVRIX_API int tavrix_engine_asio_compiled(void) { return 0; }
TAVRIX_API void tavrix_engine_asio_open_panel(TavrixEngineHandle* h) { record(fmt("asio_open_panel %d", id(h))); }
TAVRIX_API void tavrix_engine_set_usb_device_ids(TavrixEngineHandle* h, int a, int b) {
    record(fmt("usb_ids %d %d %d", id(h), a, b));
}
TAVRIX_API void tavrix_engine_stage_set_config(TavrixEngineHandle* h, const float* values, int count) {
    std::string line = fmt("stage_config %d %d", id(h), count);
    // Only the ends are recorded, which keeps the line short while showing that the array arrived
    // with the right start and length. The check keeps an empty array from being read at index -1.
    if (count > 0) line += fmt(" first=%g last=%g", static_cast<double>(values[0]), static_cast<double>(values[count - 1]));
    record(line);
}
TAVRIX_API int tavrix_engine_stage_read_meters(TavrixEngineHandle* h, float* levels, float* clips, int maxCount) {
    record(fmt("stage_meters %d %d", id(h), maxCount));
    // Never more than the caller has room for. Channel i reads 0.1 times i + 1 and even channels
    // are clipped, so three channels give levels 0.1, 0.2, 0.3 and clips 1, 0, 1. Either array may
    // be null and is then skipped.
    const int count = meterCount < maxCount ? meterCount : maxCount;
    for (int i = 0; i < count; ++i) {
        if (levels) levels[i] = 0.1f * static_cast<float>(i + 1);
        if (clips) clips[i] = (i % 2 == 0) ? 1.0f : 0.0f;
    }
    return count;
}
TAVRIX_API float tavrix_engine_stage_return_peak(TavrixEngineHandle* h) {
    record(fmt("stage_return_peak %d", id(h)));
    return 0.0f;
}
TAVRIX_API int64_t tavrix_engine_stage_click_beat_count(TavrixEngineHandle* h) {
    record(fmt("click_beat_count %d", id(h)));
    // 1099511627776, too large for 32 bits, so a caller that narrows the count on the way gets a
    // visibly different number.
    return int64_t{1} << 40;
}
#ifndef TAVRIX_RECORDING_MINIMAL
TAVRIX_API int tavrix_engine_stage_click_beat_in_bar(TavrixEngineHandle* h) {
    record(fmt("click_beat_in_bar %d", id(h)));
    return 3;
}
#endif
TAVRIX_API char* tavrix_engine_stage_info(TavrixEngineHandle* h) {
    record(fmt("stage_info %d", id(h)));
    return heapText(0);
}
TAVRIX_API int tavrix_engine_tm_capture_start(TavrixEngineHandle* h, double seconds, int channel) {
    record(fmt("tm_start %d %g %d", id(h), seconds, channel));
    return tmStartResult;
}
// Writes through all three pointers without a check, so each must be valid. The position does not
// advance by itself; a test moves the capture on by scripting it again.
TAVRIX_API int tavrix_engine_tm_capture_state(TavrixEngineHandle* h, int* position, int* total, double* rate) {
    record(fmt("tm_state %d", id(h)));
    *position = tmPosition;
    *total = tmTotal;
    *rate = tmRate;
    return tmState;
}
TAVRIX_API int tavrix_engine_tm_capture_read(TavrixEngineHandle* h, int which, float* dst, int maxCount) {
    record(fmt("tm_read %d %d %d", id(h), which, maxCount));
    // Reading does not use up the samples: each call starts at the first one again, and both the
    // count and the values are the same for any "which". With 3 available and enough room it gives
    // 0.25, 0.5, 0.75.
    const int count = captureAvailable < maxCount ? captureAvailable : maxCount;
    for (int i = 0; i < count; ++i) dst[i] = 0.25f * static_cast<float>(i + 1);
    return count;
}
TAVRIX_API void tavrix_engine_tm_capture_cancel(TavrixEngineHandle* h) { record(fmt("tm_cancel %d", id(h))); }
TAVRIX_API char* tavrix_engine_diagnostic_log_path(void) {
    record("diagnostic_log_path");
    return heapText(1);
}
TAVRIX_API void tavrix_engine_log_note(const char* text) { record(fmt("log_note %s", text)); }

// ---- Analyses (no handle) ----
struct TavrixToneMatchResult {
    // Set to 7 on creation and compared in tavrix_tm_result_ok, so the check depends on the
    // pointer having come through intact. A null result counts as not ok.
    int marker;
};
TAVRIX_API TavrixToneMatchResult* tavrix_tm_analyze(const float* reference, int referenceLength, double referenceRate,
                                                    const float* own, int ownLength, double ownRate, double rate,
                                                    int smoothing, double amount, int live) {
    // Reads the first sample of both signals, so neither may be empty. The line is written before
    // the scripted null answer, so a failed analysis still shows what it was asked.
    record(fmt("tm_analyze ref=%d first=%g rate=%g own=%d first=%g rate=%g %g %d %g %d", referenceLength,
               static_cast<double>(reference[0]), referenceRate, ownLength, static_cast<double>(own[0]), ownRate,
               rate, smoothing, amount, live));
    if (tmNull) return nullptr;
    return new TavrixToneMatchResult{7};
}
TAVRIX_API int tavrix_tm_result_ok(const TavrixToneMatchResult* r) { return r && r->marker == 7 ? 1 : 0; }
TAVRIX_API const char* tavrix_tm_result_message(const TavrixToneMatchResult*) { return "Correção pronta."; }
TAVRIX_API int tavrix_tm_result_scalars(const TavrixToneMatchResult*, double* out, int maxCount) {
    record(fmt("tm_scalars %d", maxCount));
    if (tmShaped) {
        const double shaped[10] = {-2.0, 4.2, 0.9, 0, 0, 0, 0.85, 0.92, 0.55, 0.78};
        for (int i = 0; i < 10; ++i) out[i] = shaped[i];
        return 10;
    }
    // The plain pattern is the index plus a half, from 0.5 to 9.5, so each place has its own value
    // and a mixed-up index shows.
    for (int i = 0; i < 10; ++i) out[i] = i + 0.5;
    return 10;
}
TAVRIX_API int tavrix_tm_result_curve(const TavrixToneMatchResult*, int curve, float* out, int maxCount) {
    record(fmt("tm_curve %d %d", curve, maxCount));
    // One more than the buffer can hold, with nothing written: a caller that trusts the count
    // would read past its own buffer.
    if (curve == tmBadCurve) return maxCount + 1;
    // With less room than 479 points the shaped answer is skipped and the short pattern below is
    // used instead.
    if (tmShaped && maxCount >= 479) {
        for (int i = 0; i < 479; ++i) {
            // Points are spaced evenly in the logarithm of the frequency: i = 0 gives 20 Hz, i =
            // 239 about 632 Hz and i = 478 gives 20000 Hz.
            const double f = 20.0 * std::pow(1000.0, i / 478.0);
            const double octave = std::log2(f / 1000.0);
            const double reference = -6.0 * octave * octave / 4.0 + 4.0 * std::sin(octave * 2.1);
            const double own = -6.0 * octave * octave / 4.0 + 3.0 * std::exp(-std::pow(octave - 1.5, 2.0));
            // Reference and own share the same broad hump, which cancels here, leaving the wave
            // minus the bump around 1.5 octaves above 1 kHz. At 1 kHz the reference is 0 and own
            // about 0.32, so the wanted correction is about -0.32 and curve 4, at 0.85 of it,
            // about -0.27.
            const double wanted = std::max(-12.0, std::min(12.0, reference - own));
            const double values[5] = {f, reference, own, wanted, wanted * 0.85};
            out[i] = static_cast<float>(curve < 5 ? values[curve] : 0.0);
        }
        return 479;
    }
    // Each curve has its own length and values: curve 0 is the single value 0, curve 2 is 20, 21,
    // 22 with a count of 3. A swapped curve number or a wrong length is therefore easy to spot.
    for (int i = 0; i <= curve; ++i) out[i] = static_cast<float>(curve * 10 + i);
    return curve + 1;
}
TAVRIX_API int tavrix_tm_result_fir(const TavrixToneMatchResult*, float* out, int maxCount) {
    record(fmt("tm_fir %d", maxCount));
    out[0] = 1.0f;
    out[1] = -0.5f;
    return 2;
}
TAVRIX_API void tavrix_tm_result_free(TavrixToneMatchResult* r) {
    record("tm_free");
    // Counts calls, not objects: a null pointer is counted as well, although deleting it does
    // nothing.
    ++tmFrees;
    delete r;
}
TAVRIX_API int tavrix_tm_merge_ir(const float*, int irLength, const float*, int firLength, float* out, int capacity,
                                  double* tailDb) {
    record(fmt("tm_merge %d %d %d", irLength, firLength, capacity));
    // The default count of 3 gives 0.125, 0.25, 0.375. A scripted count of zero or less writes
    // neither samples nor the tail level and is returned as it is, which lets a test play a failed
    // merge.
    for (int i = 0; i < mergeCount; ++i) out[i] = 0.125f * static_cast<float>(i + 1);
    if (mergeCount > 0) *tailDb = -42.5;
    return mergeCount;
}
REC_API int tavrix_em_analyze(const float* reference, int referenceLength, double referenceRate, const float* own,
                                 int ownLength, double ownRate, int live, const double* paramsIn, double* paramsOut,
                                 double* metricsOut, char* message, int messageCapacity) {
    std::string line = fmt("em_analyze ref=%d first=%g rate=%g own=%d first=%g rate=%g live=%d cap=%d in=",
                           referenceLength, static_cast<double>(reference[0]), referenceRate, ownLength,
                           static_cast<double>(own[0]), ownRate, live, messageCapacity);
    // The first value goes without a comma, so the 21 inputs form one comma-separated list at the
    // end of the line.
    for (int i = 0; i < 21; ++i) line += fmt(i ? ",%g" : "%g", paramsIn[i]);
    record(line);
    // Without a script, setting i is half of i + 1 (0.5 up to 10.5) and measure i is 100 + i (100
    // up to 113). The two ranges do not overlap, so swapped arrays are noticed.
    for (int i = 0; i < 21; ++i) paramsOut[i] = emScripted ? emParams[i] : 0.5 * (i + 1);
    for (int i = 0; i < 14; ++i) metricsOut[i] = emScripted ? emMetrics[i] : 100.0 + i;
    // Locked only from here on, because record above needs the mutex itself. When no message is
    // scripted, the caller's buffer is left untouched.
    std::lock_guard lock(mutex);
    if (!textIsNull[4] && messageCapacity > 0) {
        const size_t n = texts[4].size() + 1 < static_cast<size_t>(messageCapacity) ? texts[4].size() + 1
                                                                                    : static_cast<size_t>(messageCapacity);
        std::memcpy(message, texts[4].c_str(), n);
    }
    return emResult;
}

// ---- Latency (benchmarks): when the first call after arming came, on the steady clock ----
REC_API void rec_arm_first_call() {
    std::lock_guard lock(mutex);
    firstCallArmed = true;
    firstCallNs = -1;
}
REC_API long long rec_first_call_ns() {
    std::lock_guard lock(mutex);
    return firstCallNs;
}
