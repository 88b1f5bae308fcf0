#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/alloc/allocation_counter.h"
#include "neural/models/model_loader.h"

namespace tavrix::testing {

// What loading a hostile model file cost on the calling thread: whether it was refused with a
// message, and the largest single allocation made on the way.
struct ModelRefusal {
    bool refused = false;
    int64_t largestRequest = 0;
};

inline ModelRefusal loadCountingLargestRequest(nlohmann::json file, const char* extension) {
    VazevaReviv::ModelLoadSettings settings;
    ModelRefusal result;
    ScopedAllocationCounter scope;
    try {
        (void)VazevaReviv::buildModelFromJson(&settings, file, extension, true);
    } catch (const std::exception& e) {
        result.refused = std::string(e.what()).size() > 0;
    }
    result.largestRequest = scope.counts().largest;
    return result;
}

}  // namespace tavrix::testing
