/*
 * Turns a WAV file into one mono impulse response, or prints a reason and returns null. The chunks
 * are walked once to note the format and where the data lies, and nothing is read from the data on
 * that pass. Format, rate and length are then checked in that order, and the samples are read
 * after those checks have passed. The result is averaged to mono and lowered if it peaks above 1
 * before it is handed out.
 */
#include "nodes/ir_wav_loader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/platform_services.h"

namespace tavrix::dsp::nodes {
namespace {

// Opens a parenthesis that each refusal has to close at the end of its own line.
constexpr const char* kRefused = "TAVRIX CAB: no IR loaded - BYPASS (";

void printLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

template <typename T>
void appendNumber(std::string& out, T value) {
    // The callers pass integers; a 64-bit one takes at most 20 characters with its sign, so the
    // conversion cannot run out of room.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// printf's %.0f without the C locale.
void appendFixed0(std::string& out, double value) {
    // The largest double written in fixed form has 309 digits, plus a sign, so 400 characters hold
    // any finite value.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    out.append(buffer, result.ptr);
}

void refuseWithPath(const char* reason, const char* displayPath) {
    std::string line = kRefused;
    line += reason;
    line += displayPath;
    line += ')';
    printLine(line);
}

// Low byte first whatever the host's byte order: the bytes 0x44 0xAC give 0xAC44, which is 44100.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// audioFormat is signed, which shows in the refusal line: a tag of 0xFFFE is printed as -2.
struct WavFormat {
    int16_t audioFormat = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
};

// The char8_t string makes the path constructor read the bytes as UTF-8; plain char would be taken
// in the platform's narrow encoding. ok reports whether the conversion worked, and the caller
// tests it before opening the path.
std::filesystem::path fileSystemPath(const std::u16string& path, bool& ok) {
    const std::string utf8 = platform::utf16ToUtf8(path, &ok);
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Averages the channels of the frames that the file really holds; frames past its end stay 0, as
// the zero-filled tail of a short data chunk would. Reading in fixed pieces keeps memory bounded by
// the frame limit whatever size the chunk declares.
std::vector<float> readMonoFrames(std::ifstream& in, std::streamoff dataOffset, size_t frames, const WavFormat& fmt) {
    const size_t channels = fmt.channels;
    const size_t bytesPerSample = fmt.bitsPerSample / 8u;
    const bool isFloat = fmt.audioFormat == 3;
    std::vector<double> sums(frames, 0.0);

    // The chunk walk normally ends by running off the end of the file, which leaves the stream
    // failed; without clear() the seek would fail too.
    in.clear();
    in.seekg(dataOffset);
    // At the frame limit with 65535 float channels this is 8192 * 65535 * 4 = 2147450880, which
    // still fits a 32-bit size_t.
    size_t remaining = frames * channels * bytesPerSample;
    // Counts interleaved samples across all pieces, so it must not restart with each piece.
    size_t sampleIndex = 0;
    // A multiple of both sample sizes, so no sample straddles two pieces.
    unsigned char piece[65536];
    while (remaining > 0 && in.good()) {
        const size_t want = std::min(remaining, sizeof piece);
        in.read(reinterpret_cast<char*>(piece), static_cast<std::streamsize>(want));
        const size_t got = static_cast<size_t>(in.gcount());
        // Stops before a sample cut off by the end of the file, so its missing bytes are not read
        // from the piece.
        for (size_t offset = 0; offset + bytesPerSample <= got; offset += bytesPerSample, ++sampleIndex) {
            double value;
            if (isFloat) {
                float f;
                std::memcpy(&f, piece + offset, sizeof f);
                // A non-finite sample would turn every output sample of the convolution non-finite.
                value = std::isfinite(f) ? static_cast<double>(f) : 0.0;
            } else {
                // The cast to int16_t restores the sign: 0x8000 becomes -32768 and gives -1.0,
                // while 0x7FFF gives just under 1.0.
                value = static_cast<double>(static_cast<int16_t>(le16(piece + offset))) * (1.0 / 32768.0);
            }
            // Integer division finds the frame: in stereo, samples 6 and 7 both add to frame 3.
            sums[sampleIndex / channels] += value;
        }
        remaining -= got;
        if (got < want) break;
    }

    std::vector<float> mono(frames);
    for (size_t f = 0; f < frames; ++f) mono[f] = static_cast<float>(sums[f] / static_cast<double>(channels));
    return mono;
}

}  // namespace

std::shared_ptr<ImpulseResponse> loadImpulseResponseWav(const std::u16string& path, const char* displayPath,
                                                        double engineSampleRate) {
    // Appending a null pointer to a std::string is undefined, and the messages below append this
    // one.
    if (displayPath == nullptr) displayPath = "";

    bool pathOk = false;
    const std::filesystem::path fsPath = fileSystemPath(path, pathOk);
    std::ifstream in;
    if (pathOk) in.open(fsPath, std::ios::binary);
    if (!pathOk || !in.is_open()) {
        refuseWithPath("arquivo nao encontrado: ", displayPath);
        return nullptr;
    }

    unsigned char header[12];
    // Bytes 4 to 7 hold the RIFF size, which is not checked; the walk below relies on the chunk
    // headers instead.
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        refuseWithPath("arquivo nao e WAV valido: ", displayPath);
        return nullptr;
    }

    // The data chunk is only located here and read once its format is known, so a declared size
    // never sizes a buffer.
    WavFormat fmt;
    bool haveFormat = false;
    bool haveData = false;
    std::streamoff dataOffset = 0;
    uint32_t dataSize = 0;
    while (in.good()) {
        unsigned char chunk[8];
        if (!in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) break;
        const uint32_t size = le32(chunk + 4);
        // A format chunk shorter than 16 bytes falls through to the last branch and is skipped, as
        // if it were unknown.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char body[16];
            if (!in.read(reinterpret_cast<char*>(body), sizeof body)) break;
            fmt.audioFormat = static_cast<int16_t>(le16(body));
            fmt.channels = le16(body + 2);
            fmt.sampleRate = le32(body + 4);
            fmt.bitsPerSample = le16(body + 14);
            haveFormat = true;
            // Skips what an extended format chunk adds to the 16 bytes already read: 2 more for a
            // size of 18, 24 more for 40.
            in.seekg(static_cast<std::streamoff>(size) - 16, std::ios::cur);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The position is just past the chunk header. The data may come before the format, and
            // if there are several data chunks the last one counts.
            dataOffset = in.tellg();
            dataSize = size;
            haveData = dataOffset >= 0;
            // A declared size that reaches past the end does no harm to what was found: the next
            // header read fails and ends the walk.
            in.seekg(static_cast<std::streamoff>(size), std::ios::cur);
        } else {
            in.seekg(static_cast<std::streamoff>(size), std::ios::cur);
        }
        // RIFF pads chunks to an even length, and the pad byte is not part of the size. Without
        // this step, the header after an odd chunk would be read one byte early.
        if ((size & 1u) != 0) in.seekg(1, std::ios::cur);
    }

