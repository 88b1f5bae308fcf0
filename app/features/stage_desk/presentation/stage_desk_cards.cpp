// The Stage Desk page's cards below the device and the switch: the stage layout, the outputs, the
// engineer's return, the click, the L+R sum, diagnostics and the stage-safe summary.

#include "features/stage_desk/presentation/stage_desk_screen.h"

#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_wheel_guard.h"
#include "features/stage_desk/presentation/stage_desk_screen_parts.h"
#include "features/stage_desk/presentation/stage_desk_widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrix {

using namespace stage_desk_parts;

// Builds one row per layout that suits the channel count, each with a button that puts the layout
// in use, and adds notes on what a small interface can't do.
QWidget* StageDeskScreen::layoutCard() {
    const int n = info_->outputChannels;
    auto* card = new StageCard(QStringLiteral("MONTAGEM DO PALCO (") + QString::number(n) +
                                   QStringLiteral(" saídas nesta interface)"),
                               QColor(), column_);
    for (const StageLayout& layout : StageLayout::forChannels(n)) {
        auto* row = new QWidget(card);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new QLabel(layout.name, row);
        name->setWordWrap(true);
        name->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600;"));
        texts->addWidget(name);
        texts->addWidget(stageNote(layout.description, row));
        rowLayout->addLayout(texts, 1);
        QPushButton* use = button(QStringLiteral("Usar"), themeColours().secondary, row);
        use->setAccessibleName(QStringLiteral("Usar ") + layout.name);
        // Copied out because the list of layouts is gone once the loop ends, long before a click.
        // The pointer stays valid, as it names a function.
        const auto build = layout.build;
        connect(use, &QPushButton::clicked, this, [this, build] {
            // Replaces all outputs together with their levels and EQ. The on/off switch, click
            // settings, return inputs and sum trim are left as they were.
            config_.outputs = build();
            apply(Refresh::all);
        });
        rowLayout->addWidget(use, 0, Qt::AlignVCenter);
        card->body()->addWidget(row);
    }
    // A two-output interface gets this note and the headphone note below; one with three outputs
    // gets this one alone.
    if (n < 4) {
        card->body()->addWidget(stageNote(QStringLiteral("PA estéreo + monitor estéreo ou click em saída própria: "
                                                         "indisponível nesta interface (precisa de 4 ou mais saídas "
                                                         "físicas)."),
                                          card));
    }
    if (n == 2) {
        card->body()->addWidget(stageNote(QStringLiteral("Nesta interface o fone ESPELHA as saídas 1 e 2: com PA mono (1) "
                                                         "+ monitor (2), o fone toca o PA num ouvido e o monitor no "
                                                         "outro."),
                                          card));
    }
    return card;
}

