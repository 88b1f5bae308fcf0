#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace tavrix {

// A music file as its header describes it. A voice reads its song from the file again for every
// pass: a file that no longer answers the same was changed under it, and is not read as the song.
struct AudioFileShape {
    int channels = 0;  // the file's own, before its first two are kept
    int sampleRate = 0;
    int format = 0;        // libsndfile's major and minor format
    long long frames = 0;  // as the header states them, at the file's rate

    bool operator==(const AudioFileShape&) const = default;
};

// Reads a music file as the mix wants it, a block at a time: interleaved float, the file's first one
// or two channels, at the output's rate (a Kaiser-windowed sinc converts as it reads, the same
// samples as converting the whole file at once). libsndfile recognises the format by the content and
// not by the name; it reads only what TavrixSoundFile let through. [one thread at a time]
class AudioSourceReader {
public:
    // Throws std::runtime_error ("Não foi possível decodificar …") when the file cannot be opened:
    // not a regular file (a FIFO is never waited on), damaged, or not taken by libsndfile.
    AudioSourceReader(const QString& path, int outputRate);
    ~AudioSourceReader();
    AudioSourceReader(const AudioSourceReader&) = delete;
    AudioSourceReader& operator=(const AudioSourceReader&) = delete;

    int channels() const { return channels_; }
    const AudioFileShape& fileShape() const { return fileShape_; }
    // The length the file states, at the output's rate; a guess for some formats (MP3): the song
    // ends where `read` gives 0.
    long long statedFrames() const { return statedFrames_; }
    // `statedFrames` is exactly what `read` gives when the file is whole: its header states the
    // length (not an MP3's estimate, nor a length left unknown).
    bool statesItsLength() const { return statesItsLength_; }
    // Up to `frames` frames into `out` (room for frames × channels floats); 0 at the end. Throws
    // std::runtime_error when the file cannot be decoded further.
    long long read(float* out, long long frames);

private:
    struct State;
    std::unique_ptr<State> state_;
    int channels_ = 0;
    long long statedFrames_ = 0;
    bool statesItsLength_ = false;
    AudioFileShape fileShape_;
};

// A song ready to play: its first seconds decoded, so that a voice starts at once while the rest is
// read as it plays.
struct StreamedAudioSource {
    QString path;
    AudioFileShape shape;  // the file's when the song was opened
    int channels = 0;
    std::vector<float> head;   // the first frames, interleaved
    bool headIsWhole = false;  // the song ends within them
    long long frames = 0;      // the whole length: the head's when it is whole, else what the file states
    bool framesAreStated = false;  // not whole, and `frames` is where the file ends unless it is cut

    long long headFrames() const { return channels > 0 ? static_cast<long long>(head.size()) / channels : 0; }
};

// Opens `path` and decodes its first `headSeconds`. Throws std::runtime_error when the file cannot be
// opened or decoded, or holds no audio. [worker thread]
StreamedAudioSource openAudioSource(const QString& path, int outputRate, double headSeconds);

}  // namespace tavrix
