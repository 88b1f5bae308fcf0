/*
 * Fits a feedback delay to echo amplitudes that were measured earlier, without rendering audio.
 * prepareDelayModel computes once what depends only on the lag and the low cut,
 * predictEchoAmplitudes turns a trial of mix, feedback and high cut into amplitudes, and
 * delayFitCost weighs them against the measured ones, while fitDelay drives that loop. The model
 * points at the detection, which must outlive it, and trials write into the model's buffers, so
 * one model cannot serve two threads at once. removeDelay stands apart: it divides a known delay
 * out of a whole signal in the frequency domain.
 */
#include "analysis/effect_match/delay_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrix {
namespace {

constexpr double kDelayFitTwoPi = 2.0 * std::numbers::pi;

// A bin sits at bin * rate / l Hz, so bin 100 of a 131072 point transform at 48000 Hz is evaluated
// at about 36.6 Hz.
Complex binResponse(BiquadKind kind, double corner, double rate, std::size_t bin, std::size_t l) {
    return biquadResponse(kind, corner, 0.707, rate, static_cast<double>(bin) * rate / static_cast<double>(l));
}

}  // namespace

namespace {

// The rotation e^(i n θ) for bins first..last of a band, advanced by one product per bin and
// recomputed exactly every 64 bins so the error cannot build up.
void bandRotations(const EchoBand& band, double lag, int32_t l, std::vector<Complex>& out) {
    out.clear();
    if (band.lastBin < band.firstBin) return;
    const std::size_t f = static_cast<std::size_t>(band.firstBin);
    const std::size_t e = static_cast<std::size_t>(band.lastBin);
    out.reserve(e - f + 1);
    const double theta = kDelayFitTwoPi * lag / l;
    // Starts at the rotation of the band's first bin, so out[0] belongs to firstBin and not to bin
    // 0.
    Complex rot = std::polar(1.0, static_cast<double>(f) * theta);
    const Complex step = std::polar(1.0, theta);
    double rr = rot.real(), ri = rot.imag();
    const double sr = step.real(), si = step.imag();
    for (std::size_t n = f; n <= e; ++n) {
        out.emplace_back(rr, ri);
        if (((n - f) & 63) == 63) {
            // Uses n + 1 because this value is the one the next iteration stores.
            const Complex exact = std::polar(1.0, static_cast<double>(n + 1) * theta);
            rr = exact.real();
            ri = exact.imag();
        } else {
            // The new real part waits in nr because the imaginary part still needs the old rr.
            const double nr = rr * sr - ri * si;
            ri = rr * si + ri * sr;
            rr = nr;
        }
    }
}

// Weighted average of v times the rotations, with the weighted mean of v taken off first so that a
// flat level gives zero. v is indexed by absolute bin, while weights and rotations count from
// firstBin, so the rotations must come from the same band. A ripple A cos(nθ) that runs through
// many periods in the band yields about A / 2.
Complex correlateWith(const std::vector<double>& v, const EchoBand& band, const std::vector<Complex>& rotations) {
    if (band.lastBin < band.firstBin) return {};
    const std::size_t f = static_cast<std::size_t>(band.firstBin);
    const std::size_t e = static_cast<std::size_t>(band.lastBin);
    double mean = 0.0;
    for (std::size_t n = f; n <= e; ++n) mean += band.binWeights[n - f] * v[n];
    mean /= band.weightSum;
    double cr = 0.0, ci = 0.0;
    for (std::size_t n = f; n <= e; ++n) {
        const double a = (v[n] - mean) * band.binWeights[n - f];
        const Complex& r = rotations[n - f];
        cr += a * r.real();
        ci += a * r.imag();
    }
    return Complex(cr, ci) / band.weightSum;
}

}  // namespace

Complex bandCorrelation(const std::vector<double>& v, const EchoBand& band, double lag, int32_t l) {
    std::vector<Complex> rotations;
    bandRotations(band, lag, l, rotations);
    return correlateWith(v, band, rotations);
}

DelayFitModel prepareDelayModel(const EchoDetection& det, double sampleRate, int32_t l, double lowCutHz) {
    DelayFitModel m;
    // Only the address is kept, so the detection has to stay alive and in place as long as the
    // model is used.
    m.detection = &det;
    m.sampleRate = sampleRate;
    m.l = l;
    // No real cutoff is negative, so the first prediction sees a change and fills combined, which
    // holds zeros until then.
    m.highCutHz = -1.0;
    const std::size_t len = static_cast<std::size_t>(l);
    for (const EchoBand& b : det.bands) {
        std::vector<Complex> ph, lc;
        for (int32_t n = b.firstBin; n <= b.lastBin; ++n) {
            // A delay of lagSamples turns bin n by -2π n lag / l.
            ph.push_back(std::polar(1.0, -kDelayFitTwoPi * n * det.lagSamples / l));
            lc.push_back(binResponse(BiquadKind::HighPass, lowCutHz, sampleRate, static_cast<std::size_t>(n), len));
        }
        m.phase.push_back(std::move(ph));
        m.lowCut.push_back(std::move(lc));
        m.combined.emplace_back(m.lowCut.back().size());
        std::vector<std::vector<Complex>> taps(static_cast<std::size_t>(std::max(det.taps, 0)));
        // Slot t - 1 holds the rotations for t times the lag, the same multiples at which
        // detectEcho measured the amplitudes.
        for (int t = 1; t <= det.taps; ++t) bandRotations(b, t * det.lagSamples, l, taps[static_cast<std::size_t>(t - 1)]);
        m.tapRotations.push_back(std::move(taps));
    }
    return m;
}

