/*
 * Finds a repeat as a peak in the cepstrum of a log spectrum and measures how strong it is in each
 * frequency band. detectEcho gets the cepstrum from inverseEvenSpectrum, scores its lags with
 * robustScores, settles on a lag, and then correlates the spectrum over the bands from echoBands
 * at multiples of that lag. When no peak is strong enough it returns early with found false and no
 * bands or taps, so callers must check those first. The scores rest on medians, so the peak being
 * looked for hardly shifts its own baseline.
 */
#include "analysis/effect_match/echo_detection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/effect_match/delay_fit.h"

namespace tavrix {
namespace {

constexpr double kBandTable[3][2] = {{150.0, 600.0}, {600.0, 2000.0}, {2000.0, 6000.0}};
// The offsets lie on both sides of the lag but skip its near surroundings, so the echo itself
// stays out of the background estimate.
constexpr double kBackgroundOffsetsMs[6] = {-11.0, -8.0, -5.0, 5.0, 8.0, 11.0};

}  // namespace

// Expects the bins from 0 to l / 2 and mirrors them into an even spectrum, whose inverse is real
// and symmetric. The second half would repeat the first, so only l / 2 lags are returned. Bins
// that v does not cover stay zero.
std::vector<double> inverseEvenSpectrum(const std::vector<double>& v, std::size_t l) {
    std::vector<Complex> bins(l);
    for (std::size_t i = 0; i <= l / 2 && i < v.size(); ++i) bins[i] = Complex(v[i], 0.0);
    for (std::size_t i = 1; i < l / 2 && i < v.size(); ++i) bins[l - i] = Complex(v[i], 0.0);
    cachedFft(bins, true);
    std::vector<double> out(l / 2);
    for (std::size_t i = 0; i < l / 2; ++i) out[i] = bins[i].real();
    return out;
}

// Takes a copy because nth_element reorders its input. An even count gives the upper of the two
// middle values, so 1, 2, 3, 4 yields 3, and an empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// Scores each value by its distance from the median of its own block, in units of that block's
// spread. Blocks last 50 ms, 2400 lags at 48000 Hz, so a level that drifts over the lags does not
// pass for a peak. The result is as long as the input and zero outside first..end, so its indices
// are still lags.
std::vector<double> robustScores(const std::vector<double>& values, std::size_t first, std::size_t end, double rate) {
    std::vector<double> z(values.size(), 0.0);
    end = std::min(end, values.size());
    const std::size_t block = static_cast<std::size_t>(std::max(64, static_cast<int>(0.05 * rate)));
    std::vector<double> part, dev;
    for (std::size_t s = first; s < end; s += block) {
        const std::size_t e = std::min(s + block, end);
        part.assign(values.begin() + static_cast<std::ptrdiff_t>(s), values.begin() + static_cast<std::ptrdiff_t>(e));
        const double g = median(part);
        dev.resize(part.size());
        for (std::size_t i = 0; i < part.size(); ++i) dev[i] = std::abs(part[i] - g);
        const double m = median(dev);
        // The factor 1.4826 scales the median deviation to a standard deviation for normal noise,
        // and the tiny term covers a block with no spread. With median 0.01 and deviation 0.002, a
        // value of 0.05 scores about 13.5.
        for (std::size_t i = s; i < e; ++i) z[i] = (values[i] - g) / (1.4826 * m + 1e-12);
    }
    return z;
}

void clipRobustScores(std::vector<float>& values) {
    std::vector<double> v(values.begin(), values.end());
    const double g = median(v);
    // Overwrites the copy with deviations, so the median has to be taken before; the final loop
    // reads the untouched originals.
    for (double& x : v) x = std::abs(x - g);
    const double m = median(v);
    for (float& x : values) x = static_cast<float>(std::clamp((x - g) / (1.4826 * m + 1e-12), -4.0, 12.0));
}

std::vector<EchoBand> echoBands(const SpectrumAnalysis& a) {
    std::vector<EchoBand> bands;
    const std::vector<double>& p = a.logSpectrum;
    if (p.empty()) return bands;
    const double pmax = *std::max_element(p.begin(), p.end());
    const double fs = a.sampleRate;
    const double binHz = fs / a.fftSize;
    for (const auto& row : kBandTable) {
        const double lo = row[0];
        const double hi = std::min(row[1], 0.45 * fs);
        // Skips a band that the 0.45 * fs limit leaves too narrow. At 6000 Hz the limit is 2700
        // Hz, and the top band would need more than 3000.
        if (!(1.5 * lo < hi)) continue;
        EchoBand b;
        b.firstBin = static_cast<int32_t>(std::ceil(lo / binHz));
        b.lastBin = std::min(static_cast<int32_t>(std::floor(hi / binHz)), static_cast<int32_t>(p.size()) - 1);
        const int32_t n = b.lastBin - b.firstBin + 1;
        if (n <= 0) continue;
        b.binWeights.resize(static_cast<std::size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            // The half-bin shift keeps each weight above zero, even in a band of one bin, so
            // weightSum can be divided by.
            b.binWeights[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n);
            b.weightSum += b.binWeights[static_cast<std::size_t>(i)];
        }
        double level = 0.0;
        for (int32_t i = 0; i < n; ++i) level += b.binWeights[static_cast<std::size_t>(i)] * p[static_cast<std::size_t>(b.firstBin + i)];
        level /= b.weightSum;
        // Turns the band's mean level below the spectrum's peak into a weight: 35 dB down or less
        // counts fully, 45 dB down counts 0.5, and at 55 dB down the band is dropped.
        b.weight = std::clamp(((level - pmax) * 10.0 / std::log(10.0) + 55.0) / 20.0, 0.0, 1.0);
        if (b.weight > 0.0) bands.push_back(std::move(b));
    }
    return bands;
}

EchoDetection detectEcho(const SpectrumAnalysis& a, double minimumLagMs) {
    EchoDetection det;
    const std::size_t l = static_cast<std::size_t>(a.fftSize);
    const double fs = a.sampleRate;
    const std::vector<double> c = inverseEvenSpectrum(a.logSpectrum, l);
    const std::size_t i0 = static_cast<std::size_t>(std::max(0, static_cast<int>(fs * minimumLagMs * 0.001)));
    // The limit is 0.6 l or two seconds, whichever is shorter. At 48000 Hz with l = 131072 it is
    // 78643, while the cepstrum itself ends at 65536.
    const std::size_t end = static_cast<std::size_t>(
        std::max(0, std::min(static_cast<int>(0.6 * static_cast<double>(l)), static_cast<int>(2.0 * fs))));
    if (end <= i0 + 10) return det;
    // The cepstrum holds L/2 lags while the search may end at 0.6 L: lags past the cepstrum are
    // not read (they would mirror shorter ones); the multiples still count up to end.
    const std::size_t scanEnd = std::min(end, c.size());
    if (scanEnd <= i0) return det;
    const std::vector<double> z = robustScores(c, i0, scanEnd, fs);

    std::size_t g = 0;
    double zmax = 0.0;
    bool any = false;
    for (std::size_t i = i0; i < scanEnd; ++i) {
        if (z[i] > 0.0 && (!any || z[i] > zmax)) {
            zmax = z[i];
            g = i;
            any = true;
        }
    }
    if (!any || zmax < 10.0) {
        det.score = any ? zmax : 0.0;
        return det;
    }

    std::size_t chosen = g;
    double chosenZ = zmax;
    // The strongest peak may be the second or third repeat of a shorter echo, so a third of the
    // lag is tried first, then half. The shorter lag needs 35 percent of the top score and at
    // least 10: a top score of 40 asks for 14.
    for (double divisor : {3.0, 2.0}) {
        const double t = static_cast<double>(g) / divisor;
        if (t < static_cast<double>(i0)) continue;
        // Searches three lags either side, since the exact fraction need not fall on the peak's
        // sample.
        const std::size_t lo = std::max<std::size_t>(i0, static_cast<std::size_t>(std::max(0, static_cast<int>(t) - 3)));
        const std::size_t hi = std::min<std::size_t>(static_cast<std::size_t>(t) + 3, scanEnd - 1);
        std::size_t best = lo;
        double bestZ = -1e300;
        for (std::size_t j = lo; j <= hi; ++j) {
            if (z[j] > bestZ) {
                bestZ = z[j];
                best = j;
            }
        }
        if (bestZ >= std::max(0.35 * zmax, 10.0)) {
            chosen = best;
            chosenZ = bestZ;
            break;
        }
    }

    double t = static_cast<double>(chosen);
    if (chosen != 0 && chosen + 1 < l / 2) {
        const double den = c[chosen - 1] - 2.0 * c[chosen] + c[chosen + 1];
        // Places the peak between samples with a parabola through three points. Values 1, 3, 2
        // give a shift of 0.17 towards the larger neighbour.
        if (std::abs(den) > 1e-12) t = chosen + std::clamp(0.5 * (c[chosen - 1] - c[chosen + 1]) / den, -0.5, 0.5);
    }
    det.found = true;
    det.lagSamples = t;
    det.score = chosenZ;

    const double tol = 0.0015 * fs;
    double bestScore = 0.0;
    std::size_t bestJ = 0;
    for (std::size_t j = i0; j < scanEnd; ++j) {
        if (!(z[j] > bestScore)) continue;
        bool clear = true;
        // Rules out the first eight multiples of the main lag. The tolerance grows with k because
        // an error in the lag is multiplied too: 72 samples at k = 1 and 144 at k = 2 for 48000
        // Hz.
        for (int k = 1; k <= 8 && clear; ++k)
            if (std::abs(static_cast<double>(j) - k * t) < k * tol) clear = false;
        if (clear) {
            bestScore = z[j];
            bestJ = j;
        }
    }
    if (bestJ > 0 && bestScore >= std::max(0.5 * det.score, 9.0)) det.secondLagSamples = static_cast<double>(bestJ);

    det.bands = echoBands(a);
    det.taps = 0;
    // Counts up to four multiples that lie before end. A lag of 24000 with end at 78643 gives
    // three taps.
    for (int k = 1; k <= 4; ++k)
        if (k * t < static_cast<double>(end)) det.taps = k;
    for (int m = 1; m <= 16; ++m) det.overlapWeights[static_cast<std::size_t>(m - 1)] = hannLagWeight(m * t, static_cast<double>(l));

    det.echoAmplitude.assign(det.bands.size(), std::vector<double>(static_cast<std::size_t>(det.taps)));
    det.echoBackground.assign(det.bands.size(), std::vector<double>(static_cast<std::size_t>(det.taps)));
    for (std::size_t b = 0; b < det.bands.size(); ++b) {
        for (int k = 1; k <= det.taps; ++k) {
            const Complex c0 = bandCorrelation(a.logSpectrum, det.bands[b], k * t, static_cast<int32_t>(l));
            double background = 0.0;
            for (double x : kBackgroundOffsetsMs)
                background += std::norm(bandCorrelation(a.logSpectrum, det.bands[b], k * t + x * 0.001 * fs, static_cast<int32_t>(l)));
            background /= 6.0;
            // Subtracts the background as power before taking the root, and an echo weaker than
            // its surroundings becomes 0. A power of 0.010 over a background of 0.001 gives about
            // 0.095.
            det.echoAmplitude[b][static_cast<std::size_t>(k - 1)] = std::sqrt(std::max(0.0, std::norm(c0) - background));
            det.echoBackground[b][static_cast<std::size_t>(k - 1)] = background;
        }
    }
    return det;
}

}  // namespace tavrix
