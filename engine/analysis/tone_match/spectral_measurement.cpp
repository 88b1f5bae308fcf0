/*
 * Measures recordings in the frequency domain. Frames loud enough to count are found first; their
 * starts then drive the averaged power spectrum or the coherence, and spectrumOnGrid carries such
 * 4097-bin results onto a logarithmic grid where smoothing and band statistics work by index or
 * frequency. Two simultaneous recordings are first aligned by estimateLag, whose result
 * coherenceSpectrum takes as the shift. All transforms go through one in-place FFT, and each call
 * works on its own buffers.
 */
#include "analysis/tone_match/spectral_measurement.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace tavrix {

namespace {

// As an rms value this is 70 dB below an amplitude of 1.
constexpr double kActivityFloor = 0.00031622776601683794;  // 10^-3.5
// Bounds the transform in estimateLag to 2^21 points, and with it the memory and time for long
// recordings.
constexpr int64_t kLagSampleLimit = int64_t{1} << 20;
// Counted in twiddle pairs. The longest span of an 8192-point frame has a half of exactly 4096, so
// frame transforms use the table throughout; the inline path serves larger transforms.
constexpr std::size_t kTwiddleTableLimit = 4096;
constexpr double kThirdOctaveCentres[] = {80,   100,  125,  160,  200,  250,  315,  400,  500,  630, 800,
                                          1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000};

std::vector<double> hannWindow() {
    std::vector<double> w(kToneFrameLength);
    // The divisor is the length and not the length minus one, which makes the window periodic:
    // w[0] is 0, w[4096] is 1, and two windows half a frame apart add up to 1.
    for (int i = 0; i < kToneFrameLength; ++i)
        w[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kToneFrameLength);
    return w;
}

// Overwrites all of frame, imaginary parts included, so one buffer can be reused after a transform
// has filled it. samples must have 8192 values from the given pointer on.
void loadWindowedFrame(const float* samples, const std::vector<double>& window, std::vector<ToneComplex>& frame) {
    for (int i = 0; i < kToneFrameLength; ++i)
        frame[static_cast<std::size_t>(i)] = ToneComplex(static_cast<double>(samples[i]) * window[static_cast<std::size_t>(i)], 0.0);
}

double norm2(const ToneComplex& z) { return z.real() * z.real() + z.imag() * z.imag(); }

}  // namespace

// GCC 12's vectoriser turns the complex products below into fused multiply-add/subtract even
// under -ffp-contract=off; kept unfused so that every build rounds alike.
#define TAVRIX_UNFUSED [[gnu::optimize("no-tree-slp-vectorize", "no-tree-loop-vectorize")]]

TAVRIX_UNFUSED void fftInPlace(ToneComplex* data, std::size_t n, FftDirection direction) {
    if (n < 2 || !data) return;
    // std::complex guarantees that an array of it can be read as alternating real and imaginary
    // doubles.
    double* d = reinterpret_cast<double*>(data);

    // Bit-reversal reordering: j counts with its bits mirrored, by carrying from the top bit
    // downwards. For n = 8, i = 1, 2, 3 meet j = 4, 2, 6. Swapping just when i < j handles a pair
    // once; a second swap would undo the first.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }

    const double sign = direction == FftDirection::Forward ? -1.0 : 1.0;
    std::vector<double> twiddles;  // (re, im) pairs of one span, built by the same recurrence
    // Spans double from 2 to n, and each pass combines finished transforms of half the length, so
    // the passes cannot be reordered. A length that is not a power of two would break both this
    // pairing and the reordering above.
    for (std::size_t span = 2; span <= n; span <<= 1) {
        const std::size_t half = span / 2;
        const double theta = sign * 2.0 * std::numbers::pi / static_cast<double>(span);
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        // Both inputs are read into locals before anything is stored, which is what allows the
        // result to overwrite them.
        const auto butterfly = [d](std::size_t a, std::size_t b, double wr, double wi) {
            const double xr = d[2 * b], xi = d[2 * b + 1];
            const double tr = wr * xr - wi * xi;
            const double ti = wr * xi + wi * xr;
            const double ar = d[2 * a], ai = d[2 * a + 1];
            d[2 * b] = ar - tr;
            d[2 * b + 1] = ai - ti;
            d[2 * a] = ar + tr;
            d[2 * a + 1] = ai + ti;
        };
        // Every block sees the same twiddle sequence, so it is either built once per span into a
        // small table or, for long spans (few blocks), advanced inline; both give the same bits.
        if (half > kTwiddleTableLimit) {
            for (std::size_t b = 0; b < n; b += span) {
                double wr = 1.0, wi = 0.0;
                for (std::size_t j = 0; j < half; ++j) {
                    butterfly(b + j, b + j + half, wr, wi);
                    // The new real part waits in nr because the next line still needs the old wr.
                    const double nr = wr * c - wi * s;
                    wi = wr * s + wi * c;
                    wr = nr;
                }
            }
        } else {
            twiddles.resize(2 * half);
            double wr = 1.0, wi = 0.0;
            for (std::size_t j = 0; j < half; ++j) {
                twiddles[2 * j] = wr;
                twiddles[2 * j + 1] = wi;
                const double nr = wr * c - wi * s;
                wi = wr * s + wi * c;
                wr = nr;
            }
            for (std::size_t b = 0; b < n; b += span)
                for (std::size_t j = 0; j < half; ++j) butterfly(b + j, b + j + half, twiddles[2 * j], twiddles[2 * j + 1]);
        }
    }

    if (direction == FftDirection::Inverse) {
        // Dividing by n here makes a forward transform followed by an inverse one return the
        // input, up to rounding.
        const double scale = static_cast<double>(n);
        for (std::size_t i = 0; i < 2 * n; ++i) d[i] /= scale;
    }
}

