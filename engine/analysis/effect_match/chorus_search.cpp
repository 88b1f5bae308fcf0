/*
 * Finds a chorus in a reference signal and writes its rate, depth and mix to the working settings.
 * Each spectrum frame becomes a profile of strength against lag, and a sinusoidal path through
 * those profiles over time stands for a modulated delay. detectChorus drives the chain: it renders
 * the rig's own signal without chorus, analyses the reference, fits a track, compares its score
 * with several controls, then renders known mixes to turn the score into a percentage. Paired mode
 * measures against the rig's render, the other mode from the reference alone. The settings change
 * only when a chorus is accepted.
 */
#include "analysis/effect_match/chorus_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <random>

#include "analysis/effect_match/candidate_render.h"
#include "analysis/effect_match/echo_detection.h"

namespace tavrix {
namespace {

constexpr double kChorusSearchTwoPi = 2.0 * std::numbers::pi;
constexpr std::size_t kFrame = 4096;
// Below this count a track's mean says little, since a sine with free rate, phase, centre and
// swing can follow a handful of frames by chance.
constexpr int kMinFrames = 12;
// Factors applied to a fitted rate to get rates the chorus does not have. What the same centre and
// swing still score there is the level that a track reaches without following anything.
constexpr double kWrongRates[4] = {0.61, 0.77, 1.31, 1.63};

// Track value at lag (ms); invalid positions answer `invalid`.
inline double trackValue(const ModulationAnalysis& a, const float* profile, double lagMs, double invalid) {
    // With the default grid (start 4 ms, step 0.1 ms) a lag of 15.03 ms gives p = 110.3, so the
    // answer is 0.7 of entry 110 plus 0.3 of entry 111.
    const double p = (lagMs - a.lagStartMs) / a.lagStepMs;
    // The last index is excluded because the interpolation reads i + 1: 311 lags cover 4.0 up to,
    // but not including, 35.0 ms. Written as a negation so that a NaN lag is also answered with
    // `invalid`.
    if (!(p >= 0.0 && p < a.lagCount - 1)) return invalid;
    const std::size_t i = static_cast<std::size_t>(p);
    const double frac = p - static_cast<double>(i);
    return (1.0 - frac) * profile[i] + frac * profile[i + 1];
}

// Per frame: sin(2π r t + φ), computed once per rate and phase and shared by every centre and swing.
void sines(const ModulationAnalysis& a, std::size_t from, std::size_t count, double rate, double phase, std::vector<double>& out) {
    out.resize(count);
    for (std::size_t j = 0; j < count; ++j) out[j] = std::sin(kChorusSearchTwoPi * rate * a.frameTimes[from + j] + phase);
}

// The best mean of a track that does not move, over lags from 5 to 30 ms. A moving track has to
// beat this, or a fixed echo would pass for a chorus. The division needs at least one frame, which
// searchChorusTrack checks first.
double flatValue(const ModulationAnalysis& a) {
    double best = -1e300;
    const std::size_t n = a.profiles.size();
    for (double lag = a.lagStartMs + 1.0; lag <= 30.0 + 1e-9; lag += 0.25) {
        double sum = 0.0;
        for (std::size_t j = 0; j < n; ++j) sum += trackValue(a, a.profiles[j].data(), lag, -1.0);
        best = std::max(best, sum / static_cast<double>(n));
    }
    return best;
}

// Exhaustive grid around a start, on all frames. A start without a real score (the -1e9 of a seed)
// gets the wide grid: centre ±1 ms, swing by 1.1 to the power ±5, rate by 1.008 to the power ±7. A
// scored start gets the narrow one: ±0.3 ms, 1.03 to the ±4, 1.0015 to the ±6, with twice the
// phases. The start's phase is ignored, as the whole circle is tried.
ChorusTrackFit refine(const ModulationAnalysis& a, const ChorusTrackFit& start, double flat) {
    const bool wide = start.score < -1e8;
    const int ck = wide ? 4 : 3, ak = wide ? 5 : 4, rk = wide ? 7 : 6, phases = wide ? 24 : 48;
    const double cStep = wide ? 0.25 : 0.1, aBase = wide ? 1.1 : 1.03, rBase = wide ? 1.008 : 1.0015;
    const std::size_t n = a.profiles.size();
    ChorusTrackFit best = start;
    // The start's own score is dropped so that the result holds a mean measured here. If no track
    // fits the lag range, the score stays at -1e9, which callers read as nothing found.
    best.score = -1e9;
    best.flat = flat;
    // The centre and swing pairs in the order they are compared; the same for every rate and phase.
    ChorusTracks tracks;
    for (int ci = -ck; ci <= ck; ++ci) {
        const double c = start.centreMs + ci * cStep;
        for (int ai = -ak; ai <= ak; ++ai) {
            const double amp = start.amplitudeMs * std::pow(aBase, ai);
            // Keeps the whole swing 0.2 ms inside the 4 to 35 ms grid, so no frame of an admitted
            // track falls on an invalid lag.
            if (c - amp >= 4.2 && c + amp <= 34.8) tracks.add(c, amp);
        }
    }
    std::vector<double> s, sums;
    for (int ri = -rk; ri <= rk; ++ri) {
        const double r = start.rateHz * std::pow(rBase, ri);
        for (int pi = 0; pi < phases; ++pi) {
            const double ph = kChorusSearchTwoPi * pi / phases;
            sines(a, 0, n, r, ph, s);
            chorusTrackSums(a, 0, s, tracks, -1.0, sums);
            for (std::size_t q = 0; q < tracks.size(); ++q) {
                const double mean = sums[q] / static_cast<double>(n);
                // Strictly greater, so on a tie the first candidate wins. The order of the loops
                // and of the track list is therefore part of the result.
                if (mean > best.score) {
                    best.score = mean;
                    best.centreMs = tracks.centres[q];
                    best.amplitudeMs = tracks.swings[q];
                    best.rateHz = r;
                    best.phase = ph;
                }
            }
        }
    }
    return best;
}

}  // namespace

double chorusTrackSum(const ModulationAnalysis& a, std::size_t from, const std::vector<double>& s, double c, double amp,
                      double invalid) {
    double sum = 0.0;
    for (std::size_t j = 0; j < s.size(); ++j) sum += trackValue(a, a.profiles[from + j].data(), s[j] * amp + c, invalid);
    return sum;
}

namespace {

// Four doubles side by side (and their masks, indices and float loads); with contraction off each
// lane rounds as the scalar expression does.
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));
typedef long long LaneMask __attribute__((vector_size(4 * sizeof(long long))));
typedef int LaneIndex __attribute__((vector_size(4 * sizeof(int))));
typedef float LaneFloats __attribute__((vector_size(4 * sizeof(float))));

}  // namespace

