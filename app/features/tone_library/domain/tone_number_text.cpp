#include "features/tone_library/domain/tone_number_text.h"

#include <charconv>
#include <cmath>

namespace tavrix {

std::string decimalComma(double value, int decimals) {
    if (!std::isfinite(value)) return value != value ? "NaN" : (value > 0 ? "infinito" : "-infinito");
    // Halves round away from zero, as the texts are read; the binary value is written out with
    // enough extra digits that a true tie shows as one.
    constexpr int kExtra = 25;
    char buffer[420];
    const double magnitude = std::abs(value);
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, decimals + kExtra);
    if (ec != std::errc{}) return "?";
    std::string digits(buffer, end);
    const std::size_t point = digits.find('.');
    const bool up = digits[point + 1 + static_cast<std::size_t>(decimals)] >= '5';
    digits.resize(point + 1 + static_cast<std::size_t>(decimals));
    if (decimals == 0) digits.pop_back();
    if (up) {
        std::size_t i = digits.size();
        while (i > 0) {
            --i;
            if (digits[i] == '.') continue;
            if (digits[i] != '9') {
                ++digits[i];
                break;
            }
            digits[i] = '0';
            if (i == 0) digits.insert(digits.begin(), '1');
        }
    }
    // The sign follows the value, also when the rounded figure is zero ("-0,0").
    std::string out = (std::signbit(value) ? "-" : "") + digits;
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
