/*
 * Checks the cabinet convolution node, mostly by comparing its output with a plain time-domain
 * convolution or with a level worked out by hand. Signals are seeded noise, constants or a single
 * impulse; run() cuts them into blocks and sends them through the node in place, so the node's
 * state carries over from block to block and from one run() to the next. Tests usually prepare the
 * node first, since the prepared block length sets the partition size, then set a response and
 * run. Others cover the latency of a short first block, fades between responses, pass-through, a
 * second prepare and loading from WAV files.
 */
#include "nodes/cabinet_ir_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/node_factory.h"
#include "core/node_ids.h"
#include "engine/nodes/wav_fixture.h"
#include "platform/platform_services.h"

namespace tavrix::dsp::nodes {
namespace {

// The samples are filled in while the object is still mutable; afterwards it is shared as const.
// An empty vector is allowed and gives a response that the node treats as none.
std::shared_ptr<const ImpulseResponse> makeIr(std::vector<float> samples) {
    auto ir = std::make_shared<ImpulseResponse>();
    ir->samples = std::move(samples);
    return ir;
}

// A decaying noise burst: every partition of a long response carries energy.
std::vector<float> decayingNoise(size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> h(length);
    // The envelope falls from 1 to about exp(-3) = 0.05 at the last sample, whatever the length,
    // so a misplaced or missing last partition still shows in the error. Length 0 skips the loop
    // and its division.
    for (size_t i = 0; i < length; ++i) h[i] = dist(rng) * std::exp(-3.0f * static_cast<float>(i) / static_cast<float>(length));
    return h;
}

// White noise within -1 to 1, the same for a given seed. The bound in
// AwkwardBlockSizesGiveFiniteBoundedOutput relies on that range.
std::vector<float> noise(size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(length);
    for (float& v : x) v = dist(rng);
    return x;
}

// The reference result, summed in double so that its own rounding is far below the float error
// being measured. It is as long as the input: the tail that would ring on after the last sample is
// left out.
std::vector<double> directConvolution(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t t = 0; t < x.size(); ++t) {
        double acc = 0.0;
        // Input before the first sample counts as silence, so at t = 2 a 300-tap response uses
        // only 3 taps. This also keeps t - j from wrapping below zero.
        const size_t taps = std::min(h.size(), t + 1);
        for (size_t j = 0; j < taps; ++j) acc += static_cast<double>(h[j]) * x[t - j];
        y[t] = acc;
    }
    return y;
}

// Defaults to stereo at 48 kHz, so most tests name only the block length, which is what decides
// the partitioning.
AudioConfig configFor(int32_t block, int32_t channels = 2, double rate = 48000.0) {
    AudioConfig c;
    c.sampleRate = rate;
    c.blockFrames = block;
    c.channels = channels;
    return c;
}

// Runs a mono signal through the node on both channels in the given block lengths (cycled);
// returns channel 0 and checks channel 1 is identical.
std::vector<float> run(CabinetIrNode& node, const std::vector<float>& input, const std::vector<int32_t>& blocks,
                       int32_t channelCount = 2) {
    // The node overwrites its buffers, so both channels are copies of the input. `blocks` must not
    // be empty, and its lengths must be positive or the loop would not advance.
    std::vector<float> left = input, right = input;
    size_t pos = 0, b = 0;
    while (pos < input.size()) {
        // The last block is cut to what remains: 512 samples in blocks of 100 end with one of 12.
        const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), input.size() - pos));
        float* chans[2] = {left.data() + pos, right.data() + pos};
        AudioBufferView view{chans, channelCount, n};
        node.process(view);
        pos += static_cast<size_t>(n);
        ++b;
    }
    // With one channel the view covers only the left buffer, the right one stays as input and
    // there is nothing to compare.
    if (channelCount == 2) {
        for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i], right[i]) << i;
    }
    return left;
}

