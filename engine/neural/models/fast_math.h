#pragma once

#include <cmath>

// The rational tanh approximation of the run-time-sized models, evaluated in float32 in the order
// that fixes its exact values, and the sigmoid built on it.
namespace VazevaReviv {

inline float fastTanh(float x) {
    const float a = std::fabs(x);
    const float x2 = x * x;
    const float num = ((0.82122666f * a + 0.89322984f) * x2 + (2.4555075f * a + 2.4555075f)) * x;
    const float den = std::fabs(0.8146427f * x * a + x) * (x2 + 2.4450665f) + 2.4450665f;
    return num / den;
}

inline float fastSigmoid(float x) { return (fastTanh(x / 2.0f) + 1.0f) * 0.5f; }

}  // namespace VazevaReviv
