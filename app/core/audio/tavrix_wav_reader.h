// The app's one WAV reader: libsndfile decodes the samples from bytes in memory or from a regular
// file read piece by piece, so a long file costs no more than the frames asked for.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>

namespace tavrix {

// Where the bytes come from. Offsets are 64-bit so a size near 4 GiB ends a walk instead of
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
    explicit TavrixWavMemory(const QByteArray& bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return static_cast<std::uint64_t>(bytes_.size()); }
    void read(std::uint64_t offset, char* out, std::uint64_t n) override;

private:
    const QByteArray& bytes_;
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

// What libsndfile read in the header.
struct TavrixWavShape {
    int channels = 0;
    int sampleRate = 0;
    std::int64_t frames = 0;
    int format = 0;  // libsndfile's major and minor format
};

// The samples of a WAV (PCM 16, 24 or 32 bits, float 32 or 64 bits, plain or extensible, any
// channel count) as libsndfile decodes them, scaled to -1..1. [one thread at a time]
class TavrixWavReader {
public:
    // Throws std::runtime_error with libsndfile's reason when it does not take the bytes, or the
    // source's own error when they cannot be read.
    explicit TavrixWavReader(TavrixWavSource& source);
    ~TavrixWavReader();
    TavrixWavReader(const TavrixWavReader&) = delete;
    TavrixWavReader& operator=(const TavrixWavReader&) = delete;

    const TavrixWavShape& shape() const { return shape_; }
    // Up to `frames` frames into `out` (room for frames × channels values, interleaved); fewer only
    // at the end of the audio. Throws like the constructor.
    std::int64_t read(double* out, std::int64_t frames);

    struct Io;

private:
    std::unique_ptr<Io> io_;
    TavrixWavShape shape_;
};

}  // namespace tavrix
