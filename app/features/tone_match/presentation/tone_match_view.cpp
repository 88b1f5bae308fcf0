/*
 * Fills the match page with the tone match parts: the cabinet row, the measured figures, two
 * charts, the settings, the listening chips and the save form. The base class is given the texts
 * and calls back through beforeBuild(), addRecordRows() and addResult(), which make new widgets
 * from the controller's present state. User input goes straight to the controller and no widget
 * here is updated in place. What has to last from one build to the next, the name field and the
 * cabinet name, is held in members.
 */
#include "features/tone_match/presentation/tone_match_view.h"

#include "design_system/tavrix_theme.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_match/presentation/tone_match_chart_painter.h"
#include "page_kit/match_page_kit.h"
#include "page_kit/tone_display_kit.h"
#include "page_kit/tone_ui.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {
namespace {

// Turns a share into a whole percent without the sign, halves rounding away from zero: 0.384 gives
// "38".
QString toneMatchPercent(double share) { return QString::number(std::llround(share * 100.0)); }

MatchPageTexts toneMatchTexts() {
    return {
        .liveChip = QStringLiteral("AO VIVO"),
        .liveHint = QStringLiteral("Divida o sinal da guitarra (divisor, ou a saída \"thru\" de um pedal): um lado vai direto na "
                                   "entrada da guitarra; o outro passa pelo equipamento de referência (amp microfonado, load box, "
                                   "outra pedaleira) e volta na outra entrada da interface."),
        .fileHint = QStringLiteral("WAV só da guitarra (sem banda, sem voz). Quanto mais longo e variado, melhor (20 s ou mais "
                                   "tocando)."),
        .fileDialogTitle = QStringLiteral("Referência: WAV só da guitarra"),
        .playLive = QStringLiteral("Toque o tempo todo variando: acordes, notas soltas, cordas graves e agudas, forte e fraco. A "
                                   "mesma palhetada vai para os dois."),
        .playFile = QStringLiteral("Toque algo parecido com a referência (mesma região do braço e mesma intensidade), o tempo todo."),
        .recordNote = std::nullopt,
        .analysing = {QStringLiteral("Calculando a correção...")},
        .waiting = QStringLiteral("Grave para ver a comparação entre a referência e a TAVRIX."),
        .referenceGap = -1,
    };
}

}  // namespace

ToneMatchView::ToneMatchView(ToneMatchController& controller, MatchViewSeams seams, QWidget* parent)
    : MatchPage(controller, std::move(seams),
                QStringLiteral("Copia a COR do timbre de uma referência (microfone, sala, falante, EQ do disco) para o "
                               "gabinete do preset. A distorção e a resposta à palhetada continuam as do amp do preset: "
                               "comece de um amp parecido. O resultado mostra a diferença medida, antes e depois."),
                toneMatchTexts(), parent),
      controller_(controller) {
    // beforeBuild() uses the field without a null check, so it has to exist before start() is
    // called. It is hidden until addSave() places it in a column.
    nameField_ = new QLineEdit(QStringLiteral("Meu timbre"), this);
    nameField_->setAccessibleName(QStringLiteral("Nome (sem marcas nem artistas)"));
    nameField_->setPlaceholderText(QStringLiteral("Nome (sem marcas nem artistas)"));
    nameField_->setMinimumHeight(40);
    nameField_->hide();
    start();
    // The cabinet name can arrive after the page was closed, so the callback holds a QPointer,
    // which turns null when the view is deleted. A name that does arrive is stored and shown by a
    // new build.
    QPointer<ToneMatchView> self(this);
    controller_.engine().cabinets().displayNameForAsync(controller_.engine().currentCabinetId(), [self](QString name) {
        if (!self) return;
        self->cabinetName_ = name;
        self->scheduleRebuild();
    });
}

// True while the controller works and also after a save, when the result is final. addResult()
// reads it once per build and hands the same answer to the settings, the chips and the save form.
bool ToneMatchView::resultLocked() const { return controller_.busy() || controller_.phase() == ToneMatchPhase::saved; }

// The name field survives a rebuild: it leaves the old column before that is deleted.
void ToneMatchView::beforeBuild() {
    nameField_->setParent(this);
    // A build that has no save form leaves the field as a bare child of the page, outside any
    // layout, so it must not stay visible. Its text is kept for the next form.
    nameField_->hide();
}

