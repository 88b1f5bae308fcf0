#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::tone_json {

using Json = nlohmann::ordered_json;

// Lenient readers for the tone library's stored records: a missing key or a value of another
// kind gives the default, never an error, so one odd field cannot cost the user a whole record.

// The value under `key`, or null when `object` is not an object or lacks the key.
const Json* find(const Json& object, const char* key);

// A JSON integer, or a real whose value is integral and fits in 64 bits; anything else is
// `fallback` (so 64.0 reads as 64, while 64.5, "64" and 1e300 read as the fallback).
std::int64_t integer(const Json* value, std::int64_t fallback = 0);
std::int64_t integer(const Json& object, const char* key, std::int64_t fallback = 0);
// Any JSON number.
double real(const Json& object, const char* key, double fallback = 0.0);
std::optional<double> optionalReal(const Json& object, const char* key);
std::optional<std::string> optionalText(const Json& object, const char* key);
std::string text(const Json& object, const char* key, const std::string& fallback = {});
// True only for the JSON value true.
bool isTrue(const Json& object, const char* key);
// The string elements of an array, in order; empty for anything else.
std::vector<std::string> texts(const Json& object, const char* key);

// Writers: absent and non-finite reals become null.
Json nullableReal(const std::optional<double>& value);
Json nullableText(const std::optional<std::string>& value);

}  // namespace tavrix::tone_json
