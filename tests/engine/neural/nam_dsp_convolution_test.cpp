/*
 * Checks the model base class (sizing, warm-up, channel rules), the pointwise and dilated
 * convolutions, and the input history that keeps past frames. Convolutions are driven in a fixed
 * order: shape, weights, largest block size, process, then output. Weights are read through an
 * iterator that setWeights moves forward, so the tests can see how many were taken. The random
 * block tests compare each output with a direct calculation over all earlier input, using seeded
 * generators so that a failure repeats.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/nam/convolution.h"
#include "neural/nam/dsp.h"

namespace {

using nam::DilatedConvolution;
using nam::DSP;
using nam::InputHistory;
using nam::PointwiseConvolution;

// Counts what the base protocol asks of a model.
class CountingDsp : public DSP {
public:
    CountingDsp(int32_t warmUpSamples, int32_t in = 1, int32_t out = 1) : DSP(in, out, 48000.0), warm_(warmUpSamples) {}
    void process(const float* const*, float* const*, int32_t frames) override {
        // Only the frame count is used; the buffers are never touched, so the totals show how much
        // audio the base class pushed through.
        processed += frames;
        ++calls;
    }
    int32_t warmUpSampleCount() const override { return warm_; }
    void setMaxFrames(int32_t frames) override {
        // The base call has to stay, because maxFrames() is checked after prepare. The list
        // records each size asked for, in order.
        DSP::setMaxFrames(frames);
        sizes.push_back(frames);
    }
    int64_t processed = 0;
    int calls = 0;
    std::vector<int32_t> sizes;

private:
    int32_t warm_;
};

TEST(NamDsp, WarmUpRoundsUpToWholeBlocksAndSizesUnsetModels) {
    // 5000 samples in blocks of 4096 need two blocks, so 8192 frames are processed: the length is
    // rounded up, never cut to a partial block.
    CountingDsp five(5000);
    five.setMaxFrames(4096);
    five.warmUp();
    EXPECT_EQ(five.processed, 8192);
    EXPECT_EQ(five.calls, 2);

    CountingDsp none(0);
    none.warmUp();
    EXPECT_EQ(none.sizes, std::vector<int32_t>{4096}) << "sized even without a warm-up";
    EXPECT_EQ(none.processed, 0);

    // A model never given a block size is set to 4096 first, so a warm-up of 100 samples costs one
    // full block.
    CountingDsp unset(100);
    unset.warmUp();
    EXPECT_EQ(unset.processed, 4096);
}

TEST(NamDsp, PrepareStoresTheRateSizesAndWarmsOnlyWhenTheFlagIsSet) {
    std::unique_ptr<CountingDsp> quiet;
    {
        // The scope changes the default that new models pick up and puts the former value back
        // when it ends, so scopes can be nested.
        nam::WarmUpOnPrepareScope scope(false);
        EXPECT_FALSE(nam::warmUpOnPrepareDefault());
        // The model copies the default when it is built. It therefore stays without warm-up after
        // the scope has ended, as the checks below show.
        quiet = std::make_unique<CountingDsp>(10);
        {
            nam::WarmUpOnPrepareScope inner(true);
            EXPECT_TRUE(nam::warmUpOnPrepareDefault());
        }
        EXPECT_FALSE(nam::warmUpOnPrepareDefault());
    }
    EXPECT_TRUE(nam::warmUpOnPrepareDefault());
    EXPECT_FALSE(quiet->warmUpOnPrepare());
    quiet->prepare(44100.0, 64);
    EXPECT_TRUE(quiet->prepared());
    EXPECT_EQ(quiet->preparedSampleRate(), 44100.0);
    EXPECT_EQ(quiet->maxFrames(), 64);
    EXPECT_EQ(quiet->processed, 0);
    quiet->setWarmUpOnPrepare(true);
    // With the flag on, the 10 warm-up samples are rounded up to one block of the new size, giving
    // 32 frames. The prepare above ran none, so the total is exactly 32.
    quiet->prepare(44100.0, 32);
    EXPECT_EQ(quiet->processed, 32);

    CountingDsp loud(10);
    EXPECT_TRUE(loud.warmUpOnPrepare());
    loud.prepare(48000.0, 16);
    EXPECT_EQ(loud.processed, 16);
}

TEST(NamDsp, BaseProcessCopiesAndZeroFillsAndChannelCountsMustBePositive) {
    DSP dsp(1, 2, -1.0);
    const float in[3] = {0.1f, -0.2f, 0.3f};
    // Both outputs start at 9, so a channel left unwritten would show. Output 0 must receive the
    // input, and output 1, which has no matching input, must be cleared.
    float out0[3] = {9, 9, 9}, out1[3] = {9, 9, 9};
    const float* inputs[1] = {in};
    float* outputs[2] = {out0, out1};
    dsp.process(inputs, outputs, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out0[i], in[i]);
        EXPECT_EQ(out1[i], 0.0f);
    }
    EXPECT_EQ(dsp.warmUpSampleCount(), 0);
    // Zero inputs, zero outputs and a negative count are refused in the constructor, so no such
    // object ever exists.
    for (auto [i, o] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-3, 1}}) {
        try {
            DSP bad(i, o, 48000.0);
            ADD_FAILURE() << i << "/" << o << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Channel counts must be positive");
        }
    }
    dsp.setLoudness(-12.5);
    dsp.setInputLevelDbu(18.25);
    EXPECT_TRUE(dsp.hasLoudness());
    EXPECT_EQ(dsp.loudness(), -12.5);
    EXPECT_TRUE(dsp.hasInputLevel());
    // Setting the input level must not mark the output level as present; each has its own flag.
    EXPECT_FALSE(dsp.hasOutputLevel());
    EXPECT_EQ(dsp.inputLevelDbu(), 18.25f);
}

// Consecutive values, so that no two weights are equal and a weight used in the wrong place
// changes the result.
std::vector<float> ramp(size_t n, float start = 1.0f) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i);
    return v;
}

TEST(NamConvolution, DilatedImpulseGivesTheTapsAtDelaysFourTwoZero) {
    // With kernel 3 and dilation 2 the output is 0.5 * x[t - 4] - 0.25 * x[t - 2] + 2 * x[t]. The
    // first weight belongs to the oldest frame, the last to the current one.
    DilatedConvolution conv;
    conv.setSize(1, 1, 3, false, 2, 1);
    const std::vector<float> w{0.5f, -0.25f, 2.0f};  // first tap, second tap, last tap
    auto it = w.cbegin();
    conv.setWeights(it);
    // Reaching the end proves that exactly three weights were taken. A model reads its layers one
    // after another from such an iterator, so one weight too many or too few would shift whatever
    // is read next.
    EXPECT_EQ(it, w.cend());
    conv.setMaxBufferSize(8);
    Eigen::MatrixXf x = Eigen::MatrixXf::Zero(1, 8);
    x(0, 0) = 1.0f;
    conv.process(x, 8);
    // These values are exact in binary, so plain equality is enough.
    const float expected[8] = {2.0f, 0.0f, -0.25f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    for (int t = 0; t < 8; ++t) EXPECT_EQ(conv.output()(0, t), expected[t]) << t;
    EXPECT_EQ(conv.inChannels(), 1);
    EXPECT_EQ(conv.outChannels(), 1);
    EXPECT_EQ(conv.kernelSize(), 3);
}

TEST(NamConvolution, WeightCountsOfTheGroupedAndDepthwiseForms) {
    // A grouped layer holds in * out / groups weights, plus one bias per output. For 4 to 8
    // channels in 2 groups that is 16, or 24 with bias. With as many groups as channels only one
    // weight per channel remains, hence 4 and 8.
    const struct {
        int in, out, groups;
        bool bias;
        size_t reads;
    } rows[] = {
        {4, 4, 4, false, 4}, {4, 4, 4, true, 8}, {4, 8, 2, false, 16}, {4, 8, 2, true, 24}, {3, 5, 1, true, 20},
    };
    for (const auto& row : rows) {
        PointwiseConvolution conv(row.in, row.out, row.bias, row.groups);
        // 64 values are more than any row reads, so the iterator stays inside the vector.
        const std::vector<float> w = ramp(64);
        auto it = w.cbegin();
        conv.setWeights(it);
        EXPECT_EQ(static_cast<size_t>(it - w.cbegin()), row.reads) << row.in << "->" << row.out << "/" << row.groups;
        EXPECT_EQ(conv.outChannels(), row.out);
    }
}

TEST(NamConvolution, GroupedPointwiseIsBlockDiagonal) {
    PointwiseConvolution conv(4, 8, true, 2);
    const std::vector<float> w = ramp(24, 0.5f);
    auto it = w.cbegin();
    conv.setWeights(it);
    conv.setMaxBufferSize(3);
    Eigen::MatrixXf x(4, 5);
    x << 1, 2, 3, 4, 5,  //
        -1, 0, 1, 2, 3,  //
        0.5, 0.25, 0, 1, 2,  //
        2, -2, 1, -1, 0;
    // The block starts at column 1, which is why the expected sum below reads x at f + 1.
    conv.process(x.block(0, 1, 4, 3), 3);  // a block with an outer stride
    for (int f = 0; f < 3; ++f) {
        for (int o = 0; o < 8; ++o) {
            const int g = o / 4;
            float sum = 0.0f;
            // Each group owns a 4 x 2 matrix stored row by row, so 8 weights per group, and the 8
            // biases follow from index 16. Output 5 is row 1 of group 1: it uses weights 10 and 11
            // with input rows 2 and 3, and bias 21.
            for (int j = 0; j < 2; ++j) sum += w[static_cast<size_t>(g * 8 + (o % 4) * 2 + j)] * x(g * 2 + j, f + 1);
            sum += w[static_cast<size_t>(16 + o)];
            EXPECT_FLOAT_EQ(conv.output()(o, f), sum) << o << "," << f;
        }
    }

    // One group per channel: each channel is scaled by its own weight and nothing is mixed.
    PointwiseConvolution depthwise(3, 3, false, 3);
    const std::vector<float> d{2.0f, -1.0f, 0.5f};
    auto dit = d.cbegin();
    depthwise.setWeights(dit);
    depthwise.setMaxBufferSize(5);
    // Three rows taken from a four-row matrix are not contiguous. Code that walked them as packed
    // floats would slip by one value with each column.
    depthwise.process(x.topRows(3), 5);
    for (int f = 0; f < 5; ++f) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(depthwise.output()(c, f), x(c, f) * d[static_cast<size_t>(c)]);
    }
}

TEST(NamConvolution, RefusedShapes) {
    // The first two rows each break only one divisibility rule, so the message shows which check
    // fired. A group count of 0 has to be caught before the remainder is taken, since dividing by
    // zero is undefined.
    const struct {
        int in, out, groups;
        const char* message;
    } rows[] = {
        {6, 8, 4, "in_channels (6) must be divisible by numGroups (4)"},
        {8, 6, 4, "out_channels (6) must be divisible by numGroups (4)"},
        {4, 4, 0, "numGroups (0) must be positive"},
        {4, 4, -2, "numGroups (-2) must be positive"},
    };
    for (const auto& row : rows) {
        try {
            PointwiseConvolution conv(row.in, row.out, false, row.groups);
            ADD_FAILURE() << row.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
        // The dilated form takes its shape in setSize rather than in the constructor, but must
        // refuse it with the same text.
        try {
            DilatedConvolution conv;
            conv.setSize(row.in, row.out, 3, false, 1, row.groups);
            ADD_FAILURE() << row.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

TEST(NamConvolution, NegativeKernelSizesAndDilationsAreRefused) {
    const struct {
        int kernel, dilation;
        const char* message;
    } rows[] = {{-1, 1, "kernel_size (-1) must not be negative"}, {3, -2, "dilation (-2) must not be negative"}};
    for (const auto& row : rows) {
        DilatedConvolution conv;
        try {
            conv.setSize(2, 2, row.kernel, true, row.dilation, 1);
            ADD_FAILURE() << row.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
    try {
        PointwiseConvolution conv(-4, 4, false, 1);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Channel counts (-4, 4) must not be negative");
    }
}

TEST(NamConvolution, InputHistoryMatchesANaiveDelayLineOverRandomBlocks) {
    std::mt19937 rng(11);
    // The pairs are lookback and largest block: no lookback at all, lookbacks shorter than a
    // block, and one of 100 frames that spans many blocks of at most 7.
    for (const auto& [lookback, maxBlock] : {std::pair{0, 16}, std::pair{4, 16}, std::pair{37, 64}, std::pair{100, 7}}) {
        InputHistory history;
        history.setLookback(lookback);
        history.reset(2, maxBlock);
        std::vector<std::array<float, 2>> past;  // every frame written so far
        std::uniform_int_distribution<int> frames(1, maxBlock);
        int rewinds = 0;
        for (int block = 0; block < 3000; ++block) {
            const int n = frames(rng);
            Eigen::MatrixXf x(2, n);
            for (int f = 0; f < n; ++f) {
                // Frames are numbered from 1, so a real frame is never mistaken for the zeros
                // expected before the start. At most 3000 * 64 = 192000 frames are written, which
                // a float still holds exactly.
                x(0, f) = static_cast<float>(past.size() + static_cast<size_t>(f)) + 1.0f;
                x(1, f) = -x(0, f);
            }
            const int before = history.writePosition();
            history.write(x, n);
            // The position only falls when the history has moved back towards the start of its
            // storage, the step most likely to lose old frames.
            if (history.writePosition() < before) ++rewinds;
            for (int f = 0; f < n; ++f) past.push_back({x(0, f), x(1, f)});
            for (const int back : {0, lookback / 2, lookback}) {
                const auto view = history.read(n, back);
                for (int f = 0; f < n; ++f) {
                    // past already contains the current block, so its first frame has index size -
                    // n. With a first block of 10 and back 4, frame 0 gives -4 and must read as
                    // silence, while frame 4 gives 0 and must read 1.
                    const long index = static_cast<long>(past.size()) - n + f - back;
                    const float want = index < 0 ? 0.0f : past[static_cast<size_t>(index)][0];
                    ASSERT_EQ(view(0, f), want) << "lookback " << lookback << " block " << block << " back " << back;
                    ASSERT_EQ(view(1, f), index < 0 ? 0.0f : -want);
                }
            }
            // Comes after the reads, which refer to the block just written.
            history.advance(n);
        }
        EXPECT_GT(rewinds, 10) << "the runs must cover rewinds";
    }
}

// Grouped and depthwise dilated convolutions against the formula, over blocks of random size.
TEST(NamConvolution, DilatedMatchesTheFormulaOverRandomBlocks) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    const struct {
        int in, out, kernel, dilation, groups;
        bool bias;
    } shapes[] = {{2, 3, 3, 2, 1, true}, {4, 4, 2, 5, 4, false}, {4, 6, 4, 3, 2, true}, {1, 1, 1, 1, 1, true}};
    for (const auto& s : shapes) {
        DilatedConvolution conv;
        conv.setSize(s.in, s.out, s.kernel, s.bias, s.dilation, s.groups);
        // With one channel in and out and one group, the last shape counts as depthwise too. The
        // weight order is the same either way.
        const bool depthwise = s.groups == s.in && s.groups == s.out;
        // Shape 4 to 6 with kernel 4 and 2 groups needs 6 * 4 / 2 * 4 = 48 weights and 6 biases,
        // 54 in all.
        const size_t count = (depthwise ? static_cast<size_t>(s.in * s.kernel)
                                        : static_cast<size_t>(s.out * s.in / s.groups * s.kernel)) +
                             (s.bias ? static_cast<size_t>(s.out) : 0);
        std::vector<float> w(count);
        for (float& v : w) v = value(rng);
        auto it = w.cbegin();
        conv.setWeights(it);
        ASSERT_EQ(it, w.cend());
        // Dense taps of the same convolution, from the stated weight order.
        std::vector<Eigen::MatrixXf> taps(static_cast<size_t>(s.kernel), Eigen::MatrixXf::Zero(s.out, s.in));
        // The tap index runs fastest, then the input, then the output within a group, then the
        // group. Entries outside a group stay zero, so the reference can multiply full matrices.
        size_t p = 0;
        if (depthwise) {
            for (int c = 0; c < s.in; ++c)
                for (int k = 0; k < s.kernel; ++k) taps[static_cast<size_t>(k)](c, c) = w[p++];
        } else {
            // For 4 to 6 channels in 2 groups each group is 3 x 2. With 4 taps it takes 24
            // weights, so weight 24 is the first of group 1 and lands in tap 0 at (3, 2).
            const int op = s.out / s.groups, ip = s.in / s.groups;
            for (int g = 0; g < s.groups; ++g)
                for (int i = 0; i < op; ++i)
                    for (int j = 0; j < ip; ++j)
                        for (int k = 0; k < s.kernel; ++k) taps[static_cast<size_t>(k)](g * op + i, g * ip + j) = w[p++];
        }
        const int maxBlock = 32;
        conv.setMaxBufferSize(maxBlock);
        std::vector<Eigen::VectorXf> past;
        for (int block = 0; block < 200; ++block) {
            const int n = std::uniform_int_distribution<int>(1, maxBlock)(rng);
            Eigen::MatrixXf x(s.in, n);
            for (Eigen::Index i = 0; i < x.size(); ++i) x.data()[i] = value(rng);
            conv.process(x, n);
            for (int f = 0; f < n; ++f) past.push_back(x.col(f));
            for (int f = 0; f < n; ++f) {
                const long t = static_cast<long>(past.size()) - n + f;
                Eigen::VectorXf want = Eigen::VectorXf::Zero(s.out);
                for (int k = 0; k < s.kernel; ++k) {
                    // Tap k reaches (kernel - 1 - k) * dilation frames back. Indexes before the
                    // first frame are skipped, which equals silence before the start.
                    const long index = t - static_cast<long>(s.kernel - 1 - k) * s.dilation;
                    if (index >= 0) want += taps[static_cast<size_t>(k)] * past[static_cast<size_t>(index)];
                }
                if (s.bias) {
                    // Biases are the last s.out weights and are added to every frame, even while
                    // the history is still empty.
                    for (int o = 0; o < s.out; ++o) want(o) += w[count - static_cast<size_t>(s.out) + static_cast<size_t>(o)];
                }
                // A small tolerance, because the two sides may add the same products in a
                // different order and round differently.
                for (int o = 0; o < s.out; ++o) ASSERT_NEAR(conv.output()(o, f), want(o), 1e-5f) << block << "," << f;
            }
        }
    }
}

}  // namespace
