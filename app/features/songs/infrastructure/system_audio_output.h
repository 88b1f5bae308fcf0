#pragma once

#include "features/songs/infrastructure/audio_output.h"

#include <QAudioDevice>
#include <QList>

#include <functional>
#include <memory>

namespace tavrix {

// A sink on `device`, opened on `renderer`; null when the device refuses.
using AudioSinkOpener = std::function<std::unique_ptr<AudioOutput>(const QAudioDevice& device, AudioRenderer* renderer)>;

// The first of `outputs` through `openSink`, or else an open `NullAudioOutput` running on a
// real-time clock, when none is listed or the sink fails to open (logged once). [UI thread]
std::unique_ptr<AudioOutput> selectAudioOutput(const QList<QAudioDevice>& outputs, const AudioSinkOpener& openSink,
                                               AudioRenderer* renderer);

// `selectAudioOutput` over the system's default output device, with a Qt Multimedia sink in pull
// mode. [UI thread]
std::unique_ptr<AudioOutput> openSystemAudioOutput(AudioRenderer* renderer);

}  // namespace tavrix