// Builds the delay's response bin by bin as (1 - m) plus m times a sum of repeats, takes its log
// power, and correlates that at each multiple of the lag, as detectEcho does with the measured
// spectrum. Both sides are therefore in the same units and can be subtracted.
std::vector<std::vector<double>> predictEchoAmplitudes(DelayFitModel& model, double mixPercent, double feedbackPercent,
                                                       double highCutHz) {
    const EchoDetection& det = *model.detection;
    const double m = std::clamp(mixPercent / 100.0, 0.0, 1.0);
    const double g = std::clamp(feedbackPercent / 100.0, 0.0, 0.98);
    const std::size_t len = static_cast<std::size_t>(model.l);
    // The filter product depends on the high cut alone, so trials that vary only mix or feedback
    // reuse it.
    if (highCutHz != model.highCutHz) {
        model.highCutHz = highCutHz;
        for (std::size_t b = 0; b < det.bands.size(); ++b) {
            for (std::size_t i = 0; i < model.combined[b].size(); ++i) {
                const std::size_t n = static_cast<std::size_t>(det.bands[b].firstBin) + i;
                model.combined[b][i] = model.lowCut[b][i] * binResponse(BiquadKind::LowPass, highCutHz, model.sampleRate, n, len);
            }
        }
    }
    const std::size_t wCount = det.overlapWeights.size();
    // Counts the repeats worth summing: it stops at the first whose feedback power times overlap
    // weight is 1e-4 or less. With g = 0.5 and weights of 1 that gives 14 terms, since 0.5^13 is
    // 0.00012 and 0.5^14 is 0.00006. With g = 0 only the first repeat remains.
    std::size_t terms = 1;
    while (terms < wCount && std::pow(g, static_cast<double>(terms)) * det.overlapWeights[terms] > 1e-4) ++terms;

    std::vector<std::vector<double>> out(det.bands.size());
    for (std::size_t b = 0; b < det.bands.size(); ++b) {
        const EchoBand& band = det.bands[b];
        // Sized up to lastBin because correlateWith reads by absolute bin; the entries below
        // firstBin stay zero and are not read.
        model.scratch.assign(static_cast<std::size_t>(band.lastBin) + 1, 0.0);
        for (std::size_t i = 0; i < model.phase[b].size(); ++i) {
            // (p × g F)^(k-1) × p, products written out (see cachedFft).
            const double pr = model.phase[b][i].real(), pi = model.phase[b][i].imag();
            const double gr = g * model.combined[b][i].real(), gi = g * model.combined[b][i].imag();
            const double qr = pr * gr - pi * gi, qi = pr * gi + pi * gr;
            double hr = 1.0 - m, hi = 0.0;
            // The first repeat is the bare delay p; feedback and filters enter from the second one
            // on, through the factor q.
            double tr = pr, ti = pi;
            for (std::size_t k = 1; k <= terms; ++k) {
                const double a = m * det.overlapWeights[k - 1];
                hr += a * tr;
                hi += a * ti;
                const double nr = tr * qr - ti * qi;
                ti = tr * qi + ti * qr;
                tr = nr;
            }
            // The small constant keeps the logarithm finite where dry and delayed sound cancel.
            model.scratch[static_cast<std::size_t>(band.firstBin) + i] = std::log(hr * hr + hi * hi + 1e-12);
        }
        out[b].resize(static_cast<std::size_t>(det.taps));
        for (int t = 1; t <= det.taps; ++t)
            out[b][static_cast<std::size_t>(t - 1)] =
                std::abs(correlateWith(model.scratch, band, model.tapRotations[b][static_cast<std::size_t>(t - 1)]));
    }
    return out;
}

// Sums squared amplitude errors, each divided by the background power at that band and tap, so a
// noisy measurement counts less. With weight 1, an error of 0.1 and a background of 0.001, the
// first tap costs about 9.9 and a later tap about 6.6. predicted needs at least det.taps values
// per band.
double delayFitCost(const EchoDetection& det, const std::vector<std::vector<double>>& predicted) {
    double cost = 0.0;
    for (std::size_t b = 0; b < det.bands.size() && b < predicted.size(); ++b) {
        for (std::size_t t = 0; t < static_cast<std::size_t>(det.taps); ++t) {
            const double d = det.echoAmplitude[b][t] - predicted[b][t];
            double term = det.bands[b].weight * d * d / (det.echoBackground[b][t] + 1e-5);
            if (t > 0) term /= 1.5;
            cost += term;
        }
    }
    return cost;
}

