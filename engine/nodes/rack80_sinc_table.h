#pragma once

#include <cstdint>

namespace tavrix::dsp::nodes {

// Kaiser-windowed sinc weights for the Dero 80's 16-point fractional delay reads: 513 rows
// (fractions r/512), each normalised to sum 1. Shared by every instance.
struct Rack80SincTable {
    static constexpr int kRows = 513;
    static constexpr int kPoints = 16;
    float weights[kRows][kPoints];
};

// [control thread] The process-wide table, built on the first call (thread-safe static
// initialisation). Call it outside the audio thread first; later calls only return the reference.
const Rack80SincTable& rack80SincTable();

// [audio thread] Interpolated read of a power-of-two circular line at a fractional position.
// pos may be negative; samples are taken at (floor(pos) - 7 + j) & mask for j = 0..15.
float rack80FractionalRead(const Rack80SincTable& table, const float* line, int32_t mask, double pos);

// One read of a batch: its line, mask and position, as for rack80FractionalRead.
struct Rack80Read {
    const float* line;
    int32_t mask;
    double pos;
};

// [audio thread] count reads, each equal bit for bit to rack80FractionalRead of the same
// arguments. With AVX2 eight reads are summed side by side, one lane each, so their sixteen
// additions in point order run as sixteen vector additions.
void rack80FractionalReads(const Rack80SincTable& table, const Rack80Read* reads, int count, float* out);

}  // namespace tavrix::dsp::nodes
