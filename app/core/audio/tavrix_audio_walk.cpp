#include "core/audio/tavrix_audio_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrix {
namespace {

using AudioWalkVerdict = TavrixAudioWalk::Verdict;

// A walk ends early by throwing its answer.
struct AudioWalkAnswer {
    TavrixAudioWalk walk;
};

std::uint32_t audioWalkLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t audioWalkBe32(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
std::uint64_t audioWalkLe64(const unsigned char* p) {
    return static_cast<std::uint64_t>(audioWalkLe32(p)) | (static_cast<std::uint64_t>(audioWalkLe32(p + 4)) << 32);
}

bool audioWalkIs(const unsigned char* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

bool audioWalkPrintable(const unsigned char* id) {
    return std::all_of(id, id + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

// The INFO entries libsndfile reads as texts.
bool audioWalkInfoText(const unsigned char* id) {
    static const char* const kTexts[] = {"ISFT", "ICOP", "IARL", "IART", "ICMT", "ICRD", "IENG",
                                         "IGNR", "INAM", "IPRD", "ISBJ", "ISRC", "IAUT", "ITRK"};
    return std::any_of(std::begin(kTexts), std::end(kTexts), [id](const char* t) { return std::memcmp(id, t, 4) == 0; });
}

// A chunk's name as the messages quote it; what cannot be printed shows as "?".
std::string audioWalkName(const unsigned char* id) {
    std::string name = "\"";
    for (int i = 0; i < 4; ++i) name += id[i] >= 0x20 && id[i] < 0x7F ? static_cast<char>(id[i]) : '?';
    return name + "\"";
}

// An MPEG audio frame header: the sync, and no reserved version, layer, bit rate or sample rate.
bool audioWalkMpegHeader(const unsigned char* h) {
    return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && ((h[1] >> 3) & 3) != 1 && ((h[1] >> 1) & 3) != 0 && (h[2] >> 4) != 15 &&
           ((h[2] >> 2) & 3) != 3;
}

class AudioWalker {
public:
    explicit AudioWalker(TavrixAudioBytes& bytes) : bytes_(bytes), length_(bytes.size()) {}

    // The chunks of a RIFF WAVE file after its head, each as it states itself, up to the first that
    // runs past the end. Throws std::runtime_error when the bytes cannot be read.
    void riffChunks(const TavrixRiffChunkVisit& visit) {
        try {
            chunksFrom(12, false, [&](const unsigned char* head, std::uint64_t pos, std::uint64_t& size) {
                TavrixRiffChunk chunk;
                std::memcpy(chunk.id, head, 4);
                chunk.at = pos + 8;
                chunk.size = size;
                return visit(chunk) && fits(chunk.at, size);
            });
        } catch (const AudioWalkAnswer& answer) {
            throw std::runtime_error(answer.walk.problem);
        }
    }

    TavrixAudioWalk run() {
        TavrixAudioWalk walk;
        try {
            walk.container = walkFrom(0);
            walk.verdict = walk.container == TavrixAudioContainer::none ? AudioWalkVerdict::notAudio : AudioWalkVerdict::accepted;
            walk.sizeFix = sizeFix_;
        } catch (const AudioWalkAnswer& answer) {
            walk = answer.walk;
        }
        walk.length = length_;
        return walk;
    }

private:
    static constexpr std::uint64_t kWindow = 1 << 16;

    // Through a window of the file, so that walks over many small headers (LIST entries, Ogg pages,
    // a run of zeros) cost few reads.
    void read(std::uint64_t offset, unsigned char* out, std::size_t n) {
        if (n == 0) return;
        if (offset < windowAt_ || offset + n > windowAt_ + window_.size()) {
            window_.resize(static_cast<std::size_t>(std::max<std::uint64_t>(n, std::min(kWindow, length_ - offset))));
            windowAt_ = offset;
            errno = 0;
            if (!bytes_.read(offset, window_.data(), window_.size())) {
                window_.clear();
                stop(AudioWalkVerdict::unreadable, std::strerror(errno != 0 ? errno : EIO));  // 0: the file got shorter
            }
        }
        std::memcpy(out, window_.data() + (offset - windowAt_), n);
    }

    bool fits(std::uint64_t at, std::uint64_t n) const { return at <= length_ && n <= length_ - at; }

    [[noreturn]] void stop(AudioWalkVerdict verdict, std::string problem) const {
        TavrixAudioWalk walk;
        walk.verdict = verdict;
        walk.problem = std::move(problem);
        throw AudioWalkAnswer{walk};
    }
    [[noreturn]] void damaged(std::string problem) const { stop(AudioWalkVerdict::damaged, std::move(problem)); }
    [[noreturn]] void chunkTooLong(const unsigned char* id) const {
        damaged("o bloco " + audioWalkName(id) + " diz ter mais bytes do que o arquivo tem");
    }

    bool zerosFrom(std::uint64_t at) {
        unsigned char block[4096];
        while (at < length_) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, length_ - at));
            read(at, block, n);
            if (std::any_of(block, block + n, [](unsigned char b) { return b != 0; })) return false;
            at += n;
        }
        return true;
    }

    // Where a chunk list ends before its sound data, as libsndfile ends it too: nothing, a few
    // bytes, zeros, or an ID3v1 tag.
    bool tailAt(std::uint64_t at) {
        if (length_ - at < 8) return true;
        unsigned char tag[3];
        read(at, tag, 3);
        return (length_ - at == 128 && std::memcmp(tag, "TAG", 3) == 0) || zerosFrom(at);
    }

    TavrixAudioContainer walkFrom(std::uint64_t at) {
        for (;;) {  // ID3v2 tags in front, as libsndfile skips them
            unsigned char head[12] = {};
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, length_ - at));
            read(at, head, n);
            if (n >= 3 && std::memcmp(head, "ID3", 3) == 0) {
                if (n < 10) damaged("a etiqueta ID3 está cortada pelo fim do arquivo");
                std::uint64_t size = 0;
                for (int i = 6; i < 10; ++i) size = (size << 7) | (head[i] & 0x7F);
                size += (head[5] & 0x10) ? 20 : 10;  // the header, and a footer when flagged
                if (!fits(at, size)) damaged("a etiqueta ID3 diz ter mais bytes do que o arquivo tem");
                at += size;
                continue;
            }
            if (n == 12 && audioWalkIs(head + 8, "WAVE") &&
                (audioWalkIs(head, "RIFF") || audioWalkIs(head, "RIFX") || audioWalkIs(head, "RF64"))) {
                walkRiff(at, head);
                return audioWalkIs(head, "RF64") ? TavrixAudioContainer::rf64 : TavrixAudioContainer::wav;
            }
            if (n == 12 && audioWalkIs(head, "FORM") && (audioWalkIs(head + 8, "AIFF") || audioWalkIs(head + 8, "AIFC"))) {
                walkAiff(at, head);
                return TavrixAudioContainer::aiff;
            }
            if (n >= 4 && audioWalkIs(head, "fLaC")) {
                walkFlac(at + 4);
                return TavrixAudioContainer::flac;
            }
            if (n >= 4 && audioWalkIs(head, "OggS")) {
                walkOgg(at);
                return TavrixAudioContainer::ogg;
            }
            return mpegAt(at) ? TavrixAudioContainer::mpeg : TavrixAudioContainer::none;
        }
    }

