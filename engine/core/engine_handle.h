#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/audio_driver.h"
#include "core/audio_graph.h"
#include "core/chain_order_handover.h"
#include "core/engine_meters.h"
#include "core/gain_ramps.h"
#include "core/input_conditioning.h"
#include "capture/dry_wet_capture.h"
#include "dsp/dsp_primitives.h"
#include "morph/morph_state.h"
#include "core/output_stage.h"
#include "core/parameter_ring.h"
#include "core/pickup_stage.h"
#include "analysis/pitch_detector.h"
#include "platform/windows/windows_audio_driver.h"

// The engine behind the C interface: owns the graph, the parameter ring, meters, ramps and the driver.
// Members touched by both threads are atomics; everything else belongs to the audio thread while it
// runs and to the control thread otherwise (prepare, stop and destroy join the audio thread first).
struct TavrixEngineHandle {

    TavrixEngineHandle();
    ~TavrixEngineHandle();
    TavrixEngineHandle(const TavrixEngineHandle&) = delete;
    TavrixEngineHandle& operator=(const TavrixEngineHandle&) = delete;

    tavrix::AudioConfig prepared{48000.0, 128, 2};
    tavrix::OutputCeiling ceiling;
    tavrix::AudioGraph graph;
    bool graphBuilt = false;

    std::atomic<int32_t> selectedModelId{0};
    std::u16string selectedUserPath;
    bool userModelIncludesCabinet = false;
    std::atomic<int32_t> selectedDriveModel{0};

    tavrix::ParameterRing ring;
    tavrix::MorphState morph;

    tavrix::PickupStage pickup;

    tavrix::InputConditioning input;
    tavrix::OutputGainRamps outputGain;
    tavrix::CleanBypass cleanBypass;

    tavrix::ChainOrderHandover chainOrder;

    // Dero 80 mute: the app's states of delay, chorus and reverb are kept while the rack mutes them.
    std::atomic<bool> rack80Mute{false};
    std::array<std::atomic<int32_t>, 3> savedTimeFxStates{};

    float lastAmpTone[3] = {0.0f, 0.0f, 0.0f};
    tavrix::OutputLimiter limiter;
    tavrix::EngineMeters meters;

    tavrix::DryWetCapture capture;
    tavrix::PitchDetector tuner;
    std::atomic<bool> tunerMode{false};

    std::unique_ptr<tavrix::dsp::platform::windows::WindowsAudioDriver> driver;
    tavrix::AudioConfig requested{48000.0, 128, 2};
    bool isPrepared = false;
    int32_t preparedBlockSize = 0;
};

namespace tavrix {

// [control thread] Validated prepare of the whole engine (stops nothing; the caller does).
void prepareEngine(TavrixEngineHandle& h, const AudioConfig& format);
// [control thread] Re-prepares for another block size, keeping the requested format's block.
void prepareForBlockSize(TavrixEngineHandle& h, int32_t block);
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