// The partition is the block, the transform is the smallest power of two holding two partitions,
// and the count is what covers 8192 samples, rounded up. For a block of 480 that gives 960 raised
// to 1024, and 8192 / 480 = 17.07 raised to 18. A block of 0 is treated as 1.
TEST(CabinetIrNode, SizesFollowThePreparedBlock) {
    struct Row { int32_t block, p, n, k; };
    for (const Row& r : {Row{256, 256, 512, 32}, Row{128, 128, 256, 64}, Row{480, 480, 1024, 18},
                         Row{1, 1, 2, 8192}, Row{0, 1, 2, 8192}, Row{8192, 8192, 16384, 1}}) {
        CabinetIrNode node;
        node.prepare(configFor(r.block));
        EXPECT_EQ(node.partitionSize(), r.p) << r.block;
        EXPECT_EQ(node.fftSize(), r.n) << r.block;
        EXPECT_EQ(node.maxPartitions(), r.k) << r.block;
    }
    // The factory must know the cabinet's id and hand back this node type under its public name.
    auto created = createNode(kNodeCabinet);
    ASSERT_NE(created, nullptr);
    EXPECT_STREQ(created->name(), "CabinetIR");
    EXPECT_FALSE(created->keepsTailWhenBypassed());
}

// Blocks as long as the partition must add no delay: output and reference are compared at the same
// index, so a shift of even one sample would fail. The lengths sit on and around the 256-sample
// edge, plus the shortest and the longest response.
TEST(CabinetIrNode, MatchesDirectConvolutionWithoutLatency) {
    for (int32_t block : {32, 128, 256, 480}) {
        for (size_t irLength : {size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{8192}}) {
            CabinetIrNode node;
            node.prepare(configFor(block));
            const auto h = decayingNoise(irLength, static_cast<unsigned>(irLength + block));
            node.setImpulseResponse(makeIr(h));
            // Whole blocks, long enough for the whole response to pass every partition.
            const size_t b = static_cast<size_t>(block);
            // The length is rounded up to whole blocks, because a short block would change the
            // alignment. For block 480 and response 257, 257 + 1920 + 300 = 2477 becomes 6 blocks,
            // 2880 samples.
            const auto x = noise((irLength + 4 * b + 300 + b - 1) / b * b, 5);
            const auto y = run(node, x, {block});
            const auto expected = directConvolution(x, h);
            double err = 0.0, ref = 0.0, worst = 0.0;
            for (size_t i = 0; i < y.size(); ++i) {
                const double d = y[i] - expected[i];
                err += d * d;
                ref += expected[i] * expected[i];
                worst = std::max(worst, std::fabs(d));
            }
            // The comparison is by magnitude but the element found keeps its sign, hence the fabs
            // where the peak is used.
            const double peak = *std::max_element(expected.begin(), expected.end(),
                                                  [](double a, double b) { return std::fabs(a) < std::fabs(b); });
            // The first limit is the RMS error relative to the signal, the second the worst single
            // sample relative to the peak; a click in one place could pass the first alone.
            EXPECT_LT(std::sqrt(err / ref), 1e-6) << "block " << block << " ir " << irLength;
            EXPECT_LT(worst, 5e-6 * std::fabs(peak)) << "block " << block << " ir " << irLength;
        }
    }
}

// Responses just around a partition and around the 8192-sample limit, from one-sample blocks
// (the smallest transform) to blocks longer than half the response (two partitions).
TEST(CabinetIrNode, MatchesDirectConvolutionAcrossPartitionEdges) {
    for (int32_t block : {1, 64, 128, 256, 4096}) {
        for (size_t irLength : {size_t{1}, size_t{127}, size_t{128}, size_t{8192}, size_t{8193}}) {
            CabinetIrNode node;
            node.prepare(configFor(block));
            auto h = decayingNoise(irLength, static_cast<unsigned>(3 * irLength + block));
            node.setImpulseResponse(makeIr(h));
            // What lies beyond K partitions is cut.
            h.resize(std::min(h.size(), static_cast<size_t>(node.maxPartitions()) * static_cast<size_t>(block)));
            const size_t b = static_cast<size_t>(block);
            const auto x = noise((irLength + 2 * b + 200 + b - 1) / b * b, 11);
            const auto y = run(node, x, {block});
            const auto expected = directConvolution(x, h);
            double err = 0.0, ref = 0.0, worst = 0.0, peak = 0.0;
            for (size_t i = 0; i < y.size(); ++i) {
                const double d = y[i] - expected[i];
                err += d * d;
                ref += expected[i] * expected[i];
                worst = std::max(worst, std::fabs(d));
                peak = std::max(peak, std::fabs(expected[i]));
            }
            // Each output sums one product per partition in float: the rounding grows with their number.
            const double partitions = std::ceil(static_cast<double>(h.size()) / static_cast<double>(block));
            // Up to 64 partitions the limits stay as in the test above. One-sample blocks with
            // 8192 partitions get sqrt(128), about 11.3 times as much room.
            const double scale = std::max(1.0, std::sqrt(partitions / 64.0));
            EXPECT_LT(std::sqrt(err / ref), 1e-6 * scale) << "block " << block << " ir " << irLength;
            EXPECT_LT(worst, 5e-6 * scale * peak) << "block " << block << " ir " << irLength;
        }
    }
}