// Shows "..." until the lookup begun in the constructor has delivered a name.
void ToneMatchView::addRecordRows(QWidget* root, QVBoxLayout* column) {
    column->addWidget(new ToneKeyValue(QStringLiteral("Gabinete do preset"), cabinetName_.isEmpty() ? QStringLiteral("...") : cabinetName_,
                                       root, ToneValueKind::name));
}

bool ToneMatchView::addResult(QWidget* root, QVBoxLayout* column) {
    const std::optional<ToneMatchAnalysis>& analysis = controller_.analysis();
    // With no analysis, or one that did not succeed, nothing is added to the column and the caller
    // learns it from the false.
    if (!analysis || !analysis->ok) return false;
    const bool locked = resultLocked();
    column->addWidget(measuresBox(*analysis, root));
    column->addWidget(chartBox(QStringLiteral("REFERÊNCIA x TAVRIX (antes)"), *analysis, true, root));
    column->addWidget(chartBox(QStringLiteral("CORREÇÃO NO GABINETE"), *analysis, false, root));
    for (const QString& warning : analysis->warnings()) column->addWidget(matchNote(root, TavrixStatusIcon::warning, kMatchAmber, warning));
    addSettings(root, column, locked);
    QWidget* ab = addListenChips(root, column, !locked, QStringLiteral("Toque a guitarra e alterne. O volume foi igualado no cálculo."));
    // Without a preview path the second chip has nothing to play, so it is switched off even when
    // the page is not locked. The chips are found by widget type, and the test for exactly two
    // keeps the index in range if the row is ever built differently.
    if (!controller_.previewPath()) {
        const QList<QPushButton*> chips = ab->findChildren<QPushButton*>();
        if (chips.size() == 2) chips[1]->setEnabled(false);
    }
    addSave(root, column, locked);
    return true;
}

void ToneMatchView::addSettings(QWidget* root, QVBoxLayout* column, bool locked) {
    column->addSpacing(8);
    column->addWidget(new ToneSectionTitle(QStringLiteral("AJUSTES"), nullptr, root));
    const std::vector<int> steps{3, 6, 12};
    // Stays -1, meaning no chip is marked, when the controller's smoothing is none of the steps. A
    // smoothing of 6 selects index 1.
    int selected = -1;
    std::vector<QString> labels;
    for (size_t i = 0; i < steps.size(); ++i) {
        labels.push_back(QStringLiteral("1/%1 oitava").arg(steps[i]));
        if (steps[i] == controller_.smoothing()) selected = static_cast<int>(i);
    }
    // The chip handler gets an index and turns it back into a step, so 2 becomes setSmoothing(12).
    // It captures `steps` by value because it runs long after this function has returned.
    column->addWidget(matchRow(root, QStringLiteral("Detalhe"),
                               matchChipRow(nullptr, labels, selected, !locked, TavrixTheme::dark().palette().primary,
                                            [this, steps](int i) { controller_.setSmoothing(steps[static_cast<size_t>(i)]); })));
    auto* amountBox = new QWidget;
    auto* amountRow = new QHBoxLayout(amountBox);
    amountRow->setContentsMargins(0, 0, 0, 0);
    const QString amountText = toneMatchPercent(controller_.amount()) + QStringLiteral("%");
    auto* slider = new QSlider(Qt::Horizontal, amountBox);
    // Twenty steps of 5% each: an amount of 0.75 sits at 15, and 15 / 20.0 gives 0.75 back. An
    // amount between steps is rounded for the slider but not for the text, so 0.33 stands at 7
    // (35%) beside a label of "33%".
    slider->setRange(0, 20);
    slider->setValue(static_cast<int>(std::lround(controller_.amount() * 20)));
    slider->setEnabled(!locked);
    slider->setAccessibleName(QStringLiteral("Quantidade"));
    slider->setTracking(false);  // the page rebuilds on a change: take the value where the drag ends
    slider->setAccessibleDescription(amountText);
    slider->setToolTip(amountText);
    // Connected after setValue(), so placing the slider during a build is not taken for a change
    // by the user. Connecting earlier would call setAmount() from inside the build.
    connect(slider, &QSlider::valueChanged, this, [this](int v) { controller_.setAmount(v / 20.0); });
    amountRow->addWidget(slider, 1);
    auto* amountValue = new QLabel(amountText, amountBox);
    amountValue->setMinimumWidth(48);
    amountValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    amountRow->addWidget(amountValue);
    column->addWidget(matchRow(root, QStringLiteral("Quantidade"), amountBox));
    auto* recompute = matchOutlinedButton(root, QStringLiteral("RECALCULAR"));
    recompute->setEnabled(!locked && controller_.canRecompute());
    connect(recompute, &QPushButton::clicked, this, [this] { controller_.recompute(); });
    column->addWidget(recompute);
}