void chorusTrackSums(const ModulationAnalysis& a, std::size_t from, const std::vector<double>& s, const ChorusTracks& tracks,
                     double invalid, std::vector<double>& sums) {
    // Frame by frame across the tracks, four at a time: each track's sum still adds its frames in
    // order, and each lane is trackValue's arithmetic (an invalid lane reads at lag index 0 and is
    // then replaced by `invalid`).
    const std::size_t m = tracks.size();
    // An invalid lane below still reads entries 0 and 1 of the profile, so the vector path needs
    // at least two lags. The scalar path reads nothing when the lag is invalid.
    if (a.lagCount < 2) {  // no lag to read at all
        sums.resize(m);
        for (std::size_t q = 0; q < m; ++q) sums[q] = chorusTrackSum(a, from, s, tracks.centres[q], tracks.swings[q], invalid);
        return;
    }
    // Rounds up to whole groups of four: 5 tracks take 8 slots. The spare slots have centre and
    // swing 0, and their sums are cut off at the end.
    const std::size_t padded = (m + 3) / 4 * 4;
    std::vector<double> centres(padded, 0.0), swings(padded, 0.0), out(padded, 0.0);
    std::copy(tracks.centres.begin(), tracks.centres.end(), centres.begin());
    std::copy(tracks.swings.begin(), tracks.swings.end(), swings.begin());
    const double startMs = a.lagStartMs, stepMs = a.lagStepMs, limit = a.lagCount - 1;
    const Lanes start = {startMs, startMs, startMs, startMs}, step = {stepMs, stepMs, stepMs, stepMs};
    const Lanes top = {limit, limit, limit, limit}, zero = {0.0, 0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0, 1.0};
    const Lanes bad = {invalid, invalid, invalid, invalid};
    for (std::size_t j = 0; j < s.size(); ++j) {
        const float* profile = a.profiles[from + j].data();
        const double sj = s[j];
        const Lanes sv = {sj, sj, sj, sj};
        for (std::size_t q = 0; q < padded; q += 4) {
            // Loads by copy: no function passes or returns a vector, whose registers differ
            // between instruction sets.
            Lanes swing, centre, acc;
            std::memcpy(&swing, &swings[q], sizeof swing);
            std::memcpy(&centre, &centres[q], sizeof centre);
            std::memcpy(&acc, &out[q], sizeof acc);
            const Lanes lag = sv * swing + centre;
            const Lanes p = (lag - start) / step;
            const LaneMask ok = (p >= zero) & (p < top);
            // Clearing all the bits of a failed lane makes it exactly 0.0. This must happen before
            // the conversion to int, where a NaN or huge value would give an unusable index.
            const Lanes safe = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(p) & ok);
            const LaneIndex i = __builtin_convertvector(safe, LaneIndex);
            const Lanes frac = safe - __builtin_convertvector(i, Lanes);
            const LaneFloats lo = {profile[i[0]], profile[i[1]], profile[i[2]], profile[i[3]]};
            const LaneFloats hi = {profile[i[0] + 1], profile[i[1] + 1], profile[i[2] + 1], profile[i[3] + 1]};
            const Lanes v = (one - frac) * __builtin_convertvector(lo, Lanes) + frac * __builtin_convertvector(hi, Lanes);
            // A bitwise choice for each lane: the interpolated value where the mask is set,
            // `invalid` elsewhere. No arithmetic touches the value, so it stays equal to the
            // scalar result.
            const Lanes chosen = reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(v) & ok) | (reinterpret_cast<LaneMask>(bad) & ~ok));
            const Lanes sum = acc + chosen;
            std::memcpy(&out[q], &sum, sizeof sum);
        }
    }
    sums.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(m));
}

