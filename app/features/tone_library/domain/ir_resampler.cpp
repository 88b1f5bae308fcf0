#include "features/tone_library/domain/ir_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <numbers>

namespace tavrix {

namespace {

constexpr int kResampleTargetRate = 48000;
constexpr int kTableSteps = 8192;
constexpr double kBeta = 9.0;

}  // namespace

namespace ir_resampler_detail {

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double quarterSquare = x * x / 4.0;
    for (int k = 1; k < 60; ++k) {
        term = term * quarterSquare / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-12) break;
    }
    return sum;
}

std::vector<double> kaiserTable() {
    std::vector<double> table(kTableSteps + 1);
    const double norm = besselI0(kBeta);
    for (int k = 0; k <= kTableSteps; ++k) {
        const double u = static_cast<double>(k) / kTableSteps;
        const double v = std::max(0.0, 1.0 - u * u);
        table[static_cast<std::size_t>(k)] = besselI0(kBeta * std::sqrt(v)) / norm;
    }
    return table;
}

double sincTap(double d, double cutoff, std::int64_t halfWidth, const std::vector<double>& table, bool& inside) {
    const double h = std::abs(d) / static_cast<double>(halfWidth);
    inside = h < 1.0;
    if (!inside) return 0.0;
    const double p = h * kTableSteps;
    const auto m = static_cast<std::size_t>(p);
    const double w = table[m] + (table[std::min<std::size_t>(m + 1, kTableSteps)] - table[m]) * (p - m);
    const double a = std::numbers::pi * cutoff * d;
    const double s = std::abs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
    return cutoff * s * w;
}

SincDesign sincDesign(int sourceRate) {
    SincDesign design;
    design.cutoff = std::min(kResampleTargetRate / static_cast<double>(sourceRate), 1.0) * 0.97;
    design.halfWidth = static_cast<std::int64_t>(std::ceil(32.0 / design.cutoff));
    return design;
}

}  // namespace ir_resampler_detail

namespace {

// The largest table of taps kept for the phases of one conversion (a rate with few phases in common
// with 48000, such as 44099, computes its taps per output instead).
constexpr std::int64_t kMaxPhaseTaps = std::int64_t{1} << 21;

}  // namespace

std::vector<double> resampleSinc(const std::vector<double>& x, int sourceRate) {
    if (sourceRate == kResampleTargetRate || x.empty() || sourceRate <= 0) return x;
    const double rate = static_cast<double>(sourceRate);
    const ir_resampler_detail::SincDesign design = ir_resampler_detail::sincDesign(sourceRate);
    const double cutoff = design.cutoff;
    const std::int64_t halfWidth = design.halfWidth;
    const auto length = static_cast<std::int64_t>(x.size());
    const std::int64_t outLength = (length * kResampleTargetRate + sourceRate - 1) / sourceRate;
    const std::vector<double> table = ir_resampler_detail::kaiserTable();

    // Output i sits at t = sourceRate * i / 48000 input samples: its whole part g and the remainder
    // r = sourceRate * i mod 48000 are exact in integers, and the taps depend only on r. r takes
    // 48000 / gcd values, so each phase's 2 * halfWidth taps are computed once (a sine per tap was
    // most of the time of a long conversion).
    const std::int64_t step = std::gcd<std::int64_t>(sourceRate, kResampleTargetRate);
    const std::int64_t phases = kResampleTargetRate / step;
    const std::int64_t taps = 2 * halfWidth;
    const bool tabled = phases * taps <= kMaxPhaseTaps;
    std::vector<double> kernel;
    std::vector<unsigned char> inside;
    if (tabled) {
        kernel.resize(static_cast<std::size_t>(phases * taps));
        inside.resize(kernel.size());
        for (std::int64_t phase = 0; phase < phases; ++phase) {
            const double f = static_cast<double>(phase * step) / kResampleTargetRate;
            for (std::int64_t k = 0; k < taps; ++k) {
                // Tap k is input sample j = g - halfWidth + 1 + k, at distance t - j.
                const double d = f + static_cast<double>(halfWidth - 1 - k);
                bool in = false;
                kernel[static_cast<std::size_t>(phase * taps + k)] = ir_resampler_detail::sincTap(d, cutoff, halfWidth, table, in);
                inside[static_cast<std::size_t>(phase * taps + k)] = in ? 1 : 0;
            }
        }
    }

    std::vector<double> out(static_cast<std::size_t>(outLength));
    for (std::int64_t i = 0; i < outLength; ++i) {
        const std::int64_t position = static_cast<std::int64_t>(sourceRate) * i;
        const std::int64_t g = position / kResampleTargetRate;
        const std::int64_t first = std::max<std::int64_t>(g - halfWidth + 1, 0);
        const std::int64_t last = std::min<std::int64_t>(g + halfWidth, length - 1);
        double sum = 0.0;
        if (tabled) {
            const std::int64_t row = (position % kResampleTargetRate) / step * taps - (g - halfWidth + 1);
            for (std::int64_t j = first; j <= last; ++j) {
                const auto at = static_cast<std::size_t>(row + j);
                if (inside[at]) sum += x[static_cast<std::size_t>(j)] * kernel[at];
            }
        } else {
            const double t = rate * static_cast<double>(i) / kResampleTargetRate;
            for (std::int64_t j = first; j <= last; ++j) {
                bool in = false;
                const double tap = ir_resampler_detail::sincTap(t - static_cast<double>(j), cutoff, halfWidth, table, in);
                if (in) sum += x[static_cast<std::size_t>(j)] * tap;
            }
        }
        out[static_cast<std::size_t>(i)] = sum;
    }
    return out;
}

std::string khzText(int rateHz) {
    const double k = rateHz / 1000.0;
    char buffer[32];
    if (k == std::round(k)) {
        std::snprintf(buffer, sizeof buffer, "%lld kHz", static_cast<long long>(std::llround(k)));
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%.1f kHz", k);
    std::string out = buffer;
    // snprintf follows LC_NUMERIC; the text always shows a comma.
    for (char& c : out) {
        if (c == '.') c = ',';
    }
    return out;
}

}  // namespace tavrix
