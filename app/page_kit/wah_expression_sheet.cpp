/*
 * Builds the wah and expression pedal sheet and keeps it in step with its controller. The refresh
 * functions read settings and pedal state from the controller and push them into the widgets,
 * while the header switch writes back through updateWah(). The controller's changed signal redraws
 * everything, activityChanged only the moving readings, and the device inputs only the lists of
 * connected gear. The widgets have to be built before the first refresh. showWahExpressionSheet()
 * puts the panel into a dialog, and closing that ends any learning or calibration still running
 * before the caller is told.
 */
#include "page_kit/wah_expression_sheet.h"

#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_keyboard_focus.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_theme.h"
#include "features/pedals/application/tavrix_game_pedal_input.h"
#include "features/pedals/application/tavrix_midi_input.h"
#include "features/pedals/application/tavrix_wah_expression_controller.h"
#include "design_system/tavrix_sheet.h"
#include "page_kit/wah_controls.h"
#include "page_kit/wah_expression_style.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavrix {

using namespace wah_expression_detail;

namespace {

constexpr int kColumnWidth = 980;

QString hzText(double hz) { return QString::number(std::lround(hz)) + QStringLiteral(" Hz"); }

// Three faders with their knobs: the pedals tab's mark.
QIcon slidersIcon(const QColor& colour) {
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing uses a 24-unit grid, and 24 × 1.5 fills the 36 px pixmap. The three lines lie at
    // y 6, 12 and 18.
    p.scale(1.5, 1.5);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    const double knobs[] = {8, 16, 11};
    for (int i = 0; i < 3; ++i) {
        const double y = 6 + i * 6;
        p.drawLine(QPointF(3, y), QPointF(21, y));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The knobs come in a second pass without a pen, so they lie over the lines as plain discs.
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(knobs[i], 6 + i * 6), 2.8, 2.8);
    return QIcon(pixmap);
}

QString roleText(const TavrixWahExpressionController& c, int pedal) {
    // pedal indexes the controller's pedals directly, so it must be a valid index; the panel
    // passes 0 and 1. A parameter role is named after the pedal's target, the other roles by a
    // fixed word.
    switch (c.router().roleOf(pedal)) {
        case TavrixExpRole::none: return QStringLiteral("nada");
        case TavrixExpRole::wah: return QStringLiteral("wah");
        case TavrixExpRole::volume: return QStringLiteral("volume");
        case TavrixExpRole::morph: return QStringLiteral("MORPH");
        case TavrixExpRole::param:
            return tavrixExpLabel(c.expression().pedals[static_cast<size_t>(pedal)].target).toLower();
    }
    // Reached only by a role outside the cases above.
    return QString();
}

// f = minHz · (maxHz / minHz)^position, as the wah sweeps; a broken pair of limits falls back to
// a straight line so the meter never shows a non-number.
double sweepHz(const TavrixWahSettings& w, double position) {
    // From 400 to 1600 Hz, position 0.5 gives 400 × 4^0.5 = 800 Hz, where a straight line would
    // give 1000. With limits of 0 and 2000 the ratio is infinite and 0 × infinity is not a number,
    // so the straight line answers with 1000.
    const double f = w.minHz * std::pow(w.maxHz / w.minHz, position);
    return std::isfinite(f) ? f : w.minHz + (w.maxHz - w.minHz) * position;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WahExpressionPanel

WahExpressionPanel::WahExpressionPanel(TavrixWahExpressionController& controller, WahExpressionInputs inputs,
                                       QWidget* parent)
    : QWidget(parent), controller_(&controller), inputs_(inputs) {
    setObjectName(QStringLiteral("wahExpressionPanel"));

    // One centred column, so the rows stay readable on a wide window.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(24, 12, 24, 24);
    auto* column = new QWidget(this);
    column->setMaximumWidth(kColumnWidth);
    outer->addStretch(1);
    // The stretch of 100 against 1 on each side gives the column nearly all the width until it
    // reaches its maximum; from there the side stretches share the rest and keep it centred.
    outer->addWidget(column, 100);
    outer->addStretch(1);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // buildHeader() takes the layout from the column, so the layout must be in place by now.
    // Calling it first also puts the header above the two tabs.
    buildHeader(column);
    wahTab_ = new QWidget(column);
    wahTab_->setObjectName(QStringLiteral("wahTab"));
    pedalsTab_ = new QWidget(column);
    pedalsTab_->setObjectName(QStringLiteral("pedalsTab"));
    layout->addWidget(wahTab_);
    layout->addWidget(pedalsTab_);
    layout->addStretch(1);
    buildWahTab();
    buildPedalsTab();

    // The connections follow the building of both tabs, because the refresh functions use the
    // widgets without null checks. The closing refresh() shows the present state without waiting
    // for a signal.
    connect(&controller, &TavrixWahExpressionController::changed, this, &WahExpressionPanel::refresh);
    connect(&controller, &TavrixWahExpressionController::activityChanged, this, &WahExpressionPanel::refreshLive);
    // Both inputs are optional; without one its line simply reports no device.
    if (inputs_.midi) connect(inputs_.midi, &TavrixMidiInput::devicesChanged, this, &WahExpressionPanel::refreshDevices);
    if (inputs_.pads) connect(inputs_.pads, &TavrixGamePedalInput::padsChanged, this, &WahExpressionPanel::refreshDevices);
    refresh();
}

void WahExpressionPanel::buildHeader(QWidget* host) {
    // host must already have a QVBoxLayout, as the cast result is used unchecked.
    auto* layout = qobject_cast<QVBoxLayout*>(host->layout());
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* title = textLabel(host, QStringLiteral("WAH"), TavrixTextRole::headlineMedium, QStringLiteral("wahSheetTitle"));
    title->setWordWrap(false);
    title->setStyleSheet(QStringLiteral("font-weight: 800;"));
    row->addWidget(title, 0, Qt::AlignBaseline);
    auto* subtitle = textLabel(host, QStringLiteral("& PEDAL DE EXPRESSÃO"), TavrixTextRole::labelLarge,
                           QStringLiteral("wahSheetSubtitle"));
    subtitle->setWordWrap(false);
    subtitle->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 1px;").arg(tavrixCssRgb(kGrey)));
    row->addWidget(subtitle, 0, Qt::AlignBaseline);
    row->addStretch(1);
    state_ = textLabel(host, QString(), TavrixTextRole::labelLarge, QStringLiteral("wahState"));
    state_->setWordWrap(false);
    row->addWidget(state_, 0, Qt::AlignVCenter);
    onSwitch_ = new TavrixSwitchRow(QString(), kAmber, host);
    onSwitch_->setObjectName(QStringLiteral("wahOn"));
    onSwitch_->setAccessibleName(QStringLiteral("Ligar WAH"));
    tavrixPressOnEnter(onSwitch_);
    row->addWidget(onSwitch_, 0, Qt::AlignVCenter);
    layout->addLayout(row);
    connect(onSwitch_, &QAbstractButton::toggled, this, [this](bool on) {
        // The inner lambda captures the new state by value and changes only that one field,
        // leaving the other wah settings as the controller has them.
        if (controller_) controller_->updateWah([on](TavrixWahSettings& w) { w.on = on; });
    });

    // The two tabs as one segmented control.
    auto* segments = new QFrame(host);
    segments->setObjectName(QStringLiteral("wahTabs"));
    segments->setStyleSheet(QStringLiteral("QFrame#wahTabs { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                .arg(tavrixCssRgb(kTile), tavrixCssRgb(kTileBorder)));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(4, 4, 4, 4);
    segmentRow->setSpacing(4);
    const QString names[2] = {QStringLiteral("WAH"), QStringLiteral("PEDAIS")};
    for (int t = 0; t < 2; ++t) {
        auto* b = new QPushButton(names[t], segments);
        b->setObjectName(t == 0 ? QStringLiteral("wahTabWah") : QStringLiteral("wahTabPedals"));
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        tavrixTakeKeyboard(b, 9);
        b->setIconSize(QSize(18, 18));
        b->setMinimumHeight(40);
        b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 9px; color: %1;"
                                        " font-weight: 700; padding: 6px 12px; }"
                                        " QPushButton:checked { background: %2; color: %3; }")
                             .arg(tavrixCssRgb(kGrey), tavrixCssRgba(kAmber, 0.22), tavrixCssRgb(kAmber)));
        // clicked is used rather than toggled because refresh() calls setChecked(), which would
        // otherwise lead back into selectTab(). The buttons are not exclusive by themselves: a
        // click on the current tab unchecks it, and the refresh() in selectTab() checks it again.
        connect(b, &QPushButton::clicked, this, [this, t] { selectTab(t); });
        segmentRow->addWidget(b, 1);
        // The position in this array is the tab number that refresh() compares with tab_.
        tabButtons_[static_cast<size_t>(t)] = b;
    }
    layout->addSpacing(6);
    layout->addWidget(segments);
}

void WahExpressionPanel::selectTab(int tab) {
    // Out-of-range numbers go to the nearest tab, so one of the two is always shown.
    tab_ = std::clamp(tab, 0, 1);
    refresh();
}

// isHidden() looks at the notice's own state, not its window's, so the text is still reported
// while the window itself is not on screen.
QString WahExpressionPanel::noticeText() const { return notice_ && !notice_->isHidden() ? notice_->text() : QString(); }

void WahExpressionPanel::showNotice(const QString& text) {
    // The notice is a child of the top-level window, not of the panel, so it can float over the
    // whole sheet. The panel may get another window when it is put into a dialog; a notice made
    // for the earlier one is then replaced.
    QWidget* host = window();
    if (notice_ == nullptr || notice_->parentWidget() != host) {
        delete notice_;
        notice_ = new TavrixNotice(host);
        notice_->setObjectName(QStringLiteral("wahNotice"));
    }
    // The width leaves 24 px on each side and stays within 200 to 520: a 400 px window gives 352,
    // a 1000 px window 520 starting at x 240. Width and text are set before adjustSize() because
    // the height used for the position depends on both.
    const int w = std::min(520, std::max(200, host->width() - 48));
    notice_->setFixedWidth(w);
    notice_->showFor(text);
    notice_->adjustSize();
    notice_->move((host->width() - w) / 2, host->height() - notice_->height() - 24);
    notice_->raise();
}

void WahExpressionPanel::refresh() {
    // The tabs are brought up to date before the controller check, so switching still works
    // without a controller.
    for (size_t t = 0; t < tabButtons_.size(); ++t) {
        tabButtons_[t]->setChecked(static_cast<int>(t) == tab_);
        // The icons are painted in a fixed colour that the style sheet's :checked rule cannot
        // reach, so they are made anew for the state of each tab.
        const QColor c = static_cast<int>(t) == tab_ ? kAmber : kGrey;
        tabButtons_[t]->setIcon(t == 0 ? tavrixIcon(TavrixIcon::graphicEqualiser, c, 18) : slidersIcon(c));
    }
    wahTab_->setVisible(tab_ == 0);
    pedalsTab_->setVisible(tab_ == 1);
    if (!controller_) return;
    const TavrixWahExpressionController& c = *controller_;
    const TavrixWahSettings& w = c.wah();

    state_->setText(w.on ? QStringLiteral("LIGADO") : QStringLiteral("DESLIGADO"));
    restyle(state_, QStringLiteral("color: %1; letter-spacing: 1px;").arg(tavrixCssRgb(w.on ? kAmber : kGrey)));
    onSwitch_->setOn(w.on);

    // WAH tab.
    pedalChip_->setChecked(!w.autoWah);
    autoChip_->setChecked(w.autoWah);
    for (auto& [id, tile] : voiceTiles_) tile->setChecked(id == w.voice);
    // The manual block and the automatic rows take turns: exactly one of the two groups is
    // switched on for either mode.
    manualBlock_->setVisible(!w.autoWah);
    // The slider counts in thousandths, so a stored 0.25 is shown at position 250. present() emits
    // nothing, so this does not write the setting back.
    park_->present(static_cast<int>(std::lround(std::clamp(w.parkPosition, 0.0, 1.0) * 1000)),
                   percentText(std::clamp(w.parkPosition, 0.0, 1.0)));
    autoEngage_->setOn(w.autoEngage);
    // This changes only the explanation under the switch: auto engage has an effect only with a
    // pedal assigned to the wah, and the text says so when there is none.
    const bool wahPedal = std::any_of(c.expression().pedals.begin(), c.expression().pedals.end(),
                                      [](const TavrixExpAssign& a) { return a.target == TavrixExpTarget::wah; });
    autoEngageSubtitle_->setText(
        wahPedal ? QStringLiteral("Saiu do calcanhar: liga. Voltou e parou no calcanhar: desliga.")
                 : QStringLiteral("Vale quando um pedal está em \"WAH\" na aba PEDAIS (neste preset nenhum está)."));
    for (const auto& show : fineRefresh_) show();
    for (WahSliderRow* row : autoRows_) row->setVisible(w.autoWah);

    // PEDAIS tab.
    const TavrixExpRig& rig = c.router().rig;
    for (int i = 0; i < 2; ++i) {
        PedalCard& card = pedalCards_[static_cast<size_t>(i)];
        const TavrixExpSource& source = rig.pedals[static_cast<size_t>(i)];
        const TavrixExpAssign& assign = c.expression().pedals[static_cast<size_t>(i)];
        const bool learning = c.learningPedal() == i;
        const bool calibrating = c.calibratingPedal() == i;
        styleCard(card.frame, learning || calibrating);
        card.source->setText(source.label());
        card.role->setText(QStringLiteral("agora: ") + roleText(c, i));
        QString prompt;
        if (learning) prompt = QStringLiteral("Mexa o pedal agora (MIDI ou USB)...");
        if (calibrating) {
            // Both prompts can apply at once; the second then goes on its own line.
            if (!prompt.isEmpty()) prompt += QLatin1Char('\n');
            prompt += QStringLiteral(
                "Leve o pedal todo para trás (calcanhar) e todo para a frente (ponta), depois CONCLUIR.");
        }
        card.prompt->setText(prompt);
        card.prompt->setVisible(!prompt.isEmpty());
        card.learn->setText(learning ? QStringLiteral("CANCELAR") : QStringLiteral("APRENDER"));
        restyle(card.learn, actionStyle(learning));
        card.calibrate->setText(calibrating ? QStringLiteral("CONCLUIR") : QStringLiteral("CALIBRAR"));
        restyle(card.calibrate, actionStyle(calibrating));
        card.invert->setChecked(source.invert);
        // The entry is found by the enum value stored as its data, so the order of the list is
        // free to change. A value without an entry gives -1, which leaves the box with nothing
        // selected.
        card.taper->setCurrentIndex(card.taper->findData(static_cast<int>(source.taper)));
        card.target->setCurrentIndex(card.target->findData(static_cast<int>(assign.target)));
        card.hint->setText(tavrixExpHint(assign.target));
        const bool param = tavrixExpIsParam(assign.target);
        card.range->setVisible(param);
        // The slider is filled even while its block is hidden, so it is already right when a
        // parameter target brings the block into view.
        card.rangeSlider->present(assign.min, assign.max);
        // The text reads the limits back from the slider, which has rounded and ordered them. An
        // assignment from 80 to 20 thus reads "20% a 80%", the same as the handles.
        const int lo = card.rangeSlider->lower();
        const int hi = card.rangeSlider->upper();
        card.rangeText->setText(QStringLiteral("%1% a %2%").arg(lo).arg(hi));
    }
    styleCard(switchCard_, c.learningSwitch());
    switchLabel_->setText(rig.wahSwitch.label());
    switchPrompt_->setVisible(c.learningSwitch());
    switchLearn_->setText(c.learningSwitch() ? QStringLiteral("CANCELAR") : QStringLiteral("APRENDER"));
    restyle(switchLearn_, actionStyle(c.learningSwitch()));

    // A full refresh ends with the two partial ones, so their texts are written in one place
    // whether everything changed or just a reading.
    refreshLive();
    refreshDevices();
}

void WahExpressionPanel::refreshLive() {
    if (!controller_) return;
    const TavrixWahExpressionController& c = *controller_;
    const TavrixWahSettings& w = c.wah();
    // The position is limited here once, so the bar, the percentage and the frequency agree.
    const double position = std::clamp(c.position(), 0.0, 1.0);
    const QColor colour = w.on ? kAmber : kGrey;
    if (w.autoWah) {
        positionText_->setText(QStringLiteral("automático pela palhetada"));
        // In automatic mode there is no position to show, so the bar gets no value and sweeps
        // instead.
        positionBar_->present(std::nullopt, true, colour);
    } else {
        positionText_->setText(QString::number(std::lround(100 * position)) + QStringLiteral("%  ·  ") +
                               hzText(sweepHz(w, position)));
        positionBar_->present(position, false, colour);
    }
    restyle(positionText_,
        QStringLiteral("color: %1; padding: 14px 0px 2px 0px;").arg(tavrixCssRgb(w.on ? kAmber : kText)));

    const auto& routed = c.router().position();
    // Until a value has arrived for the first pedal, the on-screen pedal shows the controller's
    // own position. Its caption names the first pedal's role, which can change with the settings.
    const double screen = std::clamp(routed[0].value_or(c.position()), 0.0, 1.0);
    screenPedal_->present(static_cast<int>(std::lround(screen * 1000)), percentText(screen));
    screenPedal_->setCaption(QStringLiteral("faz o papel do EXP 1 (agora: ") + roleText(c, 0) +
                             QStringLiteral("), para testar sem pedal"));

    for (int i = 0; i < 2; ++i) {
        PedalCard& card = pedalCards_[static_cast<size_t>(i)];
        const auto& pos = routed[static_cast<size_t>(i)];
        // A pedal that has sent nothing gets an empty grey meter, which keeps it apart from one
        // resting at 0%.
        card.meter->present(pos, false, pos ? kAmber : kGrey);
        if (!pos) {
            card.meterLine->setText(QStringLiteral("ainda não chegou valor deste pedal"));
            continue;
        }
        QString line = QString::number(std::lround(100 * *pos)) + QStringLiteral("%");
        // The raw reading is shown beside the percentage only when there is one, so the input can
        // be compared with the result.
        if (const auto& raw = c.router().raw()[static_cast<size_t>(i)]) {
            line += QStringLiteral("  (cru ") + QString::number(std::lround(*raw)) + QStringLiteral(")");
        }
        // The range seen so far appears only on the pedal being calibrated, and only once both
        // ends are known, as both are dereferenced below.
        if (c.calibratingPedal() == i && c.seenMin() && c.seenMax()) {
            line += QStringLiteral("  ·  visto ") + QString::number(std::lround(*c.seenMin())) + QStringLiteral(" a ") +
                    QString::number(std::lround(*c.seenMax()));
        }
        card.meterLine->setText(line);
    }
}

void WahExpressionPanel::refreshDevices() {
    // A missing input is treated like one with no devices.
    const QStringList midi = inputs_.midi ? inputs_.midi->devices() : QStringList();
    midiLine_->setText(midi.isEmpty() ? QStringLiteral("MIDI: nenhum") : QStringLiteral("MIDI: ") + midi.join(QStringLiteral(", ")));
    QStringList pads;
    if (inputs_.pads) {
        // Ids are shown one higher, so id 0 is listed as "1.".
        for (const auto& [id, name] : inputs_.pads->pads()) pads << QString::number(id + 1) + QStringLiteral(". ") + name;
    }
    usbLine_->setText(pads.isEmpty() ? QStringLiteral("USB (controle de jogo): nenhum")
                                     : QStringLiteral("USB (controle de jogo): ") + pads.join(QStringLiteral(", ")));
}

// ---------------------------------------------------------------------------------------------

void closeWahExpressionSession(TavrixWahExpressionController& controller) {
    // Learning is cancelled but calibration is finished, so neither goes on waiting for pedal
    // movement after the sheet has gone.
    if (controller.learningPedal() || controller.learningSwitch()) controller.cancelLearning();
    if (controller.calibratingPedal()) controller.finishCalibration();
}

QDialog* showWahExpressionSheet(QWidget* parent, TavrixWahExpressionController* controller,
                                std::function<void()> closed) {
    return showWahExpressionSheet(parent, controller, WahExpressionInputs{}, std::move(closed));
}

QDialog* showWahExpressionSheet(QWidget* parent, TavrixWahExpressionController* controller,
                                WahExpressionInputs inputs, std::function<void()> closed) {
    // closed runs even though no sheet opens, and does so before this function returns, so a
    // caller waiting for it is not left hanging.
    if (controller == nullptr) {
        if (closed) closed();
        return nullptr;
    }
    // The close callback may run after the controller has been destroyed; the QPointer is null by
    // then and the session step is skipped.
    QPointer<TavrixWahExpressionController> guarded(controller);
    auto* panel = new WahExpressionPanel(*controller, inputs);
    panel->setWindowTitle(QString::fromUtf8("WAH & PEDAL DE EXPRESSÃO"));
    // The session is ended before closed() runs, so the caller finds the controller with no
    // learning or calibration in progress.
    QDialog* sheet = openTavrixSheet(parent, panel, 0.9, [guarded, closed = std::move(closed)] {
        if (guarded) closeWahExpressionSession(*guarded);
        if (closed) closed();
    });
    placeTavrixBottomSheet(sheet, sheet->width(), sheet->height());
    return sheet;
}

}  // namespace tavrix
