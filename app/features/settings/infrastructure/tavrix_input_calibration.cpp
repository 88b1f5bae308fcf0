/*
 * Turns one listening period into a stored input trim and applies it to the engine. calibrate
 * clears the engine's peak hold, waits through the injectable delay, then computes the trim from
 * the peak held since, saves it and sends it. applySaved sends the stored trim again, or 0 dB if
 * none was saved.
 */
#include "features/settings/infrastructure/tavrix_input_calibration.h"

#include "core/prefs/preference_store.h"
#include "engine/tavrix_engine_bridge.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tavrix {

TavrixInputCalibration::TavrixInputCalibration(std::shared_ptr<PreferenceStore> store, Delay delay)
    : store_(std::move(store)), delay_(std::move(delay)) {
    if (!delay_) {
        delay_ = [](int ms, std::function<void()> then) { QTimer::singleShot(ms, std::move(then)); };
    }
}

double TavrixInputCalibration::load() const {
    return store_->getDouble(QString::fromLatin1(kTavrixInputTrimKey)).value_or(0.0);
}

void TavrixInputCalibration::applySaved(TavrixEngineBridge& bridge) const { bridge.setInputTrimDb(load()); }

void TavrixInputCalibration::calibrate(const std::shared_ptr<TavrixEngineBridge>& bridge,
                                       std::function<void(Result)> done) const {
    const double currentTrim = load();
    bridge->takeInputPeakHold();  // resets the hold; what it held before is not this measurement
    std::weak_ptr<TavrixEngineBridge> weak = bridge;
    auto store = store_;
    // The trim is read before the wait and travels with the callback, as do the store and the weak
    // bridge, so the callback does not need this object to be alive.
    delay_(kListenMs, [weak, store, currentTrim, done = std::move(done)] {
        const auto bridge = weak.lock();
        if (!bridge || bridge->isDisposed()) return done(std::nullopt);
        const double peak = bridge->takeInputPeakHold();
        // A peak of 0.001 is -60 dBFS; anything weaker counts as no signal and leaves the saved
        // trim alone.
        if (!(peak >= 0.001)) return done(std::nullopt);  // also NaN
        // The held peak includes the trim in force, so that is taken off first. A peak of 0.5 with
        // a trim of +6 dB reads about -6 dBFS, which is -12 dBFS raw, and the new trim becomes -6
        // dB. A raw peak of -50 dBFS would need +32 dB and is held at +24.
        const double rawDb = 20.0 * std::log10(peak) - currentTrim;
        const double trim = std::clamp(-18.0 - rawDb, -24.0, 24.0);
        store->setDouble(QString::fromLatin1(kTavrixInputTrimKey), trim);
        bridge->setInputTrimDb(trim);
        done(std::pair{rawDb, trim});
    });
}

}  // namespace tavrix
