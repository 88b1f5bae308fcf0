#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace tavrix {

// A JSON value of the wrong kind in an app record: the whole read fails, no partial record.
class TavrixJsonTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Readers of one key of a JSON object: none for a missing key or null, the value for the right
// kind, TavrixJsonTypeError for any other kind.
namespace json_read {

using Json = nlohmann::ordered_json;

std::optional<double> number(const Json& object, const char* key);
// JSON integers only (19.0 is not one); values beyond int saturate.
std::optional<int> integer(const Json& object, const char* key);
std::optional<bool> boolean(const Json& object, const char* key);
std::optional<std::string> text(const Json& object, const char* key);
// True only for the JSON boolean true; any other value, of any kind, is false and no error.
bool isTrue(const Json& object, const char* key);

// A finite double truncated toward zero into int, saturating at the int limits.
int truncateToInt(double value);

}  // namespace json_read

}  // namespace tavrix