// Both signals must reach start + 4096 samples and the window must hold 4096 values; nothing is
// checked here.
std::pair<std::vector<Complex>, std::vector<Complex>> transformFramePair(const std::vector<float>& first,
                                                                         const std::vector<float>& second,
                                                                         const std::vector<double>& window, std::size_t start) {
    std::pair<std::vector<Complex>, std::vector<Complex>> out{std::vector<Complex>(kFrame), std::vector<Complex>(kFrame)};
    for (std::size_t i = 0; i < kFrame; ++i) {
        out.first[i] = Complex(first[start + i] * window[i], 0.0);
        out.second[i] = Complex(second[start + i] * window[i], 0.0);
    }
    cachedFft(out.first, false);
    cachedFft(out.second, false);
    return out;
}

// Works from one signal alone through the cepstrum: a delayed copy puts a regular ripple on the
// log spectrum, and the inverse transform of that gathers the ripple into a peak at the delay's
// lag.
ModulationAnalysis analyseModulation(const std::vector<float>& x, double rate) {
    ModulationAnalysis a;
    const std::vector<double> w = hannWindow(static_cast<int32_t>(kFrame));
    const std::vector<std::size_t> frames = findSpectrumFrames(x.data(), x.size(), static_cast<int32_t>(kFrame), 2048, -35.0);
    std::vector<Complex> buf(kFrame);
    std::vector<double> spectrum(kFrame / 2 + 1);
    for (std::size_t s : frames) {
        for (std::size_t i = 0; i < kFrame; ++i) buf[i] = Complex(x[s + i] * w[i], 0.0);
        cachedFft(buf, false);
        double pmax = 0.0;
        for (std::size_t k = 0; k <= kFrame / 2; ++k) pmax = std::max(pmax, std::norm(buf[k]));
        // The floor lies 60 dB below the frame's strongest bin, so near-empty bins cannot dominate
        // through large negative logs. The 1e-30 keeps the log finite when the frame is silent.
        for (std::size_t k = 0; k <= kFrame / 2; ++k) spectrum[k] = std::log(std::norm(buf[k]) + 1e-6 * pmax + 1e-30);
        const std::vector<double> cep = inverseEvenSpectrum(spectrum, kFrame);
        std::vector<float> profile(static_cast<std::size_t>(a.lagCount));
        for (int j = 0; j < a.lagCount; ++j) {
            // The lag as a fractional sample position: at 48 kHz, j = 110 is 15 ms, or sample 720.
            // Positions past the end of the cepstrum leave the value at 0.
            const double f = (j * 0.1 + 4.0) * 0.001 * rate;
            const std::size_t i = static_cast<std::size_t>(f);
            double v = 0.0;
            if (i + 1 < cep.size()) v = cep[i] + (cep[i + 1] - cep[i]) * (f - static_cast<double>(i));
            profile[static_cast<std::size_t>(j)] = static_cast<float>(v);
        }
        a.profiles.push_back(std::move(profile));
        a.frameTimes.push_back(static_cast<double>(s) / rate);
    }
    if (!a.profiles.empty()) {
        // Subtracts each lag's mean over time. Whatever stays at one lag, such as the signal's
        // steady timbre or a fixed echo, cancels, and what moves between lags remains. It needs
        // all the frames, hence the second pass.
        for (int j = 0; j < a.lagCount; ++j) {
            double mean = 0.0;
            for (const auto& p : a.profiles) mean += p[static_cast<std::size_t>(j)];
            mean /= static_cast<double>(a.profiles.size());
            for (auto& p : a.profiles) p[static_cast<std::size_t>(j)] = static_cast<float>(p[static_cast<std::size_t>(j)] - mean);
        }
        for (auto& p : a.profiles) clipRobustScores(p);
    }
    return a;
}

