/*
 * Routes one parameter message to the object that owns the setting. Engine and morph targets go to
 * members of the handle; the others go to the inner node of a graph slot through
 * dispatchNodeParameter, once the slot is known to exist. Target numbers and node indices part
 * ways from 10 on: target 10 is the engine while node 10 is the rack, so the named targets are
 * matched before the default case uses the number as an index.
 */
#include "core/engine_handle.h"
#include "core/node_ids.h"
#include "core/node_parameter_rows.h"

namespace tavrix {
namespace {

void engineRow(TavrixEngineHandle& h, int param, float value) {
    switch (param) {
        case 0:  // preset level matching, dB
            h.outputGain.setLevelMatchingDb(value);
            break;
        case 1:  // clean bypass
            h.cleanBypass.setEnabled(value);
            break;
        case 2:  // input trim, dB
            h.input.setTrimDb(value);
            break;
        case 7:  // volume pedal
            h.outputGain.setPedalPosition(value);
            break;
        case 3:
            h.pickup.setGuitarModel(value);
            break;
        case 4:
            h.pickup.setPickupPosition(value);
            break;
        case 5:
            h.pickup.setVolumeKnob(value);
            break;
        case 6:
            h.pickup.setToneKnob(value);
            break;
        case 8:
            h.pickup.setPiezoFx(value);
            break;
        default:
            break;
    }
}

}  // namespace

void dispatchParameter(TavrixEngineHandle& h, const ParameterMessage& m) {
    const int count = h.graph.nodeCount();
    switch (m.target) {
        case kTargetMorph:
            h.morph.setParameter(m.param, m.value);
            return;
        case kTargetPhaser:
            // Node index 12 needs at least 13 nodes; in a shorter graph the message is dropped.
            if (count >= 13 && h.graph.node(kNodePhaser))
                dispatchNodeParameter(m.target, h.graph.node(kNodePhaser)->inner(), m.param, m.value, h.lastAmpTone);
            return;
        case kTargetWah:
            if (count >= 12 && h.graph.node(kNodeWah))
                dispatchNodeParameter(m.target, h.graph.node(kNodeWah)->inner(), m.param, m.value, h.lastAmpTone);
            return;
        case kTargetRack80:
            if (count >= 11 && h.graph.node(kNodeRack80))
                dispatchNodeParameter(m.target, h.graph.node(kNodeRack80)->inner(), m.param, m.value, h.lastAmpTone);
            return;
        case kTargetEngine:
            engineRow(h, m.param, m.value);
            return;
        default:
            // Only 0 to 9 are both target and index; the default target of -1 and numbers above 14
            // fall out here.
            if (m.target >= 0 && m.target < count && m.target <= 9 && h.graph.node(m.target))
                dispatchNodeParameter(m.target, h.graph.node(m.target)->inner(), m.param, m.value, h.lastAmpTone);
            return;
    }
}

}  // namespace tavrix
