/*
 * Runs the tone match page as a sequence of phases. startRecording reads the current cabinet's
 * name and samples before it lets the base class capture; captureComplete stores the takes and
 * calls analyze, which ends in the result phase or back in setup. From a result the user can
 * compare clone and original, recompute with other settings or save the clone to the library.
 * Takes and cabinet are kept as shared read-only vectors, so a recompute needs no new recording.
 * Late callbacks check disposed_ before they change any state.
 */
#include "features/tone_match/application/tone_match_controller.h"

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

// The time goes into temporary names, so that previews and save folders made at different moments
// do not share a path.
QString toneMatchMicros() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return QString::number(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace

ToneMatchController::ToneMatchController(EngineToneMatchEngine engine, SaveClone saveClone,
                                         std::shared_ptr<TavrixTimers> timers, QObject* parent)
    : MatchController(std::move(engine),
                      {ToneMatchWav::kDefaultMaxSeconds, 5.0,
                       QStringLiteral("Escolha o WAV da referência (só a guitarra, sem banda)."),
                       QStringLiteral("A referência tem menos de 5 segundos."),
                       QStringLiteral("O preset atual está com o gabinete da TAVRIX desligado (captura que já traz gabinete). O "
                                      "clone vive no gabinete: escolha um preset com gabinete ligado.")},
                      std::move(timers), parent),
      saveClone_(std::move(saveClone)) {}

ToneMatchController::~ToneMatchController() = default;

// These phases refuse a new recording, a restart and a save. The wait for the cabinet before a
// capture is not among them, so startRecording tests starting_ as well.
bool ToneMatchController::busy() const {
    return phase_ == ToneMatchPhase::recording || phase_ == ToneMatchPhase::analyzing || phase_ == ToneMatchPhase::saving;
}

// A failed analysis returns to setup, where this is false even though the takes are still held.
bool ToneMatchController::canRecompute() const {
    return refSamples_ && ownSamples_ && (phase_ == ToneMatchPhase::result || phase_ == ToneMatchPhase::saved);
}

// Only stores the value; it takes effect at the next analyze, which copies it into its request.
void ToneMatchController::setSmoothing(int value) {
    smoothing_ = value;
    notify();
}

// Values outside the range are pulled to its ends: 1.4 becomes 1.0 and -0.2 becomes 0.
void ToneMatchController::setAmount(double value) {
    amount_ = std::clamp(value, 0.0, 1.0);
    notify();
}

void ToneMatchController::startRecording() {
    if (busy() || starting_ || !mayRecord()) return;
    analysis_.reset();
    restoreOriginal();
    // Set before the asynchronous steps, so a second press is refused until the cabinet's samples
    // have been answered.
    starting_ = true;
    // The id is taken once, so the name, the samples and a later return to the original all refer
    // to the same cabinet, even if the selection changes meanwhile.
    const QString id = engine_.currentCabinetId();
    startCabinetId_ = id;
    QPointer<ToneMatchController> self(this);
    // The name is fetched before the samples because the error text for unreadable samples
    // includes it.
    engine_.cabinets().displayNameForAsync(id, [self, id](QString name) {
        if (!self || self->disposed_) return;
        self->startCabinetName_ = name;
        self->engine_.cabinetSamples(
            id,
            [self](std::optional<std::vector<float>> samples) {
                if (!self || self->disposed_) return;
                self->starting_ = false;
                // The previous cabinet is dropped first; otherwise a failed read would let the new
                // clone be merged into the cabinet of an earlier recording.
                self->cabinetSamples_.reset();
                if (samples) self->cabinetSamples_ = std::make_shared<const std::vector<float>>(std::move(*samples));
                // Without cabinet samples there would be nothing to merge the correction into, so
                // the capture is not started.
                if (!self->cabinetSamples_) {
                    self->error_ = QStringLiteral("Não deu para ler o gabinete atual (%1).").arg(self->startCabinetName_.value_or(QString()));
                    self->notify();
                    return;
                }
                self->startCapture();
            },
            self);
    });
}

// The takes are put in new vectors instead of overwriting the old ones, so a worker that still
// holds the earlier takes keeps reading unchanged data.
void ToneMatchController::captureComplete(MatchTakes takes) {
    ownSamples_ = std::make_shared<const std::vector<float>>(std::move(takes.own));
    ownRate_ = takes.ownRate;
    refSamples_ = std::make_shared<const std::vector<float>>(std::move(takes.reference));
    refRate_ = takes.referenceRate;
    analyze();
}

void ToneMatchController::recompute() {
    if (canRecompute()) analyze();
}

void ToneMatchController::analyze() {
    if (!refSamples_ || !ownSamples_) return;
    // Remembered before the analysis starts, so that a user who was hearing the clone hears the
    // recomputed one as soon as it is ready.
    const bool wasClone = listening_ == ToneMatchListen::clone;
    phase_ = ToneMatchPhase::analyzing;
    notify();
    // Built on the worker from the shared takes: the UI thread copies nothing.
    auto makeRequest = [reference = refSamples_, referenceRate = refRate_, own = ownSamples_, ownRate = ownRate_,
                        smoothing = smoothing_, amount = amount_, live = source() == MatchSource::live,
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
    // The callback may use `this` directly because `this` is also the receiver, and nothing is
    // delivered once the receiver is gone. disposed_ covers the time between disposal and
    // destruction.
    nativeToneMatchAnalyzer(this, engine_.libraryPath(), std::move(makeRequest),
                            [this, wasClone](TavrixAnalysisOutcome<ToneMatchAnalysis> outcome) {
                                if (disposed_) return;
                                // A worker that gave no value is turned into an ordinary failed
                                // analysis, so both kinds of failure follow the same path below.
                                ToneMatchAnalysis result = outcome.value
                                                               ? std::move(*outcome.value)
                                                               : ToneMatchAnalysis::failed(QStringLiteral("O cálculo falhou: ") + outcome.error);
                                analysis_ = std::move(result);
                                // Cleared before the new file is written, so a failed write cannot
                                // leave the previous clone to be played as the new one.
                                previewPath_.reset();
                                if (analysis_->ok && analysis_->clonedIr) {
                                    const QString path = QDir::tempPath() + QStringLiteral("/tavrix_clone_previa_") + toneMatchMicros() +
                                                         QStringLiteral(".wav");
                                    // A preview that cannot be written does not spoil the result:
                                    // the phase still becomes result, and save can go on because
                                    // it writes its own file from clonedIr. Only listening to the
                                    // clone is unavailable.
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

// listening_ changes only when the engine took the file, so after a refusal the page still shows
// what was selected before.
void ToneMatchController::listenClone() {
    if (!previewPath_) return;
    if (engine_.previewIrFile(*previewPath_))
        listening_ = ToneMatchListen::clone;
    else
        error_ = QStringLiteral("O motor não carregou a prévia.");
    notify();
}

// Goes back to the cabinet noted by startRecording. listening_ waits for the engine's answer, and
// a refusal leaves it as it was.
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

// The engine is called only if the clone was being heard. Nothing waits for the answer, so this
// can also be used while the page closes.
void ToneMatchController::restoreOriginal() {
    if (listening_ == ToneMatchListen::clone && startCabinetId_)
        engine_.selectCabinet(*startCabinetId_, false, [](bool) {}, nullptr);
    listening_ = ToneMatchListen::none;
}

// Drops the analysis, the preview and the messages but keeps the takes and the settings.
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

// Entering the saving phase makes busy true, which blocks a second save until this one is
// answered.
void ToneMatchController::save(const QString& name) {
    if (busy() || !analysis_ || !analysis_->ok || !analysis_->clonedIr) return;
    phase_ = ToneMatchPhase::saving;
    error_.reset();
    notify();

    QPointer<ToneMatchController> self(this);
    // Every failure path returns to the result phase with the analysis kept, so the user can try
    // again, perhaps under another name.
    const auto fail = [self](const QString& why) {
        if (!self || self->disposed_) return;
        self->phase_ = ToneMatchPhase::result;
        self->error_ = QStringLiteral("Não deu para salvar: ") + why;
        self->notify();
    };
    // Each save gets its own folder, so the file can carry the plain clone name without meeting an
    // earlier file of the same name.
    const QString folder = QDir::tempPath() + QStringLiteral("/tavrix_clonar_tom_") + toneMatchMicros();
    const QString cloneName = QStringLiteral("CLONE ") + safeName(name);
    const QString path = folder + QStringLiteral("/") + cloneName + QStringLiteral(".wav");
    try {
        if (!QDir().mkpath(folder)) throw std::runtime_error((folder + QStringLiteral(": a pasta não foi criada.")).toStdString());
        // The last argument marks the file to keep its level; the preview is written without that
        // mark.
        ToneMatchWav::writeFloatMono(path, *analysis_->clonedIr, true);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    // Once handed over, the import and the cabinet choice finish even when the page is gone.
    const EngineToneMatchEngine engine = engine_;
    // The cabinet can be chosen only after the import has answered with its id. From then on the
    // clone is in the library, so the phase becomes saved even if the engine does not load it, and
    // only the notice differs.
    saveClone_(path, [self, engine, cloneName, fail](ToneMatchSaveAnswer answer) {
        if (!answer.id) return fail(answer.error);
        engine.selectCabinet(QStringLiteral("lib:") + *answer.id, true,
                             [self, cloneName](bool loaded) {
                                 if (!self || self->disposed_) return;
                                 // The saved clone is now a chosen cabinet and no longer a
                                 // preview, so a later restart must not switch back to the
                                 // original.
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
        // Trimmed again because the cut may fall just after a space.
        s = s.left(cut).trimmed();
    }
    return s;
}

// After a save the new cabinet stays selected; in the other phases a clone heard as a preview is
// replaced by the original.
void ToneMatchController::close() {
    abandonCapture();
    if (phase_ != ToneMatchPhase::saved) restoreOriginal();
}

}  // namespace tavrix