// Builds the card of one output from its place in the list. The reference o serves while the card
// is built; the handlers keep the index instead and look the output up again, because adding,
// removing or choosing a layout can move or replace the vector's elements.
QWidget* StageDeskScreen::outputCard(int index) {
    StageOutput& o = config_.outputs[static_cast<size_t>(index)];
    const int channels = info_->outputChannels;
    const bool monitor = o.role == StageRole::monitor;
    // The first number is the place in the list, the second the physical channels: the first
    // output on channels 3-4 reads as output 1, then "3-4", then its role.
    auto* card = new StageCard(QStringLiteral("SAÍDA ") + QString::number(index + 1) + kDot + channelLabel(o) + kDot +
                                   stageRoleName(o.role),
                               monitor ? themeColours().secondary : themeColours().primary, column_);
    auto* remove = new QToolButton(card);
    remove->setText(QStringLiteral("✕"));
    remove->setToolTip(QStringLiteral("Remover saída"));
    remove->setAccessibleName(QStringLiteral("Remover saída"));
    remove->setCursor(Qt::PointingHandCursor);
    remove->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: transparent; border: none; font-size: 16px; }")
                              .arg(themeColours().secondaryText.name()));
    remove->setFixedSize(32, 32);
    connect(remove, &QToolButton::clicked, this, [this, index] {
        // Later outputs move down by one, so the indexes held by their cards no longer match.
        // Hence the full refresh right after it.
        config_.outputs.erase(config_.outputs.begin() + index);
        apply(Refresh::all);
    });
    card->setTrailing(remove);
    QVBoxLayout* body = card->body();

    // The same limit as in problemsFor. The card is still built in full, so the output can be
    // moved to channels that exist or removed.
    if (o.lastChannel() >= channels) {
        body->addWidget(stageWarn(QStringLiteral("Esta saída não existe na interface atual: fica muda."), card));
    }
    // Bounded at both ends: a negative stored channel starts at 0, and channels beyond the meter
    // count get no row. A pair that is half outside shows a meter for the half that exists.
    for (int c = std::max(0, o.ch); c <= o.lastChannel() && c < meters_.channels(); ++c) {
        auto* meter = new StageMeterRow(QStringLiteral("Canal ") + QString::number(c + 1), [this, c] {
            // Checked again at each reading, because the number of metered channels can shrink
            // after the card was built; the row then shows empty values.
            if (c >= meters_.channels()) return StageMeterRow::Values{};
            return StageMeterRow::Values{meters_.level(c), meters_.hold(c), meters_.clipShown(c)};
        }, card);
        // The signal carries no levels. It asks for a repaint, and the row gets the current values
        // through the function it was given. Qt drops the connection when the row is destroyed.
        connect(this, &StageDeskScreen::metersChanged, meter, qOverload<>(&QWidget::update));
        body->addWidget(meter);
    }

    auto* choices = flowRow();
    std::vector<std::pair<QString, int>> roles;
    for (int r = 0; r < 3; ++r) roles.push_back({stageRoleName(static_cast<StageRole>(r)), r});
    // The role decides the card's title and colour and whether the click and return sliders exist,
    // so this change asks for a full refresh, where a slider asks for values.
    choices->addWidget(stageChoice(QStringLiteral("Função"), roles, static_cast<int>(o.role),
                                   [this, index](int r) {
                                       config_.outputs[static_cast<size_t>(index)].role = static_cast<StageRole>(r);
                                       apply(Refresh::all);
                                   },
                                   card));
    // Channel options carry ch * 2 + (n - 1), so one integer names both.
    std::vector<std::pair<QString, int>> pairs;
    const auto optionLabel = [](int ch, int n) {
        return n == 2 ? QStringLiteral("Saídas ") + QString::number(ch + 1) + QLatin1Char('-') + QString::number(ch + 2) +
                            QStringLiteral(" (par)")
                      : QStringLiteral("Saída ") + QString::number(ch + 1) + QStringLiteral(" (mono)");
    };
    for (int c = 0; c < channels; ++c) {
        pairs.push_back({optionLabel(c, 1), c * 2});
        // Pairs start on channels 1, 3, 5 and so on. Four outputs give 1, 1-2, 2, 3, 3-4, 4; with
        // three, the last one is offered as mono only.
        if (c % 2 == 0 && c + 1 < channels) pairs.push_back({optionLabel(c, 2), c * 2 + 1});
    }
    // Worked out in long long because ch comes from storage unclamped, and doubling a large int
    // would overflow.
    const long long ownCode = static_cast<long long>(o.ch) * 2 + (o.n - 1);
    const bool ownListed = std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.second == ownCode; });
    const bool codeFits = ownCode >= 0 && ownCode <= std::numeric_limits<int>::max();
    // Keeps a routing visible that the list above doesn't offer, such as the pair 2-3 (code 3) or
    // channels beyond this interface. Without it the choice could not show what is stored.
    if (!ownListed && codeFits) pairs.push_back({optionLabel(o.ch, o.n), static_cast<int>(ownCode)});
    // Option codes are never negative, so -1 selects none of them when the output's own code can't
    // be expressed.
    choices->addWidget(stageChoice(QStringLiteral("Canais"), pairs, codeFits ? static_cast<int>(ownCode) : -1,
                                   [this, index](int code) {
                                       auto& out = config_.outputs[static_cast<size_t>(index)];
                                       // Undoes the option code: 5 gives ch = 2 and n = 2, the
                                       // pair 3-4, and 4 gives ch = 2 and n = 1, channel 3 alone.
                                       // Both fields change before the single apply, so no
                                       // half-changed routing goes out.
                                       out.ch = code / 2;
                                       out.n = code % 2 + 1;
                                       apply(Refresh::all);
                                   },
                                   card));
    if (o.n == 1 && o.mode == StageMode::stereo) o.mode = StageMode::sum;  // shown and kept; sent with the next edit
    std::vector<std::pair<QString, int>> modes;
    // One channel can't carry stereo, so its list starts at mode 1. The line above must run first,
    // or the current mode could be one that the list lacks.
    for (int m = o.n == 1 ? 1 : 0; m < 5; ++m) modes.push_back({stageModeName(static_cast<StageMode>(m)), m});
    choices->addWidget(stageChoice(QStringLiteral("Modo"), modes, static_cast<int>(o.mode),
                                   [this, index](int m) {
                                       config_.outputs[static_cast<size_t>(index)].mode = static_cast<StageMode>(m);
                                       apply(Refresh::all);
                                   },
                                   card));
    choices->addWidget(chip(QStringLiteral("Fase invertida"), o.inv,
                            [this, index](bool on) {
                                config_.outputs[static_cast<size_t>(index)].inv = on;
                                apply(Refresh::values);
                            },
                            card),
                       0, Qt::AlignBottom);
    choices->addStretch(1);
    body->addLayout(choices);

    // Makes the change handler for one level: given a pointer to a StageOutput member, it returns
    // a function that stores a new value there. The index and member are captured by value, so the
    // handlers outlive this method.
    const auto field = [this, index](double StageOutput::*member) {
        return [this, index, member](double v) {
            config_.outputs[static_cast<size_t>(index)].*member = v;
            apply(Refresh::values);
        };
    };
    // The output level has no "off": its bottom is a real -40 dB. The guitar slider below has the
    // same range, but its bottom stores -100.
    body->addWidget(stageDbSlider(QStringLiteral("Nível da saída"), StageDbScale{-40, 6, false}, o.level,
                                  field(&StageOutput::level), card));
    body->addWidget(stageDbSlider(QStringLiteral("Guitarra (som da TAVRIX)"), StageDbScale{-40, 6, true}, o.guitar,
                                  field(&StageOutput::guitar), card));
    // Hiding these sliders doesn't clear the levels. An output switched from monitor to PA keeps
    // its click and return values, and they show again when it becomes a monitor once more.
    if (monitor) {
        // The default click level of -60 lies below this range, so it is shown at the bottom, as
        // off, without being rewritten. The first step up stores -39.5, which the monitor check
        // counts as audible.
        body->addWidget(stageDbSlider(QStringLiteral("Metrônomo"), StageDbScale{-40, 6, true}, o.click,
                                      field(&StageOutput::click), card));
        body->addWidget(stageDbSlider(QStringLiteral("Retorno do técnico"), StageDbScale{-40, 6, true}, o.ret,
                                      field(&StageOutput::ret), card));
    } else {
        body->addWidget(stageNote(QStringLiteral("Metrônomo e retorno do técnico ficam bloqueados nesta saída (só existem "
                                                 "em saída de MONITOR, nunca vão ao PA/FOH)."),
                                  card));
    }
    body->addWidget(eqSection(o, card));
    (void)field;
    return card;
}