void fftInPlace(std::vector<ToneComplex>& data, FftDirection direction) { fftInPlace(data.data(), data.size(), direction); }

std::vector<int64_t> findActiveFrames(const float* samples, int64_t count) {
    std::vector<int64_t> starts;
    if (!samples || count < kToneFrameLength) return starts;
    std::vector<double> rms;
    // Samples after the last full frame are not looked at: a count of 16384 gives frames at 0,
    // 4096 and 8192.
    for (int64_t start = 0; start + kToneFrameLength <= count; start += kToneFrameHop) {
        double sum = 0.0;
        for (int i = 0; i < kToneFrameLength; ++i) {
            const double x = samples[start + i];
            sum += x * x;
        }
        rms.push_back(std::sqrt(sum / kToneFrameLength));
    }
    double loudest = 0.0;
    for (double r : rms) loudest = std::max(loudest, r);
    // The relative limit lies 40 dB under the loudest frame: a loudest rms of 0.2 gives 0.002.
    // Below a loudest rms of about 0.0316 the fixed floor takes over, so digital silence yields no
    // frames instead of passing them all.
    const double threshold = std::max(kActivityFloor, 0.01 * loudest);
    for (std::size_t f = 0; f < rms.size(); ++f)
        if (rms[f] >= threshold) starts.push_back(static_cast<int64_t>(f) * kToneFrameHop);
    return starts;
}

std::vector<double> averagePowerSpectrum(const float* samples, const std::vector<int64_t>& frameStarts) {
    std::vector<double> power(kToneBinCount, 0.0);
    if (!samples || frameStarts.empty()) return power;
    const std::vector<double> window = hannWindow();
    std::vector<ToneComplex> frame(kToneFrameLength);
    // The starts are used unchecked; each must leave 8192 samples, as those from findActiveFrames
    // do for the same recording. The input is real, so the bins above 4096 would only mirror the
    // ones kept.
    for (int64_t start : frameStarts) {
        loadWindowedFrame(samples + start, window, frame);
        fftInPlace(frame, FftDirection::Forward);
        for (int k = 0; k < kToneBinCount; ++k) power[static_cast<std::size_t>(k)] += norm2(frame[static_cast<std::size_t>(k)]);
    }
    const double frames = static_cast<double>(frameStarts.size());
    for (double& p : power) p /= frames;
    return power;
}

std::vector<double> buildToneGrid() {
    std::vector<double> grid;
    grid.reserve(kToneGridSize);
    const double step = std::pow(2.0, 1.0 / 48.0);
    // The last point is about 19897 Hz and the next would be about 20186 Hz. The limit lies well
    // between them, so the rounding that builds up in repeated multiplication cannot change the
    // number of points.
    for (double f = 20.0; f <= 20002.0; f *= step) grid.push_back(f);
    return grid;
}

