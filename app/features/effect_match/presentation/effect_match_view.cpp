#include "features/effect_match/presentation/effect_match_view.h"

#include "core/timing/tavrix_timers.h"
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "features/tone_library/presentation/tone_display_kit.h"
#include "features/tone_library/presentation/tone_ui.h"
#include "features/tone_match/presentation/match_page_kit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {
namespace {

QWidget* effectMatchColumn(QVBoxLayout** column) {
    auto* widget = new QWidget;
    *column = new QVBoxLayout(widget);
    (*column)->setContentsMargins(16, 12, 16, 24);
    (*column)->setSpacing(12);
    return widget;
}

QString effectMatchWhole(double value) { return QString::number(std::llround(value)); }

QString effectMatchFileName(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

const QColor kEffectMatchDelay(0xFF, 0x3D, 0x81);
const QColor kEffectMatchChorus(0x00, 0xC2, 0xFF);
const QColor kEffectMatchReverb(0x9B, 0x6B, 0xFF);

}  // namespace

QString EffectMatchView::frequencyText(double hz) {
    if (hz >= 1000) return ToneUi::fixed(hz / 1000.0, 1) + QStringLiteral(" kHz");
    return effectMatchWhole(hz) + QStringLiteral(" Hz");
}

QStringList EffectMatchView::delayLines(const EffectMatchAnalysis& a) {
    const EffectMatchParams& p = a.params;
    QString time = QStringLiteral("Tempo ") + ToneUi::fixed(p.delayTimeMs, 1) + QStringLiteral(" ms");
    const QString musical = a.musicalTime();
    if (!musical.isEmpty()) time += QStringLiteral("  (") + musical + QStringLiteral(")");
    return {time,
            QStringLiteral("Feedback %1%  ·  Mix %2%").arg(effectMatchWhole(p.delayFeedbackPercent), effectMatchWhole(p.delayMixPercent)),
            QStringLiteral("Repetições: corte de agudos em ") + frequencyText(p.delayFeedbackHighCutHz)};
}

QStringList EffectMatchView::chorusLines(const EffectMatchAnalysis& a) {
    const EffectMatchParams& p = a.params;
    return {QStringLiteral("Velocidade ") + ToneUi::fixed(p.chorusRateHz, 2) + QStringLiteral(" Hz  ·  Profundidade ") +
                effectMatchWhole(p.chorusDepthPercent) + QStringLiteral("%"),
            QStringLiteral("Mix ") + effectMatchWhole(p.chorusMixPercent) + QStringLiteral("%")};
}

QStringList EffectMatchView::reverbLines(const EffectMatchAnalysis& a) {
    const EffectMatchParams& p = a.params;
    return {QStringLiteral("Decay ") + ToneUi::fixed(p.reverbDecayMs / 1000.0, 1) + QStringLiteral(" s  ·  Mix ") +
                effectMatchWhole(p.reverbMixPercent) + QStringLiteral("%  ·  Pré-delay ") + effectMatchWhole(p.reverbPreDelayMs) +
                QStringLiteral(" ms"),
            QStringLiteral("Damping ") + effectMatchWhole(p.reverbDampingPercent) + QStringLiteral("%  ·  Corte de agudos ") +
                frequencyText(p.reverbHighCutHz) + QStringLiteral("  ·  de graves ") + frequencyText(p.reverbLowCutHz)};
}

QStringList EffectMatchView::comparisonLines(const EffectMatchAnalysis& a) {
    const double percent = a.beforeDiff > 0 ? std::clamp((1.0 - a.afterDiff / a.beforeDiff) * 100.0, 0.0, 100.0) : 0.0;
    const QString share = effectMatchWhole(percent);
    if (a.rendered)
        return {QStringLiteral("Diferença: ") + ToneUi::fixed(a.beforeDiff, 1) + QStringLiteral(" dB  →  ") + ToneUi::fixed(a.afterDiff, 1) +
                    QStringLiteral(" dB  (") + share + QStringLiteral("% menor)"),
                QStringLiteral("A TAVRIX tocou a mesma palhetada com os efeitos achados e foi comparada com a referência (volume por "
                               "faixa e por instante; a cor do timbre não conta).")};
    return {QStringLiteral("Medidas da cauda: ") + share + QStringLiteral("% mais perto da referência"),
            QStringLiteral("Modo arquivo: compara a queda do som no fim das notas e entre elas.")};
}

EffectMatchView::EffectMatchView(EffectMatchController& controller, MatchViewSeams seams, QWidget* parent)
    : QWidget(parent), controller_(controller), seams_(std::move(seams)) {
    if (!seams_.timers) seams_.timers = std::make_shared<EventLoopTimers>();
    if (!seams_.pickWav)
        seams_.pickWav = [](QWidget* parent, const QString& title) -> std::optional<QString> {
            const QString path = QFileDialog::getOpenFileName(parent, title, QString(), QStringLiteral("WAV (*.wav)"));
            return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
        };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setContentsMargins(16, 0, 16, 0);
    bannerRow->addWidget(new ToneBanner(
        TavrixStatusIcon::infoOutline, TavrixTheme::dark().palette().primary,
        QStringLiteral("Mede o DELAY, o CHORUS e o REVERB de uma referência e acha os ajustes dos efeitos da própria TAVRIX que "
                       "chegam mais perto. Não cria efeito novo: a latência e o processamento continuam iguais. A cor do timbre e "
                       "o drive ficam com o Rararu rir e com o amp do preset."),
        this));
    column->addLayout(bannerRow);
    columns_ = new MatchColumns(this);
    column->addWidget(columns_, 1);
    changed_ = connect(&controller_, &EffectMatchController::changed, this, [this] { scheduleRebuild(); });
    columns_->onModeChange = [this] {
        built_.clear();
        scheduleRebuild();
    };
    controller_.setSource(controller_.engine().inputChannelCount() < 2 ? EffectMatchSource::file : EffectMatchSource::live);
    levelTimer_ = new QObject(this);
    seams_.timers->every(120, levelTimer_, [this] {
        if (controller_.phase() == EffectMatchPhase::setup) controller_.refreshLevels();
    });
    rebuild();
}

EffectMatchView::~EffectMatchView() {
    delete levelTimer_.data();
    disconnect(changed_);
}

// Redrawn from the event loop: the control whose signal changed the controller is still inside
// that signal, and deleting it there would pull the ground from under it. Changes coalesce.
void EffectMatchView::scheduleRebuild() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        rebuildPending_ = false;
        rebuild();
    }, Qt::QueuedConnection);
}

