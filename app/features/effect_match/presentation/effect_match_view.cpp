/*
 * Shows the result of an effect analysis as widgets: a comparison box, one card per effect,
 * warnings, and the controls to listen to and apply what was found. addResult() reads the analysis
 * from the controller and turns it into text through the static line functions, which need no
 * widget. User actions go the other way: the switches on the cards and the apply button call the
 * controller, and whether they are enabled follows its phase. The page texts and the shared layout
 * parts come from the match page kit.
 */
#include "features/effect_match/presentation/effect_match_view.h"

#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "page_kit/match_page_kit.h"
#include "page_kit/tone_display_kit.h"
#include "page_kit/tone_ui.h"

#include <QCheckBox>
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

QString effectMatchWhole(double value) { return QString::number(std::llround(value)); }

// One colour per effect, used by its card for the dot, the switch and the confidence bar, and for
// the border when the effect was found.
const QColor kEffectMatchDelay(0xFF, 0x3D, 0x81);
const QColor kEffectMatchChorus(0x00, 0xC2, 0xFF);
const QColor kEffectMatchReverb(0x9B, 0x6B, 0xFF);

// Designated initializers must follow the order in which MatchPageTexts declares its fields, so a
// new text goes in at its declared place, not at the end.
MatchPageTexts effectMatchTexts() {
    return {
        .liveChip = QStringLiteral("AO VIVO (mais preciso)"),
        .liveHint = QStringLiteral("Divida o sinal da guitarra: um lado direto na entrada da guitarra; o outro passa pelo "
                                   "equipamento de referência (pedaleira, amp, outro rack) COM os efeitos ligados e volta na outra "
                                   "entrada da interface."),
        .fileHint = QStringLiteral("WAV com o som que você quer (ex. gravado pelo Gravador Tavrix). De preferência só a guitarra, "
                                   "sem banda nem voz, com 15 s ou mais e pausas entre as frases."),
        .fileDialogTitle = QStringLiteral("Referência: WAV com os efeitos"),
        .playLive = QStringLiteral("Toque frases com PAUSAS (deixe a nota soar e pare): é no fim das notas que o reverb e as "
                                   "repetições aparecem. A mesma palhetada vai para os dois."),
        .playFile = QStringLiteral("Toque parecido com a referência: mesma região do braço, mesma intensidade e, principalmente, "
                                   "frases com PAUSAS no fim (é ali que o reverb aparece)."),
        .recordNote = QStringLiteral("Durante a gravação o delay, o chorus, o reverb e o Dero 80 do preset ficam desligados (a "
                                     "TAVRIX precisa do som sem eles para comparar) e voltam sozinhos."),
        .analysing = {QStringLiteral("Medindo os efeitos e conferindo com a TAVRIX..."), QStringLiteral("Pode levar até 1 minuto.")},
        .waiting = QStringLiteral("Grave para ver o que foi medido na referência."),
        .referenceGap = 12,
    };
}

}  // namespace

// The unit is chosen before rounding: 8000 becomes 8 kHz with one decimal, 150 stays "150 Hz", and
// 999.6 still takes the Hz branch and reads "1000 Hz".
QString EffectMatchView::frequencyText(double hz) {
    if (hz >= 1000) return ToneUi::fixed(hz / 1000.0, 1) + QStringLiteral(" kHz");
    return effectMatchWhole(hz) + QStringLiteral(" Hz");
}

// The note value in brackets is added only when musicalTime() has one, so a time without a musical
// match shows just the milliseconds.
QStringList EffectMatchView::delayLines(const EffectMatchAnalysis& a) {
    const EffectMatchParams& p = a.params;
    QString time = QStringLiteral("Tempo ") + ToneUi::fixed(p.delayTimeMs, 1) + QStringLiteral(" ms");
    const QString musical = a.musicalTime();
    if (!musical.isEmpty()) time += QStringLiteral("  (") + musical + QStringLiteral(")");
    return {time,
            QStringLiteral("Feedback %1%  ·  Mix %2%").arg(effectMatchWhole(p.delayFeedbackPercent), effectMatchWhole(p.delayMixPercent)),
            QStringLiteral("Repetições: corte de agudos em ") + frequencyText(p.delayFeedbackHighCutHz)};
}

// The rate keeps two decimals because chorus rates are small numbers: 0.84 and 0.76 Hz would both
// read 0.8 with one.
QStringList EffectMatchView::chorusLines(const EffectMatchAnalysis& a) {
    const EffectMatchParams& p = a.params;
    return {QStringLiteral("Velocidade ") + ToneUi::fixed(p.chorusRateHz, 2) + QStringLiteral(" Hz  ·  Profundidade ") +
                effectMatchWhole(p.chorusDepthPercent) + QStringLiteral("%"),
            QStringLiteral("Mix ") + effectMatchWhole(p.chorusMixPercent) + QStringLiteral("%")};
}

