/*
 * Lets candidate delay, chorus and reverb settings be heard on the engine before they are kept in
 * the preset record. The record and the engine are fetched through callbacks on each call instead
 * of being held. A preview or a suspend changes only the engine, and restore() undoes either by
 * sending the record's state again. apply() is the one path that writes the record: it merges the
 * chosen blocks, reports the change and then restores, so the engine ends up playing what was
 * stored. Each of these paths also settles the Dero 80, which can mute the rig's own effects.
 */
#include "features/rig_setup/presentation/live_setup_effect_host.h"

#include "engine/tavrix_engine_bridge.h"
#include "core/json/tavrix_json_reading.h"
#include "features/presets/domain/tavrix_preset_values.h"

#include <initializer_list>

namespace tavrix {

namespace {

TavrixNodeState stateOf(bool on) { return on ? TavrixNodeState::on : TavrixNodeState::bypass; }

// A value's place in the list is its parameter number, counted from 0. In the chorus list of
// preview() the level is fourth and goes to parameter 3, the width to parameter 4. Reordering a
// list would send values to the wrong parameters.
void send(TavrixEngineBridge& bridge, TavrixNodeId node, std::initializer_list<double> values) {
    int param = 0;
    for (double value : values) bridge.enqueueParameter(node, param++, value);  // a refused value is dropped
}

void setTimeEffectStates(TavrixEngineBridge& bridge, bool delay, bool chorus, bool reverb) {
    bridge.setNodeState(TavrixNodeId::delay, stateOf(delay));
    bridge.setNodeState(TavrixNodeId::chorus, stateOf(chorus));
    bridge.setNodeState(TavrixNodeId::reverb, stateOf(reverb));
}

}  // namespace

LiveSetupEffectHost::LiveSetupEffectHost(ValuesCallback values, EngineCallback engine, std::function<void()> changed)
    : values_(std::move(values)), engine_(std::move(engine)), changed_(std::move(changed)) {}

QString LiveSetupEffectHost::rack80OffNote() {
    return QStringLiteral("O Dero 80 deste preset foi desligado (ele calava o delay e o reverb da TAVRIX).");
}

// Returns a copy, so a caller can change the result and pass it to preview() without touching the
// record.
EffectMatchParams LiveSetupEffectHost::current() {
    const TavrixPresetValues& v = values_();
    EffectMatchParams p;
    p.delayOn = v.delayOn;
    p.delayTimeMs = v.delayTimeMs;
    p.delayFeedbackPercent = v.delayFeedbackPercent;
    p.delayMixPercent = v.delayMixPercent;
    p.delayLevelDb = v.delayLevelDb;
    p.delayFeedbackHighCutHz = v.delayFeedbackHighCutHz;
    p.delayFeedbackLowCutHz = v.delayFeedbackLowCutHz;
    p.chorusOn = v.chorusOn;
    p.chorusRateHz = v.chorusRateHz;
    p.chorusDepthPercent = v.chorusDepthPercent;
    p.chorusMixPercent = v.chorusMixPercent;
    p.chorusStereoWidthPercent = v.chorusStereoWidthPercent;
    p.chorusLevelDb = v.chorusLevelDb;
    p.reverbOn = v.reverbOn;
    p.reverbDecayMs = v.reverbDecayMs;
    p.reverbPreDelayMs = v.reverbPreDelayMs;
    p.reverbMixPercent = v.reverbMixPercent;
    p.reverbLevelDb = v.reverbLevelDb;
    p.reverbDampingPercent = v.reverbDampingPercent;
    p.reverbHighCutHz = v.reverbHighCutHz;
    p.reverbLowCutHz = v.reverbLowCutHz;
    return p;
}

// The record is not written, so the candidate can be replaced by another preview or dropped with
// restore().
void LiveSetupEffectHost::preview(const EffectMatchParams& p) {
    TavrixEngineBridge& e = engine_();
    // Every value goes out whatever the on flags say, so a block switched on later plays the candidate.
    send(e, TavrixNodeId::delay,
         {p.delayTimeMs, p.delayFeedbackPercent, p.delayMixPercent, p.delayLevelDb, p.delayFeedbackHighCutHz,
          p.delayFeedbackLowCutHz});
    // The engine numbers the chorus level before its width.
    send(e, TavrixNodeId::chorus,
         {p.chorusRateHz, p.chorusDepthPercent, p.chorusMixPercent, p.chorusLevelDb, p.chorusStereoWidthPercent});
    send(e, TavrixNodeId::reverb,
         {p.reverbDecayMs, p.reverbPreDelayMs, p.reverbMixPercent, p.reverbLevelDb, p.reverbDampingPercent,
          p.reverbHighCutHz, p.reverbLowCutHz});
    // The states go last, so each block's values have already been sent when it is switched on.
    setTimeEffectStates(e, p.delayOn, p.chorusOn, p.reverbOn);
    // The Dero 80 would mute the rig's own time effects under the candidate.
    TavrixPresetValues::applyRack80(e, std::nullopt);
}

// Bypasses the three effects and takes the Dero 80 out, leaving the effect parameters as they are.
// The record keeps its on flags, which restore() uses to bring the sound back.
void LiveSetupEffectHost::suspend() {
    TavrixEngineBridge& e = engine_();
    setTimeEffectStates(e, false, false, false);
    TavrixPresetValues::applyRack80(e, std::nullopt);
}

// Parameters are sent only for blocks the record has on; one that is off is just bypassed. That
// also ends a preview that had switched on a block the preset keeps off.
void LiveSetupEffectHost::restore() {
    const TavrixPresetValues& v = values_();
    TavrixEngineBridge& e = engine_();
    if (v.delayOn) v.applyDelayParams(e);
    if (v.chorusOn) v.applyChorusParams(e);
    if (v.reverbOn) v.applyReverbParams(e);
    setTimeEffectStates(e, v.delayOn, v.chorusOn, v.reverbOn);
    // Copied first: the Live page's Dero 80 hook may rewrite the card this record is.
    const std::optional<TavrixJsonMap> rack80 = v.rack80Json;
    // An empty optional, for a preset without a Dero 80, is passed on as it is, just as preview()
    // and suspend() do.
    TavrixPresetValues::applyRack80(e, rack80);
}

// The flags run chorus, delay, reverb, unlike the delay, chorus, reverb order of
// setTimeEffectStates, and being plain bools a swap would still compile. A block whose flag is
// false keeps all its stored values and its on state. The on flags inside p are not read: a chosen
// block is always switched on.
std::optional<QString> LiveSetupEffectHost::apply(const EffectMatchParams& p, bool chorus, bool delay, bool reverb) {
    TavrixPresetValues& v = values_();
    // Each block's level stays the player's: the analysis does not measure it.
    if (delay) {
        v.delayOn = true;
        v.delayTimeMs = p.delayTimeMs;
        v.delayFeedbackPercent = p.delayFeedbackPercent;
        v.delayMixPercent = p.delayMixPercent;
        v.delayFeedbackHighCutHz = p.delayFeedbackHighCutHz;
        v.delayFeedbackLowCutHz = p.delayFeedbackLowCutHz;
    }
    if (chorus) {
        // The stereo width is not taken from the candidate either, so it keeps the record's value
        // like the level does.
        v.chorusOn = true;
        v.chorusRateHz = p.chorusRateHz;
        v.chorusDepthPercent = p.chorusDepthPercent;
        v.chorusMixPercent = p.chorusMixPercent;
    }
    if (reverb) {
        v.reverbOn = true;
        v.reverbDecayMs = p.reverbDecayMs;
        v.reverbPreDelayMs = p.reverbPreDelayMs;
        v.reverbMixPercent = p.reverbMixPercent;
        v.reverbDampingPercent = p.reverbDampingPercent;
        v.reverbHighCutHz = p.reverbHighCutHz;
        v.reverbLowCutHz = p.reverbLowCutHz;
    }
    std::optional<QString> note;
    // A Dero 80 that is on mutes the rig's own delay and reverb, which would hide what was just put in.
    if ((delay || reverb) && v.rack80Json && v.rack80Json->is_object() && json_read::isTrue(*v.rack80Json, "on")) {
        // Only "on" changes in the copy. The other settings stay in the preset, so the Dero 80 can
        // be switched on again as it was.
        TavrixJsonMap off = *v.rack80Json;
        off["on"] = false;
        v.rack80Json = std::move(off);
        note = rack80OffNote();
    }
    // Runs after all edits, so a listener sees the finished record. restore() then fetches the
    // record again instead of using v, and so plays whatever the listener left in it.
    if (changed_) changed_();
    restore();
    // Holds text only when the Dero 80 was switched off here; otherwise it is empty and there is
    // nothing to tell the player.
    return note;
}

}  // namespace tavrix
