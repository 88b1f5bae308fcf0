#include "features/tone_match/presentation/tone_match_view.h"

#include "core/timing/tavrix_timers.h"
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_theme.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/presentation/tone_display_kit.h"
#include "features/tone_library/presentation/tone_ui.h"
#include "features/tone_match/presentation/match_page_kit.h"
#include "features/tone_match/presentation/tone_match_chart_painter.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {
namespace {

QScrollArea* matchScroll(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

QWidget* matchColumnWidget(QVBoxLayout** column) {
    auto* widget = new QWidget;
    *column = new QVBoxLayout(widget);
    (*column)->setContentsMargins(16, 12, 16, 24);
    (*column)->setSpacing(12);
    return widget;
}

QWidget* toneMatchRow(QWidget* parent, const QString& label, QWidget* value) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, row);
    text->setFixedWidth(150);
    // The size of the key-value rows above and below it.
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(TavrixTheme::dark().palette().secondaryText.name()));
    layout->addWidget(text);
    value->setParent(row);
    layout->addWidget(value, 1);
    return row;
}

QString toneMatchFileName(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QString toneMatchPercent(double share) { return QString::number(std::llround(share * 100.0)); }

}  // namespace

MatchColumns::MatchColumns(QWidget* parent) : QWidget(parent) {
    setupScroll_ = matchScroll(this);
    resultScroll_ = matchScroll(this);
    singleScroll_ = matchScroll(this);
    line_ = new QFrame(this);
    line_->setFixedWidth(1);
    line_->setStyleSheet(QStringLiteral("background: #2C323C;"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    setupScroll_->setFixedWidth(kSetupWidth);
    row->addWidget(setupScroll_);
    row->addWidget(line_);
    row->addWidget(resultScroll_, 1);
    row->addWidget(singleScroll_, 1);
    arrange();
}

void MatchColumns::arrange() {
    setupScroll_->setVisible(twoColumns_);
    line_->setVisible(twoColumns_);
    resultScroll_->setVisible(twoColumns_);
    singleScroll_->setVisible(!twoColumns_);
}

void MatchColumns::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool two = width() >= kTwoColumnWidth;
    if (two == twoColumns_) return;
    twoColumns_ = two;
    arrange();
    if (onModeChange) onModeChange();
}

void MatchColumns::show(QWidget* setup, QWidget* result) {
    const auto keep = [](QScrollArea* scroll) { return scroll->verticalScrollBar()->value(); };
    const int setupAt = keep(setupScroll_), resultAt = keep(resultScroll_), singleAt = keep(singleScroll_);
    if (twoColumns_) {
        setupScroll_->setWidget(setup);
        resultScroll_->setWidget(result);
        delete singleScroll_->takeWidget();
    } else {
        QVBoxLayout* column = nullptr;
        QWidget* both = matchColumnWidget(&column);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(setup);
        column->addWidget(result);
        column->addStretch(1);
        singleScroll_->setWidget(both);
        delete setupScroll_->takeWidget();
        delete resultScroll_->takeWidget();
    }
    for (QScrollArea* scroll : {setupScroll_, resultScroll_, singleScroll_}) {
        if (scroll->widget()) scroll->widget()->adjustSize();
    }
    setupScroll_->verticalScrollBar()->setValue(setupAt);
    resultScroll_->verticalScrollBar()->setValue(resultAt);
    singleScroll_->verticalScrollBar()->setValue(singleAt);
}

ToneMatchView::ToneMatchView(ToneMatchController& controller, MatchViewSeams seams, QWidget* parent)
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
    auto* banner = new ToneBanner(
        TavrixStatusIcon::infoOutline, TavrixTheme::dark().palette().primary,
        QStringLiteral("Copia a COR do timbre de uma referência (microfone, sala, falante, EQ do disco) para o gabinete do "
                       "preset. A distorção e a resposta à palhetada continuam as do amp do preset: comece de um amp "
                       "parecido. O resultado mostra a diferença medida, antes e depois."),
        this);
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setContentsMargins(16, 0, 16, 0);
    bannerRow->addWidget(banner);
    column->addLayout(bannerRow);
    columns_ = new MatchColumns(this);
    column->addWidget(columns_, 1);

    nameField_ = new QLineEdit(QStringLiteral("Meu timbre"), this);
    nameField_->setAccessibleName(QStringLiteral("Nome (sem marcas nem artistas)"));
    nameField_->setPlaceholderText(QStringLiteral("Nome (sem marcas nem artistas)"));
    nameField_->setMinimumHeight(40);
    nameField_->hide();

    changed_ = connect(&controller_, &ToneMatchController::changed, this, [this] { scheduleRebuild(); });
    columns_->onModeChange = [this] {
        forgetBuilt();
        scheduleRebuild();
    };
    controller_.setSource(controller_.engine().inputChannelCount() < 2 ? ToneMatchSource::file : ToneMatchSource::live);
    levelTimer_ = new QObject(this);
    seams_.timers->every(120, levelTimer_, [this] {
        if (controller_.phase() == ToneMatchPhase::setup) controller_.refreshLevels();
    });
    QPointer<ToneMatchView> self(this);
    TavrixCabinetIrManager::displayNameForAsync(controller_.engine().currentCabinetId(), [self](QString name) {
        if (!self) return;
        self->cabinetName_ = name;
        self->scheduleRebuild();
    });
    rebuild();
}

