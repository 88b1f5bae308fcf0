/*
 * Checks the text of numbers written with a decimal comma, and of sample rates in kHz.
 */
#include "features/tone_library/domain/tone_number_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrix {
namespace {

TEST(ToneNumberText, DecimalCommaRoundsHalvesAwayFromZero) {
    struct Case {
        double value;
        int decimals;
        std::string text;
    };
    // 12.25 is exact in binary, so it is a true half and becomes 12,3. A negative value that
    // rounds to zero keeps its sign: -0,0.
    const std::vector<Case> cases{
        {12.25, 1, "12,3"},   {-12.25, 1, "-12,3"}, {1.8333333, 1, "1,8"},  {0.05, 2, "0,05"},
        {170.6666, 0, "171"}, {0.5, 0, "1"},        {2.5, 0, "3"},          {9.96, 1, "10,0"},
        {-0.04, 1, "-0,0"},   {0.04, 1, "0,0"},     {6.0206, 1, "6,0"},     {999.95, 1, "1000,0"},
        {1e20, 0, "100000000000000000000"},         {44.1, 1, "44,1"},      {0.12345, 2, "0,12"},
    };
    for (const Case& c : cases) EXPECT_EQ(decimalComma(c.value, c.decimals), c.text) << c.value;
    EXPECT_EQ(khzNumber(44100), "44,1");
    EXPECT_EQ(khzNumber(48000), "48");
    // 22.05 kHz to one decimal.
    EXPECT_EQ(khzNumber(22050), "22,1");
}

}  // namespace
}  // namespace tavrix