namespace {

int effectMatchProgressValue(double progress) { return static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 1000)); }

QString effectMatchRecordingText(const EffectMatchController& controller) {
    const int done = static_cast<int>(std::floor(controller.progress() * controller.seconds()));
    return QStringLiteral("Gravando... %1 de %2 s").arg(done).arg(controller.seconds());
}

QString effectMatchOptional(const std::optional<QString>& text) { return text ? QStringLiteral("1") + *text : QStringLiteral("0"); }

}  // namespace

// Everything the columns draw from the controller except the levels and the recording progress,
// so equal lists mean a poll changed nothing but those.
QStringList EffectMatchView::shownState() const {
    const EffectMatchController& c = controller_;
    QStringList shown{QString::number(static_cast<int>(c.phase())),
                      QString::number(static_cast<int>(c.source())),
                      QString::number(static_cast<int>(c.listening())),
                      QString::number(c.seconds()),
                      QString::number(c.refChannel()),
                      QString::number(c.guitar()),
                      effectMatchOptional(c.refFile()),
                      c.refAudio() ? ToneUi::fixed(c.refAudio()->seconds(), 1) + ToneUi::khz(c.refAudio()->rate) : QString(),
                      effectMatchOptional(c.blockReason()),
                      effectMatchOptional(c.error()),
                      effectMatchOptional(c.notice()),
                      QString::number(int(c.useDelay()) | int(c.useChorus()) << 1 | int(c.useReverb()) << 2 | int(c.canApply()) << 3)};
    for (const int choice : c.refChoices()) shown << QString::number(choice);
    if (const std::optional<EffectMatchAnalysis>& a = c.analysis()) {
        shown << QString::number(int(a->ok) | int(a->params.delayOn) << 1 | int(a->params.chorusOn) << 2 | int(a->params.reverbOn) << 3 |
                                 int(a->rendered) << 4)
              << a->message << delayLines(*a) << chorusLines(*a) << reverbLines(*a) << a->warnings()
              << QString::number(a->delayConfidence) << QString::number(a->chorusConfidence) << QString::number(a->reverbConfidence)
              << QString::number(a->beforeDiff) << QString::number(a->afterDiff);
    }
    return shown;
}

