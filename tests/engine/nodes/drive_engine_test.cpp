/*
 * Tests the drive engine mostly by running twin instances on the same signal and comparing their
 * output, so a change of model, a clamp or a trim is judged by what is heard. selectModel() only
 * records a request; prepare() or the next processed block carries it out, with a crossfade when
 * the block fits the prepared size and channel count. Parameters go through the node dispatcher,
 * which puts its clamping under test too. The twins must get the same blocks in the same order,
 * since the models carry state from one block to the next.
 */
#include "nodes/drive_engine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/node_factory.h"
#include "core/node_ids.h"
#include "core/node_parameter_rows.h"
#include "drive_test_support.h"

namespace tavrix::dsp::nodes {
namespace {

using testing::DriveBlock;
using testing::runBlocks;
using testing::sine;

// Both the prepared maximum and the usual block length. The 1440-frame fade is no multiple of it,
// so the fade ends inside a block.
constexpr int kEngineBlock = 256;
const AudioConfig kConfig{48000.0, kEngineBlock, 2};

// Selecting before prepare() makes the model current at once, so the engine starts without a fade.
std::unique_ptr<TavrixDriveEngine> preparedEngine(int model, const AudioConfig& cfg = kConfig) {
    auto e = std::make_unique<TavrixDriveEngine>();
    e->selectModel(model);
    e->prepare(cfg);
    return e;
}

// The dispatcher wants this array as well; a fresh one per call means nothing carries over between
// sends.
void send(TavrixDriveEngine& e, int param, float value) {
    float lastAmpTone[3] = {0.0f, 0.0f, 0.0f};
    dispatchNodeParameter(kNodeDrive, e, param, value, lastAmpTone);
}

// Feeds frames [start, start + n) of a test signal to one stereo block and returns the block.
DriveBlock signalBlock(long start, int n, int channels = 2) {
    DriveBlock b(channels, n);
    // The start frame sets the phase, so consecutive blocks join into one unbroken sine as long as
    // the caller advances it by n.
    const std::vector<float> s = sine(330.0, 0.3, n, 48000.0, start);
    for (int c = 0; c < channels; ++c) b.set(c, s);
    return b;
}

// Returns channel 0 only. The input is the same on every channel, and the engine works in place on
// the block built here.
std::vector<float> processed(TavrixDriveEngine& e, long start, int n, int channels = 2) {
    DriveBlock b = signalBlock(start, n, channels);
    AudioBufferView v = b.view();
    e.process(v);
    return b.channel(0);
}

TEST(DriveEngine, NodeFactoryBuildsTheEngineAsNodeThree) {
    auto node = createNode(kNodeDrive);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->name(), "TavrixDriveEngine");
    EXPECT_FALSE(node->keepsTailWhenBypassed());
    EXPECT_NE(dynamic_cast<TavrixDriveEngine*>(node.get()), nullptr);
}

TEST(DriveEngine, ModelChangeIsAThirtyMillisecondSinCosCrossfade) {
    // Two references run beside the switching engine: one stays on the old model and shares its
    // history, the other is the new model alone. The fade must equal their weighted sum.
    auto switching = preparedEngine(0);
    auto oldOnly = preparedEngine(0);
    long pos = 0;
    for (int i = 0; i < 4; ++i, pos += kEngineBlock) {
        processed(*switching, pos, kEngineBlock);
        processed(*oldOnly, pos, kEngineBlock);
    }
    switching->selectModel(5);
    // Built only now, after the warm-up blocks. Had it heard them too, its state would be ahead of
    // the model that is just fading in.
    auto newOnly = preparedEngine(5);  // a model that was not running starts from its prepared state

    const int length = 1440;  // 30 ms at 48 kHz
    int p = 0;
    for (int blk = 0; blk < 8; ++blk, pos += kEngineBlock) {
        const std::vector<float> y = processed(*switching, pos, kEngineBlock);
        const std::vector<float> a = processed(*oldOnly, pos, kEngineBlock);
        const std::vector<float> b = processed(*newOnly, pos, kEngineBlock);
        for (int i = 0; i < kEngineBlock; ++i, ++p) {
            // The angle goes from 0 to a quarter turn: frame 0 is the old model alone, frame 720
            // weighs both by 0.7071, and from frame 1440 it stays at the end. That frame is the
            // 161st of the sixth block, so the step from fade to single model is checked within a
            // block.
            const float theta = 1.5707964f * (p < length ? static_cast<float>(p) / length : 1.0f);
            const float expected = std::sin(theta) * b[static_cast<size_t>(i)] + std::cos(theta) * a[static_cast<size_t>(i)];
            ASSERT_NEAR(y[static_cast<size_t>(i)], expected, 1e-6f) << "frame " << p;
            // The cosine of the rounded angle isn't exactly zero, so the new model is also
            // compared on its own.
            if (p >= length) {
                ASSERT_NEAR(y[static_cast<size_t>(i)], b[static_cast<size_t>(i)], 1e-6f) << "frame " << p;
            }
        }
    }
    EXPECT_EQ(switching->crossfadeRemainingSamples(), 0);
    EXPECT_EQ(switching->currentModelId(), 5);
}

TEST(DriveEngine, SwitchDuringARunningFadeWaitsForIt) {
    auto e = preparedEngine(0);
    e->selectModel(5);
    processed(*e, 0, kEngineBlock);
    // The incoming model counts as current from the first block of its fade, not from the end.
    EXPECT_EQ(e->currentModelId(), 5);
    EXPECT_EQ(e->crossfadeRemainingSamples(), 1440 - kEngineBlock);
    e->selectModel(6);
    long pos = kEngineBlock;
    for (; e->crossfadeRemainingSamples() > 0; pos += kEngineBlock) {
        processed(*e, pos, kEngineBlock);
        // The last block of the fade brings the count to zero, so this check covers only the
        // blocks before it; the one after the loop covers the end.
        if (e->crossfadeRemainingSamples() > 0) {
            EXPECT_EQ(e->currentModelId(), 5);
        }
    }
    EXPECT_EQ(pos, 6 * kEngineBlock);  // 1440 samples take six blocks of 256
    EXPECT_EQ(e->currentModelId(), 5);
    // The waiting request starts here with a full block of fade behind it. The 96 frames left over
    // in the sixth block did not count towards the new fade.
    processed(*e, pos, kEngineBlock);
    EXPECT_EQ(e->currentModelId(), 6);
    EXPECT_EQ(e->previousModelId(), 5);
    EXPECT_EQ(e->crossfadeRemainingSamples(), 1440 - kEngineBlock);
}

TEST(DriveEngine, SelectionBeforePrepareAndWideOrLongBlocksSwitchWithoutFade) {
    {
        SCOPED_TRACE("switch at prepare");
        auto e = preparedEngine(0);
        processed(*e, 0, kEngineBlock);
        e->selectModel(3);
        // prepare() takes over the pending request and resets the state, which is why the output
        // can equal that of an engine that never ran another model.
        e->prepare(kConfig);
        EXPECT_EQ(e->currentModelId(), 3);
        EXPECT_EQ(e->crossfadeRemainingSamples(), 0);
        auto fresh = preparedEngine(3);
        EXPECT_EQ(processed(*e, 0, kEngineBlock), processed(*fresh, 0, kEngineBlock));
        EXPECT_EQ(e->crossfadeRemainingSamples(), 0);
    }
    struct Row {
        const char* what;
        int channels;
        int frames;
    };
    // The engine was prepared for two channels and 256 frames. Either excess makes it switch at
    // once, and the output must match the new model from its first frame.
    for (const Row& r : {Row{"three channels", 3, kEngineBlock}, Row{"block larger than prepared", 2, kEngineBlock + 1}}) {
        SCOPED_TRACE(r.what);
        auto e = preparedEngine(0);
        auto fresh = preparedEngine(5);
        e->selectModel(5);
        const std::vector<float> y = processed(*e, 0, r.frames, r.channels);
        EXPECT_EQ(e->currentModelId(), 5);
        EXPECT_EQ(e->crossfadeRemainingSamples(), 0);
        EXPECT_EQ(y, processed(*fresh, 0, r.frames, r.channels));
    }
}

TEST(DriveEngine, IdsOutsideTheSevenModelsAreRefusedAndLogged) {
    auto e = preparedEngine(2);
    for (int id : {7, -1, 100, INT_MIN, INT_MAX}) {
        ::testing::internal::CaptureStderr();
        e->selectModel(id);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("TAVRIX DIAG_DSP"), std::string::npos) << id;
        // A refused id leaves the earlier request standing, and the block below shows that it
        // starts no fade either.
        EXPECT_EQ(e->requestedModelId(), 2) << id;
    }
    const std::vector<float> y = processed(*e, 0, kEngineBlock);
    EXPECT_EQ(e->currentModelId(), 2);
    EXPECT_EQ(e->crossfadeRemainingSamples(), 0);
    EXPECT_TRUE(testing::allFinite(y));
    e->selectModel(6);
    EXPECT_EQ(e->requestedModelId(), 6);
}

