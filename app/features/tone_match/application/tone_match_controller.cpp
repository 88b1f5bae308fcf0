#include "features/tone_match/application/tone_match_controller.h"

#include "core/timing/tavrix_timers.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

namespace tavrix {
namespace {

QString toneMatchMicros() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return QString::number(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

double toneMatchLevel(const std::vector<double>& levels, int channel) {
    return channel >= 0 && channel < static_cast<int>(levels.size()) ? levels[static_cast<size_t>(channel)] : 0.0;
}

}  // namespace

ToneMatchController::ToneMatchController(EngineToneMatchEngine engine, SaveClone saveClone,
                                         std::shared_ptr<TavrixTimers> timers, QObject* parent)
    : QObject(parent),
      engine_(std::move(engine)),
      saveClone_(std::move(saveClone)),
      timers_(timers ? std::move(timers) : std::make_shared<EventLoopTimers>()) {}

ToneMatchController::~ToneMatchController() { stopTimer(); }

bool ToneMatchController::busy() const {
    return phase_ == ToneMatchPhase::recording || phase_ == ToneMatchPhase::analyzing || phase_ == ToneMatchPhase::saving;
}

int ToneMatchController::guitar() const { return engine_.guitarChannel(); }

bool ToneMatchController::audioRunning() const { return engine_.audioRunning(); }

std::vector<int> ToneMatchController::refChoices() const {
    std::vector<int> out;
    const int g = guitar();
    for (int c = 0; c < engine_.inputChannelCount(); ++c) {
        if (c != g) out.push_back(c);
    }
    return out;
}

bool ToneMatchController::canRecompute() const {
    return refSamples_ && ownSamples_ && (phase_ == ToneMatchPhase::result || phase_ == ToneMatchPhase::saved);
}

std::optional<QString> ToneMatchController::blockReason() const {
    if (!audioRunning()) return QStringLiteral("O áudio está parado. Abra o LIVE com a interface ligada e volte aqui.");
    if (engine_.cleanOn())
        return QStringLiteral("O botão LIMPO está ligado (guitarra sem amp e sem gabinete). Desligue o LIMPO no LIVE e volte aqui.");
    if (!engine_.cabinetOn())
        return QStringLiteral("O preset atual está com o gabinete da TAVRIX desligado (captura que já traz gabinete). O clone "
                              "vive no gabinete: escolha um preset com gabinete ligado.");
    if (source_ == ToneMatchSource::live) {
        if (engine_.inputChannelCount() < 2)
            return QStringLiteral("A interface tem só 1 entrada. O modo AO VIVO precisa de 2: guitarra numa e a referência na "
                                  "outra. Use o modo ARQUIVO.");
        if (refChannel_ < 0 || refChannel_ == guitar())
            return QStringLiteral("Escolha a entrada da referência (diferente da guitarra).");
    } else {
        if (!refAudio_) return QStringLiteral("Escolha o WAV da referência (só a guitarra, sem banda).");
        if (refAudio_->seconds() < 5.0) return QStringLiteral("A referência tem menos de 5 segundos.");
    }
    return std::nullopt;
}

void ToneMatchController::setSource(ToneMatchSource source) {
    if (busy()) return;
    source_ = source;
    error_.reset();
    if (source == ToneMatchSource::live && (refChannel_ < 0 || refChannel_ == guitar())) {
        const std::vector<int> choices = refChoices();
        refChannel_ = choices.empty() ? -1 : choices.front();
    }
    notify();
}

void ToneMatchController::setRefChannel(int channel) {
    if (busy()) return;
    refChannel_ = channel;
    notify();
}

void ToneMatchController::setSeconds(int seconds) {
    if (busy()) return;
    seconds_ = seconds;
    notify();
}

void ToneMatchController::setSmoothing(int value) {
    smoothing_ = value;
    notify();
}

void ToneMatchController::setAmount(double value) {
    amount_ = std::clamp(value, 0.0, 1.0);
    notify();
}

void ToneMatchController::refreshLevels() {
    const std::vector<double> levels = engine_.inputLevels();
    guitarLevel_ = toneMatchLevel(levels, guitar());
    refLevel_ = toneMatchLevel(levels, refChannel_);
    notify();
}

void ToneMatchController::loadRefFile(const QString& path) {
    if (busy()) return;
    error_.reset();
    try {
        refAudio_ = ToneMatchWav::read(path);
        refFile_ = path;
    } catch (const std::exception& e) {
        refFile_.reset();
        refAudio_.reset();
        error_ = QStringLiteral("Não deu para abrir a referência: ") + QString::fromUtf8(e.what());
    }
    notify();
}

void ToneMatchController::startRecording() {
    if (busy() || starting_) return;
    if (const std::optional<QString> reason = blockReason()) {
        error_ = reason;
        notify();
        return;
    }
    error_.reset();
    notice_.reset();
    analysis_.reset();
    restoreOriginal();
    starting_ = true;
    const QString id = engine_.currentCabinetId();
    startCabinetId_ = id;
    QPointer<ToneMatchController> self(this);
    TavrixCabinetIrManager::displayNameForAsync(id, [self, id](QString name) {
        if (!self || self->disposed_) return;
        self->startCabinetName_ = name;
        self->engine_.cabinetSamples(
            id,
            [self](std::optional<std::vector<float>> samples) {
                if (!self || self->disposed_) return;
                self->starting_ = false;
                self->cabinetSamples_.reset();
                if (samples) self->cabinetSamples_ = std::make_shared<const std::vector<float>>(std::move(*samples));
                if (!self->cabinetSamples_) {
                    self->error_ = QStringLiteral("Não deu para ler o gabinete atual (%1).").arg(self->startCabinetName_.value_or(QString()));
                    self->notify();
                    return;
                }
                self->beginCapture();
            },
            self);
    });
}

void ToneMatchController::beginCapture() {
    const int channel = source_ == ToneMatchSource::live ? refChannel_ : -1;
    if (!engine_.startCapture(channel, static_cast<double>(seconds_))) {
        error_ = QStringLiteral("O motor não começou a gravar (áudio parado?).");
        notify();
        return;
    }
    phase_ = ToneMatchPhase::recording;
    progress_ = 0;
    refLevel_ = 0;
    guitarLevel_ = 0;
    stopTimer();
    timer_ = new QObject(this);
    timers_->every(kTickMs, timer_, [this] { tick(); });
    notify();
}

void ToneMatchController::stopTimer() {
    delete timer_.data();
    timer_ = nullptr;
}

void ToneMatchController::tick() {
    const TavrixCaptureState state = engine_.captureState();
    progress_ = state.total >= 1 ? static_cast<double>(state.done) / state.total : 0.0;
    const std::vector<double> levels = engine_.inputLevels();
    const int g = guitar();
    if (g >= 0 && g < static_cast<int>(levels.size())) guitarLevel_ = levels[static_cast<size_t>(g)];
    if (source_ == ToneMatchSource::live && refChannel_ >= 0 && refChannel_ < static_cast<int>(levels.size()))
        refLevel_ = levels[static_cast<size_t>(refChannel_)];
    if (state.state == 2) {
        stopTimer();
        ownSamples_ = std::make_shared<const std::vector<float>>(engine_.readCapture(2, state.done));
        ownRate_ = state.rate;
        if (source_ == ToneMatchSource::live) {
            refSamples_ = std::make_shared<const std::vector<float>>(engine_.readCapture(1, state.done));
            refRate_ = state.rate;
        } else {
            refSamples_ = std::make_shared<const std::vector<float>>(refAudio_ ? refAudio_->samples : std::vector<float>{});
            refRate_ = refAudio_ ? refAudio_->rate : 48000.0;
        }
        analyze();
    } else if (state.state == 0) {
        stopTimer();
        phase_ = ToneMatchPhase::setup;
        error_ = QStringLiteral("A gravação parou (o áudio foi interrompido). Tente de novo.");
    }
    notify();
}

void ToneMatchController::cancelRecording() {
    if (phase_ != ToneMatchPhase::recording) return;
    stopTimer();
    engine_.cancelCapture();
    phase_ = ToneMatchPhase::setup;
    notify();
}

void ToneMatchController::recompute() {
    if (canRecompute()) analyze();
}

void ToneMatchController::analyze() {
    if (!refSamples_ || !ownSamples_) return;
    const bool wasClone = listening_ == ToneMatchListen::clone;
    phase_ = ToneMatchPhase::analyzing;
    notify();
    // Built on the worker from the shared takes: the UI thread copies nothing.
    auto makeRequest = [reference = refSamples_, referenceRate = refRate_, own = ownSamples_, ownRate = ownRate_,
                        smoothing = smoothing_, amount = amount_, live = source_ == ToneMatchSource::live,
                        cabinet = cabinetSamples_] {
        ToneMatchRequest request;
        request.referenceSamples = *reference;
        request.referenceRate = referenceRate;
        request.ownSamples = *own;
        request.ownRate = ownRate;
        request.smoothing = smoothing;
        request.amount = amount;
        request.live = live;
        if (cabinet) request.cabinetSamples = *cabinet;
        return request;
    };
    nativeToneMatchAnalyzer(this, engine_.libraryPath(), std::move(makeRequest),
                            [this, wasClone](TavrixAnalysisOutcome<ToneMatchAnalysis> outcome) {
                                if (disposed_) return;
                                ToneMatchAnalysis result = outcome.value
                                                               ? std::move(*outcome.value)
                                                               : ToneMatchAnalysis::failed(QStringLiteral("O cálculo falhou: ") + outcome.error);
                                analysis_ = std::move(result);
                                previewPath_.reset();
                                if (analysis_->ok && analysis_->clonedIr) {
                                    const QString path = QDir::tempPath() + QStringLiteral("/tavrix_clone_previa_") + toneMatchMicros() +
                                                         QStringLiteral(".wav");
                                    try {
                                        ToneMatchWav::writeFloatMono(path, *analysis_->clonedIr);
                                        previewPath_ = path;
                                    } catch (const std::exception& e) {
                                        error_ = QStringLiteral("Não deu para preparar a prévia: ") + QString::fromUtf8(e.what());
                                    }
                                } else if (!analysis_->ok) {
                                    error_ = analysis_->message;
                                }
                                phase_ = analysis_->ok ? ToneMatchPhase::result : ToneMatchPhase::setup;
                                notify();
                                if (wasClone && previewPath_) listenClone();
                            });
}

void ToneMatchController::listenClone() {
    if (!previewPath_) return;
    if (engine_.previewIrFile(*previewPath_))
        listening_ = ToneMatchListen::clone;
    else
        error_ = QStringLiteral("O motor não carregou a prévia.");
    notify();
}

void ToneMatchController::listenOriginal() {
    if (!startCabinetId_) return;
    QPointer<ToneMatchController> self(this);
    engine_.selectCabinet(*startCabinetId_, false,
                          [self](bool ok) {
                              if (!self || self->disposed_ || !ok) return;
                              self->listening_ = ToneMatchListen::original;
                              self->notify();
                          },
                          this);
}

void ToneMatchController::restoreOriginal() {
    if (listening_ == ToneMatchListen::clone && startCabinetId_)
        engine_.selectCabinet(*startCabinetId_, false, [](bool) {}, nullptr);
    listening_ = ToneMatchListen::none;
}

void ToneMatchController::restart() {
    if (busy()) return;
    restoreOriginal();
    phase_ = ToneMatchPhase::setup;
    analysis_.reset();
    previewPath_.reset();
    error_.reset();
    notice_.reset();
    notify();
}

void ToneMatchController::save(const QString& name) {
    if (busy() || !analysis_ || !analysis_->ok || !analysis_->clonedIr) return;
    phase_ = ToneMatchPhase::saving;
    error_.reset();
    notify();

    QPointer<ToneMatchController> self(this);
    const auto fail = [self](const QString& why) {
        if (!self || self->disposed_) return;
        self->phase_ = ToneMatchPhase::result;
        self->error_ = QStringLiteral("Não deu para salvar: ") + why;
        self->notify();
    };
    const QString folder = QDir::tempPath() + QStringLiteral("/tavrix_clonar_tom_") + toneMatchMicros();
    const QString cloneName = QStringLiteral("CLONE ") + safeName(name);
    const QString path = folder + QStringLiteral("/") + cloneName + QStringLiteral(".wav");
    try {
        if (!QDir().mkpath(folder)) throw std::runtime_error((folder + QStringLiteral(": a pasta não foi criada.")).toStdString());
        ToneMatchWav::writeFloatMono(path, *analysis_->clonedIr, true);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    // Once handed over, the import and the cabinet choice finish even when the page is gone.
    const EngineToneMatchEngine engine = engine_;
    saveClone_(path, [self, engine, cloneName, fail](ToneMatchSaveAnswer answer) {
        if (!answer.id) return fail(answer.error);
        engine.selectCabinet(QStringLiteral("lib:") + *answer.id, true,
                             [self, cloneName](bool loaded) {
                                 if (!self || self->disposed_) return;
                                 self->listening_ = ToneMatchListen::none;
                                 self->phase_ = ToneMatchPhase::saved;
                                 const QString start = QStringLiteral("Salvo na Biblioteca como \"") + cloneName + QStringLiteral("\"");
                                 self->notice_ =
                                     start + (loaded ? QStringLiteral(" e tocando agora no gabinete. Para guardar no preset, salve o "
                                                                      "preset no LIVE.")
                                                     : QStringLiteral(", mas o motor não carregou agora. Escolha esse gabinete no LIVE."));
                                 self->notify();
                             },
                             nullptr);
    });
}

QString ToneMatchController::safeName(const QString& name) {
    QString s = name.trimmed();
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|]"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    s.replace(unsafe, QStringLiteral(" "));
    s.replace(blanks, QStringLiteral(" "));
    s = s.trimmed();
    if (s.isEmpty()) return QStringLiteral("Clone");
    if (s.size() > 60) {
        // A cut inside a surrogate pair would leave half a character, which no file name can hold.
        const qsizetype cut = s.at(59).isHighSurrogate() ? 59 : 60;
        s = s.left(cut).trimmed();
    }
    return s;
}

void ToneMatchController::close() {
    const bool wasRecording = phase_ == ToneMatchPhase::recording;
    stopTimer();
    if (wasRecording) engine_.cancelCapture();
    if (phase_ != ToneMatchPhase::saved) restoreOriginal();
}

void ToneMatchController::dispose() {
    disposed_ = true;
    stopTimer();
}

void ToneMatchController::notify() {
    if (!disposed_) emit changed();
}

}  // namespace tavrix
