/*
 * Plays the engine's mix through a Qt Multimedia sink, or into a null output when no device can be
 * used. openSystemAudioOutput offers the default device to selectAudioOutput, which tries the
 * opener and falls back when it yields nothing. QtSinkOutput builds its sink and MixDevice on its
 * own thread through blocking calls; after that the sink pulls, each readData calling the
 * renderer. The renderer is held as a raw pointer, so it has to stay alive until the output is
 * closed.
 */
#include "features/songs/infrastructure/system_audio_output.h"

#include "features/songs/infrastructure/null_audio_output.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <vector>

namespace tavrix {
namespace {

// What the sink pulls: the engine's mix, straight into the sink's buffer.
class MixDevice : public QIODevice {
public:
    // The scratch buffer holds one block of 1024 stereo frames, 2048 floats, allocated once here
    // so that readData needs no allocation.
    MixDevice(AudioRenderer* renderer, bool asFloat) : renderer_(renderer), asFloat_(asFloat), scratch_(kBlock * 2) {}
    bool isSequential() const override { return true; }
    // Claims a full block on top of the base count, so the sink never finds the device empty: 8192
    // bytes in float, 4096 in Int16.
    qint64 bytesAvailable() const override { return kBlock * frameBytes() + QIODevice::bytesAvailable(); }

protected:
    // Fills whole frames only. In float, 10000 bytes are 1250 frames, rendered as 1024 and then
    // 226; a request smaller than one frame returns 0.
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 frames = maxSize / frameBytes();
        for (qint64 done = 0; done < frames;) {
            const int count = static_cast<int>(std::min<qint64>(kBlock, frames - done));
            renderer_->render(scratch_.data(), count);
            char* at = data + done * frameBytes();
            if (asFloat_) {
                std::copy_n(reinterpret_cast<const char*>(scratch_.data()), count * frameBytes(), at);
            } else {
                auto* out = reinterpret_cast<qint16*>(at);
                // Clamping comes before scaling because a sample beyond 1.0 would not fit 16 bits.
                // The cast truncates, so 0.5 becomes 16383 and -1.0 becomes -32767.
                for (int i = 0; i < count * 2; ++i)
                    out[i] = static_cast<qint16>(std::clamp(scratch_[static_cast<size_t>(i)], -1.0f, 1.0f) * 32767.0f);
            }
            done += count;
        }
        return frames * frameBytes();
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    static constexpr int kBlock = 1024;
    // Two 4-byte floats or two 2-byte integers. The buffer sizes also count on two channels, so
    // kSongOutputChannels has to agree.
    int frameBytes() const { return asFloat_ ? 8 : 4; }
    AudioRenderer* renderer_;
    bool asFloat_;
    std::vector<float> scratch_;
};

// A pull-mode sink living on a thread of its own, so the mix never waits on the UI thread.
class QtSinkOutput : public AudioOutput {
public:
    explicit QtSinkOutput(const QAudioDevice& device) : device_(device) { thread_.setObjectName("song audio output"); }
    ~QtSinkOutput() override { close(); }

    bool open(AudioRenderer* renderer) override {
        QAudioFormat format;
        format.setSampleRate(kSongOutputRate);
        format.setChannelCount(kSongOutputChannels);
        format.setSampleFormat(QAudioFormat::Float);
        // Float needs no conversion and is tried first. A device that takes neither format is
        // refused before the thread starts, leaving nothing to undo.
        if (!device_.isFormatSupported(format)) format.setSampleFormat(QAudioFormat::Int16);
        if (!device_.isFormatSupported(format)) return false;
        thread_.start();
        bool opened = false;
        auto* anchor = new QObject;
        // An object living on the thread makes invokeMethod run the lambda there. The thread must
        // already be started, or the blocking call would never return; blocking also keeps the
        // captured locals valid and `opened` settled.
        anchor->moveToThread(&thread_);
        QMetaObject::invokeMethod(anchor, [&] {
            sink_ = new QAudioSink(device_, format);
            mix_ = new MixDevice(renderer, format.sampleFormat() == QAudioFormat::Float);
            mix_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            sink_->start(mix_);
            opened = sink_->error() == QAudio::NoError;
        }, Qt::BlockingQueuedConnection);
        // Stored before the failure check, since close() reaches the thread through it.
        anchor_ = anchor;
        if (!opened) close();
        return opened;
    }

    void close() override {
        // Makes close() harmless on an output that never opened or is already closed, which the
        // destructor relies on.
        if (!thread_.isRunning()) return;
        QMetaObject::invokeMethod(anchor_, [this] {
            // The sink stops before its device is deleted, and both go on the thread that created
            // them.
            if (sink_ != nullptr) sink_->stop();
            delete sink_;
            delete mix_;
            sink_ = nullptr;
            mix_ = nullptr;
        }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
        delete anchor_;  // its thread has finished
        anchor_ = nullptr;
    }

private:
    QAudioDevice device_;
    QThread thread_;
    QObject* anchor_ = nullptr;  // lives on `thread_`
    QAudioSink* sink_ = nullptr;
    MixDevice* mix_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioOutput> selectAudioOutput(const QList<QAudioDevice>& outputs, const AudioSinkOpener& openSink,
                                               AudioRenderer* renderer) {
    std::unique_ptr<AudioOutput> output;
    if (outputs.isEmpty()) {
        qInfo("TAVRIX SONG AUDIO: no output device, playing into the null output");
    } else {
        output = openSink(outputs.front(), renderer);
        if (!output) qInfo("TAVRIX SONG AUDIO: the output device did not open, playing into the null output");
    }
    if (output) return output;
    auto null = std::make_unique<NullAudioOutput>();
    null->open(renderer);
    null->runOnClock();
    return null;
}

std::unique_ptr<AudioOutput> openSystemAudioOutput(AudioRenderer* renderer) {
    QList<QAudioDevice> outputs;
    const QAudioDevice preferred = QMediaDevices::defaultAudioOutput();
    // Without a default device the list stays empty, which leads to the null output.
    if (!preferred.isNull()) outputs.append(preferred);
    return selectAudioOutput(
        outputs,
        [](const QAudioDevice& device, AudioRenderer* target) -> std::unique_ptr<AudioOutput> {
            auto sink = std::make_unique<QtSinkOutput>(device);
            if (!sink->open(target)) return nullptr;
            return sink;
        },
        renderer);
}

}  // namespace tavrix
