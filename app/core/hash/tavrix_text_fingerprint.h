// A 64-bit fingerprint of a text, quick enough to run over a collector's presets (tens of
// megabytes) at every start. It tells texts apart that differ by accident; it is no guard against
// one made to match.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix {

std::uint64_t tavrixTextFingerprint(std::string_view text);
// The same as 16 lower-case hexadecimal digits.
std::string tavrixTextFingerprintHex(std::string_view text);

}  // namespace tavrix