// Builds the foldable EQ part of an output card: a header that opens and closes it, the EQ switch,
// and the sliders when the EQ is on.
QWidget* StageDeskScreen::eqSection(StageOutput& output, QWidget* parent) {
    // The index comes from the element's address, so output must be a reference into
    // config_.outputs. A copy would give a meaningless index.
    const int index = static_cast<int>(&output - config_.outputs.data());
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(6);
    auto* header = new QToolButton(box);
    // The text is fixed when the section is built, so switching the EQ needs the full refresh
    // below for the header to follow.
    const QString title = QStringLiteral("EQ DA SAÍDA ") +
                          (output.eq ? QStringLiteral("(ligado)") : QStringLiteral("(desligado)"));
    header->setText(title);
    header->setAccessibleName(title);
    header->setCheckable(true);
    header->setToolButtonStyle(Qt::ToolButtonTextOnly);
    header->setCursor(Qt::PointingHandCursor);
    header->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: transparent; border: none; font-size: 13px;"
                                         " font-weight: 700; padding: 0; text-align: left; }")
                              .arg(themeColours().mainText.name()));
    layout->addWidget(header, 0, Qt::AlignLeft);
    auto* content = new QWidget(box);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(6);
    contentLayout->addWidget(stageNote(QStringLiteral("Vale para todos os presets, só nesta saída (EQ global da saída). "
                                                      "Age no som da guitarra; o click não passa por ele."),
                                       content));
    contentLayout->addWidget(switchWithSubtitle(QStringLiteral("EQ ligado"), QString(), output.eq, themeColours().secondary,
                                                [this, index](bool on) {
                                                    config_.outputs[static_cast<size_t>(index)].eq = on;
                                                    apply(Refresh::all);
                                                },
                                                content));
    // With the EQ off the sliders are not built, yet the band values stay stored and come back
    // when it is switched on.
    if (output.eq) {
        const auto field = [this, index](double StageOutput::*member) {
            return [this, index, member](double v) {
                config_.outputs[static_cast<size_t>(index)].*member = v;
                apply(Refresh::values);
            };
        };
        // The two cut filters turn off at opposite ends, the low cut at its bottom and the high
        // cut at its top, and both store 0 Hz there. A stored 0 therefore means off, not a
        // position on the scale.
        contentLayout->addWidget(stageHzSlider(QStringLiteral("Corte de grave"), StageHzScale{20, 400, true, false},
                                               output.lc, field(&StageOutput::lc), content));
        contentLayout->addWidget(stageHzSlider(QStringLiteral("Corte de agudo"), StageHzScale{2000, 20000, false, true},
                                               output.hc, field(&StageOutput::hc), content));
        contentLayout->addWidget(stageDbSlider(QStringLiteral("Grave (120 Hz)"), StageDbScale{-12, 12, false}, output.lo,
                                               field(&StageOutput::lo), content));
        contentLayout->addWidget(stageDbSlider(QStringLiteral("Médio"), StageDbScale{-12, 12, false}, output.mid,
                                               field(&StageOutput::mid), content));
        // Neither end turns the band off; a mid gain of 0 dB is what leaves it flat.
        contentLayout->addWidget(stageHzSlider(QStringLiteral("Frequência do médio"), StageHzScale{200, 8000, false, false},
                                               output.midHz, field(&StageOutput::midHz), content));
        contentLayout->addWidget(stageDbSlider(QStringLiteral("Agudo (5 kHz)"), StageDbScale{-12, 12, false}, output.hi,
                                               field(&StageOutput::hi), content));
    }
    // Open while the EQ is on, so its sliders show; the header folds it either way.
    header->setChecked(output.eq);
    // Set by hand because the signal is connected afterwards, and an unchecked header that is told
    // to stay unchecked would send no signal anyway. From then on folding changes what is visible
    // and leaves the EQ setting alone.
    content->setVisible(output.eq);
    connect(header, &QToolButton::toggled, content, &QWidget::setVisible);
    layout->addWidget(content);
    return box;
}

