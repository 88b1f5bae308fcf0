/*
 * Builds the Dero 80 sheet and ties its controls to Rack80State, whose static members hold the
 * values shown here. A control's handler passes the new value and the current engine to
 * Rack80State, then calls changed, which repaints the panel from that state and tells the owner.
 * The widgets keep no truth of their own: refresh writes the state back into them with their
 * signals blocked, so a repaint never counts as input. Clearing the repeats is the exception, as
 * it alters nothing the panel shows.
 */
#include "page_kit/rack80_sheet.h"

#include "design_system/tavrix_accessible_slider.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "features/effects/application/rack80_state.h"
#include "design_system/tavrix_sheet.h"
#include "design_system/tavrix_wheel_guard.h"
#include "page_kit/effect_sheet_style.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tavrix {

using namespace effect_sheet_detail;

namespace {

// Tiles per row of the preset grid; both the placing of the tiles and the column stretch depend on
// it.
constexpr int kPresetColumns = 3;

// Rounds instead of cutting off, because a decimal mix is rarely exact in binary: 0.29 * 100 comes
// out just below 29 and would otherwise show as 28%.
QString percentOf(double mix) { return QString::number(std::lround(mix * 100)) + QStringLiteral("%"); }

}  // namespace

// Creates the widgets from top to bottom, connects each one and ends with a refresh that fills in
// their values. `engine` must hold a callable, since the handlers call it without a check;
// `changed` may be empty. The engine is asked for at each use and not kept as a reference, so the
// panel follows along when the owner switches to another bridge.
Rack80Panel::Rack80Panel(EngineCallback engine, ChangeCallback changed, TavrixClockMs clock, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), changed_(std::move(changed)), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("rack80Panel"));
    QWidget* column = nullptr;
    auto* layout = addSheetColumn(this, QMargins(14, 0, 14, 4), 4, &column);
    // Fills in state_ and onSwitch_, so it has to come before the connection below, which uses the
    // switch.
    addSheetHeader(column, layout, QStringLiteral("DERO 80"), QStringLiteral("rack80State"), QStringLiteral("rack80On"),
                   &state_, &onSwitch_);
    // toggled also fires when code changes the check mark, not just on a click. That is why
    // refresh has to block this switch's signals.
    connect(onSwitch_, &QCheckBox::toggled, this, [this](bool value) {
        Rack80State::setOn(engine_(), value);
        // The `this->` is needed: inside the constructor the plain name `changed` means the
        // callback parameter, which has already been moved from, and not the method.
        this->changed();
    });

    muteSwitch_ = new QCheckBox(
        QStringLiteral("Desligar delay, chorus e reverb da TAVRIX enquanto o Dero 80 estiver ligado"), column);
    muteSwitch_->setObjectName(QStringLiteral("rack80Mute"));
    muteSwitch_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(muteSwitch_);
    layout->addWidget(tavrixSheetLabel(column,
                            QStringLiteral("Para comparar so o Dero 80. Desligando a chave, volta tudo como estava no "
                                           "preset."),
                            TavrixTextRole::bodyMedium));
    // Sends just the mute choice; the explanation under the switch is fixed text and doesn't
    // depend on the state.
    connect(muteSwitch_, &QCheckBox::toggled, this, [this](bool value) {
        Rack80State::setMute(engine_(), value);
        this->changed();
    });

    glideSwitch_ = new QCheckBox(QStringLiteral("Glide ao mudar o tempo (como o rack original)"), column);
    glideSwitch_->setObjectName(QStringLiteral("rack80Glide"));
    glideSwitch_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(glideSwitch_);
    layout->addWidget(tavrixSheetLabel(column,
                            QStringLiteral("Ligado: o pitch das repeticoes desliza ao mudar o BPM. Desligado: troca sem "
                                           "\"piuuu\"."),
                            TavrixTextRole::bodyMedium));
    connect(glideSwitch_, &QCheckBox::toggled, this, [this](bool value) {
        Rack80State::setGlide(engine_(), value);
        this->changed();
    });

    // Mix, tempo and the clear action on one line: the sheet fits a small window without scrolling.
    auto* controls = new QHBoxLayout;
    controls->setSpacing(10);
    auto* mixTitle = tavrixSheetLabel(column, QStringLiteral("ADJUST (MIX)"), TavrixTextRole::labelLarge);
    mixTitle->setWordWrap(false);
    controls->addWidget(mixTitle);
    mixSlider_ = new QSlider(Qt::Horizontal, column);
    mixSlider_->setObjectName(QStringLiteral("rack80Mix"));
    mixSlider_->setAccessibleName(QStringLiteral("ADJUST (MIX)"));
    // In the percent the page shows, so a screen reader reads what a player sees; a move lands on
    // the 5 % grid that the mix keeps.
    mixSlider_->setRange(0, 200);
    // Arrow keys move by one grid step of 5 and page keys by ten of them, so keyboard moves from a
    // grid value land on the grid without rounding. A drag can stop between two grid values and is
    // rounded in the handler below.
    mixSlider_->setSingleStep(5);
    mixSlider_->setPageStep(50);
    // The position already is the percentage, so the number to be read out is the position itself.
    tavrixReadSliderAs(mixSlider_, [](int step) { return static_cast<double>(step); });
    styleSlider(mixSlider_);
    tavrixGuardWheel(mixSlider_);
    controls->addWidget(mixSlider_, 1);
    mixValue_ = tavrixSheetLabel(column, QString(), TavrixTextRole::bodyLarge);
    mixValue_->setObjectName(QStringLiteral("rack80MixValue"));
    mixValue_->setWordWrap(false);
    // Reserves room for three digits, so the slider beside it doesn't change length while the
    // value goes from 5% to 100%.
    mixValue_->setMinimumWidth(QFontMetrics(mixValue_->font()).horizontalAdvance(QStringLiteral("100%")));
    controls->addWidget(mixValue_);
    // Rounds the position to the nearest 5 and turns it into a factor: 37 / 5.0 = 7.4, rounded to
    // 7, and 7 / 20.0 = 0.35. The far end, 200, gives 40 / 20.0 = 2.0. The repaint then moves the
    // handle from 37 to the position of the stored mix.
    connect(mixSlider_, &QSlider::valueChanged, this, [this](int step) {
        Rack80State::setMix(engine_(), std::lround(step / 5.0) / 20.0);
        this->changed();
    });

    controls->addSpacing(14);
    auto* tempoTitle = tavrixSheetLabel(column, QStringLiteral("TEMPO"), TavrixTextRole::labelLarge);
    tempoTitle->setWordWrap(false);
    controls->addWidget(tempoTitle);
    auto* minus = new QPushButton(QStringLiteral("−"), column);
    minus->setObjectName(QStringLiteral("rack80Minus"));
    minus->setAccessibleName(QStringLiteral("Menos 1 BPM"));
    tempo_ = tavrixSheetLabel(column, QString(), TavrixTextRole::bodyLarge);
    tempo_->setObjectName(QStringLiteral("rack80Tempo"));
    tempo_->setWordWrap(false);
    tempo_->setAlignment(Qt::AlignCenter);
    // Wide enough for a three-digit tempo plus a small margin, so the plus button stays under the
    // pointer while the number changes.
    tempo_->setMinimumWidth(QFontMetrics(tempo_->font()).horizontalAdvance(QStringLiteral("000 BPM")) + 8);
    auto* plus = new QPushButton(QStringLiteral("+"), column);
    plus->setObjectName(QStringLiteral("rack80Plus"));
    plus->setAccessibleName(QStringLiteral("Mais 1 BPM"));
    auto* tapButton = new QPushButton(QStringLiteral("TAP"), column);
    tapButton->setObjectName(QStringLiteral("rack80Tap"));
    for (QPushButton* b : {minus, plus, tapButton}) styleAction(b);
    controls->addWidget(minus);
    controls->addWidget(tempo_);
    controls->addWidget(plus);
    controls->addWidget(tapButton);
    // Counts from the stored tempo and not from the label, which shows a rounded number. The
    // repaint afterwards shows what Rack80State holds, whether or not it took the value as sent.
    connect(minus, &QPushButton::clicked, this, [this] {
        Rack80State::setTempo(engine_(), Rack80State::bpm - 1);
        this->changed();
    });
    connect(plus, &QPushButton::clicked, this, [this] {
        Rack80State::setTempo(engine_(), Rack80State::bpm + 1);
        this->changed();
    });
    // Goes straight to tap, which decides for itself whether there is a change to report; the
    // other tempo buttons report each click.
    connect(tapButton, &QPushButton::clicked, this, &Rack80Panel::tap);

    controls->addSpacing(14);
    auto* clear = new QPushButton(QStringLiteral("LIMPAR REPETICOES"), column);
    clear->setObjectName(QStringLiteral("rack80Clear"));
    styleAction(clear);
    controls->addWidget(clear);
    // An action without a stored value, so there is nothing to repaint and nothing to report to
    // the owner.
    connect(clear, &QPushButton::clicked, this, [this] { Rack80State::clearRepeats(engine_()); });
    layout->addLayout(controls);

    layout->addWidget(tavrixSheetLabel(column,
                            QStringLiteral("O tempo vale para os presets em batidas: Dotted 8ths, Tape Echo, Duck Lead, "
                                           "Ping-Pong e Ambient Hall."),
                            TavrixTextRole::bodyMedium));

    layout->addWidget(tavrixSheetLabel(column, QStringLiteral("PRESETS"), TavrixTextRole::labelLarge));
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    const auto& infos = rack80PresetInfos();
    // The loop index is the preset's number in Rack80State, counted from 0, while the tile's label
    // counts from 1: index 0 reads "1. ...". Reordering the preset list therefore changes which
    // preset a stored number means.
    for (int i = 0; i < static_cast<int>(infos.size()); ++i) {
        auto* tile = new EffectTile(QStringLiteral("%1. %2\n%3").arg(i + 1).arg(infos[static_cast<size_t>(i)].name,
                                                                      infos[static_cast<size_t>(i)].description),
                                    true, column);
        tile->setObjectName(QStringLiteral("rack80Preset%1").arg(i));
        // `i` is captured by value, so each tile keeps its own number after the loop has moved on.
        connect(tile, &QPushButton::clicked, this, [this, i] {
            Rack80State::choosePreset(engine_(), i);
            this->changed();
        });
        // The position in this vector must equal the preset number, because refresh compares the
        // two to find the current tile.
        presetTiles_.push_back(tile);
        // Fills the grid row by row: with three columns, index 4 goes to row 4 / 3 = 1 and column
        // 4 % 3 = 1, the middle of the second row.
        grid->addWidget(tile, i / kPresetColumns, i % kPresetColumns);
    }
    // Equal stretch keeps the columns the same width even when their descriptions differ in
    // length.
    for (int c = 0; c < kPresetColumns; ++c) grid->setColumnStretch(c, 1);
    layout->addLayout(grid);
    layout->addStretch(1);
    // Calls refresh and not changed, so opening the sheet isn't reported as a change. It has to
    // come last, since it writes to widgets created throughout the constructor.
    refresh();
}

