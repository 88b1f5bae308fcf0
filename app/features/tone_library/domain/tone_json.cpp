/*
 * Looks up members and turns optionals into JSON values, with null standing for what is absent.
 */
#include "features/tone_library/domain/tone_json.h"

namespace tavrix::tone_json {

const Json* find(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    // Points into `object`, so it is valid only while that lives unchanged.
    return it == object.end() ? nullptr : &*it;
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
