#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// Typed reads of model-file values that stay defined for hostile input: wrong JSON types raise the
// JSON library's own type errors, out-of-range numbers never reach an undefined conversion.
namespace VazevaReviv {

// A JSON number as float32; magnitudes beyond the float range become infinities. Non-numbers raise
// the library's "type must be number" error.
inline float jsonToFloat32(const nlohmann::json& value) {
    const double d = value.get<double>();
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    if (d > static_cast<double>(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (d < -static_cast<double>(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// A JSON number as an integer (fractions truncated toward zero); false when it is not a finite
// number inside the int64 range. Non-numbers raise the library's type error.
inline bool jsonToInt64(const nlohmann::json& value, int64_t& out) {
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(u);
        return true;
    }
    if (value.is_number_integer()) {
        out = value.get<int64_t>();
        return true;
    }
    const double d = value.get<double>();
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return false;
    out = static_cast<int64_t>(d);
    return true;
}

// A size read from a model file, refused with an English message naming the value when it lies
// outside lo..hi.
inline int64_t jsonToBoundedInt(const nlohmann::json& value, const std::string& what, int64_t lo, int64_t hi) {
    int64_t v = 0;
    if (!jsonToInt64(value, v) || v < lo || v > hi) {
        throw std::runtime_error(what + " " + value.dump() + " is out of range (" + std::to_string(lo) + " to " +
                                 std::to_string(hi) + ")");
    }
    return v;
}

}  // namespace VazevaReviv
