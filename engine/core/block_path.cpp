#include <algorithm>
#include <cmath>
#include <cstdio>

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

}  // namespace

bool isOnBlockPath() { return onBlockPath; }

void engineBlockCallback(void* context, AudioBufferView& view) {
    processEngineBlock(*static_cast<TavrixEngineHandle*>(context), view);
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
    h.input.process(view, W);

    // Dry capture; the position moves at the wet capture.
    h.capture.copyDry(view.channels, W, n);

    // Dry copy for the clean bypass.
    const bool cleanActive = h.cleanBypass.captureDry(view.channels, W, n);

    // Input meters.
    float rms = 0.0f, peak = 0.0f;
    measure(view, W, rms, peak);
    h.meters.recordInput(rms, peak);

    // Tuner feed: channel 0 in non-overlapping 2048-sample windows.
    if (W >= 1) h.tuner.listen(view.channels[0], n);

    // Pickup EQ on the working channels, then where its piezo signal joins.
    h.pickup.process(view.channels, W, n);

    // Node chain in pieces of at most the prepared block.
    if (h.graphBuilt() && W > 0) {
        const int32_t piece = h.prepared().blockFrames >= 1 ? h.prepared().blockFrames : n;
        for (int32_t offset = 0; offset < n; offset += piece) {
            float* ptrs[2] = {nullptr, nullptr};
            for (int32_t c = 0; c < W; ++c) ptrs[c] = view.channels[c] + offset;
            AudioBufferView pv{ptrs, W, std::min(n - offset, piece)};
            h.pickup.beginPiece(offset);
            h.graph.process(pv);
        }
    }

    // The share of the piezo that does not go through the effects joins after the chain.
    h.pickup.addDirectShare(view.channels, W, n);

    // Output gain: volume pedal x level matching x fixed make-up.
    h.outputGain.apply(view.channels, W, n);

    // Clean-bypass crossfade, equal power.
    if (cleanActive) h.cleanBypass.crossfade(view.channels, W, n);

    // Chain-order fade.
    h.chainOrder.applyFade(view.channels, W, n, h.prepared().sampleRate);

    // Output protection on every channel.
    h.limiter.process(view);
    h.ceiling.process(view);

    // Pre-render meters every 40th block.
    if (h.meters.preRenderDue()) {
        float prms = 0.0f, ppeak = 0.0f;
        measure(view, W, prms, ppeak);
        h.meters.recordPreRender(prms, ppeak);
        platform::audioThreadLine("[TAVRIX_PATH] PRE_RENDER rms=%.6f peak=%.6f\n", static_cast<double>(prms),
                                  static_cast<double>(ppeak));
    }

    // Wet capture, aligned with this block's dry frames.
    h.capture.copyWet(view.channels, W, n);

    // The tuner listens to the input; the output stays silent meanwhile.
    h.tuner.muteOutput(view);

    // Timing.
    const double ms = static_cast<double>(platform::monotonicNanos() - start) / 1e6;
    h.meters.recordTiming(ms, n);
}

}  // namespace tavrix
