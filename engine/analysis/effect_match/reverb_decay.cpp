/*
 * Measures how sound decays, either from an impulse response or from an ordinary recording. For an
 * impulse response, each octave band is filtered, its tail is compared with the direct sound, and
 * a line fitted to the backward-summed energy gives the decay time. For a recording, 10 ms energy
 * envelopes in three bands are searched for attacks and for endings followed by a quiet fall, and
 * the drops after them are summarised. Two such summaries are reduced to one number by
 * envelopeDistance, where smaller means more alike. The functions share no mutable state.
 */
#include "analysis/effect_match/reverb_decay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/effect_match/echo_detection.h"

namespace tavrix {
namespace {

// One second-order filter with its coefficients already divided by a0, plus the last two inputs
// and outputs. The state starts at zero, so a fresh section is needed for each signal.
struct Section {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// Here k is twice the usual Q, since alpha is sin(w) / k. The pair 1.0824 and 2.613 means Q of
// 0.541 and 1.307; in series their gain at the corner is 0.707, or -3 dB, as in a fourth-order
// Butterworth filter.
Section makeSection(bool highPass, double corner, double k, double rate) {
    const double w = 2.0 * std::numbers::pi * corner / rate;
    const double c = std::cos(w);
    const double alpha = std::sin(w) / k;
    double b0, b1;
    if (highPass) {
        b0 = (1.0 + c) / 2.0;
        b1 = -(1.0 + c);
    } else {
        b0 = (1.0 - c) / 2.0;
        b1 = 1.0 - c;
    }
    const double a0 = 1.0 + alpha;
    return Section{b0 / a0, b1 / a0, b0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

// Divided by 10 these become envelope steps, so they rely on the 10 ms hop: 450 ms is 45 windows
// after the attack.
constexpr double kAttackDelaysMs[9] = {60, 120, 200, 300, 450, 650, 900, 1300, 1800};
constexpr double kEnvelopeBands[3][2] = {{250.0, 1000.0}, {1000.0, 3500.0}, {150.0, 7000.0}};

// Needs from < to, because the first element is read unconditionally.
double minOf(const std::vector<double>& v, std::size_t from, std::size_t to) {  // [from, to)
    double m = v[from];
    for (std::size_t i = from + 1; i < to; ++i) m = std::min(m, v[i]);
    return m;
}

// Four doubles side by side; with contraction off each lane rounds as the scalar expression does.
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));

}  // namespace

void envelopeBandEnergies(const std::vector<float>& x, double rate, std::vector<double> (&env)[3]) {
    // The three bands' filter chains run in the lanes of one vector (the fourth lane repeats the
    // third band); each lane is bandPass's arithmetic, operation for operation. Their energy
    // windows (two hops long, one hop apart) fill as the samples come: every sample goes to the
    // window that ends in its hop and to the one that starts there, each summed in sample order
    // from 0 as energyEnvelope sums it.
    typedef float LaneFloats __attribute__((vector_size(4 * sizeof(float))));
    Lanes b0[4], b1[4], b2[4], a1[4], a2[4];
    for (int b = 0; b < 4; ++b) {
        const int band = std::min(b, 2);
        const double lowHz = kEnvelopeBands[band][0];
        const double hi = std::min(kEnvelopeBands[band][1], 0.45 * rate);
        const Section sections[4] = {makeSection(true, lowHz, 1.0824, rate), makeSection(true, lowHz, 2.613, rate),
                                     makeSection(false, hi, 1.0824, rate), makeSection(false, hi, 2.613, rate)};
        for (int k = 0; k < 4; ++k) {
            b0[k][b] = sections[k].b0;
            b1[k][b] = sections[k].b1;
            b2[k][b] = sections[k].b2;
            a1[k][b] = sections[k].a1;
            a2[k][b] = sections[k].a2;
        }
    }
    // A window needs two full hops. At 48000 Hz the hop is 480 samples, so 4800 samples give 10
    // hops and 9 windows, the same count the loop in energyEnvelope reaches.
    const std::size_t h = static_cast<std::size_t>(std::max(1, static_cast<int>(0.01 * rate)));
    const std::size_t windows = x.size() >= 2 * h ? x.size() / h - 1 : 0;
    for (auto& e : env) {
        e.clear();
        e.reserve(windows);
    }
    Lanes x1[4] = {}, x2[4] = {}, y1[4] = {}, y2[4] = {};
    Lanes ending = {}, starting = {};
    std::size_t inHop = 0, hop = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double in = x[i];
        Lanes v = {in, in, in, in};
        for (int k = 0; k < 4; ++k) {
            // The order of the terms matches bandPass; regrouping them would change the rounding
            // and break the equality with the scalar path.
            const Lanes y = b0[k] * v + b1[k] * x1[k] + b2[k] * x2[k] - a1[k] * y1[k] - a2[k] * y2[k];
            x2[k] = x1[k];
            x1[k] = v;
            y2[k] = y1[k];
            y1[k] = y;
            v = y;
        }
        // bandPass stores its output as float, so the sample is rounded to float here before
        // squaring to get the same energy.
        const Lanes sample = __builtin_convertvector(__builtin_convertvector(v, LaneFloats), Lanes);
        const Lanes square = sample * sample;
        ending += square;
        starting += square;
        if (++inHop == h) {
            // After the first hop the ending window holds one hop only, so nothing is written
            // until the second is complete.
            if (hop > 0 && hop <= windows)
                for (int b = 0; b < 3; ++b) env[b].push_back(10.0 * std::log10(ending[b] / static_cast<double>(2 * h) + 1e-20));
            // The window that began with this hop becomes the next one to end, which gives the
            // one-hop overlap without summing any sample range twice.
            ending = starting;
            starting = Lanes{};
            inHop = 0;
            ++hop;
        }
    }
}

// Runs two high-pass and two low-pass sections in series, so each edge falls at fourth order. The
// upper corner is capped at 0.45 of the rate to stay below half the sampling rate: at 8000 Hz,
// 7000 becomes 3600.
std::vector<float> bandPass(const std::vector<float>& x, double lowHz, double highHz, double rate) {
    if (x.empty()) return {};
    const double hi = std::min(highHz, 0.45 * rate);
    Section sections[4] = {makeSection(true, lowHz, 1.0824, rate), makeSection(true, lowHz, 2.613, rate),
                           makeSection(false, hi, 1.0824, rate), makeSection(false, hi, 2.613, rate)};
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = x[i];
        for (Section& s : sections) {
            const double y = s.b0 * v + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
            s.x2 = s.x1;
            s.x1 = v;
            s.y2 = s.y1;
            s.y1 = y;
            v = y;
        }
        out[i] = static_cast<float>(v);
    }
    return out;
}

