#pragma once

// Measurement primitives of effect match: the cached transform, windows, loudest stretches,
// active frames, spectrum and transfer analyses, second-order responses and tail weights.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrix {

using Complex = std::complex<double>;
using BandSpectrogram = std::vector<std::vector<double>>;

// Radix-2 in place; N must be a power of two. Forward unscaled, inverse scaled by 1/N. The
// twiddle tables come from a per-thread cache of eight sizes, oldest dropped first.
void cachedFft(Complex* data, std::size_t n, bool inverse);
inline void cachedFft(std::vector<Complex>& data, bool inverse) { cachedFft(data.data(), data.size(), inverse); }
// The sizes held by the calling thread's cache, oldest first (for tests).
std::vector<std::size_t> fftCacheSizes();
// How many threads' caches exist now; a thread's cache is freed when the thread ends (for tests).
std::size_t fftCachesHeld();

std::vector<double> hannWindow(int32_t n);
double hannLagWeight(double lag, double n);

std::size_t loudestWindowStart(const float* x, std::size_t count, double rate, double seconds);
std::vector<float> loudestSegment(const std::vector<float>& x, double rate, double seconds);
std::vector<float> segmentFrom(const std::vector<float>& x, std::size_t start, double rate, double seconds);
std::vector<std::size_t> findSpectrumFrames(const float* x, std::size_t count, int32_t n, int32_t hop, double thresholdDb);

struct SpectrumAnalysis {
    int32_t fftSize = 0;
    double sampleRate = 0.0;
    int32_t frameCount = 0;
    std::vector<double> logSpectrum;
    std::vector<Complex> transfer;
    std::vector<double> ownPower;
};

SpectrumAnalysis meanLogSpectrum(const float* x, std::size_t count, double rate, int32_t l);
SpectrumAnalysis transferAnalysis(const float* reference, const float* own, std::size_t count, double rate, int32_t l);

enum class BiquadKind { LowPass, HighPass };
Complex biquadResponse(BiquadKind kind, double fc, double q, double rate, double f);

std::vector<double> tailEmphasisWeights(const BandSpectrogram& spectrogram);

// Samples for a duration: rate × seconds truncated, 0 for a product that is not a positive number.
std::size_t samplesFor(double rate, double seconds);

}  // namespace tavrix