QWidget* StageDeskScreen::addOutputButton() {
    QPushButton* add = button(QStringLiteral("Adicionar saída"), themeColours().secondary, column_);
    connect(add, &QPushButton::clicked, this, [this] {
        const auto channel = freeChannel();
        // With no free channel the click does nothing, so an output added here doesn't land on a
        // channel already in use.
        if (!channel) return;
        StageOutput o;
        o.ch = *channel;
        // A new output is one monitor channel with the guitar at 0 dB, while click and return stay
        // at their silent -60 until they are raised.
        o.n = 1;
        o.role = StageRole::monitor;
        // outputCard changes stereo to the L+R sum for a single channel when it builds the card,
        // so the choice shows the sum.
        o.mode = StageMode::stereo;
        config_.outputs.push_back(o);
        apply(Refresh::all);
    });
    return add;
}

// Lets the user pick the interface inputs that carry the engineer's signal. R depends on L: both
// handlers keep the rule that there is no R without an L.
QWidget* StageDeskScreen::returnCard() {
    auto* card = new StageCard(QStringLiteral("2. RETORNO / CLICK DO TÉCNICO"), QColor(), column_);
    QVBoxLayout* body = card->body();
    body->addWidget(stageNote(QStringLiteral("O técnico manda o click (ou a mixagem de monitor da banda) para uma entrada "
                                             "da sua interface. A TAVRIX leva esse sinal só para as saídas de MONITOR, "
                                             "nunca para o PA."),
                              card));
    // The first option stores -1, for no input. The others store the input counted from 0 and show
    // it counted from 1.
    std::vector<std::pair<QString, int>> inputs{{QStringLiteral("Nenhuma"), -1}};
    for (int c = 0; c < info_->inputChannels; ++c) inputs.push_back({QStringLiteral("Entrada ") + QString::number(c + 1), c});
    auto* row = flowRow();
    row->addWidget(stageChoice(QStringLiteral("Entrada (mono ou L)"), inputs, config_.returnInputL,
                               [this](int c) {
                                   config_.returnInputL = c;
                                   // Dropping L drops R as well. problemsFor counts on this, as it
                                   // looks at L alone to decide whether a return was chosen.
                                   if (c < 0) config_.returnInputR = -1;
                                   apply(Refresh::all);
                               },
                               card));
    row->addWidget(stageChoice(QStringLiteral("Entrada R (opcional)"), inputs, config_.returnInputR,
                               [this](int c) {
                                   // A pick for R while L is none is turned back to -1. The full
                                   // refresh lets the R choice show that instead of the option
                                   // just clicked.
                                   config_.returnInputR = config_.returnInputL < 0 ? -1 : c;
                                   apply(Refresh::all);
                               },
                               card));
    row->addStretch(1);
    body->addLayout(row);
    if (config_.returnInputL >= 0) {
        auto* meter = new StageMeterRow(QStringLiteral("Retorno"), [this] {
            // The return has a single peak reading, used here for both the level and the hold
            // mark, and it has no limiter mark.
            return StageMeterRow::Values{meters_.returnPeak(), meters_.returnPeak(), false};
        }, card);
        connect(this, &StageDeskScreen::metersChanged, meter, qOverload<>(&QWidget::update));
        body->addWidget(meter);
        if (info_->inputChannels <= 2) {
            body->addWidget(stageNote(QStringLiteral("Com 2 entradas: guitarra numa, retorno na outra. No modo Automático a "
                                                     "TAVRIX nunca escolhe a entrada do retorno como guitarra. Retorno de "
                                                     "linha/fone: use a entrada com Hi-Z DESLIGADO e o ganho baixo da "
                                                     "interface."),
                                      card));
        }
    }
    return card;
}

