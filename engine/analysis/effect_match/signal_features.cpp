/*
 * Turns sample buffers into energy, spectrum and transfer measurements. The two spectrum analyses
 * follow one path: findSpectrumFrames keeps the frames close enough in level to the loudest, each
 * is Hann-windowed and transformed by cachedFft, and per-bin sums over those frames become the
 * result. The transform takes its twiddles from a cache owned by the calling thread, so threads
 * share just the key that finds the caches and an atomic count of them. Durations become sample
 * counts through samplesFor, whose saturated results the segment functions clip to the input.
 */
#include "analysis/effect_match/signal_features.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace tavrix {
namespace {

constexpr double kFeatureTwoPi = 2.0 * std::numbers::pi;
constexpr std::size_t kCachedTables = 8;

struct TwiddleTable {
    std::size_t n = 0;
    std::vector<Complex> w;
};

struct TwiddleCache {
    std::vector<TwiddleTable> tables;
};

std::atomic<std::size_t> gCachesHeld{0};

// Runs at thread exit for threads whose key value is not null, that is, those that went through
// threadCache, so each decrement matches one increment there.
void freeTwiddleCache(void* cache) {
    delete static_cast<TwiddleCache*>(cache);
    gCachesHeld.fetch_sub(1, std::memory_order_relaxed);
}

// Per thread: analyses on several threads never share or lock a table. The cache hangs off a
// thread-specific key, whose destructor frees it when the thread ends, rather than off a
// thread_local object: with MinGW's emulated thread-local storage the object's storage can be
// freed before its destructor runs, which crashes every thread that used the transform.
pthread_key_t twiddleCacheKey() {
    // The static initialiser runs once even when several threads arrive together. If it throws,
    // the key stays uninitialised and the next call tries again.
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        if (pthread_key_create(&k, freeTwiddleCache) != 0) throw std::runtime_error("no thread-specific key left");
        return k;
    }();
    return key;
}

TwiddleCache* threadCacheIfAny() { return static_cast<TwiddleCache*>(pthread_getspecific(twiddleCacheKey())); }

TwiddleCache& threadCache() {
    if (TwiddleCache* c = threadCacheIfAny()) return *c;
    // The unique_ptr owns the cache until the key holds it, so a failed pthread_setspecific frees
    // it. After release the key's destructor is the owner.
    auto owned = std::make_unique<TwiddleCache>();
    if (pthread_setspecific(twiddleCacheKey(), owned.get()) != 0) throw std::bad_alloc();
    gCachesHeld.fetch_add(1, std::memory_order_relaxed);
    return *owned.release();
}

// The reference points into the tables vector, and a later call with a new size may erase or move
// its elements. Finish with it before asking for another size on the same thread.
const std::vector<Complex>& twiddles(std::size_t n) {
    std::vector<TwiddleTable>& tables = threadCache().tables;
    for (const TwiddleTable& t : tables)
        if (t.n == n) return t.w;
    TwiddleTable t;
    t.n = n;
    // Half a turn is enough: a butterfly gets its second output by subtracting the same product,
    // which covers the other half.
    t.w.resize(n / 2);
    for (std::size_t i = 0; i < n / 2; ++i) {
        const double a = -kFeatureTwoPi * static_cast<double>(i) / static_cast<double>(n);
        t.w[i] = Complex(std::cos(a), std::sin(a));
    }
    if (tables.size() >= kCachedTables) tables.erase(tables.begin());
    tables.push_back(std::move(t));
    return tables.back().w;
}

}  // namespace

std::size_t samplesFor(double rate, double seconds) {
    const double v = rate * seconds;
    if (!(v > 0.0)) return 0;
    // Converting a double beyond the integer's range is undefined, so huge or infinite products
    // saturate to the largest size. Callers must compare or clip the result before adding to it.
    if (v >= 1.8e19) return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(v);
}