// Repaints first, so the panel already shows the new state when the owner's callback runs.
void Rack80Panel::changed() {
    refresh();
    if (changed_) changed_();
}

// Hands the time of the tap to Rack80State, which returns whether to report it. When it returns
// false the panel is still repainted, but the owner hears nothing.
void Rack80Panel::tap() {
    if (Rack80State::tap(engine_(), clock_())) {
        changed();
    } else {
        refresh();
    }
}

// Copies the state into the widgets and may be called at any time after construction. The four
// blockers cover the controls that signal on a change of value; without them setChecked or
// setValue would run the handlers, which send to the engine and call refresh again. They let go at
// the end of the function. The tiles need none, because setChecked doesn't emit clicked.
void Rack80Panel::refresh() {
    const QSignalBlocker blockOn(onSwitch_);
    const QSignalBlocker blockMute(muteSwitch_);
    const QSignalBlocker blockMix(mixSlider_);
    const QSignalBlocker blockGlide(glideSwitch_);
    onSwitch_->setChecked(Rack80State::on);
    state_->setText(Rack80State::on ? QStringLiteral("LIGADO") : QStringLiteral("DESLIGADO"));
    state_->setStyleSheet(stateStyle(Rack80State::on));
    muteSwitch_->setChecked(Rack80State::muteTavrixFx);
    for (int i = 0; i < static_cast<int>(presetTiles_.size()); ++i) {
        QPushButton* tile = presetTiles_[static_cast<size_t>(i)];
        // Sets each tile afresh, so the previous choice is cleared in the same pass. A preset
        // number outside the list leaves no tile marked.
        tile->setChecked(i == Rack80State::preset);
        tile->setProperty("current", i == Rack80State::preset);
    }
    // The inverse of the slider's handler: a mix of 0.35 puts the handle at 35. Rounding matters
    // here for the same reason as in percentOf.
    mixSlider_->setValue(static_cast<int>(std::lround(Rack80State::mix * 100.0)));
    mixValue_->setText(percentOf(Rack80State::mix));
    // Gives the slider the same words as the label beside it, so what is read out and what is seen
    // come from one string.
    tavrixShowSliderText(mixSlider_, mixValue_->text());
    tempo_->setText(QString::number(std::lround(Rack80State::bpm)) + QStringLiteral(" BPM"));
    glideSwitch_->setChecked(Rack80State::glide);
}

// The panel is created without a parent and then handed to the sheet. It uses the default steady
// clock for tap times. The sheet has to exist before it can be placed, hence the order of the last
// two calls.
QDialog* showRack80Sheet(QWidget* parent, Rack80Panel::EngineCallback engine, Rack80Panel::ChangeCallback changed,
                         std::function<void()> closed) {
    auto* panel = new Rack80Panel(std::move(engine), std::move(changed));
    panel->setWindowTitle(QStringLiteral("DERO 80"));
    QDialog* sheet = openTavrixSheet(parent, panel, 0, std::move(closed));
    placeBottomSheet(sheet, panel, 0.9);
    return sheet;
}

}  // namespace tavrix