// Builds the metronome card. The tempo can change through the two step buttons, TAP and the
// slider, and the step buttons and slider all go through setBpm; the other controls write to
// config_ and call apply themselves.
QWidget* StageDeskScreen::clickCard() {
    auto* card = new StageCard(QStringLiteral("METRÔNOMO TAVRIX"), QColor(), column_);
    QVBoxLayout* body = card->body();
    body->addWidget(switchWithSubtitle(QStringLiteral("Metrônomo"),
                                       QStringLiteral("Toca só nas saídas de MONITOR com volume de metrônomo."),
                                       config_.clickOn, themeColours().secondary,
                                       [this](bool on) {
                                           config_.clickOn = on;
                                           // Raised together with the switch so that the engine
                                           // sees a new number in the same block and starts the
                                           // bar again. The bar choice below does the same.
                                           ++config_.clickGeneration;
                                           apply(Refresh::all);
                                       },
                                       card));
    auto* tempoRow = flowRow();
    auto* lights = new StageBeatLights([this] { return config_.beatsPerBar; },
                                       [this] {
                                           // -1 lights no beat: the click is off or the flash of
                                           // the last beat has run out. Otherwise it is the beat's
                                           // place in the bar.
                                           return config_.clickOn && meters_.beatFlash() > 0 ? meters_.beatInBar() : -1;
                                       },
                                       card);
    connect(this, &StageDeskScreen::metersChanged, lights, qOverload<>(&QWidget::update));
    tempoRow->addWidget(lights, 0, Qt::AlignVCenter);
    QPushButton* minus = button(QStringLiteral("−"), themeColours().mainText, card);
    minus->setAccessibleName(QStringLiteral("Menos 1 BPM"));
    // Reads the tempo at the time of the click, so repeated presses add up: from 120.5 two presses
    // ask for 119.5, then 118.5.
    connect(minus, &QPushButton::clicked, this, [this] { setBpm(config_.bpm - 1); });
    tempoRow->addWidget(minus);
    // The label takes its text from the stored tempo, not from the slider, so a tempo with a
    // fraction is shown with its decimal.
    tempoLabel_ = new QLabel(stageTempoText(config_.bpm), card);
    tempoLabel_->setObjectName(QStringLiteral("stageTempo"));
    tempoLabel_->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    tempoLabel_->setMinimumWidth(100);
    tempoLabel_->setAlignment(Qt::AlignCenter);
    tempoRow->addWidget(tempoLabel_);
    QPushButton* plus = button(QStringLiteral("+"), themeColours().mainText, card);
    plus->setAccessibleName(QStringLiteral("Mais 1 BPM"));
    connect(plus, &QPushButton::clicked, this, [this] { setBpm(config_.bpm + 1); });
    tempoRow->addWidget(plus);
    QPushButton* tapButton = button(QStringLiteral("TAP"), themeColours().primary, card);
    connect(tapButton, &QPushButton::clicked, this, [this] { tap(); });
    tempoRow->addWidget(tapButton);
    tempoRow->addStretch(1);
    body->addLayout(tempoRow);

    tempoSlider_ = new QSlider(Qt::Horizontal, card);
    tempoSlider_->setRange(30, 300);
    // Set before valueChanged is connected, so that building the card doesn't write the tempo
    // back. A stored 120.5 puts the slider at 121, and with the connection in place that rounded
    // value would go to setBpm. The clamp keeps a tempo outside 30 to 300 at the nearer end of the
    // slider.
    tempoSlider_->setValue(static_cast<int>(std::lround(std::clamp(config_.bpm, 30.0, 300.0))));
    tempoSlider_->setAccessibleName(QStringLiteral("Andamento"));
    tavrixGuardWheel(tempoSlider_);
    connect(tempoSlider_, &QSlider::valueChanged, this, [this](int v) { setBpm(v); });
    body->addWidget(tempoSlider_);

    auto* choices = flowRow();
    std::vector<std::pair<QString, int>> bars;
    for (int n : {2, 3, 4, 5, 6, 7, 8, 9, 12}) bars.push_back({QString::number(n) + QStringLiteral(" tempos"), n});
    choices->addWidget(stageChoice(QStringLiteral("Compasso"), bars, config_.beatsPerBar,
                                   [this](int n) {
                                       config_.beatsPerBar = n;
                                       ++config_.clickGeneration;
                                       apply(Refresh::all);
                                   },
                                   card));
    // The value is the number of equal parts in a beat: 1 for quarter notes, 2 for eighths, 3 for
    // triplets, 4 for sixteenths.
    choices->addWidget(stageChoice(QStringLiteral("Subdivisão"),
                                   {{QStringLiteral("Semínima"), 1},
                                    {QStringLiteral("Colcheia"), 2},
                                    {QStringLiteral("Tercina"), 3},
                                    {QStringLiteral("Semicolcheia"), 4}},
                                   config_.subdivision,
                                   [this](int n) {
                                       // The click generation stays as it is here, and for the
                                       // sound and accent too, so these changes don't ask the
                                       // engine to restart the bar.
                                       config_.subdivision = n;
                                       apply(Refresh::all);
                                   },
                                   card));
    choices->addWidget(stageChoice(QStringLiteral("Som"), {{QStringLiteral("Bipe"), 0}, {QStringLiteral("Madeira"), 1}},
                                   config_.sound,
                                   [this](int n) {
                                       config_.sound = n;
                                       apply(Refresh::all);
                                   },
                                   card));
    choices->addWidget(chip(QStringLiteral("Acento no tempo 1"), config_.accent,
                            [this](bool on) {
                                config_.accent = on;
                                apply(Refresh::values);
                            },
                            card),
                       0, Qt::AlignBottom);
    choices->addStretch(1);
    body->addLayout(choices);
    body->addWidget(stageNote(QStringLiteral("Não implementado ainda: BPM por música no setlist, sincronia travada com as "
                                             "faixas de playback (o playback toca em outra stream), MIDI Clock e sincronia "
                                             "por rede com outros aplicativos."),
                              card));
    return card;
}

