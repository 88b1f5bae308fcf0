/*
 * Describes the editor's parameter rows as one table and turns record values into slider positions
 * and back. For display, liveSetupShownValue converts a record field to the row's own unit and
 * range, and liveSetupSliderPosition maps that to a step. A moved slider goes the other way,
 * through liveSetupSliderValue and then liveSetupStoredValue. The two row widgets at the end only
 * show values and emit signals; they do not write to the record.
 */
#include "features/rig_setup/presentation/live_setup_rows.h"

#include "design_system/tavrix_accessible_slider.h"
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_wheel_guard.h"
#include "features/presets/domain/tavrix_amp_gain_range.h"
#include "features/rig_setup/presentation/live_setup_chain.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

using F = TavrixPresetFields;
using K = LiveSetupRowKind;
using N = TavrixNodeId;
constexpr TavrixTaper lin = TavrixTaper::linear;
constexpr TavrixTaper lg = TavrixTaper::log;

// One bit per voicing, so a row can name several in a single mask. It relies on the enum's values
// being small enough to shift an unsigned by.
constexpr unsigned voicing(TavrixDriveModelId v) { return 1u << static_cast<unsigned>(v); }
// Shares no voicing with kClip. TIGHT and CLIP edit the same field, and the separate masks keep
// them from appearing together.
constexpr unsigned kTight = voicing(TavrixDriveModelId::tsPro) | voicing(TavrixDriveModelId::modernLead);
constexpr unsigned kClip = voicing(TavrixDriveModelId::santo);
constexpr unsigned kMore =
    voicing(TavrixDriveModelId::vexlo) | voicing(TavrixDriveModelId::modernLead) | voicing(TavrixDriveModelId::santo);

// Fixed widths for label and value make the sliders of all rows start and end at the same place.
constexpr int kLabelColumn = 150;
constexpr int kValueColumn = 96;

}  // namespace

