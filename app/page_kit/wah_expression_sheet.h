#pragma once

#include "page_kit/wah_controls.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QPushButton;

namespace tavrix {

class TavrixGamePedalInput;
class TavrixMidiInput;
class TavrixNotice;
class TavrixSwitchRow;
class TavrixWahExpressionController;

// Where the device lines come from; an unset member lists no device.
struct WahExpressionInputs {
    TavrixMidiInput* midi = nullptr;
    TavrixGamePedalInput* pads = nullptr;
};

// The sheet's content: the WAH and PEDAIS tabs over the controller. Every control edits through the
// controller; the panel holds only its tab and the open state of the fine-tuning section.
class WahExpressionPanel : public QWidget {
    Q_OBJECT
public:
    explicit WahExpressionPanel(TavrixWahExpressionController& controller, WahExpressionInputs inputs = {},
                                QWidget* parent = nullptr);

    // 0 = WAH, 1 = PEDAIS.
    int tab() const { return tab_; }
    void selectTab(int tab);

    // What the controls of one pedal card are, for tests and the sheet's own use.
    struct PedalCard {
        QFrame* frame = nullptr;
        QLabel* title = nullptr;
        QLabel* source = nullptr;
        QLabel* role = nullptr;
        WahMeterBar* meter = nullptr;
        QLabel* meterLine = nullptr;
        QLabel* prompt = nullptr;
        QPushButton* learn = nullptr;
        QPushButton* calibrate = nullptr;
        QPushButton* noPedal = nullptr;
        QPushButton* invert = nullptr;
        QComboBox* taper = nullptr;
        QComboBox* target = nullptr;
        QLabel* hint = nullptr;
        QWidget* range = nullptr;  // the FAIXA block
        WahRangeSlider* rangeSlider = nullptr;
        QLabel* rangeText = nullptr;
    };

    QLabel* stateLabel() const { return state_; }
    TavrixSwitchRow* onSwitch() const { return onSwitch_; }
    QPushButton* tabButton(int tab) const { return tabButtons_[static_cast<size_t>(tab)]; }
    QWidget* wahTab() const { return wahTab_; }
    QWidget* pedalsTab() const { return pedalsTab_; }
    QPushButton* modeChip(bool autoMode) const { return autoMode ? autoChip_ : pedalChip_; }
    QAbstractButton* voiceTile(const std::string& id) const;
    QLabel* positionText() const { return positionText_; }
    WahMeterBar* positionBar() const { return positionBar_; }
    WahSliderRow* screenPedal() const { return screenPedal_; }
    WahSliderRow* parkSlider() const { return park_; }
    TavrixSwitchRow* autoEngageSwitch() const { return autoEngage_; }
    QLabel* autoEngageSubtitle() const { return autoEngageSubtitle_; }
    QAbstractButton* fineToggle() const { return fineToggle_; }
    QWidget* fineSection() const { return fine_; }
    QPushButton* voiceReset() const { return voiceReset_; }
    // The fine-tuning row with that label ("MÍNIMA", "SECO", ...), or null.
    WahSliderRow* fineSlider(const QString& label) const;
    const PedalCard& pedalCard(int i) const { return pedalCards_[static_cast<size_t>(i)]; }
    QFrame* switchCard() const { return switchCard_; }
    QLabel* switchLabel() const { return switchLabel_; }
    QLabel* switchPrompt() const { return switchPrompt_; }
    QPushButton* switchLearn() const { return switchLearn_; }
    QPushButton* switchNone() const { return switchNone_; }
    QLabel* midiLine() const { return midiLine_; }
    QLabel* usbLine() const { return usbLine_; }
    // The short message last shown, while it shows; empty otherwise.
    QString noticeText() const;

private:
    void buildHeader(QWidget* host);
    void buildWahTab();
    void buildPedalsTab();
    void buildPedalCard(int i, QWidget* host);
    void refresh();
    void refreshLive();
    void refreshDevices();
    void styleCard(QFrame* frame, bool active);
    void showNotice(const QString& text);

    QPointer<TavrixWahExpressionController> controller_;
    WahExpressionInputs inputs_;
    int tab_ = 0;

    QLabel* state_ = nullptr;
    TavrixSwitchRow* onSwitch_ = nullptr;
    std::array<QPushButton*, 2> tabButtons_{};
    QWidget* wahTab_ = nullptr;
    QWidget* pedalsTab_ = nullptr;

    QPushButton* pedalChip_ = nullptr;
    QPushButton* autoChip_ = nullptr;
    std::map<std::string, QAbstractButton*> voiceTiles_;
    QLabel* positionText_ = nullptr;
    WahMeterBar* positionBar_ = nullptr;
    QWidget* manualBlock_ = nullptr;
    WahSliderRow* screenPedal_ = nullptr;
    WahSliderRow* park_ = nullptr;
    TavrixSwitchRow* autoEngage_ = nullptr;
    QLabel* autoEngageSubtitle_ = nullptr;
    QAbstractButton* fineToggle_ = nullptr;
    QWidget* fine_ = nullptr;
    QPushButton* voiceReset_ = nullptr;
    std::map<QString, WahSliderRow*> fineSliders_;
    std::vector<std::function<void()>> fineRefresh_;  // shows each fine row's stored value
    std::vector<WahSliderRow*> autoRows_;               // shown in auto mode only

    std::array<PedalCard, 2> pedalCards_{};
    QFrame* switchCard_ = nullptr;
    QLabel* switchLabel_ = nullptr;
    QLabel* switchPrompt_ = nullptr;
    QPushButton* switchLearn_ = nullptr;
    QPushButton* switchNone_ = nullptr;
    QLabel* midiLine_ = nullptr;
    QLabel* usbLine_ = nullptr;
    TavrixNotice* notice_ = nullptr;
};

// What closing the sheet does: a pedal or the switch being learned stops learning; a pedal being
// calibrated is finished as by CONCLUIR, without a message.
void closeWahExpressionSession(TavrixWahExpressionController& controller);

// Opens the wah and pedals sheet over `parent`, 90 % of its height; the dialog deletes itself
// when closed, then `closed` runs.
QDialog* showWahExpressionSheet(QWidget* parent, TavrixWahExpressionController* controller,
                                std::function<void()> closed = {});
// The same over chosen device inputs.
QDialog* showWahExpressionSheet(QWidget* parent, TavrixWahExpressionController* controller,
                                WahExpressionInputs inputs, std::function<void()> closed);

}  // namespace tavrix
