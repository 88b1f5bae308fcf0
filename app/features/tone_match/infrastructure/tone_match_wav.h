#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix {

// One mono signal read from a WAV file, at the rate its format chunk states (whatever it is).
struct ToneMatchAudio {
    std::vector<float> samples;
    double rate = 0;

    double seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0.0; }
};

// A file the reader does not accept; what() is the message shown after the caller's prefix.
class ToneMatchWavException : public std::runtime_error {
public:
    static constexpr const char* kNotWav = "O arquivo não é um WAV.";
    static constexpr const char* kNoFormat = "WAV sem cabeçalho de formato.";
    static constexpr const char* kNoData = "WAV sem áudio (bloco data).";

    explicit ToneMatchWavException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// The reader of references and cabinets, and the writer of clone previews and saved clones.
class ToneMatchWav {
public:
    static constexpr double kDefaultMaxSeconds = 300.0;

    // Reads the header and then only the frames `maxSeconds` allows, so a huge file picked by
    // mistake costs no more memory than the allowed length. Throws ToneMatchWavException for a
    // file it does not accept and std::runtime_error for a file system failure or a format chunk
    // cut off by the end of the file.
    static ToneMatchAudio read(const QString& path, double maxSeconds = kDefaultMaxSeconds);
    // The same walk over bytes already in memory.
    static ToneMatchAudio decode(const QByteArray& bytes, double maxSeconds);

    // Mono 32-bit float at 48000 Hz, written in place and flushed to disk; `keepLevel` adds the
    // "txtm" chunk that tells the tone library to keep the clone's level. Throws
    // std::runtime_error with the file system's reason.
    static void writeFloatMono(const QString& path, const std::vector<float>& samples, bool keepLevel = false);
    static QByteArray encodeFloatMono(const std::vector<float>& samples, bool keepLevel);
};

}  // namespace tavrix