TEST(CabinetIrNode, UnitResponseIsTransparentAndLongerResponsesAreCut) {
    CabinetIrNode node;
    node.prepare(configFor(128));
    node.setImpulseResponse(makeIr({1.0f}));
    const auto x = noise(1280, 9);
    const auto y = run(node, x, {128});
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-6f) << i;

    // 8192 samples exactly fill K partitions; samples beyond them are not heard.
    std::vector<float> h(9000, 0.0f);
    // With 256-sample partitions, 32 of them end at index 8191: that tap is the last one kept, and
    // the tap at 8500 must vanish.
    h[0] = 1.0f;
    h[8191] = 0.5f;
    h[8500] = 0.5f;
    node.prepare(configFor(256));
    node.setImpulseResponse(makeIr(h));
    // A single unit sample makes the output the response itself. 9216 samples are 36 whole blocks,
    // enough to reach past index 8500.
    std::vector<float> impulse(9216, 0.0f);
    impulse[0] = 1.0f;
    const auto response = run(node, impulse, {256});
    EXPECT_NEAR(response[0], 1.0f, 1e-6f);
    EXPECT_NEAR(response[8191], 0.5f, 1e-6f);
    EXPECT_NEAR(response[8500], 0.0f, 1e-6f);
}

// A first block shorter than the partition leaves that many samples in flight: silence for the
// first block, then the output lags the input by the first block's length.
TEST(CabinetIrNode, ShortFirstBlockSetsTheLatency) {
    for (int32_t first : {1, 100, 255}) {
        CabinetIrNode node;
        node.prepare(configFor(256));
        const auto h = decayingNoise(300, 4);
        node.setImpulseResponse(makeIr(h));
        const auto x = noise(static_cast<size_t>(first) + 256 * 6, 8);
        // Seven blocks, the first one replaced: with first = 100 they add up to 100 + 6 * 256 =
        // 1636, exactly the input length.
        std::vector<int32_t> blocks(7, 256);
        blocks[0] = first;
        const auto y = run(node, x, blocks);
        const auto expected = directConvolution(x, h);
        for (int32_t i = 0; i < first; ++i) ASSERT_EQ(y[static_cast<size_t>(i)], 0.0f) << first << " " << i;
        for (size_t i = static_cast<size_t>(first); i < y.size(); ++i) {
            // With first = 100, output sample 100 must equal reference sample 0, and the lag stays
            // the same through all the full blocks that follow.
            ASSERT_NEAR(y[i], expected[i - static_cast<size_t>(first)], 2e-5) << first << " " << i;
        }
    }
}

// Compared for exact equality, since pass-through must not touch a single bit. It holds before
// prepare, with no response set, with an empty one and after a null pointer has taken a response
// away.
TEST(CabinetIrNode, WithoutResponsePassesTheBlockUntouched) {
    CabinetIrNode node;
    const auto x = noise(512, 2);
    EXPECT_EQ(run(node, x, {100}), x);  // never prepared
    node.prepare(configFor(128));
    EXPECT_EQ(run(node, x, {128}), x);
    node.setImpulseResponse(makeIr({}));
    EXPECT_EQ(run(node, x, {128}), x);
    node.setImpulseResponse(makeIr({0.5f}));
    node.setImpulseResponse(nullptr);
    EXPECT_EQ(run(node, x, {128}), x);
    EXPECT_EQ(node.loadedImpulseResponse(), nullptr);
}

