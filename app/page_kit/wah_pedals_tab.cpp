/*
 * Builds the pedals tab: a card for each of the two pedals, then the wah switch, the connected
 * devices and a how-to text. buildPedalsTab() gives the tab its layout first, because
 * buildPedalCard() appends its card to the host's layout. The widgets are kept in panel members,
 * and the handlers look them up there by pedal index. User edits go to the controller by two
 * routes: updateRig() for the pedal or switch itself, updateExpression() for what a pedal does in
 * the current preset. The handlers do not update the card after an edit, and labels created with
 * empty text get none here.
 */
#include "page_kit/wah_expression_sheet.h"

#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_notice.h"
#include "features/pedals/application/tavrix_wah_expression_controller.h"
#include "page_kit/wah_controls.h"
#include "page_kit/wah_expression_style.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <initializer_list>

namespace tavrix {

using namespace wah_expression_detail;

namespace {

// A plain frame has no line of its own in this use: the fixed 1 px height filled with the
// background colour is the line.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(tavrixCssRgb(kTileBorder)));
    return line;
}

}  // namespace

void WahExpressionPanel::styleCard(QFrame* frame, bool active) {
    // The rule names the frame by its object name, so that name must be set before this runs. A
    // bare QFrame selector would also match the labels inside the card, as QLabel derives from
    // QFrame, and draw a border around each of them.
    restyle(frame, QStringLiteral("QFrame#%1 { background: %2; border: %3px solid %4; border-radius: 14px; }")
                             .arg(frame->objectName(), tavrixCssRgb(kTile),
                                  active ? QStringLiteral("2.5") : QStringLiteral("1"),
                                  tavrixCssRgb(active ? kAmber : kTileBorder)));
}

