/*
 * Runs the recording half of a tone match: choosing the reference, checking that recording is
 * possible, polling the engine's capture and handing both signals to the derived controller. A
 * derived class calls mayRecord and then startCapture; from there tick polls until the capture
 * completes or stops. The derived class owns the stage, which this code reads through stage() and
 * busy() and changes through enterStage. Page updates go out through notify, or as levelsChanged
 * when only meters or progress moved, and both fall silent after dispose.
 */
#include "features/tone_match/application/match_controller.h"

#include "core/timing/tavrix_timers.h"

#include <exception>
#include <utility>

namespace tavrix {
namespace {

// An index outside the list reads as silence: with two levels, channels -1 and 2 both give 0.0.
double matchLevel(const std::vector<double>& levels, int channel) {
    return channel >= 0 && channel < static_cast<int>(levels.size()) ? levels[static_cast<size_t>(channel)] : 0.0;
}

}  // namespace

MatchController::MatchController(EngineToneMatchEngine engine, MatchReferenceRules rules, std::shared_ptr<TavrixTimers> timers,
                                 QObject* parent)
    : QObject(parent),
      engine_(std::move(engine)),
      rules_(std::move(rules)),
      timers_(timers ? std::move(timers) : std::make_shared<EventLoopTimers>()) {}

// Ends the poll while the members its callback uses still exist; left to QObject's child cleanup,
// the timer object would outlive them. The engine's capture is not cancelled here, since stage()
// is pure virtual at this level and cannot be asked from this destructor.
MatchController::~MatchController() { stopTimer(); }

int MatchController::guitar() const { return engine_.guitarChannel(); }

bool MatchController::audioRunning() const { return engine_.audioRunning(); }

std::vector<int> MatchController::refChoices() const {
    std::vector<int> out;
    const int g = guitar();
    for (int c = 0; c < engine_.inputChannelCount(); ++c) {
        if (c != g) out.push_back(c);
    }
    return out;
}

// The first reason that applies wins, so the order matters. Stopped audio comes first because the
// input count is then 0, and a live match would otherwise blame the interface for having too few
// inputs. rules_.cabinetOff is both switch and message: when unset, the cabinet is not checked.
std::optional<QString> MatchController::blockReason() const {
    if (!audioRunning()) return QStringLiteral("O áudio está parado. Abra o LIVE com a interface ligada e volte aqui.");
    if (engine_.cleanOn())
        return QStringLiteral("O botão LIMPO está ligado (guitarra sem amp e sem gabinete). Desligue o LIMPO no LIVE e volte aqui.");
    if (rules_.cabinetOff && !engine_.cabinetOn()) return rules_.cabinetOff;
    if (source_ == MatchSource::live) {
        if (engine_.inputChannelCount() < 2)
            return QStringLiteral("A interface tem só 1 entrada. O modo AO VIVO precisa de 2: guitarra numa e a referência na "
                                  "outra. Use o modo ARQUIVO.");
        if (refChannel_ < 0 || refChannel_ == guitar())
            return QStringLiteral("Escolha a entrada da referência (diferente da guitarra).");
    } else {
        if (!refAudio_) return rules_.noFile;
        if (refAudio_->seconds() < rules_.minFileSeconds) return rules_.shortFile;
    }
    return std::nullopt;
}

void MatchController::setSource(MatchSource source) {
    if (busy()) return;
    source_ = source;
    error_.reset();
    // Picks a default only when the current choice is unusable. With the guitar on 0 and two
    // inputs, the reference becomes 1; with a single input nothing is left, so it becomes -1 and
    // blockReason reports it.
    if (source == MatchSource::live && (refChannel_ < 0 || refChannel_ == guitar())) {
        const std::vector<int> choices = refChoices();
        refChannel_ = choices.empty() ? -1 : choices.front();
    }
    notify();
}

void MatchController::setRefChannel(int channel) {
    if (busy()) return;
    refChannel_ = channel;
    notify();
}

void MatchController::setSeconds(int seconds) {
    if (busy()) return;
    seconds_ = seconds;
    notify();
}

void MatchController::refreshLevels() {
    const std::vector<double> levels = engine_.inputLevels();
    guitarLevel_ = matchLevel(levels, guitar());
    refLevel_ = matchLevel(levels, refChannel_);
    // The guitar input or the stream can change in the engine without a call here. Comparing with
    // the facts last announced lets this poll send the full changed signal only then, and the
    // lighter one otherwise.
    if (engineFacts() != announced_)
        notify();
    else if (!disposed_)
        emit levelsChanged();
}

MatchController::EngineFacts MatchController::engineFacts() const { return {guitar(), refChoices(), blockReason()}; }

void MatchController::loadRefFile(const QString& path) {
    if (busy()) return;
    error_.reset();
    try {
        // The path is stored only after the read succeeds. A failed read drops the earlier
        // reference as well, so the file name and the audio are either both set or both empty.
        refAudio_ = ToneMatchWav::read(path, rules_.maxFileSeconds);
        refFile_ = path;
    } catch (const std::exception& e) {
        refFile_.reset();
        refAudio_.reset();
        error_ = QStringLiteral("Não deu para abrir a referência: ") + QString::fromUtf8(e.what());
    }
    notify();
}

bool MatchController::mayRecord() {
    if (const std::optional<QString> reason = blockReason()) {
        error_ = reason;
        notify();
        return false;
    }
    error_.reset();
    notice_.reset();
    return true;
}

void MatchController::startCapture() {
    // File mode passes -1, as no input carries the reference.
    const int channel = source_ == MatchSource::live ? refChannel_ : -1;
    // A refusal leaves the stage untouched, because recording is entered only after the engine
    // accepts.
    if (!engine_.startCapture(channel, static_cast<double>(seconds_))) {
        captureEnded();
        error_ = QStringLiteral("O motor não começou a gravar (áudio parado?).");
        notify();
        return;
    }
    enterStage(MatchStage::recording);
    progress_ = 0;
    refLevel_ = 0;
    guitarLevel_ = 0;
    stopTimer();
    // A fresh context object for each recording: the poll lives exactly as long as it does, so
    // deleting it is how stopTimer ends the poll.
    timer_ = new QObject(this);
    timers_->every(kTickMs, timer_, [this] { tick(); });
    notify();
}

void MatchController::stopTimer() {
    delete timer_.data();
    timer_ = nullptr;
}

void MatchController::tick() {
    const TavrixCaptureState state = engine_.captureState();
    // A total below 1 would make the division meaningless, so progress stays at 0. With 24000 of
    // 96000 done it is 0.25.
    progress_ = state.total >= 1 ? static_cast<double>(state.done) / state.total : 0.0;
    const std::vector<double> levels = engine_.inputLevels();
    const int g = guitar();
    // Unlike refreshLevels, a missing channel keeps the last level here instead of dropping the
    // meter to 0.
    if (g >= 0 && g < static_cast<int>(levels.size())) guitarLevel_ = levels[static_cast<size_t>(g)];
    if (source_ == MatchSource::live && refChannel_ >= 0 && refChannel_ < static_cast<int>(levels.size()))
        refLevel_ = levels[static_cast<size_t>(refChannel_)];
    if (state.state == 2) {
        // The poll stops before the takes are read, so one finished capture cannot be handled
        // twice.
        stopTimer();
        captureEnded();
        MatchTakes takes;
        takes.live = source_ == MatchSource::live;
        takes.own = engine_.readCapture(2, state.done);
        takes.ownRate = state.rate;
        if (takes.live) {
            takes.reference = engine_.readCapture(1, state.done);
            takes.referenceRate = state.rate;
        } else if (refAudio_) {
            // Copied, not moved, so the loaded file remains available for another recording.
            takes.reference = refAudio_->samples;
            takes.referenceRate = refAudio_->rate;
        }
        // No enterStage on this path: the derived class decides where a complete recording leads.
        captureComplete(std::move(takes));
    } else if (state.state == 0) {
        stopTimer();
        captureEnded();
        enterStage(MatchStage::setup);
        error_ = QStringLiteral("A gravação parou (o áudio foi interrompido). Tente de novo.");
    } else {
        // Still recording: only meters and progress moved, so the full notification below is
        // skipped.
        if (!disposed_) emit levelsChanged();
        return;
    }
    notify();
}

void MatchController::cancelRecording() {
    if (stage() != MatchStage::recording) return;
    // Stopping the poll first keeps a tick from seeing the cancelled capture and reporting it as
    // interrupted audio.
    stopTimer();
    engine_.cancelCapture();
    captureEnded();
    enterStage(MatchStage::setup);
    notify();
}

// Changes neither stage nor error and notifies nobody; a caller that stays open has to do that
// itself.
void MatchController::abandonCapture() {
    const bool wasRecording = stage() == MatchStage::recording;
    stopTimer();
    if (wasRecording) engine_.cancelCapture();
    captureEnded();
}

// Silences the signals and ends the poll but leaves a running engine capture alone; abandonCapture
// is what cancels that.
void MatchController::dispose() {
    disposed_ = true;
    stopTimer();
}

void MatchController::notify() {
    if (disposed_) return;
    // Recorded before the signal, so a slot that calls refreshLevels finds the facts unchanged and
    // does not set off another announcement.
    announced_ = engineFacts();
    emit changed();
}

}  // namespace tavrix
