/*
 * Mixes voices of loaded songs for an output, with control on the UI thread and the mixing done in
 * `render`. A load decodes the song's head on the worker queue and returns through `context_`;
 * `play` then ties a slot to a stream, posts a command that the next render applies, and lets the
 * filler read ahead. Ends come back as voice handles in `ended_`, which the control side polls.
 * What the render side may still point to waits in `retired_`, stamped with `posted_`, until
 * `taken_` reaches the stamp. Loading and playing need `start` first.
 */
#include "features/songs/infrastructure/audio_playback_engine.h"

#include "core/queue/serial_queue.h"
#include "features/songs/infrastructure/system_audio_output.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tavrix {
namespace {

// Decoded when a song is loaded: a voice plays it while its ring fills, so play starts at once.
constexpr double kHeadSeconds = 2.0;
// How often the UI side looks for voices that ended while their owners wait to hear of it.
constexpr int kEndWatchMs = 50;

}  // namespace

AudioPlaybackEngine::AudioPlaybackEngine()
    : outputFactory_(&openSystemAudioOutput),
      decoder_(std::make_unique<SerialQueue>("song audio decoding")),
      context_(std::make_unique<QObject>()) {}

AudioPlaybackEngine::~AudioPlaybackEngine() {
    shutdown();
    // Destroying the context discards the replies still queued to it, so they do not run on an
    // engine being torn down; the end timer, its child, goes with it.
    context_.reset();
    decoder_.reset();
}

void AudioPlaybackEngine::setOutputFactory(OutputFactory factory) { outputFactory_ = std::move(factory); }

void AudioPlaybackEngine::start() {
    if (output_) return;
    std::unique_ptr<AudioOutput> output = outputFactory_(this);
    if (!output) throw std::runtime_error("Não foi possível abrir a saída de áudio.");
    output_ = std::move(output);
}

void AudioPlaybackEngine::shutdown() {
    if (output_) {
        output_->close();
        output_.reset();
    }
    ++generation_;
    filler_.removeAll();
    // Nothing renders any more: the render side's state can be cleared from here.
    queueHead_.store(0, std::memory_order_relaxed);
    queueTail_.store(0, std::memory_order_relaxed);
    // Commands dropped with the queue count as taken. With 10 posted and 7 applied, `taken_` would
    // otherwise stay 3 behind for good, and streams retired after a restart would linger.
    taken_.store(posted_, std::memory_order_relaxed);
    voices_ = {};
    for (auto& ended : ended_) ended.store(0, std::memory_order_relaxed);
    slotVoice_ = {};
    slotSource_ = {};
    slotStream_ = {};
    slotOnEnd_ = {};
    endsToTell_.clear();
    sources_.clear();
    retired_.clear();
}

void AudioPlaybackEngine::loadSource(const QString& path, SongReply<AudioSourceHandle> reply) {
    if (!output_) {
        reply(SongResult<AudioSourceHandle>::failure(
            std::make_exception_ptr(std::logic_error("O motor de áudio não está rodando."))));
        return;
    }
    const std::uint64_t generation = generation_;
    QPointer<QObject> context(context_.get());
    decoder_->post([this, path, reply, generation, context] {
        auto decoded = std::make_shared<StreamedAudioSource>();
        std::exception_ptr error;
        try {
            *decoded = openAudioSource(path, AudioOutput::kSongOutputRate, kHeadSeconds);
        } catch (...) {
            error = std::current_exception();
        }
        if (!context) return;
        QMetaObject::invokeMethod(context.data(), [this, reply, generation, decoded, error] {
            if (error) {
                reply(SongResult<AudioSourceHandle>::failure(error));
                return;
            }
            // The generation catches a shutdown followed by a new `start`, which the output check
            // alone would miss.
            if (generation != generation_ || !output_) {
                reply(SongResult<AudioSourceHandle>::failure(
                    std::make_exception_ptr(std::runtime_error("O motor de áudio foi desligado durante o carregamento."))));
                return;
            }
            const AudioSourceHandle handle = nextSource_++;
            sources_.emplace(handle, std::move(decoded));
            reply(SongResult<AudioSourceHandle>::success(handle));
        });
    });
}

