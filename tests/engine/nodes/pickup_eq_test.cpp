#include "nodes/pickup_eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace tavrix {
namespace {

// A stereo block the pickup EQ can work on in place.
struct Block {
    explicit Block(int frames, int channels = 2) : data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames))) {
        for (auto& c : data) ptrs.push_back(c.data());
    }
    void fillSine(float hz, float amplitude, int offset, float rate = 48000.0f) {
        for (auto& c : data) {
            for (size_t i = 0; i < c.size(); ++i) {
                c[i] = amplitude * std::sin(6.2831853f * hz * static_cast<float>(static_cast<int>(i) + offset) / rate);
            }
        }
    }
    int frames() const { return static_cast<int>(data[0].size()); }
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
};

void run(PickupEq& eq, Block& b) { eq.process(b.ptrs.data(), static_cast<int>(b.ptrs.size()), b.frames()); }

std::unique_ptr<PickupEq> prepared(double rate = 48000.0) {
    auto eq = std::make_unique<PickupEq>();
    eq->prepare(rate);
    return eq;
}

TEST(PickupEq, SetterMappingTable) {
    struct ModelRow {
        float value;
        int model;
    } models[] = {{7.0f, 0}, {-1.0f, 0}, {6.4f, 6}, {0.6f, 1}, {0.4f, 0}, {5.0f, 5},
                  {std::numeric_limits<float>::quiet_NaN(), 0}, {3.0e38f, 0}, {-3.0e38f, 0}};
    for (const ModelRow& r : models) {
        PickupEq eq;
        eq.setGuitarModel(r.value);
        EXPECT_EQ(eq.guitarModel(), r.model) << r.value;
    }
    struct PositionRow {
        float value;
        int position;
    } positions[] = {{0.0f, 1}, {9.0f, 7}, {4.6f, 5}, {-3.0e38f, 1}, {3.0e38f, 7},
                     {std::numeric_limits<float>::quiet_NaN(), 3}};
    for (const PositionRow& r : positions) {
        PickupEq eq;
        eq.setPickupPosition(r.value);
        EXPECT_EQ(eq.pickupPosition(), r.position) << r.value;
    }
    PickupEq eq;
    eq.setVolumeKnob(12.0f);
    EXPECT_EQ(eq.volumeKnob(), 10.0f);
    eq.setVolumeKnob(-2.0f);
    EXPECT_EQ(eq.volumeKnob(), 0.0f);
    eq.setToneKnob(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(eq.toneKnob(), 10.0f);
    eq.setPiezoFx(0.5f);
    EXPECT_TRUE(eq.piezoFx());
    eq.setPiezoFx(0.49f);
    EXPECT_FALSE(eq.piezoFx());
}

TEST(PickupEq, DirtyOnlyWhenSomethingCanChange) {
    auto eq = prepared();
    eq->setGuitarModel(1.0f);
    Block b(64);
    run(*eq, b);
    ASSERT_FALSE(eq->dirty());
    eq->setPickupPosition(3.0f);  // the current position
    EXPECT_FALSE(eq->dirty());
    eq->setGuitarModel(1.0f);  // the same model still marks
    EXPECT_TRUE(eq->dirty());
    run(*eq, b);
    eq->setVolumeKnob(10.0f);
    EXPECT_TRUE(eq->dirty());
    run(*eq, b);
    eq->setPickupPosition(2.0f);
    EXPECT_TRUE(eq->dirty());
}

TEST(PickupEq, ModelZeroLeavesTheSignalUntouched) {
    auto eq = prepared();
    Block b(300);
    b.fillSine(440.0f, 0.5f, 0);
    const auto before = b.data;
    for (int i = 0; i < 4; ++i) run(*eq, b);
    EXPECT_EQ(b.data, before);
    EXPECT_FALSE(eq->piezoValid());
    EXPECT_FALSE(eq->mainGainValid());
    EXPECT_FALSE(eq->built());
}

TEST(PickupEq, CrossfadeLengthFollowsTheRate) {
    EXPECT_EQ(prepared(48000.0)->crossfadeLength(), 1200);
    EXPECT_EQ(prepared(44100.0)->crossfadeLength(), 1102);
    EXPECT_EQ(prepared(0.0)->crossfadeLength(), 1200);
    EXPECT_EQ(prepared(0.0)->sampleRate(), 48000.0f);
}

// The first design fades in from flat; a position change switches banks with a 25 ms crossfade;
// a knob change redesigns in place; model 0 fades to flat and then stops running the banks.
TEST(PickupEq, BankSwitchingAndFades) {
    auto eq = prepared();
    eq->setGuitarModel(2.0f);
    eq->setPickupPosition(2.0f);
    Block b(256);
    run(*eq, b);
    EXPECT_TRUE(eq->built());
    EXPECT_EQ(eq->designedModel(), 2);
    EXPECT_EQ(eq->designedPosition(), 2);
    EXPECT_EQ(eq->crossfadePosition(), 256);
    const int first = eq->activeBank();
    int frames = 256;
    while (eq->crossfadePosition() < eq->crossfadeLength()) {
        run(*eq, b);
        frames += 256;
    }
    EXPECT_EQ(frames, 1280);  // 1200 frames, in whole blocks

    eq->setVolumeKnob(6.0f);
    run(*eq, b);
    EXPECT_EQ(eq->activeBank(), first);
    EXPECT_EQ(eq->crossfadePosition(), eq->crossfadeLength());
    EXPECT_TRUE(eq->bank(first).enabled[7]);

    eq->setPickupPosition(4.0f);
    run(*eq, b);
    EXPECT_NE(eq->activeBank(), first);
    EXPECT_EQ(eq->crossfadePosition(), 256);
    EXPECT_EQ(eq->designedPosition(), 4);

    for (int i = 0; i < 5; ++i) run(*eq, b);
    eq->setGuitarModel(0.0f);
    run(*eq, b);
    EXPECT_EQ(eq->crossfadePosition(), 256);
    for (int i = 0; i < 4; ++i) run(*eq, b);  // 1280 frames: the fade is done
    EXPECT_TRUE(eq->built());
    run(*eq, b);  // one block on the flat bank alone ends it
    EXPECT_FALSE(eq->built());
    b.fillSine(300.0f, 0.5f, 0);
    const auto before = b.data;
    run(*eq, b);
    EXPECT_EQ(b.data, before);
}

// Model 5, position 4 after position 2: the bank keeps the position-2 design while the main signal
// fades out and the piezo fades in, both over 1200 samples at 48 kHz.
TEST(PickupEq, PiezoOnlyPositionCrossfade) {
    auto eq = prepared();
    eq->setGuitarModel(5.0f);
    eq->setPickupPosition(2.0f);
    Block b(600);
    for (int i = 0; i < 4; ++i) {
        b.fillSine(220.0f, 0.5f, i * 600);
        run(*eq, b);
    }
    ASSERT_FALSE(eq->piezoValid());
    ASSERT_FALSE(eq->mainGainValid());
    const int bank = eq->activeBank();

    eq->setPickupPosition(4.0f);
    std::vector<float> curve;
    std::vector<float> piezoAmountAtEnd;
    for (int i = 0; i < 3; ++i) {
        b.fillSine(220.0f, 0.5f, (4 + i) * 600);
        run(*eq, b);
        ASSERT_TRUE(eq->mainGainValid());
        ASSERT_EQ(eq->mainGainFrames(), 600);
        ASSERT_TRUE(eq->piezoValid());
        ASSERT_EQ(eq->piezoFrames(), 600);
        curve.insert(curve.end(), eq->mainGainCurve(), eq->mainGainCurve() + 600);
        piezoAmountAtEnd.push_back(eq->piezoAmount());
    }
    EXPECT_EQ(eq->activeBank(), bank);
    EXPECT_EQ(eq->designedPosition(), 2);
    EXPECT_EQ(eq->pickupPosition(), 4);
    EXPECT_NEAR(curve[0], 1.0f - 1.0f / 1200.0f, 1e-6f);
    EXPECT_NEAR(curve[599], 0.5f, 1e-4f);
    EXPECT_GT(curve[1198], 0.0f);
    EXPECT_EQ(curve[1199], 0.0f);
    EXPECT_EQ(curve[1799], 0.0f);
    EXPECT_NEAR(piezoAmountAtEnd[0], 0.5f, 1e-4f);
    EXPECT_EQ(piezoAmountAtEnd[1], 1.0f);
    // The piezo carries the guitar at roughly its own level (a 220 Hz tone sits in its flat part
    // between the 110 Hz shelf and the 600 Hz dip).
    float piezoPeak = 0.0f;
    for (int i = 0; i < 600; ++i) piezoPeak = std::max(piezoPeak, std::fabs(eq->piezoSignal(0)[i]));
    EXPECT_GT(piezoPeak, 0.2f);
    EXPECT_LT(piezoPeak, 1.5f);

    // Position 5: the main signal comes back and the piezo settles at 0.8.
    eq->setPickupPosition(5.0f);
    for (int i = 0; i < 3; ++i) run(*eq, b);
    EXPECT_EQ(eq->mainGain(), 1.0f);
    EXPECT_NEAR(eq->piezoAmount(), 0.8f, 1e-6f);
    EXPECT_EQ(eq->designedPosition(), 5);
}

TEST(PickupEq, BlocksAboveTheLimitProduceNoCurves) {
    auto eq = prepared();
    eq->setGuitarModel(5.0f);
    eq->setPickupPosition(4.0f);
    Block big(10000);
    big.fillSine(220.0f, 0.5f, 0);
    run(*eq, big);
    EXPECT_FALSE(eq->piezoValid());
    EXPECT_FALSE(eq->mainGainValid());
    EXPECT_EQ(eq->mainGain(), 0.0f);    // jumps to its target
    EXPECT_EQ(eq->piezoAmount(), 0.0f); // does not move
    for (float v : big.data[0]) ASSERT_TRUE(std::isfinite(v));
    // Back to a normal block: the piezo fades in from where it was.
    Block b(256);
    run(*eq, b);
    EXPECT_TRUE(eq->piezoValid());
    EXPECT_NEAR(eq->piezoAmount(), 256.0f / 1200.0f, 1e-5f);
}

TEST(PickupEq, ShaperOfModelSixFadesInOver100ms) {
    auto eq = prepared();
    eq->setGuitarModel(6.0f);
    Block b(480);
    for (int i = 0; i < 5; ++i) {
        b.fillSine(196.0f, 0.5f, i * 480);
        run(*eq, b);
    }
    EXPECT_NEAR(eq->dynamicsMix(), 0.5f, 1e-3f);
    for (int i = 5; i < 10; ++i) run(*eq, b);
    EXPECT_EQ(eq->dynamicsMix(), 1.0f);
    eq->setGuitarModel(1.0f);
    for (int i = 0; i < 10; ++i) run(*eq, b);
    EXPECT_EQ(eq->dynamicsMix(), 0.0f);
}

// Awkward block sizes on every voicing, with the transitions that run two banks: finite, bounded.
TEST(PickupEq, AwkwardBlockSizesStayFiniteAndBounded) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int model = 0; model <= 6; ++model) {
        auto eq = prepared();
        eq->setGuitarModel(static_cast<float>(model));
        int step = 0;
        for (int frames : {1, 7, 300, 8192, 1, 7, 300, 8192, 9000}) {
            eq->setPickupPosition(static_cast<float>(1 + (step++ % 7)));
            eq->setToneKnob(static_cast<float>(step % 11));
            eq->setVolumeKnob(static_cast<float>((step * 3) % 11));
            Block b(frames);
            for (auto& c : b.data) {
                for (float& v : c) v = noise(rng);
            }
            run(*eq, b);
            for (auto& c : b.data) {
                for (float v : c) {
                    ASSERT_TRUE(std::isfinite(v)) << model << " " << frames;
                    ASSERT_LT(std::fabs(v), 400.0f) << model << " " << frames;  // +23 dB level, +12 dB shelves
                }
            }
            if (eq->piezoValid()) {
                for (int i = 0; i < eq->piezoFrames(); ++i) ASSERT_TRUE(std::isfinite(eq->piezoSignal(0)[i]));
            }
        }
    }
    // Mono: only channel 0 is processed.
    auto eq = prepared();
    eq->setGuitarModel(5.0f);
    eq->setPickupPosition(4.0f);
    Block mono(300, 1);
    mono.fillSine(220.0f, 0.5f, 0);
    run(*eq, mono);
    EXPECT_TRUE(eq->piezoValid());
}

