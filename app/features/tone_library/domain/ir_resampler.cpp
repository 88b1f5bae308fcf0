#include "features/tone_library/domain/ir_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

namespace tavrix {

namespace {

constexpr int kTargetRate = 48000;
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

}  // namespace ir_resampler_detail

std::vector<double> resampleSinc(const std::vector<double>& x, int sourceRate) {
    if (sourceRate == kTargetRate || x.empty() || sourceRate <= 0) return x;
    const double rate = static_cast<double>(sourceRate);
    const double cutoff = std::min(kTargetRate / rate, 1.0) * 0.97;
    const auto halfWidth = static_cast<std::int64_t>(std::ceil(32.0 / cutoff));
    const auto length = static_cast<std::int64_t>(x.size());
    const std::int64_t outLength = (length * kTargetRate + sourceRate - 1) / sourceRate;
    const std::vector<double> table = ir_resampler_detail::kaiserTable();

    std::vector<double> out(static_cast<std::size_t>(outLength));
    for (std::int64_t i = 0; i < outLength; ++i) {
        const double t = rate * static_cast<double>(i) / kTargetRate;
        const auto g = static_cast<std::int64_t>(std::floor(t));
        const std::int64_t first = std::max<std::int64_t>(g - halfWidth + 1, 0);
        const std::int64_t last = std::min<std::int64_t>(g + halfWidth, length - 1);
        double sum = 0.0;
        for (std::int64_t j = first; j <= last; ++j) {
            const double d = t - static_cast<double>(j);
            const double h = std::abs(d) / static_cast<double>(halfWidth);
            if (h >= 1.0) continue;
            const double p = h * kTableSteps;
            const auto m = static_cast<std::size_t>(p);
            const double w = table[m] + (table[std::min<std::size_t>(m + 1, kTableSteps)] - table[m]) * (p - m);
            const double a = std::numbers::pi * cutoff * d;
            const double s = std::abs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
            sum += x[static_cast<std::size_t>(j)] * cutoff * s * w;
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
