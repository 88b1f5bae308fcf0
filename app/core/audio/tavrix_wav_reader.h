// The app's one decoder of WAV samples. Each reader walks the header through the one walk
// (tavrixWalkRiffChunks; its refusals and texts are its own) and hands over what it found; libsndfile
// then decodes just the data chunk's bytes, read from the source through its virtual I/O as
// headerless samples of that form, so it never parses the file's chunks: a LIST stating an entry of
// gigabytes kept it busy for seconds on a 74-byte file.
#pragma once

#include "core/audio/tavrix_audio_walk.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tavrix {

// Where the bytes come from. Offsets are 64-bit so a chunk size near 4 GiB ends a walk instead of
// wrapping around. [one thread at a time]
class TavrixWavSource {
public:
    virtual ~TavrixWavSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies exactly `n` bytes at `offset`, which the caller has checked lie inside. Throws
    // std::runtime_error when the file cannot be read.
    virtual void read(std::uint64_t offset, char* out, std::uint64_t n) = 0;
};

// Bytes that outlive the source.
class TavrixWavMemory final : public TavrixWavSource {
public:
    explicit TavrixWavMemory(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void read(std::uint64_t offset, char* out, std::uint64_t n) override;

private:
    std::string_view bytes_;
};

// Only a regular file, through the regular-file gate: a file picked as a FIFO or a device must not
// block or never end. Throws std::runtime_error ("<path>: <reason>") when it cannot be opened.
class TavrixWavFile final : public TavrixWavSource {
public:
    explicit TavrixWavFile(const QString& path);
    std::uint64_t size() const override { return size_; }
    void read(std::uint64_t offset, char* out, std::uint64_t n) override;

private:
    [[noreturn]] void fail(const QString& why) const;
    QString path_;  // a file opened by its descriptor keeps no name of its own
    QFile file_;
    std::uint64_t size_ = 0;
};

// The source's RIFF chunks through the one walk (tavrixWalkRiffChunks); the source's errors pass
// through as its own.
void tavrixWalkWavChunks(TavrixWavSource& source, const TavrixRiffChunkVisit& visit);

// A `fmt ` chunk's fields at their standard places from its content's first byte, taken from the
// bytes the source holds there whatever size the chunk states: whether a chunk stating fewer than 16
// bytes, or one the file's end cuts, still counts is each reader's decision, from `held` and the
// chunk's size.
struct TavrixWavFormat {
    int formatTag = 0;                // as stated: 0xFFFE for an extensible chunk
    std::optional<int> subFormatTag;  // an extensible chunk's, when the chunk states 26 bytes and the source holds them
    int channels = 0;
    std::uint32_t sampleRate = 0;  // as stated, 0 and 2^32 - 1 too
    int blockAlign = 0;
    int bitsPerSample = 0;
    std::uint64_t held = 0;  // of the content's first 26 bytes, those inside the source; the fields past them are 0
};
// Throws the source's own error when the bytes cannot be read.
TavrixWavFormat tavrixReadWavFormat(TavrixWavSource& source, const TavrixRiffChunk& fmt);

// What a header walk found and took: the sample form and where the frames to decode lie.
struct TavrixWavLayout {
    int formatTag = 0;  // 1 PCM (8 bits unsigned, 16, 24 or 32 bits), 3 float (32 or 64 bits): an extensible file's sub-format
    int channels = 0;
    std::uint32_t sampleRate = 0;
    int bitsPerSample = 0;
    std::uint64_t dataOffset = 0;  // of the first frame in the source
    std::uint64_t frames = 0;      // whole frames, all inside the source
};

// The frames of a layout as libsndfile decodes them, scaled to -1..1 (float as stored).
// [one thread at a time]
class TavrixWavReader {
public:
    // Throws std::runtime_error ("WAV não lido: <libsndfile's reason>") when libsndfile does not take
    // the form (more than 1024 channels), or the source's own error. Frames 0 open nothing.
    TavrixWavReader(TavrixWavSource& source, const TavrixWavLayout& layout);
    ~TavrixWavReader();
    TavrixWavReader(const TavrixWavReader&) = delete;
    TavrixWavReader& operator=(const TavrixWavReader&) = delete;

    // The next `frames` frames into `out` (room for frames × channels values, interleaved); fewer
    // only past the layout's last frame. Throws like the constructor.
    std::uint64_t read(double* out, std::uint64_t frames);

    struct Stream;

private:
    std::unique_ptr<Stream> stream_;
    std::uint64_t left_ = 0;
    int channels_ = 0;
};

}  // namespace tavrix
