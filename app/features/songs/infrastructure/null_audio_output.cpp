/*
 * Stands in for a sound device by calling the renderer itself, in blocks of at most 1024 frames,
 * either on demand or from a 20 ms timer.
 */
#include "features/songs/infrastructure/null_audio_output.h"

#include <QTimer>

#include <algorithm>

namespace tavrix {

NullAudioOutput::NullAudioOutput() = default;
NullAudioOutput::~NullAudioOutput() = default;

bool NullAudioOutput::open(AudioRenderer* renderer) {
    renderer_ = renderer;
    return true;
}

void NullAudioOutput::close() {
    clock_.reset();
    renderer_ = nullptr;
}

void NullAudioOutput::runOnClock() {
    clock_ = std::make_unique<QTimer>();
    elapsed_.start();
    clockFrames_ = 0;
    QObject::connect(clock_.get(), &QTimer::timeout, [this] {
        // Counted from the total time elapsed, so late ticks and rounding do not add up: 20 ms
        // make 960 frames at 48000 Hz.
        const long long due = elapsed_.elapsed() * kSongOutputRate / 1000;
        // At most one second is rendered per tick; after a 3 second stall the other two are
        // skipped, as `clockFrames_` still moves to `due`.
        advance(static_cast<int>(std::min<long long>(due - clockFrames_, kSongOutputRate)));
        clockFrames_ = due;
    });
    clock_->start(20);
}

void NullAudioOutput::advance(int frames) {
    if (renderer_ == nullptr || frames <= 0) return;
    constexpr int kBlock = 1024;
    scratch_.resize(static_cast<size_t>(kBlock * kSongOutputChannels));
    for (int done = 0; done < frames; done += kBlock) {
        const int count = std::min(kBlock, frames - done);
        renderer_->render(scratch_.data(), count);
        if (capturing_)
            captured_.insert(captured_.end(), scratch_.begin(), scratch_.begin() + count * kSongOutputChannels);
    }
}

}  // namespace tavrix