std::vector<double> spectrumOnGrid(const std::vector<double>& bins, double sampleRate, const std::vector<double>& grid) {
    std::vector<double> out(grid.size(), 0.0);
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0 || bins.size() < static_cast<std::size_t>(kToneBinCount)) return out;
    const double binWidth = sampleRate / kToneFrameLength;
    const double halfBand = std::pow(2.0, 1.0 / 96.0);
    const int last = kToneBinCount - 1;
    for (std::size_t g = 0; g < grid.size(); ++g) {
        const double f = grid[g];
        // Also keeps every index conversion below within 0..4096.
        if (!(f < sampleRate / 2.0) || !(f >= 0.0)) continue;
        // At 48000 Hz a bin is 5.86 Hz wide. Around 1000 Hz the band reaches from 169.4 to 171.9
        // in bins, so bins 170 and 171 are averaged. Around 20 Hz it reaches from 3.39 to 3.44 and
        // holds no bin; lo = 4 then exceeds hi = 3, and the value is interpolated at 3.41.
        const int lo = static_cast<int>(std::ceil(f / halfBand / binWidth));
        const int hi = std::min(static_cast<int>(std::floor(f * halfBand / binWidth)), last);
        if (hi >= lo && lo >= 0) {
            double sum = 0.0;
            for (int k = lo; k <= hi; ++k) sum += bins[static_cast<std::size_t>(k)];
            out[g] = sum / (hi - lo + 1);
        } else {
            const double x = f / binWidth;
            const int l = static_cast<int>(std::floor(x));
            const double p0 = bins[static_cast<std::size_t>(std::min(l, last))];
            // Just under Nyquist l + 1 can pass the last bin, hence the cap.
            const double p1 = bins[static_cast<std::size_t>(std::min(l + 1, last))];
            out[g] = p0 + (p1 - p0) * (x - l);
        }
    }
    return out;
}

std::vector<double> smoothOnGrid(const std::vector<double>& values, int octaveFraction) {
    // A fraction of 3 gives h = 8, a mean over 17 points; 6 gives 9 points and 12 gives 5. The
    // outer max keeps one neighbour on each side when the integer division reaches 0, as it does
    // for 48.
    const int h = std::max(1, 48 / (2 * std::max(1, octaveFraction)));
    const int n = static_cast<int>(values.size());
    std::vector<double> out(values.size(), 0.0);
    for (int i = 0; i < n; ++i) {
        const int a = std::max(0, i - h);
        const int b = std::min(n - 1, i + h);
        double sum = 0.0;
        for (int k = a; k <= b; ++k) sum += values[static_cast<std::size_t>(k)];
        // Divides by the points really summed, since the range shrinks at both ends. Dividing by
        // 2h + 1 would pull the edges towards 0.
        out[static_cast<std::size_t>(i)] = sum / (b - a + 1);
    }
    return out;
}

double bandRmsDifference(const std::vector<double>& grid, const std::vector<double>& values, const std::vector<double>& weights) {
    const std::size_t n = std::min({grid.size(), values.size(), weights.size()});
    const double edge = std::pow(2.0, 1.0 / 6.0);
    double sumSquares = 0.0;
    int counted = 0;
    for (double centre : kThirdOctaveCentres) {
        // A band runs a sixth of an octave to either side, for 1000 Hz from 890.9 to 1122.5. The
        // centres are rounded values, so neighbours may overlap slightly: the 80 Hz band ends at
        // 89.8 and the 100 Hz band starts at 89.1.
        const double lower = centre / edge;
        const double upper = centre * edge;
        int k = 0;
        double v = 0.0, w = 0.0;
        for (std::size_t g = 0; g < n; ++g) {
            if (grid[g] >= lower && grid[g] < upper) {
                ++k;
                v += values[g];
                w += weights[g];
            }
        }
        // Weights decide whether a band takes part but do not scale it. Testing k first avoids a
        // division by zero for a band without grid points.
        if (k == 0 || w / k < 0.5) continue;
        const double meanV = v / k;
        // The mean is signed, so +3 and -3 dB inside one band cancel, while +3 in one band and -3
        // in another give an rms of 3.
        sumSquares += meanV * meanV;
        ++counted;
    }
    return counted > 0 ? std::sqrt(sumSquares / counted) : 0.0;
}