void AudioPlaybackEngine::freeSource(AudioSourceHandle source) {
    const auto found = sources_.find(source);
    if (found == sources_.end()) return;
    for (int slot = 0; slot < kMaxVoices; ++slot)
        if (slotSource_[static_cast<size_t>(slot)] == source) stop(slotVoice_[static_cast<size_t>(slot)]);
    retired_.emplace_back(posted_, found->second);
    sources_.erase(found);
    collectRetired();
}

double AudioPlaybackEngine::sourceLength(AudioSourceHandle source) const {
    const auto found = sources_.find(source);
    if (found == sources_.end()) return 0.0;
    // `frames` counts at the output's rate, not the file's: ten seconds at 44100 Hz are 480000
    // frames here at 48000 Hz, and give 10.0.
    return static_cast<double>(found->second->frames) / AudioOutput::kSongOutputRate;
}

// Compares handles, so an end left by an earlier voice does not free the slot: with 5 in `ended_`
// and voice 9 in the slot, it is busy until the render side stores 9. The acquire also makes the
// `endedFailed_` value stored before it visible.
bool AudioPlaybackEngine::slotBusy(int slot) const {
    const AudioVoiceHandle voice = slotVoice_[static_cast<size_t>(slot)];
    return voice != 0 && ended_[static_cast<size_t>(slot)].load(std::memory_order_acquire) != voice;
}

int AudioPlaybackEngine::slotOf(AudioVoiceHandle voice) const {
    if (voice == 0) return -1;
    for (int slot = 0; slot < kMaxVoices; ++slot)
        if (slotVoice_[static_cast<size_t>(slot)] == voice) return slotBusy(slot) ? slot : -1;
    return -1;
}

AudioVoiceHandle AudioPlaybackEngine::play(AudioSourceHandle source, AudioVoiceEndHandler onEnd) {
    collectRetired();
    const auto found = sources_.find(source);
    if (!output_ || found == sources_.end()) return 0;
    for (int slot = 0; slot < kMaxVoices; ++slot) {
        if (slotBusy(slot)) continue;
        retireStream(slot);
        auto stream = std::make_shared<SongVoiceStream>(found->second);
        const AudioVoiceHandle voice = nextVoice_++;
        // The counter wraps to 0 after 4294967295, and 0 means no voice.
        if (nextVoice_ == 0) nextVoice_ = 1;
        // Posted before the slot is recorded, so a full queue leaves the slot free. The local
        // pointer keeps the stream alive if the render side takes the command at once.
        if (!post({CommandKind::play, slot, voice, stream.get(), 1.0f})) return 0;
        slotVoice_[static_cast<size_t>(slot)] = voice;
        slotSource_[static_cast<size_t>(slot)] = source;
        slotStream_[static_cast<size_t>(slot)] = stream;
        filler_.add(std::move(stream));
        if (onEnd) {
            slotOnEnd_[static_cast<size_t>(slot)] = std::move(onEnd);
            if (!endWatch_) {
                endWatch_ = new QTimer(context_.get());
                endWatch_->setInterval(kEndWatchMs);
                QObject::connect(endWatch_, &QTimer::timeout, context_.get(), [this] { reportEndedVoices(); });
            }
            if (!endWatch_->isActive()) endWatch_->start();
        }
        return voice;
    }
    return 0;
}

// The setting queues behind the voice's own play command, which resets looping, pause and volume;
// applied in the other order it would be lost.
void AudioPlaybackEngine::setLooping(AudioVoiceHandle voice, bool looping) {
    const int slot = slotOf(voice);
    if (slot >= 0) post({CommandKind::loop, slot, voice, nullptr, looping ? 1.0f : 0.0f});
}

void AudioPlaybackEngine::setPaused(AudioVoiceHandle voice, bool paused) {
    const int slot = slotOf(voice);
    if (slot >= 0) post({CommandKind::pause, slot, voice, nullptr, paused ? 1.0f : 0.0f});
}

void AudioPlaybackEngine::setVolume(AudioVoiceHandle voice, float volume) {
    const int slot = slotOf(voice);
    if (slot >= 0) post({CommandKind::volume, slot, voice, nullptr, std::clamp(volume, 0.0f, 1.0f)});
}

