// The guitar proxy is a short-time Fourier mask, not a trained separator. Each bin of a 4096-point
// frame (at 44.1/48 kHz; scaled with the rate) gets a weight from two cues:
//   - the guitar band, 80 Hz to 5 kHz, with raised-cosine edges half an octave wide centred on
//     those frequencies, so bass fundamentals and cymbal air stay out;
//   - for stereo input, the bin's width in the stereo image, |L - R| / (|L| + |R|): 0 for a bin in
//     the centre, 1 for a bin panned hard to one side (or out of phase). The proxy favours the
//     sides: rhythm guitars are usually double-tracked and panned wide, while lead vocals, bass,
//     kick and snare sit in the centre. A centred bin keeps a floor weight, because a single
//     guitar is often centred too.
// Mono input (and anything with more than two channels) is masked by the band alone. Both
// channels of a stereo bin take the same weight, so the guitar keeps its place in the image.
// The rest is the input minus the proxy, sample by sample, so the two stems always sum back to
// the input. Frames overlap by three quarters under a square-root Hann window on both sides,
// whose squares sum to a constant; memory is a few frames whatever the song's length.
#include "stem_split.h"

#include "core/audio/tavrix_audio_walk.h"
#include "dsp/fft.h"

#include <sndfile.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tavrix::stems {
namespace {

namespace fs = std::filesystem;

constexpr double kBandLowHz = 80.0;
constexpr double kBandHighHz = 5000.0;
constexpr double kEdgeOctaves = 0.5;
constexpr float kCentreFloor = 0.35f;

std::runtime_error failure(const std::string& what) { return std::runtime_error(what); }

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// 0 below the lower edge, 1 inside, 0 above, with raised-cosine slopes over kEdgeOctaves.
float bandWeight(double hz) {
    if (hz <= 0.0) return 0.0f;
    const double octaves = std::log2(hz);
    auto rise = [&](double centreHz) {
        const double t = (octaves - std::log2(centreHz)) / kEdgeOctaves + 0.5;
        if (t <= 0.0) return 0.0;
        if (t >= 1.0) return 1.0;
        return 0.5 - 0.5 * std::cos(M_PI * t);
    };
    return static_cast<float>(rise(kBandLowHz) * (1.0 - rise(kBandHighHz)));
}

int frameSizeFor(int sampleRate) {
    // About 93 ms, a power of two: 4096 at 44.1 and 48 kHz.
    int size = 256;
    while (size < 65536 && size < sampleRate * 0.0929) size *= 2;
    return size;
}

// A file written under a temporary name: created anew (a leftover or a planted link is removed
// first, never written through), synced before it is renamed into place.
class TemporaryOutput {
public:
    explicit TemporaryOutput(fs::path target) : target_(std::move(target)), temporary_(target_) {
        temporary_ += ".tmp";
        ::unlink(temporary_.c_str());
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) throw failure(systemError("nao foi possivel criar", temporary_.string()));
    }
    ~TemporaryOutput() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(temporary_.c_str());
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    int fd() const { return fd_; }
    void sync() {
        if (::fsync(fd_) != 0) throw failure(systemError("falha ao gravar", temporary_.string()));
        ::close(fd_);
        fd_ = -1;
    }
    void commit() {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0)
            throw failure(systemError("nao foi possivel renomear", temporary_.string()));
        committed_ = true;
    }

private:
    fs::path target_;
    fs::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

class SoundFile {
public:
    SoundFile() = default;
    ~SoundFile() { close(); }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    SNDFILE*& handle() { return file_; }
    void close() {
        if (file_ != nullptr) sf_close(file_);
        file_ = nullptr;
    }

private:
    SNDFILE* file_ = nullptr;
};

// The song, as the app's player opens it: a FIFO or device put in its place is refused, never
// waited on, and libsndfile reads the checked descriptor only once the app's header walk has taken
// it (a damaged header kept libsndfile spinning for good).
class InputFile {
public:
    explicit InputFile(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd_ < 0) throw failure(systemError("nao foi possivel ler", path));
        struct stat opened {};
        if (::fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd_);
            throw failure("arquivo de entrada nao encontrado: " + path);
        }
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
        const TavrixAudioWalk walk = tavrixWalkAudioDescriptor(fd_);
        if (!walk.accepted()) {
            ::close(fd_);
            throw failure("nao foi possivel decodificar " + path + ": " + walk.refusal());
        }
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