void cachedFft(Complex* x, std::size_t n, bool inverse) {
    if (n < 2) return;
    const std::vector<Complex>& table = twiddles(n);
    // Bit-reversal permutation with the reversed index counted along.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        // Adds one to j from its top bit down, carrying towards lower bits. For n = 8, j runs 4,
        // 2, 6, 1 as i runs 1 to 4. Swapping only when i < j keeps a pair from being swapped back.
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Products written out: the library's complex product also checks for infinities and NaNs,
    // which costs more than the butterfly itself and changes nothing for finite values.
    double* v = reinterpret_cast<double*>(x);
    // std::complex<double> arrays may be read as alternating real and imaginary parts, hence the
    // factor 2 in the indices below.
    const double* w = reinterpret_cast<const double*>(table.data());
    const double sign = inverse ? -1.0 : 1.0;
    for (std::size_t d = 2; d <= n; d <<= 1) {
        // One table serves every stage by striding: with n = 8 and d = 4, o is 2, so j = 1 reads
        // entry 2, a quarter turn. The inverse uses the same entries with the imaginary part
        // negated.
        const std::size_t o = n / d;
        const std::size_t half = d / 2;
        for (std::size_t b = 0; b < n; b += d) {
            for (std::size_t j = 0; j < half; ++j) {
                const double wr = w[2 * o * j], wi = sign * w[2 * o * j + 1];
                double* lo = v + 2 * (b + j);
                double* hi = v + 2 * (b + j + half);
                const double tr = wr * hi[0] - wi * hi[1];
                const double ti = wr * hi[1] + wi * hi[0];
                hi[0] = lo[0] - tr;
                hi[1] = lo[1] - ti;
                lo[0] = lo[0] + tr;
                lo[1] = lo[1] + ti;
            }
        }
    }
    if (inverse) {
        const double s = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < 2 * n; ++i) v[i] *= s;
    }
}

std::vector<std::size_t> fftCacheSizes() {
    std::vector<std::size_t> sizes;
    // Looks without creating, so asking for the sizes does not itself add a cache to the count.
    if (const TwiddleCache* c = threadCacheIfAny())
        for (const TwiddleTable& t : c->tables) sizes.push_back(t.n);
    return sizes;
}

std::size_t fftCachesHeld() { return gCachesHeld.load(std::memory_order_relaxed); }

std::vector<double> hannWindow(int32_t n) {
    std::vector<double> w(static_cast<std::size_t>(std::max(n, 0)));
    // Divides by n, not n - 1, which gives the periodic form: n = 4 yields 0, 0.5, 1, 0.5.
    for (int32_t i = 0; i < n; ++i) w[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(kFeatureTwoPi * i / n);
    return w;
}

// Overlap of a Hann window of length n with itself shifted by lag, scaled to 1 at lag zero. Half a
// window of lag gives 1/6. Negative lags return 1 rather than mirroring, so pass the magnitude.
double hannLagWeight(double lag, double n) {
    const double x = lag / n;
    if (x <= 0.0) return 1.0;
    if (x >= 1.0) return 0.0;
    return (2.0 / 3.0) * ((1.0 - x) * (1.0 + 0.5 * std::cos(kFeatureTwoPi * x)) + 0.238732414637843 * std::sin(kFeatureTwoPi * x));
}

std::size_t loudestWindowStart(const float* x, std::size_t count, double rate, double seconds) {
    const std::size_t w = samplesFor(rate, seconds);
    if (w >= count) return 0;
    const std::size_t hop = std::max<std::size_t>(1, samplesFor(rate, 0.5));
    std::size_t best = 0;
    double bestEnergy = -1.0;
    // Windows start half a second apart and every 16th sample is summed, so the result is a coarse
    // estimate. The strict comparison keeps the earliest of equal windows, and silence gives 0.
    for (std::size_t f = 0; f + w <= count; f += hop) {
        double e = 0.0;
        for (std::size_t i = f; i < f + w; i += 16) e += static_cast<double>(x[i]) * x[i];
        if (e > bestEnergy) {
            bestEnergy = e;
            best = f;
        }
    }
    return best;
}

std::vector<float> segmentFrom(const std::vector<float>& x, std::size_t start, double rate, double seconds) {
    // Returning here also keeps the unsigned subtraction below from wrapping.
    if (start >= x.size()) return {};
    const std::size_t n = std::min(samplesFor(rate, seconds), x.size() - start);
    return std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(start),
                              x.begin() + static_cast<std::ptrdiff_t>(start + n));
}

