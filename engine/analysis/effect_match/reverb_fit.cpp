/*
 * Finds reverb settings that bring the own recording's decay close to the reference's. With an
 * impulse response, fitReverbPaired first matches band decays on a rendered impulse, then refines
 * the guess by comparing spectrograms of the processed recording. Without one,
 * fitReverbReferenceOnly searches decay, mix and damping through the envelope summaries. Both
 * write to the shared settings only if the reverb beats a version without it by a set margin, and
 * both expect the earlier stages to have filled those settings already. The costs have no common
 * scale, so values from different ones must not be compared.
 */
#include "analysis/effect_match/reverb_fit.h"

#include <algorithm>
#include <cmath>

#include "analysis/effect_match/candidate_render.h"

namespace tavrix {
namespace {

// One searchable setting with its limits and step rule. A multiplicative row uses the step as a
// factor, so its base of 1 makes the factor approach 1 as d shrinks; an additive row starts from
// 0.
struct ParamRow {
    double EffectMatchSettings::*field;
    double lower, upper;
    double stepBase, stepScale;  // step = stepBase + stepScale × d
    bool multiplicative;
};

constexpr ParamRow kRows[] = {
    {&EffectMatchSettings::reverbDecayMs, 200, 8000, 1.0, 0.35, true},
    {&EffectMatchSettings::reverbMixPercent, 1, 100, 0.0, 8.0, false},
    {&EffectMatchSettings::reverbDampingPercent, 0, 100, 0.0, 20.0, false},
    {&EffectMatchSettings::reverbHighCutHz, 1000, 20000, 1.0, 0.5, true},
    {&EffectMatchSettings::reverbLowCutHz, 20, 1000, 1.0, 0.6, true},
    {&EffectMatchSettings::reverbPreDelayMs, 0, 100, 0.0, 8.0, false},
};

// Changes one setting at a time, keeps what lowers the cost and returns the lowest cost, leaving c
// at that point. Each pass shrinks the steps to 0.55 of the last: with baseStep 1 the decay factor
// is 1.35, then 1.1925, and the mix step 8, then 4.4.
template <class Cost>
double coordinateDescent(EffectMatchSettings& c, int passes, double baseStep, int steps, Cost&& cost) {
    double best = cost(c);
    for (int r = 0; r < passes; ++r) {
        const double d = baseStep * std::pow(0.55, r);
        for (const ParamRow& row : kRows) {
            const double step = row.stepBase + row.stepScale * d;
            // Both directions are tried, the second from wherever the first ended. A direction is
            // left at its first step that does not help.
            for (int dir : {-1, 1}) {
                for (int k = 0; k < steps; ++k) {
                    double& field = c.*row.field;
                    const double v = field;
                    double trial;
                    if (row.multiplicative)
                        trial = dir > 0 ? v * step : v / step;
                    else
                        trial = v + dir * step;
                    // At a limit the clamp returns the old value, so the cost does not improve and
                    // the direction ends.
                    field = std::clamp(trial, row.lower, row.upper);
                    const double t = cost(c);
                    // The margin stops rounding differences from counting as progress.
                    if (t < best - 1e-6) {
                        best = t;
                    } else {
                        field = v;
                        break;
                    }
                }
            }
        }
    }
    return best;
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

}  // namespace

std::vector<float> firstSeconds(const std::vector<float>& x, double rate, double seconds) {
    const std::size_t n = std::min(x.size(), samplesFor(rate, seconds));
    return std::vector<float>(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
}

// Feeds a single unit sample through the reverb alone. Delay and chorus are switched off on a
// copy, so the caller's settings stay as they are.
std::vector<float> renderReverbImpulse(const EffectMatchSettings& settings, double rate, double seconds) {
    EffectMatchSettings s = settings;
    s.delayOn = false;
    s.chorusOn = false;
    s.reverbOn = true;
    const float one = 1.0f;
    return renderCandidate(&one, 1, rate, s, samplesFor(rate, seconds));
}

// Renders the candidate's impulse response, puts it under the same conditions as the measured one
// and compares the band figures. A response too short to measure costs 1e9, which keeps the search
// away from it.
double impulseResponseCost(const ImpulseCostContext& ctx, const EffectMatchSettings& candidate) {
    std::vector<float> h = renderReverbImpulse(candidate, ctx.rate, ctx.tailSeconds);
    const double s = energy(h, 0, samplesFor(ctx.rate, 0.005));
    // Scales the first 5 ms to the measured direct energy, so that the noise added next sits at
    // the same relative level as in the measurement and biases both sides alike.
    const double g = s > 0.0 ? std::sqrt(ctx.directEnergy / s) : 1.0;
    for (std::size_t j = 0; j < h.size(); ++j)
        h[j] = static_cast<float>(h[j] * g + (j < ctx.noise.size() ? ctx.noise[j] : 0.0f));
    const ReverbBandMeasurement c = measureReverbBands(h, 0, h.size(), ctx.rate);
    if (!c.ok) return 1e9;
    const ReverbBandMeasurement& m = ctx.measured;
    double cost = 0.0;
    for (std::size_t b = 0; b < 4; ++b) {
        if (!m.valid[b]) continue;
        // The outer bands count 0.6 as much. A decay missing from the candidate costs 25 times
        // that weight (15 or 25), which equals being off by a factor of about 1.49.
        const bool edge = b == 0 || b == 3;
        const double w = edge ? 0.6 : 1.0, p = edge ? 15.0 : 25.0;
        if (c.valid[b] && c.decayMs[b] > 0.0) {
            const double t = std::log(m.decayMs[b] / c.decayMs[b]) / 0.08;
            cost += w * t * t;
        } else {
            cost += p;
        }
        const double l = (m.wetDb[b] - c.wetDb[b]) / 1.5;
        cost += w * l * l;
    }
    // An 8 ms difference in the reflection peak adds 0.3.
    const double pk = (m.peakMs - c.peakMs) * 0.125;
    return cost + 0.3 * pk * pk;
}

// Weighted RMS difference in dB between two spectrograms over their common frames. It returns 0
// for nine frames or fewer, so a zero can also mean too little material to compare.
double spectrogramDistance(const BandSpectrogram& r, const BandSpectrogram& c, const std::vector<double>* weights) {
    const std::size_t n = std::min(r.size(), c.size());
    if (n <= 9) return 0.0;
    const std::size_t k = r[0].size();
    if (k == 0) return 0.0;
    double rmax = -1e300, cmax = -1e300;
    for (std::size_t f = 0; f < n; ++f)
        for (std::size_t b = 0; b < k; ++b) {
            rmax = std::max(rmax, r[f][b]);
            cmax = std::max(cmax, c[f][b]);
        }
    std::vector<double> mu(k, 0.0);
    // Each side is floored 60 dB below its own maximum, so differences deep in the noise do not
    // count.
    auto rv = [&](std::size_t f, std::size_t b) { return std::max(r[f][b], rmax - 60.0); };
    auto cv = [&](std::size_t f, std::size_t b) { return std::max(c[f][b], cmax - 60.0); };
    for (std::size_t f = 0; f < n; ++f)
        for (std::size_t b = 0; b < k; ++b) mu[b] += rv(f, b) - cv(f, b);
    // Removing each band's mean difference leaves only the shape over time: a candidate 6 dB
    // quieter throughout costs nothing, while one whose tail fades faster does.
    for (double& m : mu) m /= static_cast<double>(n);
    double num = 0.0, den = 0.0;
    for (std::size_t f = 0; f < n; ++f) {
        const double wf = weights && f < weights->size() ? (*weights)[f] : 1.0;
        double sum = 0.0;
        for (std::size_t b = 0; b < k; ++b) {
            const double d = rv(f, b) - cv(f, b) - mu[b];
            sum += d * d;
        }
        num += wf * sum;
        den += static_cast<double>(k) * wf;
    }
    return den > 0.0 ? std::sqrt(num / den) : 0.0;
}

// Takes only the six reverb values from the candidate; everything else comes from ctx.base,
// including the delay, the chorus and the reverb switch. This is why a candidate with its delay
// off can still be judged with the delay present.
double envelopeCost(const EnvelopeCostContext& ctx, const EffectMatchSettings& candidate) {
    EffectMatchSettings s = ctx.base;
    s.reverbDecayMs = candidate.reverbDecayMs;
    s.reverbPreDelayMs = candidate.reverbPreDelayMs;
    s.reverbMixPercent = candidate.reverbMixPercent;
    s.reverbDampingPercent = candidate.reverbDampingPercent;
    s.reverbHighCutHz = candidate.reverbHighCutHz;
    s.reverbLowCutHz = candidate.reverbLowCutHz;
    const std::vector<float> render = ctx.wet ? ctx.wet->render(s) : renderReverbOver(ctx.staged, s);
    return spectrogramDistance(ctx.reference, bandSpectrogram(render, ctx.ownRate), &ctx.weights);
}

double refineByImpulseResponse(EffectMatchSettings& candidate, const ImpulseCostContext& ctx, int passes, double baseStep, int steps) {
    return coordinateDescent(candidate, passes, baseStep, steps, [&](const EffectMatchSettings& c) { return impulseResponseCost(ctx, c); });
}

double refineByEnvelope(EffectMatchSettings& candidate, const EnvelopeCostContext& ctx, int passes, double baseStep, int steps) {
    return coordinateDescent(candidate, passes, baseStep, steps, [&](const EffectMatchSettings& c) { return envelopeCost(ctx, c); });
}

// Fits the reverb in two stages, first on the impulse response and then on the recordings
// themselves. The settings stay unchanged if the measurement is too weak or the final check fails.
void fitReverbPaired(const ReverbStageInput& in, const std::vector<float>& ir, std::size_t peakIndex) {
    EffectMatchSettings& work = *in.settings;
    EffectMatchResult& result = *in.result;
    const double rate = in.referenceRate;
    const ReverbBandMeasurement m = measureReverbBands(ir, peakIndex, ir.size(), rate);
    int bands = 0;
    double rt = 0.0, wet = -100.0;
    bool first = true;
    // The order is 1000, 2000, 500, 4000 Hz, so the middle bands supply the decay and wet level
    // when they are valid, and the outer ones only stand in.
    for (std::size_t b : {std::size_t{1}, std::size_t{2}, std::size_t{0}, std::size_t{3}}) {
        if (!m.valid[b]) continue;
        ++bands;
        if (first) {
            rt = m.decayMs[b];
            wet = m.wetDb[b];
            first = false;
        }
    }
    emDebugPrint("[em] reverb medido: bandas=%d rt=%.0f %.0f %.0f %.0f wet=%.1f %.1f %.1f %.1f pico=%.1f ms (%lld ms)\n", bands,
                 m.decayMs[0], m.decayMs[1], m.decayMs[2], m.decayMs[3], m.wetDb[0], m.wetDb[1], m.wetDb[2], m.wetDb[3], m.peakMs,
                 static_cast<long long>(elapsedMsSince(in.clockStart)));
    // Needs two valid bands, a decay over 250 ms and a tail above -30 dB relative to the direct
    // sound.
    if (!(m.ok && bands >= 2 && rt > 250.0 && wet > -30.0)) return;
    // Provisional: it is set back to 0 if the candidate is rejected at the end.
    result.metric(7) = rt;

    EffectMatchSettings cand = work;
    cand.delayOn = false;
    cand.chorusOn = false;
    cand.reverbOn = true;
    cand.reverbDecayMs = std::clamp(rt, 200.0, 8000.0);
    cand.reverbMixPercent = 30.0;

    EffectMatchSettings noPre = cand;
    noPre.reverbPreDelayMs = 0.0;
    const std::vector<float> probe = renderReverbImpulse(noPre, rate, 1.0);
    const ReverbBandMeasurement pm = measureReverbBands(probe, 0, probe.size(), rate);
    // The reverb has a build-up of its own, so its peak with no pre-delay is subtracted. A
    // measured peak at 42 ms and a probe peak at 12 ms give a pre-delay of 30 ms.
    cand.reverbPreDelayMs = std::clamp(m.peakMs - pm.peakMs, 0.0, 100.0);

    ImpulseCostContext ictx;
    ictx.rate = rate;
    // m.ok has already shown that more than 200 ms follow the peak, so this subtraction cannot
    // wrap.
    const std::size_t n = ir.size() - peakIndex;
    ictx.tailSeconds = static_cast<double>(n) / rate;
    const std::size_t ms2 = samplesFor(rate, 0.002), ms5 = samplesFor(rate, 0.005);
    // The same window, 2 ms before to 5 ms after the peak, that measureReverbBands uses for the
    // direct sound.
    ictx.directEnergy = energy(ir, peakIndex > ms2 ? peakIndex - ms2 : 0, std::min(peakIndex + ms5, ir.size()));
    const std::size_t blen = n / 10;
    ictx.noise.reserve(n);
    if (blen > 0) {
        const std::size_t from = ir.size() - blen;
        // The last tenth of the response is repeated forwards and backwards in turn until it
        // covers the full length. Turning round at each end avoids a jump at the joins, which
        // would add energy the measurement does not have.
        bool forward = true;
        while (ictx.noise.size() < n) {
            for (std::size_t i = 0; i < blen && ictx.noise.size() < n; ++i)
                ictx.noise.push_back(forward ? ir[from + i] : ir[ir.size() - 1 - i]);
            forward = !forward;
        }
    } else {
        ictx.noise.assign(n, 0.0f);
    }
    ictx.measured = m;
    double cost = refineByImpulseResponse(cand, ictx, 2, 1.0, 3);
    emDebugPrint("[em] reverb palpite: decay=%.0f mix=%.1f damp=%.0f hc=%.0f lc=%.0f pre=%.1f custo=%.2f (%lld ms)\n", cand.reverbDecayMs,
                 cand.reverbMixPercent, cand.reverbDampingPercent, cand.reverbHighCutHz, cand.reverbLowCutHz, cand.reverbPreDelayMs,
                 cost, static_cast<long long>(elapsedMsSince(in.clockStart)));

    EnvelopeCostContext ectx;
    ectx.base = work;
    ectx.base.reverbOn = true;
    ectx.reference = bandSpectrogram(firstSeconds(*in.reference, rate, 15.0), rate);
    ectx.own = firstSeconds(*in.own, in.ownRate, 15.0);
    ectx.ownRate = in.ownRate;
    ectx.weights = tailEmphasisWeights(bandSpectrogram(ectx.own, in.ownRate));
    // The parts ahead of the reverb are rendered once, because the candidates from here on differ
    // only in reverb values.
    ectx.staged = renderBeforeReverb(ectx.own.data(), ectx.own.size(), in.ownRate, ectx.base, 0);
    ReverbWetCache wetCache(ectx.staged);
    // ectx keeps a plain pointer to this local, so every envelopeCost call must come before the
    // function returns.
    ectx.wet = &wetCache;
    double best = envelopeCost(ectx, cand);
    // Coarse decay values come first because the descent moves in short steps: its first factor is
    // 1.21, so three steps reach only about 1.77 times the start.
    for (double decay : {600.0, 1000.0, 1600.0, 2500.0, 4000.0, 6000.0}) {
        EffectMatchSettings t = cand;
        t.reverbDecayMs = decay;
        const double c = envelopeCost(ectx, t);
        if (c < best) {
            best = c;
            cand.reverbDecayMs = decay;
        }
    }
    const double dist = refineByEnvelope(cand, ectx, 3, 0.6, 3);
    // The same settings with a mix of 0 form the baseline, so the comparison isolates what the
    // reverb contributes.
    EffectMatchSettings dry = cand;
    dry.reverbMixPercent = 0.0;
    const double none = envelopeCost(ectx, dry);
    emDebugPrint("[em] reverb envelope: decay=%.0f mix=%.1f damp=%.0f hc=%.0f lc=%.0f pre=%.1f dist=%.3f dB (sem reverb %.3f) (%lld ms)\n",
                 cand.reverbDecayMs, cand.reverbMixPercent, cand.reverbDampingPercent, cand.reverbHighCutHz, cand.reverbLowCutHz,
                 cand.reverbPreDelayMs, dist, none, static_cast<long long>(elapsedMsSince(in.clockStart)));
    // The distance must be at least 15% below the baseline: with 2.0 dB for the dry version, the
    // fit has to be under 1.7 dB. This also means none is above zero where it is used as a
    // divisor.
    if (cand.reverbMixPercent >= 3.0 && dist < 0.85 * none) {
        work.reverbOn = true;
        work.reverbDecayMs = cand.reverbDecayMs;
        work.reverbPreDelayMs = cand.reverbPreDelayMs;
        work.reverbMixPercent = cand.reverbMixPercent;
        work.reverbDampingPercent = cand.reverbDampingPercent;
        work.reverbHighCutHz = cand.reverbHighCutHz;
        work.reverbLowCutHz = cand.reverbLowCutHz;
        result.metric(8) = cand.reverbPreDelayMs;
        // Relative improvement times a factor for the number of bands. A distance of 1.0 against
        // 2.0 with three bands gives 0.5 × 0.75 = 0.375.
        result.metric(2) = std::clamp(1.0 - dist / none, 0.0, 1.0) * std::clamp(0.25 * bands, 0.5, 1.0);
    } else {
        result.metric(7) = 0.0;
    }
}

// Compares decay statistics, not matching moments, so the two recordings need not contain the same
// playing. Pre-delay and the two cut filters are not searched and keep their incoming values.
void fitReverbReferenceOnly(const ReverbStageInput& in) {
    EffectMatchSettings& work = *in.settings;
    EffectMatchResult& result = *in.result;
    const EnvelopeDecayAnalysis q = analyseEnvelopeDecay(*in.reference, in.referenceRate);
    emDebugPrint("[em] quedas ref: ataques=%d fins=%d cauda:", q.attackCount, q.endCount);
    for (double v : q.endTails) emDebugPrint(" %.1f", v);
    emDebugPrint("\n");
    // Too few attacks and endings leave nothing to compare, so the settings and metrics stay as
    // they were.
    if (!(q.attackCount >= 6 || q.endCount >= 2)) return;

    const std::vector<float>& own = *in.own;
    EffectMatchSettings cand = work;
    cand.delayOn = false;
    cand.reverbOn = true;
    // Every candidate shares the chorus part, and the baseline is that part alone (its delay off).
    const StagedRender staged = renderBeforeReverb(own.data(), own.size(), in.ownRate, cand, 0);
    ReverbWetCache wetCache(staged);
    auto distance = [&](const EffectMatchSettings& s) {
        return envelopeDistance(q, analyseEnvelopeDecay(wetCache.render(s), in.ownRate));
    };
    EffectMatchSettings off = cand;
    off.reverbOn = false;
    const double d0 = distance(off);

    double best = 1e300, bestDecay = 1800.0, bestMix = 0.0, bestDamping = work.reverbDampingPercent;
    // Keeps the best values in the enclosing variables. cand itself holds the last trial, not the
    // best one, so the result must be read from the best* values.
    auto trial = [&](double decay, double mix, double damping) {
        cand.reverbDecayMs = decay;
        cand.reverbMixPercent = mix;
        cand.reverbDampingPercent = damping;
        const double d = distance(cand);
        if (d < best) {
            best = d;
            bestDecay = decay;
            bestMix = mix;
            bestDamping = damping;
        }
    };
    // A grid of 24 combinations finds the region, with the damping held at its incoming value.
    for (double decay : {700.0, 1200.0, 2000.0, 3200.0, 5000.0, 7500.0})
        for (double mix : {10.0, 20.0, 32.0, 46.0}) trial(decay, mix, work.reverbDampingPercent);
    // Three rounds of smaller moves around the best point: decay by factors of 1.288, 1.144 and
    // 1.072, mix by 6.4, 3.2 and 1.6. A trial that wins moves the centre for the next one in the
    // same round.
    for (double s : {1.6, 0.8, 0.4}) {
        const double c = 1.0 + 0.18 * s;
        trial(std::clamp(bestDecay / c, 200.0, 8000.0), bestMix, bestDamping);
        trial(std::clamp(bestDecay * c, 200.0, 8000.0), bestMix, bestDamping);
        trial(bestDecay, std::clamp(bestMix - 4.0 * s, 2.0, 80.0), bestDamping);
        trial(bestDecay, std::clamp(bestMix + 4.0 * s, 2.0, 80.0), bestDamping);
    }
    // Damping comes last, tested at three values with decay and mix already settled.
    for (double damping : {15.0, 40.0, 65.0}) trial(bestDecay, bestMix, damping);
    // Share of the baseline distance removed: from 8 down to 4 is 0.5. A zero baseline gives 0 and
    // so no reverb.
    const double gain = d0 > 0.0 ? 1.0 - best / d0 : 0.0;
    emDebugPrint("[em] reverb arquivo: decay=%.0f mix=%.1f damp=%.0f dist %.2f -> %.2f ganho=%.2f (%lld ms)\n", bestDecay, bestMix,
                 bestDamping, d0, best, gain, static_cast<long long>(elapsedMsSince(in.clockStart)));
    const bool manyEnds = q.endCount >= 2;
    // With two or more endings in the reference a smaller gain and a lower mix are enough; with
    // attacks alone the bar is higher.
    const double threshold = manyEnds ? 0.3 : 0.45, minMix = manyEnds ? 4.0 : 6.0;
    const bool accepted = gain > threshold && bestMix >= minMix;
    if (accepted) {
        work.reverbOn = true;
        work.reverbDecayMs = bestDecay;
        work.reverbMixPercent = bestMix;
        work.reverbDampingPercent = bestDamping;
        result.metric(7) = bestDecay;
        // The attack count scales the value between 0.4 and 1.0: 30 attacks and a gain of 0.5 give
        // 0.25.
        result.metric(2) = std::clamp(q.attackCount / 60.0, 0.4, 1.0) * std::clamp(gain, 0.0, 1.0);
    }
    result.metric(10) = d0;
    // On rejection both metrics hold the baseline, so they show no improvement.
    result.metric(11) = accepted ? best : d0;
}

}  // namespace tavrix
