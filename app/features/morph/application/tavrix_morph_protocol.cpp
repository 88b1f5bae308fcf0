/*
 * Turns a morph table into numbered engine messages and, separately, switches the engine's
 * non-gliding parts to one side of a morph. The table travels between a begin and a commit, and
 * one refused message withholds the commit. The discrete switch calls the bridge directly and
 * needs no table.
 */
#include "features/morph/application/tavrix_morph_protocol.h"

#include "engine/tavrix_engine_bridge.h"
#include "features/presets/application/tavrix_library_nam_lookup.h"

namespace tavrix {

namespace code = tavrix_morph_code;

bool sendTavrixMorphTable(TavrixEngineBridge& bridge, const TavrixMorphTable& table, double riseMs, double fallMs) {
    bool ok = bridge.morphEvent(code::kBegin, 0.0);
    auto send = [&](int c, double value) {
        if (!bridge.enqueueParameter(code::kTarget, c, value)) ok = false;
    };
    for (const TavrixMorphEntry& e : table.entries) {
        // Node, parameter and curve share one decimal number: node 7, parameter 4, geometric gives
        // 700 + 40 + 1 = 741. Parameter and curve must stay single digits, or two entries could
        // share a key.
        send(code::kEntryKey, e.node * 100 + e.param * 10 + static_cast<int>(e.curve));
        send(code::kValueA, e.a);
        send(code::kValueB, e.b);
    }
    // Same packing: node 3, on at A and bypassed at B, gives 302.
    for (const TavrixMorphSwitch& s : table.discrete) send(code::kSwitch, s.node * 100 + s.stateA * 10 + s.stateB);
    if (!bridge.morphEvent(code::kRiseMs, riseMs)) ok = false;
    if (!bridge.morphEvent(code::kFallMs, fallMs)) ok = false;
    // Without the commit the engine keeps the table it had.
    if (!ok) return false;
    return bridge.morphEvent(code::kCommit, 0.0);
}

void applyTavrixMorphDiscrete(TavrixEngineBridge& bridge, const TavrixPresetValues& side,
                              const TavrixLibraryNamLookup& library) {
    if (side.guitarModel) {
        bridge.setGuitar(*side.guitarModel, side.guitarPiezoFx, side.guitarPosition, side.guitarTone, side.guitarVolume);
    }
    bridge.selectNamModel(side.namModel);
    if (auto entry = library.cachedNam(side.namUserId)) {
        bridge.selectNamFile(entry->path, entry->includesCabinet);
    }
    bridge.reloadNamModelIfPending();
    bridge.selectDriveModel(side.driveModel);
    // Asked after the reload so that it answers for the model just chosen.
    const bool bypass = !side.cabinetOn || (bridge.currentModelBypassesCabinet() && !side.cabinetOnFullRig);
    bridge.setNodeState(TavrixNodeId::cabinet, bypass ? TavrixNodeState::bypass : TavrixNodeState::on);
}

}  // namespace tavrix
