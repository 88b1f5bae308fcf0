#pragma once

#include "engine/tavrix_engine_types.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "core/values/tavrix_taper.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QSlider;

namespace tavrix {

class LiveSetupSwitch;

// How a row's slider value relates to the record field it writes.
enum class LiveSetupRowKind {
    plain,        // the field itself
    kiloHertz,    // the field is in Hz, the slider in kHz
    ampGainKnob,  // a 0..10 knob over the amp model's preamp gain range, the field in dB
    clipSwitch,   // an on/off row storing 1.0 or 0.0
};

// One parameter row of the rig setup editor: what it shows, the record field it writes and the
// engine parameter of its card's node that it sends.
struct LiveSetupRowSpec {
    TavrixNodeId node;
    const char* label;
    const char* unit;  // shown right after the number; "" for none
    double min;
    double max;
    TavrixTaper taper;
    double TavrixPresetFields::*field;
    int param;
    LiveSetupRowKind kind = LiveSetupRowKind::plain;
    // The drive voicings that show the row (bit = voicing number); 0 for every voicing.
    unsigned voicings = 0;
};

// The rows in the order the page builds them, card by card (INPUT first, REVERB last).
const std::vector<LiveSetupRowSpec>& liveSetupRows();

// Card titles by node ("INPUT" … "REVERB") and the node names of the node-on notice
// ("INPUTGAIN" … "REVERB").
QString liveSetupCardTitle(TavrixNodeId node);
QString liveSetupNodeName(TavrixNodeId node);
// Chain chip labels by node value ("IN" … "REVERB"; "?" for anything else).
QString liveSetupChipLabel(int nodeValue);

bool liveSetupRowShown(const LiveSetupRowSpec& row, TavrixDriveModelId voicing);
QString liveSetupRowLabel(const LiveSetupRowSpec& row, TavrixDriveModelId voicing);

// The row's slider value for what the record holds, clamped to the row's range (the record is
// not changed by showing it).
double liveSetupShownValue(const LiveSetupRowSpec& row, const TavrixPresetFields& values);
// The value stored in the field, and sent, for a slider value.
double liveSetupStoredValue(const LiveSetupRowSpec& row, double sliderValue, const TavrixPresetFields& values);

// Sliders have 1,000 steps over the range (linear) or over the taper's position; both ends give
// exactly min and max.
inline constexpr int kLiveSetupSliderSteps = 1000;
int liveSetupSliderPosition(const LiveSetupRowSpec& row, double sliderValue);
double liveSetupSliderValue(const LiveSetupRowSpec& row, int position);

// "-12.0dB", "0.50", "8.00kHz": one decimal from a magnitude of 10 up, else two, then the unit.
QString liveSetupValueText(double value, const QString& unit);

// A parameter row: label, slider and value text. Every movement of the slider by the player
// emits once.
class LiveSetupSliderRow : public QWidget {
    Q_OBJECT
public:
    LiveSetupSliderRow(const LiveSetupRowSpec& spec, const QColor& accent, QWidget* parent = nullptr);

    const LiveSetupRowSpec& spec() const { return spec_; }
    // Shows a slider value (already clamped) without emitting.
    void present(const QString& label, double sliderValue);
    QSlider* slider() const { return slider_; }
    QString labelText() const;
    QString valueText() const;

signals:
    void moved(double sliderValue);

private:
    LiveSetupRowSpec spec_;
    QLabel* label_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* value_ = nullptr;
    QString shownLabel_;
    int shownPosition_ = -1;
};

// The CLIP row: the label, a switch and "ON" or "OFF".
class LiveSetupClipRow : public QWidget {
    Q_OBJECT
public:
    LiveSetupClipRow(const LiveSetupRowSpec& spec, const QColor& accent, QWidget* parent = nullptr);

    const LiveSetupRowSpec& spec() const { return spec_; }
    void present(bool on);
    LiveSetupSwitch* switchButton() const { return switch_; }
    QString stateText() const;

signals:
    void toggled(bool on);

private:
    LiveSetupRowSpec spec_;
    LiveSetupSwitch* switch_ = nullptr;
    QLabel* state_ = nullptr;
};

}  // namespace tavrix
