/*
 * Drives the effect match page from recording to applied settings. startRecording silences the
 * host's time effects and starts the base class's capture; captureComplete sends the takes to the
 * worker, whose answer leads to the result phase or back to setup with an error. In the result
 * phase the user marks blocks, compares them by ear and applies them. `listening_` and
 * `suspended_` record what the host has been made to play, so that it is restored when needed. The
 * actions check the phase first and do nothing when called out of turn.
 */
#include "features/effect_match/application/effect_match_controller.h"

#include <utility>

namespace tavrix {

// The 10.0 is the minimum length in seconds that the second message spells out, so the two must
// change together.
EffectMatchController::EffectMatchController(EngineToneMatchEngine engine, std::shared_ptr<EffectMatchHost> host,
                                             std::shared_ptr<TavrixTimers> timers, QObject* parent)
    : MatchController(std::move(engine),
                      {kMaxReferenceSeconds, 10.0, QStringLiteral("Escolha o WAV da referência (de preferência só a guitarra)."),
                       QStringLiteral("A referência tem menos de 10 segundos."), std::nullopt},
                      std::move(timers), parent),
      host_(std::move(host)) {}

EffectMatchController::~EffectMatchController() = default;

// The found flag is tested as well because the use flags start out true, before anything has been
// analysed.
bool EffectMatchController::canApply() const {
    if (!analysis_) return false;
    const EffectMatchParams& found = analysis_->params;
    return (useDelay_ && found.delayOn) || (useChorus_ && found.chorusOn) || (useReverb_ && found.reverbOn);
}

// Starts from the preset and overwrites found, marked blocks. Levels and the chorus width are not
// copied: a preset delay level of -2 dB stays -2 dB whatever delay is found. A block that was not
// found keeps the preset's state, even if it is on.
EffectMatchParams EffectMatchController::selected() const {
    const EffectMatchParams own = host_->current();
    if (!analysis_) return own;
    const EffectMatchParams& found = analysis_->params;
    EffectMatchParams out = own;
    if (useDelay_ && found.delayOn) {
        out.delayOn = true;
        out.delayTimeMs = found.delayTimeMs;
        out.delayFeedbackPercent = found.delayFeedbackPercent;
        out.delayMixPercent = found.delayMixPercent;
        out.delayFeedbackHighCutHz = found.delayFeedbackHighCutHz;
        out.delayFeedbackLowCutHz = found.delayFeedbackLowCutHz;
    }
    if (useChorus_ && found.chorusOn) {
        out.chorusOn = true;
        out.chorusRateHz = found.chorusRateHz;
        out.chorusDepthPercent = found.chorusDepthPercent;
        out.chorusMixPercent = found.chorusMixPercent;
    }
    if (useReverb_ && found.reverbOn) {
        out.reverbOn = true;
        out.reverbDecayMs = found.reverbDecayMs;
        out.reverbPreDelayMs = found.reverbPreDelayMs;
        out.reverbMixPercent = found.reverbMixPercent;
        out.reverbDampingPercent = found.reverbDampingPercent;
        out.reverbHighCutHz = found.reverbHighCutHz;
        out.reverbLowCutHz = found.reverbLowCutHz;
    }
    return out;
}

void EffectMatchController::startRecording() {
    if (busy() || !mayRecord()) return;
    analysis_.reset();
    backToOriginal();
    // Must follow backToOriginal, which may call restore and would bring the time effects back
    // into the recording.
    host_->suspend();
    suspended_ = true;
    startCapture();
}

void EffectMatchController::captureComplete(MatchTakes takes) {
    // Keeps busy() true while the worker runs, so neither startRecording nor restart can get in
    // between.
    phase_ = EffectMatchPhase::analyzing;
    notify();
    EffectMatchRequest request;
    request.referenceSamples = std::move(takes.reference);
    request.referenceRate = takes.referenceRate;
    request.ownSamples = std::move(takes.own);
    request.ownRate = takes.ownRate;
    request.live = takes.live;
    request.current = host_->current();
    nativeEffectMatchAnalyzer(this, engine_.libraryPath(), std::move(request),
                              [this](TavrixAnalysisOutcome<EffectMatchAnalysis> outcome) {
                                  // The worker already drops the answer once this object is gone;
                                  // this covers one that still exists but has been disposed.
                                  if (disposed_) return;
                                  // A worker that failed is stored as an analysis with `ok` false,
                                  // so both kinds of failure share the error branch below.
                                  analysis_ = outcome.value ? std::move(*outcome.value)
                                                            : EffectMatchAnalysis::failed(QStringLiteral("O cálculo falhou: ") +
                                                                                          outcome.error);
                                  if (analysis_->ok) {
                                      // If the difference went from 4.0 to 4.2 with the effects
                                      // rendered, all blocks start unmarked; the user can still
                                      // mark them through setUse.
                                      const bool mark = !analysis_->foundMovesAway();
                                      useDelay_ = mark && analysis_->params.delayOn;
                                      useChorus_ = mark && analysis_->params.chorusOn;
                                      useReverb_ = mark && analysis_->params.reverbOn;
                                      phase_ = EffectMatchPhase::result;
                                      if (!analysis_->anyFound()) notice_ = analysis_->message;
                                  } else {
                                      error_ = analysis_->message;
                                      phase_ = EffectMatchPhase::setup;
                                  }
                                  notify();
                              });
}

// An empty argument leaves that block's mark alone, and a block that was not found cannot be
// marked. The engine is updated at once only while the clone is being heard.
void EffectMatchController::setUse(std::optional<bool> delay, std::optional<bool> chorus, std::optional<bool> reverb) {
    if (phase_ != EffectMatchPhase::result || !analysis_) return;
    const EffectMatchParams& found = analysis_->params;
    if (delay && found.delayOn) useDelay_ = *delay;
    if (chorus && found.chorusOn) useChorus_ = *chorus;
    if (reverb && found.reverbOn) useReverb_ = *reverb;
    if (listening_ == EffectMatchListen::clone) host_->preview(selected());
    notify();
}

void EffectMatchController::listenClone() {
    if (phase_ != EffectMatchPhase::result || !analysis_) return;
    host_->preview(selected());
    listening_ = EffectMatchListen::clone;
    notify();
}

void EffectMatchController::listenOriginal() {
    if (phase_ != EffectMatchPhase::result) return;
    host_->restore();
    listening_ = EffectMatchListen::original;
    notify();
}

void EffectMatchController::applyToPreset() {
    if (phase_ != EffectMatchPhase::result || !canApply()) return;
    const EffectMatchParams& found = analysis_->params;
    // The host takes chorus, delay, reverb, while setUse takes delay first. All are plain bools,
    // so the compiler would not notice a swap.
    const std::optional<QString> note =
        host_->apply(selected(), useChorus_ && found.chorusOn, useDelay_ && found.delayOn, useReverb_ && found.reverbOn);
    // Cleared without a restore, so that a later restart or close does not replace what apply has
    // just set playing.
    listening_ = EffectMatchListen::none;
    phase_ = EffectMatchPhase::applied;
    notice_ = QStringLiteral("Ajustes colocados no preset e tocando agora. Para guardar, salve o preset no LIVE.");
    if (note) *notice_ += QStringLiteral(" ") + *note;
    notify();
}

// The use flags are left as they are; the next successful analysis sets them anew.
void EffectMatchController::restart() {
    if (busy()) return;
    backToOriginal();
    phase_ = EffectMatchPhase::setup;
    analysis_.reset();
    error_.reset();
    notice_.reset();
    notify();
}

void EffectMatchController::captureEnded() {
    // Pairs each restore with a suspend: a capture end that finds nothing suspended leaves the
    // host alone.
    if (!suspended_) return;
    host_->restore();
    suspended_ = false;
}

void EffectMatchController::backToOriginal() {
    // Only the clone needs undoing, since listenOriginal has already restored the preset's sound.
    if (listening_ == EffectMatchListen::clone) host_->restore();
    listening_ = EffectMatchListen::none;
}

void EffectMatchController::close() {
    // The capture is given up first, then any clone still playing is taken back.
    abandonCapture();
    if (phase_ != EffectMatchPhase::applied) backToOriginal();
}

}  // namespace tavrix