// Offers three fixed trims for outputs in sum mode. Adding equal left and right signals doubles
// them, about +6 dB: 0.5 and 0.5 give 1.0, and -6 dB, a factor of about 0.501, brings that back to
// about 0.5.
QWidget* StageDeskScreen::sumCard() {
    auto* card = new StageCard(QStringLiteral("SOMA L+R (modo SOMA)"), QColor(), column_);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* group = new QButtonGroup(card);
    // A stored trim need not be one of the three, and then no segment is checked. Without
    // exclusivity a click doesn't uncheck the other segments, so the handler asks for a full
    // refresh to set them from config_.
    group->setExclusive(false);
    for (const auto& [text, value] : {std::pair{QStringLiteral("0 dB"), 0.0}, std::pair{QStringLiteral("-3 dB"), -3.0},
                                      std::pair{QStringLiteral("-6 dB"), -6.0}}) {
        QPushButton* segment = button(text, themeColours().primary, card);
        segment->setCheckable(true);
        // Exact comparison works because 0, -3 and -6 are exact as doubles; a stored -4.5 matches
        // none.
        segment->setChecked(config_.sumTrimDb == value);
        segment->setMinimumWidth(84);
        group->addButton(segment);
        // A copy for the handler, since value refers to an element of the temporary list that ends
        // with the loop.
        const double v = value;
        connect(segment, &QPushButton::clicked, this, [this, v] {
            config_.sumTrimDb = v;
            apply(Refresh::all);
        });
        row->addWidget(segment);
    }
    row->addStretch(1);
    card->body()->addLayout(row);
    card->body()->addWidget(stageNote(QStringLiteral("-6 dB mantém a guitarra seca no mesmo volume do estéreo. Com "
                                                     "reverb/delay estéreo a soma perde até ~1 dB (medido). 0 dB soma "
                                                     "direto: +6 dB, o teto de -1 dBFS segura os picos."),
                                      card));
    return card;
}

