/*
 * Turns each method into a call of a C function looked up by name in the recording library. The
 * recorded calls and the scripted answers live in that library, not in this object, so every user
 * of the same loaded instance sees a change made here. The constructor must open the library
 * first, since each lookup goes through its handle. Booleans cross as 1 or 0 and lists as
 * pointers.
 */
#include "support/recording_engine_control.h"

#include <dlfcn.h>

#include <stdexcept>

namespace tavrix::testing {

RecordingEngine::RecordingEngine(const char* path) : path_(QString::fromUtf8(path)) {
    handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(::dlerror());
}

// Looks the function up afresh on each call and throws when the name is absent, so a mismatch with
// the library shows at the first use. The lookup checks the name alone: the type given as Fn must
// match the library's function exactly, or the call is undefined.
template <typename Fn>
Fn* RecordingEngine::fn(const char* name) const {
    void* address = ::dlsym(handle_, name);
    if (!address) throw std::runtime_error(std::string("missing control function ") + name);
    return reinterpret_cast<Fn*>(address);
}

void RecordingEngine::reset() { fn<void()>("rec_reset")(); }

std::vector<std::string> RecordingEngine::allCalls() const {
    std::vector<std::string> out;
    const int count = fn<int()>("rec_call_count")();
    auto call = fn<const char*(int)>("rec_call");
    // Copies each text into a string of its own, so the list a test holds does not change with
    // later calls or a reset.
    for (int i = 0; i < count; ++i) out.emplace_back(call(i));
    return out;
}

std::vector<std::string> RecordingEngine::calls() const {
    std::vector<std::string> out = allCalls();
    // Filters the copy only; the library still holds the polls, and allCalls still returns them.
    // The prefix ends in a space, so a longer function name that begins alike is kept.
    std::erase_if(out, [](const std::string& c) { return c.rfind(kDebugCapturePoll, 0) == 0; });
    return out;
}

// Searches the unfiltered list with the handle ids still in place, so a prefix that goes past the
// function's name must include the id.
std::vector<std::string> RecordingEngine::callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& c : allCalls()) {
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
}

void RecordingEngine::setQueueRoom(int room) { fn<void(int)>("rec_set_queue_room")(room); }
void RecordingEngine::refuseEnqueue(int index) { fn<void(int)>("rec_refuse_enqueue")(index); }
void RecordingEngine::setCreateNull(bool value) { fn<void(int)>("rec_set_create_null")(value ? 1 : 0); }
void RecordingEngine::setText(int which, const char* text) { fn<void(int, const char*)>("rec_set_text")(which, text); }
int RecordingEngine::liveStrings() const { return fn<int()>("rec_live_strings")(); }
int RecordingEngine::freedStrings() const { return fn<int()>("rec_freed_strings")(); }
int RecordingEngine::badFrees() const { return fn<int()>("rec_bad_frees")(); }
void RecordingEngine::setCaptureComplete(bool value) { fn<void(int)>("rec_set_capture_complete")(value ? 1 : 0); }
void RecordingEngine::setWriteResult(bool value) { fn<void(int)>("rec_set_write_result")(value ? 1 : 0); }
void RecordingEngine::setTuner(float frequency, float cents, int note, int octave, bool valid) {
    fn<void(float, float, int, int, int)>("rec_set_tuner")(frequency, cents, note, octave, valid ? 1 : 0);
}
void RecordingEngine::setMeterCount(int count) { fn<void(int)>("rec_set_meter_count")(count); }
// The count is passed apart from the number of levels, so a test can script a count that disagrees
// with the list.
void RecordingEngine::setInput(int count, int active, const std::vector<float>& levels) {
    fn<void(int, int, const float*, int)>("rec_set_input")(count, active, levels.data(), static_cast<int>(levels.size()));
}
void RecordingEngine::setCaptureAvailable(int count) { fn<void(int)>("rec_set_capture_available")(count); }
void RecordingEngine::setToneMatch(int badCurve, bool nullResult, int mergeCount) {
    fn<void(int, int, int)>("rec_set_tm")(badCurve, nullResult ? 1 : 0, mergeCount);
}
void RecordingEngine::setEffectMatchAnswer(const std::vector<double>& params, const std::vector<double>& metrics) {
    // Works on copies because the lists are brought to a fixed length: 3 settings become 3
    // followed by 18 zeros, and entries past the 21st setting or the 14th measure are cut. The
    // library gets no lengths, only the two pointers.
    std::vector<double> p(params), m(metrics);
    p.resize(21, 0.0);
    m.resize(14, 0.0);
    fn<void(const double*, const double*)>("rec_set_em_answer")(p.data(), m.data());
}
void RecordingEngine::setToneMatchCapture(bool startAccepted, int state, int position, int total, double rate) {
    fn<void(int, int, int, int, double)>("rec_set_tm_capture")(startAccepted ? 1 : 0, state, position, total, rate);
}
void RecordingEngine::setToneMatchShaped(bool on) { fn<void(int)>("rec_set_tm_shaped")(on ? 1 : 0); }
int RecordingEngine::toneMatchFrees() const { return fn<int()>("rec_tm_frees")(); }
void RecordingEngine::setCabinetResult(bool value) { fn<void(int)>("rec_set_cabinet_result")(value ? 1 : 0); }
void RecordingEngine::setStartAudioResult(bool value) { fn<void(int)>("rec_set_start_audio_result")(value ? 1 : 0); }
void RecordingEngine::setInputPeak(float peak) { fn<void(float)>("rec_set_input_peak")(peak); }
void RecordingEngine::setNamUserModelFailed(bool value) {
    fn<void(int)>("rec_set_nam_user_model_failed")(value ? 1 : 0);
}
void RecordingEngine::setBypassesCabinet(bool value) { fn<void(int)>("rec_set_bypasses_cabinet")(value ? 1 : 0); }
void RecordingEngine::setEffectMatchResult(int result) { fn<void(int)>("rec_set_em_result")(result); }
void RecordingEngine::setMorphPosition(float position) { fn<void(float)>("rec_set_morph_position")(position); }

}  // namespace tavrix::testing
