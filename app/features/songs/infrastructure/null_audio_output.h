#pragma once

#include "features/songs/infrastructure/audio_output.h"

#include <QElapsedTimer>

#include <memory>
#include <vector>

class QTimer;

namespace tavrix {

// The output for machines without a sound device, and for tests: it renders the mix only when
// `advance` is called, into memory while capturing, otherwise into a scratch buffer.
class NullAudioOutput : public AudioOutput {
public:
    NullAudioOutput();
    ~NullAudioOutput() override;
    bool open(AudioRenderer* renderer) override;
    void close() override;

    bool isOpen() const { return renderer_ != nullptr; }
    // Renders `frames` frames of the mix, as a device would; nothing while closed. [control thread]
    void advance(int frames);
    // While on, every rendered frame is kept (interleaved stereo). [control thread]
    void setCapturing(bool capturing) { capturing_ = capturing; }
    const std::vector<float>& captured() const { return captured_; }
    void clearCaptured() { captured_.clear(); }
    // Advances with the wall clock from now on, discarding, as a device would consume the mix: the
    // app's output on machines without sound. [UI thread]
    void runOnClock();

private:
    AudioRenderer* renderer_ = nullptr;
    bool capturing_ = false;
    std::vector<float> captured_;
    std::vector<float> scratch_;
    std::unique_ptr<QTimer> clock_;
    QElapsedTimer elapsed_;
    long long clockFrames_ = 0;
};

}  // namespace tavrix