    // The chunks from `pos` on whose heads lie inside the file, one after another as their sizes
    // say. `visit` sees each head, its place and its size, and answers whether to go on.
    template <typename Visit>
    void chunksFrom(std::uint64_t pos, bool big, Visit&& visit) {
        while (pos <= length_ && length_ - pos >= 8) {
            unsigned char head[8];
            read(pos, head, sizeof head);
            std::uint64_t size = big ? audioWalkBe32(head + 4) : audioWalkLe32(head + 4);
            if (!visit(static_cast<const unsigned char*>(head), pos, size)) return;
            pos += 8 + size + (size & 1);
        }
    }

    // RIFF, RIFX (the same, big-endian) and RF64, whose 64-bit sizes stand in its ds64 chunk. Up to
    // the data chunk every size must lie inside the file, as libsndfile needs all of it; what follows
    // the data chunk, inside the RIFF chunk or after it (an APEv2 tag, a text trailer), is walked the
    // way libsndfile's parser walks it, and refused only where it would hold that parser.
    void walkRiff(std::uint64_t at, const unsigned char* head) {
        const bool big = audioWalkIs(head, "RIFX");
        const bool rf64 = audioWalkIs(head, "RF64");
        const auto size32 = [big](const unsigned char* p) { return big ? audioWalkBe32(p) : audioWalkLe32(p); };
        const std::uint32_t riff = size32(head + 4);
        // A file copied in part, or written to a pipe, states more than it holds; taken when nothing
        // else is wrong, and named as the first size past the end when something is.
        bool riffTooLong = !(rf64 && riff == 0xFFFFFFFF) && !fits(at + 8, riff);
        std::uint64_t dataSize64 = 0, ds64At = 0;
        bool haveDs64 = false, haveFmt = false, haveData = false;
        std::uint64_t pos = at + 12;
        try {
            while (pos <= length_ && length_ - pos >= 8) {
                if (!haveData && tailAt(pos)) return;
                unsigned char chunk[8];
                read(pos, chunk, sizeof chunk);
                std::uint64_t size = size32(chunk + 4);
                if (haveData) {
                    if (audioWalkLe32(chunk) == 0) return;  // libsndfile stops at a zero marker
                    if (length_ - pos == 128 && std::memcmp(chunk, "TAG", 3) == 0) return;  // and at an ID3v1 tag
                }
                if (!audioWalkPrintable(chunk)) {
                    if (!haveData) damaged("bytes que não formam um bloco depois do cabeçalho");
                    // libsndfile steps 5 bytes on from a marker that ends off a 4-byte boundary, and
                    // stops at one that ends on it.
                    if (((pos - at + 8) & 3) == 0) return;
                    pos += 5;
                    continue;
                }
                if (rf64 && audioWalkIs(chunk, "ds64") && size >= 24 && fits(pos + 8, size)) {
                    ds64At = pos + 8;
                    unsigned char ds64[16];
                    read(pos + 8, ds64, sizeof ds64);
                    if (riff == 0xFFFFFFFF && !fits(at + 8, audioWalkLe64(ds64))) riffTooLong = true;
                    dataSize64 = audioWalkLe64(ds64 + 8);
                    haveDs64 = true;
                }
                if (!rf64 && audioWalkIs(chunk, "fmt ") && haveFmt) {
                    pos += 8 + (size & 1);  // libsndfile reads a second format chunk's content as chunks
                    continue;
                }
                haveFmt = haveFmt || audioWalkIs(chunk, "fmt ");
                if (audioWalkIs(chunk, "data")) {
                    // An RF64 file's sound is as long as its ds64 chunk says, whatever the data
                    // chunk's own size; libsndfile seeks past it by that length taken as signed.
                    // Below the file's start that seek fails, and it reads the sound as chunks;
                    // inside the file it would read the chunks before it again.
                    const bool sizeInDs64 = rf64 && haveDs64;
                    if (sizeInDs64 && dataSize64 >= (std::uint64_t(1) << 63)) {
                        if (dataSize64 >= ~(pos + 8)) chunkTooLong(chunk);
                        haveData = true;
                        pos += 8;
                        continue;
                    }
                    if (rf64) size = haveDs64 ? dataSize64 : size == 0xFFFFFFFF ? 0 : size;
                    haveData = true;
                    // A recorder cut off before it wrote its sizes leaves 0 over the sound that
                    // follows; libsndfile would read no frames of it, so it is told the sound's size.
                    if (size == 0 && soundFollows(pos + 8, big)) {
                        TavrixAudioWalk::SizeFix fix;
                        fix.at = sizeInDs64 ? ds64At + 8 : pos + 4;
                        fix.width = sizeInDs64 ? 8 : 4;
                        fix.bigEndian = big;
                        fix.value = std::min<std::uint64_t>(length_ - (pos + 8), sizeInDs64 ? UINT64_MAX : 0xFFFFFFFF);
                        sizeFix_ = fix;
                        return;
                    }
                    // Stating more than there is (a pipe's size, a copy cut short), libsndfile reads
                    // to the file's end; stating none, it reads no frames and walks on right after.
                    if (!fits(pos + 8, size)) return;
                    pos += 8 + size + (size & 1);
                    continue;
                }
                const bool list = audioWalkIs(chunk, "LIST"), info = audioWalkIs(chunk, "INFO");
                if (!fits(pos + 8, size)) {
                    if (!haveData) chunkTooLong(chunk);
                    // libsndfile skips it, past the end, and stops; a LIST it reads only up to the end.
                    if (!list && !info) return;
                }
                if (list || info) {
                    pos = walkList(chunk, pos + 8, size, big);
                    continue;
                }
                pos += 8 + size + (size & 1);
            }
        } catch (const AudioWalkAnswer& answer) {
            if (riffTooLong && answer.walk.verdict == AudioWalkVerdict::damaged) chunkTooLong(head);
            throw;
        }
    }

