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

[[noreturn]] inline void refuseNonFiniteWeight(int64_t index) {
    throw std::runtime_error("Model weight " + std::to_string(index) + " is not finite");
}

// [control thread] Counts the numbers of value (nested lists in file order) from index on and
// raises for the first one that is not finite as float32: such a model would play only silence.
// Values of other kinds are left to the readers, which refuse them with their own messages.
inline void checkWeightsFinite(const nlohmann::json& value, int64_t& index) {
    if (value.is_number()) {
        if (!std::isfinite(jsonToFloat32(value))) refuseNonFiniteWeight(index);
        ++index;
    } else if (value.is_array()) {
        for (const auto& element : value) checkWeightsFinite(element, index);
    }
}

// [control thread] The "weights" list of a .nam file.
inline void checkNamWeightsFinite(const nlohmann::json& file) {
    if (!file.is_object()) return;
    const auto weights = file.find("weights");
    if (weights == file.end()) return;
    int64_t index = 0;
    checkWeightsFinite(*weights, index);
}

// [control thread] The weights of every layer of a Keras-style file, counted as one list.
inline void checkKerasWeightsFinite(const nlohmann::json& file) {
    if (!file.is_object()) return;
    const auto layers = file.find("layers");
    if (layers == file.end() || !layers->is_array()) return;
    int64_t index = 0;
    for (const auto& layer : *layers) {
        if (!layer.is_object()) continue;
        if (const auto weights = layer.find("weights"); weights != layer.end()) checkWeightsFinite(*weights, index);
    }
}

}  // namespace VazevaReviv