// Mean energy in dB over 20 ms windows placed 10 ms apart; a remainder shorter than a window is
// ignored. The added 1e-20 makes digital silence -200 dB instead of minus infinity.
std::vector<double> energyEnvelope(const std::vector<float>& x, double rate) {
    const std::size_t h = static_cast<std::size_t>(std::max(1, static_cast<int>(0.01 * rate)));
    std::vector<double> env;
    for (std::size_t s = 0; s + 2 * h <= x.size(); s += h) {
        double sum = 0.0;
        for (std::size_t i = s; i < s + 2 * h; ++i) sum += static_cast<double>(x[i]) * x[i];
        env.push_back(10.0 * std::log10(sum / static_cast<double>(2 * h) + 1e-20));
    }
    return env;
}

// Interpolates between sorted neighbours. For 1, 2, 3, 4 and p = 0.3 the position is 0.9, giving
// 1.9. An empty list gives 0, and p is clamped to 0..1.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    p = std::clamp(p, 0.0, 1.0);
    const double c = static_cast<double>(v.size() - 1) * p;
    const std::size_t u = static_cast<std::size_t>(c);
    return v[u] + (v[std::min(u + 1, v.size() - 1)] - v[u]) * (c - static_cast<double>(u));
}

// Sums the energy backwards from the end, which gives a smooth decay curve, fits a line to its
// early part and extends it to a 60 dB fall. Returns false and leaves decayMs untouched when the
// stretch is 100 ms or shorter or the curve is not usable.
bool fitDecayTime(const std::vector<float>& x, std::size_t start, std::size_t end, double rate, double& decayMs) {
    end = std::min(end, x.size());
    if (end <= start + static_cast<std::size_t>(0.1 * rate)) return false;
    const std::size_t len = end - start;
    // The last tenth is taken as background noise, and its mean power is subtracted from every
    // sample so that a steady floor does not lengthen the decay.
    const std::size_t c = len / 10;
    double noise = 0.0;
    if (c > 0) {
        for (std::size_t i = end - c; i < end; ++i) noise += static_cast<double>(x[i]) * x[i];
        noise /= static_cast<double>(c);
    }
    std::vector<double> e(len + 1, 0.0);
    // e[k] is the energy from k to the end, with e[len] = 0 as the seed. With the noise removed it
    // can fall to zero or below, and the level scan stops there before taking a logarithm.
    for (std::size_t k = len; k-- > 0;) e[k] = e[k + 1] + static_cast<double>(x[start + k]) * x[start + k] - noise;
    if (e[0] <= 0.0) return false;
    bool haveE = false;
    std::size_t ei = 0, f = 0;
    double g = -5.0;
    // The fit starts at the first point at or under -5 dB, which skips the initial drop, and ends
    // at -25 dB. If that is never reached, f and g hold the lowest point seen, which must be at
    // -15 dB or lower.
    for (std::size_t k = 0; k < len; ++k) {
        if (e[k] <= 0.0) break;
        const double level = 10.0 * std::log10(e[k] / e[0]);
        if (!haveE && level <= -5.0) {
            haveE = true;
            ei = k;
        }
        if (level <= -25.0) {
            f = k;
            g = -25.0;
            break;
        }
        if (level < g) {
            g = level;
            f = k;
        }
    }
    if (!haveE || !(ei < f) || g > -15.0) return false;
    // Thins long ranges to keep the fit cheap: 40000 samples use a step of 100 and 401 points.
    const std::size_t step = std::max<std::size_t>(1, (f - ei) / 400);
    double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (std::size_t k = ei; k <= f; k += step) {
        const double xv = static_cast<double>(k) / rate;
        const double yv = 10.0 * std::log10(std::max(1e-30, e[k]) / e[0]);
        n += 1;
        sx += xv;
        sy += yv;
        sxy += xv * yv;
        sxx += xv * xv;
    }
    const double den = n * sxx - sx * sx;
    if (n < 3 || std::abs(den) < 1e-18) return false;
    const double slope = (n * sxy - sx * sy) / den;
    // The slope is in dB per second, so -30 gives 2000 ms. A fall of 1 dB per second or slower, or
    // a rise, is not accepted as a decay.
    if (slope >= -1.0) return false;
    decayMs = -60.0 / slope * 1000.0;
    return true;
}

