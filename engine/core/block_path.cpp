#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/engine_handle.h"
#include "core/node_ids.h"
#include "platform/audio_thread_log.h"
#include "platform/platform_services.h"

namespace tavrix {
namespace {

thread_local bool onBlockPath = false;

constexpr int kMaxMessagesPerBlock = 64;

class BlockPathScope {
public:
    BlockPathScope() : saved_(onBlockPath) { onBlockPath = true; }
    ~BlockPathScope() { onBlockPath = saved_; }

private:
    bool saved_;
};

void applyInputTrim(TavrixEngineHandle& h, AudioBufferView& view) {
    LinearRamp& trim = h.inputTrimDb;
    if (trim.remaining <= 0 && trim.current == 0.0f) return;
    for (int32_t i = 0; i < view.frameCount; ++i) {
        const float g = std::pow(10.0f, trim.next() / 20.0f);
        for (int32_t c = 0; c < view.channelCount; ++c) view.channels[c][i] *= g;
    }
}

void monoSum(AudioBufferView& view) {
    if (view.channelCount < 2) return;
    float* l = view.channels[0];
    float* r = view.channels[1];
    for (int32_t i = 0; i < view.frameCount; ++i) {
        const float m = 0.5f * (l[i] + r[i]);
        l[i] = m;
        r[i] = m;
    }
}

void dcBlock(TavrixEngineHandle& h, AudioBufferView& view, int32_t W) {
    for (int32_t c = 0; c < W; ++c) {
        float* x = view.channels[c];
        float x1 = h.dcX1[c], y1 = h.dcY1[c];
        for (int32_t i = 0; i < view.frameCount; ++i) {
            const float in = x[i];
            const float y = (in - x1) + 0.995f * y1;
            // Filter memory is flushed like every other: one NaN must not poison later blocks.
            x1 = sanitizeSample(in);
            y1 = sanitizeSample(y);
            x[i] = y;
        }
        h.dcX1[c] = x1;
        h.dcY1[c] = y1;
    }
}

void measure(const AudioBufferView& view, int32_t W, float& rms, float& peak) {
    double sq = 0.0;
    float p = 0.0f;
    for (int32_t c = 0; c < W; ++c)
        for (int32_t i = 0; i < view.frameCount; ++i) {
            const float v = view.channels[c][i];
            sq += static_cast<double>(v) * v;
            p = std::max(p, std::fabs(v));
        }
    const int64_t count = static_cast<int64_t>(view.frameCount) * std::max(1, W);
    rms = count > 0 ? static_cast<float>(std::sqrt(sq / static_cast<double>(count))) : 0.0f;
    peak = p;
}

// The morph's values take the same road as queued messages; its node states go straight to the graph.
class HandleMorphSink final : public MorphSink {
public:
    explicit HandleMorphSink(TavrixEngineHandle& h) : h_(h) {}
    void dispatchMorphParameter(int target, int param, float value) override {
        dispatchParameter(h_, ParameterMessage{target, param, value});
    }
    int morphNodeCount() const override { return h_.graph.nodeCount(); }
    void storeMorphNodeState(int node, int state) override {
        if (BypassableNode* n = h_.graph.node(node)) n->setState(state);
    }

private:
    TavrixEngineHandle& h_;
};

// Step 13: where the piezo signal joins, and whether the post-node hook has work this block.
void setUpPiezoBlend(TavrixEngineHandle& h, int32_t n) {
    const PickupEq& eq = h.pickupEq;
    const float f = eq.piezoFx() ? 1.0f : 0.0f;
    h.piezoHookArmed = false;
    h.piezoGainCurvePresent = false;
    h.piezoPresent = false;
    const bool piezo = eq.piezoValid() && eq.piezoFrames() == n;
    const bool curve = eq.mainGainValid() && eq.mainGainFrames() == n;
    if ((piezo || curve) && n <= TavrixEngineHandle::kMaxDryFrames) {
        const float step = 1.0f / std::max(1.0f, static_cast<float>(h.prepared.sampleRate * 0.025));
        float largest = 0.0f;
        float blend = h.piezoBlend;
        for (int32_t i = 0; i < n; ++i) {
            if (blend < f) {
                blend = std::min(blend + step, f);
            } else if (blend > f) {
                blend = std::max(blend - step, f);
            }
            h.piezoBlendRamp[i] = blend;
            largest = std::max(largest, blend);
        }
        h.piezoBlend = blend;
        h.piezoGainCurvePresent = curve;
        h.piezoPresent = piezo;
        h.piezoHookArmed = curve || (piezo && largest > 0.0f);
    } else {
        h.piezoBlend = f;
    }
}

}  // namespace

bool isOnBlockPath() { return onBlockPath; }

void engineBlockCallback(void* context, AudioBufferView& view) {
    processEngineBlock(*static_cast<TavrixEngineHandle*>(context), view);
}

void pickupPostStageHook(void* context, int nodeIndex, AudioBufferView& view) {
    TavrixEngineHandle& h = *static_cast<TavrixEngineHandle*>(context);
    if (!h.piezoHookArmed || nodeIndex < kNodeDrive || nodeIndex > kNodeCabinet) return;
    // Once per piece, after the last of the drive, amp and cabinet to run.
    if (h.hookCounter++ != 2) return;
    const int32_t m = view.frameCount;
    const int32_t offset = h.pieceOffset;
    if (h.piezoGainCurvePresent) {
        const float* curve = h.pickupEq.mainGainCurve() + offset;
        for (int32_t c = 0; c < view.channelCount; ++c)
            for (int32_t j = 0; j < m; ++j) view.channels[c][j] *= curve[j];
    }
    if (h.piezoPresent) {
        const float* blend = h.piezoBlendRamp + offset;
        for (int32_t c = 0; c < view.channelCount; ++c) {
            const float* piezo = h.pickupEq.piezoSignal(c < 2 ? c : 0) + offset;
            for (int32_t j = 0; j < m; ++j) view.channels[c][j] += piezo[j] * blend[j];
        }
    }
}

void processEngineBlock(TavrixEngineHandle& h, AudioBufferView& view) {
    platform::ScopedDenormalFlush denormals;
    BlockPathScope scope;
    const int64_t start = platform::monotonicNanos();

    const int32_t n = view.frameCount;
    const int32_t W = std::min(view.channelCount, 2);

    // Queued control messages, in order, at most 64 per block.
    ParameterMessage m;
    for (int k = 0; k < kMaxMessagesPerBlock && h.ring.pop(m); ++k) dispatchParameter(h, m);

    // Morph travel; its values go through the dispatcher.
    HandleMorphSink morphSink(h);
    h.morph.step(n, morphSink);

    // Chain-order hand-over at the block boundary.
    h.chainOrder.stepAtBlockBoundary(h.graph);

    // Input conditioning.
    applyInputTrim(h, view);
    monoSum(view);
    dcBlock(h, view, W);

    // Dry capture; the position moves at the wet capture.
    h.capture.copyDry(view.channels, W, n);

    // Dry copy for the clean bypass.
    const bool cleanActive = (h.cleanBypass.remaining > 0 || h.cleanBypass.current > 0.0f) && n <= TavrixEngineHandle::kMaxDryFrames;
    if (cleanActive)
        for (int32_t c = 0; c < W; ++c)
            std::memcpy(&h.cleanDry[static_cast<size_t>(c) * TavrixEngineHandle::kMaxDryFrames], view.channels[c],
                        sizeof(float) * static_cast<size_t>(n));

    // Input meters.
    float rms = 0.0f, peak = 0.0f;
    measure(view, W, rms, peak);
    h.inputRms.store(rms, std::memory_order_relaxed);
    h.inputPeak.store(peak, std::memory_order_relaxed);
    raiseAtomicMax(h.inputPeakHold, peak);

    // Tuner feed: channel 0 in non-overlapping 2048-sample windows.
    if (W >= 1 && h.tunerMode.load(std::memory_order_relaxed)) h.tuner.feed(view.channels[0], n);

    // Pickup EQ on the working channels, then where its piezo signal joins.
    h.pickupEq.process(view.channels, W, n);
    setUpPiezoBlend(h, n);

    // Node chain in pieces of at most the prepared block.
    if (h.graphBuilt && W > 0) {
        const int32_t piece = h.prepared.blockFrames >= 1 ? h.prepared.blockFrames : n;
        for (int32_t offset = 0; offset < n; offset += piece) {
            float* ptrs[2] = {nullptr, nullptr};
            for (int32_t c = 0; c < W; ++c) ptrs[c] = view.channels[c] + offset;
            AudioBufferView pv{ptrs, W, std::min(n - offset, piece)};
            h.pieceOffset = offset;
            h.hookCounter = 0;
            h.graph.process(pv);
        }
    }

    // The share of the piezo that does not go through the effects joins after the chain.
    if (h.piezoPresent) {
        for (int32_t c = 0; c < W; ++c) {
            const float* piezo = h.pickupEq.piezoSignal(c);
            for (int32_t i = 0; i < n; ++i) view.channels[c][i] += (1.0f - h.piezoBlendRamp[i]) * piezo[i];
        }
    }

    // Output gain: volume pedal x level matching x fixed make-up.
    for (int32_t i = 0; i < n; ++i) {
        const float u = h.pedalRamp.next();
        const float v = h.levelRamp.next();
        const float g = u * (v * 1.8f);
        for (int32_t c = 0; c < W; ++c) view.channels[c][i] *= g;
    }

    // Clean-bypass crossfade, equal power.
    if (cleanActive) {
        for (int32_t i = 0; i < n; ++i) {
            const float w = h.cleanBypass.next();
            const float angle = w * 1.5707964f;
            const float a = std::cos(angle), b = std::sin(angle);
            for (int32_t c = 0; c < W; ++c) {
                float& out = view.channels[c][i];
                out = a * out + b * h.cleanDry[static_cast<size_t>(c) * TavrixEngineHandle::kMaxDryFrames + static_cast<size_t>(i)];
            }
        }
    }

    // Chain-order fade.
    h.chainOrder.applyFade(view.channels, W, n, h.prepared.sampleRate);

    // Output protection on every channel.
    h.limiter.process(view);
    h.ceiling.process(view);

    // Pre-render meters every 40th block.
    ++h.blockCounter;
    if (h.blockCounter % 40 == 0) {
        float prms = 0.0f, ppeak = 0.0f;
        measure(view, W, prms, ppeak);
        h.preRenderRms.store(prms, std::memory_order_relaxed);
        h.preRenderPeak.store(ppeak, std::memory_order_relaxed);
        platform::audioThreadLine("[TAVRIX_PATH] PRE_RENDER rms=%.6f peak=%.6f\n", static_cast<double>(prms),
                                  static_cast<double>(ppeak));
    }

    // Wet capture, aligned with this block's dry frames.
    h.capture.copyWet(view.channels, W, n);

    // The tuner listens to the input; the output stays silent meanwhile.
    if (h.tunerMode.load(std::memory_order_relaxed))
        for (int32_t c = 0; c < view.channelCount; ++c) std::memset(view.channels[c], 0, sizeof(float) * static_cast<size_t>(n));

    // Timing.
    const double ms = static_cast<double>(platform::monotonicNanos() - start) / 1e6;
    h.timing.record(ms, n);
}

}  // namespace tavrix