std::vector<float> loudestSegment(const std::vector<float>& x, double rate, double seconds) {
    return segmentFrom(x, loudestWindowStart(x.data(), x.size(), rate, seconds), rate, seconds);
}

std::vector<std::size_t> findSpectrumFrames(const float* x, std::size_t count, int32_t n, int32_t hop, double thresholdDb) {
    std::vector<std::size_t> starts;
    std::vector<double> energies;
    if (n <= 0 || hop <= 0) return starts;
    const std::size_t len = static_cast<std::size_t>(n);
    double maxEnergy = 0.0;
    for (std::size_t s = 0; s + len <= count; s += static_cast<std::size_t>(hop)) {
        double e = 0.0;
        for (std::size_t i = 0; i < len; i += 4) e += static_cast<double>(x[s + i]) * x[s + i];
        starts.push_back(s);
        energies.push_back(e);
        maxEnergy = std::max(maxEnergy, e);
    }
    // The threshold is relative to the loudest frame: -30 dB keeps frames with at least a
    // thousandth of its energy. In full silence the threshold is 0, so the separate test for
    // positive energy is what rejects those frames.
    const double threshold = std::pow(10.0, thresholdDb / 10.0) * maxEnergy;
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < starts.size(); ++i)
        if (energies[i] > 0.0 && energies[i] >= threshold) kept.push_back(starts[i]);
    return kept;
}

// Averages logarithms of power, so a loud frame counts no more than a quiet one that passed the
// threshold. With no frames the spectrum stays all zero, which is also a valid level; frameCount
// tells the two apart.
SpectrumAnalysis meanLogSpectrum(const float* x, std::size_t count, double rate, int32_t l) {
    SpectrumAnalysis a;
    a.fftSize = l;
    a.sampleRate = rate;
    const std::size_t len = static_cast<std::size_t>(l);
    const std::size_t bins = len / 2 + 1;
    a.logSpectrum.assign(bins, 0.0);
    const std::vector<std::size_t> frames = findSpectrumFrames(x, count, l, l / 4, -30.0);
    const std::vector<double> window = hannWindow(l);
    std::vector<Complex> buf(len);
    std::vector<double> p(bins);
    for (std::size_t s : frames) {
        for (std::size_t i = 0; i < len; ++i) buf[i] = Complex(x[s + i] * window[i], 0.0);
        cachedFft(buf, false);
        double pmax = 0.0;
        for (std::size_t k = 0; k < bins; ++k) {
            p[k] = std::norm(buf[k]);
            pmax = std::max(pmax, p[k]);
        }
        // The floor follows each frame's own peak, 70 dB below it, so near-empty bins cannot pull
        // the mean towards minus infinity. The constant keeps the logarithm finite if the peak is
        // zero.
        const double floor = 1e-7 * pmax + 1e-30;
        for (std::size_t k = 0; k < bins; ++k) a.logSpectrum[k] += std::log(p[k] + floor);
    }
    a.frameCount = static_cast<int32_t>(frames.size());
    if (a.frameCount > 0)
        for (double& v : a.logSpectrum) v /= a.frameCount;
    return a;
}