TEST(DriveEngine, LegacyTrimsAndTheirOverride) {
    // The expected output below is built with dbToGain, so the function is first checked against
    // the plain formula: -5.4 dB is a gain of about 0.537.
    EXPECT_NEAR(dbToGain(0.6f - 6.0f), std::pow(10.0f, -5.4f / 20.0f), 1e-6f);
    struct Row {
        const char* what;
        bool sendOverride;
        float overrideDb;
        float inDb, outDb;  // what the engine should apply around the diode clipper
    };
    // By default the clipper gets +6 dB and its output -5.4 dB, a net 0.6 dB. An override sets the
    // input trim and its negative becomes the output trim, so -12 gives -12 and +12; at -90 the
    // defaults stay.
    for (const Row& r : {Row{"default trims", false, 0.0f, 6.0f, 0.6f - 6.0f},
                         Row{"override -90 is still off", true, -90.0f, 6.0f, 0.6f - 6.0f},
                         Row{"override 0 removes both trims", true, 0.0f, 0.0f, 0.0f},
                         Row{"override -12 replaces the input trim", true, -12.0f, -12.0f, 12.0f}}) {
        SCOPED_TRACE(r.what);
        auto e = preparedEngine(0);
        if (r.sendOverride) send(*e, 10, r.overrideDb);
        // A separate clipper with default settings stands in for the engine's model 0, and the
        // trims are applied around it by hand.
        KlonOverdriveNode klon;
        klon.prepare(kConfig);
        for (long pos = 0; pos < 4 * kEngineBlock; pos += kEngineBlock) {
            const std::vector<float> y = processed(*e, pos, kEngineBlock);
            DriveBlock b = signalBlock(pos, kEngineBlock);
            for (int c = 0; c < 2; ++c) {
                for (int i = 0; i < kEngineBlock; ++i) {
                    if (r.inDb != 0.0f) b[c][i] *= dbToGain(r.inDb);
                }
            }
            AudioBufferView v = b.view();
            klon.process(v);
            for (int i = 0; i < kEngineBlock; ++i) {
                const float expected = r.outDb != 0.0f ? b[0][i] * dbToGain(r.outDb) : b[0][i];
                // Exact equality from the first frame means that the override applies without a
                // ramp and that the default tone stack leaves the samples untouched.
                ASSERT_EQ(y[static_cast<size_t>(i)], expected) << i;
            }
        }
    }
}