void AudioPlaybackEngine::stop(AudioVoiceHandle voice) {
    // Comes before the slot lookup: a voice that already ended gives no slot, yet its end may
    // still wait to be told.
    forgetEndHandler(voice);
    const int slot = slotOf(voice);
    if (slot < 0) return;
    post({CommandKind::stop, slot, voice, nullptr, 0.0f});
    // The slot is free from here on, before the render side has seen the stop; a `play` that
    // reuses it queues its command behind this one.
    slotVoice_[static_cast<size_t>(slot)] = 0;
    slotSource_[static_cast<size_t>(slot)] = 0;
    retireStream(slot);
}

int AudioPlaybackEngine::voiceCount() const {
    int count = 0;
    for (int slot = 0; slot < kMaxVoices; ++slot) count += slotBusy(slot) ? 1 : 0;
    return count;
}

void AudioPlaybackEngine::reportEndedVoices() {
    collectRetired();
    // One at a time: an owner told of one voice may stop another whose end waits here.
    while (!endsToTell_.empty()) {
        // Taken out of the list before the call, since the handler may itself call `stop` or
        // `shutdown`, which erase entries from it.
        auto [onEnd, end] = std::move(endsToTell_.front());
        endsToTell_.erase(endsToTell_.begin());
        if (end.failed) qInfo("TAVRIX SONG AUDIO: a voice stopped: %s", qUtf8Printable(end.reason));
        onEnd(end);
    }
    const bool waiting = std::any_of(slotOnEnd_.begin(), slotOnEnd_.end(), [](const auto& onEnd) { return onEnd != nullptr; });
    if (!waiting && endWatch_) endWatch_->stop();
}

bool AudioPlaybackEngine::post(const Command& command) {
    const std::uint32_t tail = queueTail_.load(std::memory_order_relaxed);
    // Both counters run freely and wrap; the unsigned difference stays right, so tail 2 with head
    // 4294967294 means 4 waiting. The acquire ensures the render side has finished with an entry
    // before it is overwritten.
    if (tail - queueHead_.load(std::memory_order_acquire) >= kQueueSize) return false;
    queue_[tail % kQueueSize] = command;
    queueTail_.store(tail + 1, std::memory_order_release);
    ++posted_;
    return true;
}

void AudioPlaybackEngine::retireStream(int slot) {
    std::shared_ptr<SongVoiceStream>& stream = slotStream_[static_cast<size_t>(slot)];
    if (!stream) return;
    filler_.remove(stream.get());
    retired_.emplace_back(posted_, std::move(stream));
    stream.reset();
}

void AudioPlaybackEngine::forgetEndHandler(AudioVoiceHandle voice) {
    if (voice == 0) return;
    for (int slot = 0; slot < kMaxVoices; ++slot)
        if (slotVoice_[static_cast<size_t>(slot)] == voice) slotOnEnd_[static_cast<size_t>(slot)] = nullptr;
    std::erase_if(endsToTell_, [voice](const auto& end) { return end.second.voice == voice; });
}

void AudioPlaybackEngine::collectRetired() {
    // A voice that ended by itself leaves its stream behind, which says why when it failed.
    for (int slot = 0; slot < kMaxVoices; ++slot) {
        const auto s = static_cast<size_t>(slot);
        if (!slotStream_[s] || slotBusy(slot)) continue;
        if (slotOnEnd_[s]) {
            // The relaxed load is enough because `slotBusy` has just read `ended_` with acquire.
            // The reason must be fetched before `retireStream` moves the stream away.
            AudioVoiceEnd end{slotVoice_[s], endedFailed_[s].load(std::memory_order_relaxed), QString()};
            if (end.failed) end.reason = slotStream_[s]->failure();
            endsToTell_.emplace_back(std::move(slotOnEnd_[s]), std::move(end));
            slotOnEnd_[s] = nullptr;
        }
        retireStream(slot);
    }
    // With stamps 4 and 9 and `taken_` at 6, the first entry is released and the second stays. The
    // release happens here, on the control side, and not in `render`.
    const std::uint64_t taken = taken_.load(std::memory_order_acquire);
    std::erase_if(retired_, [taken](const auto& entry) { return entry.first <= taken; });
}