void WahExpressionPanel::buildPedalCard(int i, QWidget* host) {
    // The index is not checked: i must be 0 or 1. The reference points into the member array, so
    // the widgets stored through it outlive this call.
    PedalCard& card = pedalCards_[static_cast<size_t>(i)];
    // Users count pedals from one while the code counts from zero: i = 0 gives the title "EXP 1"
    // and object names starting with "wahPedal1".
    const QString exp = QStringLiteral("EXP %1").arg(i + 1);
    const QString prefix = QStringLiteral("wahPedal%1").arg(i + 1);
    card.frame = new QFrame(host);
    card.frame->setObjectName(prefix);
    card.frame->setAttribute(Qt::WA_StyledBackground);
    auto* box = new QVBoxLayout(card.frame);
    box->setContentsMargins(18, 14, 18, 16);
    box->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    card.title = textLabel(card.frame, exp, TavrixTextRole::headlineMedium, prefix + QStringLiteral("Title"));
    // Title, source and role share one row with a stretch between them, so each is kept on a
    // single line.
    card.title->setWordWrap(false);
    card.title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 800;"));
    top->addWidget(card.title, 0, Qt::AlignBaseline);
    card.source = textLabel(card.frame, QString(), TavrixTextRole::bodyLarge, prefix + QStringLiteral("Source"));
    card.source->setWordWrap(false);
    top->addWidget(card.source, 0, Qt::AlignBaseline);
    top->addStretch(1);
    card.role = textLabel(card.frame, QString(), TavrixTextRole::labelLarge, prefix + QStringLiteral("Role"));
    card.role->setWordWrap(false);
    card.role->setStyleSheet(QStringLiteral("color: %1;").arg(tavrixCssRgb(kAmber)));
    top->addWidget(card.role, 0, Qt::AlignBaseline);
    box->addLayout(top);

    card.meter = new WahMeterBar(card.frame);
    card.meter->setObjectName(prefix + QStringLiteral("Meter"));
    card.meter->setAccessibleName(exp);
    box->addWidget(card.meter);
    card.meterLine = secondary(card.frame, QString(), prefix + QStringLiteral("MeterLine"));
    box->addWidget(card.meterLine);
    card.prompt = textLabel(card.frame, QString(), TavrixTextRole::bodyLarge, prefix + QStringLiteral("Prompt"));
    card.prompt->setStyleSheet(QStringLiteral("color: %1;").arg(tavrixCssRgb(kAmber)));
    box->addWidget(card.prompt);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    card.learn = action(card.frame, QStringLiteral("APRENDER"), prefix + QStringLiteral("Learn"));
    card.calibrate = action(card.frame, QStringLiteral("CALIBRAR"), prefix + QStringLiteral("Calibrate"));
    card.noPedal = action(card.frame, QStringLiteral("SEM PEDAL"), prefix + QStringLiteral("None"));
    // Inversion is a lasting on/off setting, so it gets a checkable chip. The three buttons before
    // it start an action and hold no checked state.
    card.invert = chip(card.frame, QStringLiteral("INVERTER"), prefix + QStringLiteral("Invert"));
    card.taper = new TavrixComboBox(card.frame);
    card.taper->setObjectName(prefix + QStringLiteral("Taper"));
    card.taper->setAccessibleName(QStringLiteral("CURVA"));
    for (TavrixExpTaper t : {TavrixExpTaper::linear, TavrixExpTaper::audio, TavrixExpTaper::reverseAudio,
                             TavrixExpTaper::sCurve}) {
        // The enum value travels as item data, so the handler does not depend on the order of the
        // list.
        card.taper->addItem(QStringLiteral("CURVA ") + tavrixExpLabel(t), static_cast<int>(t));
    }
    // The list type is spelled out because the elements are pointers to different classes, from
    // which no common type could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{card.learn, card.calibrate, card.noPedal, card.invert, card.taper}) {
        buttons->addWidget(w);
    }
    buttons->addStretch(1);
    box->addLayout(buttons);

    // The lambda captures the index, not the local card reference. Passing the panel as context
    // drops the connection when the panel is destroyed.
    connect(card.learn, &QPushButton::clicked, this, [this, i] {
        // controller_ is a QPointer and turns null if the controller is destroyed first. Each
        // handler in this tab checks it, so a late click does nothing.
        if (!controller_) return;
        // One button both starts and cancels. It cancels just when this very pedal is learning; if
        // the other pedal is, the click asks to learn this one instead.
        if (controller_->learningPedal() == i) {
            controller_->cancelLearning();
        } else {
            controller_->learnPedal(i);
        }
    });
    connect(card.calibrate, &QPushButton::clicked, this, [this, i] {
        if (!controller_) return;
        // The second click on the same pedal ends the calibration, and the result picks the
        // message: for i = 0, success shows "EXP 1 calibrado.", while false reports too little
        // movement. A click while the other pedal is calibrating goes to the start branch.
        if (controller_->calibratingPedal() == i) {
            const bool applied = controller_->finishCalibration();
            showNotice(applied ? QStringLiteral("EXP %1 calibrado.").arg(i + 1)
                               : QStringLiteral("O pedal mexeu pouco: calibração não aplicada."));
        } else {
            controller_->startCalibration(i);
        }
    });
    connect(card.noPedal, &QPushButton::clicked, this, [this, i] {
        if (controller_) {
            // Just the source kind is cleared. The pedal's inversion and taper stay in the rig.
            controller_->updateRig(
                [i](TavrixExpRig& rig) { rig.pedals[static_cast<size_t>(i)].kind = TavrixExpSourceKind::none; });
        }
    });
    // clicked carries the new checked state and comes from a user's click, not from setChecked(),
    // so showing a stored value on the chip does not write it back.
    connect(card.invert, &QPushButton::clicked, this, [this, i](bool on) {
        if (controller_) controller_->updateRig([i, on](TavrixExpRig& rig) { rig.pedals[static_cast<size_t>(i)].invert = on; });
    });
    // activated fires on a user's choice and not on setCurrentIndex(), so selecting the stored
    // taper from code causes no edit. It also fires when the user picks the same item again.
    connect(card.taper, &QComboBox::activated, this, [this, i](int index) {
        if (!controller_) return;
        const auto taper = static_cast<TavrixExpTaper>(pedalCards_[static_cast<size_t>(i)].taper->itemData(index).toInt());
        controller_->updateRig([i, taper](TavrixExpRig& rig) { rig.pedals[static_cast<size_t>(i)].taper = taper; });
    });

    box->addSpacing(4);
    box->addWidget(divider(card.frame));
    auto* assign = new QHBoxLayout;
    assign->setSpacing(12);
    auto* inPreset = textLabel(card.frame, QStringLiteral("NESTE PRESET"), TavrixTextRole::labelLarge);
    inPreset->setWordWrap(false);
    inPreset->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 1px;").arg(tavrixCssRgb(kAmber)));
    assign->addWidget(inPreset);
    card.target = new TavrixComboBox(card.frame);
    card.target->setObjectName(prefix + QStringLiteral("Target"));
    card.target->setAccessibleName(QStringLiteral("NESTE PRESET"));
    card.target->setMinimumWidth(260);
    for (TavrixExpTarget t : kTavrixExpTargets) card.target->addItem(tavrixExpLabel(t), static_cast<int>(t));
    assign->addWidget(card.target);
    assign->addStretch(1);
    box->addLayout(assign);
    connect(card.target, &QComboBox::activated, this, [this, i](int index) {
        if (!controller_) return;
        const QVariant data = pedalCards_[static_cast<size_t>(i)].target->itemData(index);
        // An item without data has to be caught here: toInt() would turn it into 0, which would
        // then be taken for whichever target has that value.
        const auto target = data.isValid() ? static_cast<TavrixExpTarget>(data.toInt()) : TavrixExpTarget::none;
        // The target belongs to the preset, while source, inversion and taper belong to the rig.
        // Changing it leaves the pedal's own setup and its stored range as they were.
        controller_->updateExpression(
            [i, target](TavrixExpPreset& p) { p.pedals[static_cast<size_t>(i)].target = target; });
    });
    card.hint = secondary(card.frame, QString(), prefix + QStringLiteral("Hint"));
    box->addWidget(card.hint);

    // Title, value text, slider and explanation share one parent widget, so the whole block can be
    // shown or hidden with a single call.
    card.range = new QWidget(card.frame);
    card.range->setObjectName(prefix + QStringLiteral("Range"));
    auto* range = new QVBoxLayout(card.range);
    range->setContentsMargins(0, 6, 0, 0);
    range->setSpacing(2);
    auto* rangeTop = new QHBoxLayout;
    auto* rangeTitle = textLabel(card.range, QStringLiteral("FAIXA"), TavrixTextRole::labelLarge);
    rangeTitle->setWordWrap(false);
    rangeTop->addWidget(rangeTitle);
    rangeTop->addStretch(1);
    card.rangeText = textLabel(card.range, QString(), TavrixTextRole::bodyLarge, prefix + QStringLiteral("RangeText"));
    card.rangeText->setWordWrap(false);
    rangeTop->addWidget(card.rangeText);
    range->addLayout(rangeTop);
    card.rangeSlider = new WahRangeSlider(kAmber, card.range);
    card.rangeSlider->setObjectName(prefix + QStringLiteral("RangeSlider"));
    range->addWidget(card.rangeSlider);
    range->addWidget(
        secondary(card.range, QStringLiteral("calcanhar = início da faixa, ponta = fim (em % do controle completo)")));
    box->addWidget(card.range);
    // Both ends are written in one update, so the preset is not stored with a new start and an old
    // end. Values are taken as the slider sends them: 20 and 80 put the heel at 20 % of the
    // control and the toe at 80 %.
    connect(card.rangeSlider, &WahRangeSlider::rangeChanged, this, [this, i](int lower, int upper) {
        if (!controller_) return;
        controller_->updateExpression([i, lower, upper](TavrixExpPreset& p) {
            auto& a = p.pedals[static_cast<size_t>(i)];
            a.min = lower;
            a.max = upper;
        });
    });

    // The host must already have a QVBoxLayout. With no layout or another kind the cast yields
    // null, and the result is used without a check.
    qobject_cast<QVBoxLayout*>(host->layout())->addWidget(card.frame);
}

