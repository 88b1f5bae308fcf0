/*
 * Runs the whole effect match: it checks and trims the two recordings, looks for delay, chorus and
 * reverb in turn, and returns the settings found along with metrics. The stages share one working
 * settings object, so the order matters: each later stage sees what the earlier ones switched on.
 * Live input with equal sample rates is treated as paired, which allows a direct comparison of the
 * two signals and a final refinement by rendering; otherwise the reference is mostly analysed on
 * its own. runEffectMatch wraps this for callers with plain buffers and turns exceptions into a
 * failure answer.
 */
#include "analysis/effect_match/effect_match_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/effect_match/candidate_render.h"
#include "analysis/effect_match/chorus_search.h"
#include "analysis/effect_match/delay_fit.h"
#include "analysis/effect_match/echo_detection.h"
#include "analysis/effect_match/impulse_response_estimate.h"
#include "analysis/effect_match/reverb_fit.h"
#include "analysis/effect_match/signal_features.h"

namespace tavrix {
namespace {

bool rateUsable(double rate) {
    if (!std::isfinite(rate) || rate < 0.0) return false;
    return rate == 0.0 || (rate >= kEffectMatchMinRate && rate <= kEffectMatchMaxRate);
}

double rms(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    // An empty signal divides by 1 and gives 0, which the caller's silence check catches.
    return std::sqrt(sum / static_cast<double>(x.empty() ? 1 : x.size()));
}

bool allSamplesFinite(const float* x, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

std::vector<float> keepFirst(const float* x, std::size_t count, std::size_t limit) {
    const std::size_t n = std::min(count, limit);
    return std::vector<float>(x, x + n);
}

// Picks a longer transform only when the signal is long enough to fill it several times. The
// paired limits are five times the next size up to 262144 and 524288 respectively halved, so
// 1440000 samples use 524288 when paired and 262144 otherwise.
int32_t transformSize(std::size_t n, bool paired) {
    if (paired) {
        if (n < 655360) return 131072;
        if (n < 1310720) return 262144;
        return 524288;
    }
    return n < 786432 ? 131072 : 262144;
}

struct NoteValueRow {
    int32_t code;
    double beats;
};
// The order is a ranking, because tempoMatch returns the first row that fits.
constexpr NoteValueRow kNoteValues[] = {{2, 0.75}, {1, 1.0}, {3, 0.5}, {4, 2.0 / 3.0}, {5, 1.5}, {6, 2.0}};

// Tells whether a staged render can be reused. Exact equality is enough because a rejected step
// puts back the saved value bit for bit. A new delay or chorus setting that affects the sound has
// to be added here, or finalRefinement would go on using an outdated render.
bool sameBeforeReverb(const EffectMatchSettings& a, const EffectMatchSettings& b) {
    return a.delayOn == b.delayOn && a.delayTimeMs == b.delayTimeMs && a.delayFeedbackPercent == b.delayFeedbackPercent &&
           a.delayMixPercent == b.delayMixPercent && a.delayLevelDb == b.delayLevelDb &&
           a.delayFeedbackHighCutHz == b.delayFeedbackHighCutHz && a.delayFeedbackLowCutHz == b.delayFeedbackLowCutHz &&
           a.chorusOn == b.chorusOn && a.chorusRateHz == b.chorusRateHz && a.chorusDepthPercent == b.chorusDepthPercent &&
           a.chorusMixPercent == b.chorusMixPercent && a.chorusStereoWidthPercent == b.chorusStereoWidthPercent &&
           a.chorusLevelDb == b.chorusLevelDb;
}

// Nudges delay mix, delay feedback and reverb mix by rendering the first 15 seconds of the own
// segment and comparing spectrograms with the reference. Changes go straight into work, and only
// those that bring the render closer stay.
void finalRefinement(EffectMatchSettings& work, EffectMatchResult& result, const std::vector<float>& refSeg, double refRate,
                     const std::vector<float>& ownSeg, double ownRate) {
    const BandSpectrogram refA = bandSpectrogram(firstSeconds(refSeg, refRate, 15.0), refRate);
    const std::vector<float> own15 = firstSeconds(ownSeg, ownRate, 15.0);
    // The reverb-mix steps keep the chorus and delay part and the reverb's wet part of the
    // render before them; the split render gives the same samples as the whole one.
    std::optional<EffectMatchSettings> stagedFor;
    std::unique_ptr<StagedRender> staged;
    std::unique_ptr<ReverbWetCache> wet;
    auto render = [&](const EffectMatchSettings& s) {
        if (!s.reverbOn) return renderCandidate(own15.data(), own15.size(), ownRate, s, 0);
        if (!stagedFor || !sameBeforeReverb(*stagedFor, s)) {
            // The wet cache was built from the staged render, so it is dropped before that render
            // is replaced.
            wet.reset();
            staged = std::make_unique<StagedRender>(renderBeforeReverb(own15.data(), own15.size(), ownRate, s, 0));
            wet = std::make_unique<ReverbWetCache>(*staged, 2);
            stagedFor = s;
        }
        return wet->render(s);
    };
    auto distance = [&](const EffectMatchSettings& s) { return spectrogramDistance(refA, bandSpectrogram(render(s), ownRate)); };
    EffectMatchSettings dry = work;
    dry.delayOn = dry.chorusOn = dry.reverbOn = false;
    // Metric 10 is the distance with all three effects off and metric 11 the distance after
    // tuning, so the pair shows what the effects gained.
    result.metric(10) = distance(dry);
    double cur = distance(work);
    // Walks one setting down and then up, at most two moves each way. From 20 with step 3 it tries
    // 17, and 14 only if 17 helped. A move must lower the distance by more than 0.0001; otherwise
    // the old value returns and that direction ends. At a limit the clamp leaves the value as it
    // was, so the move gains nothing and is rejected.
    auto tune = [&](double EffectMatchSettings::*field, double step, double lower, double upper) {
        for (double d : {-1.0, 1.0}) {
            for (int move = 0; move < 2; ++move) {
                const double before = work.*field;
                work.*field = std::clamp(before + d * step, lower, upper);
                const double next = distance(work);
                if (cur - 0.0001 > next) {
                    cur = next;
                } else {
                    work.*field = before;
                    break;
                }
            }
        }
    };
    // The second round halves the steps; feedback moves by 4.5 and then 2.25.
    for (double s : {3.0, 1.5}) {
        if (work.delayOn) tune(&EffectMatchSettings::delayMixPercent, s, 1.0, 60.0);
        if (work.delayOn) tune(&EffectMatchSettings::delayFeedbackPercent, 1.5 * s, 0.0, 95.0);
        if (work.reverbOn) tune(&EffectMatchSettings::reverbMixPercent, s, 1.0, 100.0);
    }
    result.metric(11) = cur;
    result.refined = true;
}

}  // namespace

// A mix of exactly 4 percent passes, but the gain has to exceed 0.3. The gain is the share of the
// baseline cost that the fit removed.
bool delayAccepted(const DelayDecisionInput& fit) { return fit.mixPercent >= 4.0 && fit.gain > 0.3; }

// Turns a delay time in milliseconds into a whole tempo and a note code, or zeros if no row lands
// between 60 and 160. A time of 375 gives 0.75 * 60000 / 375 = 120 with code 2. A time of 500
// gives 90 with code 2, although one beat at 120 would fit as well, because the first row wins.
std::pair<double, int32_t> tempoMatch(double t) {
    for (const NoteValueRow& row : kNoteValues) {
        const double bpm = row.beats * 60000.0 / t;
        // Written as a negation so that a tempo that is not a number is skipped too.
        if (!(bpm >= 60.0 && bpm <= 160.0)) continue;
        const double r = std::round(bpm);
        if (std::abs(row.beats * 60000.0 / r - t) / t < 0.01) return {r, row.code};
    }
    return {0.0, 0};
}

EffectMatchResult analyzeEffectMatch(const EffectMatchInput& input, const float* reference, std::size_t referenceCount,
                                     const float* own, std::size_t ownCount, const EffectMatchHooks& hooks) {
    auto stage = [&](int n) {
        if (hooks.checkpoint) hooks.checkpoint(n);
    };
    EffectMatchResult result;
    // Every early return therefore hands the caller's own settings back, with a message that gives
    // the reason.
    result.settings = input.settings;
    const double refRate = input.referenceSampleRate;
    const double ownRate = input.ownSampleRate;
    // A rate that is not a number, or one at which the frame and hop sizes collapse or the
    // transforms are too short for their lags, never reaches the stages.
    if (!rateUsable(refRate) || !rateUsable(ownRate)) {
        result.message = kEffectMatchBadRate;
        return result;
    }
    if (!reference || !own || referenceCount < samplesFor(refRate, 8.0) || ownCount < samplesFor(ownRate, 8.0)) {
        result.message = kEffectMatchShortAudio;
        return result;
    }
    // A NaN hides every echo and comes back out as NaN metrics; an infinity passes the silence
    // check and then swamps every spectrum.
    if (!allSamplesFinite(reference, referenceCount) || !allSamplesFinite(own, ownCount)) {
        result.message = kEffectMatchInvalidSamples;
        return result;
    }
    const int64_t clock = emClockNow();
    // Comparing the signals sample by sample needs one common rate, so live input with differing
    // rates takes the unpaired path.
    const bool paired = input.live && refRate == ownRate;

    std::vector<float> ref = keepFirst(reference, referenceCount, samplesFor(refRate, 90.0));
    std::vector<float> mine = keepFirst(own, ownCount, samplesFor(ownRate, 90.0));
    if (paired) {
        // Both are cut to the shorter length so that equal indices mean equal times and the joint
        // analysis can take a single count.
        const std::size_t n = std::min(ref.size(), mine.size());
        ref.resize(n);
        mine.resize(n);
    }
    if (hooks.kept) hooks.kept(ref.size(), mine.size());
    // A level of 1e-5 is 100 dB below full scale.
    if (rms(ref) < 1e-5) {
        result.message = kEffectMatchSilentReference;
        return result;
    }
    if (rms(mine) < 1e-5) {
        result.message = kEffectMatchSilentOwn;
        return result;
    }
    stage(1);

    EffectMatchSettings work = input.settings;
    // Each effect starts off and is switched on only by the stage that finds it. Other values,
    // such as the delay's low cut, carry over from the caller.
    work.delayOn = work.chorusOn = work.reverbOn = false;
    work.delayLevelDb = work.chorusLevelDb = work.reverbLevelDb = 0.0;

    const int32_t l = transformSize(ref.size(), paired);
    std::vector<float> refSeg, ownSeg;
    if (paired) {
        // One start, taken from the own signal's loudest window, serves both segments; separate
        // starts would break their alignment.
        const std::size_t s = loudestWindowStart(mine.data(), mine.size(), ownRate, 25.0);
        refSeg = segmentFrom(ref, s, refRate, 25.0);
        ownSeg = segmentFrom(mine, s, ownRate, 25.0);
    } else {
        refSeg = loudestSegment(ref, refRate, 40.0);
        ownSeg = loudestSegment(mine, ownRate, 30.0);
    }

    const SpectrumAnalysis spectrum = paired ? transferAnalysis(ref.data(), mine.data(), ref.size(), refRate, l)
                                             : meanLogSpectrum(ref.data(), ref.size(), refRate, l);
    emDebugPrint("[em] L=%d quadros=%d espectro %lld ms\n", l, spectrum.frameCount, static_cast<long long>(elapsedMsSince(clock)));
    stage(2);

    const EchoDetection echo = detectEcho(spectrum, 60.0);
    stage(3);
    if (echo.found && !echo.bands.empty() && echo.taps > 0) {
        const DelayFitResult fit = fitDelay(echo, refRate, l, input.settings.delayFeedbackLowCutHz);
        // Share of the cost that the fit explains: 40 against a baseline of 100 gives 0.6. A
        // baseline of zero leaves nothing to explain and counts as no gain.
        const double gain = fit.baselineCost > 0.0 ? 1.0 - fit.cost / fit.baselineCost : 0.0;
        emDebugPrint("[em] delay T=%.2f ms z=%.1f taps=%d mix=%.1f fb=%.1f hc=%.0f ganho=%.2f (%lld ms)\n",
                     echo.lagSamples * 1000.0 / refRate, echo.score, echo.taps, fit.mixPercent, fit.feedbackPercent, fit.highCutHz,
                     gain, static_cast<long long>(elapsedMsSince(clock)));
        // This second model and its prediction feed only the debug lines below; the accepted
        // values come from fit.
        DelayFitModel model = prepareDelayModel(echo, refRate, l, input.settings.delayFeedbackLowCutHz);
        const auto predicted = predictEchoAmplitudes(model, fit.mixPercent, fit.feedbackPercent, fit.highCutHz);
        for (std::size_t b = 0; b < echo.bands.size(); ++b) {
            emDebugPrint("[em]   faixa %zu peso %.2f:", b, echo.bands[b].weight);
            for (std::size_t t = 0; t < static_cast<std::size_t>(echo.taps); ++t)
                emDebugPrint(" %.4f/%.4f(+-%.4f)", echo.echoAmplitude[b][t], predicted[b][t], std::sqrt(echo.echoBackground[b][t]));
            emDebugPrint("\n");
        }
        if (delayAccepted({fit.mixPercent, gain})) {
            work.delayOn = true;
            work.delayTimeMs = std::clamp(echo.lagSamples * 1000.0 / refRate, 1.0, 2000.0);
            work.delayMixPercent = fit.mixPercent;
            work.delayFeedbackPercent = fit.feedbackPercent;
            work.delayFeedbackHighCutHz = fit.highCutHz;
            result.metric(3) = work.delayTimeMs;
            // Averages peak strength and fit gain, each limited to 0..1. A score of 20 with a gain
            // of 0.6 gives 0.25 + 0.3 = 0.55.
            result.metric(0) = 0.5 * std::clamp((echo.score - 10.0) / 20.0, 0.0, 1.0) + 0.5 * std::clamp(gain, 0.0, 1.0);
            const auto [bpm, code] = tempoMatch(work.delayTimeMs);
            result.metric(5) = bpm;
            result.noteValueCode = code;
        }
        // The second lag is reported even when the fitted delay was rejected.
        if (echo.secondLagSamples > 0.0) result.metric(4) = echo.secondLagSamples * 1000.0 / refRate;
    }
    stage(4);

    ChorusReferenceCache chorusCache;
    // Holds pointers to work and result, so the later second call sees whatever the reverb stage
    // has written by then.
    ChorusStageInput chorusInput{&work, &ownSeg, ownRate, &refSeg, refRate, paired, clock, &result, &chorusCache};
    const bool chorusFound = detectChorus(chorusInput);
    stage(5);

    ReverbStageInput reverbInput{&work, &result, &refSeg, refRate, &ownSeg, ownRate, clock};
    if (paired) {
        const ImpulseResponseEstimate ir = estimateImpulseResponse(spectrum, work, echo.lagSamples);
        fitReverbPaired(reverbInput, ir.impulseResponse, ir.peakIndex);
    } else {
        // Takes the delay out first so that its repeats are not fitted as reverb. If no delay was
        // accepted, this is a plain copy.
        const std::vector<float> withoutDelay = removeDelay(refSeg, refRate, work);
        reverbInput.reference = &withoutDelay;
        fitReverbReferenceOnly(reverbInput);
    }
    // Chorus gets a second search when the first found nothing but a reverb has since turned up,
    // and the reference cache is passed in again.
    if (!chorusFound && work.reverbOn) detectChorus(chorusInput);
    stage(6);
    if (paired) finalRefinement(work, result, refSeg, refRate, ownSeg, ownRate);
    stage(7);

    emDebugPrint("[em] fim (%lld ms)\n", static_cast<long long>(elapsedMsSince(clock)));
    result.settings = work;
    result.ok = true;
    // Finding no effect still counts as success; only the message differs.
    if (!work.delayOn && !work.chorusOn && !work.reverbOn) result.message = kEffectMatchNothingFound;
    return result;
}

// Entry point for plain buffers, returning 1 on success and 0 otherwise. Each output pointer may
// be null; those given need room for kEffectMatchBlockSize and kEffectMatchMetricCount doubles. A
// hook that throws also ends in the catch below, since hooks run inside the try.
int runEffectMatch(const float* reference, int referenceLength, double referenceSampleRate, const float* own, int ownLength,
                   double ownSampleRate, int live, const double* paramsIn, double* paramsOut, double* metricsOut, char* message,
                   int messageCapacity, const EffectMatchHooks& hooks) noexcept {
    // The failure answer needs no allocation, so it cannot fail in turn.
    bool ok = false;
    std::array<double, kEffectMatchBlockSize> block = settingsToBlock(EffectMatchSettings{});
    std::array<double, kEffectMatchMetricCount> metrics{};
    const char* text = kEffectMatchFailure;
    std::string kept;
    try {
        EffectMatchInput input;
        input.referenceSampleRate = referenceSampleRate;
        input.ownSampleRate = ownSampleRate;
        input.live = live != 0;
        input.settings = settingsFromBlock(paramsIn);
        const int64_t start = emClockNow();
        EffectMatchResult result =
            analyzeEffectMatch(input, reference, static_cast<std::size_t>(std::max(referenceLength, 0)), own,
                               static_cast<std::size_t>(std::max(ownLength, 0)), hooks);
        result.elapsedMs = static_cast<int32_t>(elapsedMsSince(start));
        // The message moves to a string declared outside the try, because text points into it
        // after result is gone.
        kept = std::move(result.message);
        block = settingsToBlock(result.settings);
        metrics = result.metrics();
        ok = result.ok;
        text = kept.c_str();
    } catch (...) {
        ok = false;
        // Resets every output, so a failure partway through cannot leave a mixture of new and
        // default values.
        block = settingsToBlock(EffectMatchSettings{});
        metrics = {};
        text = kEffectMatchFailure;
    }
    if (paramsOut) std::copy(block.begin(), block.end(), paramsOut);
    if (metricsOut) std::copy(metrics.begin(), metrics.end(), metricsOut);
    if (message && messageCapacity > 0) {
        // Leaves one byte for the terminator: a capacity of 8 copies at most 7 bytes, and a
        // capacity of 1 gives an empty string.
        const std::size_t n = std::min(static_cast<std::size_t>(messageCapacity - 1), std::strlen(text));
        std::memcpy(message, text, n);
        message[n] = '\0';
    }
    return ok ? 1 : 0;
}

}  // namespace tavrix
