/*
 * Publishes block levels through relaxed atomics, since each value stands alone.
 */
#include "core/engine_meters.h"

namespace tavrix {

void EngineMeters::recordInput(float rms, float peak) {
    inputRms_.store(rms, std::memory_order_relaxed);
    inputPeak_.store(peak, std::memory_order_relaxed);
    raiseAtomicMax(inputPeakHold_, peak);
}

void EngineMeters::recordPreRender(float rms, float peak) {
    preRenderRms_.store(rms, std::memory_order_relaxed);
    preRenderPeak_.store(peak, std::memory_order_relaxed);
}

EngineMeters::Levels EngineMeters::levels() const {
    // Four separate loads: a block recorded in between can pair a new RMS with an old peak.
    return Levels{inputRms_.load(), inputPeak_.load(), preRenderRms_.load(), preRenderPeak_.load()};
}

}  // namespace tavrix
