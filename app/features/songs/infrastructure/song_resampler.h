#pragma once

#include <vector>

namespace tavrix {

// Converts a whole song, interleaved float with one or two channels at `sourceRate` Hz, to 48000 Hz
// with the tone library's Kaiser-windowed sinc (the design of resampleSinc: the same taps, the same
// output length and instants). The taps are kept in float per phase and summed in float in several
// chains, so a sample differs from resampleSinc's by float rounding only. At 48000 the input comes
// back as a copy. `sourceRate` must be positive and `channels` 1 or 2. [worker thread]
std::vector<float> resampleSongSinc(const std::vector<float>& interleaved, int channels, int sourceRate);

}  // namespace tavrix