// One non-finite input sample must not poison the filter memories, the piezo voicing or the
// shaper: the guitar keeps sounding afterwards.
TEST(PickupEq, NonFiniteInputSampleDoesNotSilenceLaterBlocks) {
    struct Case {
        float model, position;
    } cases[] = {{1.0f, 3.0f}, {6.0f, 2.0f}, {5.0f, 5.0f}};
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (const Case& k : cases) {
            auto eq = prepared();
            eq->setGuitarModel(k.model);
            eq->setPickupPosition(k.position);
            Block b(256);
            for (int block = 0; block < 20; ++block) {  // past every 25 ms and 100 ms fade
                b.fillSine(220.0f, 0.5f, block * 256);
                run(*eq, b);
            }
            b.fillSine(220.0f, 0.5f, 0);
            b.data[0][10] = bad;
            b.data[1][10] = bad;
            run(*eq, b);
            double main = 0.0, piezo = 0.0;
            for (int block = 0; block < 4; ++block) {
                b.fillSine(220.0f, 0.5f, block * 256);
                run(*eq, b);
                for (float v : b.data[0]) main += static_cast<double>(v) * v;
                if (eq->piezoValid()) {
                    for (int i = 0; i < eq->piezoFrames(); ++i) piezo += static_cast<double>(eq->piezoSignal(0)[i]) * eq->piezoSignal(0)[i];
                }
            }
            EXPECT_GT(main, 1.0) << k.model << " " << bad;
            if (k.model == 5.0f) {
                EXPECT_GT(piezo, 1.0) << bad;
            }
        }
    }
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

