/*
 * Checks the cabinet impulse responses shipped in the assets folder and the node that plays them.
 * Each response is loaded through the WAV loader, then tested for length, level, onset, ending and
 * a cabinet-like spectrum, and compared with the others. Spectra are sampled one frequency at a
 * time by a Goertzel filter, so no transform length has to fit the response. The last test loads
 * two files into a node and compares its block output with a plain convolution sum.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "nodes/cabinet_ir_node.h"
#include "nodes/ir_wav_loader.h"
#include "platform/platform_services.h"

namespace tavrix::dsp::nodes {
namespace {

// Catalogue order of the factory cabinets.
const std::vector<std::string> kFactoryIds = {
    "default_cabinet", "tavrix_gb_57_a",  "tavrix_gb_57_b",  "tavrix_gb_57_c",  "tavrix_gb_606",
    "tavrix_gb_57_low", "tavrix_gb_606_low", "tavrix_v30_57_a", "tavrix_v30_57_b", "tavrix_v30_57_c",
    "tavrix_v30_dyn",  "tavrix_v30_mix",  "tavrix_mesa_bal", "tavrix_mesa_deep", "tavrix_mesa_tight",
};
// Root of the summed squares that each response must have. Equal energy gives white input the same
// output power through each cabinet, so switching does not jump in level.
constexpr double kLibraryNorm = 0.15855802946475925;

// Built from a source path defined at compile time, so the tests do not depend on the working
// directory.
std::filesystem::path factoryFolder() { return std::filesystem::path(TAVRIX_SOURCE_DIR) / "assets" / "cabinet_irs"; }

// Loads one response and checks the success line the loader writes to stderr. A failed load still
// returns here, possibly with null, so callers check the pointer before use.
std::shared_ptr<ImpulseResponse> loadFactory(const std::string& id) {
    const auto path = factoryFolder() / (id + ".wav");
    ::testing::internal::CaptureStderr();
    auto ir = loadImpulseResponseWav(platform::utf8ToUtf16(path.string()), path.string().c_str(), 48000.0);
    // Ends the capture before anything else can start one; GoogleTest allows a single stderr
    // capture at a time.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("TAVRIX CAB: IR loaded (path="), std::string::npos) << log;
    return ir;
}

// Magnitude in dB at f through a Goertzel recurrence in double precision.
double levelDb(const std::vector<float>& x, double f) {
    // The rate is fixed at 48 kHz, so x must be sampled at that rate. The frequency need not fall
    // on a transform bin.
    const double w = 2.0 * M_PI * f / 48000.0;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float v : x) {
        const double s = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    // The sum is a power, hence 10 and not 20. The added 1e-30 turns silence into -300 dB instead
    // of minus infinity. Nothing is divided by the length, so the results serve for comparison and
    // not as absolute levels.
    return 10.0 * std::log10(re * re + im * im + 1e-30);
}

std::vector<double> profile(const std::vector<float>& x) {
    std::vector<double> db;
    // Steps of 6 percent, about a semitone, give 98 points. The grid is the same for each
    // response, so profiles can be compared index by index.
    for (double f = 40.0; f < 12000.0; f *= 1.06) db.push_back(levelDb(x, f));
    return db;
}

TEST(FactoryCabinetIrs, EveryFileIsAnAcceptedLevelledCabinetResponse) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(factoryFolder())) {
        ++files;
        const std::string stem = entry.path().stem().string();
        EXPECT_EQ(entry.path().extension(), ".wav");
        EXPECT_NE(std::find(kFactoryIds.begin(), kFactoryIds.end(), stem), kFactoryIds.end()) << stem;
    }
    // Together with the name check in the loop this rejects both stray files and missing ones.
    EXPECT_EQ(files, kFactoryIds.size());

    for (const std::string& id : kFactoryIds) {
        const auto ir = loadFactory(id);
        ASSERT_NE(ir, nullptr) << id;
        const auto& x = ir->samples;
        // At 48 kHz the accepted range of 4096 to 8192 samples is about 85 to 171 ms.
        EXPECT_GE(x.size(), 4096u) << id;
        EXPECT_LE(x.size(), 8192u) << id;
        EXPECT_EQ(ir->sampleRate, 48000.0f) << id;

        double energy = 0.0, sum = 0.0, peak = 0.0;
        for (float v : x) {
            energy += double(v) * v;
            sum += v;
            peak = std::max(peak, double(std::fabs(v)));
        }
        EXPECT_NEAR(std::sqrt(energy), kLibraryNorm, 1e-6) << id;
        EXPECT_LT(peak, 1.0) << id;
        EXPECT_LT(std::fabs(sum / double(x.size())), 1e-4) << id;               // no DC
        // The first sample must be within 60 dB of the peak; silence before the onset would be
        // heard as added latency.
        EXPECT_GE(std::fabs(x[0]), 0.001 * peak) << id;                           // onset at sample 0
        // Ending at exactly zero avoids a step where the response stops.
        EXPECT_EQ(x.back(), 0.0f) << id;                                          // faded out

        // A guitar cabinet: lows rolled off below the speaker's resonance, highs far below the
        // upper-mid band where the cone breaks up.
        double band = -1e9;
        // The loudest point between 100 and 4000 Hz is the reference for the three limits below,
        // so they hold regardless of the file's overall level.
        for (double f = 100.0; f <= 4000.0; f += 50.0) band = std::max(band, levelDb(x, f));
        EXPECT_LT(levelDb(x, 30.0), band - 12.0) << id;
        EXPECT_LT(levelDb(x, 10000.0), band - 25.0) << id;
        EXPECT_LT(levelDb(x, 14000.0), band - 40.0) << id;
    }
}

TEST(FactoryCabinetIrs, AllFifteenSoundDifferent) {
    std::vector<std::vector<double>> profiles;
    for (const std::string& id : kFactoryIds) {
        const auto ir = loadFactory(id);
        ASSERT_NE(ir, nullptr) << id;
        profiles.push_back(profile(ir->samples));
    }
    for (size_t a = 0; a < profiles.size(); ++a) {
        // Starting at a + 1 visits each pair once, 105 pairs for fifteen responses.
        for (size_t b = a + 1; b < profiles.size(); ++b) {
            double largest = 0.0;
            for (size_t k = 0; k < profiles[a].size(); ++k) largest = std::max(largest, std::fabs(profiles[a][k] - profiles[b][k]));
            // One frequency that differs by more than 1 dB is enough. As the responses share the
            // same energy, a mere change of volume cannot produce this difference.
            EXPECT_GT(largest, 1.0) << kFactoryIds[a] << " vs " << kFactoryIds[b];
        }
    }
}

TEST(FactoryCabinetIrs, NodeOutputEqualsDirectConvolution) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // 9216 is 36 blocks of 256, so no partial block occurs, and it exceeds the 8192-sample
    // maximum, so even the longest response is heard to its end.
    std::vector<float> x(9216);
    for (float& v : x) v = dist(rng);
    for (const std::string& id : {std::string("default_cabinet"), std::string("tavrix_v30_mix")}) {
        CabinetIrNode node;
        AudioConfig config;
        // Must match the 256 frames handed to process below.
        config.blockFrames = 256;
        node.prepare(config);
        const auto path = factoryFolder() / (id + ".wav");
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(loadCabinetIr(true, 48000.0, &node, platform::utf8ToUtf16(path.string()), id.c_str()));
        ::testing::internal::GetCapturedStderr();
        const auto& h = node.loadedImpulseResponse()->samples;

        // The node works in place, so it gets copies and x stays dry for the reference sum.
        std::vector<float> left = x, right = x;
        for (size_t pos = 0; pos < x.size(); pos += 256) {
            float* chans[2] = {left.data() + pos, right.data() + pos};
            AudioBufferView view{chans, 2, 256};
            node.process(view);
        }
        double worst = 0.0;
        for (size_t t = 0; t < x.size(); ++t) {
            double expected = 0.0;
            // Stops at t + 1 terms because the input is silent before sample 0: at t = 0 only h[0]
            // * x[0] counts. Comparing at the same t also requires the node to add no latency.
            for (size_t j = 0; j < std::min(h.size(), t + 1); ++j) expected += double(h[j]) * x[t - j];
            worst = std::max(worst, std::fabs(left[t] - expected));
            // Both channels carry the same input through the same response, so they must agree to
            // the bit.
            ASSERT_EQ(left[t], right[t]);
        }
        // The bound is 100 dB below full scale, which leaves room for single-precision rounding
        // but not for a lost or misplaced partition.
        EXPECT_LT(worst, 1e-5) << id;
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