void openFloatWav(SoundFile& file, TemporaryOutput& output, int sampleRate, int channels) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = (channels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
    file.handle() = sf_open_fd(output.fd(), SFM_WRITE, &info, SF_FALSE);
    if (file.handle() == nullptr) throw failure(std::string("nao foi possivel gravar WAV: ") + sf_strerror(nullptr));
}

void writeFrames(SoundFile& file, const float* samples, sf_count_t frames) {
    if (sf_writef_float(file.handle(), samples, frames) != frames)
        throw failure(std::string("falha ao gravar WAV: ") + sf_strerror(file.handle()));
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The overlap-add mask over the whole file, a hop at a time.
class MaskedStft {
public:
    MaskedStft(int channels, int sampleRate)
        : channels_(channels),
          size_(frameSizeFor(sampleRate)),
          hop_(size_ / 4),
          fft_(size_),
          window_(static_cast<size_t>(size_)),
          band_(static_cast<size_t>(fft_.binCount())),
          input_(static_cast<size_t>(channels) * static_cast<size_t>(size_), 0.0f),
          output_(static_cast<size_t>(channels) * static_cast<size_t>(size_), 0.0f),
          spectra_(static_cast<size_t>(channels) * static_cast<size_t>(fft_.binCount())),
          frame_(static_cast<size_t>(size_)) {
        for (int n = 0; n < size_; ++n)
            window_[static_cast<size_t>(n)] =
                static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * M_PI * n / size_)));
        for (int k = 0; k < fft_.binCount(); ++k)
            band_[static_cast<size_t>(k)] = bandWeight(static_cast<double>(k) * sampleRate / size_);
        // Periodic Hann squares at a quarter-frame hop sum to 2; the inverse transform gives N times.
        scale_ = 1.0f / (2.0f * static_cast<float>(size_));
    }

    int hop() const { return hop_; }
    // Frames each step holds back: the first outputs belong to the zeros in front of the input.
    int latency() const { return size_ - hop_; }

    // Takes `hop()` interleaved input frames; leaves in `input`/`guitar` (hop() frames each,
    // interleaved) the input and the proxy of the oldest hop, now final.
    void step(const float* in, float* inputOut, float* guitarOut) {
        const size_t n = static_cast<size_t>(size_), h = static_cast<size_t>(hop_);
        const size_t bins = static_cast<size_t>(fft_.binCount());
        for (int c = 0; c < channels_; ++c) {
            float* buffer = &input_[static_cast<size_t>(c) * n];
            std::memmove(buffer, buffer + h, (n - h) * sizeof(float));
            for (size_t i = 0; i < h; ++i) buffer[n - h + i] = in[i * static_cast<size_t>(channels_) + static_cast<size_t>(c)];
            for (size_t i = 0; i < n; ++i) frame_[i] = buffer[i] * window_[i];
            fft_.forward(frame_.data(), &spectra_[static_cast<size_t>(c) * bins]);
        }
        const bool stereo = channels_ == 2;
        for (size_t k = 0; k < bins; ++k) {
            float weight = band_[k];
            if (stereo && weight > 0.0f) {
                const std::complex<float> left = spectra_[k], right = spectra_[bins + k];
                const float sum = std::abs(left) + std::abs(right);
                const float width = sum > 1e-20f ? std::min(1.0f, std::abs(left - right) / sum) : 0.0f;
                weight *= kCentreFloor + (1.0f - kCentreFloor) * width;
            }
            for (int c = 0; c < channels_; ++c) spectra_[static_cast<size_t>(c) * bins + k] *= weight;
        }
        for (int c = 0; c < channels_; ++c) {
            fft_.inverse(&spectra_[static_cast<size_t>(c) * bins], frame_.data());
            float* sum = &output_[static_cast<size_t>(c) * n];
            for (size_t i = 0; i < n; ++i) sum[i] += frame_[i] * window_[i] * scale_;
            const float* buffer = &input_[static_cast<size_t>(c) * n];
            for (size_t i = 0; i < h; ++i) {
                const size_t at = i * static_cast<size_t>(channels_) + static_cast<size_t>(c);
                inputOut[at] = buffer[i];
                guitarOut[at] = sum[i];
            }
            std::memmove(sum, sum + h, (n - h) * sizeof(float));
            std::fill(sum + (n - h), sum + n, 0.0f);
        }
    }

