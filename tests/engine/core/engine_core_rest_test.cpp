// Morph, pickup EQ, tuner and dry/wet capture on the engine's block path and C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine_handle.h"
#include "core/node_ids.h"
#include "engine/neural/support/temp_dir.h"
#include "engine_test_support.h"

namespace tavrix::test {
namespace {

namespace fs = std::filesystem;

constexpr float kMakeup = 1.8f;

void enqueue(TavrixEngineHandle* h, int target, int param, float value) {
    ASSERT_EQ(tavrix_engine_enqueue_parameter(h, target, param, value), 0);
}

void fillSine(StereoBlock& b, float hz, float amplitude, int64_t offset, double rate = 48000.0) {
    for (int i = 0; i < b.frames(); ++i) {
        const float v = amplitude * static_cast<float>(std::sin(6.283185307179586 * hz * static_cast<double>(offset + i) / rate));
        b.left[static_cast<size_t>(i)] = v;
        b.right[static_cast<size_t>(i)] = v;
    }
}

TEST(EngineMorph, TableThroughTheRingDrivesParametersAndNodeStates) {
    EnginePtr e = makePreparedEngine(48000.0, 256, 2);
    TavrixEngineHandle* h = e.get();
    enqueue(h, 11, 1, 0);         // begin
    enqueue(h, 11, 2, 1070.0f);   // target 10 param 7 (volume pedal), linear
    enqueue(h, 11, 3, 1.0f);
    enqueue(h, 11, 4, 0.0f);
    enqueue(h, 11, 5, 212.0f);    // node 2: mute at A, bypass at B
    enqueue(h, 11, 5, -112.0f);   // decodes to node -1: skipped
    enqueue(h, 11, 5, 1712.0f);   // node 17: outside the graph, skipped
    enqueue(h, 11, 6, 0);         // commit
    enqueue(h, 11, 9, 1.0f);      // go to B, 400 ms
    StereoBlock b(256);
    process(h, b);
    EXPECT_NEAR(tavrix_engine_morph_position(h), 256.0f / 19200.0f, 1e-6f);
    EXPECT_EQ(h->graph.node(kNodeCompressor)->state(), 1);
    int blocks = 1;
    while (tavrix_engine_morph_position(h) < 1.0f && blocks < 100) {
        process(h, b);
        ++blocks;
        if (tavrix_engine_morph_position(h) < 0.5f) {
            ASSERT_EQ(h->graph.node(kNodeCompressor)->state(), 1) << blocks;
        } else {
            ASSERT_EQ(h->graph.node(kNodeCompressor)->state(), 2) << blocks;
        }
    }
    EXPECT_EQ(blocks, 75);
    EXPECT_EQ(h->outputGain.pedalRequestedGain(), 0.0f);  // B: pedal at 0
    enqueue(h, 11, 0, 0);  // reset
    process(h, b);
    EXPECT_EQ(tavrix_engine_morph_position(h), 0.0f);
    EXPECT_EQ(tavrix_engine_morph_position(nullptr), 0.0f);

    // The morph table and position survive a prepare.
    enqueue(h, 11, 6, 0);
    enqueue(h, 11, 10, 1.0f);
    process(h, b);
    tavrix_engine_prepare(h, 44100.0, 256, 2);
    EXPECT_GT(tavrix_engine_morph_position(h), 0.0f);
    EXPECT_EQ(h->morph.sampleRate(), 44100.0);
}

TEST(EnginePickupEq, DispatcherRowsReachThePickupEq) {
    EnginePtr e = makePreparedEngine(48000.0, 128, 2);
    TavrixEngineHandle* h = e.get();
    enqueue(h, 10, 3, 6.4f);
    enqueue(h, 10, 4, 9.0f);
    enqueue(h, 10, 5, 12.0f);
    enqueue(h, 10, 6, 4.0f);
    enqueue(h, 10, 8, 1.0f);
    StereoBlock b(128);
    process(h, b);
    EXPECT_EQ(h->pickup.eq().guitarModel(), 6);
    EXPECT_EQ(h->pickup.eq().pickupPosition(), 7);
    EXPECT_EQ(h->pickup.eq().volumeKnob(), 10.0f);
    EXPECT_EQ(h->pickup.eq().toneKnob(), 4.0f);
    EXPECT_TRUE(h->pickup.eq().piezoFx());
    EXPECT_TRUE(h->pickup.eq().built());
    enqueue(h, 10, 3, 7.0f);
    process(h, b);
    EXPECT_EQ(h->pickup.eq().guitarModel(), 0);
}

// Model 5 position 4: the main signal is faded out at the drive/amp/cabinet hook and the piezo
// signal joins either after the whole chain (piezo FX off) or after the cabinet (on), where the
// nodes that follow (here a muted EQ) act on it.
TEST(EnginePickupEq, PiezoRouteAfterDriveAmpAndCabinet) {
    for (bool throughEffects : {false, true}) {
        EnginePtr e = makeTransparentEngine(48000.0, 128, 2);
        TavrixEngineHandle* h = e.get();
        enqueue(h, 10, 3, 5.0f);
        enqueue(h, 10, 4, 4.0f);
        enqueue(h, 10, 8, throughEffects ? 1.0f : 0.0f);
        tavrix_engine_set_node_state(h, kNodeEq, 1);  // node 6 runs after the cabinet: mute it
        StereoBlock b(300);
        int64_t at = 0;
        for (int i = 0; i < 20; ++i, at += 300) {  // 6000 frames: every 25 ms fade is over
            fillSine(b, 220.0f, 0.05f, at);
            process(h, b);
        }
        fillSine(b, 220.0f, 0.05f, at);
        process(h, b);
        ASSERT_TRUE(h->pickup.eq().piezoValid());
        ASSERT_EQ(h->pickup.eq().mainGain(), 0.0f);
        if (throughEffects) {
            // Piezo went in after the cabinet and the muted EQ silenced it with the main signal.
            for (float v : b.left) ASSERT_EQ(v, 0.0f);
        } else {
            // The main signal is gone; what is left is the piezo added after the chain, times 1.8.
            float peak = 0.0f;
            for (int i = 0; i < 300; ++i) {
                ASSERT_NEAR(b.left[static_cast<size_t>(i)], kMakeup * h->pickup.eq().piezoSignal(0)[i], 1e-6f) << i;
                peak = std::max(peak, std::fabs(b.left[static_cast<size_t>(i)]));
            }
            EXPECT_GT(peak, 0.02f);
        }

        // With the EQ on again and the piezo through the effects, it reaches the output too.
        tavrix_engine_set_node_state(h, kNodeEq, 0);
        for (int i = 0; i < 4; ++i, at += 300) {
            fillSine(b, 220.0f, 0.05f, at);
            process(h, b);
        }
        // The EQ at 0 dB is transparent up to its filters' rounding.
        for (int i = 0; i < 300; ++i) {
            ASSERT_NEAR(b.left[static_cast<size_t>(i)], kMakeup * h->pickup.eq().piezoSignal(0)[i], 1e-5f) << i;
        }
    }
}

TEST(EnginePickupEq, BlocksAboveTheLimitSkipTheBlend) {
    EnginePtr e = makePreparedEngine(48000.0, 512, 2);
    TavrixEngineHandle* h = e.get();
    enqueue(h, 10, 3, 5.0f);
    enqueue(h, 10, 4, 4.0f);
    enqueue(h, 10, 8, 1.0f);
    StereoBlock big(9000);
    fillSine(big, 220.0f, 0.05f, 0);
    process(h, big);
    EXPECT_FALSE(h->pickup.eq().piezoValid());
    EXPECT_EQ(h->pickup.piezoBlend(), 1.0f);  // jumps to its target
    EXPECT_FALSE(h->pickup.hookArmed());
    for (float v : big.left) ASSERT_TRUE(std::isfinite(v));
}

TEST(EngineTuner, SnapshotThroughTheCInterface) {
    EXPECT_EQ(tavrix_engine_tuner_snapshot(nullptr).noteIndex, 0);
    EnginePtr e = makePreparedEngine(48000.0, 256, 2);
    TavrixEngineHandle* h = e.get();
    EXPECT_EQ(tavrix_engine_tuner_snapshot(h).noteIndex, -1);
    EXPECT_FALSE(tavrix_engine_tuner_snapshot(h).valid);
    StereoBlock b(256);
    // Tuner off: nothing is collected.
    for (int i = 0; i < 16; ++i) {
        fillSine(b, 110.0f, 0.5f, i * 256);
        process(h, b);
    }
    EXPECT_EQ(h->tuner.detector().fill(), 0);
    tavrix_engine_set_tuner_mode_enabled(h, true);
    for (int i = 16; i < 24; ++i) {  // exactly one window of 2048
        fillSine(b, 110.0f, 0.5f, i * 256);
        process(h, b);
        for (float v : b.left) ASSERT_EQ(v, 0.0f);
    }
    const TunerSnapshot s = tavrix_engine_tuner_snapshot(h);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.noteIndex, 9);
    EXPECT_EQ(s.octave, 2);
    EXPECT_NEAR(s.frequencyHz, 110.0f, 0.5f);
    EXPECT_LT(std::fabs(s.cents), 5.0f);
    // A prepare invalidates the reading but keeps the note.
    tavrix_engine_prepare(h, 48000.0, 256, 2);
    EXPECT_FALSE(tavrix_engine_tuner_snapshot(h).valid);
    EXPECT_EQ(tavrix_engine_tuner_snapshot(h).noteIndex, 9);
}

std::vector<float> readFloats(const std::string& path, size_t skip) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(skip));
    std::vector<float> out;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), 4)) out.push_back(v);
    return out;
}

