#include "dsp/fft.h"

#include <cassert>
#include <cmath>

namespace tavrix::dsp {
namespace {

using Complex = std::complex<float>;

bool isPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Written out because std::complex multiplication without fast-math goes through a slow
// NaN-recovery routine.
inline Complex mul(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

inline Complex twiddleFor(int32_t k, int32_t n) {
    const float angle = (static_cast<float>(k) * -6.2831855f) / static_cast<float>(n);
    return {std::cos(angle), std::sin(angle)};
}

}  // namespace

ComplexFft::ComplexFft(int32_t size) : size_(size) {
    assert(isPowerOfTwo(size));
    if (!isPowerOfTwo(size)) {
        size_ = 0;
        return;
    }
    int32_t bits = 0;
    while ((1 << bits) < size) ++bits;
    bitReverse_.resize(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) {
        int32_t r = 0;
        for (int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReverse_[static_cast<size_t>(i)] = r;
    }
    forwardTwiddles_.resize(static_cast<size_t>(size / 2));
    inverseTwiddles_.resize(static_cast<size_t>(size / 2));
    for (int32_t k = 0; k < size / 2; ++k) {
        forwardTwiddles_[static_cast<size_t>(k)] = twiddleFor(k, size);
        inverseTwiddles_[static_cast<size_t>(k)] = std::conj(forwardTwiddles_[static_cast<size_t>(k)]);
    }
}

void ComplexFft::forward(Complex* data) const { transform(data, forwardTwiddles_.data()); }

void ComplexFft::inverse(Complex* data) const { transform(data, inverseTwiddles_.data()); }

void ComplexFft::transform(Complex* a, const Complex* twiddles) const {
    const int32_t n = size_;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t r = bitReverse_[static_cast<size_t>(i)];
        if (i < r) std::swap(a[i], a[r]);
    }
    for (int32_t size = 2; size <= n; size *= 2) {
        const int32_t half = size / 2;
        const int32_t stride = n / size;
        for (int32_t s = 0; s < n; s += size) {
            for (int32_t j = 0; j < half; ++j) {
                const Complex t = mul(twiddles[j * stride], a[s + j + half]);
                const Complex u = a[s + j];
                a[s + j + half] = {u.real() - t.real(), u.imag() - t.imag()};
                a[s + j] = {u.real() + t.real(), u.imag() + t.imag()};
            }
        }
    }
}

RealFft::RealFft(int32_t size) : size_(size) {
    assert(isPowerOfTwo(size) && size >= 2);
    if (!isPowerOfTwo(size) || size < 2) {
        size_ = 0;
        return;
    }
    half_ = ComplexFft(size / 2);
    twiddles_.resize(static_cast<size_t>(size / 2));
    for (int32_t k = 0; k < size / 2; ++k) twiddles_[static_cast<size_t>(k)] = twiddleFor(k, size);
}

// The even samples ride in the real part and the odd ones in the imaginary part of one half-size
// transform Z; with E and O the spectra of the even and odd samples,
//   E[k] = (Z[k] + conj Z[M-k]) / 2,  O[k] = -i (Z[k] - conj Z[M-k]) / 2,  X[k] = E[k] + W^k O[k],
// and X[M-k] = conj(E[k] - W^k O[k]), so every pair (k, M-k) is finished in place.
void RealFft::forward(const float* in, Complex* out) const {
    const int32_t m = size_ / 2;
    if (m == 0) return;
    for (int32_t n = 0; n < m; ++n) out[n] = {in[2 * n], in[2 * n + 1]};
    half_.forward(out);

    const Complex z0 = out[0];
    out[0] = {z0.real() + z0.imag(), 0.0f};
    out[m] = {z0.real() - z0.imag(), 0.0f};
    for (int32_t k = 1; k <= m / 2; ++k) {
        const Complex a = out[k];
        const Complex b = std::conj(out[m - k]);
        const Complex even{0.5f * (a.real() + b.real()), 0.5f * (a.imag() + b.imag())};
        // -i/2 (a - b)
        const Complex odd{0.5f * (a.imag() - b.imag()), -0.5f * (a.real() - b.real())};
        const Complex wo = mul(twiddles_[static_cast<size_t>(k)], odd);
        out[k] = {even.real() + wo.real(), even.imag() + wo.imag()};
        out[m - k] = {even.real() - wo.real(), -(even.imag() - wo.imag())};
    }
}

// The forward steps undone, without the halving: Z'[k] = (X[k] + conj X[M-k]) + i conj(W^k) (X[k] -
// conj X[M-k]) is twice the half-size spectrum, so the unscaled half-size inverse gives N x.
void RealFft::inverse(Complex* bins, float* out) const {
    const int32_t m = size_ / 2;
    if (m == 0) return;
    {
        const Complex a = bins[0];
        const Complex b = std::conj(bins[m]);
        const Complex sum{a.real() + b.real(), a.imag() + b.imag()};
        const Complex diff{a.real() - b.real(), a.imag() - b.imag()};
        bins[0] = {sum.real() - diff.imag(), sum.imag() + diff.real()};
    }
    for (int32_t k = 1; k <= m / 2; ++k) {
        const Complex w = std::conj(twiddles_[static_cast<size_t>(k)]);
        const Complex xk = bins[k];
        const Complex xmk = bins[m - k];
        // index k
        const Complex b = std::conj(xmk);
        const Complex sum{xk.real() + b.real(), xk.imag() + b.imag()};
        const Complex rot = mul(w, {xk.real() - b.real(), xk.imag() - b.imag()});
        // index m-k, whose conj(W^(M-k)) is -W^k
        const Complex b2 = std::conj(xk);
        const Complex sum2{xmk.real() + b2.real(), xmk.imag() + b2.imag()};
        const Complex rot2 = mul(-std::conj(w), {xmk.real() - b2.real(), xmk.imag() - b2.imag()});
        bins[k] = {sum.real() - rot.imag(), sum.imag() + rot.real()};
        bins[m - k] = {sum2.real() - rot2.imag(), sum2.imag() + rot2.real()};
    }
    half_.inverse(bins);
    for (int32_t n = 0; n < m; ++n) {
        out[2 * n] = bins[n].real();
        out[2 * n + 1] = bins[n].imag();
    }
}

}  // namespace tavrix::dsp