void AudioPlaybackEngine::drainCommands() noexcept {
    const std::uint32_t first = queueHead_.load(std::memory_order_relaxed);
    std::uint32_t head = first;
    const std::uint32_t tail = queueTail_.load(std::memory_order_acquire);
    for (; head != tail; ++head) {
        const Command& command = queue_[head % kQueueSize];
        Voice& voice = voices_[static_cast<size_t>(command.slot)];
        if (command.kind == CommandKind::play) {
            voice = Voice{command.voice, command.stream, 0, command.value, false, false};
            continue;
        }
        if (voice.handle != command.voice || voice.stream == nullptr) continue;  // ended meanwhile
        switch (command.kind) {
            case CommandKind::stop: voice = Voice{}; break;
            case CommandKind::loop: voice.looping = command.value != 0.0f; break;
            case CommandKind::pause: voice.paused = command.value != 0.0f; break;
            case CommandKind::volume: voice.volume = command.value; break;
            case CommandKind::play: break;
        }
    }
    // Published only after the loop, which reads the commands in place: an earlier store would let
    // `post` overwrite one still being read.
    queueHead_.store(head, std::memory_order_release);
    // Raised once the voices have been updated, so a control side that sees the new count knows
    // their replaced or stopped streams are no longer held here.
    taken_.fetch_add(tail - first, std::memory_order_release);
}

void AudioPlaybackEngine::render(float* interleaved, int frames) noexcept {
    drainCommands();
    // Voices add their samples to the buffer, so it must start at zero; that also leaves silence
    // where a voice runs short.
    std::memset(interleaved, 0, sizeof(float) * static_cast<size_t>(frames) * AudioOutput::kSongOutputChannels);
    for (int slot = 0; slot < kMaxVoices; ++slot) {
        const Voice& voice = voices_[static_cast<size_t>(slot)];
        if (voice.stream != nullptr && !voice.paused) renderVoice(slot, interleaved, frames);
    }
}

void AudioPlaybackEngine::renderVoice(int slot, float* interleaved, int frames) noexcept {
    Voice& voice = voices_[static_cast<size_t>(slot)];
    SongVoiceStream& stream = *voice.stream;
    const StreamedAudioSource& source = stream.source();
    const long long head = source.headFrames();
    const bool stereo = source.channels == 2;
    // The length is read after the frames waiting: a frame of the next pass is never taken for one
    // of this pass.
    long long ready = source.headIsWhole ? 0 : stream.available();
    long long length = source.headIsWhole ? source.frames : stream.passLength();
    long long taken = 0;
    bool ended = false;
    bool failed = false;
    for (int i = 0; i < frames; ++i) {
        // Looks again only when the frames counted at the start are used up. With 512 frames asked
        // for and 200 waiting, 200 are mixed and handed back; if no more have arrived and the pass
        // has not reached its end, the other 312 stay silent. `position` does not move, so the
        // voice resumes at the frame it lacked.
        if (voice.position >= head && taken == ready && !source.headIsWhole) {
            stream.consume(taken);
            taken = 0;
            ready = stream.available();
            length = stream.passLength();
            if (ready == 0 && (length < 0 || voice.position < length)) {
                // Reading fell behind: silence until it catches up; a failed read ends the voice.
                failed = stream.failed();
                ended = failed;
                break;
            }
        }
        if (length >= 0 && voice.position >= length) {
            if (!voice.looping) {
                ended = true;
                break;
            }
            // A looping voice restarts from the decoded head within the same buffer, with no gap
            // to fill.
            voice.position = 0;
        }
        const float* frame = voice.position < head ? source.head.data() + voice.position * source.channels : stream.frameAt(taken++);
        interleaved[2 * i] += frame[0] * voice.volume;
        interleaved[2 * i + 1] += (stereo ? frame[1] : frame[0]) * voice.volume;
        ++voice.position;
    }
    stream.consume(taken);
    if (ended) {
        // The flag goes first and the handle last, with release, so a reader that sees the handle
        // also sees the flag. The handle must be read before the voice is reset.
        endedFailed_[static_cast<size_t>(slot)].store(failed, std::memory_order_relaxed);
        ended_[static_cast<size_t>(slot)].store(voice.handle, std::memory_order_release);
        voice = Voice{};
    }
}

}  // namespace tavrix