TEST(DriveEngine, DispatcherRowClampsAndIgnoresUnknownParameters) {
    struct Row {
        int param;
        float sent;
        float equivalent;  // sent through param, it must sound like this value
        int model;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One engine gets the out-of-range value and its twin the limit it should land on. The rows
    // show a lower limit of 1 for parameter 0, which NaN also falls back to, limits from the range
    // 0 to 1 for 2 to 6, and -12 or 12 dB for 7 to 9.
    for (const Row& r : {Row{0, 0.2f, 1.0f, 1}, Row{0, nan, 1.0f, 0}, Row{2, 5.0f, 1.0f, 1}, Row{3, -2.0f, 0.0f, 4},
                         Row{4, 9.0f, 1.0f, 2}, Row{5, 3.0f, 1.0f, 6}, Row{6, -1.0f, 0.0f, 3},
                         Row{7, -40.0f, -12.0f, 1}, Row{8, 40.0f, 12.0f, 5}, Row{9, 13.0f, 12.0f, 6}}) {
        SCOPED_TRACE("param " + std::to_string(r.param) + " model " + std::to_string(r.model));
        auto a = preparedEngine(r.model);
        auto b = preparedEngine(r.model);
        send(*a, r.param, r.sent);
        send(*b, r.param, r.equivalent);
        for (long pos = 0; pos < 8 * kEngineBlock; pos += kEngineBlock) {
            ASSERT_EQ(processed(*a, pos, kEngineBlock), processed(*b, pos, kEngineBlock)) << pos;
        }
    }
    // Parameters outside 0..10 leave the engine as it was; a known one changes the sound.
    auto untouched = preparedEngine(1);
    auto ignored = preparedEngine(1);
    auto changed = preparedEngine(1);
    send(*ignored, 11, 5.0f);
    send(*ignored, -1, 5.0f);
    send(*changed, 0, 9.0f);
    const long pos = 0;
    // 1024 frames in one call exceed the prepared 256, which the engine still has to process; with
    // no model change pending this has no effect on fading.
    const std::vector<float> ref = processed(*untouched, pos, 4 * kEngineBlock);
    EXPECT_EQ(processed(*ignored, pos, 4 * kEngineBlock), ref);
    EXPECT_NE(processed(*changed, pos, 4 * kEngineBlock), ref);
}

double gainDbAt(DriveToneStack& stack, int model, float tone, float presence, float bass, float mid, float treble,
                double f) {
    // 200 ms at 48 kHz. Only the second half is measured, so the filters have 100 ms to settle,
    // and the gain is the ratio of the peaks: twice the input peak reads as 6 dB.
    const int n = 9600;
    DriveBlock b(1, n);
    b.set(0, sine(f, 0.1, n));
    AudioBufferView v = b.view();
    stack.process(v, model, tone, presence, bass, mid, treble);
    double inPeak = 0.0;
    double outPeak = 0.0;
    const std::vector<float> in = sine(f, 0.1, n);
    for (int i = n / 2; i < n; ++i) {
        inPeak = std::max(inPeak, std::fabs(double(in[static_cast<size_t>(i)])));
        outPeak = std::max(outPeak, std::fabs(double(b[0][i])));
    }
    return 20.0 * std::log10(outPeak / inPeak);
}

TEST(DriveEngine, ToneStackShapesAtTheModelsFrequenciesAndStaysOffWhileFlat) {
    struct Row {
        int model;
        float tone, presence, bass, mid, treble;
        double hz, expectedDb, tolDb;
    };
    // Tone 0.5 is the neutral middle of the tilt, so the rows that use it test one other control
    // alone. Tone 1 and tone 0 give +9 and -9 dB at the top.
    const Row rows[] = {
        {0, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 12000.0, 9.0, 0.3},   // tilt +9 dB above 1600 Hz
        {0, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 40.0, -3.0, 0.2},     // against -3 dB below 560 Hz
        {4, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 12000.0, -9.0, 0.3},
        {1, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 16000.0, 12.0, 0.7},  // presence shelf at 3200 Hz (warped near Nyquist)
        {2, 0.5f, 0.0f, 12.0f, 0.0f, 0.0f, 25.0, 12.0, 0.3},    // bass shelf at 160 Hz
        {5, 0.5f, 0.0f, 0.0f, -12.0f, 0.0f, 1500.0, -12.0, 0.1},  // mid peak at 1500 Hz
        {3, 0.5f, 0.0f, 0.0f, 12.0f, 0.0f, 800.0, 12.0, 0.1},     // mid peak at 800 Hz
        {6, 0.5f, 0.0f, 0.0f, 0.0f, -12.0f, 16000.0, -12.0, 0.5},  // treble shelf at 2700 Hz
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.model) + " at " + std::to_string(r.hz));
        // A new stack per row keeps filter state and settings from the previous row out of the
        // measurement.
        DriveToneStack stack;
        stack.prepare(48000.0f);
        EXPECT_NEAR(gainDbAt(stack, r.model, r.tone, r.presence, r.bass, r.mid, r.treble, r.hz), r.expectedDb, r.tolDb);
        EXPECT_TRUE(stack.active);
    }
    DriveToneStack flat;
    flat.prepare(48000.0f);
    DriveBlock b(2, 64);
    b.set(0, sine(1000.0, 0.5, 64));
    b.set(1, sine(1000.0, 0.5, 64));
    AudioBufferView v = b.view();
    // If 0.5 of tone is worth 9 dB, 0.000005 gives 0.00009 dB; if full presence is 12 dB, 0.000008
    // gives 0.000096 dB. Both round down to flat, so the stack must stay off and pass the samples
    // bit for bit.
    flat.process(v, 0, 0.500005f, 0.000008f, 0.0f, 0.0f, 0.0f);  // tilt and presence below 1e-4 dB
    EXPECT_FALSE(flat.active);
    EXPECT_EQ(b.channel(0), sine(1000.0, 0.5, 64));
}