ToneMatchView::~ToneMatchView() {
    delete levelTimer_.data();
    disconnect(changed_);
}

bool ToneMatchView::resultLocked() const { return controller_.busy() || controller_.phase() == ToneMatchPhase::saved; }

// Redrawn from the event loop: the control whose signal changed the controller is still inside
// that signal, and deleting it there would pull the ground from under it. Changes coalesce.
void ToneMatchView::scheduleRebuild() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        rebuildPending_ = false;
        rebuild();
    }, Qt::QueuedConnection);
}

namespace {

int toneMatchProgressValue(double progress) { return static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 1000)); }

QString toneMatchRecordingText(const ToneMatchController& controller) {
    const int done = static_cast<int>(std::floor(controller.progress() * controller.seconds()));
    return QStringLiteral("Gravando... %1 de %2 s").arg(done).arg(controller.seconds());
}

}  // namespace

void ToneMatchView::forgetBuilt() {
    built_.clear();
    recordingBar_ = nullptr;
    recordingText_ = nullptr;
    guitarMeter_ = nullptr;
    refMeter_ = nullptr;
}

namespace {

QString toneMatchOptional(const std::optional<QString>& text) { return text ? QStringLiteral("1") + *text : QStringLiteral("0"); }

QString toneMatchOptional(const std::optional<double>& value) { return value ? QString::number(*value) : QStringLiteral("-"); }

}  // namespace

// Everything the columns draw from the controller except the levels and the recording progress,
// so equal lists mean a poll changed nothing but those.
QStringList ToneMatchView::shownState() const {
    const ToneMatchController& c = controller_;
    QStringList shown{QString::number(static_cast<int>(c.phase())),
                      QString::number(static_cast<int>(c.source())),
                      QString::number(static_cast<int>(c.listening())),
                      QString::number(c.seconds()),
                      QString::number(c.refChannel()),
                      QString::number(c.guitar()),
                      QString::number(c.smoothing()),
                      QString::number(c.amount()),
                      toneMatchOptional(c.refFile()),
                      c.refAudio() ? ToneUi::fixed(c.refAudio()->seconds(), 1) + ToneUi::khz(c.refAudio()->rate) : QString(),
                      toneMatchOptional(c.blockReason()),
                      toneMatchOptional(c.error()),
                      toneMatchOptional(c.notice()),
                      QString::number(int(c.previewPath().has_value()) | int(c.canRecompute()) << 1),
                      cabinetName_};
    for (const int choice : c.refChoices()) shown << QString::number(choice);
    if (const std::optional<ToneMatchAnalysis>& a = c.analysis()) {
        shown << QString::number(int(a->ok)) << a->message << a->warnings() << QString::number(a->beforeDb)
              << QString::number(a->afterDb) << QString::number(a->levelDiffDb) << QString::number(a->lowCoverage)
              << QString::number(a->midCoverage) << QString::number(a->highCoverage) << toneMatchOptional(a->confidence)
              << toneMatchOptional(a->tailDb) << QString::number(a->frequencies.size());
    }
    return shown;
}

