#include "features/songs/infrastructure/audio_source_decoder.h"

#include "features/tone_library/domain/ir_resampler.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tavrix {
namespace {

std::runtime_error decodeFailure(const QString& path, const char* reason) {
    return std::runtime_error(
        QStringLiteral("Não foi possível decodificar %1: %2").arg(QFileInfo(path).fileName(), QString::fromUtf8(reason)).toStdString());
}

}  // namespace

DecodedAudioSource decodeAudioSource(const QString& path, int outputRate) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(QFile::encodeName(path).constData(), SFM_READ, &info),
                                                     &sf_close);
    if (!file) throw decodeFailure(path, sf_strerror(nullptr));
    if (info.channels <= 0 || info.samplerate <= 0) throw decodeFailure(path, "formato sem canais ou taxa");

    // The stated length may be missing or wrong (MP3): read until the decoder runs dry.
    const int fileChannels = info.channels;
    const int channels = std::min(fileChannels, 2);
    std::vector<float> block(static_cast<size_t>(4096) * static_cast<size_t>(fileChannels));
    std::vector<float> samples;
    for (;;) {
        const sf_count_t read = sf_readf_float(file.get(), block.data(), 4096);
        if (read <= 0) break;
        for (sf_count_t i = 0; i < read; ++i)
            for (int c = 0; c < channels; ++c) samples.push_back(block[static_cast<size_t>(i * fileChannels + c)]);
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) throw decodeFailure(path, sf_strerror(file.get()));
    if (samples.empty()) throw decodeFailure(path, "nenhum áudio");

    DecodedAudioSource source;
    source.channels = channels;
    if (info.samplerate == outputRate) {
        source.samples = std::move(samples);
        return source;
    }
    // The sinc converter goes to 48000 Hz only, the one rate the outputs run at.
    if (outputRate != 48000) throw decodeFailure(path, "taxa de saída não suportada");
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    std::vector<std::vector<double>> converted;
    for (int c = 0; c < channels; ++c) {
        std::vector<double> lane(frames);
        for (size_t i = 0; i < frames; ++i) lane[i] = samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
        converted.push_back(resampleSinc(lane, info.samplerate));
    }
    samples = {};
    const size_t outFrames = converted.front().size();
    source.samples.resize(outFrames * static_cast<size_t>(channels));
    for (size_t i = 0; i < outFrames; ++i)
        for (int c = 0; c < channels; ++c)
            source.samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<float>(converted[static_cast<size_t>(c)][i]);
    return source;
}

}  // namespace tavrix