// Gathers what the user needs to judge the routing: meters, a warning when nothing would sound,
// the problem texts and wiring notes.
QWidget* StageDeskScreen::diagnosticsCard() {
    auto* card = new StageCard(QStringLiteral("6. AUDIO DIAGNOSTICS"), QColor(), column_);
    QVBoxLayout* body = card->body();
    // Shown with the Stage Desk off, for every metered channel. Output cards carry the meters of
    // the channels they route, so repeating them here would show the same channel twice.
    if (!config_.enabled) {
        for (int c = 0; c < meters_.channels(); ++c) {
            auto* meter = new StageMeterRow(QStringLiteral("Canal ") + QString::number(c + 1), [this, c] {
                if (c >= meters_.channels()) return StageMeterRow::Values{};
                // No limiter mark in this state, as the last value is fixed to false; the output
                // cards pass the real one.
                return StageMeterRow::Values{meters_.level(c), meters_.hold(c), false};
            }, card);
            connect(this, &StageDeskScreen::metersChanged, meter, qOverload<>(&QWidget::update));
            body->addWidget(meter);
        }
    }
    // This is the state that applySavedAfterStart refuses to send at start, but it can be reached
    // here by removing the last output.
    if (config_.enabled && config_.outputs.empty()) {
        body->addWidget(
            stageWarn(QStringLiteral("Nenhuma saída no Stage Desk: com ele ligado, a interface fica muda."), card));
    }
    problemsBox_ = new QWidget(card);
    auto* problemsLayout = new QVBoxLayout(problemsBox_);
    problemsLayout->setContentsMargins(0, 0, 0, 0);
    problemsLayout->setSpacing(6);
    body->addWidget(problemsBox_);
    // Called once the new box has its layout and its place in the card, so the call doesn't meet a
    // box left from an earlier build.
    refreshProblems();
    body->addWidget(stageNote(QStringLiteral("Medidores: pico digital de cada canal físico. \"TETO\" = o limite de -1 dBFS "
                                             "daquela saída agiu (o volume está alto demais para ela)."),
                              card));
    body->addWidget(stageNote(QStringLiteral("Antes do show: confira se a interface NÃO está misturando a entrada nas saídas "
                                             "(knob MIX todo no lado do computador/DAW, monitoração direta desligada). Cabo "
                                             "da saída balanceada: TRS ou XLR (P10 mono perde ~6 dB). Mesa: entrada de "
                                             "LINHA, não de microfone."),
                              card));
    body->addWidget(stageNote(QStringLiteral("Tom de teste por saída: não implementado."), card));
    return card;
}

