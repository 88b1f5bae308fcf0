#include "features/songs/infrastructure/audio_source_decoder.h"

#include "features/songs/infrastructure/song_buffer.h"
#include "features/songs/infrastructure/song_resampler.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tavrix {
namespace {

constexpr size_t kBlockFrames = 4096;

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

    // The stated length may be missing or wrong (MP3): read until the decoder runs dry. Room for the
    // stated length is reserved once (a header cannot claim more than a few frames per byte of the
    // file for it), and each block is appended into it: growing and copying the buffer while reading
    // was most of the time of loading a whole song, and zeroing it first the rest.
    const int fileChannels = info.channels;
    const int channels = std::min(fileChannels, 2);
    const auto width = static_cast<size_t>(channels);
    const auto fileBytes = static_cast<sf_count_t>(std::max<qint64>(QFileInfo(path).size(), 0));
    std::vector<float> samples;
    reserveSongBuffer(samples, static_cast<size_t>(std::clamp<sf_count_t>(info.frames, 0, fileBytes * 4)) * width);
    std::vector<float> block(kBlockFrames * static_cast<size_t>(fileChannels));
    for (;;) {
        const sf_count_t read = sf_readf_float(file.get(), block.data(), static_cast<sf_count_t>(kBlockFrames));
        if (read <= 0) break;
        if (fileChannels == channels) {
            samples.insert(samples.end(), block.begin(), block.begin() + read * fileChannels);
            continue;
        }
        for (sf_count_t i = 0; i < read; ++i)
            for (size_t c = 0; c < width; ++c) samples.push_back(block[static_cast<size_t>(i * fileChannels) + c]);
    }
    if (samples.capacity() - samples.size() > kBlockFrames * width) samples.shrink_to_fit();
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
    source.samples = resampleSongSinc(samples, channels, info.samplerate);
    return source;
}

}  // namespace tavrix
