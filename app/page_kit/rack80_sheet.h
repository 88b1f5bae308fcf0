#pragma once

#include "features/effects/application/tavrix_tap_tempo.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace tavrix {

class TavrixEngineBridge;

// The Dero 80 sheet's content over the app-wide Rack80State: each control sends its part to the
// engine through the bridge of that moment, repaints and reports the change.
class Rack80Panel : public QWidget {
    Q_OBJECT
public:
    using EngineCallback = std::function<TavrixEngineBridge&()>;
    using ChangeCallback = std::function<void()>;

    Rack80Panel(EngineCallback engine, ChangeCallback changed, TavrixClockMs clock = tavrixSteadyClockMs(),
                QWidget* parent = nullptr);

    void tap();
    void refresh();

private:
    void changed();

    EngineCallback engine_;
    ChangeCallback changed_;
    TavrixClockMs clock_;

    QLabel* state_ = nullptr;
    QCheckBox* onSwitch_ = nullptr;
    QCheckBox* muteSwitch_ = nullptr;
    std::vector<QPushButton*> presetTiles_;
    QSlider* mixSlider_ = nullptr;
    QLabel* mixValue_ = nullptr;
    QLabel* tempo_ = nullptr;
    QCheckBox* glideSwitch_ = nullptr;
};

// Opens "DERO 80" over `parent`; the dialog deletes itself when closed, then `closed` runs.
QDialog* showRack80Sheet(QWidget* parent, Rack80Panel::EngineCallback engine, Rack80Panel::ChangeCallback changed,
                         std::function<void()> closed = {});

}  // namespace tavrix
