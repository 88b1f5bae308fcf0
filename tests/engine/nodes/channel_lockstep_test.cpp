// Nodes that compute the right channel once from the left while both have heard the same samples
// (the cabinet and the legacy diode clipper) against two independent one-channel instances: every
// output sample the same bit for bit, through identical stretches, one-channel blocks and the
// point where the channels part.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nodes/cabinet_ir_node.h"
#include "nodes/drive_models/klon_overdrive_node.h"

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
    } nodes[] = {{"cabinet", cabinet}, {"legacy clipper", clipper}};
    for (const auto& node : nodes) {
        for (const char* script : {"SSSSSSSSSSSSSSSSSSSSDDDDDDDDDDSSSSS", "SSSSSSSSSSMMMSSSSSSSSDDDDD", "DSSSSSSS", "MMSSSSSDD"}) {
            SCOPED_TRACE(std::string(node.name) + " " + script);
            runScript(node.make, script);
        }
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