// At 8000 Hz the 90-second capture holds 720000 frames: 2812.5 blocks of 256.
TEST(EngineCapture, CompletesAndWritesOnlyWhenComplete) {
    // Per process: other checkouts run this test at the same time.
    const tavrix::test::TempDir dir;
    const std::string dry = (dir / "tavrix_debug_dry.wav").string();
    const std::string wet = (dir / "tavrix_debug_wet.wav").string();

    EnginePtr e = makePreparedEngine(8000.0, 256, 6);
    TavrixEngineHandle* h = e.get();
    std::vector<std::vector<float>> ch(6, std::vector<float>(256));
    float* ptrs[6];
    for (int c = 0; c < 6; ++c) ptrs[c] = ch[static_cast<size_t>(c)].data();
    std::vector<float> lastOut;
    for (int block = 1; block <= 2813; ++block) {
        for (int c = 0; c < 6; ++c)
            for (int i = 0; i < 256; ++i) ch[static_cast<size_t>(c)][static_cast<size_t>(i)] = 0.01f * static_cast<float>((block * 256 + i) % 50) / 50.0f;
        tavrix_engine_process(h, ptrs, 6, 256);
        ASSERT_EQ(tavrix_engine_is_dry_wet_capture_complete(h), block == 2813) << block;
        if (block == 10) {
            EXPECT_FALSE(tavrix_engine_write_dry_wet_capture(h, dry.c_str(), wet.c_str()));
            EXPECT_FALSE(fs::exists(dry));
        }
        if (block == 2812) lastOut = ch[0];
    }
    EXPECT_FALSE(tavrix_engine_write_dry_wet_capture(h, nullptr, wet.c_str()));
    EXPECT_FALSE(tavrix_engine_write_dry_wet_capture(nullptr, dry.c_str(), wet.c_str()));
    EXPECT_FALSE(tavrix_engine_is_dry_wet_capture_complete(nullptr));
    ASSERT_TRUE(tavrix_engine_write_dry_wet_capture(h, dry.c_str(), wet.c_str()));
    EXPECT_EQ(fs::file_size(dry), 44u + 720000u * 8u);  // six channels capture two
    EXPECT_EQ(fs::file_size(wet), 44u + 720000u * 8u);
    // The wet file holds the output of each frame: check block 2812's channel 0.
    const std::vector<float> wetData = readFloats(wet, 44);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(wetData[static_cast<size_t>((2811 * 256 + i) * 2)], lastOut[static_cast<size_t>(i)]) << i;
    }
    // A prepare restarts the capture.
    tavrix_engine_prepare(h, 8000.0, 256, 1);
    EXPECT_FALSE(tavrix_engine_is_dry_wet_capture_complete(h));
    EXPECT_EQ(h->capture.channels(), 1);
}


