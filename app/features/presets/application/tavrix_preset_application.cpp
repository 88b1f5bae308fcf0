// Sending a whole preset to the engine (the record's applyTo and its effect senders).
#include "core/logging/tavrix_console_log.h"
#include "features/presets/application/tavrix_library_nam_lookup.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "engine/tavrix_engine_bridge.h"

namespace tavrix {

namespace {

// A value's place in the list is its parameter index, counted from 0: {eqLowDb, eqMidDb, eqHighDb}
// goes out as parameters 0, 1 and 2. Inserting a value in the middle of a list shifts the index of
// those after it.
void send(TavrixEngineBridge& bridge, TavrixNodeId node, std::initializer_list<double> values) {
    int param = 0;
    for (double value : values) bridge.enqueueParameter(node, param++, value);
}

TavrixNodeState stateOf(bool on) { return on ? TavrixNodeState::on : TavrixNodeState::bypass; }

}  // namespace

void TavrixPresetValues::applyDelayParams(TavrixEngineBridge& bridge) const {
    send(bridge, TavrixNodeId::delay,
         {delayTimeMs, delayFeedbackPercent, delayMixPercent, delayLevelDb, delayFeedbackHighCutHz,
          delayFeedbackLowCutHz});
}

void TavrixPresetValues::applyChorusParams(TavrixEngineBridge& bridge) const {
    send(bridge, TavrixNodeId::chorus,
         {chorusRateHz, chorusDepthPercent, chorusMixPercent, chorusLevelDb, chorusStereoWidthPercent});
}

void TavrixPresetValues::applyReverbParams(TavrixEngineBridge& bridge) const {
    send(bridge, TavrixNodeId::reverb,
         {reverbDecayMs, reverbPreDelayMs, reverbMixPercent, reverbLevelDb, reverbDampingPercent, reverbHighCutHz,
          reverbLowCutHz});
}

void TavrixPresetValues::applyTo(TavrixEngineBridge& bridge, const TavrixLibraryNamLookup& library) const {
    lastApplied = *this;
    // Selected before the library lookup so that a choice already stands when the lookup finds
    // nothing; a cached entry then selects its file on top.
    bridge.selectNamModel(namModel);
    if (auto entry = library.cachedNam(namUserId)) {
        bridge.selectNamFile(entry->path, entry->includesCabinet);
    } else if (namUserId) {
        // The factory amp plays in its place; the rig setup's AMP card says so to the player.
        tavrixConsoleLog(QStringLiteral("TAVRIX PRESET: NAM da biblioteca indisponível (%1); toca o amp de fábrica do preset")
                             .arg(*namUserId));
    }
    bridge.reloadNamModelIfPending();
    bridge.selectDriveModel(driveModel);
    // Asked after the reload so that it answers for the model just chosen.
    const bool cabinet = !cabinetOn ? false : (bridge.currentModelBypassesCabinet() ? cabinetOnFullRig : true);
    bridge.setPresetLevelMatchingDb(effectivePresetLevelMatchingDb());

    // chainOrder leaves out node 0, the input gain, which goes in front here: a stored {1, 2, 3,
    // 4, 5, 6, 8, 7, 9} is sent with 0 before the 1.
    std::vector<int> order{0};
    order.insert(order.end(), chainOrder.begin(), chainOrder.end());
    bridge.setChainOrder(order);

    // The positions must match the numeric values of TavrixNodeId, because the loop casts the
    // index. Slot 5 takes the computed `cabinet`, not cabinetOn: with cabinetOn true, a model that
    // bypasses the cabinet and cabinetOnFullRig false, it becomes bypass.
    const bool states[10] = {inputGainOn, noiseGateOn, compressorOn, overdriveOn, amplifierOn,
                             cabinet,     eqOn,        delayOn,      chorusOn,    reverbOn};
    for (int node = 0; node < 10; ++node) bridge.setNodeState(static_cast<TavrixNodeId>(node), stateOf(states[node]));

    send(bridge, TavrixNodeId::inputGain, {inputGainDb});
    send(bridge, TavrixNodeId::noiseGate, {noiseGateThresholdDb, noiseGateAttackMs, noiseGateReleaseMs});
    send(bridge, TavrixNodeId::compressor,
         {compressorThresholdDb, compressorRatio, compressorAttackMs, compressorReleaseMs, compressorMakeupGainDb});
    send(bridge, TavrixNodeId::overdrive,
         {overdriveDrive, overdriveOutputLevel, overdriveTone, overdrivePresence, overdriveMidFocus, overdriveTight,
          overdriveMore, overdriveBassDb, overdriveMidDb, overdriveTrebleDb});
    send(bridge, TavrixNodeId::amplifier,
         {ampGain, ampOutputLevel, ampBassDb, ampMidDb, ampTrebleDb, ampSagAmount, ampPreampGainDb});
    send(bridge, TavrixNodeId::eq, {eqLowDb, eqMidDb, eqHighDb});

    // An effect that is off gets only its bypass state here; its stored values do not reach the
    // engine until the matching method runs.
    if (delayOn) applyDelayParams(bridge);
    if (chorusOn) applyChorusParams(bridge);
    if (reverbOn) applyReverbParams(bridge);

    // A preset without a guitar model leaves the engine's guitar and the current-guitar values as
    // they were, and the hook is not called.
    if (guitarModel) {
        const int model = *guitarModel;
        bridge.setGuitar(model, guitarPiezoFx, guitarPosition, guitarTone, guitarVolume);
        currentGuitar = TavrixCurrentGuitar{model, guitarPosition, guitarVolume, guitarTone};
        currentGuitarPiezoFx = guitarPiezoFx;
        if (onGuitarApplied) onGuitarApplied(model, guitarPosition, guitarVolume, guitarTone);
    }

    applyRack80(bridge, rack80Json);
    // The hooks get copies: the Live page writes this card and the shared maps while they run.
    applyPhaser(bridge, phaserJson);
    if (onPhaserApplied) {
        const std::optional<TavrixJsonMap> phaser = lastPhaserJson;
        onPhaserApplied(phaser);
    }
    applyWah(bridge, wahJson);
    // The wah is read from lastWahJson after applyWah() has run, while the expression comes
    // straight from this preset.
    if (onWahApplied) {
        const std::optional<TavrixJsonMap> wah = lastWahJson;
        const std::optional<TavrixJsonMap> expression = expressionJson;
        onWahApplied(wah, expression);
    }
}

}  // namespace tavrix