bool EffectMatchView::updateInPlace(const QStringList& shown) {
    if (shown != built_) return false;
    const bool recording = controller_.phase() == EffectMatchPhase::recording;
    if (recording && (!recordingBar_ || !recordingText_)) return false;
    if (recording) {
        recordingBar_->setValue(effectMatchProgressValue(controller_.progress()));
        recordingText_->setText(effectMatchRecordingText(controller_));
    }
    if (guitarMeter_) guitarMeter_->setLevel(controller_.guitarLevel());
    if (refMeter_) refMeter_->setLevel(controller_.refLevel());
    return true;
}

void EffectMatchView::rebuild() {
    QStringList shown = shownState();
    if (updateInPlace(shown)) return;
    recordingBar_ = nullptr;
    recordingText_ = nullptr;
    guitarMeter_ = nullptr;
    refMeter_ = nullptr;
    columns_->show(buildSetup(), buildResult());
    built_ = std::move(shown);
}

QWidget* EffectMatchView::buildSetup() {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    QVBoxLayout* column = nullptr;
    QWidget* root = effectMatchColumn(&column);
    const bool locked = controller_.busy();
    const EffectMatchPhase phase = controller_.phase();
    const bool live = controller_.source() == EffectMatchSource::live;

    column->addWidget(new ToneSectionTitle(QStringLiteral("1. DE ONDE VEM A REFERÊNCIA"), nullptr, root));
    column->addWidget(matchChipRow(root, {QStringLiteral("AO VIVO (mais preciso)"), QStringLiteral("ARQUIVO WAV")}, live ? 0 : 1,
                                   !locked, palette.primary, [this](int i) {
                                       controller_.setSource(i == 0 ? EffectMatchSource::live : EffectMatchSource::file);
                                   }));
    if (live) {
        column->addWidget(matchHint(root, QStringLiteral("Divida o sinal da guitarra: um lado direto na entrada da guitarra; o outro "
                                                         "passa pelo equipamento de referência (pedaleira, amp, outro rack) COM os "
                                                         "efeitos ligados e volta na outra entrada da interface.")));
        const int guitar = controller_.guitar();
        column->addWidget(new ToneKeyValue(QStringLiteral("Guitarra"),
                                           guitar < 0 ? QStringLiteral("nenhuma") : QStringLiteral("Entrada %1").arg(guitar + 1), root));
        const std::vector<int> choices = controller_.refChoices();
        if (choices.empty()) {
            column->addWidget(new ToneKeyValue(QStringLiteral("Referência"), QStringLiteral("a interface tem só 1 entrada"), root));
        } else {
            auto* combo = new TavrixComboBox(root);
            combo->setAccessibleName(QStringLiteral("Referência"));
            combo->setPlaceholderText(QStringLiteral("escolher"));
            for (const int c : choices) combo->addItem(QStringLiteral("Entrada %1").arg(c + 1), c);
            combo->setCurrentIndex(combo->findData(controller_.refChannel()));
            combo->setEnabled(!locked);
            connect(combo, &QComboBox::activated, this, [this, combo](int index) { controller_.setRefChannel(combo->itemData(index).toInt()); });
            auto* row = new QHBoxLayout;
            auto* label = new QLabel(QStringLiteral("Referência"), root);
            label->setFixedWidth(150);
            // The size of the "Guitarra" row above it.
            label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(palette.secondaryText.name()));
            row->addWidget(label);
            row->addWidget(combo, 1);
            column->addLayout(row);
        }
        if (phase == EffectMatchPhase::setup) {
            guitarMeter_ = new MatchMeter(QStringLiteral("Guitarra"), controller_.guitarLevel(), root);
            column->addWidget(guitarMeter_);
            refMeter_ = new MatchMeter(QStringLiteral("Referência"), controller_.refLevel(), root);
            column->addWidget(refMeter_);
        }
    } else {
        column->addWidget(matchHint(root, QStringLiteral("WAV com o som que você quer (ex. gravado pelo Gravador Tavrix). De "
                                                         "preferência só a guitarra, sem banda nem voz, com 15 s ou mais e pausas "
                                                         "entre as frases.")));
        auto* pick = matchOutlinedButton(root, controller_.refAudio() ? QStringLiteral("Trocar WAV") : QStringLiteral("Escolher WAV"));
        pick->setIcon(QIcon(tavrixStatusIconPixmap(TavrixStatusIcon::file, palette.mainText, 18, devicePixelRatioF())));
        pick->setEnabled(!locked);
        connect(pick, &QPushButton::clicked, this, [this] {
            if (const std::optional<QString> path = seams_.pickWav(this, QStringLiteral("Referência: WAV com os efeitos")))
                controller_.loadRefFile(*path);
        });
        auto* pickRow = new QHBoxLayout;
        pickRow->addWidget(pick);
        pickRow->addStretch(1);
        column->addLayout(pickRow);
        if (controller_.refAudio() && controller_.refFile()) {
            column->addWidget(new ToneKeyValue(QStringLiteral("Arquivo"), effectMatchFileName(*controller_.refFile()), root));
            column->addWidget(new ToneKeyValue(QStringLiteral("Duração"),
                                               ToneUi::fixed(controller_.refAudio()->seconds(), 1) + QStringLiteral(" s  ·  ") +
                                                   ToneUi::khz(controller_.refAudio()->rate),
                                               root));
        }
        if (phase == EffectMatchPhase::setup) {
            guitarMeter_ = new MatchMeter(QStringLiteral("Guitarra"), controller_.guitarLevel(), root);
            column->addWidget(guitarMeter_);
        }
    }

    column->addSpacing(8);
    column->addWidget(new ToneSectionTitle(QStringLiteral("2. GRAVAR"), nullptr, root));
    const std::vector<int> durations{20, 30, 45, 60};
    int selected = -1;
    std::vector<QString> labels;
    for (size_t i = 0; i < durations.size(); ++i) {
        labels.push_back(QStringLiteral("%1 s").arg(durations[i]));
        if (durations[i] == controller_.seconds()) selected = static_cast<int>(i);
    }
    column->addWidget(matchChipRow(root, labels, selected, !locked, palette.primary,
                                   [this, durations](int i) { controller_.setSeconds(durations[static_cast<size_t>(i)]); }));
    column->addWidget(matchHint(root, live ? QStringLiteral("Toque frases com PAUSAS (deixe a nota soar e pare): é no fim das notas "
                                                            "que o reverb e as repetições aparecem. A mesma palhetada vai para os dois.")
                                           : QStringLiteral("Toque parecido com a referência: mesma região do braço, mesma intensidade "
                                                            "e, principalmente, frases com PAUSAS no fim (é ali que o reverb aparece).")));
    column->addWidget(matchHint(root, QStringLiteral("Durante a gravação o delay, o chorus, o reverb e o Dero 80 do preset ficam "
                                                     "desligados (a TAVRIX precisa do som sem eles para comparar) e voltam sozinhos.")));
    std::optional<QString> shownReason;
    if (phase == EffectMatchPhase::recording) {
        QWidget* bar = matchProgress(root, controller_.progress());
        recordingBar_ = qobject_cast<QProgressBar*>(bar);
        column->addWidget(bar);
        recordingText_ = new QLabel(effectMatchRecordingText(controller_), root);
        TavrixTheme::setTextRole(recordingText_, TavrixTextRole::bodyLarge);
        column->addWidget(recordingText_);
        guitarMeter_ = new MatchMeter(QStringLiteral("Guitarra"), controller_.guitarLevel(), root);
        column->addWidget(guitarMeter_);
        if (live) {
            refMeter_ = new MatchMeter(QStringLiteral("Referência"), controller_.refLevel(), root);
            column->addWidget(refMeter_);
        }
        auto* cancel = matchOutlinedButton(root, QStringLiteral("Cancelar"));
        connect(cancel, &QPushButton::clicked, this, [this] { controller_.cancelRecording(); });
        column->addWidget(cancel);
    } else {
        auto* record = matchFilledButton(root, phase == EffectMatchPhase::setup ? QStringLiteral("GRAVAR") : QStringLiteral("GRAVAR DE NOVO"),
                                         kMatchRecordRed, true);
        // A press while a reason applies records nothing: the button is off and the reason under it
        // says why, once.
        if (!locked) shownReason = controller_.blockReason();
        record->setEnabled(!locked && !shownReason);
        connect(record, &QPushButton::clicked, this, [this] { controller_.startRecording(); });
        column->addWidget(record);
        if (shownReason) column->addWidget(matchHint(root, *shownReason));
    }
    if (controller_.error() && controller_.error() != shownReason)
        column->addWidget(matchNote(root, TavrixStatusIcon::errorCircle, palette.error, *controller_.error()));
    column->addStretch(1);
    return root;
}