// The capture's buffers are filled beside prepare; the first block processed right after it, at
// new sizes or the same, lands in them from frame 0 (the output block is what the wet side holds).
TEST(EngineCapture, FirstBlockAfterAPrepareIsCapturedFromFrameZero) {
    struct Step {
        double rate;
        int block;
    };
    const std::vector<std::vector<Step>> rows = {
        {{48000.0, 256}},                    // fresh buffers, as the Live start makes them
        {{48000.0, 256}, {44100.0, 128}},    // new sizes: the buffers are made again
        {{48000.0, 256}, {48000.0, 256}},    // same sizes: the buffers are kept
    };
    for (size_t row = 0; row < rows.size(); ++row) {
        EnginePtr e(tavrix_engine_create());
        TavrixEngineHandle* h = e.get();
        int block = 0;
        for (const Step& step : rows[row]) {
            tavrix_engine_prepare(h, step.rate, step.block, 2);
            block = step.block;
            StereoBlock b(block);
            fillSine(b, 440.0f, 0.5f, 0, step.rate);
            process(h, b);
            ASSERT_EQ(h->capture.position(), block) << row;
            const std::vector<float>& wet = h->capture.buffer(DryWetCapture::Side::Wet, 0);
            ASSERT_EQ(wet.size(), static_cast<size_t>(step.rate * 90.0)) << row;
            for (int i = 0; i < block; ++i) ASSERT_EQ(wet[static_cast<size_t>(i)], b.left[static_cast<size_t>(i)]) << row << " " << i;
            ASSERT_EQ(h->capture.buffer(DryWetCapture::Side::Dry, 1)[static_cast<size_t>(block)], 0.0f) << row;
        }
    }
}

}  // namespace
}  // namespace tavrix::test
