#pragma once

// The tone-match correction filter: a minimum-phase FIR that follows a dB curve on the tone
// grid, its measured response, and its merge into a cabinet impulse response. Pure functions;
// any thread, several at a time.

#include <cstdint>
#include <vector>

namespace tavrix {

inline constexpr int kCorrectionTransformSize = 16384;
inline constexpr int kMergedIrMaxLength = 8192;

// The whole 16384-sample minimum-phase response (real cepstrum method) whose magnitude follows
// curve (dB on grid, interpolated in log frequency) at sampleRate; not yet cut or faded.
std::vector<double> minimumPhaseResponse(const std::vector<double>& grid, const std::vector<double>& curve, double sampleRate);

// The first tapCount (at most 16384) samples of that response with the last quarter faded by a
// half cosine; empty when tapCount <= 0.
std::vector<float> designCorrectionFir(const std::vector<double>& grid, const std::vector<double>& curve, double sampleRate,
                                       int tapCount);

// Fade factor of tap j of tapCount (1 outside the faded last quarter).
double correctionFirFade(int j, int tapCount);

// Magnitude response of taps in dB at each grid frequency (16384-point transform, linear
// interpolation between bins, floored at -240 dB).
std::vector<double> firResponseDb(const std::vector<float>& taps, double sampleRate, const std::vector<double>& grid);

// Convolves ir with fir, keeps at most min(outCapacity, 8192) samples, fades a cut end and
// reports the energy cut off. Without ir the taps are copied as they are. Returns the count
// written, 0 for bad arguments (then nothing is written). Throws only when memory runs out,
// before out or tailDb is touched.
int32_t mergeCorrectionIntoIr(const float* ir, int32_t irLength, const float* fir, int32_t firLength, float* out,
                              int32_t outCapacity, double* tailDb);

}  // namespace tavrix
