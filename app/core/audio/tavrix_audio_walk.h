// The app's own walk over a music file's header, before libsndfile reads it. libsndfile trusts the
// sizes a file states: a LIST entry of a WAV stating about 4 GB kept it spinning on a 74-byte file
// for good. The walk checks every chunk, entry, block, page and tag size libsndfile relies on
// against the bytes there are, for the containers the songs take, and what libsndfile reads to the
// file's end (a copy cut short, a pipe's sizes, a tag after the sound) it takes; whatever else the
// file is, libsndfile is not asked.
// Plain C++ without Qt, so the programs beside the app share it. [any thread, one walk at a time]
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// Where the walk reads.
class TavrixAudioBytes {
public:
    virtual ~TavrixAudioBytes() = default;
    virtual std::uint64_t size() const = 0;
    // Exactly `n` bytes at `offset`, which the walk has checked lie inside; false when they cannot
    // be read.
    virtual bool read(std::uint64_t offset, unsigned char* out, std::size_t n) = 0;
};

enum class TavrixAudioContainer { none, wav, rf64, aiff, flac, ogg, mpeg };

struct TavrixAudioWalk {
    enum class Verdict {
        accepted,    // one of the containers, as libsndfile reads it whole
        damaged,     // one of the containers, with a size stating more than there is where libsndfile needs it
        notAudio,    // none of the containers
        unreadable,  // the bytes could not be read
    };
    Verdict verdict = Verdict::notAudio;
    TavrixAudioContainer container = TavrixAudioContainer::none;
    std::string problem;  // damaged or unreadable: what, in the app's words (Portuguese)
    std::uint64_t length = 0;  // the bytes walked
    // A size the file states as 0 over sound that runs on to its end (a recorder cut off before it
    // wrote its sizes), and what it must say for libsndfile to read that sound, as players do.
    struct SizeFix {
        std::uint64_t at = 0;  // the size field's first byte
        int width = 4;         // 4, or 8 in an RF64 file's ds64 chunk
        bool bigEndian = false;
        std::uint64_t value = 0;
    };
    std::optional<SizeFix> sizeFix;  // accepted files only

    bool accepted() const { return verdict == Verdict::accepted; }
    // Why libsndfile is not asked, as the places that refuse say it; empty when accepted.
    std::string refusal() const;
};

// RIFF and RIFX WAVE, RF64, AIFF and AIFC, FLAC, Ogg, and MPEG audio, each also behind ID3v2 tags.
TavrixAudioWalk tavrixWalkAudio(TavrixAudioBytes& bytes);
TavrixAudioWalk tavrixWalkAudio(std::string_view bytes);
// Over an open descriptor, its length as it stands; reads with pread, so the descriptor's offset
// stays where it was (libsndfile, given the descriptor next, takes that offset for the file's start).
TavrixAudioWalk tavrixWalkAudioDescriptor(int fd);

// One chunk of a RIFF WAVE file as its head states it.
struct TavrixRiffChunk {
    char id[4] = {};
    std::uint64_t at = 0;    // its content's first byte, just past the 8-byte head
    std::uint64_t size = 0;  // as stated, which may run past the file's end
    bool is(const char* tag) const { return std::memcmp(id, tag, 4) == 0; }
};
using TavrixRiffChunkVisit = std::function<bool(const TavrixRiffChunk&)>;

// The same walk for the WAV readers beside the songs, which decide for themselves what a chunk
// means and which damage they still read: the chunks after the 12-byte head, in order, each whose
// head lies inside the file, up to and including the first that states more bytes than the file
// has, or until `visit` answers false. Whether the head says RIFF/WAVE is the caller's to check.
// Throws std::runtime_error when the bytes cannot be read (a source's own error passes through).
void tavrixWalkRiffChunks(TavrixAudioBytes& bytes, const TavrixRiffChunkVisit& visit);
void tavrixWalkRiffChunks(std::string_view bytes, const TavrixRiffChunkVisit& visit);

}  // namespace tavrix
