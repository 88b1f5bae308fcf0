/*
 * Designs five biquad filters that run in series and moves their settings toward targets block by
 * block. setTargets only records where to go; glide covers part of the distance and keeps the
 * filter memory, while jumpToTargets arrives at once and clears it. Both end in design, whose
 * coefficients the per-sample process then uses.
 */
#include "platform/windows/stage_desk_equaliser.h"

#include <algorithm>
#include <cmath>

namespace tavrix::dsp::platform::windows {

namespace {

constexpr double kEqualiserTwoPi = 6.28318530717958;

// Coefficients before the division by a0, held in double until design normalises them.
struct Raw {
    double b0, b1, b2, a0, a1, a2;
};

Raw highPass(double w) {
    // Dividing by the square root of 2 means a Q of 0.707: no bump in the passband and -3 dB at
    // the cut frequency.
    const double c = std::cos(w), alpha = std::sin(w) / 1.41421356;
    return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}

Raw lowPass(double w) {
    const double c = std::cos(w), alpha = std::sin(w) / 1.41421356;
    return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}

Raw peaking(double w, double dB) {
    // A is the square root of the peak gain because it acts in both numerator and denominator: +6
    // dB gives A = 1.41 and a centre gain of about 2. At 0 dB the two are equal and the stage
    // changes nothing.
    const double A = std::pow(10.0, dB / 40.0), c = std::cos(w), alpha = std::sin(w) / 1.8;
    return {1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A};
}

// Shelves of slope 1: 2·sqrt(A)·alpha = sin(w)·0.5·sqrt(2)·2·sqrt(A).
Raw lowShelf(double w, double dB) {
    const double A = std::pow(10.0, dB / 40.0), c = std::cos(w);
    const double k = std::sin(w) * 0.5 * std::sqrt(2.0) * 2.0 * std::sqrt(A);
    return {A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - k),
            (A + 1) + (A - 1) * c + k, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - k};
}

Raw highShelf(double w, double dB) {
    const double A = std::pow(10.0, dB / 40.0), c = std::cos(w);
    const double k = std::sin(w) * 0.5 * std::sqrt(2.0) * 2.0 * std::sqrt(A);
    return {A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - k),
            (A + 1) - (A - 1) * c + k, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - k};
}

}  // namespace

void StageEqualiser::reset() { *this = StageEqualiser(); }

void StageEqualiser::setTargets(const StageOutputConfig& o, double sampleRate) {
    // 21600 Hz at a rate of 48000. At half the rate sin(w) would be zero, and the low pass would
    // lose its damping.
    const float ceiling = static_cast<float>(0.45 * sampleRate);
    // Zero or less does not remove the stage; it parks the filter at the edge of the range, so
    // turning a cut on or off is a glide like any other.
    target_[lowCut] = o.lc > 0.0f ? std::max(o.lc, 10.0f) : 10.0f;
    target_[highCut] = o.hc > 0.0f ? std::min(o.hc, ceiling) : ceiling;
    target_[low] = o.lo;
    target_[mid] = o.mid;
    target_[midHz] = o.midHz;
    target_[high] = o.hi;
}

void StageEqualiser::jumpToTargets(double sampleRate) {
    std::copy(std::begin(target_), std::end(target_), std::begin(current_));
    for (auto& channel : state_)
        for (auto& stage : channel) stage[0] = stage[1] = 0.0f;
    design(sampleRate);
}

void StageEqualiser::glide(int32_t frames, double sampleRate) {
    // The share of the distance still left after this block, with a time constant of 30 ms. 480
    // frames at 48000 Hz leave 0.72 of it, and two blocks of 240 leave the same.
    const double k = std::exp(-frames / (sampleRate * 0.03));
    bool moved = false;
    for (Value v : {lowCut, highCut, midHz}) {
        if (current_[v] == target_[v]) continue;
        const double lt = std::log(static_cast<double>(target_[v]));
        // Moving in logarithms makes the steps even in pitch: halfway from 100 to 1000 Hz is 316,
        // not 550. Both values must be above zero.
        float next = static_cast<float>(std::exp((std::log(static_cast<double>(current_[v])) - lt) * k + lt));
        // An exponential only approaches its target; without this snap the filters could be
        // designed again long after the change had stopped mattering.
        if (std::fabs(next - target_[v]) < 0.01f) next = target_[v];
        current_[v] = next;
        moved = true;
    }
    for (Value v : {low, mid, high}) {
        if (current_[v] == target_[v]) continue;
        float next = static_cast<float>((current_[v] - target_[v]) * k + target_[v]);
        if (std::fabs(next - target_[v]) < 0.005f) next = target_[v];
        current_[v] = next;
        moved = true;
    }
    if (moved) design(sampleRate);
}

void StageEqualiser::design(double sampleRate) {
    const auto w = [&](double f) { return kEqualiserTwoPi * f / sampleRate; };
    const Raw raw[kStages] = {highPass(w(current_[lowCut])), lowShelf(w(120.0), current_[low]),
                              peaking(w(current_[midHz]), current_[mid]), highShelf(w(5000.0), current_[high]),
                              lowPass(w(current_[highCut]))};
    for (int s = 0; s < kStages; ++s) {
        const Raw& r = raw[s];
        // process assumes a leading feedback coefficient of 1, hence the division by a0.
        coeffs_[s] = {static_cast<float>(r.b0 / r.a0), static_cast<float>(r.b1 / r.a0), static_cast<float>(r.b2 / r.a0),
                      static_cast<float>(r.a1 / r.a0), static_cast<float>(r.a2 / r.a0)};
    }
}

}  // namespace tavrix::dsp::platform::windows