// Built on the first call and kept for the whole run, so references to its entries stay valid.
const std::vector<LiveSetupRowSpec>& liveSetupRows() {
    // Limits are in the unit the slider shows, not always the record's: the delay's HIGH CUT runs
    // from 0.5 to 12 kHz while its field holds 500 to 12000 Hz, and the amplifier's GAIN is a knob
    // from 0 to 10 over a field in dB. A row without a mask is shown for every voicing.
    static const std::vector<LiveSetupRowSpec> rows = {
        {N::inputGain, "GAIN", "dB", -24, 24, lin, &F::inputGainDb, 0},
        {N::noiseGate, "THRESHOLD", "dB", -60, 0, lin, &F::noiseGateThresholdDb, 0},
        {N::noiseGate, "ATTACK", "ms", 10, 250, lg, &F::noiseGateAttackMs, 1},
        {N::noiseGate, "RELEASE", "ms", 30, 1500, lg, &F::noiseGateReleaseMs, 2},
        {N::compressor, "THRESHOLD", "dB", -60, -10, lin, &F::compressorThresholdDb, 0},
        {N::compressor, "RATIO", ":1", 1, 20, TavrixTaper::ratio, &F::compressorRatio, 1},
        {N::compressor, "ATTACK", "ms", 0.1, 100, lg, &F::compressorAttackMs, 2},
        {N::compressor, "RELEASE", "ms", 5, 1000, lg, &F::compressorReleaseMs, 3},
        {N::compressor, "MAKEUP GAIN", "dB", -12, 24, lin, &F::compressorMakeupGainDb, 4},
        {N::overdrive, "DRIVE", "", 1, 15, lin, &F::overdriveDrive, 0},
        {N::overdrive, "OUTPUT LEVEL", "", 0, 1, lin, &F::overdriveOutputLevel, 1},
        {N::overdrive, "TONE", "", 0, 1, lin, &F::overdriveTone, 2},
        {N::overdrive, "BASS", "dB", -12, 12, lin, &F::overdriveBassDb, 7},
        {N::overdrive, "MID", "dB", -12, 12, lin, &F::overdriveMidDb, 8},
        {N::overdrive, "TREBLE", "dB", -12, 12, lin, &F::overdriveTrebleDb, 9},
        {N::overdrive, "PRESENCE", "", 0, 1, lin, &F::overdrivePresence, 3},
        {N::overdrive, "TIGHT", "", 0, 1, lin, &F::overdriveTight, 5, K::plain, kTight},
        {N::overdrive, "CLIP", "", 0, 1, lin, &F::overdriveTight, 5, K::clipSwitch, kClip},
        {N::overdrive, "MORE", "", 0, 1, lin, &F::overdriveMore, 6, K::plain, kMore},
        {N::amplifier, "GAIN", "", 0, 10, lin, &F::ampPreampGainDb, 6, K::ampGainKnob},
        {N::amplifier, "OUTPUT LEVEL", "", 0, 1, lin, &F::ampOutputLevel, 1},
        {N::amplifier, "BASS", "dB", -12, 12, lin, &F::ampBassDb, 2},
        {N::amplifier, "MID", "dB", -12, 12, lin, &F::ampMidDb, 3},
        {N::amplifier, "TREBLE", "dB", -12, 12, lin, &F::ampTrebleDb, 4},
        {N::eq, "LOW", "dB", -12, 12, lin, &F::eqLowDb, 0},
        {N::eq, "MID", "dB", -12, 12, lin, &F::eqMidDb, 1},
        {N::eq, "HIGH", "dB", -12, 12, lin, &F::eqHighDb, 2},
        {N::delay, "TIME", "ms", 1, 2000, lin, &F::delayTimeMs, 0},
        {N::delay, "FEEDBACK", "%", 0, 98, lin, &F::delayFeedbackPercent, 1},
        {N::delay, "MIX", "%", 0, 100, lin, &F::delayMixPercent, 2},
        {N::delay, "LEVEL", "dB", -24, 12, lin, &F::delayLevelDb, 3},
        {N::delay, "LOW CUT", "Hz", 30, 2000, lg, &F::delayFeedbackLowCutHz, 5},
        {N::delay, "HIGH CUT", "kHz", 0.5, 12, lg, &F::delayFeedbackHighCutHz, 4, K::kiloHertz},
        {N::chorus, "RATE", "Hz", 0.05, 8, lin, &F::chorusRateHz, 0},
        {N::chorus, "DEPTH", "%", 0, 100, lin, &F::chorusDepthPercent, 1},
        {N::chorus, "MIX", "%", 0, 100, lin, &F::chorusMixPercent, 2},
        {N::chorus, "LEVEL", "dB", -24, 12, lin, &F::chorusLevelDb, 3},
        {N::chorus, "STEREO WIDTH", "%", 0, 100, lin, &F::chorusStereoWidthPercent, 4},
        {N::reverb, "DECAY", "ms", 200, 8000, lin, &F::reverbDecayMs, 0},
        {N::reverb, "PRE-DELAY", "ms", 0, 100, lin, &F::reverbPreDelayMs, 1},
        {N::reverb, "MIX", "%", 0, 100, lin, &F::reverbMixPercent, 2},
        {N::reverb, "LEVEL", "dB", -24, 12, lin, &F::reverbLevelDb, 3},
        {N::reverb, "DAMPING", "%", 0, 100, lin, &F::reverbDampingPercent, 4},
        {N::reverb, "LOW CUT", "Hz", 20, 1000, lg, &F::reverbLowCutHz, 6},
        {N::reverb, "HIGH CUT", "kHz", 1, 20, lg, &F::reverbHighCutHz, 5, K::kiloHertz},
    };
    return rows;
}

// The node's numeric value is the index, so the titles must stay in the enum's order and a new
// node needs its title at the same place.
QString liveSetupCardTitle(TavrixNodeId node) {
    static const char* const titles[] = {"INPUT", "NOISE GATE", "COMPRESSOR", "OVERDRIVE", "AMPLIFIER",
                                         "CABINET", "EQ", "DELAY", "CHORUS", "REVERB"};
    return QString::fromLatin1(titles[static_cast<int>(node)]);
}

// Indexed like the card titles and bound to the same order.
QString liveSetupNodeName(TavrixNodeId node) {
    static const char* const names[] = {"INPUTGAIN", "NOISEGATE", "COMPRESSOR", "OVERDRIVE", "AMPLIFIER",
                                        "CABINET",   "EQ",        "DELAY",      "CHORUS",    "REVERB"};
    return QString::fromLatin1(names[static_cast<int>(node)]);
}