private:
    int channels_;
    int size_;
    int hop_;
    dsp::RealFft fft_;
    std::vector<float> window_;
    std::vector<float> band_;
    std::vector<float> input_;   // per channel, the frame's samples
    std::vector<float> output_;  // per channel, the overlap-add sum
    std::vector<std::complex<float>> spectra_;
    std::vector<float> frame_;
    float scale_ = 1.0f;
};

}  // namespace

StemSplitResult splitStems(const std::string& input, const std::string& outputDir) {
    std::error_code error;
    if (!fs::is_regular_file(input, error)) throw failure("arquivo de entrada nao encontrado: " + input);
    const InputFile song(input);
    SoundFile source;
    SF_INFO info{};
    source.handle() = sf_open_fd(song.fd(), SFM_READ, &info, SF_FALSE);
    if (source.handle() == nullptr) throw failure("nao foi possivel decodificar " + input + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate <= 0) throw failure("formato de audio sem canais ou taxa: " + input);

    const fs::path folder(outputDir);
    fs::create_directories(folder, error);
    if (error) throw failure("nao foi possivel criar a pasta " + outputDir + ": " + error.message());

    const int channels = info.channels;
    TemporaryOutput guitarFile(folder / "guitar_proxy.wav");
    TemporaryOutput restFile(folder / "rest.wav");
    SoundFile guitar, rest;
    openFloatWav(guitar, guitarFile, info.samplerate, channels);
    openFloatWav(rest, restFile, info.samplerate, channels);

    MaskedStft stft(channels, info.samplerate);
    const size_t hop = static_cast<size_t>(stft.hop());
    const size_t block = hop * static_cast<size_t>(channels);
    std::vector<float> in(block), delayed(block), proxy(block), remainder(block);
    int64_t framesRead = 0, framesWritten = 0;
    int64_t skip = stft.latency();
    bool ended = false;
    while (!ended || framesWritten < framesRead) {
        sf_count_t got = 0;
        if (!ended) {
            got = sf_readf_float(source.handle(), in.data(), static_cast<sf_count_t>(hop));
            if (got < 0) got = 0;
            if (sf_error(source.handle()) != SF_ERR_NO_ERROR)
                throw failure("falha ao decodificar " + input + ": " + sf_strerror(source.handle()));
            framesRead += got;
            if (static_cast<size_t>(got) < hop) ended = true;
        }
        std::fill(in.begin() + static_cast<std::ptrdiff_t>(got) * channels, in.end(), 0.0f);
        stft.step(in.data(), delayed.data(), proxy.data());
        int64_t from = 0;
        int64_t count = static_cast<int64_t>(hop);
        if (skip > 0) {
            from = std::min<int64_t>(skip, count);
            skip -= from;
            count -= from;
        }
        count = std::min<int64_t>(count, framesRead - framesWritten);
        if (count <= 0) continue;
        const size_t offset = static_cast<size_t>(from) * static_cast<size_t>(channels);
        const size_t samples = static_cast<size_t>(count) * static_cast<size_t>(channels);
        for (size_t i = 0; i < samples; ++i) remainder[i] = delayed[offset + i] - proxy[offset + i];
        writeFrames(guitar, proxy.data() + offset, count);
        writeFrames(rest, remainder.data(), count);
        framesWritten += count;
    }
    source.close();
    guitar.close();
    rest.close();
    guitarFile.sync();
    restFile.sync();

    StemSplitResult result;
    result.sampleRate = info.samplerate;
    result.frames = framesWritten;
    result.durationSeconds = static_cast<double>(framesWritten) / info.samplerate;

    nlohmann::ordered_json manifest;
    manifest["sample_rate"] = result.sampleRate;
    manifest["duration_seconds"] = result.durationSeconds;
    manifest["guitar_stem_is_approximation"] = true;
    manifest["model"] = kStemModelName;
    manifest["unavailable"] = false;
    manifest["input_file"] = input;
    const std::string text = manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    TemporaryOutput manifestFile(folder / "manifest.json");
    for (size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(manifestFile.fd(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw failure(systemError("falha ao gravar", (folder / "manifest.json.tmp").string()));
        written += static_cast<size_t>(n);
    }
    manifestFile.sync();

    // The manifest is the entry's commit point: an older one goes before the new stems arrive, and
    // the new one comes last.
    ::unlink((folder / "manifest.json").c_str());
    guitarFile.commit();
    restFile.commit();
    syncFolder(folder);
    manifestFile.commit();
    syncFolder(folder);
    return result;
}

}  // namespace tavrix::stems
