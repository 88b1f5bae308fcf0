#include "features/songs/infrastructure/audio_source_decoder.h"

#include "core/audio/tavrix_sound_file.h"
#include "features/songs/infrastructure/song_resampler.h"

#include <QFileInfo>

#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace tavrix {
namespace {

constexpr long long kBlockFrames = 4096;

std::runtime_error decodeFailure(const QString& path, const char* reason) {
    return std::runtime_error(
        QStringLiteral("Não foi possível decodificar %1: %2").arg(QFileInfo(path).fileName(), QString::fromUtf8(reason)).toStdString());
}

}  // namespace

struct AudioSourceReader::State {
    QString path;
    std::optional<TavrixSoundFile> file;
    int fileChannels = 0;
    std::vector<float> block;    // as the file holds it
    std::vector<float> reduced;  // its first two channels
    std::optional<SongSincStream> converter;  // at the output's rate: frames pass through it unchanged
    bool fileEnded = false;

    // The next block of the file's first two channels; empty at its end.
    const float* readBlock(long long& frames, int channels) {
        const sf_count_t got = sf_readf_float(file->get(), block.data(), static_cast<sf_count_t>(kBlockFrames));
        if (got <= 0) {
            if (sf_error(file->get()) != SF_ERR_NO_ERROR) throw decodeFailure(path, sf_strerror(file->get()));
            frames = 0;
            return nullptr;
        }
        frames = got;
        if (fileChannels == channels) return block.data();
        for (sf_count_t i = 0; i < got; ++i)
            for (int c = 0; c < channels; ++c) reduced[static_cast<size_t>(i * channels + c)] = block[static_cast<size_t>(i * fileChannels + c)];
        return reduced.data();
    }
};

AudioSourceReader::AudioSourceReader(const QString& path, int outputRate) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = path;
    try {
        s.file.emplace(path);
    } catch (const std::runtime_error& e) {
        throw decodeFailure(path, e.what());
    }
    const SF_INFO& info = s.file->info();
    if (info.channels <= 0 || info.samplerate <= 0) throw decodeFailure(path, "formato sem canais ou taxa");
    s.fileChannels = info.channels;
    fileShape_ = {info.channels, info.samplerate, info.format, static_cast<long long>(info.frames)};
    channels_ = std::min(info.channels, 2);
    s.block.resize(static_cast<size_t>(kBlockFrames * info.channels));
    s.reduced.resize(static_cast<size_t>(kBlockFrames * channels_));
    // A header cannot claim more than a few frames per byte of the file.
    const auto fileBytes = static_cast<long long>(std::min<std::uint64_t>(s.file->bytes(), LLONG_MAX / 8));
    const long long stated = std::clamp<long long>(info.frames, 0, fileBytes * 4);
    // Whether that is where a whole file ends: libsndfile reads no frame past a stated length, but
    // an MP3 without a frame count states an estimate from its size and first frame, a FLAC written
    // as a stream states none, and a claim past what the bytes can hold is no statement.
    statesItsLength_ = (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG && info.frames > 0 && info.frames == stated;
    if (info.samplerate == outputRate) {
        s.converter.emplace(channels_, kSongSincTargetRate);
        statedFrames_ = stated;
        return;
    }
    // The sinc converter goes to 48000 Hz only, the one rate the outputs run at.
    if (outputRate != kSongSincTargetRate) throw decodeFailure(path, "taxa de saída não suportada");
    s.converter.emplace(channels_, info.samplerate);
    // To the frame what the converter makes of `stated` frames: a whole file plays exactly this.
    statedFrames_ = (stated * outputRate + info.samplerate - 1) / info.samplerate;
}

AudioSourceReader::~AudioSourceReader() = default;

long long AudioSourceReader::read(float* out, long long frames) {
    State& s = *state_;
    long long made = 0;
    for (;;) {
        made += s.converter->pull(out + made * channels_, frames - made);
        if (made == frames || s.fileEnded) return made;
        long long got = 0;
        const float* block = s.readBlock(got, channels_);
        if (got == 0) {
            s.fileEnded = true;
            s.converter->finish();
            continue;
        }
        s.converter->push(block, got);
    }
}

StreamedAudioSource openAudioSource(const QString& path, int outputRate, double headSeconds) {
    AudioSourceReader reader(path, outputRate);
    StreamedAudioSource source;
    source.path = path;
    source.shape = reader.fileShape();
    source.channels = reader.channels();
    const auto wanted = static_cast<long long>(headSeconds * outputRate);
    source.head.resize(static_cast<size_t>(wanted * source.channels));
    const long long got = reader.read(source.head.data(), wanted);
    source.head.resize(static_cast<size_t>(got * source.channels));
    if (got == 0) throw decodeFailure(path, "nenhum áudio");
    // One more frame tells whether the song ends within the head.
    std::vector<float> probe(static_cast<size_t>(source.channels));
    source.headIsWhole = got < wanted || reader.read(probe.data(), 1) == 0;
    source.frames = source.headIsWhole ? got : std::max(reader.statedFrames(), got + 1);
    source.framesAreStated = !source.headIsWhole && reader.statesItsLength() && source.frames == reader.statedFrames();
    return source;
}

}  // namespace tavrix