TEST(DriveEngine, AwkwardBlockSizesGiveFiniteBoundedOutputForEveryModel) {
    auto e = preparedEngine(0, {48000.0, 8192, 2});
    send(*e, 0, 15.0f);
    send(*e, 1, 1.0f);
    send(*e, 2, 1.0f);
    send(*e, 3, 1.0f);
    send(*e, 6, 1.0f);
    send(*e, 7, 12.0f);
    send(*e, 9, 12.0f);
    long pos = 0;
    for (int model = 0; model < TavrixDriveEngine::kModelCount; ++model) {
        SCOPED_TRACE(model);
        e->selectModel(model);
        // The fade to each further model starts on a one-frame block and has covered only 308
        // frames when the 8192-frame block finishes it, so it spans very uneven blocks.
        for (int n : {1, 7, 300, 8192, 7, 1}) {
            DriveBlock b(2, n);
            const std::vector<float> s = sine(180.0, 1.0, n, 48000.0, pos);
            b.set(0, s);
            b.set(1, s);
            AudioBufferView v = b.view();
            e->process(v);
            pos += n;
            for (int c = 0; c < 2; ++c) {
                ASSERT_TRUE(testing::allFinite(b.channel(c))) << n;
                ASSERT_LT(testing::peakAbs(b.channel(c)), 20.0f) << n;
            }
        }
    }
}

