#pragma once

#include <cstdint>
#include <vector>

// Real transform for fast convolution. Spectra are only ever multiplied bin by bin and transformed
// back, so their bins may stay in the scrambled order the butterflies leave them in: no
// bit-reversal pass in either direction. Real and imaginary parts lie in separate arrays so the
// butterflies and the spectrum products run on whole vectors. The tables are built by the
// constructor on the control thread; the transforms allocate nothing, take no lock and only read
// the object, so one instance may serve several threads at once.
namespace tavrix::dsp {

class ConvolutionFft {
public:
    ConvolutionFft() = default;
    // [control thread] size must be a power of two of at least 2.
    explicit ConvolutionFft(int32_t size);

    // [any thread]
    int32_t size() const { return size_; }
    // [any thread] Length M = N/2 of each of the two arrays of a spectrum.
    int32_t spectrumLength() const { return size_ / 2; }

    // [any thread] in: size() reals. re, im: spectrumLength() each, the spectrum in scrambled
    // order; position 0 holds the DC bin in re and the Nyquist bin in im (both are real).
    void forward(const float* in, float* re, float* im) const;
    // [any thread] re, im: a spectrum as forward leaves it, used as work space and left undefined;
    // out: size() reals, N times the signal (unscaled, like the forward direction).
    void inverse(float* re, float* im, float* out) const;

    // [any thread] acc += a × b bin by bin, for spectra in forward's layout of length m.
    static void multiplyAccumulate(const float* aRe, const float* aIm, const float* bRe, const float* bIm,
                                   float* accRe, float* accIm, int32_t m);

private:
    void butterfliesForward(float* re, float* im) const;
    void butterfliesInverse(float* re, float* im) const;

    int32_t size_ = 0;
    std::vector<int32_t> position_;  // where bin k of the half-size transform lies, k < M
    std::vector<float> stageRe_;     // e^(-2 pi i j / 2s) for j < s, stages s = 1, 2, 4 ... M/2 in a row
    std::vector<float> stageIm_;
    std::vector<float> splitRe_;     // e^(-2 pi i k / N) for k <= M/2
    std::vector<float> splitIm_;
};

}  // namespace tavrix::dsp
