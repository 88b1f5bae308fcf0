#pragma once

// Measurement primitives of tone match: the transform, active-frame detection, averaged power
// spectra, the logarithmic tone grid and the statistics on it, and for two simultaneous
// recordings their delay and coherence. Free functions on caller data; nothing keeps state, so
// every function may run on any thread, several at a time.

#include <complex>
#include <cstdint>
#include <vector>

namespace tavrix {

using ToneComplex = std::complex<double>;

enum class FftDirection { Forward, Inverse };

inline constexpr int kToneFrameLength = 8192;
inline constexpr int kToneFrameHop = 4096;
inline constexpr int kToneBinCount = kToneFrameLength / 2 + 1;  // 4097
inline constexpr int kToneGridSize = 479;

// In-place radix-2 transform of data[0..n-1], n a power of two. Forward is unscaled; inverse
// divides by n. Twiddles advance by a rotation recurrence rather than a table.
void fftInPlace(ToneComplex* data, std::size_t n, FftDirection direction);
void fftInPlace(std::vector<ToneComplex>& data, FftDirection direction);

// Starts of the 8192-sample frames (every 4096 samples) whose rms reaches
// max(10^-3.5, 0.01 x the loudest frame's rms), in increasing order.
std::vector<int64_t> findActiveFrames(const float* samples, int64_t count);

// Mean |X[k]|^2 (k = 0..4096) of the Hann-windowed frames; all zeros without frames.
std::vector<double> averagePowerSpectrum(const float* samples, const std::vector<int64_t>& frameStarts);

// 479 frequencies, 20 Hz x 2^(k/48).
std::vector<double> buildToneGrid();

// A 4097-bin spectrum measured at sampleRate, read at each grid frequency: the mean of the bins
// within +-1/96 octave, or a linear interpolation where no bin falls there; 0 at and above
// Nyquist. A rate that is not finite or not above 0 reads as silence.
std::vector<double> spectrumOnGrid(const std::vector<double>& bins, double sampleRate, const std::vector<double>& grid);

// Running mean over +-(48 / (2 x max(1, s))) grid points (at least 1), cut at the ends.
std::vector<double> smoothOnGrid(const std::vector<double>& values, int octaveFraction);

// Rms over the third-octave bands 80 Hz..8 kHz of the band means of values, counting only bands
// whose mean weight is at least 0.5; 0 when none counts.
double bandRmsDifference(const std::vector<double>& grid, const std::vector<double>& values,
                         const std::vector<double>& weights);

// Mean of values over the grid points with low <= f < high; 0 when there is none.
double meanInFrequencyRange(const std::vector<double>& grid, const std::vector<double>& values, double low, double high);

// Delay of own behind reference (samples, within +-maxLag) at the largest |cross-correlation|,
// using at most the first 2^20 samples of each. 0 when maxLag < 0.
int32_t estimateLag(const float* reference, const float* own, int64_t count, int32_t maxLag);

// Magnitude-squared coherence per bin over the reference's frames, own shifted by lag; frames
// that do not fit are skipped, and fewer than two used frames give all zeros.
std::vector<double> coherenceSpectrum(const float* reference, const float* own, int64_t count, int32_t lag,
                                      const std::vector<int64_t>& frameStarts);

}  // namespace tavrix
