#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// What the impulse-response conversion for the engine answers. A failed conversion has an error,
// no bytes, no steps, zero figures and truncated false.
struct IrConversionResult {
    std::optional<QByteArray> wavBytes;  // 32-bit float mono 48000 Hz WAV
    std::optional<std::string> error;
    std::vector<std::string> steps;  // user texts, in the order the changes were made
    double gainDb = 0.0;
    std::int64_t frames = 0;
    std::int64_t sourceSampleRate = 0;
    double trimmedMs = 0.0;
    bool truncated = false;

    static IrConversionResult failed(std::string why) {
        IrConversionResult out;
        out.error = std::move(why);
        return out;
    }
};

}  // namespace tavrix