// While the page shows the same things, a poll moves only the meters, the bar and the recording
// text: rebuilding would take the focus, a click in flight and the accessibility tree with it.
bool ToneMatchView::updateInPlace(const QStringList& shown) {
    if (shown != built_) return false;
    const bool recording = controller_.phase() == ToneMatchPhase::recording;
    if (recording && (!recordingBar_ || !recordingText_)) return false;
    if (recording) {
        recordingBar_->setValue(toneMatchProgressValue(controller_.progress()));
        recordingText_->setText(toneMatchRecordingText(controller_));
    }
    if (guitarMeter_) guitarMeter_->setLevel(controller_.guitarLevel());
    if (refMeter_) refMeter_->setLevel(controller_.refLevel());
    return true;
}

void ToneMatchView::rebuild() {
    QStringList shown = shownState();
    if (updateInPlace(shown)) return;
    forgetBuilt();
    // The name field survives the redraw: it leaves the old column before that is deleted.
    nameField_->setParent(this);
    nameField_->hide();
    columns_->show(buildSetup(), buildResult());
    built_ = std::move(shown);
}

QWidget* ToneMatchView::buildSetup() {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    QVBoxLayout* column = nullptr;
    QWidget* root = matchColumnWidget(&column);
    const bool locked = controller_.busy();
    const ToneMatchPhase phase = controller_.phase();
    const bool live = controller_.source() == ToneMatchSource::live;

    column->addWidget(new ToneSectionTitle(QStringLiteral("1. DE ONDE VEM A REFERÊNCIA"), nullptr, root));
    column->addWidget(matchChipRow(root, {QStringLiteral("AO VIVO"), QStringLiteral("ARQUIVO WAV")}, live ? 0 : 1, !locked,
                                   palette.primary, [this](int i) {
                                       controller_.setSource(i == 0 ? ToneMatchSource::live : ToneMatchSource::file);
                                   }));
    if (live) {
        column->addWidget(matchHint(root, QStringLiteral("Divida o sinal da guitarra (divisor, ou a saída \"thru\" de um pedal): um "
                                                         "lado vai direto na entrada da guitarra; o outro passa pelo equipamento de "
                                                         "referência (amp microfonado, load box, outra pedaleira) e volta na outra "
                                                         "entrada da interface.")));
        const int guitar = controller_.guitar();
        column->addWidget(new ToneKeyValue(QStringLiteral("Guitarra"),
                                           guitar < 0 ? QStringLiteral("nenhuma") : QStringLiteral("Entrada %1").arg(guitar + 1), root));
        const std::vector<int> choices = controller_.refChoices();
        if (choices.empty()) {
            column->addWidget(new ToneKeyValue(QStringLiteral("Referência"), QStringLiteral("a interface tem só 1 entrada"), root));
        } else {
            auto* combo = new TavrixComboBox;
            combo->setAccessibleName(QStringLiteral("Referência"));
            combo->setPlaceholderText(QStringLiteral("escolher"));
            for (const int c : choices) combo->addItem(QStringLiteral("Entrada %1").arg(c + 1), c);
            combo->setCurrentIndex(combo->findData(controller_.refChannel()));
            combo->setEnabled(!locked);
            connect(combo, &QComboBox::activated, this, [this, combo](int index) { controller_.setRefChannel(combo->itemData(index).toInt()); });
            column->addWidget(toneMatchRow(root, QStringLiteral("Referência"), combo));
        }
        if (phase == ToneMatchPhase::setup) {
            guitarMeter_ = new MatchMeter(QStringLiteral("Guitarra"), controller_.guitarLevel(), root);
            column->addWidget(guitarMeter_);
            refMeter_ = new MatchMeter(QStringLiteral("Referência"), controller_.refLevel(), root);
            column->addWidget(refMeter_);
        }
    } else {
        column->addWidget(matchHint(root, QStringLiteral("WAV só da guitarra (sem banda, sem voz). Quanto mais longo e variado, "
                                                         "melhor (20 s ou mais tocando).")));
        auto* pick = matchOutlinedButton(root, controller_.refAudio() ? QStringLiteral("Trocar WAV") : QStringLiteral("Escolher WAV"));
        pick->setIcon(QIcon(tavrixStatusIconPixmap(TavrixStatusIcon::file, palette.mainText, 18, devicePixelRatioF())));
        pick->setEnabled(!locked);
        connect(pick, &QPushButton::clicked, this, [this] {
            if (const std::optional<QString> path = seams_.pickWav(this, QStringLiteral("Referência: WAV só da guitarra")))
                controller_.loadRefFile(*path);
        });
        auto* pickRow = new QHBoxLayout;
        pickRow->addWidget(pick);
        pickRow->addStretch(1);
        column->addLayout(pickRow);
        if (controller_.refAudio() && controller_.refFile()) {
            column->addWidget(new ToneKeyValue(QStringLiteral("Arquivo"), toneMatchFileName(*controller_.refFile()), root));
            column->addWidget(new ToneKeyValue(QStringLiteral("Duração"),
                                               ToneUi::fixed(controller_.refAudio()->seconds(), 1) + QStringLiteral(" s  ·  ") +
                                                   ToneUi::khz(controller_.refAudio()->rate),
                                               root));
        }
        if (phase == ToneMatchPhase::setup) {
            guitarMeter_ = new MatchMeter(QStringLiteral("Guitarra"), controller_.guitarLevel(), root);
            column->addWidget(guitarMeter_);
        }
    }

    column->addSpacing(8);
    column->addWidget(new ToneSectionTitle(QStringLiteral("2. GRAVAR"), nullptr, root));
    column->addWidget(new ToneKeyValue(QStringLiteral("Gabinete do preset"), cabinetName_.isEmpty() ? QStringLiteral("...") : cabinetName_, root));
    const std::vector<int> durations{20, 30, 45, 60};
    int selected = -1;
    std::vector<QString> labels;
    for (size_t i = 0; i < durations.size(); ++i) {
        labels.push_back(QStringLiteral("%1 s").arg(durations[i]));
        if (durations[i] == controller_.seconds()) selected = static_cast<int>(i);
    }
    column->addWidget(matchChipRow(root, labels, selected, !locked, palette.primary,
                                   [this, durations](int i) { controller_.setSeconds(durations[static_cast<size_t>(i)]); }));
    column->addWidget(matchHint(root, live ? QStringLiteral("Toque o tempo todo variando: acordes, notas soltas, cordas graves e "
                                                            "agudas, forte e fraco. A mesma palhetada vai para os dois.")
                                           : QStringLiteral("Toque algo parecido com a referência (mesma região do braço e mesma "
                                                            "intensidade), o tempo todo.")));
    std::optional<QString> shownReason;
    if (phase == ToneMatchPhase::recording) {
        QWidget* bar = matchProgress(root, controller_.progress());
        recordingBar_ = qobject_cast<QProgressBar*>(bar);
        column->addWidget(bar);
        auto* text = new QLabel(toneMatchRecordingText(controller_), root);
        TavrixTheme::setTextRole(text, TavrixTextRole::bodyLarge);
        recordingText_ = text;
        column->addWidget(text);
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
        auto* record = matchFilledButton(root, phase == ToneMatchPhase::setup ? QStringLiteral("GRAVAR") : QStringLiteral("GRAVAR DE NOVO"),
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

QWidget* ToneMatchView::buildResult() {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    QVBoxLayout* column = nullptr;
    QWidget* root = matchColumnWidget(&column);
    const bool locked = resultLocked();
    const ToneMatchPhase phase = controller_.phase();
    const std::optional<ToneMatchAnalysis>& analysis = controller_.analysis();

    if (phase == ToneMatchPhase::analyzing) {
        column->addWidget(matchBusy(root, {QStringLiteral("Calculando a correção...")}));
        column->addStretch(1);
        return root;
    }
    column->addWidget(new ToneSectionTitle(QStringLiteral("3. RESULTADO"), nullptr, root));
    if (!analysis || !analysis->ok) {
        column->addWidget(matchHint(root, QStringLiteral("Grave para ver a comparação entre a referência e a TAVRIX.")));
        column->addStretch(1);
        return root;
    }
    column->addWidget(measuresBox(*analysis, root));
    column->addWidget(chartBox(QStringLiteral("REFERÊNCIA x TAVRIX (antes)"), *analysis, true, root));
    column->addWidget(chartBox(QStringLiteral("CORREÇÃO NO GABINETE"), *analysis, false, root));
    for (const QString& warning : analysis->warnings()) column->addWidget(matchNote(root, TavrixStatusIcon::warning, kMatchAmber, warning));

    column->addSpacing(8);
    column->addWidget(new ToneSectionTitle(QStringLiteral("AJUSTES"), nullptr, root));
    const std::vector<int> steps{3, 6, 12};
    int selected = -1;
    std::vector<QString> labels;
    for (size_t i = 0; i < steps.size(); ++i) {
        labels.push_back(QStringLiteral("1/%1 oitava").arg(steps[i]));
        if (steps[i] == controller_.smoothing()) selected = static_cast<int>(i);
    }
    column->addWidget(toneMatchRow(root, QStringLiteral("Detalhe"),
                                   matchChipRow(nullptr, labels, selected, !locked, palette.primary,
                                                [this, steps](int i) { controller_.setSmoothing(steps[static_cast<size_t>(i)]); })));
    auto* amountBox = new QWidget;
    auto* amountRow = new QHBoxLayout(amountBox);
    amountRow->setContentsMargins(0, 0, 0, 0);
    const QString amountText = toneMatchPercent(controller_.amount()) + QStringLiteral("%");
    auto* slider = new QSlider(Qt::Horizontal, amountBox);
    slider->setRange(0, 20);
    slider->setValue(static_cast<int>(std::lround(controller_.amount() * 20)));
    slider->setEnabled(!locked);
    slider->setAccessibleName(QStringLiteral("Quantidade"));
    slider->setTracking(false);  // the page redraws on a change: take the value where the drag ends
    slider->setAccessibleDescription(amountText);
    slider->setToolTip(amountText);
    connect(slider, &QSlider::valueChanged, this, [this](int v) { controller_.setAmount(v / 20.0); });
    amountRow->addWidget(slider, 1);
    auto* amountValue = new QLabel(amountText, amountBox);
    amountValue->setMinimumWidth(48);
    amountValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    amountRow->addWidget(amountValue);
    column->addWidget(toneMatchRow(root, QStringLiteral("Quantidade"), amountBox));
    auto* recompute = matchOutlinedButton(root, QStringLiteral("RECALCULAR"));
    recompute->setEnabled(!locked && controller_.canRecompute());
    connect(recompute, &QPushButton::clicked, this, [this] { controller_.recompute(); });
    column->addWidget(recompute);

    column->addSpacing(8);
    column->addWidget(new ToneSectionTitle(QStringLiteral("OUVIR (A/B)"), nullptr, root));
    const ToneMatchListen listening = controller_.listening();
    auto* ab = matchChipRow(root, {QStringLiteral("ORIGINAL"), QStringLiteral("CLONADO")},
                            listening == ToneMatchListen::original ? 0 : listening == ToneMatchListen::clone ? 1 : -1, !locked,
                            palette.primary, [this](int i) {
                                if (i == 0)
                                    controller_.listenOriginal();
                                else
                                    controller_.listenClone();
                            });
    if (!controller_.previewPath()) {
        const QList<QPushButton*> chips = ab->findChildren<QPushButton*>();
        if (chips.size() == 2) chips[1]->setEnabled(false);
    }
    column->addWidget(ab);
    column->addWidget(matchHint(root, QStringLiteral("Toque a guitarra e alterne. O volume foi igualado no cálculo.")));

    column->addSpacing(8);
    column->addWidget(new ToneSectionTitle(QStringLiteral("SALVAR"), nullptr, root));
    if (phase == ToneMatchPhase::saved) {
        column->addWidget(matchNote(root, TavrixStatusIcon::checkCircle, kMatchGreen, controller_.notice().value_or(QStringLiteral("Salvo."))));
        auto* again = matchOutlinedButton(root, QStringLiteral("NOVA GRAVAÇÃO"));
        connect(again, &QPushButton::clicked, this, [this] { controller_.restart(); });
        column->addWidget(again);
    } else {
        nameField_->setParent(root);
        nameField_->setEnabled(!locked);
        nameField_->show();
        auto* nameLabel = new QLabel(QStringLiteral("Nome (sem marcas nem artistas)"), root);
        nameLabel->setStyleSheet(QStringLiteral("color: %1;").arg(palette.secondaryText.name()));
        column->addWidget(nameLabel);
        column->addWidget(nameField_);
        auto* save = matchFilledButton(root, QStringLiteral("SALVAR NA BIBLIOTECA E USAR"), palette.primary);
        save->setIcon(QIcon(tavrixStatusIconPixmap(TavrixStatusIcon::checkCircle, Qt::white, 18, devicePixelRatioF())));
        save->setEnabled(!locked);
        connect(save, &QPushButton::clicked, this, [this] { controller_.save(nameField_->text()); });
        column->addWidget(save);
        column->addWidget(matchHint(root, QStringLiteral("Vira um gabinete da Biblioteca (o gabinete do preset com a correção, mesmo "
                                                         "processamento de antes). Para guardar no preset, salve o preset no LIVE.")));
    }
    column->addStretch(1);
    return root;
}

QWidget* ToneMatchView::measuresBox(const ToneMatchAnalysis& a, QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("toneMatchMeasures"));
    box->setStyleSheet(QStringLiteral("QFrame#toneMatchMeasures { background: #161B22; border: 1px solid #2C323C; border-radius: 10px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    auto* diff = new QLabel(QStringLiteral("Diferença: %1 dB  →  %2 dB  (%3% menor)")
                                .arg(ToneUi::fixed(a.beforeDb, 1), ToneUi::fixed(a.afterDb, 1), toneMatchPercent(a.improvement())),
                            box);
    diff->setWordWrap(true);
    TavrixTheme::setTextRole(diff, TavrixTextRole::labelLarge);
    column->addWidget(diff);
    column->addWidget(matchHint(box, QStringLiteral("Média em 1/3 de oitava de 80 Hz a 8 kHz. O \"depois\" usa a resposta real do filtro gerado.")));
    column->addWidget(new ToneKeyValue(QStringLiteral("Gravação cobriu"),
                                       QStringLiteral("graves %1%  ·  médios %2%  ·  agudos %3%")
                                           .arg(toneMatchPercent(a.lowCoverage), toneMatchPercent(a.midCoverage),
                                                toneMatchPercent(a.highCoverage)),
                                       box));
    column->addWidget(new ToneKeyValue(QStringLiteral("Confiança"),
                                       a.confidence ? toneMatchPercent(*a.confidence) + QStringLiteral("% (mesma palhetada nos dois)")
                                                    : QStringLiteral("não medida (modo arquivo: palhetadas diferentes)"),
                                       box));
    if (a.tailDb)
        column->addWidget(new ToneKeyValue(QStringLiteral("Corte do IR"),
                                           ToneUi::fixed(std::clamp(*a.tailDb, -120.0, 0.0), 1) +
                                               QStringLiteral(" dB de energia (quanto menor, melhor)"),
                                           box));
    return box;
}

QWidget* ToneMatchView::chartBox(const QString& title, const ToneMatchAnalysis& analysis, bool spectra, QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("toneMatchChartBox"));
    box->setStyleSheet(QStringLiteral("QFrame#toneMatchChartBox { background: #11151B; border: 1px solid #2C323C; border-radius: 10px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    auto* name = new QLabel(title, box);
    name->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; font-size: 12px; letter-spacing: 1px; border: none;")
                            .arg(TavrixTheme::dark().palette().mainText.name()));
    header->addWidget(name);
    header->addStretch(1);
    const auto legend = [&](const QColor& colour, const QString& text) {
        auto* bar = new QFrame(box);
        bar->setFixedSize(16, 3);
        bar->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(colour.name()));
        header->addWidget(bar, 0, Qt::AlignVCenter);
        auto* label = new QLabel(text, box);
        label->setStyleSheet(QStringLiteral("color: #9AA4B5; font-size: 11px; border: none;"));
        header->addWidget(label);
        header->addSpacing(8);
    };
    if (spectra) {
        legend(QColor(0xF5, 0xA5, 0x24), QStringLiteral("referência"));
        legend(QColor(0x4C, 0xC3, 0xFF), QStringLiteral("TAVRIX"));
    } else {
        legend(QColor(0x8C, 0x9B, 0xB3), QStringLiteral("pedida"));
        legend(QColor(0x30, 0xA4, 0x6C), QStringLiteral("real"));
    }
    column->addLayout(header);
    column->addWidget(new ToneMatchChart(title, ToneMatchChartPainter(analysis, spectra ? ToneMatchChartMode::spectra : ToneMatchChartMode::correction), box));
    return box;
}

}  // namespace tavrix