    // Whether what starts at `at`, right after a data chunk stating no bytes, is sound rather than
    // the next chunk: anything but a chunk head whose size lies inside the file.
    bool soundFollows(std::uint64_t at, bool big) {
        if (at >= length_) return false;
        if (length_ - at < 8) return true;
        unsigned char head[8];
        read(at, head, sizeof head);
        return !audioWalkPrintable(head) || !fits(at + 8, big ? audioWalkBe32(head + 4) : audioWalkLe32(head + 4));
    }

    // A LIST or INFO chunk read as libsndfile reads it, which answers where that reading ends: the
    // chunk walk goes on from there, as libsndfile's does. It reads on while it has read less than
    // the chunk states, taking every 4 bytes as an entry's name: INFO and adtl as names without a
    // size (so a list's usual type), any other with a size after it. An entry stating more than the
    // chunk has is refused, as one stating about 4 GB made it loop for good. It counts in 32 bits,
    // so a size that wraps that count sends it back over what it read: refused too.
    std::uint64_t walkList(const unsigned char* id, std::uint64_t start, std::uint64_t size, bool big) {
        if (size <= 8) return start + size;  // libsndfile reads a name and jumps to the end
        const std::uint32_t stated = std::uint32_t(fits(start, size) ? size : length_ - start);
        const auto tooLong = [&](const unsigned char* entry) {
            damaged("a entrada " + audioWalkName(entry) + " do bloco " + audioWalkName(id) +
                    " diz ter mais bytes do que o bloco tem");
        };
        std::uint64_t done = 0;  // what libsndfile has read of the chunk
        // Where it ends when it gives the rest of the chunk up.
        const auto skipped = [&] { return start + std::max<std::uint64_t>(done, stated); };
        while (done < stated) {
            const std::uint64_t at = start + done;
            if (!fits(at, 4)) return at;
            unsigned char entry[12] = {};
            read(at, entry, static_cast<std::size_t>(std::min<std::uint64_t>(12, length_ - at)));
            done += 4;
            if (audioWalkLe32(entry) == 0) return skipped();  // taken as the chunk's padding
            if (audioWalkIs(entry, "INFO") || audioWalkIs(entry, "adtl")) continue;
            if (audioWalkIs(entry, "data")) return at;  // it backs out, and the chunk walk finds the sound
            if (audioWalkIs(entry, "exif")) return skipped();
            if (!fits(at, 8)) return at + 4;
            const std::uint32_t length = big ? audioWalkBe32(entry + 4) : audioWalkLe32(entry + 4);
            done += 4;
            if (done <= stated && length > stated - done) tooLong(entry);
            if (audioWalkIs(entry, "DISP") || audioWalkIs(entry, "note") || audioWalkIs(entry, "ltxt")) return skipped();
            const bool label = audioWalkIs(entry, "labl");
            if (label || audioWalkInfoText(entry)) {
                // A text it reads into its own buffer of 2048 bytes, or gives the rest up for.
                std::uint32_t text = length;
                if (label) {
                    done += 4;  // the cue point's number
                    text -= 4;
                }
                text += text & 1;
                if ((label && text < 1) || text >= 2048 || text >= stated) return skipped();
                done += text;
                continue;
            }
            const std::uint64_t counted = done + ((std::uint64_t(length) + (length & 1)) & 0xFFFFFFFF);
            if ((counted & 0xFFFFFFFF) > stated) return start + stated + 4;  // it jumps just past the end
            if (counted > 0xFFFFFFFF) tooLong(entry);
            done = counted;
        }
        return start + done;
    }

