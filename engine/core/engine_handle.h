#pragma once

#include <cstdint>
#include <memory>

#include "capture/dry_wet_capture.h"
#include "core/audio_driver.h"
#include "core/audio_graph.h"
#include "core/chain_order_handover.h"
#include "core/engine_meters.h"
#include "core/gain_ramps.h"
#include "core/input_conditioning.h"
#include "core/model_selections.h"
#include "core/output_stage.h"
#include "core/parameter_ring.h"
#include "core/pickup_stage.h"
#include "core/time_effects_mute.h"
#include "core/tuner_tap.h"
#include "morph/morph_state.h"
#include "platform/windows/windows_audio_driver.h"

// The engine behind the C interface. The handle itself owns the format and the graph's life
// (prepare, start); every other part is a record that keeps its own state and is changed only
// through its methods, each tagged with the thread that may call it. Parts touched by both threads
// do so through atomics; everything else belongs to the audio thread while it runs and to the
// control thread otherwise (prepare, stop and destroy join the audio thread first).
struct TavrixEngineHandle {
    TavrixEngineHandle();
    ~TavrixEngineHandle();
    TavrixEngineHandle(const TavrixEngineHandle&) = delete;
    TavrixEngineHandle& operator=(const TavrixEngineHandle&) = delete;

    // [control thread] Stops the driver, prepares every part for the format (checked by the
    // caller with isAcceptableFormat) and keeps it as the format to start with.
    void prepare(const tavrix::AudioConfig& format);
    // [control thread] Starts the driver with the kept format; false before the first prepare.
    bool startAudio();

    // [control thread; audio thread while it runs] The format of the last prepare.
    const tavrix::AudioConfig& prepared() const { return prepared_; }
    // [control thread]
    bool isPrepared() const { return isPrepared_; }
    // [control thread] The graph is built by the first prepare.
    bool graphBuilt() const { return graphBuilt_; }

    tavrix::AudioGraph graph;
    tavrix::ParameterRing ring;
    tavrix::ChainOrderHandover chainOrder;
    tavrix::ModelSelections models;
    tavrix::TimeEffectsMute timeEffectsMute;

    // The block path's stages.
    tavrix::MorphState morph;
    tavrix::InputConditioning input;
    tavrix::DryWetCapture capture;
    tavrix::CleanBypass cleanBypass;
    tavrix::TunerTap tuner;
    tavrix::PickupStage pickup;
    tavrix::OutputGainRamps outputGain;
    tavrix::OutputLimiter limiter;
    tavrix::OutputCeiling ceiling;
    tavrix::EngineMeters meters;

    // [audio thread] The parameter dispatcher's memory of the amp's bass, mid and treble, which
    // it re-sends together.
    float lastAmpTone[3] = {0.0f, 0.0f, 0.0f};

    std::unique_ptr<tavrix::dsp::platform::windows::WindowsAudioDriver> driver;

private:
    void prepareParts(const tavrix::AudioConfig& format);
    void prepareForBlockSize(int32_t block);

    tavrix::AudioConfig prepared_{48000.0, 128, 2};
    tavrix::AudioConfig requested_{48000.0, 128, 2};
    bool isPrepared_ = false;
    bool graphBuilt_ = false;
    int32_t preparedBlockSize_ = 0;
};

namespace tavrix {

// [control thread] False (and a logged reason) for a format the engine refuses.
bool isAcceptableFormat(double sampleRate, int blockSize, int channels);

// [audio thread] Everything the engine does for one block, in place.
void processEngineBlock(TavrixEngineHandle& h, AudioBufferView& view);
// [audio thread] The driver's block callback; context is the handle.
void engineBlockCallback(void* context, AudioBufferView& view);
// [audio thread]
void dispatchParameter(TavrixEngineHandle& h, const ParameterMessage& m);
// [any thread] True on a thread that is inside processEngineBlock.
bool isOnBlockPath();

}  // namespace tavrix
