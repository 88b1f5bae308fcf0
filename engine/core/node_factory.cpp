#include "core/node_factory.h"

#include "core/nam_amplifier_node.h"
#include "core/node_ids.h"
#include "core/placeholder_node.h"

namespace tavrix {

std::unique_ptr<IAudioNode> createNode(int index) {
    switch (index) {
        case kNodeInputGain: return std::make_unique<PlaceholderNode>("InputGain", false);
        case kNodeNoiseGate: return std::make_unique<PlaceholderNode>("NoiseGate", false);
        case kNodeCompressor: return std::make_unique<PlaceholderNode>("Compressor", false);
        case kNodeDrive: return std::make_unique<PlaceholderNode>("TavrixDriveEngine", false);
        case kNodeNeuralAmp: return std::make_unique<dsp::nodes::NamAmplifierNode>();
        case kNodeCabinet: return std::make_unique<PlaceholderNode>("CabinetIR", false);
        case kNodeEq: return std::make_unique<PlaceholderNode>("EQ3Band", false);
        case kNodeDelay: return std::make_unique<PlaceholderNode>("Delay", true);
        case kNodeChorus: return std::make_unique<PlaceholderNode>("Chorus", false);
        case kNodeReverb: return std::make_unique<PlaceholderNode>("Reverb", true);
        case kNodeRack80: return std::make_unique<PlaceholderNode>("Rack80Live", true);
        case kNodeWah: return std::make_unique<PlaceholderNode>("Wah", false);
        case kNodePhaser: return std::make_unique<PlaceholderNode>("Phaser", false);
        default: return nullptr;
    }
}

}  // namespace tavrix
