#include "dsp/convolution_fft.h"

#include <cassert>
#include <cmath>
#include <numbers>

namespace tavrix::dsp {
namespace {

bool isPowerOfTwoLength(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

ConvolutionFft::ConvolutionFft(int32_t size) : size_(size) {
    assert(isPowerOfTwoLength(size) && size >= 2);
    if (!isPowerOfTwoLength(size) || size < 2) {
        size_ = 0;
        return;
    }
    const int32_t m = size / 2;
    int32_t bits = 0;
    while ((1 << bits) < m) ++bits;
    position_.resize(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i) {
        int32_t r = 0;
        for (int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        position_[static_cast<size_t>(i)] = r;
    }
    // Tables in double, rounded once: the transform's error then comes from the butterflies only.
    for (int32_t span = 1; span < m; span *= 2) {
        for (int32_t j = 0; j < span; ++j) {
            const double angle = -std::numbers::pi * static_cast<double>(j) / static_cast<double>(span);
            stageRe_.push_back(static_cast<float>(std::cos(angle)));
            stageIm_.push_back(static_cast<float>(std::sin(angle)));
        }
    }
    for (int32_t k = 0; k <= m / 2; ++k) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size);
        splitRe_.push_back(static_cast<float>(std::cos(angle)));
        splitIm_.push_back(static_cast<float>(std::sin(angle)));
    }
}

// Decimation in frequency: natural order in, bit-reversed order out.
void ConvolutionFft::butterfliesForward(float* __restrict re, float* __restrict im) const {
    const int32_t m = size_ / 2;
    for (int32_t span = m / 2; span >= 4; span /= 2) {
        const float* wr = stageRe_.data() + (span - 1);
        const float* wi = stageIm_.data() + (span - 1);
        for (int32_t s = 0; s < m; s += 2 * span) {
            float* ar = re + s;
            float* ai = im + s;
            float* br = re + s + span;
            float* bi = im + s + span;
            for (int32_t j = 0; j < span; ++j) {
                const float dr = ar[j] - br[j];
                const float di = ai[j] - bi[j];
                ar[j] = ar[j] + br[j];
                ai[j] = ai[j] + bi[j];
                br[j] = dr * wr[j] - di * wi[j];
                bi[j] = dr * wi[j] + di * wr[j];
            }
        }
    }
    if (m >= 4) {
        // Span 2: the twiddles are 1 and -i.
        for (int32_t s = 0; s < m; s += 4) {
            const float r0 = re[s], r1 = re[s + 1], r2 = re[s + 2], r3 = re[s + 3];
            const float i0 = im[s], i1 = im[s + 1], i2 = im[s + 2], i3 = im[s + 3];
            re[s] = r0 + r2;
            im[s] = i0 + i2;
            re[s + 1] = r1 + r3;
            im[s + 1] = i1 + i3;
            re[s + 2] = r0 - r2;
            im[s + 2] = i0 - i2;
            re[s + 3] = i1 - i3;
            im[s + 3] = r3 - r1;
        }
    }
    if (m >= 2) {
        for (int32_t s = 0; s < m; s += 2) {
            const float r0 = re[s], r1 = re[s + 1], i0 = im[s], i1 = im[s + 1];
            re[s] = r0 + r1;
            im[s] = i0 + i1;
            re[s + 1] = r0 - r1;
            im[s + 1] = i0 - i1;
        }
    }
}

// Decimation in time with the conjugate twiddles: bit-reversed order in, natural order out.
void ConvolutionFft::butterfliesInverse(float* __restrict re, float* __restrict im) const {
    const int32_t m = size_ / 2;
    if (m >= 2) {
        for (int32_t s = 0; s < m; s += 2) {
            const float r0 = re[s], r1 = re[s + 1], i0 = im[s], i1 = im[s + 1];
            re[s] = r0 + r1;
            im[s] = i0 + i1;
            re[s + 1] = r0 - r1;
            im[s + 1] = i0 - i1;
        }
    }
    if (m >= 4) {
        // Span 2: the twiddles are 1 and +i.
        for (int32_t s = 0; s < m; s += 4) {
            const float r0 = re[s], r1 = re[s + 1], r2 = re[s + 2], r3 = re[s + 3];
            const float i0 = im[s], i1 = im[s + 1], i2 = im[s + 2], i3 = im[s + 3];
            re[s] = r0 + r2;
            im[s] = i0 + i2;
            re[s + 2] = r0 - r2;
            im[s + 2] = i0 - i2;
            // i × (r3 + i i3) = -i3 + i r3
            re[s + 1] = r1 - i3;
            im[s + 1] = i1 + r3;
            re[s + 3] = r1 + i3;
            im[s + 3] = i1 - r3;
        }
    }
    for (int32_t span = 4; span < m; span *= 2) {
        const float* wr = stageRe_.data() + (span - 1);
        const float* wi = stageIm_.data() + (span - 1);
        for (int32_t s = 0; s < m; s += 2 * span) {
            float* ar = re + s;
            float* ai = im + s;
            float* br = re + s + span;
            float* bi = im + s + span;
            for (int32_t j = 0; j < span; ++j) {
                const float tr = br[j] * wr[j] + bi[j] * wi[j];
                const float ti = bi[j] * wr[j] - br[j] * wi[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] = ar[j] + tr;
                ai[j] = ai[j] + ti;
            }
        }
    }
}

// The even samples ride in the real part and the odd ones in the imaginary part of one half-size
// transform Z; with E and O the spectra of the even and odd samples,
//   E[k] = (Z[k] + conj Z[M-k]) / 2,  O[k] = -i (Z[k] - conj Z[M-k]) / 2,  X[k] = E[k] + W^k O[k],
// and X[M-k] = conj(E[k] - W^k O[k]), so every pair (k, M-k) is finished in place.
void ConvolutionFft::forward(const float* in, float* re, float* im) const {
    const int32_t m = size_ / 2;
    if (m == 0) return;
    for (int32_t n = 0; n < m; ++n) {
        re[n] = in[2 * n];
        im[n] = in[2 * n + 1];
    }
    butterfliesForward(re, im);

    const float z0r = re[0], z0i = im[0];
    re[0] = z0r + z0i;
    im[0] = z0r - z0i;
    for (int32_t k = 1; k <= m / 2; ++k) {
        const auto pk = static_cast<size_t>(position_[static_cast<size_t>(k)]);
        const auto pm = static_cast<size_t>(position_[static_cast<size_t>(m - k)]);
        const float ar = re[pk], ai = im[pk];
        const float br = re[pm], bi = -im[pm];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float odr = 0.5f * (ai - bi), odi = -0.5f * (ar - br);
        const float wr = splitRe_[static_cast<size_t>(k)], wi = splitIm_[static_cast<size_t>(k)];
        const float wor = wr * odr - wi * odi;
        const float woi = wr * odi + wi * odr;
        re[pk] = er + wor;
        im[pk] = ei + woi;
        re[pm] = er - wor;
        im[pm] = -(ei - woi);
    }
}

// The forward steps undone, without the halving: Z'[k] = (X[k] + conj X[M-k]) + i conj(W^k) (X[k] -
// conj X[M-k]) is twice the half-size spectrum, so the unscaled half-size inverse gives N x.
void ConvolutionFft::inverse(float* re, float* im, float* out) const {
    const int32_t m = size_ / 2;
    if (m == 0) return;
    const float dc = re[0], nyquist = im[0];
    re[0] = dc + nyquist;
    im[0] = dc - nyquist;
    for (int32_t k = 1; k <= m / 2; ++k) {
        const auto pk = static_cast<size_t>(position_[static_cast<size_t>(k)]);
        const auto pm = static_cast<size_t>(position_[static_cast<size_t>(m - k)]);
        const float wr = splitRe_[static_cast<size_t>(k)], wi = -splitIm_[static_cast<size_t>(k)];
        const float xr = re[pk], xi = im[pk];
        const float yr = re[pm], yi = im[pm];
        // index k: X[k] and conj X[M-k]
        const float sr = xr + yr, si = xi - yi;
        const float dr = xr - yr, di = xi + yi;
        const float rr = wr * dr - wi * di, ri = wr * di + wi * dr;
        // index M-k, whose conj(W^(M-k)) is -W^k
        const float sr2 = yr + xr, si2 = yi - xi;
        const float dr2 = yr - xr, di2 = yi + xi;
        const float rr2 = -wr * dr2 - wi * di2, ri2 = -wr * di2 + wi * dr2;
        re[pk] = sr - ri;
        im[pk] = si + rr;
        re[pm] = sr2 - ri2;
        im[pm] = si2 + rr2;
    }
    butterfliesInverse(re, im);
    for (int32_t n = 0; n < m; ++n) {
        out[2 * n] = re[n];
        out[2 * n + 1] = im[n];
    }
}

void ConvolutionFft::multiplyAccumulate(const float* __restrict aRe, const float* __restrict aIm,
                                        const float* __restrict bRe, const float* __restrict bIm,
                                        float* __restrict accRe, float* __restrict accIm, int32_t m) {
    // Position 0 carries two real bins, not one complex one.
    const float dc = accRe[0] + aRe[0] * bRe[0];
    const float nyquist = accIm[0] + aIm[0] * bIm[0];
    for (int32_t b = 0; b < m; ++b) {
        accRe[b] += aRe[b] * bRe[b] - aIm[b] * bIm[b];
        accIm[b] += aRe[b] * bIm[b] + aIm[b] * bRe[b];
    }
    accRe[0] = dc;
    accIm[0] = nyquist;
}

}  // namespace tavrix::dsp