DelayFitResult fitDelay(const EchoDetection& det, double sampleRate, int32_t l, double lowCutHz) {
    DelayFitModel model = prepareDelayModel(det, sampleRate, l, lowCutHz);
    auto trial = [&](double mix, double fb, double hc) { return delayFitCost(det, predictEchoAmplitudes(model, mix, fb, hc)); };
    DelayFitResult r;
    // With no mix the response is flat and the predicted amplitudes are practically zero, so this
    // is the cost of explaining the echoes by no delay at all.
    r.baselineCost = trial(0.0, 0.0, 12000.0);
    double best = 1e300, bm = 0.0, bf = 0.0, bh = 12000.0;
    auto keep = [&](double mix, double fb, double hc) {
        const double c = trial(mix, fb, hc);
        // The strict comparison keeps the earlier trial on a tie.
        if (c < best) {
            best = c;
            bm = mix;
            bf = fb;
            bh = hc;
        }
    };
    // The coarse grid makes 18 * 16 = 288 trials at one high cut, so the filter responses are
    // computed once for all of them.
    for (int mi = 3; mi <= 54; mi += 3)
        for (int fi = 0; fi <= 90; fi += 6) keep(mi, fi, 12000.0);
    {
        const double mix = bm, fb = bf;
        for (double hc : {1200.0, 2000.0, 3000.0, 4500.0, 6500.0, 9000.0, 12000.0, 16000.0, 20000.0}) keep(mix, fb, hc);
    }
    // The first steps are half the grid spacing, which lets the refinement reach between grid
    // points.
    double mixStep = 1.5, fbStep = 3.0, ratio = 1.25;
    for (int pass = 0; pass < 6; ++pass) {
        // The centre is read again for each trial, so a step that wins at once becomes the start
        // of the next one.
        for (double d : {-1.0, 1.0}) keep(std::clamp(bm + d * mixStep, 1.0, 55.0), bf, bh);
        for (double d : {-1.0, 1.0}) keep(bm, std::clamp(bf + d * fbStep, 0.0, 95.0), bh);
        keep(bm, bf, std::clamp(bh / ratio, 800.0, 20000.0));
        keep(bm, bf, std::clamp(bh * ratio, 800.0, 20000.0));
        // Steps shrink to 60 percent per pass: the mix step runs from 1.5 down to about 0.12 in
        // the sixth.
        mixStep *= 0.6;
        fbStep *= 0.6;
        ratio = (ratio - 1.0) * 0.6 + 1.0;
    }
    r.mixPercent = bm;
    r.feedbackPercent = bf;
    r.highCutHz = bh;
    r.cost = best;
    return r;
}

std::vector<float> removeDelay(const std::vector<float>& x, double rate, const EffectMatchSettings& s) {
    if (!s.delayOn || x.empty()) return x;
    const std::size_t n = x.size();
    // The two seconds of zeros give the inverse filter's tail room before the circular transform
    // wraps it into the start. Forty seconds at 48000 Hz need 2016000 samples and get 2097152.
    const std::size_t need = samplesFor(rate, 2.0) + n;
    std::size_t m = 1;
    while (m < need) m <<= 1;
    std::vector<Complex> buf(m);
    for (std::size_t i = 0; i < n; ++i) buf[i] = Complex(x[i], 0.0);
    cachedFft(buf, false);
    const double mix = s.delayMixPercent / 100.0;
    const double g = s.delayFeedbackPercent / 100.0;
    const double t = s.delayTimeMs * 0.001 * rate;
    for (std::size_t k = 0; k <= m / 2; ++k) {
        const double w = kDelayFitTwoPi * static_cast<double>(k) / static_cast<double>(m);
        const Complex e = std::polar(1.0, -w * t);
        const Complex a = g * binResponse(BiquadKind::HighPass, s.delayFeedbackLowCutHz, rate, k, m) *
                          binResponse(BiquadKind::LowPass, s.delayFeedbackHighCutHz, rate, k, m);
        // Closed form of the endless feedback series, which holds while the loop gain |a| is below
        // 1; fitDelay returns at most 95 percent feedback.
        const Complex h = (1.0 - mix) + mix * e / (1.0 - a * e);
        // Divides by h, with 0.001 added to bound the boost where h is nearly zero: the gain peaks
        // at about 15.8, when |h| is about 0.032.
        const Complex y = buf[k] * std::conj(h) / (std::norm(h) + 0.001);
        buf[k] = y;
        // The mirrored bin gets the conjugate so that the inverse transform is real. Bins 0 and m
        // / 2 have no partner.
        if (k > 0 && k < m / 2) buf[m - k] = std::conj(y);
    }
    cachedFft(buf, true);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(buf[i].real());
    return out;
}

}  // namespace tavrix
