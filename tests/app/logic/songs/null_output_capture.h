#pragma once

#include "features/songs/infrastructure/audio_playback_engine.h"
#include "features/songs/infrastructure/null_audio_output.h"

#include <memory>

namespace tavrix::song_test {

// Sends `engine`'s mix to a null output that renders only when the test advances it and keeps
// every frame; `output` points at it once the engine starts.
inline void captureEngineOutput(AudioPlaybackEngine& engine, NullAudioOutput*& output) {
    engine.setOutputFactory([&output](AudioRenderer* renderer) {
        auto made = std::make_unique<NullAudioOutput>();
        made->open(renderer);
        made->setCapturing(true);
        output = made.get();
        return made;
    });
}

}  // namespace tavrix::song_test
