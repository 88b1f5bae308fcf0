#include "nodes/rack80_sinc_table.h"

#include <cmath>
#include <memory>

namespace tavrix::dsp::nodes {
namespace {

// Modified Bessel function of order 0 by its power series, stopping once a term is negligible.
double besselI0(double x) {
    const double q = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int m = 1; m <= 39; ++m) {
        term *= q / (static_cast<double>(m) * m);
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

double sinc(double x) {
    if (std::fabs(x) < 1e-12) return 1.0;
    const double px = 3.14159265358979323846 * x;
    return std::sin(px) / px;
}

std::unique_ptr<Rack80SincTable> buildTable() {
    auto table = std::make_unique<Rack80SincTable>();
    const double i0Beta = besselI0(9.0);
    for (int r = 0; r < Rack80SincTable::kRows; ++r) {
        double w[Rack80SincTable::kPoints];
        double sum = 0.0;
        for (int j = 0; j < Rack80SincTable::kPoints; ++j) {
            const double t = j - 7 - r / 512.0;
            double v = 0.0;
            if (std::fabs(t) < 8.0) {
                const double ratio = t / 8.0;
                v = 0.95 * sinc(0.95 * t) * besselI0(9.0 * std::sqrt(1.0 - ratio * ratio)) / i0Beta;
            }
            w[j] = v;
            sum += v;
        }
        for (int j = 0; j < Rack80SincTable::kPoints; ++j) {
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
    const double floored = std::floor(pos);
    const auto base = static_cast<int32_t>(floored);
    const float x = static_cast<float>(pos - floored) * 512.0f;
    int32_t r = static_cast<int32_t>(x);
    if (r > 511) r = 511;
    const float t = x - static_cast<float>(r);
    const float* row0 = table.weights[r];
    const float* row1 = table.weights[r + 1];
    // The products are independent and run as whole vectors; only their sum keeps its order.
    float products[kPoints];
    const int32_t first = (base - 7) & mask;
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

}  // namespace tavrix::dsp::nodes
