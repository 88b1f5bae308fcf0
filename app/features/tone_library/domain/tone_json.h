#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::tone_json {

using Json = nlohmann::ordered_json;

// Lenient readers for the tone library's stored records: a missing key or a value of another
// kind gives the default, never an error, so one odd field cannot cost the user a whole record.
// They read a parsed document (Json) or a record read straight from a file (ToneRecordNode, which
// answers the same questions the same way), so both give the same values.

// The value under `key`, or null when `object` is not an object or lacks the key.
const Json* find(const Json& object, const char* key);
template <class J>
const J* find(const J& object, const char* key) {
    return object.member(key);
}

// A JSON integer, or a real whose value is integral and fits in 64 bits; anything else is
// `fallback` (so 64.0 reads as 64, while 64.5, "64" and 1e300 read as the fallback).
template <class J>
std::int64_t integer(const J* value, std::int64_t fallback = 0) {
    if (value == nullptr) return fallback;
    if (value->is_number_unsigned()) {
        const auto v = value->template get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? fallback
                                                                                         : static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) return value->template get<std::int64_t>();
    if (value->is_number_float()) {
        const double v = value->template get<double>();
        // 2^63 is exactly representable; anything at or beyond it would overflow the conversion.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(v) || std::trunc(v) != v || v >= limit || v < -limit) return fallback;
        return static_cast<std::int64_t>(v);
    }
    return fallback;
}

template <class J>
std::int64_t integer(const J& object, const char* key, std::int64_t fallback = 0) {
    return integer(find(object, key), fallback);
}

// Any JSON number.
template <class J>
double real(const J& object, const char* key, double fallback = 0.0) {
    const J* value = find(object, key);
    return value != nullptr && value->is_number() ? value->template get<double>() : fallback;
}

template <class J>
std::optional<double> optionalReal(const J& object, const char* key) {
    const J* value = find(object, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->template get<double>();
}

template <class J>
std::optional<std::string> optionalText(const J& object, const char* key) {
    const J* value = find(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->template get<std::string>();
}

template <class J>
std::string text(const J& object, const char* key, const std::string& fallback = {}) {
    return optionalText(object, key).value_or(fallback);
}

// True only for the JSON value true.
template <class J>
bool isTrue(const J& object, const char* key) {
    const J* value = find(object, key);
    return value != nullptr && value->is_boolean() && value->template get<bool>();
}

// The string elements of an array, in order; empty for anything else.
template <class J>
std::vector<std::string> texts(const J& object, const char* key) {
    std::vector<std::string> out;
    const J* value = find(object, key);
    if (value == nullptr || !value->is_array()) return out;
    for (const J& element : *value) {
        if (element.is_string()) out.push_back(element.template get<std::string>());
    }
    return out;
}

// Writers: absent and non-finite reals become null.
Json nullableReal(const std::optional<double>& value);
Json nullableText(const std::optional<std::string>& value);

}  // namespace tavrix::tone_json
