#include <algorithm>
#include <cmath>

#include "core/engine_handle.h"
#include "core/node_ids.h"
#include "core/node_parameter_rows.h"

namespace tavrix {
namespace {

void engineRow(TavrixEngineHandle& h, int param, float value) {
    switch (param) {
        case 0: {  // preset level matching, dB
            const float previousDb = h.levelLastDb;
            h.levelLastDb = value;
            const float gain = std::pow(10.0f, value / 20.0f);
            h.levelRequestedGain = gain;
            if (gain != h.levelRamp.target) {
                const float factor = std::min(1.0f, std::max(0.0f, std::fabs(value - previousDb) / 15.0f));
                h.levelRamp.length = rampLengthFor(h.prepared.sampleRate, factor * 50.0f + 10.0f);
                h.levelRamp.setTarget(gain);
            }
            break;
        }
        case 1:  // clean bypass
            h.cleanBypass.setTarget(value >= 0.5f ? 1.0f : 0.0f);
            break;
        case 2:  // input trim, dB
            h.inputTrimDb.setTarget(std::min(24.0f, std::max(-24.0f, value)));
            break;
        case 7: {  // volume pedal
            const float pos = std::min(1.0f, std::max(0.0f, value));
            const float g = std::pow(pos, 2.5f);
            h.pedalRequestedGain = g;
            h.pedalRamp.setTarget(g);
            break;
        }
        case 3:
            h.pickupEq.setGuitarModel(value);
            break;
        case 4:
            h.pickupEq.setPickupPosition(value);
            break;
        case 5:
            h.pickupEq.setVolumeKnob(value);
            break;
        case 6:
            h.pickupEq.setToneKnob(value);
            break;
        case 8:
            h.pickupEq.setPiezoFx(value);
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
            if (m.target >= 0 && m.target < count && m.target <= 9 && h.graph.node(m.target))
                dispatchNodeParameter(m.target, h.graph.node(m.target)->inner(), m.param, m.value, h.lastAmpTone);
            return;
    }
}

}  // namespace tavrix
