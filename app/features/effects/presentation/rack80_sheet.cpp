/*
 * Builds the control panel of the Dero 80 rack and opens it in a sheet. The panel keeps no copy of
 * the settings: its handlers pass the new value and the engine to Rack80State, then call
 * changed(), which redraws the controls from Rack80State and notifies the owner. Since redrawing
 * sets the same controls that the user operates, refresh() silences those that would otherwise run
 * their handlers again.
 */
#include "features/effects/presentation/rack80_sheet.h"

#include "design_system/tavrix_theme.h"
#include "features/effects/application/rack80_state.h"
#include "design_system/tavrix_sheet.h"
#include "design_system/tavrix_wheel_guard.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tavrix {

namespace {

// Rounds because a product can fall just below the whole percent, which a plain cast would cut
// off. A mix above 1 reads over 100%: 2.0 gives "200%".
QString percentOf(double mix) { return QString::number(std::lround(mix * 100)) + QStringLiteral("%"); }

}  // namespace

Rack80Panel::Rack80Panel(EngineCallback engine, ChangeCallback changed, TavrixClockMs clock, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), changed_(std::move(changed)), clock_(std::move(clock)) {
    auto* layout = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    header->addWidget(tavrixSheetLabel(this, QStringLiteral("DERO 80"), TavrixTextRole::headlineMedium));
    header->addStretch(1);
    state_ = tavrixSheetLabel(this, QString(), TavrixTextRole::labelLarge);
    state_->setObjectName(QStringLiteral("rack80State"));
    header->addWidget(state_);
    onSwitch_ = new QCheckBox(this);
    onSwitch_->setObjectName(QStringLiteral("rack80On"));
    header->addWidget(onSwitch_);
    layout->addLayout(header);
    // toggled also fires when code changes the box, which is why refresh() blocks it. The handlers
    // here write this->changed() because the constructor's parameter of the same name hides the
    // method.
    connect(onSwitch_, &QCheckBox::toggled, this, [this](bool value) {
        Rack80State::setOn(engine_(), value);
        this->changed();
    });

    muteSwitch_ = new QCheckBox(
        QStringLiteral("Desligar delay, chorus e reverb da TAVRIX enquanto o Dero 80 estiver ligado"), this);
    muteSwitch_->setObjectName(QStringLiteral("rack80Mute"));
    layout->addWidget(muteSwitch_);
    layout->addWidget(tavrixSheetLabel(this,
                            QStringLiteral("Para comparar so o Dero 80. Desligando a chave, volta tudo como estava no "
                                           "preset."),
                            TavrixTextRole::bodyMedium));
    connect(muteSwitch_, &QCheckBox::toggled, this, [this](bool value) {
        Rack80State::setMute(engine_(), value);
        this->changed();
    });

    layout->addWidget(tavrixSheetLabel(this, QStringLiteral("PRESETS"), TavrixTextRole::labelLarge));
    const auto& infos = rack80PresetInfos();
    for (int i = 0; i < static_cast<int>(infos.size()); ++i) {
        // The name and the description go in through one arg() call, so a percent sign followed by
        // a digit in the name is not taken for a placeholder. The label counts from 1, while the
        // object name and the index sent on click count from 0.
        auto* tile = new QPushButton(QStringLiteral("%1. %2\n%3").arg(i + 1).arg(infos[static_cast<size_t>(i)].name,
                                                                        infos[static_cast<size_t>(i)].description),
                                     this);
        tile->setObjectName(QStringLiteral("rack80Preset%1").arg(i));
        tile->setCheckable(true);
        // clicked, unlike toggled, does not fire when code checks a tile, so refresh() can set the
        // tiles without blocking them. A click on the checked tile unchecks it in Qt; the redraw
        // that follows sets it to match Rack80State::preset again.
        connect(tile, &QPushButton::clicked, this, [this, i] {
            Rack80State::choosePreset(engine_(), i);
            this->changed();
        });
        presetTiles_.push_back(tile);
        layout->addWidget(tile);
    }

    auto* mixRow = new QHBoxLayout;
    mixRow->addWidget(tavrixSheetLabel(this, QStringLiteral("ADJUST (MIX)"), TavrixTextRole::labelLarge));
    mixSlider_ = new QSlider(Qt::Horizontal, this);
    mixSlider_->setObjectName(QStringLiteral("rack80Mix"));
    mixSlider_->setRange(0, 40);  // 0.05 per step
    tavrixGuardWheel(mixSlider_);
    mixRow->addWidget(mixSlider_, 1);
    mixValue_ = tavrixSheetLabel(this, QString(), TavrixTextRole::bodyLarge);
    mixValue_->setObjectName(QStringLiteral("rack80MixValue"));
    mixRow->addWidget(mixValue_);
    layout->addLayout(mixRow);
    connect(mixSlider_, &QSlider::valueChanged, this, [this](int step) {
        // The divisor must be a floating-point number: step 13 gives 0.65, where whole-number
        // division would give 0. The slider's full range is thus a mix of 0 to 2, and refresh()
        // multiplies by the same 20.
        Rack80State::setMix(engine_(), step / 20.0);
        this->changed();
    });

    auto* tempoRow = new QHBoxLayout;
    tempoRow->addWidget(tavrixSheetLabel(this, QStringLiteral("TEMPO"), TavrixTextRole::labelLarge));
    auto* minus = new QPushButton(QStringLiteral("−"), this);
    minus->setObjectName(QStringLiteral("rack80Minus"));
    tempo_ = tavrixSheetLabel(this, QString(), TavrixTextRole::bodyLarge);
    tempo_->setObjectName(QStringLiteral("rack80Tempo"));
    auto* plus = new QPushButton(QStringLiteral("+"), this);
    plus->setObjectName(QStringLiteral("rack80Plus"));
    auto* tapButton = new QPushButton(QStringLiteral("TAP"), this);
    tapButton->setObjectName(QStringLiteral("rack80Tap"));
    tempoRow->addWidget(minus);
    tempoRow->addWidget(tempo_);
    tempoRow->addWidget(plus);
    tempoRow->addWidget(tapButton);
    layout->addLayout(tempoRow);
    // Both step buttons start from the shared bpm, not from the label, which shows it rounded.
    connect(minus, &QPushButton::clicked, this, [this] {
        Rack80State::setTempo(engine_(), Rack80State::bpm - 1);
        this->changed();
    });
    connect(plus, &QPushButton::clicked, this, [this] {
        Rack80State::setTempo(engine_(), Rack80State::bpm + 1);
        this->changed();
    });
    connect(tapButton, &QPushButton::clicked, this, &Rack80Panel::tap);

    layout->addWidget(tavrixSheetLabel(this,
                            QStringLiteral("O tempo vale para os presets em batidas: Dotted 8ths, Tape Echo, Duck Lead, "
                                           "Ping-Pong e Ambient Hall."),
                            TavrixTextRole::bodyMedium));

    glideSwitch_ = new QCheckBox(QStringLiteral("Glide ao mudar o tempo (como o rack original)"), this);
    glideSwitch_->setObjectName(QStringLiteral("rack80Glide"));
    layout->addWidget(glideSwitch_);
    layout->addWidget(tavrixSheetLabel(this,
                            QStringLiteral("Ligado: o pitch das repeticoes desliza ao mudar o BPM. Desligado: troca sem "
                                           "\"piuuu\"."),
                            TavrixTextRole::bodyMedium));
    connect(glideSwitch_, &QCheckBox::toggled, this, [this](bool value) {
        Rack80State::setGlide(engine_(), value);
        this->changed();
    });

    auto* clear = new QPushButton(QStringLiteral("LIMPAR REPETICOES"), this);
    clear->setObjectName(QStringLiteral("rack80Clear"));
    clear->setProperty("raised", true);
    layout->addWidget(clear);
    // Does not go through changed(), so clearing neither redraws the panel nor notifies the owner.
    connect(clear, &QPushButton::clicked, this, [this] { Rack80State::clearRepeats(engine_()); });
    layout->addStretch(1);
    // The controls have no state or text of their own until this call. It bypasses changed(), so
    // opening the panel is not reported as a change.
    refresh();
}

