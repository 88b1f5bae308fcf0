// C exports of the Stage Desk router: the configuration block, meters, return peak and click
// counters. Each forwards to the handle's driver; all may be called while audio runs.
#include <cstdint>

#include "core/c_api_guard.h"
#include "core/engine_handle.h"
#include "tavrix_engine/tavrix_engine.h"

using tavrix::cBoundary;
using tavrix::cBoundaryVoid;

extern "C" {

void tavrix_engine_stage_set_config(TavrixEngineHandle* h, const float* values, int count) {
    cBoundaryVoid(__func__, [&] {
        if (h) h->driver->setStageConfig(values, count);
    });
}

int tavrix_engine_stage_read_meters(TavrixEngineHandle* h, float* levels, float* clips, int maxCount) {
    return cBoundary<int>(__func__, 0, [&] { return h ? h->driver->readStageMeters(levels, clips, maxCount) : 0; });
}

float tavrix_engine_stage_return_peak(TavrixEngineHandle* h) {
    return cBoundary<float>(__func__, 0.0f, [&] { return h ? h->driver->takeStageReturnPeak() : 0.0f; });
}

int64_t tavrix_engine_stage_click_beat_count(TavrixEngineHandle* h) {
    return cBoundary<int64_t>(__func__, -1, [&] { return h ? h->driver->stageClickBeatCount() : int64_t{-1}; });
}

int tavrix_engine_stage_click_beat_in_bar(TavrixEngineHandle* h) {
    return cBoundary<int>(__func__, 0, [&] { return h ? h->driver->stageClickBeatInBar() : 0; });
}

}  // extern "C"
