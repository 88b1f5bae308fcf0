/*
 * Generates small Keras-style model files, loads them into the amp node as user models and plays a
 * sine through them. Selecting a file and reloading the pending model are separate steps, and the
 * model is played only after both. Output is judged for being finite, audible and different from a
 * node left on its built-in model; a last case checks that a failed load leaves the node sounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/temp_dir.h"
#include "nodes/nam_amplifier_node.h"

namespace {

using tavrix::AudioBufferView;
using tavrix::AudioConfig;
using tavrix::dsp::nodes::NamAmplifierNode;
using tavrix::test::Json;
using tavrix::test::TempDir;
namespace gen = tavrix::test;

// Runs a 200 Hz sine through the node in blocks of 128; returns channel 0.
std::vector<float> play(NamAmplifierNode& node, int blocks) {
    // The node writes its output over the input, so both channels are refilled for each block and
    // the left one is copied out after it. The result holds blocks * 128 samples.
    std::vector<float> left(128), right(128), out;
    float* channels[2] = {left.data(), right.data()};
    AudioBufferView view;
    view.channels = channels;
    view.channelCount = 2;
    view.frameCount = 128;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 128; ++i) {
            // The sample index counts on across blocks, so the sine has no jump at block edges;
            // one period is 240 samples, longer than a block.
            left[i] = right[i] = 0.3f * std::sin(6.2831853f * 200.0f * static_cast<float>(b * 128 + i) / 48000.0f);
        }
        node.process(view);
        out.insert(out.end(), left.begin(), left.end());
    }
    return out;
}

// Needs from to be below x.size(), since the count of remaining samples is the divisor.
double kerasRms(const std::vector<float>& x, size_t from) {
    double s = 0.0;
    for (size_t i = from; i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(x.size() - from));
}

// Keras-style files on the layer library play through the amp node as user model files.
TEST(KerasUserModel, JsonAndAidaxFilesPlayThroughTheAmpNode) {
    TempDir dir;
    // Layer widths must chain: 1 to 4, 4 to 6 and 6 to 1 here, ending in the single output
    // channel.
    gen::writeModelFile(dir / "conv.json", gen::makeKerasModel(1, {gen::kerasConv1d(1, 4, 3, 2, 1, 1, "tanh"),
                                                                   gen::kerasGru(4, 6, 2), gen::kerasDense(6, 1, 3)}));
    gen::writeModelFile(dir / "dense.aidax", gen::makeKerasModel(1, {gen::kerasDense(1, 8, 4, "tanh"), gen::kerasBatchNorm(8, 5),
                                                                     gen::kerasDense(8, 1, 6)}));
    NamAmplifierNode reference;
    reference.prepare(AudioConfig{48000.0, 128, 2});
    const std::vector<float> builtin = play(reference, 60);
    for (const char* name : {"conv.json", "dense.aidax"}) {
        NamAmplifierNode node;
        node.prepare(AudioConfig{48000.0, 128, 2});
        node.selectUserModelFile(dir / name, false);
        ASSERT_TRUE(node.reloadPendingModel()) << name;
        EXPECT_TRUE(node.currentIsUserFile());
        EXPECT_FALSE(node.userModelFailed());
        const std::vector<float> y = play(node, 60);
        for (float v : y) ASSERT_TRUE(std::isfinite(v)) << name;
        // The first 20 blocks, 2560 samples, are skipped so that start-up does not decide the
        // result; 5120 samples remain.
        EXPECT_GT(kerasRms(y, 128 * 20), 1e-3) << name;
        double diff = 0.0;
        // A sum above 1.0 over 5120 samples is a mean difference of about 0.0002, enough to show
        // that the file's model is the one playing.
        for (size_t i = 128 * 20; i < y.size(); ++i) diff += std::fabs(y[i] - builtin[i]);
        EXPECT_GT(diff, 1.0) << name << " still sounds like the built-in model";
    }

    // A malformed Keras-style file fails the load and the previous model keeps playing.
    Json bad = gen::makeKerasModel(1, {gen::kerasDense(1, 3, 1, "swish")});
    // The file is well-formed JSON, so the refusal has to come from the checks on the model, not
    // from the parser.
    gen::writeModelFile(dir / "bad.json", bad);
    NamAmplifierNode node;
    node.prepare(AudioConfig{48000.0, 128, 2});
    node.selectUserModelFile(dir / "bad.json", false);
    EXPECT_FALSE(node.reloadPendingModel());
    EXPECT_TRUE(node.userModelFailed());
    // A node that went silent after the failure would give an RMS of zero.
    EXPECT_GT(kerasRms(play(node, 10), 0), 1e-3);
}

}  // namespace
