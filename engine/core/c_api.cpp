// C exports of the engine core: lifetime, parameters, node states, chain order and meters.
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/c_api_guard.h"
#include "core/engine_handle.h"
#include "core/node_ids.h"
#include "tavrix_engine/tavrix_engine.h"

using tavrix::cBoundary;
using tavrix::cBoundaryVoid;

extern "C" {

// Failure has one form for the caller. The nothrow new gives null when the handle itself can't be
// allocated, and an exception thrown while it is being constructed is caught by cBoundary and also
// becomes null.
TavrixEngineHandle* tavrix_engine_create(void) {
    return cBoundary<TavrixEngineHandle*>(__func__, nullptr, [] { return new (std::nothrow) TavrixEngineHandle(); });
}

void tavrix_engine_destroy(TavrixEngineHandle* h) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] { delete h; });
}

// A format that isAcceptableFormat refuses is dropped without a report, and the earlier
// preparation stays in force. Call it while audio is stopped, because the nodes' prepare
// reallocates the buffers that their process reads.
void tavrix_engine_prepare(TavrixEngineHandle* h, double sampleRate, int blockSize, int channels) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] {
        if (!tavrix::isAcceptableFormat(sampleRate, blockSize, channels)) return;
        h->prepare(tavrix::AudioConfig{sampleRate, blockSize, channels});
    });
}

bool tavrix_engine_start_audio(TavrixEngineHandle* h) {
    if (!h) return false;
    return cBoundary(__func__, false, [&] { return h->startAudio(); });
}

void tavrix_engine_stop_audio(TavrixEngineHandle* h) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] { h->driver->stop(); });
}

// Processes the caller's buffers in place on the calling thread. A block longer than the prepared
// one is allowed, since the node chain runs it in pieces: with 128 prepared, 300 frames go through
// as 128, 128 and 44. When the call is refused the buffers keep their contents.
void tavrix_engine_process(TavrixEngineHandle* h, float** channels, int channelCount, int frames) {
    if (!h || !channels || channelCount <= 0 || frames <= 0) return;
    cBoundaryVoid(__func__, [&] {
        // The driver's audio thread owns the block path while it runs.
        if (h->driver->isRunning()) return;
        // Checked for the whole array before any processing, so one null channel leaves the others
        // untouched too. The block path dereferences these pointers without testing them.
        for (int c = 0; c < channelCount; ++c)
            if (!channels[c]) return;
        // Has to come before processEngineBlock, whose copyDry and copyWet steps work on the
        // capture.
        h->capture.awaitBuffers();
        tavrix::AudioBufferView view{channels, channelCount, frames};
        tavrix::processEngineBlock(*h, view);
    });
}

// Returns 0 once the message is queued, and -1 for a null handle, a non-finite value or a refused
// push. The value is applied at the start of a later block, in queue order and at most 64 per
// block, so a backlog of 150 takes three blocks: 64, 64 and 22.
int tavrix_engine_enqueue_parameter(TavrixEngineHandle* h, int target, int param, float value) {
    if (!h) return -1;
    return cBoundary(__func__, -1, [&] {
        // The block loop hands popped messages to dispatchParameter as they are, so NaN and
        // infinity are stopped here.
        if (!std::isfinite(value)) return -1;
        return h->ring.push(tavrix::ParameterMessage{target, param, value}) ? 0 : -1;
    });
}

// Uses the same ring as ordinary parameters, so the level change keeps its place among the
// messages queued around it.
void tavrix_engine_set_preset_level_matching_db(TavrixEngineHandle* h, float dB) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] {
        if (!std::isfinite(dB)) return;
        (void)h->ring.push(tavrix::ParameterMessage{tavrix::kTargetEngine, 0, dB});
    });
}

