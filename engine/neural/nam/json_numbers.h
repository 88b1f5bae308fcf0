#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// Number reads of the model core that stay defined for hostile files: a value of the wrong JSON
// kind raises the library's own type error, out-of-range numbers never reach an undefined
// conversion, and a size outside its bounds is refused with a message naming it.
namespace nam {

// Raises the library's "type must be number" error for anything that is not a JSON number
// (booleans included, which the library would otherwise convert).
inline double requireNumber(const nlohmann::json& value) {
    if (!value.is_number()) {
        throw nlohmann::json::type_error::create(302, "type must be number, but is " + std::string(value.type_name()),
                                                 &value);
    }
    return value.get<double>();
}

// float32 of a double; magnitudes beyond the float range become infinities.
inline float toFloat32(double d) {
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
    if (d > kMax) return std::numeric_limits<float>::infinity();
    if (d < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

inline float jsonFloat32(const nlohmann::json& value) { return toFloat32(requireNumber(value)); }

// An integer size within lo..hi (a fraction truncated toward zero, as the library's integer access
// does); "<what> <value> is out of range (lo to hi)" otherwise.
inline int64_t jsonBoundedInt(const nlohmann::json& value, const std::string& what, int64_t lo, int64_t hi) {
    int64_t v = 0;
    bool ok = false;
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        ok = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        v = ok ? static_cast<int64_t>(u) : 0;
    } else if (value.is_number_integer()) {
        v = value.get<int64_t>();
        ok = true;
    } else {
        const double d = requireNumber(value);
        ok = std::isfinite(d) && d > -9.0e18 && d < 9.0e18;
        v = ok ? static_cast<int64_t>(d) : 0;
    }
    if (!ok || v < lo || v > hi) {
        throw std::runtime_error(what + " " + value.dump() + " is out of range (" + std::to_string(lo) + " to " +
                                 std::to_string(hi) + ")");
    }
    return v;
}

}  // namespace nam
