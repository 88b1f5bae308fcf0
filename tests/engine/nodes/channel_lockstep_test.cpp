// Nodes that compute the right channel once from the left while both have heard the same samples
// (the cabinet, the legacy diode clipper, the drive's tone stack, the EQ and the delay) against two
// independent one-channel instances: every output sample the same bit for bit, through identical
// stretches, one-channel blocks and the point where the channels part. The gate and compressor,
// which skip the level or gain arithmetic where its result is known, against that arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nodes/cabinet_ir_node.h"
#include "nodes/compressor_node.h"
#include "nodes/delay_node.h"
#include "nodes/drive_engine.h"
#include "nodes/drive_models/klon_overdrive_node.h"
#include "nodes/eq_node.h"
#include "nodes/noise_gate_node.h"

namespace tavrix::dsp::nodes {
namespace {

constexpr int kBlock = 128;

std::unique_ptr<IAudioNode> cabinet() {
    auto node = std::make_unique<CabinetIrNode>();
    node->prepare(AudioConfig{48000.0, kBlock, 2});
    auto ir = std::make_shared<ImpulseResponse>();
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < 3000; ++i) ir->samples.push_back(dist(rng) * std::exp(-0.002f * static_cast<float>(i)));
    node->setImpulseResponse(ir);
    return node;
}

std::unique_ptr<IAudioNode> clipper() {
    auto node = std::make_unique<KlonOverdriveNode>();
    node->setDrive(6.0f);
    node->setLevel(0.7f);
    node->prepare(AudioConfig{48000.0, kBlock, 2});
    return node;
}

std::unique_ptr<IAudioNode> toneStack() {
    auto node = std::make_unique<TavrixDriveEngine>();
    node->setTone(0.8f);
    node->setPresence(0.6f);
    node->setBassDb(4.0f);
    node->setMidDb(-3.0f);
    node->setTrebleDb(2.0f);
    node->prepare(AudioConfig{48000.0, kBlock, 2});
    return node;
}

std::unique_ptr<IAudioNode> eq() {
    auto node = std::make_unique<EqNode>();
    node->prepare(AudioConfig{48000.0, kBlock, 2});
    node->setLowDb(5.0f);
    node->setMidDb(-4.0f);
    node->setHighDb(3.0f);
    // Gains settle on silence first, so that an instance that skips blocks redesigns alike.
    std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
    float* both[2] = {l.data(), r.data()};
    AudioBufferView v{both, 2, kBlock};
    for (int b = 0; b < 8; ++b) node->process(v);
    return node;
}

std::unique_ptr<IAudioNode> delay() {
    auto node = std::make_unique<DelayNode>();
    node->setTimeMs(7.0f);  // repeats within the script
    node->setFeedbackPercent(60.0f);
    node->prepare(AudioConfig{48000.0, kBlock, 2});
    return node;
}

// One block: 'S' both channels the same, 'M' a one-channel view, 'D' the channels differ.
void runScript(const std::function<std::unique_ptr<IAudioNode>()>& make, const std::string& script) {
    auto stereo = make(), left = make(), right = make();
    std::mt19937 rng(9);
    std::normal_distribution<float> dist(0.0f, 0.3f);
    int b = 0;
    for (char kind : script) {
        std::vector<float> l(kBlock), r(kBlock);
        for (int i = 0; i < kBlock; ++i) {
            l[static_cast<size_t>(i)] = dist(rng);
            r[static_cast<size_t>(i)] = kind == 'D' ? dist(rng) : l[static_cast<size_t>(i)];
        }
        std::vector<float> refL = l, refR = r;
        float* both[2] = {l.data(), r.data()};
        AudioBufferView v{both, kind == 'M' ? 1 : 2, kBlock};
        stereo->process(v);
        float* pl[1] = {refL.data()};
        float* pr[1] = {refR.data()};
        AudioBufferView vl{pl, 1, kBlock}, vr{pr, 1, kBlock};
        left->process(vl);
        if (kind != 'M') right->process(vr);
        for (int i = 0; i < kBlock; ++i) {
            ASSERT_EQ(l[static_cast<size_t>(i)], refL[static_cast<size_t>(i)]) << "block " << b << ", left " << i;
            ASSERT_EQ(r[static_cast<size_t>(i)], refR[static_cast<size_t>(i)]) << "block " << b << ", right " << i;
        }
        ++b;
    }
}

TEST(ChannelLockstep, SameAsTwoIndependentChannels) {
    const struct {
        const char* name;
        std::function<std::unique_ptr<IAudioNode>()> make;
    } nodes[] = {{"cabinet", cabinet},
                 {"legacy clipper", clipper},
                 {"drive tone stack", toneStack},
                 {"EQ", eq},
                 {"delay", delay}};
    for (const auto& node : nodes) {
        for (const char* script : {"SSSSSSSSSSSSSSSSSSSSDDDDDDDDDDSSSSS", "SSSSSSSSSSMMMSSSSSSSSDDDDD", "DSSSSSSS", "MMSSSSSDD"}) {
            SCOPED_TRACE(std::string(node.name) + " " + script);
            runScript(node.make, script);
        }
    }
}

// A signal that swells from silence far over the threshold and dies away again, so the detectors
// cross every threshold of the table both ways.
std::vector<float> swell() {
    std::vector<float> x(48000);
    std::mt19937 rng(5);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    for (size_t i = 0; i < x.size(); ++i) {
        const float t = static_cast<float>(i) / 48000.0f;
        x[i] = std::pow(10.0f, -5.0f * std::fabs(2.0f * t - 1.0f)) * dist(rng);
    }
    return x;
}

TEST(ChannelLockstep, GateAndCompressorSkipOnlyWhatTheirArithmeticWouldGive) {
    const std::vector<float> x = swell();
    for (float thr : {-90.0f, -60.0f, -40.0f, -18.0f, 0.0f, 12.0f}) {
        SCOPED_TRACE("threshold " + std::to_string(thr));
        NoiseGateNode gate;
        gate.setThresholdDb(thr);
        gate.prepare(AudioConfig{48000.0, kBlock, 1});
        CompressorNode comp;
        comp.setThresholdDb(thr);
        comp.prepare(AudioConfig{48000.0, kBlock, 1});
        const float kd[2] = {std::exp(-1.0f / (0.0005f * 48000.0f)), std::exp(-1.0f / (0.05f * 48000.0f))};
        float env = 0.0f, gain = 1.0f, envDb = -100.0f;
        std::vector<float> g = x, c = x;
        for (size_t b = 0; b < x.size(); b += kBlock) {
            float* pg[1] = {g.data() + b};
            float* pc[1] = {c.data() + b};
            AudioBufferView vg{pg, 1, kBlock}, vc{pc, 1, kBlock};
            gate.process(vg);
            comp.process(vc);
            for (size_t i = b; i < b + kBlock; ++i) {
                // The gate's arithmetic, every step taken.
                const float a = std::fabs(x[i]);
                const float k = a > env ? kd[0] : kd[1];
                env = (1.0f - k) * a + k * env;
                const float levelDb = 20.0f * std::log10(std::max(1e-6f, env));
                float gainDb = 0.0f;
                if (thr > levelDb) gainDb = std::max(-50.0f, (levelDb - thr) * 0.8333333f);
                const float target = std::pow(10.0f, gainDb / 20.0f);
                const float kg = target > gain ? gate.gainAttackCoef() : gate.gainReleaseCoef();
                gain = (1.0f - kg) * target + kg * gain;
                ASSERT_EQ(g[i], x[i] * gain) << "gate, sample " << i;

                // The compressor's (threshold, ratio and makeup settled).
                const float l = 20.0f * std::log10(std::max(1e-6f, a)) + 24.0f;
                const float attack = std::exp(-1.0f / (5.0f * 0.001f * 48000.0f));
                const float release = std::exp(-1.0f / (100.0f * 0.001f * 48000.0f));
                const float kc = l > envDb ? attack : release;
                envDb = (1.0f - kc) * l + kc * envDb;
                const float over = envDb - thr;
                const float reduction = over > 0.0f ? (1.0f - 1.0f / 4.0f) * over : 0.0f;
                ASSERT_EQ(c[i], x[i] * (1.0f * std::pow(10.0f, -reduction / 20.0f))) << "compressor, sample " << i;
            }
        }
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
