#pragma once

#include <QString>

#include <string>
#include <vector>

namespace tavrix::testing {

// Access to the recording engine library's control functions (rec_*), opened by path; the app's
// binding opens the same file and so sees the same library instance.
class RecordingEngine {
public:
    explicit RecordingEngine(const char* path);

    QString path() const { return path_; }
    void reset();
    // The calls in order, without the debug capture's poll: the bridge provider's timer asks every
    // 500 ms, so on a slow machine it may fall between any two calls of the code under test.
    std::vector<std::string> calls() const;
    // Every call, the poll included.
    std::vector<std::string> allCalls() const;
    // Calls that start with `prefix` (among every call).
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;
    void setQueueRoom(int room);
    // Refuses only the enqueue call with this index, counted from now (0 = the next one).
    void refuseEnqueue(int index);
    void setCreateNull(bool value);
    void setText(int which, const char* text);
    int liveStrings() const;
    int freedStrings() const;
    int badFrees() const;
    void setCaptureComplete(bool value);
    void setWriteResult(bool value);
    void setTuner(float frequency, float cents, int note, int octave, bool valid);
    void setMeterCount(int count);
    void setInput(int count, int active, const std::vector<float>& levels);
    void setCaptureAvailable(int count);
    // The curve whose read answers an impossible count (-1 none), a null tone-match result, the
    // count a merge answers.
    void setToneMatch(int badCurve, bool nullResult, int mergeCount);
    int toneMatchFrees() const;
    // Tone-match results shaped like real ones: 479-point curves and plausible measures.
    void setToneMatchShaped(bool on);
    // The capture tap: whether start is accepted, and the state (0 idle or stopped by the audio
    // side, 1 recording, 2 complete), frames done, total and rate that its state read answers.
    void setToneMatchCapture(bool startAccepted, int state, int position, int total, double rate);
    void setEffectMatchResult(int result);
    // The settings (21) and measures (14) the effect match answers, padded with zeros.
    void setEffectMatchAnswer(const std::vector<double>& params, const std::vector<double>& metrics);
    void setInputPeak(float peak);
    // What load_cabinet_ir_utf8 and start_audio answer (true by default).
    void setCabinetResult(bool value);
    void setStartAudioResult(bool value);
    // What morph_position answers (0.25 by default).
    void setMorphPosition(float position);
    // What nam_user_model_failed answers (true by default) and current_model_bypasses_cabinet
    // (false by default).
    void setNamUserModelFailed(bool value);
    void setBypassesCabinet(bool value);

private:
    template <typename Fn>
    Fn* fn(const char* name) const;

    QString path_;
    void* handle_ = nullptr;
};

// How the recording engine records the debug capture's poll.
inline constexpr const char* kDebugCapturePoll = "capture_complete ";

inline constexpr int kTextStageInfo = 0;
inline constexpr int kTextDiagnosticLogPath = 1;
inline constexpr int kTextDeviceList = 2;
inline constexpr int kTextAsio = 3;
inline constexpr int kTextEffectMatchMessage = 4;

}  // namespace tavrix::testing