// Takes a plain number and so checks it first: 4 gives "AMP", while -1 or 10 gives "?". The limit
// of 9 has to grow with the table.
QString liveSetupChipLabel(int nodeValue) {
    static const char* const labels[] = {"IN", "GATE", "COMP", "DRIVE", "AMP", "CAB", "EQ", "DELAY", "CHORUS", "REVERB"};
    if (nodeValue < 0 || nodeValue > 9) return QStringLiteral("?");
    return QString::fromLatin1(labels[nodeValue]);
}

// A mask of 0 means no restriction; otherwise the voicing's bit must be set. With kTight, tsPro
// passes and santo does not.
bool liveSetupRowShown(const LiveSetupRowSpec& row, TavrixDriveModelId voicing) {
    return row.voicings == 0 || (row.voicings & (1u << static_cast<unsigned>(voicing))) != 0;
}

QString liveSetupRowLabel(const LiveSetupRowSpec& row, TavrixDriveModelId voicing) {
    // The row is recognised by the field it edits, not by its label, so renaming MORE in the table
    // does not break this.
    if (row.field == &TavrixPresetFields::overdriveMore && voicing == TavrixDriveModelId::santo) {
        return QStringLiteral("BOOST");
    }
    return QString::fromLatin1(row.label);
}

// The result is always inside the row's limits, even if the record is not: a delay high cut of
// 15000 Hz becomes 15 and is shown as 12. The record itself is left untouched.
double liveSetupShownValue(const LiveSetupRowSpec& row, const TavrixPresetFields& values) {
    const double field = values.*row.field;
    double v = field;
    switch (row.kind) {
        case K::kiloHertz: v = field / 1000.0; break;
        // The knob's scale depends on the amp model, so the same dB value can sit elsewhere on the
        // knob after a model change.
        case K::ampGainKnob: v = TavrixAmpGainRange::forModel(values.namModel).knobOf(field); break;
        // Returns early because it can only be 0 or 1; a NaN fails the comparison and reads as
        // off.
        case K::clipSwitch: return field >= 0.5 ? 1.0 : 0.0;
        case K::plain: break;
    }
    // std::clamp would let a NaN through, since its comparisons are all false, and no slider
    // position could be worked out from it.
    if (std::isnan(v)) return row.min;
    return std::clamp(v, row.min, row.max);
}

// Inverse of liveSetupShownValue: 6 on a kHz row is stored as 6000. `values` must hold the amp
// model in use, as it selects the knob's scale. Nothing is clamped here, because slider values are
// already within the row's limits.
double liveSetupStoredValue(const LiveSetupRowSpec& row, double sliderValue, const TavrixPresetFields& values) {
    switch (row.kind) {
        case K::kiloHertz: return sliderValue * 1000.0;
        case K::ampGainKnob: return TavrixAmpGainRange::forModel(values.namModel).dbOf(sliderValue);
        case K::clipSwitch: return sliderValue >= 0.5 ? 1.0 : 0.0;
        case K::plain: break;
    }
    return sliderValue;
}

// On a linear row from -24 to 24, the value 12 gives (12 + 24) / 48 = 0.75, so the handle stands
// at three quarters of the steps. Other tapers get their share from tavrixTaperPos. A linear row
// whose limits are equal gives 0 instead of dividing by zero.
int liveSetupSliderPosition(const LiveSetupRowSpec& row, double sliderValue) {
    const double v = std::clamp(sliderValue, row.min, row.max);
    const double position = row.taper == TavrixTaper::linear
                                ? (row.max > row.min ? (v - row.min) / (row.max - row.min) : 0.0)
                                : tavrixTaperPos(row.taper, v, row.min, row.max);
    return std::clamp(static_cast<int>(std::lround(position * kLiveSetupSliderSteps)), 0, kLiveSetupSliderSteps);
}

double liveSetupSliderValue(const LiveSetupRowSpec& row, int position) {
    // Both ends return the limits themselves, so rounding in the taper cannot keep a slider from
    // reaching its exact minimum or maximum.
    if (position <= 0) return row.min;
    if (position >= kLiveSetupSliderSteps) return row.max;
    const double p = static_cast<double>(position) / kLiveSetupSliderSteps;
    if (row.taper == TavrixTaper::linear) return row.min + (row.max - row.min) * p;
    return tavrixTaperValue(row.taper, p, row.min, row.max);
}