// Goes through timeEffectsMute, which also applies the mute below, so that both requests for a
// node's state meet in one object. It bypasses the ring and therefore has no fixed order against
// queued parameters.
void tavrix_engine_set_node_state(TavrixEngineHandle* h, int node, int state) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] { h->timeEffectsMute.setNodeState(h->graph, node, state); });
}

void tavrix_engine_rack80_mute_tavrix_fx(TavrixEngineHandle* h, int mute) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] { h->timeEffectsMute.setMuted(h->graph, mute != 0); });
}

// The new order is only deposited here. The audio thread picks it up at a block boundary and
// applies its own fade. The array must hold at least count entries, from 1 to 16; other counts are
// ignored.
void tavrix_engine_set_chain_order(TavrixEngineHandle* h, const int* order, int count) {
    if (!h || !order || count < 1 || count > 16) return;
    cBoundaryVoid(__func__, [&] { h->chainOrder.write(order, count); });
}

// The mute comes after the wet capture in the block, so a capture still records the processed
// sound while the tuner silences the output.
void tavrix_engine_set_tuner_mode_enabled(TavrixEngineHandle* h, bool enabled) {
    if (!h) return;
    h->tuner.setEnabled(enabled);
}

float tavrix_engine_morph_position(TavrixEngineHandle* h) {
    if (!h) return 0.0f;
    return h->morph.publishedPosition();
}

TunerSnapshot tavrix_engine_tuner_snapshot(TavrixEngineHandle* h) {
    TunerSnapshot s{};
    if (!h) return s;
    return h->tuner.snapshot();
}

bool tavrix_engine_is_dry_wet_capture_complete(TavrixEngineHandle* h) {
    if (!h) return false;
    return h->capture.isComplete();
}

// Refuses until the capture is complete: before that the audio thread is still writing it.
bool tavrix_engine_write_dry_wet_capture(TavrixEngineHandle* h, const char* dryPath, const char* wetPath) {
    if (!h || !dryPath || !wetPath) return false;
    return cBoundary(__func__, false, [&] { return h->capture.writeFiles(dryPath, wetPath); });
}

float tavrix_engine_take_input_peak_hold(TavrixEngineHandle* h) {
    if (!h) return 0.0f;
    return h->meters.takeInputPeakHold();
}

// Read from the ceiling stage, which runs before the tuner's mute, so it does not describe the
// silence heard in tuner mode.
float tavrix_engine_take_output_peak_hold(TavrixEngineHandle* h) {
    if (!h) return 0.0f;
    return h->ceiling.takePeakHold();
}

// The pre-render figures are refreshed only every 40th block and can be older than the input
// figures: at 128 frames and 48 kHz that is about 107 ms. Rate and block size are those of the
// last prepare.
AudioDiagSnapshot tavrix_engine_audio_diag_snapshot(TavrixEngineHandle* h) {
    AudioDiagSnapshot s{};
    if (!h) return s;
    const auto levels = h->meters.levels();
    s.inputRms = levels.inputRms;
    s.inputPeak = levels.inputPeak;
    s.preRenderRms = levels.preRenderRms;
    s.preRenderPeak = levels.preRenderPeak;
    s.sampleRate = h->prepared().sampleRate;
    s.blockFrames = h->prepared().blockFrames;
    return s;
}

// These times measure the work done inside processEngineBlock, not the delay through the audio
// device.
LatencySnapshot tavrix_engine_latency_snapshot(TavrixEngineHandle* h) {
    LatencySnapshot s{};
    if (!h) return s;
    const auto t = h->meters.timing();
    s.lastMs = t.lastMs;
    s.averageMs = t.averageMs;
    s.maxMs = t.maxMs;
    s.loadPercent = t.loadPercent;
    s.blockCount = t.blockCount;
    return s;
}

// For strings the API allocated with heapString. The default-device sentinel must not be passed
// here, because it points into a static string. Null is harmless, as free ignores it.
void tavrix_engine_free_string(const char* text) { std::free(const_cast<char*>(text)); }

}  // extern "C"
