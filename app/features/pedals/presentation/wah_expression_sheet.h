#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace tavrix {

class TavrixGamePedalInput;
class TavrixMidiInput;
class TavrixNotice;
class TavrixSwitchRow;
class TavrixWahExpressionController;

// Where the device lines come from; unset members take the process's inputs.
struct WahExpressionInputs {
    TavrixMidiInput* midi = nullptr;
    TavrixGamePedalInput* pads = nullptr;
};

// A level bar: filled to a share 0..1, empty without one, or a block sweeping to and fro when
// `moving` (a value the sheet cannot show).
class WahMeterBar : public QWidget {
    Q_OBJECT
public:
    explicit WahMeterBar(QWidget* parent = nullptr);
    void present(std::optional<double> value, bool moving, const QColor& colour);
    std::optional<double> value() const { return value_; }
    bool isMoving() const { return moving_; }
    const QColor& colour() const { return colour_; }
    QSize sizeHint() const override { return {200, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<double> value_;
    bool moving_ = false;
    QColor colour_;
    QTimer* sweep_ = nullptr;
    int phase_ = 0;
};

// One slider row of the sheet: label, slider, value text, and a caption under them.
class WahSliderRow : public QWidget {
    Q_OBJECT
public:
    WahSliderRow(const QString& label, int minPosition, int maxPosition, const QString& caption,
                 const QColor& accent, QWidget* parent = nullptr);
    // Shows a slider position (clamped to the range) and a value text without emitting.
    void present(int position, const QString& valueText);
    void setCaption(const QString& caption);
    QString label() const;
    QString valueText() const;
    QString caption() const;
    QSlider* slider() const { return slider_; }

signals:
    // A movement by the player.
    void moved(int position);

private:
    QLabel* label_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* value_ = nullptr;
    QLabel* caption_ = nullptr;
};

// Two handles on one track, 0..100 in whole steps, each labelled with its value and "%". A press
// takes the nearer handle (a press on a handle leaves it where it is) and reports at once.
class WahRangeSlider : public QWidget {
    Q_OBJECT
public:
    explicit WahRangeSlider(const QColor& accent, QWidget* parent = nullptr);
    // Shows the two values in ascending order, without emitting.
    void present(double a, double b);
    int lower() const { return lower_; }
    int upper() const { return upper_; }
    // Track x of a value, in widget coordinates.
    int xOf(int value) const;
    QSize sizeHint() const override { return {300, 52}; }
    QSize minimumSizeHint() const override { return {160, 52}; }

signals:
    void rangeChanged(int lower, int upper);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    int valueAt(int x) const;
    void moveHandle(int value);

    QColor accent_;
    int lower_ = 0;
    int upper_ = 100;
    int dragging_ = -1;  // 0 lower, 1 upper
    int focusHandle_ = 0;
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
