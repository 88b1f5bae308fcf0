#pragma once

#include <string>

namespace tavrix {

// A number as the tone library's user texts write it: fixed decimals (halves away from zero) and a
// decimal comma, the same whatever the process locale is.
std::string decimalComma(double value, int decimals);

// A rate in kHz without its unit: whole kHz without decimals, anything else with one (44100 gives
// "44,1", 48000 gives "48").
std::string khzNumber(double rateHz);

}  // namespace tavrix
