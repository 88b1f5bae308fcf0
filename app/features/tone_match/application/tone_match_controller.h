#pragma once

#include "features/tone_library/application/tone_clone_save.h"
#include "features/tone_match/application/engine_tone_match_engine.h"
#include "features/tone_match/application/tone_match_analysis.h"
#include "features/tone_match/infrastructure/tone_match_wav.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class TavrixTimers;

enum class ToneMatchSource { live, file };
enum class ToneMatchPhase { setup, recording, analyzing, result, saving, saved };
enum class ToneMatchListen { none, original, clone };

// The state of the tone match page: the recording through the engine's capture tap, the analysis
// on a worker, A/B listening and the save into the tone library. [UI thread]
class ToneMatchController : public QObject {
    Q_OBJECT
public:
    using SaveClone = ToneMatchSaveClone;

    static constexpr int kTickMs = 100;

    // `timers` drives the recording poll (the event loop's when none).
    ToneMatchController(EngineToneMatchEngine engine, SaveClone saveClone, std::shared_ptr<TavrixTimers> timers = nullptr,
                        QObject* parent = nullptr);
    ~ToneMatchController() override;

    const EngineToneMatchEngine& engine() const { return engine_; }
    ToneMatchSource source() const { return source_; }
    ToneMatchPhase phase() const { return phase_; }
    ToneMatchListen listening() const { return listening_; }
    int seconds() const { return seconds_; }
    int refChannel() const { return refChannel_; }
    int smoothing() const { return smoothing_; }
    double amount() const { return amount_; }
    const std::optional<QString>& refFile() const { return refFile_; }
    const std::optional<ToneMatchAudio>& refAudio() const { return refAudio_; }
    double progress() const { return progress_; }
    double guitarLevel() const { return guitarLevel_; }
    double refLevel() const { return refLevel_; }
    const std::optional<QString>& startCabinetId() const { return startCabinetId_; }
    const std::optional<QString>& startCabinetName() const { return startCabinetName_; }
    const std::optional<ToneMatchAnalysis>& analysis() const { return analysis_; }
    const std::optional<QString>& previewPath() const { return previewPath_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& notice() const { return notice_; }
    bool isDisposed() const { return disposed_; }

    bool busy() const;
    int guitar() const;
    bool audioRunning() const;
    std::vector<int> refChoices() const;
    bool canRecompute() const;
    std::optional<QString> blockReason() const;

    void setSource(ToneMatchSource source);
    void setRefChannel(int channel);
    void setSeconds(int seconds);
    void setSmoothing(int value);
    void setAmount(double value);
    void refreshLevels();
    void loadRefFile(const QString& path);
    void startRecording();
    void cancelRecording();
    void recompute();
    void listenClone();
    void listenOriginal();
    void restart();
    void save(const QString& name);
    void close();
    void dispose();

    // The file-name-safe form of a clone name.
    static QString safeName(const QString& name);

signals:
    void changed();

private:
    void notify();
    void tick();
    void stopTimer();
    void analyze();
    void restoreOriginal();
    void beginCapture();

    EngineToneMatchEngine engine_;
    SaveClone saveClone_;
    std::shared_ptr<TavrixTimers> timers_;
    ToneMatchSource source_ = ToneMatchSource::live;
    ToneMatchPhase phase_ = ToneMatchPhase::setup;
    ToneMatchListen listening_ = ToneMatchListen::none;
    int seconds_ = 30;
    int refChannel_ = -1;
    int smoothing_ = 6;
    double amount_ = 1.0;
    std::optional<QString> refFile_;
    std::optional<ToneMatchAudio> refAudio_;
    double progress_ = 0;
    double guitarLevel_ = 0;
    double refLevel_ = 0;
    std::optional<QString> startCabinetId_;
    std::optional<QString> startCabinetName_;
    std::optional<ToneMatchAnalysis> analysis_;
    std::optional<QString> previewPath_;
    std::optional<QString> error_;
    std::optional<QString> notice_;
    // The takes and the cabinet, shared with the analysis worker rather than copied for it.
    std::shared_ptr<const std::vector<float>> refSamples_;
    double refRate_ = 48000;
    std::shared_ptr<const std::vector<float>> ownSamples_;
    double ownRate_ = 48000;
    std::shared_ptr<const std::vector<float>> cabinetSamples_;
    QPointer<QObject> timer_;  // the poll runs while this object lives
    bool starting_ = false;    // a start waits for the cabinet's name and samples
    bool disposed_ = false;
};

}  // namespace tavrix