QWidget* EffectMatchView::buildResult() {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    QVBoxLayout* column = nullptr;
    QWidget* root = effectMatchColumn(&column);
    const bool locked = resultLocked();
    const EffectMatchPhase phase = controller_.phase();
    const std::optional<EffectMatchAnalysis>& analysis = controller_.analysis();
    if (phase == EffectMatchPhase::analyzing) {
        column->addWidget(matchBusy(root, {QStringLiteral("Medindo os efeitos e conferindo com a TAVRIX..."),
                                           QStringLiteral("Pode levar até 1 minuto.")}));
        column->addStretch(1);
        return root;
    }
    column->addWidget(new ToneSectionTitle(QStringLiteral("3. RESULTADO"), nullptr, root));
    if (!analysis || !analysis->ok) {
        column->addWidget(matchHint(root, QStringLiteral("Grave para ver o que foi medido na referência.")));
        column->addStretch(1);
        return root;
    }
    const EffectMatchAnalysis& a = *analysis;
    if (!a.anyFound()) column->addWidget(matchNote(root, TavrixStatusIcon::infoOutline, palette.primary, a.message));
    if (a.beforeDiff > 0) column->addWidget(comparisonBox(root, a));
    column->addWidget(card(root, QStringLiteral("DELAY"), kEffectMatchDelay, a.params.delayOn, delayLines(a), a.delayConfidence,
                           controller_.useDelay(), 0));
    column->addWidget(card(root, QStringLiteral("CHORUS"), kEffectMatchChorus, a.params.chorusOn, chorusLines(a), a.chorusConfidence,
                           controller_.useChorus(), 1));
    column->addWidget(card(root, QStringLiteral("REVERB"), kEffectMatchReverb, a.params.reverbOn, reverbLines(a), a.reverbConfidence,
                           controller_.useReverb(), 2));
    for (const QString& warning : a.warnings()) column->addWidget(matchNote(root, TavrixStatusIcon::warning, kMatchAmber, warning));
    if (a.anyFound()) {
        column->addSpacing(8);
        column->addWidget(new ToneSectionTitle(QStringLiteral("OUVIR (A/B)"), nullptr, root));
        const EffectMatchListen listening = controller_.listening();
        column->addWidget(matchChipRow(root, {QStringLiteral("ORIGINAL"), QStringLiteral("CLONADO")},
                                       listening == EffectMatchListen::original ? 0 : listening == EffectMatchListen::clone ? 1 : -1,
                                       !locked, palette.primary, [this](int i) {
                                           if (i == 0)
                                               controller_.listenOriginal();
                                           else
                                               controller_.listenClone();
                                       }));
        column->addWidget(matchHint(root, QStringLiteral("Toque a guitarra e alterne. ORIGINAL = os efeitos do preset como estavam.")));
        column->addSpacing(8);
        column->addWidget(new ToneSectionTitle(QStringLiteral("USAR NO PRESET"), nullptr, root));
        if (phase == EffectMatchPhase::applied) {
            column->addWidget(matchNote(root, TavrixStatusIcon::checkCircle, kMatchGreen, controller_.notice().value_or(QStringLiteral("Pronto."))));
            auto* again = matchOutlinedButton(root, QStringLiteral("NOVA GRAVAÇÃO"));
            connect(again, &QPushButton::clicked, this, [this] { controller_.restart(); });
            column->addWidget(again);
        } else {
            auto* apply = matchFilledButton(root, QStringLiteral("USAR OS EFEITOS MARCADOS NO PRESET"), palette.primary);
            apply->setIcon(QIcon(tavrixStatusIconPixmap(TavrixStatusIcon::checkCircle, Qt::white, 18, devicePixelRatioF())));
            apply->setEnabled(phase == EffectMatchPhase::result && controller_.canApply());
            connect(apply, &QPushButton::clicked, this, [this] { controller_.applyToPreset(); });
            column->addWidget(apply);
            column->addWidget(matchHint(root, QStringLiteral("Muda o delay, o chorus e o reverb do preset aberto (só os marcados). Para "
                                                             "guardar, salve o preset no LIVE.")));
        }
    } else {
        auto* again = matchOutlinedButton(root, QStringLiteral("NOVA GRAVAÇÃO"));
        connect(again, &QPushButton::clicked, this, [this] { controller_.restart(); });
        column->addWidget(again);
    }
    column->addStretch(1);
    return root;
}

