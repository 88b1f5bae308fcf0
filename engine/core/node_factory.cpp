/*
 * Turns a node index into a newly made processing node, which the caller owns. It keeps no state,
 * so each call gives a separate instance.
 */
#include "core/node_factory.h"

#include "nodes/cabinet_ir_node.h"
#include "nodes/nam_amplifier_node.h"
#include "core/node_ids.h"
#include "core/placeholder_node.h"
#include "nodes/chorus_node.h"
#include "nodes/compressor_node.h"
#include "nodes/delay_node.h"
#include "nodes/drive_engine.h"
#include "nodes/eq_node.h"
#include "nodes/input_gain_node.h"
#include "nodes/noise_gate_node.h"
#include "nodes/phaser_node.h"
#include "nodes/rack80_live_node.h"
#include "nodes/reverb_node.h"
#include "nodes/wah_node.h"

namespace tavrix {

std::unique_ptr<IAudioNode> createNode(int index) {
    switch (index) {
        case kNodeInputGain: return std::make_unique<dsp::nodes::InputGainNode>();
        case kNodeNoiseGate: return std::make_unique<dsp::nodes::NoiseGateNode>();
        case kNodeCompressor: return std::make_unique<dsp::nodes::CompressorNode>();
        // ModelSelections casts the drive and neural amp nodes to the exact classes made here. If
        // either case returned an unrelated type, the cast would give null and model choices would
        // no longer reach the node, without an error.
        case kNodeDrive: return std::make_unique<dsp::nodes::TavrixDriveEngine>();
        case kNodeNeuralAmp: return std::make_unique<dsp::nodes::NamAmplifierNode>();
        case kNodeCabinet: return std::make_unique<dsp::nodes::CabinetIrNode>();
        case kNodeEq: return std::make_unique<dsp::nodes::EqNode>();
        case kNodeDelay: return std::make_unique<dsp::nodes::DelayNode>();
        case kNodeChorus: return std::make_unique<dsp::nodes::ChorusNode>();
        case kNodeReverb: return std::make_unique<dsp::nodes::ReverbNode>();
        case kNodeRack80: return std::make_unique<dsp::nodes::Rack80LiveNode>();
        case kNodeWah: return std::make_unique<dsp::nodes::WahNode>();
        case kNodePhaser: return std::make_unique<dsp::nodes::PhaserNode>();
        // An index without a case yields null, not an exception, so callers have to test the
        // result. A new node type needs a case here and, once the graph counts it, a place in the
        // default order in prepareParts.
        default: return nullptr;
    }
}

}  // namespace tavrix