// Estimates the response from x to y as the summed cross spectrum over the summed power of x, so
// parts of y unrelated to x tend to average out. Frames are chosen on x alone, and y must also
// hold count samples, already aligned with x.
SpectrumAnalysis transferAnalysis(const float* y, const float* x, std::size_t count, double rate, int32_t l) {
    SpectrumAnalysis a;
    a.fftSize = l;
    a.sampleRate = rate;
    const std::size_t len = static_cast<std::size_t>(l);
    const std::size_t bins = len / 2 + 1;
    const std::vector<std::size_t> frames = findSpectrumFrames(x, count, l, l / 4, -30.0);
    const std::vector<double> window = hannWindow(l);
    std::vector<Complex> cross(bins);
    a.ownPower.assign(bins, 0.0);
    std::vector<Complex> bx(len), by(len);
    for (std::size_t s : frames) {
        for (std::size_t i = 0; i < len; ++i) {
            bx[i] = Complex(x[s + i] * window[i], 0.0);
            by[i] = Complex(y[s + i] * window[i], 0.0);
        }
        cachedFft(bx, false);
        cachedFft(by, false);
        for (std::size_t k = 0; k < bins; ++k) {
            cross[k] += by[k] * std::conj(bx[k]);
            a.ownPower[k] += std::norm(bx[k]);
        }
    }
    a.frameCount = static_cast<int32_t>(frames.size());
    const double m = *std::max_element(a.ownPower.begin(), a.ownPower.end());
    a.transfer.resize(bins);
    double mt = 0.0;
    for (std::size_t k = 0; k < bins; ++k) {
        // The added term fades out bins where x has little power instead of letting the quotient
        // blow up: a bin 60 dB below the strongest gets half its plain ratio. Without any frames
        // the transfer is zero.
        a.transfer[k] = cross[k] / (a.ownPower[k] + 1e-6 * m + 1e-30);
        mt = std::max(mt, std::norm(a.transfer[k]));
    }
    a.logSpectrum.resize(bins);
    for (std::size_t k = 0; k < bins; ++k) a.logSpectrum[k] = std::log(std::norm(a.transfer[k]) + 1e-7 * mt + 1e-30);
    return a;
}

// Evaluates the filter at the single frequency f, phase included. The coefficients are not divided
// by a0 because the quotient cancels it. At f = 0 the low-pass gives 1 and the high-pass 0; at fc
// the magnitude equals q.
Complex biquadResponse(BiquadKind kind, double fc, double q, double rate, double f) {
    const double w0 = kFeatureTwoPi * fc / rate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    double b0, b1;
    if (kind == BiquadKind::LowPass) {
        b0 = (1.0 - c) / 2.0;
        b1 = 1.0 - c;
    } else {
        b0 = (1.0 + c) / 2.0;
        b1 = -(1.0 + c);
    }
    const double b2 = b0;
    const double a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
    const double w = kFeatureTwoPi * f / rate;
    const Complex z1 = std::polar(1.0, -w);
    const Complex z2 = std::polar(1.0, -2.0 * w);
    return (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
}

std::vector<double> tailEmphasisWeights(const BandSpectrogram& sg) {
    const std::size_t f = sg.size();
    std::vector<double> total(f), weight(f);
    for (std::size_t i = 0; i < f; ++i) {
        double s = 0.0;
        for (double level : sg[i]) s += std::pow(10.0, level / 10.0);
        // Bands are summed as power, since decibel levels cannot be added; the small constant puts
        // an empty frame at -200 dB.
        total[i] = 10.0 * std::log10(s + 1e-20);
    }
    for (std::size_t i = 0; i < f; ++i) {
        double recent = total[i];
        // The peak is taken over this frame and up to 28 before it, so the weight reflects a
        // recent fall in level. A frame 10 dB below that peak weighs 2.5, and from 20 dB down the
        // weight stays at 4.
        for (std::size_t j = i >= 28 ? i - 28 : 0; j <= i; ++j) recent = std::max(recent, total[j]);
        weight[i] = 1.0 + 3.0 * std::clamp((recent - total[i]) / 20.0, 0.0, 1.0);
    }
    return weight;
}

}  // namespace tavrix