namespace {

std::vector<Complex> transformFrame(const std::vector<float>& x, const std::vector<double>& window, std::size_t start) {
    std::vector<Complex> out(kFrame);
    for (std::size_t i = 0; i < kFrame; ++i) out[i] = Complex(x[start + i] * window[i], 0.0);
    cachedFft(out, false);
    return out;
}

}  // namespace

// Frames are chosen from the render, and their starts are later used on the other signal too. So
// count must not exceed either length, or transformFrame would read past the end.
ModulationFrames prepareModulationFrames(const std::vector<float>& r, std::size_t count) {
    ModulationFrames m;
    m.count = count;
    m.window = hannWindow(static_cast<int32_t>(kFrame));
    m.frames = findSpectrumFrames(r.data(), count, static_cast<int32_t>(kFrame), 2048, -35.0);
    m.transforms.reserve(m.frames.size());
    for (std::size_t s : m.frames) m.transforms.push_back(transformFrame(r, m.window, s));
    return m;
}

ModulationAnalysis analyseModulationAgainst(const std::vector<float>& f, const std::vector<float>& r, double rate,
                                            const std::vector<float>& own) {
    return analyseModulationAgainst(f, prepareModulationFrames(r, std::min(f.size(), r.size())), rate, own);
}

// Measures how f differs from the render r, frame by frame. A first pass over all frames estimates
// the fixed response between them near lag 0; a second removes it from each frame's response, so
// that a delayed copy stands out. Each value is a percentage of the direct part's peak.
ModulationAnalysis analyseModulationAgainst(const std::vector<float>& f, const ModulationFrames& mf, double rate,
                                            const std::vector<float>& own) {
    ModulationAnalysis a;
    const std::vector<double>& w = mf.window;
    const std::vector<std::size_t>& frames = mf.frames;

    std::vector<Complex> cross(kFrame);
    std::vector<double> power(kFrame, 0.0);
    for (std::size_t fi = 0; fi < frames.size(); ++fi) {
        const std::vector<Complex>& rr = mf.transforms[fi];
        const std::vector<Complex> ff = transformFrame(f, w, frames[fi]);
        for (std::size_t k = 0; k < kFrame; ++k) {
            cross[k] += std::conj(rr[k]) * ff[k];
            power[k] += std::norm(rr[k]);
        }
    }
    const double pmax = *std::max_element(power.begin(), power.end());
    std::vector<Complex> h(kFrame);
    // Summing cross and power spectra before dividing gives the least-squares response over all
    // frames, in which loud bins count most. The small terms keep bins without energy from
    // dividing by zero.
    for (std::size_t k = 0; k < kFrame; ++k) h[k] = cross[k] / (power[k] + 1e-9 * pmax + 1e-30);
    cachedFft(h, true);
    const std::size_t e = static_cast<std::size_t>(std::max(0, static_cast<int>(rate * 0.003)));
    // Keeps only lags within 3 ms of zero, negative ones included. At 48 kHz e is 144, so samples
    // 145 to 3951 are cleared and 3952 to 4095, which are lags -144 to -1, stay. Without this the
    // average would also take away part of a slow or shallow chorus at the longer lags.
    for (std::size_t i = e + 1; i + e <= kFrame - 1 && i < kFrame; ++i) h[i] = 0.0;
    cachedFft(h, false);

    std::vector<double> band(kFrame, 0.0);
    for (std::size_t j = 0; j <= kFrame / 2; ++j) {
        const double fr = static_cast<double>(j) * rate / kFrame;
        // A weight that rises from 0 at 150 Hz to 1 at about 1095 Hz, the geometric middle, and
        // falls to 0 at 8 kHz. The smooth ends limit ringing in the lag profile.
        if (fr > 150.0 && fr < 8000.0)
            band[j] = std::sqrt(std::max(0.0, std::sin(std::log(fr / 150.0) / std::log(8000.0 / 150.0) * std::numbers::pi)));
    }
    // Mirrors the weights onto the negative frequencies, so that the inverse transforms of real
    // signals stay real and reading only .real() loses nothing.
    for (std::size_t j = 1; j < kFrame / 2; ++j) band[kFrame - j] = band[j];

    std::vector<double> weights;
    std::vector<Complex> z(kFrame), y(kFrame);
    const int span = static_cast<int>(0.002 * rate);
    for (std::size_t fi = 0; fi < frames.size(); ++fi) {
        const std::size_t s = frames[fi];
        const std::vector<Complex>& rr = mf.transforms[fi];
        const std::vector<Complex> ff = transformFrame(f, w, s);
        double sumR = 0.0, maxR = 0.0;
        for (std::size_t k = 0; k < kFrame; ++k) {
            sumR += std::norm(rr[k]);
            maxR = std::max(maxR, std::norm(rr[k]));
        }
        const double eps = 0.001 * maxR;
        if (own.size() >= s + kFrame) {
            double d = 0.0;
            for (std::size_t i = 0; i < kFrame; ++i) d += (own[s + i] * w[i]) * (own[s + i] * w[i]);
            // The share of the render's frame energy that comes from the rig's own signal; kFrame
            // brings the time-domain sum to the scale of the unscaled transform's. Frames made up
            // mostly of delay or reverb tail count less: a share of 0.5 gives a weight of 0.25.
            const double dd = std::clamp(d * kFrame / (sumR + 1e-30), 0.0, 1.0);
            weights.push_back(dd * dd);
        }
        for (std::size_t k = 0; k < kFrame; ++k) {
            const double pr = std::norm(rr[k]);
            const double v = pr / (pr + eps + 1e-30);
            // The frame's response minus the fixed one. Both parts carry the same factor v, which
            // falls towards 0 in bins far below the frame's peak, so the direct path cancels even
            // where the division is damped.
            z[k] = (std::conj(rr[k]) * ff[k] / (pr + eps + 1e-30) - v * h[k]) * band[k];
            y[k] = h[k] * v * band[k];
        }
        cachedFft(z, true);
        cachedFft(y, true);
        double g = 0.0;
        for (int n = -span; n <= span; ++n) {
            // Negative lags sit at the end of the transform: n = -96 becomes index 4000.
            const std::size_t idx = static_cast<std::size_t>(((n % static_cast<int>(kFrame)) + static_cast<int>(kFrame)) % static_cast<int>(kFrame));
            g = std::max(g, std::abs(y[idx].real()));
        }
        std::vector<float> profile(static_cast<std::size_t>(a.lagCount));
        // Above about 117 kHz the longest lags lie past the transform: they read as 0.
        auto at = [&](std::size_t n) { return n < kFrame ? std::abs(z[n].real()) : 0.0; };
        for (int j = 0; j < a.lagCount; ++j) {
            const std::size_t n = static_cast<std::size_t>((j * 0.1 + 4.0) * 0.001 * rate);
            // The larger of two neighbouring samples is taken, so a peak that lies between grid
            // lags is not missed. Dividing by the direct peak makes frames of different loudness
            // comparable.
            profile[static_cast<std::size_t>(j)] = static_cast<float>(std::max(at(n), at(n + 1)) * 100.0 / (g + 1e-12));
        }
        a.profiles.push_back(std::move(profile));
        a.frameTimes.push_back(static_cast<double>(s) / rate);
    }
    // Weights apply only if the rig's signal covered every frame; a partial set would not line up
    // with the profiles. Dividing by their mean keeps the average weight at 1, so scores stay on
    // the same scale.
    if (!weights.empty() && weights.size() == a.profiles.size()) {
        double m = 0.0;
        for (double v : weights) m += v;
        m /= static_cast<double>(weights.size());
        if (m > 1e-9)
            for (std::size_t j = 0; j < a.profiles.size(); ++j)
                for (float& v : a.profiles[j]) v = static_cast<float>(v * (weights[j] / m));
    }
    return a;
}