void ToneMatchView::addSave(QWidget* root, QVBoxLayout* column, bool locked) {
    column->addSpacing(8);
    column->addWidget(new ToneSectionTitle(QStringLiteral("SALVAR"), nullptr, root));
    // Once saved, the form gives way to the closing row, and the name field stays hidden where
    // beforeBuild() put it.
    if (controller_.phase() == ToneMatchPhase::saved) {
        addDone(root, column, QStringLiteral("Salvo."));
        return;
    }
    // Changing the parent hides a widget in Qt, hence the show() below. From here `root` owns the
    // field and would delete it along with the column, which is why beforeBuild() has to take it
    // back first.
    nameField_->setParent(root);
    nameField_->setEnabled(!locked);
    nameField_->show();
    auto* nameLabel = new QLabel(QStringLiteral("Nome (sem marcas nem artistas)"), root);
    nameLabel->setStyleSheet(QStringLiteral("color: %1;").arg(TavrixTheme::dark().palette().secondaryText.name()));
    column->addWidget(nameLabel);
    column->addWidget(nameField_);
    auto* save = matchTakeButton(root, QStringLiteral("SALVAR NA BIBLIOTECA E USAR"), devicePixelRatioF());
    save->setEnabled(!locked);
    // The name is read at the click, so text typed after this build is the text that is saved.
    connect(save, &QPushButton::clicked, this, [this] { controller_.save(nameField_->text()); });
    column->addWidget(save);
    column->addWidget(matchHint(root, QStringLiteral("Vira um gabinete da Biblioteca (o gabinete do preset com a correção, mesmo "
                                                     "processamento de antes). Para guardar no preset, salve o preset no LIVE.")));
}

// Lists the figures of one analysis. Improvement, coverage and confidence are shares from which
// toneMatchPercent() makes percents, while the before, after and tail values are already in dB.
QWidget* ToneMatchView::measuresBox(const ToneMatchAnalysis& a, QWidget* parent) {
    QVBoxLayout* column = nullptr;
    QFrame* box = matchFiguresBox(parent, QStringLiteral("toneMatchMeasures"), 8, &column);
    // The three values go into one arg() call, which fills all the places in a single pass. In
    // "%3%" the last sign is plain text, so an improvement of 0.6 reads "60% menor".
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
    // Confidence is optional: when it is absent the row stays and says it was not measured,
    // instead of showing a misleading 0%.
    column->addWidget(new ToneKeyValue(QStringLiteral("Confiança"),
                                       a.confidence ? toneMatchPercent(*a.confidence) + QStringLiteral("% (mesma palhetada nos dois)")
                                                    : QStringLiteral("não medida (modo arquivo: palhetadas diferentes)"),
                                       box));
    // The row is left out when there is no tail figure. The clamp keeps the text readable at the
    // extremes: -135.2 or minus infinity is shown as -120, and a small positive value as 0.
    if (a.tailDb)
        column->addWidget(new ToneKeyValue(QStringLiteral("Corte do IR"),
                                           ToneUi::fixed(std::clamp(*a.tailDb, -120.0, 0.0), 1) +
                                               QStringLiteral(" dB de energia (quanto menor, melhor)"),
                                           box));
    return box;
}

// Frames one chart with its title and legend. `spectra` picks both the legend and the painter's
// mode, so the two cannot disagree about which curves are shown.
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
    // These colours are written out a second time in ToneMatchChartPainter::curves(). A change in
    // one place must be made in the other, or the legend will point at the wrong curve.
    if (spectra) {
        legend(QColor(0xF5, 0xA5, 0x24), QStringLiteral("referência"));
        legend(QColor(0x4C, 0xC3, 0xFF), QStringLiteral("TAVRIX"));
    } else {
        legend(QColor(0x8C, 0x9B, 0xB3), QStringLiteral("pedida"));
        legend(QColor(0x30, 0xA4, 0x6C), QStringLiteral("real"));
    }
    column->addLayout(header);
    // The painter takes the analysis by value, so the chart keeps its own copy and can repaint
    // after the controller has moved on to another result.
    column->addWidget(new ToneMatchChart(title, ToneMatchChartPainter(analysis, spectra ? ToneMatchChartMode::spectra : ToneMatchChartMode::correction), box));
    return box;
}

}  // namespace tavrix
