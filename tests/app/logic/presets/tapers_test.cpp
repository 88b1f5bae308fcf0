/*
 * Checks the conversions between a knob's position and its value: the linear, log and ratio
 * tapers, and the amp gain range of each listed model. Both directions are tested against each
 * other and at known points, with input outside the range held at its ends.
 */
#include "core/values/tavrix_taper.h"
#include "features/presets/domain/tavrix_amp_gain_range.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

TEST(Tapers, PositionValuePositionIdentityOverASweep) {
    struct Case {
        TavrixTaper taper;
        double min, max;
    } cases[] = {
        {TavrixTaper::linear, -24, 24}, {TavrixTaper::log, 10, 250},  {TavrixTaper::log, 0.1, 100},
        {TavrixTaper::log, 30, 2000},   {TavrixTaper::ratio, 1, 20},  {TavrixTaper::log, 0, 100},  // linear fallback
        {TavrixTaper::ratio, 0, 0.5},  // linear fallback
    };
    for (const auto& c : cases) {
        for (int i = 0; i <= 100; ++i) {
            // Steps of 0.01 from 0 to 1, both ends included, so 101 positions for each range.
            const double p = i / 100.0;
            const double v = tavrixTaperValue(c.taper, p, c.min, c.max);
            EXPECT_NEAR(tavrixTaperPos(c.taper, v, c.min, c.max), p, 1e-9) << c.min << ".." << c.max << " p " << p;
            // The lower bound is the minimum, but at most 1: for 10..250 this asks only for v >=
            // 1.
            EXPECT_GE(v, std::min(c.min, 1.0) - 1e-9);
            EXPECT_LE(v, c.max + 1e-9);
        }
    }
}

TEST(Tapers, KnownPointsAndClamping) {
    EXPECT_NEAR(tavrixTaperValue(TavrixTaper::log, 0, 10, 250), 10, 1e-12);
    // The log taper is geometric: 10 * (250 / 10)^0.5 = 10 * 5 = 50.
    EXPECT_NEAR(tavrixTaperValue(TavrixTaper::log, 0.5, 10, 250), 50, 1e-9);
    EXPECT_NEAR(tavrixTaperValue(TavrixTaper::log, 1, 10, 250), 250, 1e-9);
    EXPECT_NEAR(tavrixTaperPos(TavrixTaper::log, 50, 10, 250), 0.5, 1e-12);
    EXPECT_NEAR(tavrixTaperValue(TavrixTaper::ratio, 0, 1, 20), 1, 1e-12);
    // Here 0.95 is 1 - 1/20, so the middle gives 1 / 0.525, about 1.905, and position 1 gives 1 /
    // 0.05 = 20.
    EXPECT_NEAR(tavrixTaperValue(TavrixTaper::ratio, 0.5, 1, 20), 1 / (1 - 0.5 * 0.95), 1e-12);
    EXPECT_NEAR(tavrixTaperValue(TavrixTaper::ratio, 1, 1, 20), 20, 1e-9);
    // The ratio curve starts at 1, so a value of 0.5 is held at position 0; a linear map would
    // give 0.025.
    EXPECT_EQ(tavrixTaperPos(TavrixTaper::ratio, 0.5, 0, 20), 0);
    EXPECT_NEAR(tavrixTaperValue(TavrixTaper::log, 0.25, 0, 100), 25, 1e-12);  // log with min 0 is linear
    EXPECT_NEAR(tavrixTaperValue(TavrixTaper::linear, 1.7, 0, 10), 10, 1e-12);
    EXPECT_NEAR(tavrixTaperValue(TavrixTaper::linear, -0.3, 0, 10), 0, 1e-12);
    EXPECT_NEAR(tavrixTaperPos(TavrixTaper::log, 5000, 10, 250), 1, 1e-12);
    EXPECT_NEAR(tavrixTaperPos(TavrixTaper::linear, -3, 0, 10), 0, 1e-12);
    // An empty range, min equal to max, gives 0 instead of a division by zero.
    EXPECT_EQ(tavrixTaperPos(TavrixTaper::linear, 5, 5, 5), 0);
}

TEST(AmpGainRanges, MiddleKnobAndLimits) {
    struct Case {
        TavrixNamModelId model;
        double middleDb;
    } cases[] = {
        {TavrixNamModelId::lstm, -6},           {TavrixNamModelId::deluxe57Clean, 9},
        {TavrixNamModelId::deluxe57Drive, -9},  {TavrixNamModelId::plexi, -21},
        {TavrixNamModelId::jubilee, -24},       {TavrixNamModelId::amp5150III, -24},
        {TavrixNamModelId::markIIC, -24},
    };
    for (const auto& c : cases) {
        const auto& range = TavrixAmpGainRange::forModel(c.model);
        EXPECT_NEAR(range.dbOf(5), c.middleDb, 1e-12);
        EXPECT_NEAR(range.knobOf(c.middleDb), 5, 1e-12);
        // Knob positions outside 0..10 are held at the ends, so -3 and 14 give exactly the range's
        // limits.
        EXPECT_EQ(range.dbOf(-3), range.minDb());
        EXPECT_EQ(range.dbOf(14), range.maxDb());
    }
    const auto& lstm = TavrixAmpGainRange::forModel(TavrixNamModelId::lstm);
    EXPECT_EQ(lstm.knobOf(40), 10);
    EXPECT_EQ(lstm.knobOf(-60), 0);
}

}  // namespace
}  // namespace tavrix