void WahExpressionPanel::buildPedalsTab() {
    // Constructing the layout on pedalsTab_ installs it there, so the widget must exist and have
    // no layout yet. The cards below rely on this having happened.
    auto* layout = new QVBoxLayout(pedalsTab_);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(12);
    // Each call appends to the layout, so the call order is the order on screen.
    buildPedalCard(0, pedalsTab_);
    buildPedalCard(1, pedalsTab_);

    switchCard_ = new QFrame(pedalsTab_);
    switchCard_->setObjectName(QStringLiteral("wahSwitchCard"));
    switchCard_->setAttribute(Qt::WA_StyledBackground);
    auto* box = new QVBoxLayout(switchCard_);
    box->setContentsMargins(18, 14, 18, 16);
    box->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* title = textLabel(switchCard_, QStringLiteral("CHAVE DO WAH"), TavrixTextRole::labelLarge);
    title->setWordWrap(false);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 800;"));
    top->addWidget(title, 0, Qt::AlignBaseline);
    switchLabel_ = textLabel(switchCard_, QString(), TavrixTextRole::bodyLarge, QStringLiteral("wahSwitchLabel"));
    switchLabel_->setWordWrap(false);
    top->addWidget(switchLabel_, 0, Qt::AlignBaseline);
    top->addStretch(1);
    box->addLayout(top);
    box->addWidget(secondary(
        switchCard_,
        QStringLiteral("Botão na ponta do pedal (toe switch) ou um botão da pedaleira: liga/desliga o wah.")));
    // This prompt has one fixed wording, set here, unlike the pedal cards' prompts, which start
    // empty.
    switchPrompt_ = textLabel(switchCard_, QStringLiteral("Aperte o botão agora (MIDI ou USB)..."), TavrixTextRole::bodyLarge,
                          QStringLiteral("wahSwitchPrompt"));
    switchPrompt_->setStyleSheet(QStringLiteral("color: %1;").arg(tavrixCssRgb(kAmber)));
    box->addWidget(switchPrompt_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    switchLearn_ = action(switchCard_, QStringLiteral("APRENDER"), QStringLiteral("wahSwitchLearn"));
    switchNone_ = action(switchCard_, QStringLiteral("NENHUMA"), QStringLiteral("wahSwitchNone"));
    buttons->addWidget(switchLearn_);
    buttons->addWidget(switchNone_);
    buttons->addStretch(1);
    box->addLayout(buttons);
    connect(switchLearn_, &QPushButton::clicked, this, [this] {
        if (!controller_) return;
        // Works like the pedals' learn button, with the same cancelLearning() call to stop, but
        // there is one switch and so no index to compare.
        if (controller_->learningSwitch()) {
            controller_->cancelLearning();
        } else {
            controller_->learnSwitch();
        }
    });
    connect(switchNone_, &QPushButton::clicked, this, [this] {
        // As with SEM PEDAL, clearing the kind is what unassigns the switch; its other fields are
        // not touched.
        if (controller_) controller_->updateRig([](TavrixExpRig& rig) { rig.wahSwitch.kind = TavrixExpSourceKind::none; });
    });
    layout->addWidget(switchCard_);

    QFrame* devices = tavrixCard(pedalsTab_);
    devices->setObjectName(QStringLiteral("wahDevicesCard"));
    devices->setStyleSheet(QStringLiteral("QFrame#wahDevicesCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
                               .arg(tavrixCssRgb(kTile), tavrixCssRgb(kTileBorder)));
    // tavrixCard() supplies the frame together with its layout, so rows are added to that one. The
    // cast relies on it being a QVBoxLayout.
    auto* devicesBox = qobject_cast<QVBoxLayout*>(devices->layout());
    devicesBox->setSpacing(4);
    auto* devicesTitle = textLabel(devices, QStringLiteral("APARELHOS CONECTADOS"), TavrixTextRole::labelLarge);
    devicesTitle->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 1px;").arg(tavrixCssRgb(kAmber)));
    devicesBox->addWidget(devicesTitle);
    // These two labels are kept as members because their text depends on the devices present. The
    // title above them is fixed and stays a local.
    midiLine_ = textLabel(devices, QString(), TavrixTextRole::bodyLarge, QStringLiteral("wahDevicesMidi"));
    usbLine_ = textLabel(devices, QString(), TavrixTextRole::bodyLarge, QStringLiteral("wahDevicesUsb"));
    devicesBox->addWidget(midiLine_);
    devicesBox->addWidget(usbLine_);
    layout->addWidget(devices);

    QFrame* howTo = tavrixCard(pedalsTab_);
    howTo->setObjectName(QStringLiteral("wahHowToCard"));
    howTo->setStyleSheet(QStringLiteral("QFrame#wahHowToCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
                             .arg(tavrixCssRgb(kTile), tavrixCssRgb(kTileBorder)));
    auto* howBox = qobject_cast<QVBoxLayout*>(howTo->layout());
    howBox->setSpacing(6);
    auto* howTitle = textLabel(howTo, QStringLiteral("COMO LIGAR O PEDAL"), TavrixTextRole::labelLarge);
    howTitle->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 1px;").arg(tavrixCssRgb(kAmber)));
    howBox->addWidget(howTitle);
    // The elements are all QString, which lets the loop deduce the list type, and the list lives
    // until the loop ends. Each entry becomes its own label, so a new hint needs just another
    // entry.
    for (const QString& line :
         {QStringLiteral("• Pedaleira ou controlador MIDI (cabo MIDI ou USB): ligue, toque APRENDER e mexa o pedal."),
          QStringLiteral("• Pedal com cabo P10 (TRS): ligue na entrada EXP de uma pedaleira/controlador MIDI ou num "
                         "adaptador de pedal de expressão para USB (MIDI ou \"controle de jogo\"). Depois APRENDER e "
                         "CALIBRAR."),
          QStringLiteral("• A entrada de guitarra da interface de áudio não lê pedal de expressão (o pedal é só um "
                         "potenciômetro, não manda som)."),
          QStringLiteral("• Sem pedal: use o PEDAL NA TELA na aba WAH para testar.")}) {
        QLabel* l = textLabel(howTo, line, TavrixTextRole::bodyMedium);
        l->setStyleSheet(QStringLiteral("color: %1;").arg(tavrixCssRgb(QColor(0xC8, 0xCF, 0xDB))));
        howBox->addWidget(l);
    }
    layout->addWidget(howTo);
}

}  // namespace tavrix