// With a constant input of 1 and one-tap responses the output is the gain itself, so the linear
// crossfade over four partitions is read off sample by sample.
TEST(CabinetIrNode, ReplacementCrossfadesOverFourPartitionsAndRestartsOnASecondChange) {
    const int32_t p = 64;
    for (int32_t channels : {1, 2}) {
        CabinetIrNode node;
        node.prepare(configFor(p, channels));
        node.setImpulseResponse(makeIr({1.0f}));
        // Each run() call below passes exactly one partition, so the fade moves on by one quarter
        // per call.
        const std::vector<float> ones(static_cast<size_t>(p), 1.0f);
        for (int i = 0; i < 3; ++i) {
            for (float v : run(node, ones, {p}, channels)) ASSERT_NEAR(v, 1.0f, 1e-6f);
        }

        node.setImpulseResponse(makeIr({0.5f}));
        std::vector<float> out;
        // Four partitions hold the fade; the fifth shows the new response settled at full level.
        for (int part = 0; part < 5; ++part) {
            const auto y = run(node, ones, {p}, channels);
            out.insert(out.end(), y.begin(), y.end());
        }
        for (int32_t i = 0; i < 4 * p; ++i) {
            // The weight of the new response, i / 256 written as position within the partition
            // plus a quarter per finished partition. At i = 70 it is 6 / 256 + 0.25 = 0.273, so
            // the output goes from 1 towards 0.5 and stands at 0.863.
            const float w = static_cast<float>(i % p) / (4.0f * p) + static_cast<float>(i / p) * 0.25f;
            ASSERT_NEAR(out[static_cast<size_t>(i)], 1.0f - 0.5f * w, 1e-6f) << channels << " " << i;
        }
        for (int32_t i = 4 * p; i < 5 * p; ++i) ASSERT_NEAR(out[static_cast<size_t>(i)], 0.5f, 1e-6f) << i;

        // Halfway through a fade to 0.25 a third response arrives: the fade restarts from 0.25.
        node.setImpulseResponse(makeIr({0.25f}));
        // Two of the four fade partitions from 0.5 to 0.25 are played and their output dropped,
        // which leaves the fade half done.
        run(node, ones, {p}, channels);
        run(node, ones, {p}, channels);
        node.setImpulseResponse(makeIr({-0.5f}));
        out.clear();
        for (int part = 0; part < 5; ++part) {
            const auto y = run(node, ones, {p}, channels);
            out.insert(out.end(), y.begin(), y.end());
        }
        for (int32_t i = 0; i < 4 * p; ++i) {
            const float w = static_cast<float>(i % p) / (4.0f * p) + static_cast<float>(i / p) * 0.25f;
            // The new fade starts from the second response at full weight, not from the mix that
            // was sounding: 0.25 at i = 0, -0.125 at i = 128, and near -0.5 at the end.
            ASSERT_NEAR(out[static_cast<size_t>(i)], 0.25f - 0.75f * w, 1e-6f) << channels << " " << i;
        }
        for (int32_t i = 4 * p; i < 5 * p; ++i) ASSERT_NEAR(out[static_cast<size_t>(i)], -0.5f, 1e-6f) << i;
    }
}

// Fades run only between two responses. Coming from or going to pass-through, the very first
// sample already has its final level.
TEST(CabinetIrNode, SwitchingFromOrToPassThroughIsImmediate) {
    const int32_t p = 64;
    CabinetIrNode node;
    node.prepare(configFor(p));
    const std::vector<float> ones(static_cast<size_t>(p), 1.0f);
    node.setImpulseResponse(makeIr({0.5f}));
    for (float v : run(node, ones, {p})) ASSERT_NEAR(v, 0.5f, 1e-6f);
    node.setImpulseResponse(nullptr);
    for (float v : run(node, ones, {p})) ASSERT_EQ(v, 1.0f);
    // A fade interrupted by pass-through is not resumed when a response comes back.
    node.setImpulseResponse(makeIr({0.25f}));
    run(node, ones, {p});
    // Starts a fade from 0.25 to -1 and plays one of its four partitions before the empty response
    // cuts it off.
    node.setImpulseResponse(makeIr({-1.0f}));
    run(node, ones, {p});
    node.setImpulseResponse(makeIr({}));
    run(node, ones, {p});
    node.setImpulseResponse(makeIr({0.75f}));
    // If any of the old fade were left, 0.25 or -1 would be mixed in and these samples would miss
    // 0.75.
    for (float v : run(node, ones, {p})) ASSERT_NEAR(v, 0.75f, 1e-6f);
}

// A second prepare must cut the loaded response into partitions of the new size by itself, with no
// further setImpulseResponse. The reference uses the same samples, so the response is not
// resampled for the new rate.
TEST(CabinetIrNode, ResponseSurvivesPrepareAtAnotherSizeAndRate) {
    CabinetIrNode node;
    node.prepare(configFor(128));
    const auto h = decayingNoise(1000, 6);
    node.setImpulseResponse(makeIr(h));
    node.prepare(configFor(480, 2, 44100.0));
    ASSERT_NE(node.loadedImpulseResponse(), nullptr);
    const auto x = noise(2400, 1);
    const auto y = run(node, x, {480});
    const auto expected = directConvolution(x, h);
    for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], expected[i], 2e-5) << i;
}