QString liveSetupValueText(double value, const QString& unit) {
    // Two decimals below 10 and one from there on, judged by size without sign: 2.5 gives "2.50",
    // -24 gives "-24.0". The unit follows without a space.
    return QString::number(value, 'f', std::fabs(value) >= 10.0 ? 1 : 2) + unit;
}

LiveSetupSliderRow::LiveSetupSliderRow(const LiveSetupRowSpec& spec, const QColor& accent, QWidget* parent)
    : QWidget(parent), spec_(spec) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    label_ = new QLabel(this);
    TavrixTheme::setTextRole(label_, TavrixTextRole::bodyMedium);
    label_->setFixedWidth(kLabelColumn);
    row->addWidget(label_);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, kLiveSetupSliderSteps);
    // Assistive technology gets the parameter's value instead of the bare step number.
    tavrixReadSliderAs(slider_, [this](int position) { return liveSetupSliderValue(spec_, position); });
    tavrixGuardWheel(slider_);
    slider_->setPageStep(50);
    slider_->setMinimumHeight(28);
    tavrixStyleSlider(slider_, accent);
    row->addWidget(slider_, 1);
    value_ = new QLabel(this);
    TavrixTheme::setTextRole(value_, TavrixTextRole::bodyLarge);
    value_->setFixedWidth(kValueColumn);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_);
    // Runs for changes made by the player, since present() blocks the signal. The position is
    // noted before `moved` goes out, so a present() called in response finds the handle already in
    // place.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        shownPosition_ = position;
        emit moved(liveSetupSliderValue(spec_, position));
    });
}

// Can be called on every refresh: label, handle and value text are each touched only if they
// differ from what is shown.
void LiveSetupSliderRow::present(const QString& label, double sliderValue) {
    if (label != shownLabel_) {
        shownLabel_ = label;
        label_->setText(label);
        slider_->setAccessibleName(label);
    }
    const int position = liveSetupSliderPosition(spec_, sliderValue);
    // The handle is left alone while the player holds it, so a refresh cannot pull it away; the
    // value text below still follows.
    if (position != shownPosition_ && !slider_->isSliderDown()) {
        // Without the block, setting the handle would emit `moved`, and a value rounded to the
        // nearest step could end up replacing the exact one. The handler is silenced too, so the
        // position is noted by hand.
        const QSignalBlocker block(slider_);
        slider_->setValue(position);
        shownPosition_ = position;
    }
    const QString text = liveSetupValueText(sliderValue, QString::fromLatin1(spec_.unit));
    if (text != value_->text()) {
        value_->setText(text);
        value_->setAccessibleName(text);
    }
    tavrixShowSliderText(slider_, text);
}

QString LiveSetupSliderRow::labelText() const { return label_->text(); }
QString LiveSetupSliderRow::valueText() const { return value_->text(); }

LiveSetupClipRow::LiveSetupClipRow(const LiveSetupRowSpec& spec, const QColor& accent, QWidget* parent)
    : QWidget(parent), spec_(spec) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* label = new QLabel(QString::fromLatin1(spec.label), this);
    TavrixTheme::setTextRole(label, TavrixTextRole::bodyMedium);
    label->setFixedWidth(kLabelColumn);
    row->addWidget(label);
    switch_ = new LiveSetupSwitch(QString::fromLatin1(spec.label), accent, this);
    row->addWidget(switch_);
    state_ = new QLabel(this);
    TavrixTheme::setTextRole(state_, TavrixTextRole::bodyLarge);
    row->addWidget(state_);
    row->addStretch(1);
    // Updates the text straight away, without waiting for a present() from outside.
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
        state_->setText(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
        emit toggled(on);
    });
}

void LiveSetupClipRow::present(bool on) {
    switch_->setOn(on);
    // Set here as well because the label starts out empty, and a switch already in the requested
    // state has no change to report.
    state_->setText(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

QString LiveSetupClipRow::stateText() const { return state_->text(); }

}  // namespace tavrix