    if (!haveFormat || !haveData) {
        refuseWithPath("WAV sem chunk fmt/data: ", displayPath);
        return nullptr;
    }

    // The tag and the sample width must agree, since readMonoFrames picks its decoder from the tag
    // and its step from the width.
    const bool pcm16 = fmt.audioFormat == 1 && fmt.bitsPerSample == 16;
    const bool float32 = fmt.audioFormat == 3 && fmt.bitsPerSample == 32;
    if (fmt.channels == 0 || (!pcm16 && !float32)) {
        std::string line = kRefused;
        line += "formato nao suportado: audioFormat=";
        appendNumber(line, static_cast<int>(fmt.audioFormat));
        line += " bits=";
        appendNumber(line, static_cast<int>(fmt.bitsPerSample));
        line += " channels=";
        appendNumber(line, static_cast<int>(fmt.channels));
        line += "; use PCM 16-bit ou float 32-bit)";
        printLine(line);
        return nullptr;
    }

    // A 32-bit integer converts to double exactly, so this comparison has no rounding of its own;
    // an engine rate with a fraction is refused.
    if (static_cast<double>(fmt.sampleRate) != engineSampleRate) {
        std::string line = kRefused;
        line += "sample rate do WAV=";
        appendNumber(line, fmt.sampleRate);
        line += " nao bate com o engine=";
        appendFixed0(line, engineSampleRate);
        line += "; sem resample)";
        printLine(line);
        return nullptr;
    }

    const size_t frameBytes = static_cast<size_t>(fmt.bitsPerSample / 8u) * fmt.channels;
    // The format check leaves at least one channel and 2 or 4 bytes per sample, so this mainly
    // catches data shorter than one frame.
    if (frameBytes == 0 || dataSize < frameBytes) {
        refuseWithPath("WAV sem amostras validas: ", displayPath);
        return nullptr;
    }

    // Whole frames only: 10 bytes of 16-bit stereo make 2 frames and the last 2 bytes are dropped.
    // The limit applies to the declared length and is tested before memory is taken for the
    // samples.
    const size_t frames = dataSize / frameBytes;
    if (frames > kMaxImpulseResponseFrames) {
        std::string line = kRefused;
        line += "IR longa demais: ";
        appendNumber(line, frames);
        line += " amostras, maximo suportado ";
        appendNumber(line, kMaxImpulseResponseFrames);
        line += ')';
        printLine(line);
        return nullptr;
    }

    std::vector<float> samples = readMonoFrames(in, dataOffset, frames, fmt);

    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    // Only lowers the level: a peak of 2.0 halves the samples, while a quiet response keeps its
    // level.
    if (peak > 1.0f) {
        const float scale = 1.0f / peak;
        for (float& s : samples) s *= scale;
    }

    auto ir = std::make_shared<ImpulseResponse>();
    ir->samples = std::move(samples);
    ir->sampleRate = static_cast<float>(fmt.sampleRate);

    std::string line = "TAVRIX CAB: IR loaded (path=";
    line += displayPath;
    line += " sampleRate=";
    appendNumber(line, fmt.sampleRate);
    line += " channels=";
    appendNumber(line, static_cast<int>(fmt.channels));
    line += " samples=";
    appendNumber(line, frames);
    line += ')';
    printLine(line);
    return ir;
}

}  // namespace tavrix::dsp::nodes
