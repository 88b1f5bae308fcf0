/*
 * Joins pedal input to the engine. Readings enter through the feed methods; MIDI and game
 * controller input can be taken by learning, and the rest goes to router_, which calls back into
 * this object as its sink, where outputs become engine parameters or callbacks. start() waits for
 * the preferences before it reads the rig, subscribes and starts the tick. Preset data comes in
 * through onPresetApplied(), while user edits go through the update methods. Engine calls that
 * throw are logged here, so input handling carries on.
 */
#include "features/pedals/application/tavrix_wah_expression_controller.h"

#include "core/prefs/preference_store.h"
#include "engine/tavrix_engine_bridge.h"
#include "features/presets/domain/tavrix_amp_gain_range.h"

#include <cmath>
#include <cstdio>
#include <exception>

namespace tavrix {

TavrixWahExpressionController::TavrixWahExpressionController(Callbacks callbacks, Services services, QObject* parent)
    : QObject(parent), callbacks_(std::move(callbacks)), services_(std::move(services)), router_(*this, services_.clock) {
    if (!services_.timers) services_.timers = std::make_shared<EventLoopTimers>();
}

void TavrixWahExpressionController::log(const QString& line) const {
    if (services_.log) {
        services_.log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    }
}

// session_ doubles as the "already started" mark and as the context object of everything started
// here. After dispose() the disposed_ flag keeps a later call from starting again.
void TavrixWahExpressionController::start() {
    if (disposed_ || session_) return;
    session_ = new QObject(this);
    auto& prefs = *services_.preferences;
    if (prefs.isLoaded()) {
        startAfterPreferences();
        return;
    }
    // The load may finish after dispose() or after this controller is destroyed. session is a
    // child of this, so its QPointer is null in both cases and the callback returns before
    // touching this.
    QPointer<QObject> session = session_;
    prefs.loadAsync([this, session](bool) {
        if (session) startAfterPreferences();
    });
}

void TavrixWahExpressionController::startAfterPreferences() {
    if (const auto text = services_.preferences->getString(QString::fromLatin1(kRigKey))) {
        try {
            const QByteArray utf8 = text->toUtf8();
            const auto json = TavrixJsonMap::parse(utf8.begin(), utf8.end());
            // Valid JSON that is not an object, such as a bare number, is thrown into the same
            // handler as a parse error, so both end in the default rig and one log line.
            if (!json.is_object()) throw std::runtime_error("não é um objeto JSON");
            router_.rig = TavrixExpRig::fromJson(json);
        } catch (const std::exception& e) {
            router_.rig = TavrixExpRig();
            log(QStringLiteral("TAVRIX PEDAL: equipamento salvo ilegível, usando o padrão: ") + QString::fromUtf8(e.what()));
        }
    }
    if (TavrixGamePedalInput* pedals = services_.pedals) {
        pedals->start();
        // session_ is the connection's context, so deleting it disconnects the lambda.
        connect(pedals, &TavrixGamePedalInput::reading, session_,
                [this](const TavrixGamePadReading& r) { feedPad(r.padId, r.axes, r.buttons); });
    }
    services_.timers->every(50, session_, [this] { router_.tick(); });
    emit changed();
}

void TavrixWahExpressionController::dispose() {
    disposed_ = true;
    // Deleting the session ends the connection and the tick, and turns session_ and its copies
    // null. Before start() the pointer is null and the delete does nothing.
    delete session_.data();
}

void TavrixWahExpressionController::saveRig() {
    const auto text = QString::fromStdString(router_.rig.toJson().dump());
    // The sink is captured by value instead of this, because the write may complete after the
    // controller is gone.
    const auto logSink = services_.log;
    services_.preferences->setString(QString::fromLatin1(kRigKey), text, [logSink](bool ok) {
        if (ok) return;
        const QString line = QStringLiteral("TAVRIX PEDAL: não salvou o equipamento: falha ao gravar o arquivo de preferências");
        if (logSink) {
            logSink(line);
        } else {
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        }
    });
}

// An engine that is gone (disposed bridge, missing export) must not take the pedals down with it.
void TavrixWahExpressionController::sendWah(const std::function<void(TavrixEngineBridge&)>& send) {
    try {
        // bridge() is called inside the try as well, so a getter that throws, or an unset one
        // (std::bad_function_call), is logged like a failing send.
        send(callbacks_.bridge());
    } catch (const std::exception& e) {
        log(QStringLiteral("TAVRIX FFI: ") + QString::fromUtf8(e.what()));
    }
}

void TavrixWahExpressionController::cardChanged() {
    if (callbacks_.cardChanged) callbacks_.cardChanged(wah_.toJson(), expression_.toJson());
}

// Replaces both halves of the card's state and parks the wah, because the old pedal position
// belongs to the previous preset. It does not call cardChanged(), since the data came from the
// preset, and sends nothing to the engine itself; reapply() does that.
void TavrixWahExpressionController::onPresetApplied(const std::optional<TavrixJsonMap>& wah,
                                                     const std::optional<TavrixJsonMap>& expression) {
    try {
        wah_ = TavrixWahSettings::fromJson(wah);
    } catch (const std::exception&) {
        wah_ = TavrixWahSettings();
    }
    // Read outside the try because fromJson() replaces a wrong type or an unknown target with
    // defaults instead of throwing.
    expression_ = TavrixExpPreset::fromJson(expression);
    position_ = wah_.parkPosition;
    router_.setPreset(expression_, wah_.autoEngage);
    emit changed();
}

// Pushes the whole wah state to the bridge it is given, not the one from callbacks_. The position
// goes before the enable, so the wah does not switch on at an old position. If one call throws,
// the calls after it are skipped.
void TavrixWahExpressionController::reapply(TavrixEngineBridge& bridge) {
    try {
        wah_.sendParams(bridge);
        bridge.wahParam(0, position_);
        bridge.wahSetEnabled(wah_.on);
    } catch (const std::exception& e) {
        log(QStringLiteral("TAVRIX FFI: ") + QString::fromUtf8(e.what()));
    }
}

void TavrixWahExpressionController::updateWah(const std::function<void(TavrixWahSettings&)>& change) {
    const bool wasOn = wah_.on;
    change(wah_);
    // Without a position from either pedal the wah follows its park position, so editing that
    // value is heard at once. Once a pedal has set a position, the edit must not pull the wah away
    // from it.
    const bool noPosition = !router_.position()[0] && !router_.position()[1];
    if (noPosition) position_ = wah_.parkPosition;
    sendWah([&](TavrixEngineBridge& bridge) {
        wah_.sendParams(bridge);
        if (noPosition) bridge.wahParam(0, position_);
        bridge.wahSetEnabled(wah_.on);
    });
    // The router gets the new autoEngage before it hears of the on/off change, so it reacts under
    // the edited setting.
    router_.autoEngage = wah_.autoEngage;
    if (wah_.on != wasOn) router_.onWahStateChanged();
    cardChanged();
    emit changed();
}

void TavrixWahExpressionController::updateExpression(const std::function<void(TavrixExpPreset&)>& change) {
    change(expression_);
    // The router is handed the assignments again, since it works from what setPreset() gave it and
    // not from expression_.
    router_.setPreset(expression_, wah_.autoEngage);
    cardChanged();
    emit changed();
}

void TavrixWahExpressionController::updateRig(const std::function<void(TavrixExpRig&)>& change) {
    change(router_.rig);
    saveRig();
    emit changed();
}

bool TavrixWahExpressionController::hasMorph() const { return callbacks_.hasMorph && callbacks_.hasMorph(); }

void TavrixWahExpressionController::wahPosition(double x) {
    // Stored before sending, so reapply() and setWahOn() can send the position even if this engine
    // call fails.
    position_ = x;
    sendWah([x](TavrixEngineBridge& bridge) { bridge.wahParam(0, x); });
}

void TavrixWahExpressionController::volume(double x) {
    sendWah([x](TavrixEngineBridge& bridge) { bridge.setVolumePedal(x); });
}

void TavrixWahExpressionController::morph(double x) {
    if (callbacks_.morph) callbacks_.morph(x);
}

// Turns a pedal travel of 0..1 into the range of each parameter. Targets that are not handled here
// fall to default and send nothing.
void TavrixWahExpressionController::param(TavrixExpTarget target, double x) {
    sendWah([&](TavrixEngineBridge& bridge) {
        switch (target) {
            // Linear from 1 to 15; half travel gives 1 + 14 * 0.5 = 8.
            case TavrixExpTarget::drive: bridge.enqueueParameter(TavrixNodeId::overdrive, 0, 1 + 14 * x); break;
            case TavrixExpTarget::ampGain: {
                // The range depends on the amp model of the current preset, so it is looked up on
                // each call and the same pedal position can mean a different gain after a preset
                // change.
                const auto& range = TavrixAmpGainRange::forModel(callbacks_.currentPreset().namModel);
                bridge.enqueueParameter(TavrixNodeId::amplifier, 6, range.minDb() + x * (range.maxDb() - range.minDb()));
                break;
            }
            case TavrixExpTarget::delayMix: bridge.enqueueParameter(TavrixNodeId::delay, 2, 100 * x); break;
            case TavrixExpTarget::reverbMix: bridge.enqueueParameter(TavrixNodeId::reverb, 2, 100 * x); break;
            // Exponential, so equal travel multiplies the rate equally: 0 gives 0.1, 0.5 gives 1
            // and 1 gives 10.
            case TavrixExpTarget::phaserRate: bridge.phaserParam(0, 0.1 * std::pow(100.0, x)); break;
            case TavrixExpTarget::phaserMix: bridge.phaserParam(5, x); break;
            default: break;
        }
    });
}

// The router's way to switch the wah. Unlike updateWah() it does not call onWahStateChanged(), as
// the router made the change itself. An unchanged state returns early, so no card change is
// reported.
void TavrixWahExpressionController::setWahOn(bool on) {
    if (on == wah_.on) return;
    wah_.on = on;
    sendWah([this](TavrixEngineBridge& bridge) {
        bridge.wahParam(0, position_);
        bridge.wahSetEnabled(wah_.on);
    });
    cardChanged();
    emit changed();
}

bool TavrixWahExpressionController::feedMidi(int status, int data1, int data2) {
    // The low four bits hold the channel, so masking them accepts a control change on any channel:
    // 0xB5 & 0xF0 is 0xB0.
    const bool controlChange = (status & 0xF0) == 0xB0;
    if (controlChange && learningPedal_) {
        auto& s = router_.rig.pedals[size_t(*learningPedal_)];
        s.kind = TavrixExpSourceKind::midiCc;
        s.cc = data1 & 0x7F;
        s.channel = 0;
        // The full MIDI range replaces any calibration, which was measured on the previous source;
        // invert and taper keep their values.
        s.rawMin = 0;
        s.rawMax = 127;
        finishLearning();
        // Reported as taken, so the message that taught the pedal does not also trigger an action
        // of the MIDI map.
        return true;
    }
    if (controlChange && learningSwitch_) {
        router_.rig.wahSwitch.kind = TavrixExpSourceKind::midiCc;
        router_.rig.wahSwitch.cc = data1 & 0x7F;
        finishLearning();
        return true;
    }
    const bool handled = router_.feedMidi(status, data1, data2);
    if (handled) afterFeed();
    return handled;
}

void TavrixWahExpressionController::feedPad(int pad, const std::vector<double>& axes, int buttons) {
    if (learningPedal_) {
        auto it = axisBaselines_.find(pad);
        // A pad without a baseline gets this report as its baseline, so the report is compared
        // with itself and a later one has to show the movement.
        if (it == axisBaselines_.end()) it = axisBaselines_.emplace(pad, axes).first;
        if (const auto axis = TavrixExpressionRouter::movedAxis(it->second, axes)) {
            auto& s = router_.rig.pedals[size_t(*learningPedal_)];
            s.kind = TavrixExpSourceKind::gamePad;
            s.padId = pad;
            s.axis = *axis;
            s.rawMin = 0;
            s.rawMax = 65535;
            finishLearning();
        }
        // While learning, pad reports stop here, so the movement that picks the axis does not
        // reach the router.
        return;
    }
    if (learningSwitch_) {
        auto it = buttonBaselines_.find(pad);
        if (it == buttonBaselines_.end()) it = buttonBaselines_.emplace(pad, buttons).first;
        // Keeps only buttons that are down now and were up in the baseline. Baseline 0b0001 and
        // buttons 0b0101 leave 0b0100, so bit becomes 2. The baseline is not updated, so a button
        // held at the start cannot be learned in this run.
        const auto pressed = static_cast<unsigned>(buttons) & ~static_cast<unsigned>(it->second);
        if (pressed != 0) {
            int bit = 0;
            while ((pressed & (1u << bit)) == 0) ++bit;
            auto& sw = router_.rig.wahSwitch;
            sw.kind = TavrixExpSourceKind::gamePad;
            sw.padId = pad;
            sw.button = bit;
            finishLearning();
        }
        return;
    }
    router_.feedPad(pad, axes, buttons);
    afterFeed();
}

void TavrixWahExpressionController::feedVirtual(double x) {
    router_.feedVirtual(x);
    afterFeed();
}

// Runs after the router has taken the input, so raw() already holds the new reading when
// calibration widens its seen range. The counter rises on each call, even when the reading is
// unchanged.
void TavrixWahExpressionController::afterFeed() {
    if (calibratingPedal_) {
        if (const auto raw = router_.raw()[size_t(*calibratingPedal_)]) {
            seenMin_ = seenMin_ ? std::min(*seenMin_, *raw) : *raw;
            seenMax_ = seenMax_ ? std::max(*seenMax_, *raw) : *raw;
        }
    }
    ++activity_;
    emit activityChanged(activity_);
}

// Starts learning for pedal 0 or 1, with other indexes clamped, and ends switch learning, since
// only one of the two can be active.
void TavrixWahExpressionController::learnPedal(int i) {
    learningPedal_ = std::clamp(i, 0, 1);
    learningSwitch_ = false;
    axisBaselines_.clear();
    if (services_.pedals != nullptr) {
        const auto& last = services_.pedals->lastAxes();
        for (const auto& [id, name] : services_.pedals->pads()) {
            // The last known axes serve as the baseline, so the first movement after this call can
            // already be recognized. Pads without a reading are skipped and get their baseline in
            // feedPad().
            if (const auto it = last.find(id); it != last.end() && !it->second.empty()) axisBaselines_[id] = it->second;
        }
    }
    emit changed();
}

void TavrixWahExpressionController::learnSwitch() {
    learningSwitch_ = true;
    learningPedal_.reset();
    // Cleared so that each pad's next report becomes its baseline; a button counts only if it goes
    // down after that report.
    buttonBaselines_.clear();
    emit changed();
}

void TavrixWahExpressionController::finishLearning() {
    learningPedal_.reset();
    learningSwitch_ = false;
    saveRig();
    emit changed();
}

void TavrixWahExpressionController::cancelLearning() {
    learningPedal_.reset();
    learningSwitch_ = false;
    emit changed();
}

void TavrixWahExpressionController::startCalibration(int i) {
    calibratingPedal_ = std::clamp(i, 0, 1);
    seenMin_.reset();
    seenMax_.reset();
    emit changed();
}

// Ends calibration whatever the outcome and returns true only if the measured range was stored.
bool TavrixWahExpressionController::finishCalibration() {
    const auto pedal = std::exchange(calibratingPedal_, std::nullopt);
    if (pedal && seenMin_ && seenMax_) {
        auto& s = router_.rig.pedals[size_t(*pedal)];
        // The range must cover 15% of the source's full scale, or noise from a resting pedal could
        // become its whole travel. For MIDI that is 19.05, so 10..28 is refused and 10..30
        // accepted; for a game controller it is 9830.25.
        const double travel = (s.kind == TavrixExpSourceKind::gamePad ? 65535.0 : 127.0) * 0.15;
        if (*seenMax_ - *seenMin_ >= travel) {
            s.rawMin = *seenMin_;
            s.rawMax = *seenMax_;
            saveRig();
            emit changed();
            return true;
        }
    }
    emit changed();
    return false;
}

}  // namespace tavrix
