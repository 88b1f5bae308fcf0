#include "core/engine_handle.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "nodes/nam_amplifier_node.h"
#include "core/node_ids.h"
#include "nodes/drive_engine.h"

TavrixEngineHandle::TavrixEngineHandle() {
    ceiling.releaseCoef = std::exp(-1.0f / (48000.0f * 0.1f));
    for (auto& s : savedTimeFxStates) s.store(0);
    driver = std::make_unique<tavrix::dsp::platform::windows::WindowsAudioDriver>();
}

TavrixEngineHandle::~TavrixEngineHandle() {
    // The driver goes first: it joins the audio thread before anything it reads is freed.
    if (driver) driver->stop();
    driver.reset();
}

namespace tavrix {

bool isAcceptableFormat(double sampleRate, int blockSize, int channels) {
    if (!std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0) {
        std::fprintf(stderr, "[TAVRIX_PATH] prepare ignorado: taxa de amostragem invalida %.3f\n", sampleRate);
        return false;
    }
    if (blockSize < 1 || blockSize > 8192) {
        std::fprintf(stderr, "[TAVRIX_PATH] prepare ignorado: tamanho de bloco invalido %d\n", blockSize);
        return false;
    }
    if (channels < 1 || channels > 8) {
        std::fprintf(stderr, "[TAVRIX_PATH] prepare ignorado: numero de canais invalido %d\n", channels);
        return false;
    }
    return true;
}

void prepareEngine(TavrixEngineHandle& h, const AudioConfig& format) {
    h.prepared = format;
    const double rate = format.sampleRate;

    if (!h.graphBuilt) {
        h.graph.build();
        h.graphBuilt = true;
        // Selections made before the graph existed reach their nodes now.
        if (BypassableNode* n = h.graph.node(kNodeNeuralAmp))
            if (auto* amp = dynamic_cast<dsp::nodes::NamAmplifierNode*>(&n->inner())) {
                amp->selectBuiltinModel(h.selectedModelId.load(std::memory_order_relaxed));
                if (!h.selectedUserPath.empty())
                    amp->selectUserModelFile(std::filesystem::path(h.selectedUserPath), h.userModelIncludesCabinet);
            }
        if (BypassableNode* n = h.graph.node(kNodeDrive))
            if (auto* drive = dynamic_cast<dsp::nodes::TavrixDriveEngine*>(&n->inner()))
                drive->selectModel(h.selectedDriveModel.load(std::memory_order_relaxed));
    }

    h.graph.prepare(format);

    static const int32_t kDefaultOrder[] = {0, 1, 2, 11, 12, 3, 4, 5, 6, 8, 7, 9, 10};
    constexpr int kDefaultCount = static_cast<int>(sizeof(kDefaultOrder) / sizeof(kDefaultOrder[0]));
    if (kDefaultCount == h.graph.nodeCount()) {
        std::vector<bool> seen(static_cast<size_t>(kDefaultCount), false);
        bool permutation = true;
        for (int32_t v : kDefaultOrder) {
            if (v < 0 || v >= kDefaultCount || seen[static_cast<size_t>(v)]) { permutation = false; break; }
            seen[static_cast<size_t>(v)] = true;
        }
        if (permutation) h.graph.publishDefaultOrder(AudioGraph::Order(std::begin(kDefaultOrder), std::end(kDefaultOrder)));
    }

    h.meters.prepare(rate);
    h.morph.setSampleRate(rate);
    h.pickup.prepare(rate);
    h.graph.setPostNodeHook(&PickupStage::postNodeHook, &h.pickup);
    h.capture.prepare(rate, format.channels, 90.0);
    h.tuner.prepare(rate);

    h.input.prepare(rate);
    h.limiter.prepare(rate);
    h.ceiling.prepare(rate);

    h.outputGain.prepare(rate);
    h.cleanBypass.prepare(rate);
}

void prepareForBlockSize(TavrixEngineHandle& h, int32_t block) {
    if (block > 0 && block != h.preparedBlockSize) {
        prepareEngine(h, AudioConfig{h.requested.sampleRate, block, h.requested.channels});
        h.preparedBlockSize = block;
    }
}

}  // namespace tavrix