// The decay is stored in milliseconds but shown in seconds, so 1800 reads as 1.8 s. The pre-delay
// stays in milliseconds, where a value such as 15 is still readable.
QStringList EffectMatchView::reverbLines(const EffectMatchAnalysis& a) {
    const EffectMatchParams& p = a.params;
    return {QStringLiteral("Decay ") + ToneUi::fixed(p.reverbDecayMs / 1000.0, 1) + QStringLiteral(" s  ·  Mix ") +
                effectMatchWhole(p.reverbMixPercent) + QStringLiteral("%  ·  Pré-delay ") + effectMatchWhole(p.reverbPreDelayMs) +
                QStringLiteral(" ms"),
            QStringLiteral("Damping ") + effectMatchWhole(p.reverbDampingPercent) + QStringLiteral("%  ·  Corte de agudos ") +
                frequencyText(p.reverbHighCutHz) + QStringLiteral("  ·  de graves ") + frequencyText(p.reverbLowCutHz)};
}

// Returns two lines in both branches, the figure first and its explanation second; comparisonBox()
// indexes them without checking the size. A rendered analysis shows the differences in dB, the
// other kind only the share.
QStringList EffectMatchView::comparisonLines(const EffectMatchAnalysis& a) {
    // The part of the starting difference that went away: from 6 dB to 4.5 dB is (1 - 0.75) * 100
    // = 25. A result further away than the start, such as 6 to 8, would be negative and is held at
    // 0. A starting difference of 0 also gives 0 instead of a division by zero.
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

// Judges the found effects as a group, since beforeDiff and afterDiff describe them together. With
// one effect found and 4 dB going to 5 dB the text says it increases the difference; with two or
// three found it says so of them jointly.
QString EffectMatchView::unmarkedReason(const EffectMatchAnalysis& a) {
    if (!a.foundMovesAway()) return {};
    const int found = static_cast<int>(a.params.delayOn) + static_cast<int>(a.params.chorusOn) + static_cast<int>(a.params.reverbOn);
    // An equal difference counts as not larger, so it gets the wording "não diminui" rather than
    // "aumenta".
    const bool larger = a.afterDiff > a.beforeDiff;
    const QString what = found > 1 ? (larger ? QStringLiteral("os efeitos achados, juntos, aumentam a diferença")
                                             : QStringLiteral("os efeitos achados, juntos, não diminuem a diferença"))
                                   : (larger ? QStringLiteral("aumenta a diferença") : QStringLiteral("não diminui a diferença"));
    return QStringLiteral("Não marcado: ") + what + QStringLiteral(" (") + ToneUi::fixed(a.beforeDiff, 1) + QStringLiteral(" dB → ") +
           ToneUi::fixed(a.afterDiff, 1) + QStringLiteral(" dB).");
}

EffectMatchView::EffectMatchView(EffectMatchController& controller, MatchViewSeams seams, QWidget* parent)
    : MatchPage(controller, std::move(seams),
                QStringLiteral("Mede o DELAY, o CHORUS e o REVERB de uma referência e acha os ajustes dos efeitos da própria "
                               "TAVRIX que chegam mais perto. Não cria efeito novo: a latência e o processamento continuam "
                               "iguais. A cor do timbre e o drive ficam com o Rararu rir e com o amp do preset."),
                effectMatchTexts(), parent),
      controller_(controller) {
    // Called from this body, not from the base constructor, because only now is controller_ bound
    // and do virtual calls reach this class's addResult().
    start();
}

// Adds nothing and returns false while there is no successful analysis; otherwise fills the column
// from top to bottom and returns true. The reference to the analysis is used only while building:
// the signal handlers capture the page and a block number, never the analysis itself.
bool EffectMatchView::addResult(QWidget* root, QVBoxLayout* column) {
    const std::optional<EffectMatchAnalysis>& analysis = controller_.analysis();
    if (!analysis || !analysis->ok) return false;
    const EffectMatchAnalysis& a = *analysis;
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    if (!a.anyFound()) column->addWidget(matchNote(root, TavrixStatusIcon::infoOutline, palette.primary, a.message));
    // Without a starting difference there is nothing to compare against, so the box is left out
    // instead of showing 0%.
    if (a.beforeDiff > 0) column->addWidget(comparisonBox(root, a));
    // The same reason goes to the three cards because it concerns the effects together; card()
    // drops it for an effect that was not found.
    const QString reason = unmarkedReason(a);
    // The number before the reason (0 delay, 1 chorus, 2 reverb) decides which argument of
    // setUse() the card's switch fills, so it must agree with the use flag passed beside it.
    column->addWidget(card(root, QStringLiteral("DELAY"), kEffectMatchDelay, a.params.delayOn, delayLines(a), a.delayConfidence,
                           controller_.useDelay(), 0, reason));
    column->addWidget(card(root, QStringLiteral("CHORUS"), kEffectMatchChorus, a.params.chorusOn, chorusLines(a), a.chorusConfidence,
                           controller_.useChorus(), 1, reason));
    column->addWidget(card(root, QStringLiteral("REVERB"), kEffectMatchReverb, a.params.reverbOn, reverbLines(a), a.reverbConfidence,
                           controller_.useReverb(), 2, reason));
    for (const QString& warning : a.warnings()) column->addWidget(matchNote(root, TavrixStatusIcon::warning, kMatchAmber, warning));
    // With no effect found there is nothing to listen to or apply, so the page offers a restart
    // instead.
    if (a.anyFound()) {
        addListenChips(root, column, !resultLocked(),
                       QStringLiteral("Toque a guitarra e alterne. ORIGINAL = os efeitos do preset como estavam."));
        addApply(root, column);
    } else {
        addRestart(root, column);
    }
    return true;
}

// Once the effects are applied, a closing note replaces the button, so the same result can't be
// applied twice from here.
void EffectMatchView::addApply(QWidget* root, QVBoxLayout* column) {
    column->addSpacing(8);
    column->addWidget(new ToneSectionTitle(QStringLiteral("USAR NO PRESET"), nullptr, root));
    if (controller_.phase() == EffectMatchPhase::applied) {
        addDone(root, column, QStringLiteral("Pronto."));
        return;
    }
    auto* apply = matchTakeButton(root, QStringLiteral("USAR OS EFEITOS MARCADOS NO PRESET"), devicePixelRatioF());
    // Both conditions are needed: the phase rules out a page that is busy or in another step, and
    // canApply() is the controller's own say on the present choice.
    apply->setEnabled(controller_.phase() == EffectMatchPhase::result && controller_.canApply());
    connect(apply, &QPushButton::clicked, this, [this] { controller_.applyToPreset(); });
    column->addWidget(apply);
    column->addWidget(matchHint(root, QStringLiteral("Muda o delay, o chorus e o reverb do preset aberto (só os marcados). Para "
                                                     "guardar, salve o preset no LIVE.")));
}

// Builds one effect's card. The header is there in both cases, with a switch when the effect was
// found and a "não encontrado" label when not. The reason, the value lines and the confidence bar
// follow only for a found effect.
QWidget* EffectMatchView::card(QWidget* parent, const QString& title, const QColor& colour, bool found, const QStringList& lines,
                               double confidence, bool use, int block, const QString& reason) {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("effectMatchCard"));
    box->setAccessibleName(title);
    // The object name in the selector keeps this border and background on the card itself. QLabel
    // is a QFrame too, so a plain QFrame rule would also draw a border around the texts inside.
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
        // Set before the signal is connected, so showing the stored choice is not reported back to
        // the controller as a change by the user.
        toggle->setOn(use);
        toggle->setAccessibleName(QStringLiteral("usar ") + title);
        // Locked while the controller is busy and after applying, when a changed choice would no
        // longer match what the preset received.
        toggle->setEnabled(!resultLocked());
        connect(toggle, &QCheckBox::toggled, this, [this, block](bool on) {
            // Only the argument of this card's block carries a value. Switching the chorus card
            // (block 1) off sends nullopt, false, nullopt.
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
    // The value lines were passed in for this case as well, but they describe settings of an
    // effect that was not found, so the card ends at its header.
    if (!found) return box;
    if (!reason.isEmpty()) {
        auto* why = new QLabel(reason, box);
        why->setObjectName(QStringLiteral("effectMatchUnmarked"));
        why->setWordWrap(true);
        why->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; border: none;").arg(kMatchAmber.name()));
        column->addWidget(why);
    }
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
    // Bar and percentage share this limited value, so they can't disagree and the bar stays within
    // its range.
    const double shown = std::clamp(confidence, 0.0, 1.0);
    auto* bar = new QProgressBar(box);
    bar->setRange(0, 1000);
    // A range of 1000 lets the bar move in finer steps than the label: 0.734 fills 734 parts while
    // the text says 73%.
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
    QVBoxLayout* column = nullptr;
    // Hands back the box and, through the last argument, the layout that the labels are added to.
    QFrame* box = matchFiguresBox(parent, QStringLiteral("effectMatchComparison"), 6, &column);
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
