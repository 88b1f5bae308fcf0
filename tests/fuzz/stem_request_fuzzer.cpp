// Raw bytes as one request line of the stem separation program: every line reads as a request, the
// shutdown or a refusal with its reason, never a crash, a sanitizer report or a leak.
#include "stem_request.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const auto request = tavrix::stems::parseStemRequestLine(line);
    if (request.kind == tavrix::stems::StemRequestLine::Kind::refused && request.reason.empty()) __builtin_trap();
    return 0;
}
