#pragma once

#include <QString>

#include <vector>

namespace tavrix {

// A whole music file in memory, ready for mixing: interleaved float, one or two channels, at the
// output's rate.
struct DecodedAudioSource {
    int channels = 0;
    std::vector<float> samples;
    long long frames() const { return channels > 0 ? static_cast<long long>(samples.size()) / channels : 0; }
};

// Decodes `path` with libsndfile, which recognises the format by the content and not by the name,
// keeps the first two channels and converts the rate to `outputRate` once (a Kaiser-windowed
// sinc). Throws std::runtime_error when the file cannot be opened or decoded. [worker thread]
DecodedAudioSource decodeAudioSource(const QString& path, int outputRate);

}  // namespace tavrix
