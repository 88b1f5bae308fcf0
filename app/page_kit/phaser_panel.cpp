/*
 * Builds the phaser settings sheet and keeps it in step with its controller. A user's action on a
 * setting becomes an edit passed to controller_.update, and the controller's changed signal runs
 * refresh, which writes the settings back into the widgets. Signals that those writes would fire
 * are blocked, so a refresh does not come back as an edit. Sliders hold whole positions, so a
 * slider's handler and refresh must use matching scales. The constructor creates and connects the
 * widgets before its closing call to refresh, which needs them in place.
 */
#include "page_kit/phaser_panel.h"

#include "design_system/tavrix_accessible_slider.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "features/effects/application/tavrix_phaser_controller.h"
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
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavrix {

using namespace effect_sheet_detail;

namespace {

constexpr int kVoiceColumns = 3;

// Rounds to a whole percent, so the text is coarser than the slider: a depth of 0.457 sits at
// position 457 and reads 46%.
QString percent(double value) { return QString::number(std::lround(value * 100)) + QStringLiteral("%"); }

// The number a slider's value shows for its position, in the slider's steps of `per` to one.
std::function<double(int)> stepsOf(double per) {
    // The lambda holds its own copy of `per`, so it stays valid after stepsOf returns. With `per`
    // at 10, position 457 reads as 45.7 on a percent slider and -35 as -3.5 on the dB one.
    return [per](int position) { return position / per; };
}

int toSlider(double value, double scale, int min, int max) {
    // A setting beyond the slider's range pins the handle to the nearer end, while the text beside
    // it still shows the setting itself. A level of -3.5 dB at scale 10 becomes position -35.
    return std::clamp(static_cast<int>(std::lround(value * scale)), min, max);
}

}  // namespace

// The panel keeps a reference to the controller, so the controller must outlive it: the handlers
// and refresh all go through that reference.
PhaserPanel::PhaserPanel(TavrixPhaserController& controller, TavrixClockMs clock, QWidget* parent)
    : QWidget(parent), controller_(controller), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("phaserPanel"));
    QWidget* column = nullptr;
    auto* layout = addSheetColumn(this, QMargins(20, 4, 20, 12), 6, &column);
    addSheetHeader(column, layout, QStringLiteral("PHASER"), QStringLiteral("phaserState"), QStringLiteral("phaserOn"),
                   &state_, &onSwitch_);
    connect(onSwitch_, &QCheckBox::toggled, this,
            [this](bool value) { controller_.update([value](TavrixPhaserSettings& s) { s.on = value; }); });

    layout->addWidget(tavrixSheetLabel(column,
                            QStringLiteral("Fica depois do wah e antes do drive e do amp. Com o wah, dá o balanço do groove."),
                            TavrixTextRole::bodyMedium));

    layout->addSpacing(4);
    layout->addWidget(tavrixSheetLabel(column, QStringLiteral("VOZ"), TavrixTextRole::labelLarge));
    auto* voices = new QGridLayout;
    voices->setSpacing(6);
    int n = 0;
    for (const TavrixPhaserVoice& voice : tavrixPhaserVoices()) {
        auto* tile = new EffectTile(voice.title + QStringLiteral("\n") + voice.description, false, column);
        tile->setObjectName(QStringLiteral("phaserVoice_") + QString::fromLatin1(voice.id));
        // The click handler captures this copy by value because it runs long after the loop has
        // ended. The same id is the key in voiceTiles_, by which refresh finds the tile to check.
        const std::string id = voice.id;
        connect(tile, &QPushButton::clicked, this, [this, id] {
            // Loading the voice and switching on form one edit, so choosing a voice while the
            // phaser is off also turns it on, with no step between the two.
            controller_.update([&id](TavrixPhaserSettings& s) {
                s.loadVoice(id);
                s.on = true;
            });
        });
        voiceTiles_[id] = tile;
        // Tiles fill the rows from left to right: the fifth one, with n = 4, lands in row 1,
        // column 1.
        voices->addWidget(tile, n / kVoiceColumns, n % kVoiceColumns);
        ++n;
    }
    for (int c = 0; c < kVoiceColumns; ++c) voices->setColumnStretch(c, 1);
    layout->addLayout(voices);

    // The four main sliders two by two: the sheet fits a small window without scrolling.
    layout->addSpacing(4);
    auto* main = new QGridLayout;
    main->setHorizontalSpacing(28);
    main->setVerticalSpacing(6);
    // The rate slider is logarithmic, with 1000 steps for a factor of ten, so slow rates get as
    // much travel as fast ones. Position -1301 is about 0.05 Hz, 0 is 1 Hz, 301 is about 2 Hz and
    // 1000 is 10 Hz. The hint is empty here because refresh writes it from the current rate.
    rate_ = addSlider(column, main, 0, QStringLiteral("phaserRate"), QStringLiteral("VELOCIDADE"), -1301, 1000,
                      [](int v) { return std::pow(10.0, v / 1000.0); }, QString());
    connect(rate_.slider, &QSlider::valueChanged, this, [this](int v) {
        // Must stay the inverse of the log10 mapping in refresh, or the handle would jump away
        // from where the user put it.
        controller_.update([v](TavrixPhaserSettings& s) { s.rateHz = std::pow(10.0, v / 1000.0); });
    });
    // Two scales meet here: stepsOf(10) gives the number to read, in percent, while the handler
    // divides by 1000 to get the stored fraction. Position 250 reads as 25 and stores 0.25. Mix
    // and feedback work the same way, with feedback going down to -0.9.
    depth_ = addSlider(column, main, 1, QStringLiteral("phaserDepth"), QStringLiteral("PROFUNDIDADE"), 0, 1000, stepsOf(10),
                       QStringLiteral("quanto a varredura anda"));
    connect(depth_.slider, &QSlider::valueChanged, this,
            [this](int v) { controller_.update([v](TavrixPhaserSettings& s) { s.depth = v / 1000.0; }); });
    mix_ = addSlider(column, main, 2, QStringLiteral("phaserMix"), QStringLiteral("MIX"), 0, 1000, stepsOf(10),
                     QStringLiteral("50% = o pedal original (fendas mais fundas)"));
    connect(mix_.slider, &QSlider::valueChanged, this,
            [this](int v) { controller_.update([v](TavrixPhaserSettings& s) { s.mix = v / 1000.0; }); });
    feedback_ = addSlider(column, main, 3, QStringLiteral("phaserFeedback"), QStringLiteral("REALIMENTAÇÃO"), -900, 900,
                          stepsOf(10), QStringLiteral("0 = clássico; mais = som mais \"falado\""));
    connect(feedback_.slider, &QSlider::valueChanged, this,
            [this](int v) { controller_.update([v](TavrixPhaserSettings& s) { s.feedback = v / 1000.0; }); });
    main->setColumnStretch(0, 1);
    main->setColumnStretch(1, 1);
    layout->addLayout(main);

    layout->addSpacing(4);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* tapButton = new QPushButton(QStringLiteral("TAP"), column);
    tapButton->setObjectName(QStringLiteral("phaserTap"));
    connect(tapButton, &QPushButton::clicked, this, &PhaserPanel::tap);
    auto* restart = new QPushButton(QStringLiteral("RECOMEÇAR CICLO"), column);
    restart->setObjectName(QStringLiteral("phaserRestart"));
    connect(restart, &QPushButton::clicked, this, [this] { controller_.restartCycle(); });
    styleAction(tapButton);
    styleAction(restart);
    buttons->addWidget(tapButton);
    buttons->addWidget(restart);
    auto* tapNote = tavrixSheetLabel(column,
                                     QStringLiteral("TAP: bata no tempo (1 ciclo por batida). RECOMEÇAR: o ciclo começa "
                                                    "junto com a música."),
                                     TavrixTextRole::bodyMedium);
    buttons->addWidget(tapNote, 1, Qt::AlignVCenter);
    layout->addLayout(buttons);

    layout->addSpacing(4);
    auto* fineRow = new QHBoxLayout;
    fineRow->setSpacing(12);
    fineToggle_ = new QToolButton(column);
    fineToggle_->setObjectName(QStringLiteral("phaserFineToggle"));
    fineToggle_->setText(QStringLiteral("AJUSTE FINO"));
    fineToggle_->setAccessibleName(QStringLiteral("AJUSTE FINO"));
    fineToggle_->setCheckable(true);
    styleToggle(fineToggle_);
    fineRow->addWidget(fineToggle_);
    fineRow->addWidget(
        tavrixSheetLabel(column, QStringLiteral("a voz escolhida carrega estes valores; dá para mexer depois"), TavrixTextRole::bodyMedium),
        1, Qt::AlignVCenter);
    layout->addLayout(fineRow);
    fine_ = new QWidget(column);
    fine_->setObjectName(QStringLiteral("phaserFine"));
    fine_->setVisible(false);
    // The toggle starts unchecked and the section hidden, so the two agree from the start. Since
    // refresh also fills the hidden controls, the section opens on current values.
    connect(fineToggle_, &QToolButton::toggled, fine_, &QWidget::setVisible);
    auto* fine = new QVBoxLayout(fine_);
    fine->setContentsMargins(0, 6, 0, 0);
    fine->setSpacing(6);
    layout->addWidget(fine_);

    fine->addWidget(tavrixSheetLabel(fine_, QStringLiteral("ESTÁGIOS"), TavrixTextRole::labelLarge));
    auto* stages = new QHBoxLayout;
    for (int n : {2, 4, 6, 8}) {
        auto* chip = new QPushButton(QString::number(n), fine_);
        chip->setObjectName(QStringLiteral("phaserStages%1").arg(n));
        chip->setCheckable(true);
        styleChip(chip);
        // The clicked signal fires for a press but not for setChecked, so refresh can set the
        // chips without a blocker. The chips are in no exclusive group: a press toggles just the
        // chip pressed, and refresh then sets the whole row from the stored count.
        connect(chip, &QPushButton::clicked, this,
                [this, n] { controller_.update([n](TavrixPhaserSettings& s) { s.stages = n; }); });
        stageChips_[n] = chip;
        stages->addWidget(chip);
    }
    stages->addStretch(1);
    fine->addLayout(stages);
    fine->addWidget(tavrixSheetLabel(fine_, QStringLiteral("cada 2 estágios = uma fenda; 4 é o clássico"), TavrixTextRole::bodyMedium));

    fine->addWidget(tavrixSheetLabel(fine_, QStringLiteral("ONDA"), TavrixTextRole::labelLarge));
    auto* wave = new QHBoxLayout;
    sineChip_ = new QPushButton(QStringLiteral("SENOIDAL"), fine_);
    sineChip_->setObjectName(QStringLiteral("phaserSine"));
    triangleChip_ = new QPushButton(QStringLiteral("TRIANGULAR"), fine_);
    triangleChip_->setObjectName(QStringLiteral("phaserTriangle"));
    for (auto* chip : {sineChip_, triangleChip_}) {
        chip->setCheckable(true);
        styleChip(chip);
        wave->addWidget(chip);
    }
    wave->addStretch(1);
    connect(sineChip_, &QPushButton::clicked, this,
            [this] { controller_.update([](TavrixPhaserSettings& s) { s.triangle = false; }); });
    connect(triangleChip_, &QPushButton::clicked, this,
            [this] { controller_.update([](TavrixPhaserSettings& s) { s.triangle = true; }); });
    fine->addLayout(wave);

    auto* sweep = new QGridLayout;
    sweep->setHorizontalSpacing(28);
    sweep->setVerticalSpacing(6);
    minimum_ = addSlider(fine_, sweep, 0, QStringLiteral("phaserMinHz"), QStringLiteral("MÍNIMA"), 50, 2000, stepsOf(1),
                         QStringLiteral("início da varredura"));
    connect(minimum_.slider, &QSlider::valueChanged, this,
            [this](int v) { controller_.update([v](TavrixPhaserSettings& s) { s.minHz = v; }); });
    maximum_ = addSlider(fine_, sweep, 1, QStringLiteral("phaserMaxHz"), QStringLiteral("MÁXIMA"), 200, 8000, stepsOf(1),
                         QStringLiteral("fim da varredura"));
    connect(maximum_.slider, &QSlider::valueChanged, this, [this](int v) {
        // A position below 1.5 times the current minimum is stored as that product: with minHz at
        // 400, dragging to 500 stores 600, and refresh moves the handle there.
        controller_.update([v](TavrixPhaserSettings& s) { s.maxHz = std::max(static_cast<double>(v), s.minHz * 1.5); });
    });
    sweep->setColumnStretch(0, 1);
    sweep->setColumnStretch(1, 1);
    fine->addLayout(sweep);

    colorSwitch_ = new QCheckBox(QStringLiteral("COR: corpo nos médios e agudo macio"), fine_);
    colorSwitch_->setObjectName(QStringLiteral("phaserColor"));
    colorSwitch_->setCursor(Qt::PointingHandCursor);
    connect(colorSwitch_, &QCheckBox::toggled, this,
            [this](bool value) { controller_.update([value](TavrixPhaserSettings& s) { s.color = value; }); });
    fine->addWidget(colorSwitch_);
    fine->addWidget(tavrixSheetLabel(fine_, QStringLiteral("+1,5 dB em 500 Hz e -1 dB acima de 6 kHz depois do phaser"),
                          TavrixTextRole::bodyMedium));

    auto* levelGrid = new QGridLayout;
    levelGrid->setHorizontalSpacing(28);
    level_ = addSlider(fine_, levelGrid, 0, QStringLiteral("phaserLevel"), QStringLiteral("NÍVEL"), -120, 120, stepsOf(10),
                       QStringLiteral("cada voz já vem compensada"));
    // Positions are tenths of a dB, so the range of -120 to 120 covers -12.0 to +12.0 dB.
    connect(level_.slider, &QSlider::valueChanged, this,
            [this](int v) { controller_.update([v](TavrixPhaserSettings& s) { s.levelDb = v / 10.0; }); });
    levelGrid->setColumnStretch(0, 1);
    // The second column stays empty but takes an equal share of the width, which keeps this slider
    // as wide as those in the grids above.
    levelGrid->setColumnStretch(1, 1);
    fine->addLayout(levelGrid);

    auto* reset = new QPushButton(QStringLiteral("VOLTAR AOS VALORES DA VOZ"), fine_);
    reset->setObjectName(QStringLiteral("phaserVoiceReset"));
    reset->setFlat(true);
    reset->setStyleSheet(tavrixAccentTextButtonStyle(kAmber));
    // Reloads the voice already chosen. Unlike a press on a voice tile, this handler does not
    // itself set `on`.
    connect(reset, &QPushButton::clicked, this, [this] {
        controller_.update([](TavrixPhaserSettings& s) { s.loadVoice(s.voice); });
    });
    fine->addWidget(reset, 0, Qt::AlignLeft);
    layout->addStretch(1);

    connect(&controller_, &TavrixPhaserController::changed, this, &PhaserPanel::refresh);
    // The first fill has to come last, because refresh dereferences the widget pointers and walks
    // the maps set up above.
    refresh();
}

