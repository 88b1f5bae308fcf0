#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "neural/models/json_reading.h"
#include "neural/models/model_limits.h"

// Refusals every model path applies while reading a file, before anything is built or warmed up.
namespace VazevaReviv {

// [control thread] Raises for a rate that is not finite or lies outside the engine's range.
inline void checkModelSampleRate(double rate) {
    if (std::isfinite(rate) && rate >= kMinModelSampleRate && rate <= kMaxModelSampleRate) return;
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", rate);
    throw std::runtime_error(std::string("Model sample rate ") + text + " Hz is outside " +
                             std::to_string(static_cast<int>(kMinModelSampleRate)) + " to " +
                             std::to_string(static_cast<int>(kMaxModelSampleRate)) + " Hz");
}

}  // namespace VazevaReviv
