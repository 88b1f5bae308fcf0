#include "nodes/rack80_sinc_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <thread>
#include <vector>

namespace tavrix::dsp::nodes {
namespace {

TEST(Rack80SincTable, RowsSumToOneAndMirrorEachOther) {
    const Rack80SincTable& table = rack80SincTable();
    for (int r = 0; r < Rack80SincTable::kRows; ++r) {
        double sum = 0.0;
        for (int j = 0; j < Rack80SincTable::kPoints; ++j) sum += table.weights[r][j];
        ASSERT_NEAR(sum, 1.0, 1e-6) << r;
        // The kernel is symmetric: fraction f and 1 - f are mirror images one point apart.
        for (int j = 0; j < Rack80SincTable::kPoints; ++j)
            ASSERT_NEAR(table.weights[r][j], table.weights[512 - r][15 - j], 1e-6f) << r << " " << j;
    }
    // Row 0 is centred on point 7 and its last point lies on the window edge.
    EXPECT_GT(table.weights[0][7], 0.9f);
    EXPECT_EQ(table.weights[0][15], 0.0f);
    EXPECT_EQ(table.weights[512][0], 0.0f);
}

TEST(Rack80SincTable, ReadsReproduceSamplesAndInterpolateBetweenThem) {
    const Rack80SincTable& table = rack80SincTable();
    constexpr int32_t kLength = 1024;
    std::vector<float> line(kLength);
    const double w = 2.0 * M_PI * 1000.0 / 48000.0;
    for (int i = 0; i < kLength; ++i) line[static_cast<size_t>(i)] = static_cast<float>(std::sin(w * i));

    // Integer positions give back the stored sample; wrapped negative positions read from the end.
    for (int pos : {100, 101, 517, 900}) {
        EXPECT_NEAR(rack80FractionalRead(table, line.data(), kLength - 1, pos), line[static_cast<size_t>(pos)], 2e-3f) << pos;
    }
    EXPECT_NEAR(rack80FractionalRead(table, line.data(), kLength - 1, -24.0), line[1000], 2e-3f);
    // Fractional positions follow the underlying sine.
    for (double pos : {200.25, 333.5, 640.999, 700.001, 812.7}) {
        EXPECT_NEAR(rack80FractionalRead(table, line.data(), kLength - 1, pos), std::sin(w * pos), 2e-3) << pos;
    }
    // A constant line stays constant at every fraction (rows sum to 1).
    std::vector<float> dc(kLength, 0.25f);
    for (double pos = 50.0; pos < 51.0; pos += 1.0 / 97.0)
        ASSERT_NEAR(rack80FractionalRead(table, dc.data(), kLength - 1, pos), 0.25f, 1e-6f) << pos;
}

TEST(Rack80SincTable, ConcurrentFirstUseSeesOneTable) {
    std::vector<const Rack80SincTable*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &rack80SincTable(); });
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

// Reads that stay inside the line and reads that wrap around either end give the formula's value
// bit for bit: weights interpolated per point, products summed in point order.
TEST(Rack80SincTable, ReadsEqualTheFormulaInsideAndAcrossTheWrap) {
    const Rack80SincTable& table = rack80SincTable();
    constexpr int32_t kLength = 64;
    std::vector<float> line(kLength);
    for (int32_t i = 0; i < kLength; ++i) line[static_cast<size_t>(i)] = std::sin(0.37f * static_cast<float>(i)) + 0.01f * i;
    for (const double pos : {-70.25, -9.5, -1.0, 0.0, 3.999, 6.5, 7.0, 7.25, 30.125, 47.0, 48.5, 55.75, 63.0, 64.0, 130.3}) {
        const double floored = std::floor(pos);
        const auto base = static_cast<int32_t>(floored);
        const float x = static_cast<float>(pos - floored) * 512.0f;
        const int32_t r = std::min(511, static_cast<int32_t>(x));
        const float t = x - static_cast<float>(r);
        float expected = 0.0f;
        for (int j = 0; j < Rack80SincTable::kPoints; ++j) {
            const float w = table.weights[r][j] + (table.weights[r + 1][j] - table.weights[r][j]) * t;
            expected += w * line[static_cast<size_t>((base - 7 + j) & (kLength - 1))];
        }
        EXPECT_EQ(rack80FractionalRead(table, line.data(), kLength - 1, pos), expected) << pos;
    }
}

// A batch of reads over two lines, inside and across the wrap, of every size up to two groups
// of eight and past them: each value equal bit for bit to the single read.
TEST(Rack80SincTable, BatchedReadsEqualSingleReads) {
    const Rack80SincTable& table = rack80SincTable();
    std::vector<float> shortLine(64), longLine(1024);
    for (size_t i = 0; i < shortLine.size(); ++i) shortLine[i] = std::sin(0.37f * static_cast<float>(i)) + 0.01f * static_cast<float>(i);
    for (size_t i = 0; i < longLine.size(); ++i) longLine[i] = std::cos(0.011f * static_cast<float>(i * i % 977));
    const double positions[] = {-70.25, -9.5, -1.0, 0.0, 3.999, 6.5, 7.0, 7.25, 30.125, 47.0, 48.5,
                                55.75, 63.0, 64.0, 130.3, 1017.9, 1023.999, 512.001};
    std::vector<Rack80Read> reads;
    for (size_t k = 0; k < std::size(positions); ++k) {
        const bool longOne = k % 3 == 1;
        reads.push_back(longOne ? Rack80Read{longLine.data(), 1023, positions[k]} : Rack80Read{shortLine.data(), 63, positions[k]});
    }
    for (int count = 0; count <= static_cast<int>(reads.size()); ++count) {
        std::vector<float> out(static_cast<size_t>(count) + 1, -7.0f);
        rack80FractionalReads(table, reads.data(), count, out.data());
        for (int k = 0; k < count; ++k) {
            const Rack80Read& r = reads[static_cast<size_t>(k)];
            ASSERT_EQ(out[static_cast<size_t>(k)], rack80FractionalRead(table, r.line, r.mask, r.pos)) << count << " " << k;
        }
        EXPECT_EQ(out.back(), -7.0f) << "written past the batch of " << count;
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
