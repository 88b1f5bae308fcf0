#pragma once

#include "features/tone_match/application/engine_tone_match_engine.h"
#include "features/tone_match/infrastructure/tone_match_wav.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace tavrix {

class TavrixTimers;

enum class MatchSource { live, file };
enum class MatchListen { none, original, clone };
// The steps every match goes through; each controller has its own phases after the analysis.
enum class MatchStage { setup, recording, analyzing, after };

// The stage of a controller's own phase, and the phase of a stage a recording enters (setup or
// recording); every match names its first three phases setup, recording and analyzing.
template <typename Phase>
MatchStage matchStageOf(Phase phase) {
    if (phase == Phase::setup) return MatchStage::setup;
    if (phase == Phase::recording) return MatchStage::recording;
    if (phase == Phase::analyzing) return MatchStage::analyzing;
    return MatchStage::after;
}
template <typename Phase>
Phase matchPhaseOf(MatchStage stage) {
    return stage == MatchStage::recording ? Phase::recording : Phase::setup;
}

// What sets one match's reference apart: the longest file it reads, the shortest it accepts and
// what the player is told, and whether the match needs the cabinet node on.
struct MatchReferenceRules {
    double maxFileSeconds = ToneMatchWav::kDefaultMaxSeconds;
    double minFileSeconds = 0;
    QString noFile;
    QString shortFile;
    std::optional<QString> cabinetOff;
};

// The two signals of one recording, as the analysis takes them.
struct MatchTakes {
    std::vector<float> reference;
    double referenceRate = 48000;
    std::vector<float> own;
    double ownRate = 48000;
    bool live = false;
};

// What both match controllers share: the reference (an input or a WAV file), the level meters,
// the recording through the engine's capture tap with its poll, the block reasons and the A/B
// operations a page calls. `changed` tells a page that what it shows changed; `levelsChanged`
// that only the levels or the recording progress moved. [UI thread]
class MatchController : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 100;

    ~MatchController() override;

    const EngineToneMatchEngine& engine() const { return engine_; }
    MatchSource source() const { return source_; }
    MatchListen listening() const { return listening_; }
    int seconds() const { return seconds_; }
    int refChannel() const { return refChannel_; }
    const std::optional<QString>& refFile() const { return refFile_; }
    const std::optional<ToneMatchAudio>& refAudio() const { return refAudio_; }
    double progress() const { return progress_; }
    double guitarLevel() const { return guitarLevel_; }
    double refLevel() const { return refLevel_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& notice() const { return notice_; }
    bool isDisposed() const { return disposed_; }

    virtual MatchStage stage() const = 0;
    virtual bool busy() const = 0;
    int guitar() const;
    bool audioRunning() const;
    std::vector<int> refChoices() const;
    std::optional<QString> blockReason() const;

    void setSource(MatchSource source);
    void setRefChannel(int channel);
    void setSeconds(int seconds);
    void refreshLevels();
    void loadRefFile(const QString& path);
    virtual void startRecording() = 0;
    void cancelRecording();
    virtual void listenClone() = 0;
    virtual void listenOriginal() = 0;
    virtual void restart() = 0;
    void dispose();

signals:
    void changed();
    void levelsChanged();

protected:
    MatchController(EngineToneMatchEngine engine, MatchReferenceRules rules, std::shared_ptr<TavrixTimers> timers,
                    QObject* parent);

    void notify();
    // A recording may start: else its block reason becomes the error. Clears the error and notice.
    bool mayRecord();
    // Starts the engine's capture and its poll; a refusal ends the capture at once, with the error.
    void startCapture();
    // Stops the poll, and the engine's capture when one runs (a page closing).
    void abandonCapture();
    virtual void enterStage(MatchStage stage) = 0;
    // Every end of a capture: complete, stopped, cancelled, refused or abandoned.
    virtual void captureEnded() {}
    virtual void captureComplete(MatchTakes takes) = 0;

    EngineToneMatchEngine engine_;
    MatchListen listening_ = MatchListen::none;
    std::optional<QString> error_;
    std::optional<QString> notice_;
    bool disposed_ = false;

private:
    // What a page shows of the engine itself (the guitar input, the reference choices, the block
    // reason): it changes without any call here, so a level poll that finds it changed announces
    // a change of what is shown.
    using EngineFacts = std::tuple<int, std::vector<int>, std::optional<QString>>;
    EngineFacts engineFacts() const;
    void tick();
    void stopTimer();

    MatchReferenceRules rules_;
    std::shared_ptr<TavrixTimers> timers_;
    MatchSource source_ = MatchSource::live;
    int seconds_ = 30;
    int refChannel_ = -1;
    std::optional<QString> refFile_;
    std::optional<ToneMatchAudio> refAudio_;
    double progress_ = 0;
    double guitarLevel_ = 0;
    double refLevel_ = 0;
    QPointer<QObject> timer_;  // the poll runs while this object lives
    EngineFacts announced_;    // the engine facts as of the last announced change
};

}  // namespace tavrix
