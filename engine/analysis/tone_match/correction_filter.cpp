/*
 * Turns a dB correction curve into FIR taps, measures what those taps do, and folds them into an
 * impulse response. The curve becomes a long minimum-phase response through three transforms, and
 * the front of that response is cut and faded into taps. firResponseDb transforms the finished
 * taps again, so its result includes the effect of the cut and the fade. The merge is a direct
 * convolution in double precision that is cut and faded at its own end.
 */
#include "analysis/tone_match/correction_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/tone_match/spectral_measurement.h"

namespace tavrix {

namespace {

constexpr int kHalf = kCorrectionTransformSize / 2;  // 8192

// Gain in dB of the curve at f, linear in log frequency between the 1/48-octave grid points.
double curveGainAt(const std::vector<double>& grid, const std::vector<double>& curve, double f) {
    const double first = grid.front();
    if (f <= first) return curve.front();
    if (f >= grid.back()) return curve.back();
    // The position follows from the frequency alone, so grid must hold 48 points to the octave:
    // with a first point of 20 Hz, 40 Hz gives position 48. The early return for low f also keeps
    // bin 0, at 0 Hz, out of the logarithm.
    const double pos = 48.0 * std::log2(f / first);
    const std::size_t e = static_cast<std::size_t>(pos);
    if (e + 1 < curve.size()) return curve[e] + (curve[e + 1] - curve[e]) * (pos - static_cast<double>(e));
    return curve.back();
}

}  // namespace

std::vector<double> minimumPhaseResponse(const std::vector<double>& grid, const std::vector<double>& curve, double sampleRate) {
    const std::size_t m = kCorrectionTransformSize;
    std::vector<ToneComplex> buffer(m);
    if (grid.empty() || curve.empty()) {
        // Without a curve the response is a unit impulse, which is flat at 0 dB.
        std::vector<double> impulse(m, 0.0);
        impulse[0] = 1.0;
        return impulse;
    }
    for (std::size_t i = 0; i <= kHalf; ++i) {
        const double f = static_cast<double>(i) * sampleRate / static_cast<double>(m);
        // Natural logarithm of the amplitude: 20 dB becomes ln 10, about 2.303, which the
        // exponential below turns back into a gain of 10.
        buffer[i] = ToneComplex(curveGainAt(grid, curve, f) * std::numbers::ln10 / 20.0, 0.0);
    }
    // Mirroring makes the log spectrum even, so its inverse transform is real. Bins 0 and 8192 are
    // their own mirror images and are left alone.
    for (std::size_t i = 1; i < kHalf; ++i) buffer[m - i] = buffer[i];

    fftInPlace(buffer, FftDirection::Inverse);  // real cepstrum
    for (std::size_t k = 0; k < m; ++k) {
        const double c = buffer[k].real();
        // Folding negative time onto positive time keeps the log magnitude and adds the matching
        // minimum phase. Samples 0 and 8192 have no partner, so doubling them would alter the
        // magnitude.
        const double folded = (k == 0 || k == kHalf) ? c : (k < kHalf ? 2.0 * c : 0.0);
        buffer[k] = ToneComplex(folded, 0.0);
    }
    fftInPlace(buffer, FftDirection::Forward);
    for (ToneComplex& z : buffer) z = std::exp(z);
    fftInPlace(buffer, FftDirection::Inverse);

    std::vector<double> h(m);
    for (std::size_t k = 0; k < m; ++k) h[k] = buffer[k].real();
    return h;
}

double correctionFirFade(int j, int tapCount) {
    // With 2048 taps q is 512: tap 1536 still has factor 1, tap 1792 has 0.5 and tap 2047 is
    // almost 0. Fewer than four taps give q = 0, and the early return then avoids a division by
    // zero.
    const int q = tapCount / 4;
    if (q <= 0 || j < tapCount - q) return 1.0;
    return 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(j - tapCount + q) / q);
}

