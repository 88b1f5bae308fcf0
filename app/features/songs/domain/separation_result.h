#pragma once

#include <QString>

namespace tavrix {

// What a separation engine left in its output folder.
struct SeparationResult {
    QString guitarProxyStemPath;  // always guitar_proxy.wav in the output folder
    QString restStemPath;         // always rest.wav in the output folder
    int sampleRate = 0;           // 0 when the engine cannot tell
    double durationSeconds = 0.0;  // 0 when the engine cannot tell
    bool guitarStemIsApproximation = true;

    bool operator==(const SeparationResult&) const = default;
};

}  // namespace tavrix
