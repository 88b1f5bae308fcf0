#include "core/node_parameter_rows.h"

#include "nodes/nam_amplifier_node.h"
#include "core/node_ids.h"
#include "nodes/chorus_node.h"
#include "nodes/compressor_node.h"
#include "nodes/delay_node.h"
#include "nodes/drive_engine.h"
#include "nodes/eq_node.h"
#include "nodes/input_gain_node.h"
#include "nodes/noise_gate_node.h"
#include "nodes/parameter_clamp.h"
#include "nodes/phaser_node.h"
#include "nodes/rack80_live_node.h"
#include "nodes/reverb_node.h"
#include "nodes/wah_node.h"

// One function per target. A row whose node is still a placeholder does nothing until the node
// lands; its entry in the table below names the setters it will call.
namespace tavrix {
namespace {

using dsp::nodes::clampParameter;

// Tone and EQ gains and the amp's output gain have no musical bound, but a huge value from a damaged
// preset file overflows the filters and ramps for good; these bounds lie far outside any control.
constexpr float kMaxToneDb = 48.0f;
constexpr float kMaxAmpOutputGain = 16.0f;

// 0 gain dB -> InputGainNode::setGainDb
void inputGainRow(IAudioNode& node, int param, float value) {
    auto* gain = dynamic_cast<dsp::nodes::InputGainNode*>(&node);
    if (gain == nullptr) return;
    if (param == 0) gain->setGainDb(value);
}

// 0 threshold dB, 1 attack ms, 2 release ms -> NoiseGateNode setters
void noiseGateRow(IAudioNode& node, int param, float value) {
    auto* gate = dynamic_cast<dsp::nodes::NoiseGateNode*>(&node);
    if (gate == nullptr) return;
    switch (param) {
        case 0: gate->setThresholdDb(value); break;
        case 1: gate->setAttackMs(value); break;
        case 2: gate->setReleaseMs(value); break;
        default: break;
    }
}

// 0 threshold dB, 1 ratio (max 1), 2 attack ms, 3 release ms, 4 makeup dB -> CompressorNode setters
void compressorRow(IAudioNode& node, int param, float value) {
    auto* comp = dynamic_cast<dsp::nodes::CompressorNode*>(&node);
    if (comp == nullptr) return;
    switch (param) {
        case 0: comp->setThresholdDb(value); break;
        case 1: comp->setRatio(value); break;
        case 2: comp->setAttackMs(value); break;
        case 3: comp->setReleaseMs(value); break;
        case 4: comp->setMakeupDb(value); break;
        default: break;
    }
}

// 0 drive, 1 output, 2 tone, 3 presence, 4 mid focus, 5 tight, 6 more, 7 bass dB, 8 mid dB,
// 9 treble dB, 10 input trim override dB -> TavrixDriveEngine setters (they clamp); others ignored
void driveRow(IAudioNode& node, int param, float value) {
    auto& drive = static_cast<dsp::nodes::TavrixDriveEngine&>(node);  // createNode's node 3
    switch (param) {
        case 0: drive.setDrive(value); break;
        case 1: drive.setOutput(value); break;
        case 2: drive.setTone(value); break;
        case 3: drive.setPresence(value); break;
        case 4: drive.setMidFocus(value); break;
        case 5: drive.setTight(value); break;
        case 6: drive.setMore(value); break;
        case 7: drive.setBassDb(value); break;
        case 8: drive.setMidDb(value); break;
        case 9: drive.setTrebleDb(value); break;
        case 10: drive.setInputTrimOverrideDb(value); break;
        default: break;
    }
}

// 1 output gain, 2/3/4 bass/mid/treble dB (all three re-sent from lastAmpTone), 6 preamp gain dB
void ampRow(IAudioNode& node, int param, float value, float (&lastAmpTone)[3]) {
    if (param >= 2 && param <= 4) lastAmpTone[param - 2] = clampParameter(value, -kMaxToneDb, kMaxToneDb);
    auto* amp = dynamic_cast<dsp::nodes::NamAmplifierNode*>(&node);
    if (amp == nullptr) return;
    switch (param) {
        case 1: amp->setOutputGain(clampParameter(value, 0.0f, kMaxAmpOutputGain)); break;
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
void eqRow(IAudioNode& node, int param, float value) {
    auto* eq = dynamic_cast<dsp::nodes::EqNode*>(&node);
    if (eq == nullptr) return;
    switch (param) {
        case 0: eq->setLowDb(clampParameter(value, -kMaxToneDb, kMaxToneDb)); break;
        case 1: eq->setMidDb(clampParameter(value, -kMaxToneDb, kMaxToneDb)); break;
        case 2: eq->setHighDb(clampParameter(value, -kMaxToneDb, kMaxToneDb)); break;
        default: break;
    }
}

// 0 time ms, 1 feedback %, 2 mix %, 3 level dB, 4 feedback high cut Hz, 5 feedback low cut Hz
void delayRow(IAudioNode& node, int param, float value) {
    auto* delay = dynamic_cast<dsp::nodes::DelayNode*>(&node);
    if (delay == nullptr) return;
    switch (param) {
        case 0: delay->setTimeMs(value); break;
        case 1: delay->setFeedbackPercent(value); break;
        case 2: delay->setMixPercent(value); break;
        case 3: delay->setLevelDb(value); break;
        case 4: delay->setFeedbackHighCutHz(value); break;
        case 5: delay->setFeedbackLowCutHz(value); break;
        default: break;
    }
}

// 0 rate Hz, 1 depth %, 2 mix %, 3 level dB, 4 stereo width %
void chorusRow(IAudioNode& node, int param, float value) {
    auto* chorus = dynamic_cast<dsp::nodes::ChorusNode*>(&node);
    if (chorus == nullptr) return;
    switch (param) {
        case 0: chorus->setRateHz(value); break;
        case 1: chorus->setDepthPercent(value); break;
        case 2: chorus->setMixPercent(value); break;
        case 3: chorus->setLevelDb(value); break;
        case 4: chorus->setStereoWidthPercent(value); break;
        default: break;
    }
}

// 0 decay ms, 1 pre-delay ms, 2 mix %, 3 level dB, 4 damping %, 5 high cut Hz, 6 low cut Hz
void reverbRow(IAudioNode& node, int param, float value) {
    auto* reverb = dynamic_cast<dsp::nodes::ReverbNode*>(&node);
    if (reverb == nullptr) return;
    switch (param) {
        case 0: reverb->setDecayMs(value); break;
        case 1: reverb->setPreDelayMs(value); break;
        case 2: reverb->setMixPercent(value); break;
        case 3: reverb->setLevelDb(value); break;
        case 4: reverb->setDampingPercent(value); break;
        case 5: reverb->setHighCutHz(value); break;
        case 6: reverb->setLowCutHz(value); break;
        default: break;
    }
}

// every param -> Rack80LiveNode::setParameter
void rack80Row(IAudioNode& node, int param, float value) {
    static_cast<dsp::nodes::Rack80LiveNode&>(node).setParameter(param, value);
}

// params 0..13 -> WahNode setters
void wahRow(IAudioNode& node, int param, float value) {
    auto& wah = static_cast<dsp::nodes::WahNode&>(node);
    switch (param) {
        case 0: wah.setPosition(value); break;
        case 1: wah.setAuto(value); break;
        case 2: wah.setMinHz(value); break;
        case 3: wah.setMaxHz(value); break;
        case 4: wah.setQ(value); break;
        case 5: wah.setQTracking(value); break;
        case 6: wah.setBandPassMix(value); break;
        case 7: wah.setBody(value); break;
        case 8: wah.setDrive(value); break;
        case 9: wah.setFat(value); break;
        case 10: wah.setLevelDb(value); break;
        case 11: wah.setSensitivity(value); break;
        case 12: wah.setAttackMs(value); break;
        case 13: wah.setReleaseMs(value); break;
        default: break;
    }
}

// params 0..10 -> PhaserNode setters
void phaserRow(IAudioNode& node, int param, float value) {
    auto& phaser = static_cast<dsp::nodes::PhaserNode&>(node);
    switch (param) {
        case 0: phaser.setRateHz(value); break;
        case 1: phaser.setDepth(value); break;
        case 2: phaser.setMinHz(value); break;
        case 3: phaser.setMaxHz(value); break;
        case 4: phaser.setFeedback(value); break;
        case 5: phaser.setMix(value); break;
        case 6: phaser.setStages(value); break;
        case 7: phaser.setTriangle(value); break;
        case 8: phaser.setColor(value); break;
        case 9: phaser.setLevelDb(value); break;
        case 10: phaser.setPhase(value); break;
        default: break;
    }
}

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