// Measures four octave bands around the direct peak at index a: decay time, tail energy relative
// to direct energy, and when the early reflections are strongest. The result keeps ok = false
// unless more than 200 ms follow the peak.
ReverbBandMeasurement measureReverbBands(const std::vector<float>& ir, std::size_t a, std::size_t length, double rate) {
    ReverbBandMeasurement r;
    const std::size_t end = std::min(length, ir.size());
    if (end <= a + static_cast<std::size_t>(0.2 * rate)) return r;
    const std::size_t ms2 = static_cast<std::size_t>(0.002 * rate), ms5 = static_cast<std::size_t>(0.005 * rate);
    // The direct sound runs from 2 ms before the peak to 5 ms after it, and the tail starts 20 ms
    // after it, so what lies between counts in neither.
    const std::size_t directFrom = a > ms2 ? a - ms2 : 0, directTo = a + ms5;
    const std::size_t t = a + static_cast<std::size_t>(0.02 * rate);
    const std::size_t w = (end - a) / 10;
    const std::vector<float> head(ir.begin(), ir.begin() + static_cast<std::ptrdiff_t>(end));
    const double centres[4] = {500.0, 1000.0, 2000.0, 4000.0};
    for (int i = 0; i < 4; ++i) {
        const double fc = centres[i];
        // A band whose upper edge passes 0.45 of the rate is skipped and stays invalid. At 8000 Hz
        // the limit is 3600, so the 2000 Hz band (2820) is kept and the 4000 Hz band (5640) is
        // not.
        if (1.41 * fc > 0.45 * rate) continue;
        const std::vector<float> band = bandPass(head, fc / 1.41, fc * 1.41, rate);
        double direct = 0.0;
        for (std::size_t j = directFrom; j < std::min(directTo, band.size()); ++j) direct += static_cast<double>(band[j]) * band[j];
        double noise = 0.0;
        if (w > 0) {
            for (std::size_t j = end - w; j < end; ++j) noise += static_cast<double>(band[j]) * band[j];
            noise /= static_cast<double>(w);
        }
        double tail = 0.0;
        // The last tenth only supplies the noise estimate and is left out of the tail. Because
        // more than 200 ms follow the peak, end - w is always beyond t.
        for (std::size_t j = t; j < end - w; ++j) tail += static_cast<double>(band[j]) * band[j] - noise;
        r.wetDb[static_cast<std::size_t>(i)] = 10.0 * std::log10(std::max(1e-20, tail) / (direct + 1e-20));
        if (tail > 0.0) {
            double d = 0.0;
            r.valid[static_cast<std::size_t>(i)] = fitDecayTime(band, t, end, rate, d);
            if (r.valid[static_cast<std::size_t>(i)]) r.decayMs[static_cast<std::size_t>(i)] = d;
        }
    }
    const std::size_t win = static_cast<std::size_t>(std::max(1, static_cast<int>(0.01 * rate)));
    const std::size_t j0 = a + static_cast<std::size_t>(0.003 * rate);
    const std::size_t j1 = std::min(end, a + static_cast<std::size_t>(0.15 * rate));
    double sum = 0.0, bestSum = -1.0;
    std::size_t bestJ = 0;
    bool any = false;
    // A 10 ms running sum finds the loudest stretch from 3 to 150 ms after the peak. bestJ is the
    // last sample of that window, so peakMs marks its end; comparing two responses measured this
    // way cancels the offset.
    for (std::size_t j = j0; j < j1; ++j) {
        sum += static_cast<double>(ir[j]) * ir[j];
        if (j >= j0 + win) sum -= static_cast<double>(ir[j - win]) * ir[j - win];
        if (!any || sum > bestSum) {
            bestSum = sum;
            bestJ = j;
            any = true;
        }
    }
    r.peakMs = any ? static_cast<double>(bestJ - a) * 1000.0 / rate : 0.0;
    r.ok = true;
    return r;
}

