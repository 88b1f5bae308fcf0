#pragma once

#include "features/effect_match/application/effect_match_analysis.h"
#include "features/effect_match/domain/effect_match_host.h"
#include "features/tone_match/application/engine_tone_match_engine.h"
#include "features/tone_match/application/match_controller.h"

#include <QString>

#include <memory>
#include <optional>

namespace tavrix {

using EffectMatchSource = MatchSource;
enum class EffectMatchPhase { setup, recording, analyzing, result, applied };
using EffectMatchListen = MatchListen;

// The state of the effect match page: records like tone match, then finds the rig's own delay,
// chorus and reverb settings that come closest to the reference and writes the chosen ones into
// the edited preset. The host's time effects are silenced while a recording runs and come back on
// every way out of it. [UI thread]
class EffectMatchController : public MatchController {
    Q_OBJECT
public:
    static constexpr double kMaxReferenceSeconds = 90.0;

    EffectMatchController(EngineToneMatchEngine engine, std::shared_ptr<EffectMatchHost> host,
                          std::shared_ptr<TavrixTimers> timers = nullptr, QObject* parent = nullptr);
    ~EffectMatchController() override;

    EffectMatchPhase phase() const { return phase_; }
    const std::optional<EffectMatchAnalysis>& analysis() const { return analysis_; }
    bool useDelay() const { return useDelay_; }
    bool useChorus() const { return useChorus_; }
    bool useReverb() const { return useReverb_; }
    bool suspended() const { return suspended_; }

    MatchStage stage() const override { return matchStageOf(phase_); }
    bool busy() const override { return phase_ == EffectMatchPhase::recording || phase_ == EffectMatchPhase::analyzing; }
    // At least one block both found and marked to use.
    bool canApply() const;
    // The found settings for the blocks marked to use, the preset's for the others.
    EffectMatchParams selected() const;

    void startRecording() override;
    void setUse(std::optional<bool> delay, std::optional<bool> chorus, std::optional<bool> reverb);
    void listenClone() override;
    void listenOriginal() override;
    void applyToPreset();
    void restart() override;
    void close();

private:
    void enterStage(MatchStage stage) override { phase_ = matchPhaseOf<EffectMatchPhase>(stage); }
    void captureEnded() override;
    void captureComplete(MatchTakes takes) override;
    void backToOriginal();

    std::shared_ptr<EffectMatchHost> host_;
    EffectMatchPhase phase_ = EffectMatchPhase::setup;
    std::optional<EffectMatchAnalysis> analysis_;
    bool useDelay_ = true;
    bool useChorus_ = true;
    bool useReverb_ = true;
    bool suspended_ = false;
};

}  // namespace tavrix
