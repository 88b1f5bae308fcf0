#pragma once

#include "core/platform/game_controller_api.h"
#include "core/timing/tavrix_timers.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tavrix {

struct TavrixGamePadReading {
    int padId = 0;
    std::vector<double> axes;  // X, Y, Z, R, U, V
    int buttons = 0;
    bool operator==(const TavrixGamePadReading&) const = default;
};

// Game controllers (joystick ids 0..15): found by a rescan every 2 s, polled every 10 ms, and
// published only when an axis or a button changed. UI thread only.
class TavrixGamePedalInput : public QObject {
    Q_OBJECT
public:
    using LogSink = std::function<void(const QString&)>;

    TavrixGamePedalInput(std::unique_ptr<platform::GameControllerApi> api, std::shared_ptr<TavrixTimers> timers,
                         LogSink log = {}, QObject* parent = nullptr);

    void start();
    bool isStarted() const { return started_; }
    // Joystick id -> name of the connected controllers.
    const std::map<int, QString>& pads() const { return pads_; }
    // The axes of the last successful read per id; kept when a controller goes away.
    const std::map<int, std::vector<double>>& lastAxes() const { return lastAxes_; }

signals:
    void padsChanged();
    void reading(const tavrix::TavrixGamePadReading& reading);

private:
    bool read(int id);
    QString name(int id);
    void rescan();
    void pollConnected();
    void publish(std::map<int, QString> pads);
    void log(const QString& line) const;

    std::unique_ptr<platform::GameControllerApi> api_;
    std::shared_ptr<TavrixTimers> timers_;
    LogSink log_;
    bool started_ = false;
    platform::JoyPosition info_;  // reused for every read
    std::map<int, QString> pads_;
    std::map<int, std::vector<double>> lastAxes_;
    std::map<int, int> lastButtons_;
};

}  // namespace tavrix
