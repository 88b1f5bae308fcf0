#pragma once

namespace tavrix {

// Node index: parameter targets 0-9, node states and chain-order entries all use it.
enum NodeIndex : int {
    kNodeInputGain = 0,
    kNodeNoiseGate = 1,
    kNodeCompressor = 2,
    kNodeDrive = 3,
    kNodeNeuralAmp = 4,
    kNodeCabinet = 5,
    kNodeEq = 6,
    kNodeDelay = 7,
    kNodeChorus = 8,
    kNodeReverb = 9,
    kNodeRack80 = 10,
    kNodeWah = 11,
    kNodePhaser = 12,
    kNodeCount = 13,
};

// Parameter targets beyond the node indices.
enum ParameterTarget : int {
    kTargetEngine = 10,
    kTargetMorph = 11,
    kTargetRack80 = 12,
    kTargetWah = 13,
    kTargetPhaser = 14,
};

}  // namespace tavrix