// Describes the decays in a recording without knowing the dry signal. Attacks and endings are
// located once, in the widest band, and the same positions are then read in all three bands. Fewer
// than 300 windows, about 3 seconds, returns an empty record.
EnvelopeDecayAnalysis analyseEnvelopeDecay(const std::vector<float>& signal, double rate) {
    EnvelopeDecayAnalysis r;
    std::vector<double> env[3];
    envelopeBandEnergies(signal, rate, env);
    const std::vector<double>& s = env[2];
    const std::size_t frames = s.size();
    if (frames < 300) return r;
    const double u = *std::max_element(s.begin(), s.end());

    std::vector<std::size_t> attacks;
    for (std::size_t l = 5; l + 3 < frames;) {
        const double m = minOf(s, l - 5, l);
        // An attack rises at least 6 dB above the lowest of the five windows before it and lies
        // within 25 dB of the loudest window. Its position then moves to the loudest of this
        // window and the next two.
        if (s[l] - m >= 6.0 && s[l] >= u - 25.0) {
            std::size_t i = l;
            for (std::size_t k = l + 1; k <= l + 2; ++k)
                if (s[k] > s[i]) i = k;
            // Attacks closer than 200 ms to the last accepted one are dropped. After an accepted
            // one the search resumes six windows on, so the five-window minimum no longer includes
            // its peak.
            if (attacks.empty() || i >= attacks.back() + 20) {
                attacks.push_back(i);
                l = i + 6;
                continue;
            }
        }
        ++l;
    }
    r.attackCount = static_cast<int32_t>(attacks.size());

    for (int b = 0; b < 3; ++b) {
        const std::vector<double>& e = env[b];
        for (int m = 0; m < 9; ++m) {
            const std::size_t h = static_cast<std::size_t>(kAttackDelaysMs[m] / 10.0);
            std::vector<double> values;
            for (std::size_t a : attacks)
                if (a + h < e.size()) values.push_back(std::max(e[a + h] - e[a], -60.0));
            // Fewer than four usable attacks give -60, the same value as the deepest drop counted.
            // The 30th percentile leans towards the deeper drops, where less new playing covers
            // the tail.
            r.attackDrops[static_cast<std::size_t>(9 * b + m)] = values.size() >= 4 ? percentile(values, 0.3) : -60.0;
        }
        std::vector<double> dips;
        if (e.size() > 50) {
            const double emax = *std::max_element(e.begin(), e.end());
            // Each window is compared with the loudest one in the preceding half second, itself
            // included, so a dip is never positive. Windows after a half second already 35 dB
            // below the maximum are skipped as pauses.
            for (std::size_t j = 50; j < e.size(); ++j) {
                double rmax = e[j - 50];
                for (std::size_t k = j - 48; k <= j; k += 2) rmax = std::max(rmax, e[k]);
                if (rmax >= emax - 35.0) dips.push_back(std::max(e[j] - rmax, -50.0));
            }
        }
        r.levelDips[static_cast<std::size_t>(2 * b)] = dips.empty() ? -50.0 : percentile(dips, 0.1);
        r.levelDips[static_cast<std::size_t>(2 * b + 1)] = dips.empty() ? -50.0 : percentile(dips, 0.3);
    }

    std::vector<std::size_t> ends;
    for (std::size_t m = 3; m + 101 < frames;) {
        // An ending is a local peak within 30 dB of the loudest window, with no new rise of 4 dB
        // during the next second and a level at least 12 dB lower when that second is over.
        bool isEnd = s[m] >= u - 30.0;
        for (std::size_t k = m - 3; isEnd && k <= m + 3; ++k)
            if (s[k] > s[m]) isEnd = false;
        for (std::size_t w = m + 5; isEnd && w <= m + 100; ++w)
            if (s[w] - minOf(s, w - 5, w) >= 4.0) isEnd = false;
        if (isEnd && !(s[m + 100] <= s[m] - 12.0)) isEnd = false;
        if (isEnd) {
            ends.push_back(m);
            // Jumps past the second just checked, so two endings never share the same fall.
            m += 101;
        } else {
            ++m;
        }
    }
    r.endCount = static_cast<int32_t>(ends.size());

    for (int b = 0; b < 3; ++b) {
        const std::vector<double>& e = env[b];
        const double floor = percentile(e, 0.05);
        std::vector<double> decays, d20, d50, d100;
        for (std::size_t t : ends) {
            if (!(t + 100 < e.size())) continue;
            d20.push_back(e[t + 20] - e[t]);
            d50.push_back(e[t + 50] - e[t]);
            d100.push_back(e[t + 100] - e[t]);
            // The fitted stretch starts 50 ms after the ending and stops at a 30 dB fall, within 6
            // dB of the band's floor, or after 2 seconds. It must last at least 300 ms and fall 10
            // dB to be used.
            std::size_t aa = t + 5;
            while (aa + 1 < e.size() && aa < t + 200 && e[aa] > e[t] - 30.0 && e[aa] > floor + 6.0) ++aa;
            if (aa >= t + 30 && e[t + 5] - e[aa] >= 10.0) {
                double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
                for (std::size_t k = t + 5; k <= aa; ++k) {
                    const double xv = static_cast<double>(k - t) * 0.01;
                    n += 1;
                    sx += xv;
                    sy += e[k];
                    sxy += xv * e[k];
                    sxx += xv * xv;
                }
                const double den = n * sxx - sx * sx;
                if (den != 0.0) {
                    const double slope = (n * sxy - sx * sy) / den;
                    if (slope < -1.0) decays.push_back(-60.0 / slope * 1000.0);
                }
            }
        }
        // Each band takes four slots: the median decay time, then the median level change after
        // 200 ms, 500 ms and 1 second.
        r.endTails[static_cast<std::size_t>(4 * b)] = median(decays);
        r.endTails[static_cast<std::size_t>(4 * b + 1)] = median(d20);
        r.endTails[static_cast<std::size_t>(4 * b + 2)] = median(d50);
        r.endTails[static_cast<std::size_t>(4 * b + 3)] = median(d100);
    }
    return r;
}

