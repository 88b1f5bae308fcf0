// The tone probe's test signals and measures (see main.cpp for what each figure means).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tavrix::tone_probe {

constexpr int kSampleRate = 48000;
constexpr int kBlockFrames = 64;

// Processes one block of kBlockFrames mono samples.
using BlockProcessor = std::function<void(const float* input, float* output, int frames)>;

// A decaying plucked low A (110 Hz), 2 s, peaking at kPluckPeak.
std::vector<float> pluckSignal();
// A 196 Hz sine at kTonePeak with a seeded noise floor kToneNoiseDb below it, 1.25 s.
std::vector<float> toneSignal();

struct LevelMeasure {
    double peakDbfs = 0.0;
    double rmsDbfs = 0.0;
    double acRmsDbfs = 0.0;  // RMS with the mean (DC) taken out
    std::int64_t nonFinite = 0;
};

// Non-finite samples are counted and then measured as 0.
LevelMeasure measureLevels(const std::vector<float>& output, std::size_t from = 0);

// Energy outside the bands of 196 Hz and its harmonics relative to all energy (DC removed), in dB,
// over the last second of the output.
double inharmonicDb(const std::vector<float>& output);

// Runs the signal through the processor block by block; adds the processing time to `seconds`.
std::vector<float> runBlocks(const BlockProcessor& process, const std::vector<float>& input, double& seconds);

}  // namespace tavrix::tone_probe
