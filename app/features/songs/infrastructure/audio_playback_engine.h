#pragma once

#include "features/songs/infrastructure/audio_output.h"
#include "features/songs/infrastructure/audio_source_decoder.h"
#include "features/songs/infrastructure/song_library_result.h"
#include "features/songs/infrastructure/song_stream.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QObject;
class QTimer;

namespace tavrix {

class SerialQueue;

using AudioSourceHandle = std::uint32_t;  // 0: none
using AudioVoiceHandle = std::uint32_t;   // 0: none

// How a voice ended by itself: it played to its end (it was not looping), or reading its file
// failed (the file changed or was damaged under it) after it played what it had read.
struct AudioVoiceEnd {
    AudioVoiceHandle voice = 0;
    bool failed = false;
    QString reason;  // why it failed
};
using AudioVoiceEndHandler = std::function<void(const AudioVoiceEnd&)>;

// The audio file playback engine (the app's one lives in its state container): sources whose first
// seconds are decoded, voices of those sources mixed at the output's rate, each reading the rest of
// its song from the file a few seconds ahead of where it plays (memory does not grow with the song). The control side runs on the
// UI thread and reaches the render side only through a command queue; the render side allocates,
// locks and frees nothing.
class AudioPlaybackEngine : public AudioRenderer {
public:
    static constexpr int kMaxVoices = 32;
    // An output already open on the given renderer, or null when none can be opened.
    using OutputFactory = std::function<std::unique_ptr<AudioOutput>(AudioRenderer*)>;

    AudioPlaybackEngine();
    ~AudioPlaybackEngine() override;
    AudioPlaybackEngine(const AudioPlaybackEngine&) = delete;
    AudioPlaybackEngine& operator=(const AudioPlaybackEngine&) = delete;

    // What `start` opens; the system's output by default. [UI thread]
    void setOutputFactory(OutputFactory factory);

    // [UI thread]
    bool isRunning() const { return output_ != nullptr; }
    void start();
    // Stops every voice and frees every source; loads still decoding answer with a failure.
    void shutdown();

    // Decodes the source's head on a worker; the answer comes on the UI thread. Fails when the file cannot be decoded
    // or the engine is not running (or is shut down meanwhile). [UI thread]
    void loadSource(const QString& path, SongReply<AudioSourceHandle> reply);
    // Stops the source's voices and frees it. [UI thread]
    void freeSource(AudioSourceHandle source);
    // Whether `source` is loaded (a shutdown frees every source). [UI thread]
    bool hasSource(AudioSourceHandle source) const { return sources_.count(source) != 0; }
    // The source's length in seconds (what the file states for a song longer than its head), 0 for an
    // unknown source. [UI thread]
    double sourceLength(AudioSourceHandle source) const;

    // A new voice of `source` from its beginning, at volume 1, not looping; 0 when the source is
    // unknown or every voice is taken. `onEnd` hears, on the UI thread a moment later, that the voice
    // ended by itself; never once the voice was stopped, its source freed or the engine shut down.
    // [UI thread]
    AudioVoiceHandle play(AudioSourceHandle source, AudioVoiceEndHandler onEnd = {});
    // These ignore a voice that has ended or was stopped. [UI thread]
    void setLooping(AudioVoiceHandle voice, bool looping);
    void setPaused(AudioVoiceHandle voice, bool paused);
    void setVolume(AudioVoiceHandle voice, float volume);  // clamped to 0..1
    void stop(AudioVoiceHandle voice);
    // Voices started and neither stopped nor ended, paused ones included. [UI thread]
    int voiceCount() const;
    // Returns once every playing voice has read ahead as far as it holds: tests play past a
    // source's head with it. [UI thread]
    void waitUntilBuffered() { filler_.waitUntilSaturated(); }
    // Tells the owners of the voices that ended by themselves since the last call; a timer calls it
    // while a voice with an owner to tell plays. [UI thread]
    void reportEndedVoices();

    void render(float* interleaved, int frames) noexcept override;  // [audio thread]

private:
    enum class CommandKind : std::uint8_t { play, stop, loop, pause, volume };
    struct Command {
        CommandKind kind = CommandKind::stop;
        int slot = 0;
        AudioVoiceHandle voice = 0;
        SongVoiceStream* stream = nullptr;
        float value = 0.0f;
    };
    struct Voice {  // render side only
        AudioVoiceHandle handle = 0;
        SongVoiceStream* stream = nullptr;
        long long position = 0;
        float volume = 1.0f;
        bool looping = false;
        bool paused = false;
    };
    static constexpr std::uint32_t kQueueSize = 1024;

    bool post(const Command& command);
    void drainCommands() noexcept;
    int slotOf(AudioVoiceHandle voice) const;
    bool slotBusy(int slot) const;
    void collectRetired();
    void retireStream(int slot);
    // Forgets the owner of `voice`, and its end not yet told.
    void forgetEndHandler(AudioVoiceHandle voice);
    void renderVoice(int slot, float* interleaved, int frames) noexcept;

    OutputFactory outputFactory_;
    std::unique_ptr<AudioOutput> output_;
    std::unique_ptr<SerialQueue> decoder_;
    std::unique_ptr<QObject> context_;  // decoded sources are handed back through it
    std::uint64_t generation_ = 0;      // bumped by every shutdown: loads from before are dropped

    // Control side.
    std::map<AudioSourceHandle, std::shared_ptr<const StreamedAudioSource>> sources_;
    std::array<AudioVoiceHandle, kMaxVoices> slotVoice_{};
    std::array<AudioSourceHandle, kMaxVoices> slotSource_{};
    std::array<std::shared_ptr<SongVoiceStream>, kMaxVoices> slotStream_{};
    std::array<AudioVoiceEndHandler, kMaxVoices> slotOnEnd_{};
    std::vector<std::pair<AudioVoiceEndHandler, AudioVoiceEnd>> endsToTell_;
    QTimer* endWatch_ = nullptr;  // a child of the context, made with the first owner to tell
    SongStreamFiller filler_;
    AudioSourceHandle nextSource_ = 1;
    AudioVoiceHandle nextVoice_ = 1;
    std::uint64_t posted_ = 0;
    // Freed sources and the streams of stopped voices wait here until the render side has taken
    // every command posted before them.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const void>>> retired_;

    // Shared: a single-producer, single-consumer ring, and what the render side reports back.
    std::array<Command, kQueueSize> queue_{};
    std::atomic<std::uint32_t> queueHead_{0};  // written by the render side
    std::atomic<std::uint32_t> queueTail_{0};  // written by the control side
    std::atomic<std::uint64_t> taken_{0};      // commands the render side has applied
    std::array<std::atomic<AudioVoiceHandle>, kMaxVoices> ended_{};
    std::array<std::atomic<bool>, kMaxVoices> endedFailed_{};  // stored before `ended_`

    // Render side.
    std::array<Voice, kMaxVoices> voices_{};
};

}  // namespace tavrix
