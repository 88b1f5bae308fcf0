#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix {

// Converts mono samples at `sourceRate` Hz to the engine's 48000 Hz with a Kaiser-windowed sinc
// (beta 9, 32 zero crossings of the cut-off each side). The cut-off is 0.97 of the lower of the
// two Nyquist frequencies and doubles as the gain that keeps a down-sampled signal's level.
// At 48000 the input comes back as a copy. `sourceRate` must be positive. [any thread]
std::vector<double> resampleSinc(const std::vector<double>& samples, int sourceRate);

namespace ir_resampler_detail {
// Modified Bessel function of the first kind, order 0, as its power series (at most 60 terms,
// stopping once a term falls below 1e-12 of the sum).
double besselI0(double x);
// The window sampled at 8193 points over 0..1 of the half width.
std::vector<double> kaiserTable();
// The cut-off (as a fraction of the source's Nyquist frequency, and the gain) and the half width
// in source samples of the conversion from `sourceRate` (positive) to 48000 Hz.
struct SincDesign {
    double cutoff = 0.0;
    std::int64_t halfWidth = 0;
};
SincDesign sincDesign(int sourceRate);
// The kernel at distance `d` source samples from the output instant, as every tap of the
// conversion computes it; `inside` tells whether `d` lies within the half width.
double sincTap(double d, double cutoff, std::int64_t halfWidth, const std::vector<double>& table, bool& inside);
}  // namespace ir_resampler_detail

// A rate in kHz as the conversion's steps show it: "48 kHz", "44,1 kHz".
std::string khzText(int rateHz);

}  // namespace tavrix
