#include "features/tone_library/domain/tone_json.h"

#include <cmath>
#include <limits>

namespace tavrix::tone_json {

const Json* find(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::int64_t integer(const Json* value, std::int64_t fallback) {
    if (value == nullptr) return fallback;
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? fallback
                                                                                         : static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double v = value->get<double>();
        // 2^63 is exactly representable; anything at or beyond it would overflow the conversion.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(v) || std::trunc(v) != v || v >= limit || v < -limit) return fallback;
        return static_cast<std::int64_t>(v);
    }
    return fallback;
}

std::int64_t integer(const Json& object, const char* key, std::int64_t fallback) {
    return integer(find(object, key), fallback);
}

double real(const Json& object, const char* key, double fallback) {
    const Json* value = find(object, key);
    return value != nullptr && value->is_number() ? value->get<double>() : fallback;
}

std::optional<double> optionalReal(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::string text(const Json& object, const char* key, const std::string& fallback) {
    return optionalText(object, key).value_or(fallback);
}

bool isTrue(const Json& object, const char* key) {
    const Json* value = find(object, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::vector<std::string> texts(const Json& object, const char* key) {
    std::vector<std::string> out;
    const Json* value = find(object, key);
    if (value == nullptr || !value->is_array()) return out;
    for (const Json& element : *value) {
        if (element.is_string()) out.push_back(element.get<std::string>());
    }
    return out;
}

Json nullableReal(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

Json nullableText(const std::optional<std::string>& value) {
    if (!value) return nullptr;
    return *value;
}

}  // namespace tavrix::tone_json