// The best mean over 48 phases for a fixed centre, swing and rate. Lags off the grid count as 0
// here, while the searches charge -1 for them. With fewer than 12 frames the answer is 0.
double chorusTrackScore(const ModulationAnalysis& a, double c, double amp, double r) {
    const std::size_t n = a.profiles.size();
    if (n < static_cast<std::size_t>(kMinFrames)) return 0.0;
    double best = -1e300;
    std::vector<double> s;
    for (int i = 0; i < 48; ++i) {
        sines(a, 0, n, r, kChorusSearchTwoPi * i / 48.0, s);
        best = std::max(best, chorusTrackSum(a, 0, s, c, amp, 0.0) / static_cast<double>(n));
    }
    return best;
}

ChorusTrackFit searchChorusTrack(const ModulationAnalysis& a, const std::optional<ChorusTrackFit>& start) {
    ChorusTrackFit empty;
    const std::size_t n = a.profiles.size();
    if (n < static_cast<std::size_t>(kMinFrames)) return empty;
    const double flat = flatValue(a);
    empty.flat = flat;
    if (start) return refine(a, *start, flat);

    // Finds the 8 seconds that hold the most frames. The coarse rate step of 3% only works on a
    // short stretch: at 1 Hz that error slips 0.24 of a cycle in 8 s, but 1.8 cycles in 60 s.
    std::size_t from = 0, count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t k = i;
        while (k < n && a.frameTimes[k] < a.frameTimes[i] + 8.0) ++k;
        if (k - i > count) {
            count = k - i;
            from = i;
        }
    }
    if (count < static_cast<std::size_t>(kMinFrames)) return empty;

    struct RateBest { double rate, sum, centre, swing; };
    const double swings[8] = {0.5, 0.8, 1.2, 1.8, 2.6, 3.6, 5.0, 7.0};
    ChorusTracks tracks;
    for (int c = 6; c <= 25; ++c)
        for (double amp : swings)
            if (c - amp >= a.lagStartMs + 1.0 && c + amp <= 34.8) tracks.add(static_cast<double>(c), amp);
    std::vector<RateBest> perRate;
    std::vector<double> s, sums;
    for (double r = 0.08; r <= 6.0; r *= 1.03) {
        RateBest best{r, -1e300, 15.0, 0.0};
        for (int k = 0; k < 12; ++k) {
            sines(a, from, count, r, kChorusSearchTwoPi * k / 12.0, s);
            chorusTrackSums(a, from, s, tracks, -1.0, sums);
            for (std::size_t q = 0; q < tracks.size(); ++q)
                if (sums[q] > best.sum) best = {r, sums[q], tracks.centres[q], tracks.swings[q]};
        }
        perRate.push_back(best);
    }
    std::stable_sort(perRate.begin(), perRate.end(), [](const RateBest& x, const RateBest& y) { return x.sum > y.sum; });
    std::vector<RateBest> picked;
    // Takes up to three rates in order of score, each at least 6% from those already taken.
    // Adjacent grid rates differ by 3%, so one strong peak cannot fill all three places with its
    // neighbours.
    for (const RateBest& rb : perRate) {
        if (picked.size() == 3) break;
        bool near = false;
        for (const RateBest& p : picked)
            if (std::abs(rb.rate / p.rate - 1.0) < 0.06) near = true;
        if (!near) picked.push_back(rb);
    }
    ChorusTrackFit result = empty;
    double bestScore = -1e9;
    for (const RateBest& rb : picked) {
        ChorusTrackFit seed;
        seed.centreMs = rb.centre;
        seed.amplitudeMs = rb.swing;
        seed.rateHz = rb.rate;
        seed.phase = 0.0;
        // Marks the seed as unscored, which selects the wide grid in refine. The second call then
        // starts from a real score and uses the narrow one.
        seed.score = -1e9;
        const ChorusTrackFit once = refine(a, seed, flat);
        const ChorusTrackFit twice = refine(a, once, flat);
        if (twice.score > bestScore) {
            bestScore = twice.score;
            result = twice;
        }
    }
    result.flat = flat;
    return result;
}

