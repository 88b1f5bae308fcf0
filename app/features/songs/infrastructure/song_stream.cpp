#include "features/songs/infrastructure/song_stream.h"

#include "features/songs/infrastructure/song_resampler.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace tavrix {
namespace {

// The chunks one `fill` reads at most before the next stream's turn.
constexpr int kChunksPerFill = 8;

const char* const kSongFileChanged = "o arquivo mudou desde que a música foi aberta";

}  // namespace

SongVoiceStream::SongVoiceStream(std::shared_ptr<const StreamedAudioSource> source)
    : source_(std::move(source)), channels_(std::max(source_->channels, 1)) {
    if (source_->headIsWhole) return;  // everything it plays is in the head
    ring_.resize(static_cast<size_t>(kRingFrames * channels_));
    chunk_.resize(static_cast<size_t>(kChunkFrames * channels_));
}

SongVoiceStream::~SongVoiceStream() = default;

bool SongVoiceStream::saturated() const {
    if (source_->headIsWhole || failed_.load(std::memory_order_acquire)) return true;
    const auto waiting = static_cast<long long>(written_.load(std::memory_order_acquire) - taken_.load(std::memory_order_acquire));
    return kRingFrames - waiting < kChunkFrames;
}

bool SongVoiceStream::fill() {
    if (source_->headIsWhole || failed_.load(std::memory_order_relaxed)) return false;
    const long long head = source_->headFrames();
    bool progressed = false;
    try {
        for (int chunk = 0; chunk < kChunksPerFill; ++chunk) {
            const std::uint64_t written = written_.load(std::memory_order_relaxed);
            const auto waiting = static_cast<long long>(written - taken_.load(std::memory_order_acquire));
            if (kRingFrames - waiting < kChunkFrames) break;
            if (!reader_) {
                reader_ = std::make_unique<AudioSourceReader>(source_->path, kSongSincTargetRate);
                passPosition_ = 0;
                // Replaced since the song was opened (a stereo file over a mono one, another rate or
                // length): its frames would not fit the ring nor continue the head, so the voice ends.
                if (reader_->fileShape() != source_->shape || reader_->channels() != channels_) {
                    reader_.reset();
                    fail(QString::fromUtf8(kSongFileChanged));
                    break;
                }
            }
            const long long got = reader_->read(chunk_.data(), kChunkFrames);
            progressed = true;
            if (got == 0) {
                // The end of a pass. A first pass that ends before the length the file stated when
                // the song was opened, or a later one that ends elsewhere than the first, was
                // changed under the voice: what it plays stops where the first pass ended.
                const long long known = passLength_.load(std::memory_order_relaxed);
                const bool cutShort = known < 0 && source_->framesAreStated && passPosition_ < source_->frames;
                if (passPosition_ <= head || cutShort || (known >= 0 && known != passPosition_)) {
                    fail(QString::fromUtf8(kSongFileChanged));
                    break;
                }
                if (known < 0) passLength_.store(passPosition_, std::memory_order_release);
                reader_.reset();
                continue;
            }
            const long long skip = std::clamp(head - passPosition_, 0LL, got);
            passPosition_ += got;
            std::uint64_t at = written;
            for (long long i = skip; i < got; ++i, ++at) {
                const float* from = chunk_.data() + i * channels_;
                std::copy_n(from, channels_, ring_.data() + static_cast<long long>(at % kRingFrames) * channels_);
            }
            written_.store(at, std::memory_order_release);
        }
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    }
    return progressed;
}

void SongVoiceStream::fail(QString why) {
    failure_ = std::move(why);
    failed_.store(true, std::memory_order_release);
}

long long SongVoiceStream::available() const {
    return static_cast<long long>(written_.load(std::memory_order_acquire) - taken_.load(std::memory_order_relaxed));
}

const float* SongVoiceStream::frameAt(long long offset) const {
    const std::uint64_t at = taken_.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(offset);
    return ring_.data() + static_cast<long long>(at % kRingFrames) * channels_;
}

void SongVoiceStream::consume(long long frames) {
    if (frames > 0) taken_.store(taken_.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(frames), std::memory_order_release);
}

SongStreamFiller::~SongStreamFiller() { stopThread(); }

void SongStreamFiller::add(std::shared_ptr<SongVoiceStream> stream) {
    {
        const std::lock_guard lock(mutex_);
        streams_.push_back(std::move(stream));
        if (!thread_.joinable()) {
            quit_ = false;
            thread_ = std::thread([this] { run(); });
        }
    }
    wake_.notify_one();
}

void SongStreamFiller::remove(const SongVoiceStream* stream) {
    std::shared_ptr<SongVoiceStream> gone;  // freed outside the lock
    const std::lock_guard lock(mutex_);
    const auto found = std::find_if(streams_.begin(), streams_.end(), [stream](const auto& s) { return s.get() == stream; });
    if (found == streams_.end()) return;
    gone = std::move(*found);
    streams_.erase(found);
}

void SongStreamFiller::removeAll() { stopThread(); }

void SongStreamFiller::waitUntilSaturated() {
    std::unique_lock lock(mutex_);
    poked_ = true;  // a filler resting between its looks looks now
    wake_.notify_one();
    filled_.wait(lock, [this] {
        return std::all_of(streams_.begin(), streams_.end(), [](const auto& s) { return s->saturated(); });
    });
}

void SongStreamFiller::stopThread() {
    std::vector<std::shared_ptr<SongVoiceStream>> gone;
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        gone.swap(streams_);
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    filled_.notify_all();
}

void SongStreamFiller::run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        poked_ = false;
        std::vector<std::shared_ptr<SongVoiceStream>> turn = streams_;
        lock.unlock();
        bool progressed = false;
        for (const auto& stream : turn) progressed = stream->fill() || progressed;
        turn.clear();
        lock.lock();
        filled_.notify_all();
        if (progressed || quit_) continue;
        // Rings drain at the play rate: a look every few tens of milliseconds keeps them full.
        const std::size_t count = streams_.size();
        if (count == 0)
            wake_.wait(lock, [this] { return quit_ || !streams_.empty(); });
        else
            wake_.wait_for(lock, std::chrono::milliseconds(20), [this, count] { return quit_ || poked_ || streams_.size() > count; });
    }
}

}  // namespace tavrix