double meanInFrequencyRange(const std::vector<double>& grid, const std::vector<double>& values, double low, double high) {
    const std::size_t n = std::min(grid.size(), values.size());
    double sum = 0.0;
    int count = 0;
    for (std::size_t g = 0; g < n; ++g) {
        if (grid[g] >= low && grid[g] < high) {
            sum += values[g];
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
}

TAVRIX_UNFUSED int32_t estimateLag(const float* reference, const float* own, int64_t count, int32_t maxLag) {
    if (maxLag < 0) return 0;
    const int64_t n = (reference && own) ? std::clamp<int64_t>(count, 0, kLagSampleLimit) : 0;
    // At least twice the sample count, so that zero padding keeps the end of one recording from
    // wrapping onto the start of the other in the circular correlation.
    std::size_t size = 2;
    while (static_cast<int64_t>(size) < 2 * n) size <<= 1;
    // The two real inputs travel as one complex sequence, x + i*y, and are told apart again by
    // the symmetry of their spectra: one transform instead of two.
    std::vector<ToneComplex> z(size);
    for (int64_t i = 0; i < n; ++i) z[static_cast<std::size_t>(i)] = ToneComplex(reference[i], own[i]);
    fftInPlace(z, FftDirection::Forward);
    for (std::size_t k = 0; k <= size / 2; ++k) {
        // Index of the mirrored bin; the mask sends k = 0 to itself. Each pair is read before
        // either half is overwritten, and stopping at size / 2 keeps the loop from reading bins it
        // has already replaced.
        const std::size_t m = (size - k) & (size - 1);
        const ToneComplex zk = z[k];
        const ToneComplex zm(z[m].real(), -z[m].imag());
        // X = (zk + zm) / 2, Y = -i (zk - zm) / 2, R = conj(X) Y.
        const double xr = 0.5 * (zk.real() + zm.real());
        const double xi = 0.5 * (zk.imag() + zm.imag());
        const double yr = 0.5 * (zk.imag() - zm.imag());
        const double yi = -0.5 * (zk.real() - zm.real());
        const double rr = xr * yr + xi * yi;
        const double ri = xr * yi - xi * yr;
        z[k] = ToneComplex(rr, ri);
        // Storing the conjugate in the mirrored bin makes the inverse transform real, which is why
        // the search below reads real parts.
        z[m] = ToneComplex(rr, -ri);
    }
    fftInPlace(z, FftDirection::Inverse);

    const int64_t limit = std::min<int64_t>(maxLag, static_cast<int64_t>(size) - 1);
    int64_t best = -limit;
    double bestValue = -1.0;
    for (int64_t m = -limit; m <= limit; ++m) {
        // Negative lags sit at the end of the circular result: with a size of 65536, lag -3 is
        // read at index 65533.
        const std::size_t index = static_cast<std::size_t>(m < 0 ? static_cast<int64_t>(size) + m : m);
        // The absolute value also finds a recording whose polarity is inverted. Among equal peaks
        // the strict comparison keeps the lowest lag.
        const double a = std::abs(z[index].real());
        if (a > bestValue) {
            bestValue = a;
            best = m;
        }
    }
    return static_cast<int32_t>(best);
}

TAVRIX_UNFUSED std::vector<double> coherenceSpectrum(const float* reference, const float* own, int64_t count, int32_t lag,
                                                     const std::vector<int64_t>& frameStarts) {
    std::vector<double> coherence(kToneBinCount, 0.0);
    if (!reference || !own) return coherence;
    const std::vector<double> window = hannWindow();
    std::vector<ToneComplex> x(kToneFrameLength), y(kToneFrameLength);
    std::vector<ToneComplex> sxy(kToneBinCount);
    std::vector<double> sxx(kToneBinCount, 0.0), syy(kToneBinCount, 0.0);
    int used = 0;
    for (int64_t s : frameStarts) {
        // A positive lag means own is late: with a lag of 480, the reference frame at 4096 is
        // compared with own from 4576.
        const int64_t shifted = s + lag;
        if (shifted < 0 || shifted + kToneFrameLength > count) continue;
        loadWindowedFrame(reference + s, window, x);
        loadWindowedFrame(own + shifted, window, y);
        fftInPlace(x, FftDirection::Forward);
        fftInPlace(y, FftDirection::Forward);
        for (std::size_t k = 0; k < static_cast<std::size_t>(kToneBinCount); ++k) {
            const ToneComplex& a = x[k];
            const ToneComplex& b = y[k];
            // a * conj(b)
            sxy[k] += ToneComplex(a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag());
            sxx[k] += norm2(a);
            syy[k] += norm2(b);
        }
        ++used;
    }
    // A single frame would give a coherence of 1 in any bin with energy, whatever the signals, so
    // it says nothing about their relation.
    if (used < 2) return coherence;
    for (std::size_t k = 0; k < static_cast<std::size_t>(kToneBinCount); ++k) {
        const double denominator = sxx[k] * syy[k];
        // Sums serve as well as means, since the frame count cancels in the quotient. Bins without
        // energy in one of the signals stay at 0.
        if (denominator > 0.0) coherence[k] = norm2(sxy[k]) / denominator;
    }
    return coherence;
}

}  // namespace tavrix