// At low rates several design frequencies (santo's 9500 Hz low-pass, the 5 kHz presence shelves)
// lie above Nyquist; the designs must keep every model stable and audible there.
TEST(DriveEngine, EveryModelStaysAudibleAtLowSampleRates) {
    for (double rate : {8000.0, 11025.0, 16000.0}) {
        for (int model = 0; model < TavrixDriveEngine::kModelCount; ++model) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, model " << model);
            auto e = preparedEngine(model, {rate, 256, 2});
            send(*e, 1, 1.0f);
            send(*e, 2, 1.0f);
            send(*e, 3, 1.0f);
            send(*e, 4, 1.0f);
            send(*e, 6, 1.0f);
            send(*e, 9, 12.0f);
            const std::vector<float> in = sine(200.0, 0.3, static_cast<int>(rate), rate);
            const std::vector<float> out = runBlocks(in, 2, 256, [&](AudioBufferView& v) { e->process(v); });
            ASSERT_TRUE(testing::allFinite(out));
            double energy = 0.0;
            // Sums the second half of one second of audio, after the start has settled. The lower
            // limit on the RMS catches a model that has gone silent, which the finite and peak
            // checks would let through.
            for (size_t i = out.size() / 2; i < out.size(); ++i) energy += double(out[i]) * out[i];
            const double rms = std::sqrt(energy / double(out.size() - out.size() / 2));
            EXPECT_GT(rms, 0.01);
            EXPECT_LT(testing::peakAbs(out), 20.0f);
        }
    }
}

TEST(DriveEngine, NoAllocationOnTheBlockPathAfterWarmUp) {
    // The count depends on allocator hooks; without them a zero would prove nothing, so the test
    // is skipped.
    if (!testing::AllocationCounter::available()) GTEST_SKIP() << "needs the sanitizer allocator hooks";
    auto e = preparedEngine(0);
    DriveBlock b(2, kEngineBlock);
    const std::vector<float> s = sine(200.0, 0.5, 8 * kEngineBlock);
    auto run = [&](int blocks) {
        for (int i = 0; i < blocks; ++i) {
            // The block is refilled in place because process() overwrote it. Buffers and signal
            // are created before counting starts, so none of the test's own storage is counted.
            std::copy_n(s.begin() + i * kEngineBlock, kEngineBlock, b[0]);
            std::copy_n(s.begin() + i * kEngineBlock, kEngineBlock, b[1]);
            AudioBufferView v = b.view();
            e->process(v);
        }
    };
    // Visits every model once, so that whatever is allocated on first use is in place before
    // counting starts.
    for (int model = 0; model < TavrixDriveEngine::kModelCount; ++model) {
        e->selectModel(model);
        run(8);
    }
    // Going backwards starts with the model already running, then fades between the others in the
    // opposite direction. Eight blocks are 2048 frames, enough for the 1440-frame fade and the
    // model alone.
    for (int model = TavrixDriveEngine::kModelCount - 1; model >= 0; --model) {
        e->selectModel(model);
        testing::AllocationCounter::start();
        send(*e, 0, 4.0f + static_cast<float>(model));
        send(*e, 2, 0.1f * static_cast<float>(model));
        send(*e, 7, static_cast<float>(model));
        run(8);  // a crossfade and then the model alone
        // Counting stops before the assertion, whose own allocations would otherwise be included.
        const long allocations = testing::AllocationCounter::stop();
        EXPECT_EQ(allocations, 0) << "model " << model;
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