    // FORM, then chunks; as for RIFF, every size up to the sound data must lie inside the file, and
    // after it libsndfile stops where a chunk runs past the end.
    void walkAiff(std::uint64_t at, const unsigned char* head) {
        const bool formTooLong = !fits(at + 8, audioWalkBe32(head + 4));
        bool haveSound = false;
        try {
            for (std::uint64_t pos = at + 12; pos <= length_ && length_ - pos >= 8;) {
                if (!haveSound && tailAt(pos)) return;
                unsigned char chunk[8];
                read(pos, chunk, sizeof chunk);
                if (!audioWalkPrintable(chunk)) {
                    if (!haveSound) damaged("bytes que não formam um bloco depois do cabeçalho");
                    // libsndfile steps a byte on from a marker that ends off a 4-byte boundary.
                    if (((pos - at + 4) & 3) == 0) return;
                    pos += 1;
                    continue;
                }
                const std::uint64_t size = audioWalkBe32(chunk + 4);
                if (audioWalkIs(chunk, "SSND")) {
                    haveSound = true;
                    // Stating less than its own 8-byte head or more than there is, the sound is
                    // read to the file's end.
                    if (size < 8 || !fits(pos + 8, size)) return;
                } else if (!fits(pos + 8, size)) {
                    if (!haveSound) chunkTooLong(chunk);
                    return;
                }
                pos += 8 + size + (size & 1);
            }
        } catch (const AudioWalkAnswer& answer) {
            if (formTooLong && answer.walk.verdict == AudioWalkVerdict::damaged) chunkTooLong(head);
            throw;
        }
    }