QWidget* EffectMatchView::card(QWidget* parent, const QString& title, const QColor& colour, bool found, const QStringList& lines,
                               double confidence, bool use, int block) {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("effectMatchCard"));
    box->setAccessibleName(title);
    box->setStyleSheet(QStringLiteral("QFrame#effectMatchCard { background: #161B22; border: 1px solid %1; border-radius: 12px; }")
                           .arg(found ? colour.name() : QStringLiteral("#2C323C")));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    auto* dot = new QFrame(box);
    dot->setFixedSize(10, 10);
    dot->setStyleSheet(QStringLiteral("background: %1; border: none; border-radius: 5px;").arg(colour.name()));
    header->addWidget(dot, 0, Qt::AlignVCenter);
    auto* name = new QLabel(title, box);
    name->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; font-size: 14px; letter-spacing: 1px; border: none;")
                            .arg(found ? palette.mainText.name() : palette.secondaryText.name()));
    header->addWidget(name);
    header->addStretch(1);
    if (found) {
        auto* toggle = new TavrixSwitchRow(QStringLiteral("usar"), colour, box);
        toggle->setOn(use);
        toggle->setAccessibleName(QStringLiteral("usar ") + title);
        toggle->setEnabled(!resultLocked());
        connect(toggle, &QCheckBox::toggled, this, [this, block](bool on) {
            controller_.setUse(block == 0 ? std::optional<bool>(on) : std::nullopt, block == 1 ? std::optional<bool>(on) : std::nullopt,
                               block == 2 ? std::optional<bool>(on) : std::nullopt);
        });
        header->addWidget(toggle);
    } else {
        auto* missing = new QLabel(QStringLiteral("não encontrado"), box);
        missing->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(palette.secondaryText.name()));
        header->addWidget(missing);
    }
    column->addLayout(header);
    if (!found) return box;
    for (const QString& line : lines) {
        auto* text = new QLabel(line, box);
        text->setWordWrap(true);
        text->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; border: none;").arg(palette.mainText.name()));
        column->addWidget(text);
    }
    auto* confidenceRow = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Confiança"), box);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; border: none;").arg(palette.secondaryText.name()));
    confidenceRow->addWidget(label);
    const double shown = std::clamp(confidence, 0.0, 1.0);
    auto* bar = new QProgressBar(box);
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(std::lround(shown * 1000)));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    bar->setAccessibleName(QStringLiteral("Confiança ") + title);
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: #2A303C; border: none; border-radius: 3px; }"
                                      "QProgressBar::chunk { background: %1; border-radius: 3px; }")
                           .arg(colour.name()));
    confidenceRow->addWidget(bar, 1);
    auto* percent = new QLabel(QStringLiteral("  ") + effectMatchWhole(shown * 100.0) + QStringLiteral("%"), box);
    percent->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; border: none;").arg(palette.mainText.name()));
    confidenceRow->addWidget(percent);
    column->addLayout(confidenceRow);
    return box;
}

QWidget* EffectMatchView::comparisonBox(QWidget* parent, const EffectMatchAnalysis& analysis) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("effectMatchComparison"));
    box->setStyleSheet(QStringLiteral("QFrame#effectMatchComparison { background: #161B22; border: 1px solid #2C323C; border-radius: 10px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    const QStringList lines = comparisonLines(analysis);
    auto* first = new QLabel(lines[0], box);
    first->setWordWrap(true);
    first->setStyleSheet(QStringLiteral("border: none;"));
    TavrixTheme::setTextRole(first, TavrixTextRole::labelLarge);
    column->addWidget(first);
    column->addWidget(matchHint(box, lines[1]));
    return box;
}

}  // namespace tavrix