std::vector<float> designCorrectionFir(const std::vector<double>& grid, const std::vector<double>& curve, double sampleRate,
                                       int tapCount) {
    if (tapCount <= 0) return {};
    // The fade below is placed by count rather than tapCount, so it ends on the last tap returned
    // even when the request was cut to the transform size.
    const int count = std::min(tapCount, kCorrectionTransformSize);
    const std::vector<double> h = minimumPhaseResponse(grid, curve, sampleRate);
    std::vector<float> taps(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j)
        taps[static_cast<std::size_t>(j)] = static_cast<float>(h[static_cast<std::size_t>(j)] * correctionFirFade(j, count));
    return taps;
}

std::vector<double> firResponseDb(const std::vector<float>& taps, double sampleRate, const std::vector<double>& grid) {
    std::vector<ToneComplex> buffer(kCorrectionTransformSize);
    const std::size_t used = std::min<std::size_t>(taps.size(), kCorrectionTransformSize);
    for (std::size_t j = 0; j < used; ++j) buffer[j] = ToneComplex(taps[j], 0.0);
    fftInPlace(buffer, FftDirection::Forward);
    std::vector<double> magnitude(kHalf + 1);
    for (std::size_t k = 0; k <= kHalf; ++k) magnitude[k] = std::hypot(buffer[k].real(), buffer[k].imag());

    std::vector<double> out(grid.size());
    for (std::size_t g = 0; g < grid.size(); ++g) {
        // At 48000 Hz, 1000 Hz lies at bin 341.33, so a third of the step from bin 341 to bin 342
        // is added. Frequencies at or above half the rate read the last bin.
        const double b = grid[g] * kCorrectionTransformSize / sampleRate;
        double v = magnitude[kHalf];
        // Compared before the conversion, so that any rate keeps the index in range.
        if (b >= 0.0 && b < static_cast<double>(kHalf)) {
            const std::size_t i = static_cast<std::size_t>(b);
            v = magnitude[i] + (magnitude[i + 1] - magnitude[i]) * (b - static_cast<double>(i));
        }
        out[g] = 20.0 * std::log10(std::max(v, 1e-12));
    }
    return out;
}

int32_t mergeCorrectionIntoIr(const float* ir, int32_t irLength, const float* fir, int32_t firLength, float* out,
                              int32_t outCapacity, double* tailDb) {
    if (!fir || firLength <= 0 || !out || outCapacity <= 0) return 0;
    if (!ir || irLength <= 0) {
        const int32_t n = std::min(outCapacity, firLength);
        std::copy(fir, fir + n, out);
        return n;
    }

    // Summed in 64 bits because two large int32_t lengths could overflow.
    const int64_t full = static_cast<int64_t>(irLength) + firLength - 1;
    std::vector<double> y(static_cast<std::size_t>(full), 0.0);
    for (int32_t i = 0; i < irLength; ++i) {
        const double gain = ir[i];
        if (gain == 0.0) continue;
        double* row = y.data() + i;
        for (int32_t j = 0; j < firLength; ++j) row[j] += gain * static_cast<double>(fir[j]);
    }

    const int64_t keep = std::min<int64_t>({outCapacity, kMergedIrMaxLength, full});
    // Energy is taken before the fade, so the reported tail covers what is cut off and not what
    // the fade removes.
    double total = 0.0, tail = 0.0;
    for (int64_t k = 0; k < full; ++k) {
        const double e = y[static_cast<std::size_t>(k)] * y[static_cast<std::size_t>(k)];
        total += e;
        if (k >= keep) tail += e;
    }
    if (keep < full) {
        // A result of 8192 samples fades over 512, one of 1000 over 250. With keep below 4, g is 0
        // and the loop, with its division by g, does not run.
        const int64_t g = std::min<int64_t>(keep / 4, 512);
        for (int64_t j = keep - g; j < keep; ++j)
            y[static_cast<std::size_t>(j)] *= 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(j - keep + g) / static_cast<double>(g));
    }

    for (int64_t k = 0; k < keep; ++k) out[k] = static_cast<float>(y[static_cast<std::size_t>(k)]);
    if (tailDb) *tailDb = (total > 0.0 && tail > 0.0) ? 10.0 * std::log10(tail / total) : -200.0;
    return static_cast<int32_t>(keep);
}

}  // namespace tavrix
