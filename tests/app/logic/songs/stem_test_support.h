/*
 * Makes the audio the stem tests feed in and measures what comes back. A signal function is
 * sampled block by block into a file through libsndfile, and files are decoded to interleaved
 * floats whose energy can be compared. A file that cannot be opened is reported as a test failure,
 * and the caller gets false or an empty StemAudio.
 */
#pragma once

#include <QFile>
#include <QString>

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace tavrix::stem_test {

// Decoded audio, interleaved.
struct StemAudio {
    int sampleRate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> samples;
    // Six stereo samples are 3 frames. Zero channels, as after a failed read, give 0 instead of a
    // division by zero.
    long long frames() const { return channels > 0 ? static_cast<long long>(samples.size()) / channels : 0; }
};

// One sample of channel `channel` at frame `frame` (`seconds` = frame / rate).
using StemSignal = std::function<float(int channel, double seconds)>;

inline bool writeStemFixture(const QString& path, int format, int channels, int sampleRate, double seconds,
                             const StemSignal& signal) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot write " << path.toStdString() << ": " << sf_strerror(nullptr);
        return false;
    }
    const long long frames = static_cast<long long>(seconds * sampleRate);
    std::vector<float> block(static_cast<size_t>(4096 * channels));
    for (long long start = 0; start < frames; start += 4096) {
        // The last block may be short: of 57330 frames the fourteenth block holds 4082.
        const long long count = std::min<long long>(4096, frames - start);
        for (long long i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
                block[static_cast<size_t>(i * channels + c)] =
                    signal(c, static_cast<double>(start + i) / sampleRate);
        sf_writef_float(file, block.data(), count);
    }
    sf_close(file);
    return true;
}

inline StemAudio readStemAudio(const QString& path) {
    StemAudio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path.toStdString() << ": " << sf_strerror(nullptr);
        return audio;
    }
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    audio.format = info.format;
    std::vector<float> block(static_cast<size_t>(4096 * info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_float(file, block.data(), 4096);
        if (got <= 0) break;
        // got counts frames, so it is multiplied by the channels to reach the end of the valid
        // samples.
        audio.samples.insert(audio.samples.end(), block.begin(), block.begin() + got * info.channels);
    }
    sf_close(file);
    return audio;
}

// A plain sum, not divided by length, so it compares only audio of equal length and channel count.
inline double stemEnergy(const std::vector<float>& samples) {
    double sum = 0.0;
    for (const float s : samples) sum += static_cast<double>(s) * s;
    return sum;
}

// A band tone with a little of everything else: enough to make the mask do something.
inline float stemMixSample(int channel, double t) {
    // The three amplitudes add up to at most 0.65, so integer formats do not clip.
    const double guitar = 0.3 * std::sin(2.0 * M_PI * 660.0 * t) * (channel == 0 ? 1.0 : 0.4);
    const double bass = 0.3 * std::sin(2.0 * M_PI * 45.0 * t);
    const double air = 0.05 * std::sin(2.0 * M_PI * 9000.0 * t + channel);
    return static_cast<float>(guitar + bass + air);
}

}  // namespace tavrix::stem_test
