/*
 * Checks the fixed-size WaveNet code from its smallest parts upwards: input rings, activation
 * runs, matrix products and dilated convolutions first, then whole networks in six compiled
 * shapes. Kernel results are held against sums worked out in double precision, network results
 * against a reference model built from the same generated file. A network keeps history between
 * calls, so two runs can be compared only if both begin from freshly loaded weights. The last
 * tests load weights numbered 0, 1, 2 and so on and read them back from the network, which pins
 * down the order of the weight file.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "engine/neural/support/model_file_generator.h"
#include "engine/neural/support/reference_models.h"
#include "neural/models/fixed_wavenet/fixed_wavenet.h"
#include "neural/models/fixed_wavenet/fixed_wavenet_shapes.h"
#include "neural/models/implementation_probes.h"
#include "neural/models/model_loader.h"

namespace {

using namespace VazevaReviv;
using tavrix::test::Json;
namespace gen = tavrix::test;
namespace fs = VazevaReviv::fixed_shapes;
using MI = ModelImplementation;

// ---- rings ----

TEST(FixedWaveNetRing, StartsStaggeredAdvancesAndRewinds) {
    auto ring = std::make_unique<InputRing<3, 5>>();
    // The length is the history R = 5 plus 1600 frames, which is 25 blocks of 64.
    static_assert(InputRing<3, 5>::S == 1605);
    // Count 0 starts at the highest place, S - 64 = 1541, and each further count starts 64 frames
    // lower, modulo 24: 1541 - 64 = 1477, 1541 - 23 * 64 = 69, and count 24 is back at 1541. Rings
    // with neighbouring counts therefore run out of room in different 64-frame blocks. Even the
    // lowest place, 69, leaves the 5 frames of history below it.
    const std::pair<int32_t, int64_t> starts[] = {{0, 1541}, {1, 1477}, {23, 69}, {24, 1541}};
    for (auto [k, expected] : starts) {
        // start raises the counter it is given, which lets a row of rings share one count, so it
        // needs a variable of its own here.
        int32_t counter = k;
        ring->start(counter);
        EXPECT_EQ(ring->writePosition, expected) << k;
        EXPECT_EQ(counter, k + 1);
    }
    // Advancing to exactly S - 64 moves nothing; one frame further moves the last R frames.
    int32_t k = 0;
    ring->start(k);
    // Frame j, channel c holds j * 3 + c, so a moved frame shows where it came from.
    for (size_t j = 0; j < ring->buffer.frameCount(); ++j)
        for (size_t c = 0; c < 3; ++c) *ring->buffer.at(c, j) = static_cast<float>(j * 3 + c);
    ring->writePosition = 1605 - 64 - 10;
    ring->advance(10);
    EXPECT_EQ(ring->writePosition, 1541);
    EXPECT_EQ(*ring->buffer.constAt(0, 0), 0.0f);
    // Position 1542 would leave only 63 free frames, too few for a block of 64. The last five
    // frames, 1537 to 1541, go to the front and writing continues right after them at R = 5.
    ring->advance(1);
    EXPECT_EQ(ring->writePosition, 5);
    for (size_t j = 0; j < 5; ++j)
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(*ring->buffer.constAt(c, j), static_cast<float>((1537 + j) * 3 + c));

    auto flat = std::make_unique<InputRing<2, 0>>();
    k = 0;
    flat->start(k);
    // With R = 0 the ring is 1600 frames long, so count 0 starts at 1600 - 64 = 1536.
    EXPECT_EQ(flat->writePosition, 1536);
    // A ring without history restarts at 0 when its room runs short.
    flat->writePosition = 1535;
    flat->advance(1);
    EXPECT_EQ(flat->writePosition, 1536);
    flat->advance(1);
    EXPECT_EQ(flat->writePosition, 0);
}

TEST(FixedWaveNetRing, PrimeHistoryCopiesTheCurrentFrameOnly) {
    auto ring = std::make_unique<InputRing<2, 4>>();
    int32_t k = 3;
    ring->start(k);
    // Count 3 gives 1604 - 64 - 3 * 64 = 1348, which leaves frames on both sides of the primed
    // range to look at.
    const int64_t p = ring->writePosition;
    for (size_t j = 0; j < ring->buffer.frameCount(); ++j) *ring->buffer.at(0, j) = static_cast<float>(j);
    *ring->buffer.at(1, p) = -7.0f;
    ring->primeHistory();
    // The R = 4 frames before p must become copies of frame p, channel by channel, as if the input
    // had been constant for that long. The neighbours p - 5 and p + 1 still hold their own index,
    // which bounds the write on both sides.
    for (int64_t j = p - 4; j <= p; ++j) {
        EXPECT_EQ(*ring->buffer.constAt(0, j), static_cast<float>(p));
        EXPECT_EQ(*ring->buffer.constAt(1, j), -7.0f);
    }
    EXPECT_EQ(*ring->buffer.constAt(0, p - 5), static_cast<float>(p - 5));
    EXPECT_EQ(*ring->buffer.constAt(0, p + 1), static_cast<float>(p + 1));
    EXPECT_EQ(ring->writePosition, p);
}

// ---- activations ----

TEST(FixedWaveNetActivations, FastTanhValuesAndRunsMatchTheScalarFormula) {
    // The formula is not clamped: it crosses 1 between 8.5 and 8.6 and gives 1.00033 at 10. Code
    // that uses it must not count on results within -1 to 1.
    const std::pair<float, float> values[] = {{0.5f, 0.46173459f}, {1.0f, 0.76184350f}, {2.0f, 0.96371740f},
                                              {10.0f, 1.00032997f}, {8.5f, 0.99998826f}, {8.6f, 1.00000739f}};
    for (auto [x, y] : values) {
        EXPECT_NEAR(VazevaReviv::fastTanh(x), y, 1e-7f) << x;
        // Comparing bits demands that a negated input changes the sign bit and nothing else, not
        // even the rounding.
        EXPECT_EQ(std::bit_cast<uint32_t>(VazevaReviv::fastTanh(-x)), std::bit_cast<uint32_t>(-VazevaReviv::fastTanh(x))) << x;
    }
    EXPECT_TRUE(std::signbit(VazevaReviv::fastTanh(-0.0f)));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-12.0f, 12.0f);
    std::vector<float> source(40);
    for (float& v : source) v = d(rng);
    // The offsets begin the run at eight successive floats, and lengths 0 to 20 cover an empty
    // run, short runs and longer ones with a remainder. The furthest value touched is index 7 + 20
    // - 1 = 26 of 40, so there are values after the run that must keep their bits.
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length = 0; length <= 20; ++length) {
            std::vector<float> tanhRun = source, reluRun = source;
            fastTanhRun(tanhRun.data() + offset, length);
            leakyReluRun(reluRun.data() + offset, length);
            for (size_t i = 0; i < source.size(); ++i) {
                const bool inside = i >= offset && i < offset + length;
                const float t = inside ? VazevaReviv::fastTanh(source[i]) : source[i];
                const float r = inside ? leakyRelu(source[i]) : source[i];
                EXPECT_EQ(std::bit_cast<uint32_t>(tanhRun[i]), std::bit_cast<uint32_t>(t));
                EXPECT_EQ(std::bit_cast<uint32_t>(reluRun[i]), std::bit_cast<uint32_t>(r));
            }
        }
    }
    float zeros[3] = {-0.0f, 0.0f, -1.0f};
    leakyReluRun(zeros, 3);
    // -0.0f equals 0.0f in a plain comparison, so the kept sign has to be asked for.
    EXPECT_TRUE(std::signbit(zeros[0]));
    EXPECT_EQ(zeros[1], 0.0f);
    EXPECT_FLOAT_EQ(zeros[2], -0.01f);
    EXPECT_EQ(leakyRelu(2.0f), 2.0f);
}

// ---- products and convolutions ----

TEST(FixedWaveNetKernels, ProductCases) {
    Conv1x1T<2, 2, true> conv;
    // Weights are stored column by column, so this is the matrix with rows 1 2 and 3 4. An input
    // of ones gives 1 + 2 + 0.5 = 3.5 and 3 + 4 - 0.5 = 6.5.
    const float w[] = {1, 3, 2, 4};
    std::memcpy(conv.weights.data(), w, sizeof(w));
    conv.bias[0] = 0.5f;
    conv.bias[1] = -0.5f;
    const float in[] = {1, 1};
    float out[2] = {99, 99};
    conv.process(in, out, 1);
    EXPECT_FLOAT_EQ(out[0], 3.5f);
    EXPECT_FLOAT_EQ(out[1], 6.5f);
    // A block of zero frames writes nothing, so the earlier result is still there.
    conv.process(in, out, 0);
    EXPECT_FLOAT_EQ(out[0], 3.5f);

    Conv1x1T<1, 3, false> mixin;
    const float m[] = {1, 2, 3};
    std::memcpy(mixin.weights.data(), m, sizeof(m));
    const float u = 0.5f;
    float frame[3] = {1, 1, 1};
    // One condition value is spread over three channels and added to what the frame held: 1 + 0.5
    // * 1, 1 + 0.5 * 2 and 1 + 0.5 * 3.
    mixin.accumulate(&u, frame, 1);
    EXPECT_FLOAT_EQ(frame[0], 1.5f);
    EXPECT_FLOAT_EQ(frame[1], 2.0f);
    EXPECT_FLOAT_EQ(frame[2], 2.5f);

    Conv1x1T<8, 1, true> reduce;
    for (int i = 0; i < 8; ++i) *reduce.weights.at(0, i) = 1.0f;
    reduce.bias[0] = 0.25f;
    const float ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    float r = 0;
    reduce.process(ones, &r, 1);
    EXPECT_FLOAT_EQ(r, 8.25f);
    // The adding form leaves the bias out even where the product has one: 8.25 + 8 = 16.25, not
    // 16.5.
    reduce.accumulate(ones, &r, 1);
    EXPECT_FLOAT_EQ(r, 16.25f);
}

// Holds convolve against the definition: output o of frame f is the bias plus, over taps k and
// inputs i, the weight times the ring value (K - 1 - k) * D frames back. Tap 0 reads the oldest
// frame and tap K - 1 the current one. The whole ring is filled with noise, so a read from a wrong
// frame changes the sum.
template <int C, int K, int D>
void checkConvolve() {
    SCOPED_TRACE(testing::Message() << "C " << C << " K " << K << " d " << D);
    auto conv = std::make_unique<DilatedConvT<C, K, D>>();
    std::mt19937 rng(C * 1000 + K * 10 + D);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (auto& tap : conv->taps)
        for (size_t v = 0; v < tap.size(); ++v) tap.values[v] = d(rng);
    for (float& b : conv->bias) b = d(rng);
    for (size_t v = 0; v < conv->ring.buffer.size(); ++v) conv->ring.buffer.values[v] = d(rng);
    constexpr int64_t R = (K - 1) * D;
    // R is the lowest usable position, where the oldest read of the first frame lands on frame 0.
    // R + 1536 is the highest, since it leaves exactly 64 frames for the longest block; for K = 3
    // and D = 512 these are 1024 and 2560.
    for (int64_t position : {R, R + 37, R + 1536}) {
        conv->ring.writePosition = position;
        for (int64_t n : {0, 1, 7, 8, 13, 63, 64}) {
            // One frame more than the longest block, filled with a marker, shows writes past the n
            // frames asked for.
            std::vector<float> out(C * 64 + C, 1234.5f);
            conv->convolve(out.data(), n);
            for (int64_t f = 0; f < n; ++f) {
                for (int o = 0; o < C; ++o) {
                    double sum = conv->bias[o];
                    double scale = std::fabs(conv->bias[o]);
                    for (int k = 0; k < K; ++k)
                        for (int i = 0; i < C; ++i) {
                            const double term = double(*conv->taps[k].constAt(o, i)) *
                                                *conv->ring.buffer.constAt(i, position + f - (K - 1 - k) * D);
                            sum += term;
                            scale += std::fabs(term);
                        }
                    // The error allowed grows with the sum of the magnitudes, not with the result.
                    // Terms of opposite sign can cancel to nearly nothing while their rounding
                    // errors remain, so a bound relative to the result would be too strict.
                    ASSERT_NEAR(out[f * C + o], sum, 1e-6 * scale + 1e-7) << "n " << n << " f " << f << " o " << o;
                }
            }
            for (size_t v = static_cast<size_t>(n) * C; v < out.size(); ++v) ASSERT_EQ(out[v], 1234.5f);
        }
    }
}

// out = W in (+ bias) for every block length the chunking produces, against double sums; the
// adding form keeps what out held. Stale values past the block stay.
template <int In, int Out, bool Bias>
void checkProduct() {
    SCOPED_TRACE(testing::Message() << "In " << In << " Out " << Out << " bias " << Bias);
    auto conv = std::make_unique<Conv1x1T<In, Out, Bias>>();
    std::mt19937 rng(In * 100 + Out);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (size_t v = 0; v < conv->weights.size(); ++v) conv->weights.values[v] = d(rng);
    if constexpr (Bias)
        for (float& b : conv->bias) b = d(rng);
    std::vector<float> in(In * 64);
    for (float& v : in) v = d(rng);
    for (bool adding : {false, true}) {
        for (int64_t n : {0, 1, 2, 3, 5, 7, 8, 13, 63, 64}) {
            std::vector<float> out(Out * 64 + Out);
            for (float& v : out) v = d(rng);
            const std::vector<float> before = out;
            if (adding) {
                conv->accumulate(in.data(), out.data(), n);
            } else {
                conv->process(in.data(), out.data(), n);
            }
            for (int64_t f = 0; f < n; ++f) {
                for (int o = 0; o < Out; ++o) {
                    // The adding form starts from the old output and takes no bias, even when Bias
                    // is true.
                    double sum = adding ? before[f * Out + o] : (Bias ? conv->bias[o] : 0.0);
                    double scale = std::fabs(sum);
                    for (int i = 0; i < In; ++i) {
                        const double term = double(*conv->weights.constAt(o, i)) * in[f * In + i];
                        sum += term;
                        scale += std::fabs(term);
                    }
                    ASSERT_NEAR(out[f * Out + o], sum, 1e-6 * scale + 1e-7) << "n " << n << " f " << f << " o " << o;
                }
            }
            for (size_t v = static_cast<size_t>(n) * Out; v < out.size(); ++v) ASSERT_EQ(out[v], before[v]);
        }
    }
}

TEST(FixedWaveNetKernels, ProductsOfEveryCompiledSizeMatchDoubleSums) {
    // Layer 1x1s and mixins, the second arrays' rechannels, the heads.
    checkProduct<16, 16, true>();
    checkProduct<12, 12, true>();
    checkProduct<8, 8, true>();
    checkProduct<6, 6, true>();
    checkProduct<4, 4, true>();
    checkProduct<3, 3, true>();
    checkProduct<2, 2, true>();
    // One input per frame is the mixin case: a single condition value feeds all the channels of a
    // layer.
    checkProduct<1, 16, false>();
    checkProduct<1, 6, false>();
    checkProduct<1, 3, false>();
    checkProduct<16, 8, false>();
    checkProduct<12, 6, false>();
    checkProduct<8, 4, false>();
    checkProduct<4, 2, false>();
    checkProduct<8, 1, true>();
    checkProduct<6, 1, true>();
    checkProduct<2, 1, true>();
}

TEST(FixedWaveNetKernels, ConvolveMatchesTheDefinitionForEveryCompiledShape) {
    // The histories run from 2 frames (K 3, d 1) to 1195 (K 6, d 239).
    checkConvolve<2, 3, 1>();
    checkConvolve<2, 3, 512>();
    checkConvolve<4, 3, 2>();
    checkConvolve<4, 3, 256>();
    checkConvolve<6, 3, 4>();
    checkConvolve<6, 3, 128>();
    checkConvolve<8, 3, 8>();
    checkConvolve<8, 3, 512>();
    checkConvolve<8, 6, 239>();
    checkConvolve<8, 6, 1>();
    checkConvolve<8, 15, 13>();
    checkConvolve<8, 15, 1>();
    checkConvolve<12, 3, 64>();
    checkConvolve<12, 3, 1>();
    checkConvolve<16, 3, 512>();
    checkConvolve<16, 3, 16>();
    checkConvolve<3, 6, 239>();
    checkConvolve<3, 6, 7>();
    checkConvolve<3, 15, 13>();
    checkConvolve<3, 15, 1>();
}

#if defined(VAZEVA_FIXED_WAVENET_AVX2)
// Three-channel layers run whole groups of eight frames with the channels apart and single frames
// frame-wise; both give every value the same operations, so the results agree bit for bit. (The
// portable build has one path only.)
template <FixedActivation Act, int K, int D>
void checkThreeChannelGroupsEqualSingleFrames() {
    SCOPED_TRACE(testing::Message() << "K " << K << " d " << D);
    auto layer = std::make_unique<WaveNetLayerT<3, K, D, Act>>();
    std::mt19937 rng(K * 31 + D);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (auto& tap : layer->conv.taps)
        for (size_t v = 0; v < tap.size(); ++v) tap.values[v] = d(rng);
    for (float& b : layer->conv.bias) b = d(rng);
    for (size_t v = 0; v < 3; ++v) layer->inputMixin.weights.values[v] = d(rng);
    for (size_t v = 0; v < 9; ++v) layer->layer1x1.weights.values[v] = d(rng);
    for (float& b : layer->layer1x1.bias) b = d(rng);
    for (size_t v = 0; v < layer->conv.ring.buffer.size(); ++v) layer->conv.ring.buffer.values[v] = 2.0f * d(rng);
    std::vector<float> condition(64);
    for (float& v : condition) v = d(rng);
    // Any position of at least (K - 1) * D has its full history below it; the five extra frames
    // keep the oldest read away from frame 0.
    const int64_t start = (K - 1) * D + 5;
    for (bool withOutput : {true, false}) {
        // Both runs begin with the same filling in head and output. Where withOutput is false, a
        // write to the output by just one of the two paths still shows as a difference.
        std::vector<float> headGroups(3 * 64, 0.25f), headSingles = headGroups;
        std::vector<float> outGroups(3 * 64, 7.0f), outSingles = outGroups;
        layer->conv.ring.writePosition = start;
        layer->process(condition.data(), headGroups.data(), outGroups.data(), 64, withOutput);
        for (int64_t f = 0; f < 64; ++f) {
            // The position is set by hand before each call, so frame f reads the same ring frames
            // as in the block run. This needs process to leave the ring's contents alone, because
            // both runs read the same ring.
            layer->conv.ring.writePosition = start + f;
            layer->process(condition.data() + f, headSingles.data() + f * 3, outSingles.data() + f * 3, 1, withOutput);
        }
        for (size_t v = 0; v < headGroups.size(); ++v) {
            ASSERT_EQ(std::bit_cast<uint32_t>(headGroups[v]), std::bit_cast<uint32_t>(headSingles[v])) << v;
            ASSERT_EQ(std::bit_cast<uint32_t>(outGroups[v]), std::bit_cast<uint32_t>(outSingles[v])) << v;
        }
    }
}

TEST(FixedWaveNetKernels, ThreeChannelGroupsEqualSingleFrames) {
    checkThreeChannelGroupsEqualSingleFrames<FixedActivation::LeakyRelu, 6, 239>();
    checkThreeChannelGroupsEqualSingleFrames<FixedActivation::LeakyRelu, 15, 13>();
    checkThreeChannelGroupsEqualSingleFrames<FixedActivation::FastTanh, 6, 1>();
}
#endif

// ---- the six shapes ----

struct ShapeRow {
    // One compiled shape with what is needed to build a file for it and to check the loaded model.
    // A new shape needs a row in the list below and a case in the warm-up test's switch.
    const char* name;
    MI implementation;
    // Takes a seed and makes a weight file of this shape; the same seed is used wherever two
    // models must be equal.
    std::function<Json(unsigned)> file;
    // The exact length of the weight list, head scale included; one value more or less is refused.
    int64_t weights;
    // The number of frames the model must report for its warm-up.
    int32_t receptiveField;
    // Selects the reference's activation: leaky for the A2 shapes, the fast tanh for the A1
    // shapes.
    bool leaky;
};

// Test names show the shape rather than the row's bytes.
void PrintTo(const ShapeRow& row, std::ostream* os) { *os << row.name; }

std::vector<ShapeRow> shapes() {
    return {
        {"A1_16_8", MI::FixedA1_16_8, [](unsigned s) { return gen::makeNamA1(16, 8, s); }, 13802, 4092, false},
        {"A1_12_6", MI::FixedA1_12_6, [](unsigned s) { return gen::makeNamA1(12, 6, s); }, 6554, 4092, false},
        {"A1_8_4", MI::FixedA1_8_4, [](unsigned s) { return gen::makeNamA1(8, 4, s); }, 3026, 4092, false},
        {"A1_4_2", MI::FixedA1_4_2, [](unsigned s) { return gen::makeNamA1(4, 2, s); }, 842, 4092, false},
        {"A2_3", MI::FixedA2_3, [](unsigned s) { return gen::makeNamA2(3, s, "0.5.4"); }, 1871, 6346, true},
        {"A2_8", MI::FixedA2_8, [](unsigned s) { return gen::makeNamA2(8, s, "0.5.4"); }, 12146, 6346, true},
    };
}

class FixedWaveNetShapes : public ::testing::TestWithParam<ShapeRow> {
protected:
    // Builds the row's implementation directly instead of letting the loader pick one. The builder
    // gets a copy of the file, so a test can load one file several times.
    std::unique_ptr<NeuralModel> load(const Json& source) {
        tavrix::initialiseEngineLibrary();
        Json file = source;
        return buildNamModelAs(GetParam().implementation, settings_, file);
    }
    void expectMatchesTheReference(const std::vector<std::vector<float>>& signals);
    void expectRandomBlocksEqualChunks(size_t frames);
    ModelLoadSettings settings_;
};

// Two decaying sines with a little noise, struck anew every half second at 48000 frames per
// second. The envelope falls from 1 to exp(-1.5), about 0.22, before it jumps back, so a network
// sees loud and quiet passages. With 24000 frames the signal holds exactly one strike.
std::vector<float> guitarLike(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / 48000.0f;
        const float envelope = std::exp(-3.0f * std::fmod(t, 0.5f));
        x[i] = 0.6f * envelope * (std::sin(2 * 3.14159265f * 110.0f * t) + 0.4f * std::sin(2 * 3.14159265f * 331.0f * t)) +
               0.01f * d(rng);
    }
    return x;
}

std::vector<float> noiseOf(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.7f, 0.7f);
    std::vector<float> x(n);
    for (float& v : x) v = d(rng);
    return x;
}

// Each signal through the reference and a freshly loaded model.
void FixedWaveNetShapes::expectMatchesTheReference(const std::vector<std::vector<float>>& signals) {
    const ShapeRow& row = GetParam();
    const Json file = row.file(71);
    // Reference and model are built anew for each signal, since the history left by one would
    // colour the start of the next.
    for (const auto& x : signals) {
        auto reference = gen::ReferenceWaveNet::fromNam(
            file, row.leaky ? gen::ReferenceWaveNet::Activation::LeakyRelu001 : gen::ReferenceWaveNet::Activation::FastTanh);
        auto model = load(file);
        ASSERT_NE(model, nullptr);
        const std::vector<float> expected = reference.run(x);
        std::vector<float> y(x.size());
        // The whole signal goes in as one call, so the model has to split it into its own blocks.
        model->process(x.data(), y.data(), x.size());
        float peak = 0.0f;
        for (float v : expected) peak = std::max(peak, std::fabs(v));
        // A network that gave almost nothing would pass the comparison below without proving
        // anything.
        ASSERT_GT(peak, 1e-3f);
        for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], expected[i], 5e-5f * std::max(1.0f, peak)) << i;
    }
}

TEST_P(FixedWaveNetShapes, MatchesTheReference) {
    expectMatchesTheReference({noiseOf(24000, 3), guitarLike(24000, 4)});
}

TEST_P(FixedWaveNetShapes, CountsAndLoading) {
    const ShapeRow& row = GetParam();
    Json file = row.file(72);
    auto model = load(file);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->isFixedSize());
    EXPECT_EQ(model->warmUpSampleCount(), row.receptiveField);
    const std::string expected = "Wrong number of weights. Expected " + std::to_string(row.weights) + " but got ";
    // Gives the message of a refused load, or "loaded" if none was thrown. Exceptions that are not
    // runtime errors pass through and fail the test.
    auto refusal = [&](Json f) -> std::string {
        try {
            load(f);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "loaded";
    };
    Json shorter = file;
    shorter["weights"].erase(shorter["weights"].size() - 1);
    EXPECT_EQ(refusal(shorter), expected + std::to_string(row.weights - 1));
    Json longer = file;
    longer["weights"].push_back(0.5);
    EXPECT_EQ(refusal(longer), expected + std::to_string(row.weights + 1));
    Json empty = file;
    empty["weights"] = Json::array();
    EXPECT_EQ(refusal(empty), expected + "0");
    Json missing = file;
    missing.erase("weights");
    // A missing list is refused by the JSON library itself, with its own exception type, and not
    // by the weight count.
    EXPECT_THROW(load(missing), nlohmann::json::exception);

    // Loading again gives a fresh network with the same weights.
    auto* internal = dynamic_cast<InternalModel*>(model.get());
    ASSERT_NE(internal, nullptr);
    const std::vector<float> x = noiseOf(3000, 9);
    std::vector<float> first(x.size()), second(x.size());
    model->process(x.data(), first.data(), x.size());
    // The first run has left the rings full of noise. Equal output after reloading shows that the
    // history and ring positions were reset as well as the weights; both runs use the same call
    // length, so exact equality can be asked for.
    ASSERT_TRUE(internal->loadNamJson(file));
    model->process(x.data(), second.data(), x.size());
    EXPECT_EQ(first, second);
}

// Random blocks of 1..512 frames (many rewinds of every ring) equal 64-frame chunks.
void FixedWaveNetShapes::expectRandomBlocksEqualChunks(size_t frames) {
    const Json file = GetParam().file(73);
    const std::vector<float> x = noiseOf(frames, 11);
    auto whole = load(file);
    std::vector<float> reference(x.size());
    for (size_t i = 0; i < x.size(); i += 64) whole->process(x.data() + i, reference.data() + i, std::min<size_t>(64, x.size() - i));
    auto random = load(file);
    std::mt19937 rng(13);
    std::uniform_int_distribution<size_t> size(1, 512);
    std::vector<float> y(x.size());
    for (size_t pos = 0; pos < x.size();) {
        const size_t n = std::min(size(rng), x.size() - pos);
        random->process(x.data() + pos, y.data() + pos, n);
        pos += n;
    }
    float peak = 0.0f;
    for (float v : reference) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 1e-3f);
    // Block boundaries decide how frames are grouped in the kernels, and the grouping may change
    // the rounding, so a small error is allowed here.
    for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], reference[i], 1e-6f * std::max(1.0f, peak)) << i;
}

TEST_P(FixedWaveNetShapes, BlockLoopAndChunking) {
    const ShapeRow& row = GetParam();
    const Json file = row.file(73);
    const std::vector<float> x = noiseOf(4096, 11);
    auto whole = load(file);
    std::vector<float> reference(x.size());
    for (size_t i = 0; i < x.size(); i += 64) whole->process(x.data() + i, reference.data() + i, std::min<size_t>(64, x.size() - i));

    // 200 frames equal 64, 64, 64 and 8; zero frames change nothing; in place equals separate buffers.
    auto a = load(file);
    auto b = load(file);
    std::vector<float> ya(200), yb(200);
    a->process(x.data(), ya.data(), 0);
    // The call with zero frames before this one must not have moved a ring, or the comparison with
    // b would fail.
    a->process(x.data(), ya.data(), 200);
    for (size_t off : {0, 64, 128}) b->process(x.data() + off, yb.data() + off, 64);
    b->process(x.data() + 192, yb.data() + 192, 8);
    // Exact equality holds because the long call is cut into the same pieces: 3 * 64 + 8 = 200.
    EXPECT_EQ(ya, yb);
    auto c = load(file);
    std::vector<float> inPlace(x.begin(), x.begin() + 200);
    // Input and output are the same buffer, so a block's input must have been read before its
    // output overwrites it.
    c->process(inPlace.data(), inPlace.data(), 200);
    EXPECT_EQ(inPlace, ya);

    float peak = 0.0f;
    for (float v : reference) peak = std::max(peak, std::fabs(v));
    // One frame at a time.
    auto single = load(file);
    // Blocks of one frame leave no room for grouped kernels, hence the tolerance instead of
    // equality.
    for (size_t i = 0; i < 300; ++i) {
        float out = 0;
        single->process(x.data() + i, &out, 1);
        ASSERT_NEAR(out, reference[i], 1e-6f * std::max(1.0f, peak)) << i;
    }
    expectRandomBlocksEqualChunks(48000 * 3);
}

// Reaches the typed network inside a model. The answer is null when the model holds another shape,
// so callers check it before use; the model keeps ownership.
template <typename Net>
const Net* networkOf(const NeuralModel& model) {
    const auto* typed = dynamic_cast<const InternalWaveNetModelT<Net>*>(&model);
    return typed ? typed->network() : nullptr;
}

// Checks that warming up ends in a state that silence no longer changes. The network's bytes are
// copied after one warm-up and compared after a second, which takes in ring positions and
// histories as well as weights. The output for 5000 silent frames must then stay at its first
// value, which need not be zero because of the biases.
template <typename Net>
void checkWarmUp(NeuralModel& model) {
    model.warmUp();
    const Net* net = networkOf<Net>(model);
    ASSERT_NE(net, nullptr);
    std::vector<unsigned char> after(sizeof(Net));
    std::memcpy(after.data(), static_cast<const void*>(net), sizeof(Net));
    // The pointer taken above is used again afterwards, so this relies on warmUp working on the
    // same network object.
    model.warmUp();
    EXPECT_EQ(std::memcmp(after.data(), static_cast<const void*>(net), sizeof(Net)), 0);
    std::vector<float> silence(5000, 0.0f), y(5000);
    model.process(silence.data(), y.data(), y.size());
    for (float v : y) ASSERT_NEAR(v, y[0], 1e-5f * std::max(1.0f, std::fabs(y[0])));
}

TEST_P(FixedWaveNetShapes, WarmUpReachesTheSilentSteadyState) {
    auto model = load(GetParam().file(74));
    // The network type is a template argument while the row holds a runtime value, so the switch
    // joins the two. A shape without a case fails instead of being skipped.
    switch (GetParam().implementation) {
        case MI::FixedA1_16_8: checkWarmUp<fs::A1_16_8>(*model); break;
        case MI::FixedA1_12_6: checkWarmUp<fs::A1_12_6>(*model); break;
        case MI::FixedA1_8_4: checkWarmUp<fs::A1_8_4>(*model); break;
        case MI::FixedA1_4_2: checkWarmUp<fs::A1_4_2>(*model); break;
        case MI::FixedA2_3: checkWarmUp<fs::A2_3>(*model); break;
        case MI::FixedA2_8: checkWarmUp<fs::A2_8>(*model); break;
        default: FAIL();
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FixedWaveNetShapes, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<ShapeRow>& info) { return info.param.name; });

// Long single-threaded runs, kept out of the thread-checking run.
class FixedWaveNetLong : public FixedWaveNetShapes {};

// Five seconds of noise, then five of the guitar-like signal, in one run.
TEST_P(FixedWaveNetLong, MatchesTheReferenceOverTenSeconds) {
    std::vector<float> x = noiseOf(240000, 5);
    const std::vector<float> guitar = guitarLike(240000, 6);
    // Joined into one signal, the guitar part starts with rings still full of noise, and no reload
    // hides an error carried over.
    x.insert(x.end(), guitar.begin(), guitar.end());
    expectMatchesTheReference({x});
}

TEST_P(FixedWaveNetLong, RandomBlocksOverAMinuteEqualChunksOf64) { expectRandomBlocksEqualChunks(48000 * 60); }

INSTANTIATE_TEST_SUITE_P(Long, FixedWaveNetLong, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<ShapeRow>& info) { return info.param.name; });

TEST(FixedWaveNetModel, A1RingStartsStagger) {
    tavrix::initialiseEngineLibrary();
    ModelLoadSettings settings;
    Json file = gen::makeNamA1(16, 8, 75);
    auto model = buildNamModelAs(MI::FixedA1_16_8, settings, file);
    const auto* net = networkOf<fs::A1_16_8>(*model);
    ASSERT_NE(net, nullptr);
    // The rings take one running count in network order. The first layer has R = 2 and count 0, so
    // it starts at 1602 - 64 = 1538. Ten layers later the first head ring has count 10: 1536 - 10
    // * 64 = 896. After ten more layers the second has count 21: 1536 - 21 * 64 = 192.
    EXPECT_EQ(std::get<0>(net->array1.layers).conv.ring.writePosition, 1538);
    EXPECT_EQ(net->array1.headRing.writePosition, 896);
    EXPECT_EQ(net->array2.headRing.writePosition, 192);
}

TEST(FixedWaveNetModel, FactoryTable) {
    tavrix::initialiseEngineLibrary();
    // Leaves the choice of implementation to the loader and reports what it picked, or None when
    // the result is not a fixed model.
    auto kind = [](Json file) -> MI {
        ModelLoadSettings settings;
        auto model = buildModelFromJson(&settings, file, ".nam", false);
        if (auto* fixed = dynamic_cast<FixedWaveNetModel*>(model.get())) return fixed->implementation();
        return MI::None;
    };
    EXPECT_EQ(kind(gen::makeNamA1(16, 8, 1)), MI::FixedA1_16_8);
    EXPECT_EQ(kind(gen::makeNamA2(3, 1)), MI::FixedA2_3);
    EXPECT_EQ(kind(gen::makeNamA2(8, 1)), MI::FixedA2_8);
    // The table is filled before it is searched. A definition makes a separate model at each call,
    // and a pair of sizes that was not compiled, such as 16 and 4, finds nothing.
    registerWaveNetDefinitions();
    const InternalWaveNetDefinitionBase* def = findWaveNetDefinition(16, 8);
    ASSERT_NE(def, nullptr);
    auto one = def->createModel();
    auto two = def->createModel();
    EXPECT_NE(one.get(), two.get());
    EXPECT_TRUE(one->isFixedSize());
    EXPECT_EQ(findWaveNetDefinition(16, 4), nullptr);
}

}  // namespace

namespace {

// A file whose weight i is the number i shows where each place of the list lands.
template <typename Net>
const Net* loadCounting(std::unique_ptr<NeuralModel>& holder, MI implementation, int64_t count) {
    tavrix::initialiseEngineLibrary();
    std::vector<float> w(static_cast<size_t>(count));
    // Floats hold whole numbers of this size exactly, so the values read back can be compared with
    // ==. The count must be the shape's full total, or loading is refused.
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i);
    // The layer list can stay empty because the implementation is named by the caller.
    Json file{{"version", "0.5.4"}, {"architecture", "WaveNet"}, {"config", {{"layers", Json::array()}}}, {"weights", w}};
    // Static, so that the settings outlive the model handed back through holder. The returned
    // pointer is valid as long as holder keeps that model.
    static ModelLoadSettings settings;
    holder = buildNamModelAs(implementation, settings, file);
    return networkOf<Net>(*holder);
}

TEST(FixedWaveNetWeights, A1_16_8Anchors) {
    std::unique_ptr<NeuralModel> model;
    const auto* net = loadCounting<fs::A1_16_8>(model, MI::FixedA1_16_8, 13802);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(*net->array1.rechannel.constAt(0, 0), 0.0f);
    EXPECT_EQ(*net->array1.rechannel.constAt(15, 0), 15.0f);
    const auto& layer = std::get<0>(net->array1.layers);
    // In the file the tap runs fastest, then the input channel, then the output channel. The next
    // input is 3 values on (16 + 3 = 19) and the next output 16 * 3 = 48 values on.
    EXPECT_EQ(*layer.conv.taps[0].constAt(0, 0), 16.0f);
    EXPECT_EQ(*layer.conv.taps[1].constAt(0, 0), 17.0f);
    EXPECT_EQ(*layer.conv.taps[2].constAt(0, 0), 18.0f);
    EXPECT_EQ(*layer.conv.taps[0].constAt(0, 1), 19.0f);
    EXPECT_EQ(*layer.conv.taps[0].constAt(1, 0), 16.0f + 48.0f);
    // The convolution takes 16 * 16 * 3 = 768 values after the 16 of the rechannel, so its bias
    // starts at 784. The mixin's 16 values follow at 800 and the 1x1 at 816.
    EXPECT_EQ(layer.conv.bias[0], 784.0f);
    EXPECT_EQ(*layer.inputMixin.weights.constAt(0, 0), 800.0f);
    EXPECT_EQ(*layer.layer1x1.weights.constAt(0, 0), 816.0f);
    EXPECT_EQ(*layer.layer1x1.weights.constAt(0, 1), 817.0f);
    // The file lists the 1x1 output row by output row, 16 values apart, while memory holds it
    // column by column, so loading has to reorder it.
    EXPECT_EQ(*layer.layer1x1.weights.constAt(1, 0), 832.0f);
    EXPECT_EQ(layer.layer1x1.bias[0], 1072.0f);
    // A layer takes 768 + 16 + 16 + 256 + 16 = 1072 values, so ten of them end at 16 + 10720 =
    // 10736. The second array starts after the 16 * 8 = 128 head weights, at 10864.
    EXPECT_EQ(*net->array1.headRechannel[0].constAt(0, 0), 10736.0f);
    EXPECT_EQ(*net->array1.headRechannel[0].constAt(0, 1), 10737.0f);
    EXPECT_EQ(*net->array2.rechannel.constAt(0, 0), 10864.0f);
    EXPECT_EQ(*net->array2.rechannel.constAt(0, 1), 10865.0f);
    EXPECT_EQ(*std::get<0>(net->array2.layers).conv.taps[0].constAt(0, 0), 10992.0f);
    // Layers of the second array take 192 + 8 + 8 + 64 + 8 = 280 values: 10992 + 2800 = 13792.
    // Eight head weights, the head bias and the scale complete the 13802.
    EXPECT_EQ(*net->array2.headRechannel[0].constAt(0, 0), 13792.0f);
    EXPECT_EQ(net->array2.headBias[0], 13800.0f);
    EXPECT_EQ(net->headScale, 13801.0f);
}

TEST(FixedWaveNetWeights, A2HeadTapsBiasAndScale) {
    std::unique_ptr<NeuralModel> model;
    const auto* net = loadCounting<fs::A2_8>(model, MI::FixedA2_8, 12146);
    ASSERT_NE(net, nullptr);
    // Layer 15 (index 14) is the first of kernel size 15: 8 + 14 * 472 values before it.
    EXPECT_EQ(*std::get<14>(net->array1.layers).conv.taps[0].constAt(0, 0), 8.0f + 14 * 472);
    // A layer of kernel size 15 takes 8 * 8 * 15 + 88 = 1048 values, and there are two of them
    // before index 16.
    EXPECT_EQ(*std::get<16>(net->array1.layers).conv.taps[0].constAt(0, 0), 8.0f + 14 * 472 + 2 * 1048);
    // The head has 16 taps and the tap again runs fastest, so input channel 1 begins 16 values
    // after channel 0.
    for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(*net->array1.headRechannel[t].constAt(0, 0), 12016.0f + t);
        EXPECT_EQ(*net->array1.headRechannel[t].constAt(0, 1), 12032.0f + t);
    }
    EXPECT_EQ(net->array1.headBias[0], 12144.0f);
    EXPECT_EQ(net->headScale, 12145.0f);
    std::unique_ptr<NeuralModel> small;
    const auto* three = loadCounting<fs::A2_3>(small, MI::FixedA2_3, 1871);
    ASSERT_NE(three, nullptr);
    // With three channels the layers take 72 or 153 values: 3 + 21 * 72 + 2 * 153 = 1821. The head
    // adds 3 * 16 = 48, which puts its bias at 1869.
    EXPECT_EQ(*three->array1.headRechannel[0].constAt(0, 0), 1821.0f);
    EXPECT_EQ(three->array1.headBias[0], 1869.0f);
    EXPECT_EQ(three->headScale, 1870.0f);
}

}  // namespace