    // The metadata blocks up to the last; the comments of a Vorbis comment block, which libFLAC
    // reads for libsndfile, each inside the block.
    void walkFlac(std::uint64_t pos) {
        for (;;) {
            unsigned char block[4];
            if (!fits(pos, 4)) damaged("o arquivo acaba no meio dos metadados FLAC");
            read(pos, block, sizeof block);
            const int type = block[0] & 0x7F;
            const std::uint64_t size = (static_cast<std::uint64_t>(block[1]) << 16) | (block[2] << 8) | block[3];
            if (type == 127) damaged("um bloco de metadados FLAC de tipo inválido");
            if (!fits(pos + 4, size)) damaged("um bloco de metadados FLAC diz ter mais bytes do que o arquivo tem");
            if (type == 4) walkVorbisComments(pos + 4, size);
            pos += 4 + size;
            if (block[0] & 0x80) return;
        }
    }

    void walkVorbisComments(std::uint64_t pos, std::uint64_t size) {
        const std::uint64_t end = pos + size;
        const auto field = [&](std::uint64_t& at) {
            unsigned char le[4];
            if (end - at < 4) damaged("um comentário FLAC passa do fim do seu bloco");
            read(at, le, sizeof le);
            at += 4;
            return static_cast<std::uint64_t>(audioWalkLe32(le));
        };
        const auto text = [&](std::uint64_t& at) {
            const std::uint64_t length = field(at);
            if (length > end - at) damaged("um comentário FLAC passa do fim do seu bloco");
            at += length;
        };
        text(pos);  // the vendor
        for (std::uint64_t count = field(pos); count > 0; --count) text(pos);
    }

