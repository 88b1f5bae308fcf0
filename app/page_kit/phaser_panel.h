#pragma once

#include "features/effects/application/tavrix_tap_tempo.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace tavrix {

class TavrixPhaserController;

// The phaser sheet's content: every control goes through the controller's update, so each change
// sends the whole set and the node state and reports the new map. Rebuilt on every notification.
class PhaserPanel : public QWidget {
    Q_OBJECT
public:
    explicit PhaserPanel(TavrixPhaserController& controller, TavrixClockMs clock = tavrixSteadyClockMs(),
                         QWidget* parent = nullptr);

    void tap();
    int tapCount() const { return taps_.count(); }

private:
    struct SliderRow {
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
        QLabel* hint = nullptr;
    };
    // A slider with its value and hint in `cell` of a two-column grid; `numberAt` is the number its
    // value shows for a position.
    SliderRow addSlider(QWidget* host, QGridLayout* grid, int cell, const QString& name, const QString& title,
                        int min, int max, std::function<double(int)> numberAt, const QString& hint);
    void refresh();

    TavrixPhaserController& controller_;
    TavrixClockMs clock_;
    TavrixTapTempo taps_{2500};

    QLabel* state_ = nullptr;
    QCheckBox* onSwitch_ = nullptr;
    std::map<std::string, QPushButton*> voiceTiles_;
    SliderRow rate_, depth_, mix_, feedback_, minimum_, maximum_, level_;
    QToolButton* fineToggle_ = nullptr;
    QWidget* fine_ = nullptr;
    std::map<int, QPushButton*> stageChips_;
    QPushButton* sineChip_ = nullptr;
    QPushButton* triangleChip_ = nullptr;
    QCheckBox* colorSwitch_ = nullptr;
};

// Opens the phaser sheet over the bottom of `parent`'s window (90 % of its height); the dialog
// deletes itself when closed. `closed` runs then.
QDialog* showPhaserSheet(QWidget* parent, TavrixPhaserController& controller, std::function<void()> closed = {});

}  // namespace tavrix
