#pragma once

#include <complex>
#include <cstdint>
#include <vector>

// Radix-2 transforms of power-of-two sizes, unscaled in both directions. The tables are built by
// the constructor on the control thread; the transforms allocate nothing, take no lock and only
// read the object, so one instance may serve several threads at once.
namespace tavrix::dsp {

// In-place complex transform of size N: bit-reversal permutation, then iterative butterflies.
class ComplexFft {
public:
    ComplexFft() = default;
    // [control thread] size must be a power of two (1 is allowed and is the identity).
    explicit ComplexFft(int32_t size);

    // [any thread]
    int32_t size() const { return size_; }
    // [any thread] X[k] = sum over n of x[n] e^(-2 pi i k n / N), in place.
    void forward(std::complex<float>* data) const;
    // [any thread] x[n] = sum over k of X[k] e^(+2 pi i k n / N), in place: N times the original signal.
    void inverse(std::complex<float>* data) const;

private:
    void transform(std::complex<float>* a, const std::complex<float>* twiddles) const;

    int32_t size_ = 0;
    std::vector<int32_t> bitReverse_;
    std::vector<std::complex<float>> forwardTwiddles_;
    std::vector<std::complex<float>> inverseTwiddles_;
};

// Transform of N real samples through one complex transform of N/2 points. Only bins 0..N/2 are
// produced and consumed; the others are their conjugate mirror images.
class RealFft {
public:
    RealFft() = default;
    // [control thread] size must be a power of two of at least 2.
    explicit RealFft(int32_t size);

    // [any thread]
    int32_t size() const { return size_; }
    // [any thread] N/2 + 1.
    int32_t binCount() const { return size_ / 2 + 1; }
    // [any thread] in: size() reals; out: binCount() bins, X[k] = sum over n of x[n] e^(-2 pi i k n / N).
    void forward(const float* in, std::complex<float>* out) const;
    // [any thread] bins: binCount() bins of a real signal's spectrum, used as work space and left
    // undefined; out: size() reals, N times the signal (unscaled, like the forward direction).
    void inverse(std::complex<float>* bins, float* out) const;

private:
    int32_t size_ = 0;
    ComplexFft half_;
    std::vector<std::complex<float>> twiddles_;  // e^(-2 pi i k / N) for k < N/2
};

}  // namespace tavrix::dsp
