#pragma once

#include "core/timing/tavrix_timers.h"
#include "features/pedals/application/tavrix_expression_router.h"
#include "features/pedals/application/tavrix_game_pedal_input.h"
#include "features/pedals/domain/tavrix_expression_rig.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/effects/domain/tavrix_wah_settings.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class PreferenceStore;
class TavrixEngineBridge;

// The live state of the wah and the two expression pedals: owns the router and turns its outputs
// into engine parameters; loads, learns, calibrates and stores the pedal rig. UI thread only.
class TavrixWahExpressionController : public QObject, public TavrixExpSink {
    Q_OBJECT
public:
    static constexpr const char* kRigKey = "tavrix_expression_rig_v1";

    struct Callbacks {
        std::function<TavrixEngineBridge&()> bridge;
        std::function<const TavrixPresetValues&()> currentPreset;
        std::function<bool()> hasMorph;
        std::function<void(const TavrixJsonMap& wah, const TavrixJsonMap& expression)> cardChanged;
        std::function<void(double x)> morph;
    };
    // What start() reaches: the app's preference store, the game controllers it follows (none when
    // unset), and the rest, which take their defaults when unset.
    struct Services {
        std::shared_ptr<PreferenceStore> preferences;
        TavrixGamePedalInput* pedals = nullptr;
        std::shared_ptr<TavrixTimers> timers;
        TavrixExpressionRouter::Clock clock;
        std::function<void(const QString&)> log;
    };

    TavrixWahExpressionController(Callbacks callbacks, Services services, QObject* parent = nullptr);

    // Loads the stored rig, subscribes to the game controllers and starts the 50 ms tick, after
    // the preference store has been read.
    void start();
    // Cancels the subscription and the tick; the inputs keep running.
    void dispose();

    void onPresetApplied(const std::optional<TavrixJsonMap>& wah, const std::optional<TavrixJsonMap>& expression);
    void reapply(TavrixEngineBridge& bridge);
    void updateWah(const std::function<void(TavrixWahSettings&)>& change);
    void updateExpression(const std::function<void(TavrixExpPreset&)>& change);
    void updateRig(const std::function<void(TavrixExpRig&)>& change);

    // True when a pedal or the switch took the message; otherwise it goes on to the MIDI map.
    bool feedMidi(int status, int data1, int data2);
    void feedPad(int pad, const std::vector<double>& axes, int buttons);
    void feedVirtual(double x);

    void learnPedal(int i);
    void learnSwitch();
    void cancelLearning();
    void startCalibration(int i);
    bool finishCalibration();
    void saveRig();

    // Sink side.
    bool wahOn() const override { return wah_.on; }
    bool hasMorph() const override;
    void wahPosition(double x) override;
    void volume(double x) override;
    void morph(double x) override;
    void param(TavrixExpTarget target, double x) override;
    void setWahOn(bool on) override;

    const TavrixWahSettings& wah() const { return wah_; }
    const TavrixExpPreset& expression() const { return expression_; }
    double position() const { return position_; }
    TavrixExpressionRouter& router() { return router_; }
    const TavrixExpressionRouter& router() const { return router_; }
    std::optional<int> learningPedal() const { return learningPedal_; }
    bool learningSwitch() const { return learningSwitch_; }
    std::optional<int> calibratingPedal() const { return calibratingPedal_; }
    std::optional<double> seenMin() const { return seenMin_; }
    std::optional<double> seenMax() const { return seenMax_; }
    int activity() const { return activity_; }

signals:
    void changed();
    void activityChanged(int activity);

private:
    void startAfterPreferences();
    void sendWah(const std::function<void(TavrixEngineBridge&)>& send);
    void cardChanged();
    void afterFeed();
    void finishLearning();
    void log(const QString& line) const;

    Callbacks callbacks_;
    Services services_;
    TavrixExpressionRouter router_;
    TavrixWahSettings wah_;
    TavrixExpPreset expression_ = TavrixExpPreset::defaults();
    int activity_ = 0;
    double position_ = 0.5;
    std::optional<int> learningPedal_;
    bool learningSwitch_ = false;
    std::optional<int> calibratingPedal_;
    std::optional<double> seenMin_;
    std::optional<double> seenMax_;
    std::map<int, std::vector<double>> axisBaselines_;
    std::map<int, int> buttonBaselines_;
    QPointer<QObject> session_;  // context of the subscription and the tick; deleted by dispose()
    bool disposed_ = false;
};

}  // namespace tavrix
