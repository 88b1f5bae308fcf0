#pragma once

#include "features/songs/infrastructure/audio_source_decoder.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrix {

// What one voice plays after its source's head: the song decoded ahead of the play position into a
// ring of a few seconds, so that memory holds the same whatever the song's length. The ring holds,
// for one pass over the song after another, the frames past the head: a voice that loops finds the
// next pass waiting. One thread fills it, the audio thread takes from it.
class SongVoiceStream {
public:
    static constexpr long long kRingFrames = 4 * 48000;
    static constexpr long long kChunkFrames = 4096;

    explicit SongVoiceStream(std::shared_ptr<const StreamedAudioSource> source);
    ~SongVoiceStream();
    SongVoiceStream(const SongVoiceStream&) = delete;
    SongVoiceStream& operator=(const SongVoiceStream&) = delete;

    const StreamedAudioSource& source() const { return *source_; }

    // Decodes ahead until the ring is full (at most a few chunks a call, so that one long song does
    // not keep the others waiting). True when it added frames. [filling thread]
    bool fill();
    // Nothing more to fill for now: the ring is full, the song lies whole in its head, or reading
    // it failed. [any thread]
    bool saturated() const;

    // [audio thread] The song's exact length once the first pass reached its end, else -1. Read it
    // after `available`: a frame of a later pass is published only after the length.
    long long passLength() const { return passLength_.load(std::memory_order_acquire); }
    // Frames waiting in the ring.
    long long available() const;
    // The frame `offset` frames past the next one to take (offset < available()).
    const float* frameAt(long long offset) const;
    void consume(long long frames);
    // Reading failed, or the file changed under the voice: nothing more will come.
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Why, once `failed`; empty before. [control thread]
    QString failure() const { return failed() ? failure_ : QString(); }

private:
    std::shared_ptr<const StreamedAudioSource> source_;
    int channels_;
    std::vector<float> ring_;
    std::atomic<std::uint64_t> written_{0};  // frames, by the filling thread
    std::atomic<std::uint64_t> taken_{0};    // frames, by the audio thread
    std::atomic<long long> passLength_{-1};
    std::atomic<bool> failed_{false};
    QString failure_;  // written once, before `failed_` is set

    // Filling thread only.
    std::unique_ptr<AudioSourceReader> reader_;
    long long passPosition_ = 0;  // frames the reader gave in this pass, the head's included
    std::vector<float> chunk_;

    void fail(QString why);  // [filling thread]
};

// The thread that keeps every playing voice's ring filled. It runs while a stream is registered.
// [control thread: add, remove, waitUntilSaturated]
class SongStreamFiller {
public:
    SongStreamFiller() = default;
    ~SongStreamFiller();
    SongStreamFiller(const SongStreamFiller&) = delete;
    SongStreamFiller& operator=(const SongStreamFiller&) = delete;

    void add(std::shared_ptr<SongVoiceStream> stream);
    void remove(const SongVoiceStream* stream);
    void removeAll();
    // Returns once every registered stream is saturated: tests read on past a head with it.
    void waitUntilSaturated();

private:
    void run();
    void stopThread();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable filled_;
    std::vector<std::shared_ptr<SongVoiceStream>> streams_;
    bool quit_ = false;
    bool poked_ = false;
    std::thread thread_;
};

}  // namespace tavrix