// Level in dB of a 1 kHz sine through the pickup EQ after its fades, on the main signal or, for the
// piezo-only position, on the piezo signal.
double midBandLevelDb(double rate, int model, int position, float tone) {
    auto eq = prepared(rate);
    eq->setGuitarModel(static_cast<float>(model));
    eq->setPickupPosition(static_cast<float>(position));
    eq->setToneKnob(tone);
    const int frames = 256;
    const int blocks = static_cast<int>(rate * 0.3) / frames;  // past every 25 ms and 100 ms fade
    Block b(frames);
    double sum = 0.0;
    int count = 0;
    bool finite = true;
    for (int block = 0; block < blocks; ++block) {
        b.fillSine(1000.0f, 0.25f, block * frames, static_cast<float>(rate));
        run(*eq, b);
        const float* out = eq->piezoValid() && position == 4 ? eq->piezoSignal(0) : b.data[0].data();
        for (int i = 0; i < frames; ++i) {
            finite = finite && std::isfinite(out[i]) && std::isfinite(b.data[1][static_cast<size_t>(i)]);
            if (block >= blocks / 2) {
                sum += static_cast<double>(out[i]) * out[i];
                ++count;
            }
        }
    }
    EXPECT_TRUE(finite) << rate << " model " << model << " position " << position << " tone " << tone;
    return 10.0 * std::log10(sum / count + 1e-30);
}

// The voicings were drawn at 48 kHz; at low rates their edge bands (and the tone knob's low-pass,
// 9.5 kHz at 9) lie above Nyquist and must be pulled under it, not left to blow up the sections
// (which then give silence).
TEST(PickupEq, LowRatesVoiceTheMidBandAsAt48k) {
    for (int model = 1; model <= 6; ++model) {
        for (int position = 1; position <= 7; ++position) {
            if (model != 5 && position > 3) continue;  // rows 4..7 repeat for most models
            for (float tone : {10.0f, 9.0f}) {
                const double reference = midBandLevelDb(48000.0, model, position, tone);
                for (double rate : {8000.0, 16000.0, 22050.0}) {
                    EXPECT_NEAR(midBandLevelDb(rate, model, position, tone), reference, 2.0)
                        << rate << " Hz, model " << model << " position " << position << " tone " << tone;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavrix
