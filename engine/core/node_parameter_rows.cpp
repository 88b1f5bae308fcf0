#include "core/node_parameter_rows.h"

#include "core/nam_amplifier_node.h"
#include "core/node_ids.h"

// One function per target. A row whose node is still a placeholder does nothing until the node
// lands; its entry in the table below names the setters it will call.
namespace tavrix {
namespace {

// 0 gain dB -> InputGainNode::setGainDb
void inputGainRow(IAudioNode&, int, float) {}

// 0 threshold dB, 1 attack ms, 2 release ms -> NoiseGateNode setters
void noiseGateRow(IAudioNode&, int, float) {}

// 0 threshold dB, 1 ratio (max 1), 2 attack ms, 3 release ms, 4 makeup dB -> CompressorNode setters
void compressorRow(IAudioNode&, int, float) {}

// 0 drive, 1 output, 2 tone, 3 presence, 4 mid focus, 5 tight, 6 more, 7 bass dB, 8 mid dB,
// 9 treble dB, 10 input trim override dB -> TavrixDriveEngine setters
void driveRow(IAudioNode&, int, float) {}

// 1 output gain, 2/3/4 bass/mid/treble dB (all three re-sent from lastAmpTone), 6 preamp gain dB
void ampRow(IAudioNode& node, int param, float value, float (&lastAmpTone)[3]) {
    if (param >= 2 && param <= 4) lastAmpTone[param - 2] = value;
    auto* amp = dynamic_cast<dsp::nodes::NamAmplifierNode*>(&node);
    if (amp == nullptr) return;
    switch (param) {
        case 1: amp->setOutputGain(value); break;
        case 2:
        case 3:
        case 4:
            amp->setBassDb(lastAmpTone[0]);
            amp->setMidDb(lastAmpTone[1]);
            amp->setTrebleDb(lastAmpTone[2]);
            break;
        case 6: amp->setPreampGainDb(value); break;
        default: break;
    }
}

// 0 low, 1 mid, 2 high dB -> EqNode setters
void eqRow(IAudioNode&, int, float) {}

// 0 time ms, 1 feedback %, 2 mix %, 3 level dB, 4 feedback high cut Hz, 5 feedback low cut Hz
void delayRow(IAudioNode&, int, float) {}

// 0 rate Hz, 1 depth %, 2 mix %, 3 level dB, 4 stereo width %
void chorusRow(IAudioNode&, int, float) {}

// 0 decay ms, 1 pre-delay ms, 2 mix %, 3 level dB, 4 damping %, 5 high cut Hz, 6 low cut Hz
void reverbRow(IAudioNode&, int, float) {}

// every param -> Rack80LiveNode::setParameter
void rack80Row(IAudioNode&, int, float) {}

// params 0..13 -> WahNode setters
void wahRow(IAudioNode&, int, float) {}

// params 0..10 -> PhaserNode setters
void phaserRow(IAudioNode&, int, float) {}

}  // namespace

void dispatchNodeParameter(int target, IAudioNode& node, int param, float value, float (&lastAmpTone)[3]) {
    switch (target) {
        case kNodeInputGain: inputGainRow(node, param, value); break;
        case kNodeNoiseGate: noiseGateRow(node, param, value); break;
        case kNodeCompressor: compressorRow(node, param, value); break;
        case kNodeDrive: driveRow(node, param, value); break;
        case kNodeNeuralAmp: ampRow(node, param, value, lastAmpTone); break;
        case kNodeCabinet: break;  // the cabinet has no parameters
        case kNodeEq: eqRow(node, param, value); break;
        case kNodeDelay: delayRow(node, param, value); break;
        case kNodeChorus: chorusRow(node, param, value); break;
        case kNodeReverb: reverbRow(node, param, value); break;
        case kTargetRack80: rack80Row(node, param, value); break;
        case kTargetWah:
            if (param >= 0 && param <= 13) wahRow(node, param, value);
            break;
        case kTargetPhaser:
            if (param >= 0 && param <= 10) phaserRow(node, param, value);
            break;
        default: break;
    }
}

}  // namespace tavrix