// How far a score stands above the best wrong-rate score in the same analysis. Since `wrong`
// starts at 0, the rise is never larger than the score: 0.9 against 0.3 gives 0.6.
double calibrationRise(const ChorusTrackFit& fit, const ModulationAnalysis& a, double centreMs, double score) {
    double wrong = 0.0;
    for (double k : kWrongRates) wrong = std::max(wrong, chorusTrackScore(a, centreMs, fit.amplitudeMs, fit.rateHz * k));
    return score - wrong;
}

// Moves the profiles but leaves frameTimes in place. Every lag keeps its set of values while their
// order in time is lost, so a track found afterwards shows what chance alone can score.
void shuffleProfiles(ModulationAnalysis& a, uint32_t seed) {
    std::mt19937 gen(seed);
    for (std::size_t i = 1; i < a.profiles.size(); ++i) {
        const uint64_t range = static_cast<uint64_t>(i) + 1;
        // The largest multiple of range within the 32-bit draws; values from there up are drawn
        // again, as the remainder would favour low indices. For range 3 the limit is 4294967295,
        // so a single value is rejected.
        const uint64_t limit = (uint64_t{1} << 32) / range * range;
        uint64_t v;
        do {
            v = gen();
        } while (v >= limit);
        const std::size_t t = static_cast<std::size_t>(v % range);
        if (t != i) std::swap(a.profiles[i], a.profiles[t]);
    }
}