// Redraws first, so the panel already shows the new state when the owner's callback runs. The
// callback may be empty.
void Rack80Panel::changed() {
    refresh();
    if (changed_) changed_();
}

// Only a tap that Rack80State reports as true notifies the owner; after any other the panel is
// just redrawn.
void Rack80Panel::tap() {
    if (Rack80State::tap(engine_(), clock_())) {
        changed();
    } else {
        refresh();
    }
}

void Rack80Panel::refresh() {
    // The blockers last until the function returns. Without them, the setters below would emit
    // toggled or valueChanged, and the handlers would send to the engine and notify the owner for
    // a mere redraw.
    const QSignalBlocker blockOn(onSwitch_);
    const QSignalBlocker blockMute(muteSwitch_);
    const QSignalBlocker blockMix(mixSlider_);
    const QSignalBlocker blockGlide(glideSwitch_);
    onSwitch_->setChecked(Rack80State::on);
    state_->setText(Rack80State::on ? QStringLiteral("LIGADO") : QStringLiteral("DESLIGADO"));
    muteSwitch_->setChecked(Rack80State::muteTavrixFx);
    for (int i = 0; i < static_cast<int>(presetTiles_.size()); ++i)
        presetTiles_[static_cast<size_t>(i)]->setChecked(i == Rack80State::preset);
    // Moves the slider to the nearest step while the label shows the real value: a mix of 0.33
    // gives 6.6, so step 7, beside "33%". As the slider is blocked, the stored mix stays 0.33 and
    // does not become 0.35.
    mixSlider_->setValue(static_cast<int>(std::lround(Rack80State::mix * 20.0)));
    mixValue_->setText(percentOf(Rack80State::mix));
    tempo_->setText(QString::number(std::lround(Rack80State::bpm)) + QStringLiteral(" BPM"));
    glideSwitch_->setChecked(Rack80State::glide);
}

// Leaves the panel's clock to the constructor's default. The closed callback goes to the sheet;
// the panel never sees it.
QDialog* showRack80Sheet(QWidget* parent, Rack80Panel::EngineCallback engine, Rack80Panel::ChangeCallback changed,
                         std::function<void()> closed) {
    return openTavrixSheet(parent, new Rack80Panel(std::move(engine), std::move(changed)), 0, std::move(closed));
}

}  // namespace tavrix
