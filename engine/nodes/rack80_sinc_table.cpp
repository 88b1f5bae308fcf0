/*
 * Reads circular sample lines at fractional positions with a precomputed table of windowed-sinc
 * weights. The table is built once, on the first request, and is only read afterwards. A read
 * splits its position into a whole sample and a fraction, blends the two table rows around that
 * fraction and sums sixteen weighted samples. The batch version spreads eight reads over vector
 * lanes but adds the points in the same order, because a different order would round differently.
 */
#include "nodes/rack80_sinc_table.h"

#include <cmath>
#include <memory>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace tavrix::dsp::nodes {
namespace {

// Modified Bessel function of order 0 by its power series, stopping once a term is negligible.
double besselI0(double x) {
    const double q = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int m = 1; m <= 39; ++m) {
        // Each term follows from the previous one, which avoids separate factorials: for x = 9, q
        // is 20.25 and the terms run 1, 20.25, 102.5 and so on.
        term *= q / (static_cast<double>(m) * m);
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

double sinc(double x) {
    // Returns the limit at zero, where the quotient below would be 0/0.
    if (std::fabs(x) < 1e-12) return 1.0;
    const double px = 3.14159265358979323846 * x;
    return std::sin(px) / px;
}

std::unique_ptr<Rack80SincTable> buildTable() {
    auto table = std::make_unique<Rack80SincTable>();
    const double i0Beta = besselI0(9.0);
    // The last row stands for a fraction of a full sample, so a reader at row 511 can still blend
    // with row r + 1.
    for (int r = 0; r < Rack80SincTable::kRows; ++r) {
        double w[Rack80SincTable::kPoints];
        double sum = 0.0;
        for (int j = 0; j < Rack80SincTable::kPoints; ++j) {
            // Distance from the read position to point j. For r = 256, points 7 and 8 lie at -0.5
            // and +0.5.
            const double t = j - 7 - r / 512.0;
            double v = 0.0;
            // Points at distance 8 get weight zero: point 15 in row 0 and point 0 in row 512. Row
            // 512 is therefore row 0 moved by one point, which makes reads continuous across whole
            // samples.
            if (std::fabs(t) < 8.0) {
                const double ratio = t / 8.0;
                // The factor 0.95 places the cutoff slightly below half the sample rate; dividing
                // by i0Beta makes the window 1 at its centre.
                v = 0.95 * sinc(0.95 * t) * besselI0(9.0 * std::sqrt(1.0 - ratio * ratio)) / i0Beta;
            }
            w[j] = v;
            sum += v;
        }
        for (int j = 0; j < Rack80SincTable::kPoints; ++j) {
            // With each row summing to 1, a blend of two rows does too, so a constant signal keeps
            // its level at any fraction.
            table->weights[r][j] = static_cast<float>(w[j] / sum);
        }
    }
    return table;
}

}  // namespace

const Rack80SincTable& rack80SincTable() {
    static const std::unique_ptr<Rack80SincTable> table = buildTable();
    return *table;
}

float rack80FractionalRead(const Rack80SincTable& table, const float* line, int32_t mask, double pos) {
    constexpr int kPoints = Rack80SincTable::kPoints;
    // Floor, not truncation, keeps the fraction non-negative: -0.25 gives base -1 and fraction
    // 0.75, where truncation would produce a negative row.
    const double floored = std::floor(pos);
    const auto base = static_cast<int32_t>(floored);
    const float x = static_cast<float>(pos - floored) * 512.0f;
    int32_t r = static_cast<int32_t>(x);
    // A fraction just below 1 can round to 1.0f and give row 512, whose successor lies outside the
    // table. Clamping leaves r = 511 and t = 1, which selects row 512 exactly.
    if (r > 511) r = 511;
    const float t = x - static_cast<float>(r);
    const float* row0 = table.weights[r];
    const float* row1 = table.weights[r + 1];
    // The products are independent and run as whole vectors; only their sum keeps its order.
    float products[kPoints];
    const int32_t first = (base - 7) & mask;
    // Takes the direct path only if all sixteen samples lie before the end of the line. With mask
    // 1023 and base 3, first is 1020 and the last point would be 1035, so each index is wrapped
    // instead.
    if (first + kPoints - 1 <= mask) {
        const float* samples = line + first;
        for (int j = 0; j < kPoints; ++j) products[j] = (row0[j] + (row1[j] - row0[j]) * t) * samples[j];
    } else {
        for (int j = 0; j < kPoints; ++j) {
            products[j] = (row0[j] + (row1[j] - row0[j]) * t) * line[(base - 7 + j) & mask];
        }
    }
    float acc = 0.0f;
    for (int j = 0; j < kPoints; ++j) acc += products[j];
    return acc;
}

#if defined(__AVX2__)
namespace {

// The sixteen products of one read, as rack80FractionalRead forms them, in two vectors.
inline void readProducts(const Rack80SincTable& table, const Rack80Read& read, __m256& low, __m256& high) {
    constexpr int kPoints = Rack80SincTable::kPoints;
    const double floored = std::floor(read.pos);
    const auto base = static_cast<int32_t>(floored);
    const float x = static_cast<float>(read.pos - floored) * 512.0f;
    int32_t r = static_cast<int32_t>(x);
    if (r > 511) r = 511;
    const __m256 t = _mm256_set1_ps(x - static_cast<float>(r));
    const float* row0 = table.weights[r];
    const float* row1 = table.weights[r + 1];
    // Filled only when the read wraps; otherwise samples points into the line at any alignment,
    // hence the unaligned loads.
    alignas(32) float gathered[kPoints];
    const float* samples = gathered;
    const int32_t first = (base - 7) & read.mask;
    if (first + kPoints - 1 <= read.mask) {
        samples = read.line + first;
    } else {
        for (int j = 0; j < kPoints; ++j) gathered[j] = read.line[(base - 7 + j) & read.mask];
    }
    for (int half = 0; half < 2; ++half) {
        const __m256 w0 = _mm256_loadu_ps(row0 + 8 * half);
        const __m256 w1 = _mm256_loadu_ps(row1 + 8 * half);
        // Subtract, multiply and add in the order of the scalar expression, so the weights round
        // alike.
        const __m256 w = _mm256_add_ps(w0, _mm256_mul_ps(_mm256_sub_ps(w1, w0), t));
        (half == 0 ? low : high) = _mm256_mul_ps(w, _mm256_loadu_ps(samples + 8 * half));
    }
}

// Rows to columns of an 8 x 8 block.
inline void transpose8(__m256 (&v)[8]) {
    // Interleave, pair up, then join 128-bit halves. Afterwards v[j] holds point j of all eight
    // reads, ready to be added lane by lane.
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
    const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    v[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    v[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    v[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    v[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    v[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    v[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    v[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    v[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

}  // namespace

void rack80FractionalReads(const Rack80SincTable& table, const Rack80Read* reads, int count, float* out) {
    for (int start = 0; start < count; start += 8) {
        const int group = count - start < 8 ? count - start : 8;
        // Lanes past the batch repeat its first read and are dropped.
        __m256 low[8], high[8];
        // A batch of 11 runs as groups of 8 and 3; in the second, lanes 3-7 reuse a valid entry so
        // nothing past the end of reads is touched.
        for (int k = 0; k < 8; ++k) readProducts(table, reads[start + (k < group ? k : 0)], low[k], high[k]);
        transpose8(low);
        transpose8(high);
        // Starts from zero like the scalar sum, which also turns a first product of -0 into +0.
        __m256 acc = _mm256_add_ps(_mm256_setzero_ps(), low[0]);
        for (int j = 1; j < 8; ++j) acc = _mm256_add_ps(acc, low[j]);
        // Points 8-15 follow points 0-7, as in the scalar loop.
        for (int j = 0; j < 8; ++j) acc = _mm256_add_ps(acc, high[j]);
        alignas(32) float sums[8];
        _mm256_store_ps(sums, acc);
        for (int k = 0; k < group; ++k) out[start + k] = sums[k];
    }
}
#else
void rack80FractionalReads(const Rack80SincTable& table, const Rack80Read* reads, int count, float* out) {
    for (int k = 0; k < count; ++k) out[k] = rack80FractionalRead(table, reads[k].line, reads[k].mask, reads[k].pos);
}
#endif

}  // namespace tavrix::dsp::nodes
