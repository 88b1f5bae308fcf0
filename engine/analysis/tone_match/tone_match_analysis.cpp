/*
 * Compares a reference recording with the player's own and derives the filter that moves the
 * second towards the first. Inputs are validated before any measurement; both power spectra then
 * go onto one grid, are matched in level and converted to dB, and their smoothed difference,
 * weighted, limited and scaled, becomes an FIR whose response is measured to predict what remains.
 * Results are written into the record as they arise, and ok is set at the very end, so a return
 * with a message can leave part of the record filled. runToneMatch wraps this in a heap-allocated
 * handle and lets no exception out.
 */
#include "analysis/tone_match/tone_match_analysis.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "analysis/tone_match/correction_filter.h"
#include "analysis/tone_match/spectral_measurement.h"

namespace tavrix {

namespace {

constexpr int32_t kMinimumSamples = 32768;
constexpr std::size_t kMinimumActiveFrames = 8;
constexpr double kLevelFloor = 1e-6;  // 60 dB below a curve's maximum

bool acceptableRecordingRate(double rate) {
    return std::isfinite(rate) && rate > 0.0 && rate <= kToneMatchMaxRecordingRate;
}

bool allSamplesFinite(const float* x, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// The floor is relative to the curve's own maximum, so a power of 0 reads 60 dB below the top
// instead of minus infinity. This needs a maximum above 0, which step 6 has established before the
// first call.
double levelDb(double power, double maximum) { return 10.0 * std::log10(kLevelFloor * maximum + power); }

// Fades the correction over one octave outside each corner. With a low corner of 80 Hz the factor
// is 0 at 40 Hz and below, 0.5 at 56.6 Hz and 1 from 80 Hz on; above the high corner it falls to 0
// at twice that frequency.
double bandEdgeTaper(double f, const ToneMatchSettings& s) {
    if (f < s.lowCornerHz) {
        const double x = std::clamp(std::log2(f / (s.lowCornerHz / 2.0)), 0.0, 1.0);
        return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
    }
    if (f > s.highCornerHz) {
        const double x = std::clamp(std::log2(f / s.highCornerHz), 0.0, 1.0);
        return 0.5 + 0.5 * std::cos(std::numbers::pi * x);
    }
    return 1.0;
}

}  // namespace

std::array<double, kToneMatchScalarCount> ToneMatchResult::scalars() const {
    // The values carry no names, so their position identifies them; inserting or reordering
    // entries changes what an index means.
    return {levelOffsetDb,
            differenceBeforeDb,
            differenceAfterDb,
            static_cast<double>(referenceActiveFrames),
            static_cast<double>(ownActiveFrames),
            lagMs,
            coverageLow,
            coverageMid,
            coverageHigh,
            confidence};
}

// Replaces unusable options by defaults, but passes the two recording rates through unchanged
// because analyzeToneMatch rejects bad ones with a message. The corners, the correction limit and
// the FIR length are not set from the request and keep their initial values.
ToneMatchSettings toneMatchSettings(const ToneMatchRequest& request) {
    ToneMatchSettings s;
    s.referenceSampleRate = request.referenceSampleRate;
    s.ownSampleRate = request.ownSampleRate;
    // +inf passes "above 0" but would put every bin at an infinite frequency.
    s.sampleRate = (std::isfinite(request.sampleRate) && request.sampleRate > 0.0) ? request.sampleRate : 48000.0;
    s.smoothing = (request.smoothing == 3 || request.smoothing == 12) ? request.smoothing : 6;
    // NaN would slip through the clamp and poison the curve and every tap; it means no correction.
    s.amount = std::isnan(request.amount) ? 0.0 : request.amount;
    s.live = request.live != 0;
    return s;
}

void analyzeToneMatch(const ToneMatchRequest& request, ToneMatchResult& result, const std::function<void(int step)>& checkpoint) {
    // Steps 8 and 13 happen inside the loops of their neighbours and are not reported. An
    // exception thrown by the checkpoint leaves this function and is turned into a failure record
    // by runToneMatch.
    const auto step = [&](int n) {
        if (checkpoint) checkpoint(n);
    };
    const ToneMatchSettings settings = toneMatchSettings(request);
    const int32_t referenceLength = std::max(request.referenceLength, 0);
    const int32_t ownLength = std::max(request.ownLength, 0);

    step(1);
    if (!request.reference || !request.own || referenceLength < kMinimumSamples || ownLength < kMinimumSamples) {
        result.message = kToneMatchShortAudio;
        return;
    }
    // Every later step divides by these rates or turns frequencies into bin indexes.
    if (!acceptableRecordingRate(settings.referenceSampleRate) || !acceptableRecordingRate(settings.ownSampleRate)) {
        result.message = kToneMatchBadRate;
        return;
    }
    // One NaN or infinity spreads through every spectrum and sum: the frame search, the level
    // offset and the lag would all be answered from garbage.
    if (!allSamplesFinite(request.reference, referenceLength) || !allSamplesFinite(request.own, ownLength)) {
        result.message = kToneMatchInvalidSamples;
        return;
    }

    step(2);
    const std::vector<int64_t> referenceFrames = findActiveFrames(request.reference, referenceLength);
    const std::vector<int64_t> ownFrames = findActiveFrames(request.own, ownLength);
    // Stored before the silence checks, so the counts are available even when one of them ends the
    // analysis.
    result.referenceActiveFrames = static_cast<int32_t>(referenceFrames.size());
    result.ownActiveFrames = static_cast<int32_t>(ownFrames.size());

    step(3);
    if (referenceFrames.size() < kMinimumActiveFrames) {
        result.message = kToneMatchSilentReference;
        return;
    }
    if (ownFrames.size() < kMinimumActiveFrames) {
        result.message = kToneMatchSilentOwn;
        return;
    }

    step(4);
    const std::vector<double> grid = buildToneGrid();
    const std::size_t n = grid.size();
    result.curves[kCurveFrequencies] = grid;

    step(5);
    // Each spectrum is read with the rate of its own recording, so recordings at different rates
    // can be compared point by point from here on.
    const std::vector<double> pref =
        spectrumOnGrid(averagePowerSpectrum(request.reference, referenceFrames), settings.referenceSampleRate, grid);
    std::vector<double> pown = spectrumOnGrid(averagePowerSpectrum(request.own, ownFrames), settings.ownSampleRate, grid);

    step(6);
    double sumReference = 0.0, sumOwn = 0.0;
    for (std::size_t m = 0; m < n; ++m) {
        if (grid[m] >= 100.0 && grid[m] < 5000.0) {
            sumReference += pref[m];
            sumOwn += pown[m];
        }
    }
    // The ratio below needs both sums above 0; the negated form also stops on NaN.
    if (!(sumReference > 0.0) || !(sumOwn > 0.0)) {
        result.message = kToneMatchNoMidEnergy;
        return;
    }
    const double ratio = sumReference / sumOwn;
    result.levelOffsetDb = 10.0 * std::log10(ratio);
    // Scaling own to the reference's level leaves differences in shape for the correction. If the
    // reference has twice the energy in this range, the offset is 3.01 dB and the powers of own
    // are doubled.
    for (double& p : pown) p *= ratio;

    step(7);
    double maxReference = 0.0, maxOwn = 0.0;
    for (std::size_t m = 0; m < n; ++m) {
        maxReference = std::max(maxReference, pref[m]);
        maxOwn = std::max(maxOwn, pown[m]);
    }
    std::vector<double> x(n), w(n), d(n);
    for (std::size_t m = 0; m < n; ++m) {
        x[m] = levelDb(pref[m], maxReference);
        w[m] = levelDb(pown[m], maxOwn);
        d[m] = x[m] - w[m];  // step 8
    }

    step(9);
    std::vector<double> xRel(n), wRel(n);
    // Measured with the same floor as the curves, so the loudest point lands on 0 dB and an empty
    // one on -60 dB before smoothing.
    const double referenceTop = levelDb(maxReference, maxReference);
    const double ownTop = levelDb(maxOwn, maxOwn);
    for (std::size_t m = 0; m < n; ++m) {
        xRel[m] = x[m] - referenceTop;
        wRel[m] = w[m] - ownTop;
    }
    // A fixed third-octave view: coverage does not follow the display smoothing.
    xRel = smoothOnGrid(xRel, 3);
    wRel = smoothOnGrid(wRel, 3);

    step(10);
    std::vector<double> weights(n);
    // The recording with the lower rate sets the limit: 32000 and 48000 Hz give 15200 Hz, a little
    // under the lower Nyquist frequency.
    const double coverageLimit = 0.95 * 0.5 * std::min(settings.referenceSampleRate, settings.ownSampleRate);
    for (std::size_t m = 0; m < n; ++m) {
        // The weaker of the two curves decides: -60 dB gives weight 0, -50 dB gives 0.5, and -40
        // dB or more gives 1. Correction is thus withheld where either recording has next to
        // nothing to compare.
        weights[m] = grid[m] >= coverageLimit ? 0.0 : std::clamp((std::min(xRel[m], wRel[m]) + 60.0) / 20.0, 0.0, 1.0);
    }
    result.curves[kCurveCoverageWeights] = weights;

    step(11);
    const std::vector<double> ds = smoothOnGrid(d, settings.smoothing);
    result.curves[kCurveReferenceLevelDb] = smoothOnGrid(x, settings.smoothing);
    result.curves[kCurveOwnLevelDb] = smoothOnGrid(w, settings.smoothing);

    step(12);
    const double a = std::clamp(settings.amount, 0.0, 1.0);
    std::vector<double> requested(n);
    for (std::size_t m = 0; m < n; ++m) {
        // With a limit of 12 dB and an amount of 0.5, a wanted 30 dB becomes 12 and then 6;
        // scaling first would give 15 and still end at 12.
        const double limited = std::clamp(ds[m] * weights[m] * bandEdgeTaper(grid[m], settings), -settings.maxCorrectionDb,
                                          settings.maxCorrectionDb);
        requested[m] = a * limited;  // step 13: the amount scales after the limit
    }
    result.curves[kCurveRequestedCorrectionDb] = requested;

    step(14);
    std::vector<float> fir = designCorrectionFir(grid, requested, settings.sampleRate, settings.firLength);
    // Taken from the finished taps rather than the requested curve, so the predicted difference
    // includes what shortening and fading the filter cost.
    std::vector<double> response = firResponseDb(fir, settings.sampleRate, grid);

    step(15);
    double num = 0.0, den = 0.0;
    for (std::size_t m = 0; m < n; ++m) {
        if (grid[m] >= 100.0 && grid[m] < 5000.0) {
            // Grid points are spaced by ratio, so each stands for a bandwidth proportional to its
            // frequency. Multiplying by grid[m] makes the sum approximate the energy over linear
            // frequency.
            num += std::pow(10.0, response[m] / 10.0) * grid[m] * pown[m];
            den += grid[m] * pown[m];
        }
    }
    double q = 0.0;
    if (num > 0.0 && den > 0.0) {
        // q is the level change the filter would cause on own between 100 and 5000 Hz. For q = 6
        // dB the taps are multiplied by about 0.5, and the response is lowered by the same amount
        // to keep describing them.
        q = 10.0 * std::log10(num / den);
        const float gain = static_cast<float>(std::pow(10.0, -q / 20.0));
        for (float& tap : fir) tap *= gain;
        for (double& r : response) r -= q;
    }

    step(16);
    std::vector<double> residual(n);
    // Adding q back restores the response from before the level adjustment, so the residual is
    // judged against the correction as designed.
    for (std::size_t m = 0; m < n; ++m) residual[m] = d[m] - (q + response[m]);

    step(17);
    result.differenceBeforeDb = bandRmsDifference(grid, d, weights);
    result.differenceAfterDb = bandRmsDifference(grid, residual, weights);
    // fir and response are given away here, so steps that need them must come earlier.
    result.correctionFir = std::move(fir);
    result.curves[kCurveFilterResponseDb] = std::move(response);

    step(18);
    // The upper bound is exclusive, so the points at 250 and 2000 Hz belong to one range each.
    result.coverageLow = meanInFrequencyRange(grid, weights, 80.0, 250.0);
    result.coverageMid = meanInFrequencyRange(grid, weights, 250.0, 2000.0);
    result.coverageHigh = meanInFrequencyRange(grid, weights, 2000.0, 8000.0);

    step(19);
    // A lag in samples needs a common rate, and it has a meaning only for recordings made
    // together. Otherwise the lag, the coherence and the confidence keep their initial values.
    if (settings.live && settings.referenceSampleRate == settings.ownSampleRate) {
        const int32_t count = std::min(referenceLength, ownLength);
        const double rate = settings.referenceSampleRate;
        // Searches 100 ms either way, 4800 samples at 48000 Hz; a lag of 480 there is reported as
        // 10 ms.
        const int32_t lag = estimateLag(request.reference, request.own, count, static_cast<int32_t>(0.1 * rate));
        result.lagMs = lag * 1000.0 / rate;
        result.curves[kCurveCoherence] =
            spectrumOnGrid(coherenceSpectrum(request.reference, request.own, count, lag, referenceFrames), rate, grid);
        result.confidence = meanInFrequencyRange(grid, result.curves[kCurveCoherence], 100.0, 5000.0);
    }

    step(20);
    result.ok = true;
}

// The caller owns the returned handle. A rejected input still yields one, with the reason in its
// message; null means that memory ran out.
TavrixToneMatchResult* runToneMatch(const ToneMatchRequest& request, const std::function<void(int step)>& checkpoint) noexcept {
    auto* handle = new (std::nothrow) TavrixToneMatchResult;
    if (!handle) return nullptr;
    try {
        analyzeToneMatch(request, handle->record, checkpoint);
        return handle;
    } catch (...) {
    }
    try {
        // Starts from a fresh record so that no half-filled results accompany the failure message.
        // The assignments may themselves throw, hence the second try block.
        handle->record = ToneMatchResult{};
        handle->record.message = kToneMatchFailure;
        return handle;
    } catch (...) {
        // Not even the message fits: as when the record itself cannot be made.
        delete handle;
        return nullptr;
    }
}

}  // namespace tavrix