    // Pages one after another; what follows the last whole page and is no page is left to libogg,
    // which looks for pages in it, each of them bounded by its own header.
    void walkOgg(std::uint64_t pos) {
        while (pos < length_) {
            unsigned char page[27];
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof page, length_ - pos));
            read(pos, page, n);
            if (n < 4 ? std::memcmp(page, "OggS", n) != 0 : !audioWalkIs(page, "OggS")) return;
            if (n < sizeof page || !fits(pos + 27, page[26])) damaged("o arquivo acaba no meio de uma página Ogg");
            unsigned char lacing[255];
            read(pos + 27, lacing, page[26]);
            std::uint64_t body = 0;
            for (int i = 0; i < page[26]; ++i) body += lacing[i];
            if (!fits(pos + 27 + page[26], body)) damaged("uma página Ogg diz ter mais bytes do que o arquivo tem");
            pos += 27 + page[26] + body;
        }
    }

    // A frame header right there, as libsndfile looks for one when the file is nothing else.
    bool mpegAt(std::uint64_t pos) {
        if (!fits(pos, 4)) return false;
        unsigned char header[4];
        read(pos, header, sizeof header);
        return audioWalkMpegHeader(header);
    }

    TavrixAudioBytes& bytes_;
    std::uint64_t length_;
    std::vector<unsigned char> window_;
    std::uint64_t windowAt_ = 0;
    std::optional<TavrixAudioWalk::SizeFix> sizeFix_;
};

class AudioWalkMemory final : public TavrixAudioBytes {
public:
    explicit AudioWalkMemory(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, unsigned char* out, std::size_t n) override {
        std::memcpy(out, bytes_.data() + offset, n);
        return true;
    }

private:
    std::string_view bytes_;
};

class AudioWalkDescriptor final : public TavrixAudioBytes {
public:
    AudioWalkDescriptor(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, unsigned char* out, std::size_t n) override {
#if defined(_WIN32)
        const __int64 was = _lseeki64(fd_, 0, SEEK_CUR);
        bool ok = _lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) >= 0;
        while (ok && n > 0) {
            const int got = _read(fd_, out, static_cast<unsigned>(std::min<std::size_t>(n, 1 << 20)));
            ok = got > 0;
            if (ok) {
                out += got;
                n -= static_cast<std::size_t>(got);
            }
        }
        _lseeki64(fd_, was, SEEK_SET);
        return ok;
#else
        while (n > 0) {
            const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            offset += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
#endif
    }

private:
    int fd_;
    std::uint64_t size_;
};

}  // namespace

std::string TavrixAudioWalk::refusal() const {
    switch (verdict) {
        case Verdict::accepted: return {};
        case Verdict::damaged: return "o arquivo de áudio está danificado: " + problem;
        case Verdict::notAudio: return "não é um arquivo de áudio WAV, AIFF, FLAC, Ogg ou MP3";
        case Verdict::unreadable: return problem;
    }
    return problem;
}

TavrixAudioWalk tavrixWalkAudio(TavrixAudioBytes& bytes) { return AudioWalker(bytes).run(); }

TavrixAudioWalk tavrixWalkAudio(std::string_view bytes) {
    AudioWalkMemory memory(bytes);
    return tavrixWalkAudio(memory);
}

void tavrixWalkRiffChunks(TavrixAudioBytes& bytes, const TavrixRiffChunkVisit& visit) { AudioWalker(bytes).riffChunks(visit); }

void tavrixWalkRiffChunks(std::string_view bytes, const TavrixRiffChunkVisit& visit) {
    AudioWalkMemory memory(bytes);
    tavrixWalkRiffChunks(memory, visit);
}

TavrixAudioWalk tavrixWalkAudioDescriptor(int fd) {
#if defined(_WIN32)
    struct _stat64 info {};
    const bool known = _fstat64(fd, &info) == 0;
#else
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
#endif
    if (!known) {
        TavrixAudioWalk walk;
        walk.verdict = TavrixAudioWalk::Verdict::unreadable;
        walk.problem = std::strerror(errno);
        return walk;
    }
    AudioWalkDescriptor descriptor(fd, static_cast<std::uint64_t>(std::max<decltype(info.st_size)>(info.st_size, 0)));
    return tavrixWalkAudio(descriptor);
}

}  // namespace tavrix
