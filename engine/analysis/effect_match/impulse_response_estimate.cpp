/*
 * Turns a transfer spectrum into a time-domain impulse response with a short stretch before time
 * zero. The spectrum goes to the time domain to correct and trim its lags, back to frequency to
 * divide out the delay effect if one was found, and to time again for the output. The strongest
 * early sample is then marked as the direct sound.
 */
#include "analysis/effect_match/impulse_response_estimate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrix {

ImpulseResponseEstimate estimateImpulseResponse(const SpectrumAnalysis& sa, const EffectMatchSettings& s, double t) {
    const std::size_t l = static_cast<std::size_t>(sa.fftSize);
    const double rate = sa.sampleRate;
    const std::size_t a = std::min(samplesFor(rate, 0.05), l / 2);
    std::vector<Complex> w(l);
    // The stored half is mirrored as conjugates so that the inverse transform is real.
    for (std::size_t k = 0; k <= l / 2 && k < sa.transfer.size(); ++k) w[k] = sa.transfer[k];
    for (std::size_t k = 1; k < l / 2 && k < sa.transfer.size(); ++k) w[l - k] = std::conj(sa.transfer[k]);
    cachedFft(w, true);
    // Undo the taper that the windowed frames put on long lags, at most tenfold.
    for (std::size_t j = 0; j < l / 2; ++j) w[j] /= std::max(hannLagWeight(static_cast<double>(j), static_cast<double>(l)), 0.1);
    // Negative lags wrap to the end of the buffer, so the last a samples are kept and the rest of
    // the upper half is cleared.
    for (std::size_t j = l / 2; j < l - a; ++j) w[j] = 0.0;
    cachedFft(w, false);
    if (s.delayOn) {
        const double mix = s.delayMixPercent / 100.0;
        for (std::size_t k = 0; k <= l / 2; ++k) {
            const double f = static_cast<double>(k) * rate / static_cast<double>(l);
            const Complex hp = biquadResponse(BiquadKind::HighPass, s.delayFeedbackLowCutHz, 0.707, rate, f);
            const Complex lp = biquadResponse(BiquadKind::LowPass, s.delayFeedbackHighCutHz, 0.707, rate, f);
            const Complex g = hp * lp * (s.delayFeedbackPercent / 100.0);
            const Complex e = std::polar(1.0, -2.0 * std::numbers::pi * f * t / rate);
            // Dry part plus an echo train: the feedback loop sums to 1 / (1 - g·e). The 0.001
            // below keeps the division finite where d nears zero.
            const Complex d = (1.0 - mix) + mix * e / (1.0 - g * e);
            w[k] = w[k] * std::conj(d) / (std::norm(d) + 0.001);
            if (k > 0 && k < l / 2) w[l - k] = std::conj(w[k]);
        }
    }
    cachedFft(w, true);
    ImpulseResponseEstimate r;
    r.impulseResponse.resize(a + l / 2);
    for (std::size_t i = 0; i < a; ++i) r.impulseResponse[i] = static_cast<float>(w[l - a + i].real());
    for (std::size_t j = 0; j < l / 2; ++j) r.impulseResponse[a + j] = static_cast<float>(w[j].real());
    // The search stops 30 ms after time zero, so a later echo cannot be taken for the direct peak.
    const std::size_t limit = std::min(a + samplesFor(rate, 0.03), r.impulseResponse.size());
    float best = 0.0f;
    for (std::size_t m = 0; m < limit; ++m) {
        if (std::abs(r.impulseResponse[m]) > best) {
            best = std::abs(r.impulseResponse[m]);
            r.peakIndex = m;
        }
    }
    return r;
}

}  // namespace tavrix
