#pragma once

#include "features/effect_match/application/effect_match_analysis.h"
#include "features/effect_match/domain/effect_match_host.h"
#include "features/tone_match/application/engine_tone_match_engine.h"
#include "features/tone_match/infrastructure/tone_match_wav.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class TavrixTimers;

enum class EffectMatchSource { live, file };
enum class EffectMatchPhase { setup, recording, analyzing, result, applied };
enum class EffectMatchListen { none, original, clone };

// The state of the effect match page: records like tone match, then finds the rig's own delay,
// chorus and reverb settings that come closest to the reference and writes the chosen ones into
// the edited preset. The host's time effects are silenced while a recording runs and come back on
// every way out of it. [UI thread]
class EffectMatchController : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 100;
    static constexpr double kMaxReferenceSeconds = 90.0;

    EffectMatchController(EngineToneMatchEngine engine, std::shared_ptr<EffectMatchHost> host,
                          std::shared_ptr<TavrixTimers> timers = nullptr, QObject* parent = nullptr);
    ~EffectMatchController() override;

    const EngineToneMatchEngine& engine() const { return engine_; }
    EffectMatchSource source() const { return source_; }
    EffectMatchPhase phase() const { return phase_; }
    EffectMatchListen listening() const { return listening_; }
    int seconds() const { return seconds_; }
    int refChannel() const { return refChannel_; }
    const std::optional<QString>& refFile() const { return refFile_; }
    const std::optional<ToneMatchAudio>& refAudio() const { return refAudio_; }
    double progress() const { return progress_; }
    double guitarLevel() const { return guitarLevel_; }
    double refLevel() const { return refLevel_; }
    const std::optional<EffectMatchAnalysis>& analysis() const { return analysis_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& notice() const { return notice_; }
    bool useDelay() const { return useDelay_; }
    bool useChorus() const { return useChorus_; }
    bool useReverb() const { return useReverb_; }
    bool suspended() const { return suspended_; }
    bool isDisposed() const { return disposed_; }

    bool busy() const { return phase_ == EffectMatchPhase::recording || phase_ == EffectMatchPhase::analyzing; }
    int guitar() const;
    bool audioRunning() const;
    std::vector<int> refChoices() const;
    std::optional<QString> blockReason() const;
    // At least one block both found and marked to use.
    bool canApply() const;
    // The found settings for the blocks marked to use, the preset's for the others.
    EffectMatchParams selected() const;

    void setSource(EffectMatchSource source);
    void setRefChannel(int channel);
    void setSeconds(int seconds);
    void refreshLevels();
    void loadRefFile(const QString& path);
    void startRecording();
    void cancelRecording();
    void setUse(std::optional<bool> delay, std::optional<bool> chorus, std::optional<bool> reverb);
    void listenClone();
    void listenOriginal();
    void applyToPreset();
    void restart();
    void close();
    void dispose();

signals:
    void changed();

private:
    void notify();
    void tick();
    void stopTimer();
    void resume();
    void backToOriginal();
    void analyze(std::vector<float> reference, std::vector<float> own, bool live, double referenceRate, double ownRate);

    EngineToneMatchEngine engine_;
    std::shared_ptr<EffectMatchHost> host_;
    std::shared_ptr<TavrixTimers> timers_;
    EffectMatchSource source_ = EffectMatchSource::live;
    EffectMatchPhase phase_ = EffectMatchPhase::setup;
    EffectMatchListen listening_ = EffectMatchListen::none;
    int seconds_ = 30;
    int refChannel_ = -1;
    std::optional<QString> refFile_;
    std::optional<ToneMatchAudio> refAudio_;
    double progress_ = 0;
    double guitarLevel_ = 0;
    double refLevel_ = 0;
    std::optional<EffectMatchAnalysis> analysis_;
    std::optional<QString> error_;
    std::optional<QString> notice_;
    bool useDelay_ = true;
    bool useChorus_ = true;
    bool useReverb_ = true;
    QPointer<QObject> timer_;
    bool suspended_ = false;
    bool disposed_ = false;
};

}  // namespace tavrix