bool detectChorus(const ChorusStageInput& in) {
    EffectMatchSettings& work = *in.settings;
    EffectMatchSettings noChorus = work;
    noChorus.chorusOn = false;
    const std::vector<float>& own = *in.own;
    // The rig's signal with the current delay and reverb but no chorus: the render that paired
    // analysis measures against, and in both modes a control that should not follow the track.
    const std::vector<float> ownRender = renderCandidate(own.data(), own.size(), in.ownRate, noChorus, 0);
    // Every paired analysis here is against the same render, so its frame transforms are shared.
    std::optional<ModulationFrames> renderFrames;
    auto analyse = [&](const std::vector<float>& x, double rate) {
        if (!in.paired) return analyseModulation(x, rate);
        const std::size_t count = std::min(x.size(), ownRender.size());
        if (!renderFrames || renderFrames->count != count) renderFrames = prepareModulationFrames(ownRender, count);
        return analyseModulationAgainst(x, *renderFrames, rate, own);
    };
    // In reference-only mode the reference's analysis and fit depend on the reference alone.
    ChorusReferenceCache local;
    // A shared cache is used only in reference-only mode. Paired results depend on ownRender, and
    // so on the working settings, and must be computed afresh on each call.
    ChorusReferenceCache& cache = (!in.paired && in.cache) ? *in.cache : local;
    if (!cache.valid) {
        cache.analysis = analyse(*in.reference, in.referenceRate);
        cache.fit = searchChorusTrack(cache.analysis, std::nullopt);
        cache.valid = true;
    }
    const ModulationAnalysis& ref = cache.analysis;
    const ChorusTrackFit fit = cache.fit;
    emDebugPrint("[em] chorus rastreio: quadros=%zu c=%.2f a=%.2f r=%.3f score=%.3f flat=%.3f (%lld ms)\n",
                 ref.profiles.size(), fit.centreMs, fit.amplitudeMs, fit.rateHz, fit.score, fit.flat,
                 static_cast<long long>(elapsedMsSince(in.clockStart)));
    // Leaves before the shuffled search and the three calibration renders when there is no track
    // or it hardly moves.
    if (fit.score <= -1e8 || fit.amplitudeMs < 0.3) return false;

    const ModulationAnalysis ownAnalysis = analyse(ownRender, in.ownRate);
    // Gathers the scores reached without a matching chorus: the fitted track on the rig's own
    // render, and the reference at the wrong rates. The shuffled search joins them below, and the
    // highest becomes dirt.
    double o = chorusTrackScore(ownAnalysis, fit.centreMs, fit.amplitudeMs, fit.rateHz);
    for (double k : kWrongRates) o = std::max(o, chorusTrackScore(ref, fit.centreMs, fit.amplitudeMs, fit.rateHz * k));

    if (!cache.shuffledValid) {
        ModulationAnalysis shuffled = ref;
        shuffleProfiles(shuffled, 4242);
        cache.shuffledScore = searchChorusTrack(shuffled, std::nullopt).score;
        cache.shuffledValid = true;
    }
    const double shuffledScore = cache.shuffledScore;
    const double dirt = (shuffledScore > -1e8 && shuffledScore > o) ? shuffledScore : o;

    const double rate = std::clamp(fit.rateHz, 0.05, 8.0);
    // A swing of 8 ms stands for 100% depth, so 3.2 ms gives 40%.
    const double depth = std::clamp(fit.amplitudeMs * 0.125 * 100.0, 2.0, 100.0);
    EffectMatchSettings cal = work;
    cal.chorusOn = true;
    cal.chorusRateHz = rate;
    cal.chorusDepthPercent = depth;
    double calibration[3] = {0, 0, 0};
    const double mixes[3] = {15.0, 30.0, 50.0};
    for (int i = 0; i < 3; ++i) {
        cal.chorusMixPercent = mixes[i];
        const std::vector<float> render = renderCandidate(own.data(), own.size(), in.ownRate, cal, 0);
        const ModulationAnalysis ra = analyse(render, in.ownRate);
        // Scored at a fixed 15 ms and not at the fitted centre: the settings filled in here carry
        // rate, depth and mix but no centre, so the fit's centre does not reach the render.
        const double s = chorusTrackScore(ra, 15.0, fit.amplitudeMs, rate);
        calibration[i] = calibrationRise(fit, ra, 15.0, s);
    }
    const double rise = fit.score - std::max(fit.flat, dirt);
    emDebugPrint("[em] chorus: score=%.3f flat=%.3f sujeira=%.3f subida=%.3f cal %.3f %.3f %.3f (%lld ms)\n", fit.score, fit.flat,
                 dirt, rise, calibration[0], calibration[1], calibration[2], static_cast<long long>(elapsedMsSince(in.clockStart)));
    // The rise must exceed 35% of what a 30% mix produces on the rig and a quarter of the
    // strongest control. With calibration[1] at 2.0, a rise of 0.7 is still refused. The 0.05
    // minimum also keeps the later division by calibration[1] sound.
    const bool accepted = fit.rateHz >= 0.1 && fit.rateHz <= 6.0 && fit.amplitudeMs >= 0.5 && calibration[1] > 0.05 &&
                          rise > 0.35 * calibration[1] && rise > 0.25 * std::max(fit.flat, dirt);
    if (!accepted) return false;
    constexpr double eps = 1e-9;
    // Reads the mix off straight lines through the calibrated points 15, 30 and 50%. With rises of
    // 0.4, 1.0 and 1.5 there, a measured 0.7 gives 22.5% and 1.25 gives 40%. Beyond the last point
    // it stays at 50.
    double mix;
    if (rise <= calibration[0])
        mix = std::clamp(rise / (calibration[0] + eps), 0.0, 1.0) * 15.0;
    else if (rise <= calibration[1])
        mix = (rise - calibration[0]) * 15.0 / (calibration[1] - calibration[0] + eps) + 15.0;
    else
        mix = std::clamp((rise - calibration[1]) / (calibration[2] - calibration[1] + eps), 0.0, 1.0) * 20.0 + 30.0;
    work.chorusOn = true;
    work.chorusRateHz = rate;
    work.chorusDepthPercent = depth;
    work.chorusMixPercent = std::clamp(mix, 5.0, 50.0);
    in.result->metric(9) = fit.centreMs;
    // The rise relative to that of a 30% mix, capped at 1.
    in.result->metric(1) = std::clamp(rise / calibration[1], 0.0, 1.0);
    return true;
}

}  // namespace tavrix