// Adds a title, slider and value text on one line with a hint below, and returns pointers to them
// for the caller to connect and for refresh to fill. The value text stays empty until then. Object
// names derive from `name`: phaserRate also gives phaserRateValue and phaserRateHint.
PhaserPanel::SliderRow PhaserPanel::addSlider(QWidget* host, QGridLayout* grid, int cell, const QString& name,
                                              const QString& title, int min, int max,
                                              std::function<double(int)> numberAt, const QString& hint) {
    SliderRow row;
    auto* box = new QVBoxLayout;
    box->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    auto* label = tavrixSheetLabel(host, title, TavrixTextRole::labelLarge);
    label->setWordWrap(false);
    line->addWidget(label);
    row.slider = new QSlider(Qt::Horizontal, host);
    row.slider->setObjectName(name);
    row.slider->setAccessibleName(title);
    // Setting the range can move the slider and emit valueChanged: a range of 50 to 2000 lifts the
    // initial 0 to 50. The constructor connects its handlers after addSlider returns, so this move
    // does not reach the settings.
    row.slider->setRange(min, max);
    tavrixReadSliderAs(row.slider, std::move(numberAt));
    styleSlider(row.slider);
    tavrixGuardWheel(row.slider);
    line->addWidget(row.slider, 1);
    row.value = tavrixSheetLabel(host, QString(), TavrixTextRole::bodyLarge);
    row.value->setObjectName(name + QStringLiteral("Value"));
    row.value->setWordWrap(false);
    row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Reserves the width of this sample, so shorter texts do not make the slider beside them
    // change length as the value moves.
    row.value->setMinimumWidth(QFontMetrics(row.value->font()).horizontalAdvance(QStringLiteral("-00.0 dB")));
    line->addWidget(row.value);
    box->addLayout(line);
    row.hint = tavrixSheetLabel(host, hint, TavrixTextRole::bodyMedium);
    row.hint->setObjectName(name + QStringLiteral("Hint"));
    box->addWidget(row.hint);
    // Two cells share a row: cell 3 goes to row 1, column 1.
    grid->addLayout(box, cell / 2, cell % 2, Qt::AlignTop);
    return row;
}