// Sums up what is sounding where and gives a one-click way back to the normal output.
QWidget* StageDeskScreen::stageSafeCard() {
    auto* card = new StageCard(QStringLiteral("7. STAGE SAFE"), QColor(), column_);
    QVBoxLayout* body = card->body();
    body->addWidget(stageKeyValue(QStringLiteral("Interface ativa"), info_->outputName, card));
    QString inUse;
    if (config_.enabled) {
        QStringList parts;
        // Lists the outputs in their stored order, such as "1-2 PA / FOH" followed by "3-4
        // MONITOR". With the desk on and no outputs the line stays empty.
        for (const auto& o : config_.outputs) parts << channelLabel(o) + QLatin1Char(' ') + stageRoleName(o.role);
        inUse = parts.join(kDot);
    } else {
        inUse = QStringLiteral("saída normal (1 = L, 2 = R)");
    }
    body->addWidget(stageKeyValue(QStringLiteral("Saídas em uso"), inUse, card));
    body->addWidget(stageNote(QStringLiteral("Proteções ativas: teto de -1 dBFS por saída, rampas de volume, troca de "
                                             "roteamento sem estalo, reconexão automática se a interface cair (a "
                                             "configuração continua)."),
                              card));
    QPushButton* safe = button(QStringLiteral("Voltar à saída normal agora"), themeColours().primary, card);
    // Disabled when the desk is already off, as there is nothing to go back from.
    safe->setEnabled(config_.enabled);
    connect(safe, &QPushButton::clicked, this, [this] {
        // Clears the switch alone. Outputs, levels and click settings stay in the configuration,
        // so turning the desk on again brings back the same routing.
        config_.enabled = false;
        apply(Refresh::all);
    });
    body->addWidget(safe, 0, Qt::AlignLeft);
    return card;
}

}  // namespace tavrix