// Sum of squared differences, each scaled so that a set deviation costs 1: 3 dB for an attack
// drop, 2 dB for a level dip. Identical records give 0.
double envelopeDistance(const EnvelopeDecayAnalysis& a, const EnvelopeDecayAnalysis& b) {
    double p = 0.0;
    for (std::size_t i = 0; i < 27; ++i) {
        const double d = (a.attackDrops[i] - b.attackDrops[i]) / 3.0;
        p += d * d;
    }
    for (std::size_t i = 0; i < 6; ++i) {
        const double d = (a.levelDips[i] - b.levelDips[i]) / 2.0;
        p += d * d;
    }
    // Tails count only when both recordings have at least two endings. They then dominate, as the
    // attack and dip part is cut to a quarter.
    if (a.endCount < 2 || b.endCount < 2) return p;
    double dist = 0.25 * p;
    for (std::size_t band = 0; band < 3; ++band) {
        const double da = a.endTails[4 * band], db = b.endTails[4 * band];
        if (da > 0.0 && db > 0.0) {
            // Decay times are compared by ratio: 1100 against 1000 ms costs about 0.91. A decay
            // found on one side only costs 25, as much as a ratio of about 1.65.
            const double t = std::log(da / db) / 0.1;
            dist += t * t;
        } else if (da > 0.0 || db > 0.0) {
            dist += 25.0;
        }
        for (std::size_t k = 1; k < 4; ++k) {
            const double d = 0.5 * (a.endTails[4 * band + k] - b.endTails[4 * band + k]);
            dist += d * d;
        }
    }
    return dist;
}

}  // namespace tavrix
