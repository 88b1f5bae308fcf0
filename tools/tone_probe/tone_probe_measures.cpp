// The tone probe's test signals and measures.
#include "tone_probe_measures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace tavrix::tone_probe {

namespace {

// Levels chosen once so that every built-in amp model measures as the library's texts quote the
// factory amps (README, "Tone probe").
constexpr double kPluckPeak = 0.35;
constexpr double kTonePeak = 0.07;
// Measured against the tone's peak, not its RMS. A sine's RMS lies 3 dB under its peak, so the
// noise sits about 49 dB below the tone in energy, and inharmonicDb reads about -49 dB on the
// unprocessed signal.
constexpr double kToneNoiseDb = -52.0;
constexpr double kToneHz = 196.0;
constexpr int kBandHalfWidthHz = 2;
constexpr double kFloorDb = -200.0;

// A fixed linear congruential generator: the same noise on every run and machine.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : state_(seed) {}
    double uniform() {  // -1..1
        // Unsigned arithmetic wraps modulo 2^32, which serves as the generator's modulus.
        state_ = state_ * 1664525u + 1013904223u;
        // Drops the low 8 bits, the least random ones in such a generator. The remaining 24 bits
        // divided by 2^23 give 0 to just under 2, so the result can be -1 but never quite 1.
        return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
    }

private:
    std::uint32_t state_;
};

// Zero has no logarithm, so silence reads as the floor.
double dbOf(double amplitude) { return amplitude > 0.0 ? std::max(kFloorDb, 20.0 * std::log10(amplitude)) : kFloorDb; }

}  // namespace

std::vector<float> pluckSignal() {
    // A plucked string (Karplus-Strong): a seeded noise burst circulating in a damped delay line.
    constexpr int kPeriod = 436;  // 48000 / 110
    constexpr std::size_t kLength = 2 * kSampleRate;
    Lcg noise(0x7A5u);
    std::vector<double> line(kPeriod);
    for (double& v : line) v = noise.uniform();
    std::vector<double> out(kLength);
    double previous = 0.0;
    for (std::size_t i = 0; i < kLength; ++i) {
        const std::size_t at = i % kPeriod;
        const double current = line[at];
        // Averaging two neighbouring samples damps high frequencies faster than low ones, and
        // 0.998 makes the whole string decay. The average also adds half a sample of delay, so the
        // pitch is 48000 / 436.5, about 109.97 Hz.
        line[at] = 0.998 * 0.5 * (current + previous);
        previous = current;
        out[i] = current;
    }
    double peak = 0.0;
    for (const double v : out) peak = std::max(peak, std::abs(v));
    std::vector<float> signal(kLength);
    for (std::size_t i = 0; i < kLength; ++i) signal[i] = static_cast<float>(out[i] * kPluckPeak / peak);
    return signal;
}

std::vector<float> toneSignal() {
    // 60000 samples. inharmonicDb reads only the last 48000, so the first quarter second gives a
    // processor time to settle.
    constexpr std::size_t kLength = kSampleRate + kSampleRate / 4;
    // Uniform noise in -a..a has an RMS of a / sqrt(3); the sqrt(3) makes kToneNoiseDb set the
    // noise's RMS rather than its peak.
    const double noiseLevel = kTonePeak * std::pow(10.0, kToneNoiseDb / 20.0) * std::sqrt(3.0);
    Lcg noise(0x196u);
    std::vector<float> signal(kLength);
    for (std::size_t i = 0; i < kLength; ++i) {
        const double phase = 2.0 * std::numbers::pi * kToneHz * static_cast<double>(i) / kSampleRate;
        signal[i] = static_cast<float>(kTonePeak * std::sin(phase) + noiseLevel * noise.uniform());
    }
    return signal;
}

LevelMeasure measureLevels(const std::vector<float>& output, std::size_t from) {
    LevelMeasure m;
    double peak = 0.0, sum = 0.0, squares = 0.0;
    // The sizes are unsigned, so a plain subtraction would wrap when `from` lies past the end.
    // With n = 0 every level reads as the floor.
    const std::size_t n = output.size() > from ? output.size() - from : 0;
    for (std::size_t i = from; i < output.size(); ++i) {
        double v = output[i];
        if (!std::isfinite(v)) {
            ++m.nonFinite;
            v = 0.0;
        }
        peak = std::max(peak, std::abs(v));
        sum += v;
        squares += v * v;
    }
    const double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
    const double meanSquare = n > 0 ? squares / static_cast<double>(n) : 0.0;
    m.peakDbfs = dbOf(peak);
    m.rmsDbfs = dbOf(std::sqrt(meanSquare));
    // Variance as mean square minus squared mean. Rounding can take it slightly below zero for a
    // near-constant signal, hence the clamp before the root.
    m.acRmsDbfs = dbOf(std::sqrt(std::max(0.0, meanSquare - mean * mean)));
    return m;
}

double inharmonicDb(const std::vector<float>& output) {
    // One second holds exactly 196 periods, so the tone and its harmonics fall on whole 1 Hz bins.
    constexpr std::size_t kN = kSampleRate;
    // Output under one second gives 0 dB, the same figure as energy lying wholly outside the
    // bands.
    if (output.size() < kN) return 0.0;
    std::vector<double> y(output.end() - kN, output.end());
    double mean = 0.0;
    for (double& v : y) {
        if (!std::isfinite(v)) v = 0.0;
        mean += v;
    }
    mean /= kN;
    double total = 0.0;
    for (double& v : y) {
        v -= mean;
        total += v * v;
    }
    if (!(total > 0.0)) return kFloorDb;
    double harmonic = 0.0;
    const int tone = static_cast<int>(kToneHz);
    // Centers run from 196 to 23912 Hz, staying below Nyquist, whose bin has no mirror to double.
    // Bands are 5 bins wide and 196 apart, so no bin is counted twice.
    for (int center = tone; center + kBandHalfWidthHz < kSampleRate / 2; center += tone) {
        for (int bin = center - kBandHalfWidthHz; bin <= center + kBandHalfWidthHz; ++bin) {
            // Goertzel: the bin's power; a real signal's bin and its mirror together hold 2|X|²/N.
            const double w = 2.0 * std::cos(2.0 * std::numbers::pi * bin / static_cast<double>(kN));
            double s1 = 0.0, s2 = 0.0;
            for (const double v : y) {
                const double s0 = v + w * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double power = s1 * s1 + s2 * s2 - w * s1 * s2;
            // Dividing by N puts bin power on the scale of `total`, a plain sum of squares, so the
            // two can be subtracted.
            harmonic += 2.0 * power / static_cast<double>(kN);
        }
    }
    // Rounding can push the harmonic sum just above the total.
    const double rest = std::max(total - harmonic, 0.0);
    return rest > 0.0 ? std::max(kFloorDb, 10.0 * std::log10(rest / total)) : kFloorDb;
}

std::vector<float> runBlocks(const BlockProcessor& process, const std::vector<float>& input, double& seconds) {
    std::vector<float> output(input.size(), 0.0f);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < input.size(); at += kBlockFrames) {
        // The last block may be short: toneSignal's 60000 samples make 937 full blocks and one of
        // 32, so a processor must obey `frames`.
        const int frames = static_cast<int>(std::min<std::size_t>(kBlockFrames, input.size() - at));
        process(input.data() + at, output.data() + at, frames);
    }
    // Adds to the caller's value, so `seconds` must be initialised before the first run.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return output;
}

}  // namespace tavrix::tone_probe
