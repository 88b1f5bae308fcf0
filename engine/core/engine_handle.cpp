/*
 * Ties the engine's parts to the audio driver's life. prepare stops a running driver, sets up
 * every part through prepareParts and keeps the format; startAudio then starts the driver with
 * that format and passes this handle as the callback's context. The handle must therefore stay at
 * one address while audio runs. isAcceptableFormat is the gate callers use before prepare, which
 * does not check the format itself.
 */
#include "core/engine_handle.h"

#include <cmath>
#include <cstdio>
#include <vector>

TavrixEngineHandle::TavrixEngineHandle() {
    driver = std::make_unique<tavrix::dsp::platform::windows::WindowsAudioDriver>();
}

TavrixEngineHandle::~TavrixEngineHandle() {
    // The driver goes first: it joins the audio thread before anything it reads is freed.
    if (driver) driver->stop();
    driver.reset();
}

void TavrixEngineHandle::prepare(const tavrix::AudioConfig& format) {
    // The audio thread reads the parts that are about to be reset, so it has to stop first.
    // Nothing restarts it here; that takes another startAudio.
    if (driver->isRunning()) driver->stop();
    prepareParts(format);
    requested_ = format;
    isPrepared_ = true;
    preparedBlockSize_ = format.blockFrames;
}

bool TavrixEngineHandle::startAudio() {
    if (!isPrepared_) return false;
    // Already running counts as success and leaves the stream alone.
    if (driver->isRunning()) return true;
    prepareForBlockSize(requested_.blockFrames);
    return driver->start(requested_, tavrix::BlockCallback{&tavrix::engineBlockCallback, this});
}

void TavrixEngineHandle::prepareParts(const tavrix::AudioConfig& format) {
    using namespace tavrix;
    prepared_ = format;
    const double rate = format.sampleRate;

    // The graph is built once and later prepares reuse its nodes, so the kept model selections are
    // handed over only this first time.
    if (!graphBuilt_) {
        graph.build();
        graphBuilt_ = true;
        // Selections made before the graph existed reach their nodes now.
        models.applyTo(graph);
    }

    graph.prepare(format);

    // Processing order by node index: 11 and 12 run between 2 and 3, and 8 runs before 7.
    static const int32_t kDefaultOrder[] = {0, 1, 2, 11, 12, 3, 4, 5, 6, 8, 7, 9, 10};
    constexpr int kDefaultCount = static_cast<int>(sizeof(kDefaultOrder) / sizeof(kDefaultOrder[0]));
    // The table is published only if it names each of the graph's nodes exactly once. If the node
    // count moves away from 13, this block is skipped without a message, so the table must grow
    // with the graph.
    if (kDefaultCount == graph.nodeCount()) {
        std::vector<bool> seen(static_cast<size_t>(kDefaultCount), false);
        bool permutation = true;
        for (int32_t v : kDefaultOrder) {
            if (v < 0 || v >= kDefaultCount || seen[static_cast<size_t>(v)]) { permutation = false; break; }
            seen[static_cast<size_t>(v)] = true;
        }
        if (permutation) graph.publishDefaultOrder(AudioGraph::Order(std::begin(kDefaultOrder), std::end(kDefaultOrder)));
    }

    meters.prepare(rate);
    morph.setSampleRate(rate);
    pickup.prepare(rate);
    // The graph keeps a pointer to pickup; both are members of this handle, and the destructor
    // stops the driver before either goes away.
    graph.setPostNodeHook(&PickupStage::postNodeHook, &pickup);
    capture.prepareInBackground(rate, format.channels, 90.0);
    tuner.prepare(rate);

    input.prepare(rate);
    limiter.prepare(rate);
    ceiling.prepare(rate);

    outputGain.prepare(rate);
    cleanBypass.prepare(rate);
}

void TavrixEngineHandle::prepareForBlockSize(int32_t block) {
    // Sizes of 0 or less are ignored, and a size the parts already have costs nothing. requested_
    // keeps the caller's format; only prepared_ takes the new block.
    if (block > 0 && block != preparedBlockSize_) {
        prepareParts(tavrix::AudioConfig{requested_.sampleRate, block, requested_.channels});
        preparedBlockSize_ = block;
    }
}

namespace tavrix {

bool isAcceptableFormat(double sampleRate, int blockSize, int channels) {
    // The finite test is needed for NaN, which compares false with both bounds and would otherwise
    // be accepted.
    if (!std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0) {
        std::fprintf(stderr, "[TAVRIX_PATH] prepare ignorado: taxa de amostragem invalida %.3f\n", sampleRate);
        return false;
    }
    // Both ends are allowed. CleanBypass::kMaxFrames is 8192 too; if only this limit were raised,
    // longer blocks would pass without the bypass.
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

}  // namespace tavrix
