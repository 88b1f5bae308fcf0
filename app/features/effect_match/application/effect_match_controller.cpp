#include "features/effect_match/application/effect_match_controller.h"

#include "core/timing/tavrix_timers.h"

#include <exception>
#include <utility>

namespace tavrix {
namespace {

double effectMatchLevel(const std::vector<double>& levels, int channel) {
    return channel >= 0 && channel < static_cast<int>(levels.size()) ? levels[static_cast<size_t>(channel)] : 0.0;
}

}  // namespace

EffectMatchController::EffectMatchController(EngineToneMatchEngine engine, std::shared_ptr<EffectMatchHost> host,
                                             std::shared_ptr<TavrixTimers> timers, QObject* parent)
    : QObject(parent),
      engine_(std::move(engine)),
      host_(std::move(host)),
      timers_(timers ? std::move(timers) : std::make_shared<EventLoopTimers>()) {}

EffectMatchController::~EffectMatchController() { stopTimer(); }

int EffectMatchController::guitar() const { return engine_.guitarChannel(); }

bool EffectMatchController::audioRunning() const { return engine_.audioRunning(); }

std::vector<int> EffectMatchController::refChoices() const {
    std::vector<int> out;
    const int g = guitar();
    for (int c = 0; c < engine_.inputChannelCount(); ++c) {
        if (c != g) out.push_back(c);
    }
    return out;
}

std::optional<QString> EffectMatchController::blockReason() const {
    if (!audioRunning()) return QStringLiteral("O áudio está parado. Abra o LIVE com a interface ligada e volte aqui.");
    if (engine_.cleanOn())
        return QStringLiteral("O botão LIMPO está ligado (guitarra sem amp e sem gabinete). Desligue o LIMPO no LIVE e volte aqui.");
    if (source_ == EffectMatchSource::live) {
        if (engine_.inputChannelCount() < 2)
            return QStringLiteral("A interface tem só 1 entrada. O modo AO VIVO precisa de 2: guitarra numa e a referência na "
                                  "outra. Use o modo ARQUIVO.");
        if (refChannel_ < 0 || refChannel_ == guitar())
            return QStringLiteral("Escolha a entrada da referência (diferente da guitarra).");
    } else {
        if (!refAudio_) return QStringLiteral("Escolha o WAV da referência (de preferência só a guitarra).");
        if (refAudio_->seconds() < 10.0) return QStringLiteral("A referência tem menos de 10 segundos.");
    }
    return std::nullopt;
}

bool EffectMatchController::canApply() const {
    if (!analysis_) return false;
    const EffectMatchParams& found = analysis_->params;
    return (useDelay_ && found.delayOn) || (useChorus_ && found.chorusOn) || (useReverb_ && found.reverbOn);
}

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

void EffectMatchController::setSource(EffectMatchSource source) {
    if (busy()) return;
    source_ = source;
    error_.reset();
    if (source == EffectMatchSource::live && (refChannel_ < 0 || refChannel_ == guitar())) {
        const std::vector<int> choices = refChoices();
        refChannel_ = choices.empty() ? -1 : choices.front();
    }
    notify();
}

void EffectMatchController::setRefChannel(int channel) {
    if (busy()) return;
    refChannel_ = channel;
    notify();
}

void EffectMatchController::setSeconds(int seconds) {
    if (busy()) return;
    seconds_ = seconds;
    notify();
}

void EffectMatchController::refreshLevels() {
    const std::vector<double> levels = engine_.inputLevels();
    guitarLevel_ = effectMatchLevel(levels, guitar());
    refLevel_ = effectMatchLevel(levels, refChannel_);
    notify();
}

void EffectMatchController::loadRefFile(const QString& path) {
    if (busy()) return;
    error_.reset();
    try {
        refAudio_ = ToneMatchWav::read(path, kMaxReferenceSeconds);
        refFile_ = path;
    } catch (const std::exception& e) {
        refFile_.reset();
        refAudio_.reset();
        error_ = QStringLiteral("Não deu para abrir a referência: ") + QString::fromUtf8(e.what());
    }
    notify();
}

void EffectMatchController::startRecording() {
    if (busy()) return;
    if (const std::optional<QString> reason = blockReason()) {
        error_ = reason;
        notify();
        return;
    }
    error_.reset();
    notice_.reset();
    analysis_.reset();
    backToOriginal();
    host_->suspend();
    suspended_ = true;
    const int channel = source_ == EffectMatchSource::live ? refChannel_ : -1;
    if (!engine_.startCapture(channel, static_cast<double>(seconds_))) {
        resume();
        error_ = QStringLiteral("O motor não começou a gravar (áudio parado?).");
        notify();
        return;
    }
    phase_ = EffectMatchPhase::recording;
    progress_ = 0;
    refLevel_ = 0;
    guitarLevel_ = 0;
    stopTimer();
    timer_ = new QObject(this);
    timers_->every(kTickMs, timer_, [this] { tick(); });
    notify();
}

void EffectMatchController::stopTimer() {
    delete timer_.data();
    timer_ = nullptr;
}

void EffectMatchController::tick() {
    const TavrixCaptureState state = engine_.captureState();
    progress_ = state.total >= 1 ? static_cast<double>(state.done) / state.total : 0.0;
    const std::vector<double> levels = engine_.inputLevels();
    const int g = guitar();
    if (g >= 0 && g < static_cast<int>(levels.size())) guitarLevel_ = levels[static_cast<size_t>(g)];
    if (source_ == EffectMatchSource::live && refChannel_ >= 0 && refChannel_ < static_cast<int>(levels.size()))
        refLevel_ = levels[static_cast<size_t>(refChannel_)];
    if (state.state == 2) {
        stopTimer();
        resume();
        std::vector<float> own = engine_.readCapture(2, state.done);
        const bool live = source_ == EffectMatchSource::live;
        std::vector<float> reference =
            live ? engine_.readCapture(1, state.done) : (refAudio_ ? refAudio_->samples : std::vector<float>{});
        const double referenceRate = live ? state.rate : (refAudio_ ? refAudio_->rate : 48000.0);
        analyze(std::move(reference), std::move(own), live, referenceRate, state.rate);
    } else if (state.state == 0) {
        stopTimer();
        resume();
        phase_ = EffectMatchPhase::setup;
        error_ = QStringLiteral("A gravação parou (o áudio foi interrompido). Tente de novo.");
    }
    notify();
}

void EffectMatchController::cancelRecording() {
    if (phase_ != EffectMatchPhase::recording) return;
    stopTimer();
    engine_.cancelCapture();
    resume();
    phase_ = EffectMatchPhase::setup;
    notify();
}

void EffectMatchController::analyze(std::vector<float> reference, std::vector<float> own, bool live, double referenceRate,
                                    double ownRate) {
    phase_ = EffectMatchPhase::analyzing;
    notify();
    EffectMatchRequest request;
    request.referenceSamples = std::move(reference);
    request.referenceRate = referenceRate;
    request.ownSamples = std::move(own);
    request.ownRate = ownRate;
    request.live = live;
    request.current = host_->current();
    nativeEffectMatchAnalyzer(this, engine_.libraryPath(), std::move(request),
                              [this](TavrixAnalysisOutcome<EffectMatchAnalysis> outcome) {
                                  if (disposed_) return;
                                  analysis_ = outcome.value ? std::move(*outcome.value)
                                                            : EffectMatchAnalysis::failed(QStringLiteral("O cálculo falhou: ") +
                                                                                          outcome.error);
                                  if (analysis_->ok) {
                                      useDelay_ = analysis_->params.delayOn;
                                      useChorus_ = analysis_->params.chorusOn;
                                      useReverb_ = analysis_->params.reverbOn;
                                      phase_ = EffectMatchPhase::result;
                                      if (!analysis_->anyFound()) notice_ = analysis_->message;
                                  } else {
                                      error_ = analysis_->message;
                                      phase_ = EffectMatchPhase::setup;
                                  }
                                  notify();
                              });
}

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
    const std::optional<QString> note =
        host_->apply(selected(), useChorus_ && found.chorusOn, useDelay_ && found.delayOn, useReverb_ && found.reverbOn);
    listening_ = EffectMatchListen::none;
    phase_ = EffectMatchPhase::applied;
    notice_ = QStringLiteral("Ajustes colocados no preset e tocando agora. Para guardar, salve o preset no LIVE.");
    if (note) *notice_ += QStringLiteral(" ") + *note;
    notify();
}

void EffectMatchController::restart() {
    if (busy()) return;
    backToOriginal();
    phase_ = EffectMatchPhase::setup;
    analysis_.reset();
    error_.reset();
    notice_.reset();
    notify();
}

void EffectMatchController::resume() {
    if (!suspended_) return;
    host_->restore();
    suspended_ = false;
}

void EffectMatchController::backToOriginal() {
    if (listening_ == EffectMatchListen::clone) host_->restore();
    listening_ = EffectMatchListen::none;
}

void EffectMatchController::close() {
    const bool wasRecording = phase_ == EffectMatchPhase::recording;
    stopTimer();
    if (wasRecording) engine_.cancelCapture();
    resume();
    if (phase_ != EffectMatchPhase::applied) backToOriginal();
}

void EffectMatchController::dispose() {
    disposed_ = true;
    stopTimer();
}

void EffectMatchController::notify() {
    if (!disposed_) emit changed();
}

}  // namespace tavrix
