#pragma once

#include "features/tone_library/application/tone_clone_save.h"
#include "features/tone_match/application/engine_tone_match_engine.h"
#include "features/tone_match/application/match_controller.h"
#include "features/tone_match/application/tone_match_analysis.h"
#include "features/tone_match/infrastructure/tone_match_wav.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

using ToneMatchSource = MatchSource;
enum class ToneMatchPhase { setup, recording, analyzing, result, saving, saved };
using ToneMatchListen = MatchListen;

// The state of the tone match page: the recording through the engine's capture tap, the analysis
// on a worker, A/B listening and the save into the tone library. [UI thread]
class ToneMatchController : public MatchController {
    Q_OBJECT
public:
    using SaveClone = ToneMatchSaveClone;

    // `timers` drives the recording poll (the event loop's when none).
    ToneMatchController(EngineToneMatchEngine engine, SaveClone saveClone, std::shared_ptr<TavrixTimers> timers = nullptr,
                        QObject* parent = nullptr);
    ~ToneMatchController() override;

    ToneMatchPhase phase() const { return phase_; }
    int smoothing() const { return smoothing_; }
    double amount() const { return amount_; }
    const std::optional<QString>& startCabinetId() const { return startCabinetId_; }
    const std::optional<QString>& startCabinetName() const { return startCabinetName_; }
    const std::optional<ToneMatchAnalysis>& analysis() const { return analysis_; }
    const std::optional<QString>& previewPath() const { return previewPath_; }

    MatchStage stage() const override { return matchStageOf(phase_); }
    bool busy() const override;
    bool canRecompute() const;

    void setSmoothing(int value);
    void setAmount(double value);
    void startRecording() override;
    void recompute();
    void listenClone() override;
    void listenOriginal() override;
    void restart() override;
    void save(const QString& name);
    void close();

    // The file-name-safe form of a clone name.
    static QString safeName(const QString& name);

private:
    void enterStage(MatchStage stage) override { phase_ = matchPhaseOf<ToneMatchPhase>(stage); }
    void captureComplete(MatchTakes takes) override;
    void analyze();
    void restoreOriginal();

    SaveClone saveClone_;
    ToneMatchPhase phase_ = ToneMatchPhase::setup;
    int smoothing_ = 6;
    double amount_ = 1.0;
    std::optional<QString> startCabinetId_;
    std::optional<QString> startCabinetName_;
    std::optional<ToneMatchAnalysis> analysis_;
    std::optional<QString> previewPath_;
    // The takes and the cabinet, shared with the analysis worker rather than copied for it.
    std::shared_ptr<const std::vector<float>> refSamples_;
    double refRate_ = 48000;
    std::shared_ptr<const std::vector<float>> ownSamples_;
    double ownRate_ = 48000;
    std::shared_ptr<const std::vector<float>> cabinetSamples_;
    bool starting_ = false;  // a start waits for the cabinet's name and samples
};

}  // namespace tavrix