void PhaserPanel::tap() {
    if (const auto interval = taps_.tap(clock_())) {
        // One cycle per beat: an interval of 500 ms gives 1000 / 500 = 2 Hz. The clamp keeps the
        // result within the rate slider's limits, so 30 s between taps, or 0.033 Hz, becomes 0.05
        // Hz. When the tap yields no interval, the rate stays as it was.
        const double rate = std::clamp(1000.0 / *interval, 0.05, 10.0);
        controller_.update([rate](TavrixPhaserSettings& s) { s.rateHz = rate; });
    }
    refresh();
}

void PhaserPanel::refresh() {
    const TavrixPhaserSettings& s = controller_.settings();
    // This blocker lasts until refresh returns. Without it, a setChecked that changes the state
    // would emit toggled and send an edit to the controller from inside the refresh.
    const QSignalBlocker blockOn(onSwitch_);
    onSwitch_->setChecked(s.on);
    state_->setText(s.on ? QStringLiteral("LIGADO") : QStringLiteral("DESLIGADO"));
    state_->setStyleSheet(stateStyle(s.on));
    for (auto& [id, tile] : voiceTiles_) tile->setChecked(id == s.voice);

    auto set = [](SliderRow& row, int value, const QString& text) {
        // Positions are rounded, so letting setValue reach the handler would replace the exact
        // setting. A rate of 0.7 Hz sits at position -155, which converts back to about 0.6998 Hz.
        const QSignalBlocker block(row.slider);
        row.slider->setValue(value);
        row.value->setText(text);
        tavrixShowSliderText(row.slider, text);
    };
    set(rate_, toSlider(std::log10(std::clamp(s.rateHz, 0.05, 10.0)), 1000, -1301, 1000),
        QString::number(s.rateHz, 'f', s.rateHz >= 1 ? 1 : 2) + QStringLiteral(" Hz"));
    // The hint uses the stored rate and not the slider's position: 0.5 Hz reads as 30 cycles per
    // minute.
    rate_.hint->setText(QString::number(std::lround(s.rateHz * 60)) + QStringLiteral(" ciclos por minuto"));
    set(depth_, toSlider(s.depth, 1000, 0, 1000), percent(s.depth));
    set(mix_, toSlider(s.mix, 1000, 0, 1000), percent(s.mix));
    set(feedback_, toSlider(s.feedback, 1000, -900, 900), percent(s.feedback));
    set(minimum_, toSlider(s.minHz, 1, 50, 2000), QString::number(std::lround(s.minHz)) + QStringLiteral(" Hz"));
    set(maximum_, toSlider(s.maxHz, 1, 200, 8000), QString::number(std::lround(s.maxHz)) + QStringLiteral(" Hz"));
    set(level_, toSlider(s.levelDb, 10, -120, 120),
        (s.levelDb >= 0 ? QStringLiteral("+") : QString()) + QString::number(s.levelDb, 'f', 1) + QStringLiteral(" dB"));
    // If the stored count is not 2, 4, 6 or 8, no chip ends up checked.
    for (auto& [n, chip] : stageChips_) chip->setChecked(n == s.stages);
    // Both chips follow the one `triangle` flag, so after a refresh exactly one of them is
    // checked.
    sineChip_->setChecked(!s.triangle);
    triangleChip_->setChecked(s.triangle);
    const QSignalBlocker blockColor(colorSwitch_);
    colorSwitch_->setChecked(s.color);
}

// Puts a new panel in a sheet and returns the dialog. No clock is passed, so tap tempo runs on the
// constructor's default one. `closed` is handed on to openTavrixSheet and not called here.
QDialog* showPhaserSheet(QWidget* parent, TavrixPhaserController& controller, std::function<void()> closed) {
    auto* panel = new PhaserPanel(controller);
    panel->setWindowTitle(QStringLiteral("PHASER"));
    QDialog* sheet = openTavrixSheet(parent, panel, 0.9, std::move(closed));
    // A bottom sheet, the page header above it in sight.
    placeTavrixBottomSheet(sheet, sheet->width(), sheet->height());
    return sheet;
}

}  // namespace tavrix