// Blocks that do not match the partition shift the output in ways this test does not predict, so
// it checks only that samples are finite and within a bound.
TEST(CabinetIrNode, AwkwardBlockSizesGiveFiniteBoundedOutput) {
    CabinetIrNode node;
    node.prepare(configFor(8192));
    const auto h = decayingNoise(8192, 12);
    node.setImpulseResponse(makeIr(h));
    double bound = 0.0;
    // With input within ±1 no output can exceed the sum of the response's magnitudes. The bound
    // also holds for history left over from the previous block length.
    for (float v : h) bound += std::fabs(v);
    const auto x = noise(8192 * 3, 3);
    for (int32_t block : {1, 7, 300, 8192}) {
        const auto y = run(node, x, {block});
        for (float v : y) {
            ASSERT_TRUE(std::isfinite(v)) << block;
            ASSERT_LE(std::fabs(v), bound) << block;
        }
    }
    // Blocks longer than prepared are worked through in partition-sized pieces.
    node.prepare(configFor(64));
    // Neither length suits the partition of 64: 300 is four partitions and 44 samples over, so
    // pieces start partway through a partition. The response set before this prepare is still in
    // use.
    const auto y = run(node, x, {300, 8192});
    for (float v : y) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= bound);
}

using tavrix::testing::TempFolder;
using tavrix::testing::WavBytes;

// Returns the text written to stderr and passes the load's own result out through `result`. Only
// the file name is given for the messages, so the expected texts do not depend on the temporary
// folder.
std::string loadWithCapture(bool prepared, CabinetIrNode* node, const std::filesystem::path& path, bool& result) {
    ::testing::internal::CaptureStderr();
    result = loadCabinetIr(prepared, 48000.0, node, ::tavrix::platform::utf8ToUtf16(path.string()), path.filename().string().c_str());
    return ::testing::internal::GetCapturedStderr();
}

TEST(CabinetIrNode, LoadCabinetIrReportsEachOutcome) {
    TempFolder folder("tavrix_cabinet_load");
    const auto good = folder.path() / "good.wav";
    WavBytes().header().fmt(3, 1, 48000, 32).floatData({0.5f, 0.25f}).writeTo(good);
    const auto wrongRate = folder.path() / "rate.wav";
    WavBytes().header().fmt(3, 1, 44100, 32).floatData({0.5f}).writeTo(wrongRate);

    // The steps share this node, and their order matters: the refused load at the end needs the
    // response that the successful one left behind.
    CabinetIrNode node;
    node.prepare(configFor(128));
    // Starts as true so that the first refusal is seen to set it.
    bool ok = true;
    // An engine that is not prepared is refused before the file is reported as loaded, so only one
    // line appears.
    EXPECT_EQ(loadWithCapture(false, &node, good, ok),
              "TAVRIX CAB: no IR loaded - BYPASS (engine ainda nao foi preparado)\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(node.loadedImpulseResponse(), nullptr);

    // Without a node the file is still read and reported, and only then refused, which gives two
    // lines.
    EXPECT_EQ(loadWithCapture(true, nullptr, good, ok),
              "TAVRIX CAB: IR loaded (path=good.wav sampleRate=48000 channels=1 samples=2)\n"
              "TAVRIX CAB: no IR loaded - BYPASS (no Cabinet nao encontrado no grafo)\n");
    EXPECT_FALSE(ok);

    EXPECT_EQ(loadWithCapture(true, &node, good, ok),
              "TAVRIX CAB: IR loaded (path=good.wav sampleRate=48000 channels=1 samples=2)\n");
    EXPECT_TRUE(ok);
    // Kept so that the last check can compare pointers: the node must still hold this very object,
    // not an equal copy.
    const auto loaded = node.loadedImpulseResponse();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->samples, (std::vector<float>{0.5f, 0.25f}));

    // A refused file keeps the response that plays.
    EXPECT_EQ(loadWithCapture(true, &node, wrongRate, ok),
              "TAVRIX CAB: no IR loaded - BYPASS (sample rate do WAV=44100 nao bate com o engine=48000; sem resample)\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(node.loadedImpulseResponse(), loaded);
}

}  // namespace
}  // namespace tavrix::dsp::nodes
