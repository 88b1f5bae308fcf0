#include "features/tone_library/domain/tone_number_text.h"

#include <charconv>
#include <cmath>

namespace tavrix {

std::string decimalComma(double value, int decimals) {
    if (!std::isfinite(value)) return value != value ? "NaN" : (value > 0 ? "infinito" : "-infinito");
    // Wide enough for the largest finite double written out in full.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc{}) return "?";
    std::string out(buffer, end);
    for (char& c : out) {
        if (c == '.') c = ',';
    }
    return out;
}

std::string khzNumber(double rateHz) {
    const double k = rateHz / 1000.0;
    return decimalComma(k, std::isfinite(k) && k == std::trunc(k) ? 0 : 1);
}

}  // namespace tavrix
