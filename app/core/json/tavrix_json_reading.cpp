/*
 * Reads single typed fields out of JSON objects. The optional readers share one lookup that treats
 * null as missing, then check the kind before converting, and throw an error naming the key when
 * it is wrong. Integers are clamped to the range of int instead of wrapping.
 */
#include "core/json/tavrix_json_reading.h"

#include <cmath>
#include <limits>

namespace tavrix::json_read {

namespace {

// The pointer leads into `object` and lasts only while that is unchanged. The library's find gives
// end() for a value that is no object, so that reads as a missing key.
const Json* find(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] void wrongKind(const char* key, const char* expected) {
    throw TavrixJsonTypeError(std::string("\"") + key + "\" must be " + expected);
}

}  // namespace

int truncateToInt(double value) {
    // NaN would pass both comparisons below and reach the cast, which is undefined for it.
    // Clamping comes before the cast for the same reason: 3e9 gives 2147483647, while -19.9 simply
    // gives -19.
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    if (t >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (t <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(t);
}

std::optional<double> number(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number()) wrongKind(key, "a number");
    return value->get<double>();
}

std::optional<int> integer(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr) return std::nullopt;
    // Tested first, because 9223372036854775808 read as a signed 64-bit number would turn negative
    // and clamp to the wrong end.
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                 : static_cast<int>(v);
    }
    if (!value->is_number_integer()) wrongKind(key, "an integer");
    const auto v = value->get<std::int64_t>();
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

std::optional<bool> boolean(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) wrongKind(key, "a boolean");
    return value->get<bool>();
}

std::optional<std::string> text(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) wrongKind(key, "a text");
    return value->get<std::string>();
}

bool isTrue(const Json& object, const char* key) {
    const auto it = object.find(key);
    // The kind is tested before get, which throws for a value that is not a boolean.
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace tavrix::json_read
