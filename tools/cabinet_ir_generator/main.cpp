// Deterministic generator of the factory cabinet impulse responses. Each response is a unit impulse
// sent through a cascade of second-order sections that draws a guitar speaker cabinet heard through
// a microphone: a high-pass with the speaker's low resonance, cone break-up peaks in the upper
// mids, the microphone's presence, and a steep low-pass where the speaker stops radiating. All
// arithmetic is double precision; only the stored samples are float32.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavrix_wav/float_wav_writer.h"

namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
// Euclidean norm the tone library levels its responses to, so factory and library cabinets match.
constexpr double kTargetNorm = 0.15855802946475925;
constexpr size_t kFadeSamples = 256;

struct Section {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// Second-order sections after the well-known audio-EQ cookbook formulas.
Section design(const char* type, double f0, double q, double gainDb = 0.0) {
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * kPi * f0 / kRate;
    const double cw = std::cos(w0), sw = std::sin(w0);
    const double alpha = sw / (2.0 * q);
    double b0, b1, b2, a0, a1, a2;
    if (std::strcmp(type, "lowpass") == 0) {
        b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = (1 - cw) / 2;
        a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
    } else if (std::strcmp(type, "highpass") == 0) {
        b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = (1 + cw) / 2;
        a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
    } else if (std::strcmp(type, "peak") == 0) {
        b0 = 1 + alpha * a; b1 = -2 * cw; b2 = 1 - alpha * a;
        a0 = 1 + alpha / a; a1 = -2 * cw; a2 = 1 - alpha / a;
    } else {  // lowshelf, with q as the shelf's quality
        const double s = 2 * std::sqrt(a) * alpha;
        b0 = a * ((a + 1) - (a - 1) * cw + s);
        b1 = 2 * a * ((a - 1) - (a + 1) * cw);
        b2 = a * ((a + 1) - (a - 1) * cw - s);
        a0 = (a + 1) + (a - 1) * cw + s;
        a1 = -2 * ((a - 1) + (a + 1) * cw);
        a2 = (a + 1) + (a - 1) * cw - s;
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

void filter(std::vector<double>& x, const Section& s) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : x) {
        const double y = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        x2 = x1; x1 = v; y2 = y1; y1 = y;
        v = y;
    }
}

struct Peak {
    double hz, db, q;
};

struct Cabinet {
    const char* id;
    size_t length;
    double highPassHz, highPassQ;
    Peak resonance;          // speaker's low resonance
    double lowShelfHz, lowShelfDb;
    std::vector<Peak> peaks;  // mid scoop, cone break-up, microphone presence
    double lowPassHz;         // sixth-order Butterworth
    int reflectionDelay;      // samples; 0 for none
    double reflectionGain;
};

// Catalogue order. Families: Greenback (warm, mid-forward, soft top), V30 (forward upper mids,
// brighter), Mesa 2x12 (closed back, tight lows, V30 break-up); "a/b/c" move the microphone from
// the cone's centre towards its edge (less presence, earlier roll-off).
std::vector<Cabinet> catalogue() {
    return {
        {"default_cabinet", 4096, 85, 0.75, {105, 3.0, 1.6}, 250, 0.0,
         {{650, -1.5, 0.9}, {2200, 3.0, 1.3}, {3400, 1.5, 2.0}}, 5800, 0, 0},
        {"tavrix_gb_57_a", 4096, 80, 0.8, {95, 4.0, 1.8}, 250, 0.0,
         {{1100, 1.5, 1.0}, {1800, 3.5, 2.2}, {2700, 3.0, 2.5}, {4200, 2.0, 2.0}}, 6200, 0, 0},
        {"tavrix_gb_57_b", 4096, 80, 0.8, {95, 4.0, 1.8}, 250, 0.0,
         {{1100, 2.0, 1.0}, {1800, 3.0, 2.2}, {2700, 2.0, 2.5}, {3900, 0.5, 2.0}}, 5500, 0, 0},
        {"tavrix_gb_57_c", 4096, 80, 0.8, {95, 4.5, 1.8}, 250, 0.0,
         {{900, 2.5, 0.9}, {1700, 2.0, 2.2}, {2600, -1.0, 2.0}, {3600, -2.5, 1.5}}, 4700, 0, 0},
        {"tavrix_gb_606", 4096, 75, 0.7, {100, 3.0, 1.4}, 250, 0.0,
         {{1200, 3.0, 0.8}, {2300, 1.5, 1.5}, {3300, -1.5, 1.8}}, 5200, 0, 0},
        {"tavrix_gb_57_low", 6144, 68, 0.7, {90, 5.0, 1.6}, 180, 4.0,
         {{1100, 2.0, 1.0}, {1800, 3.0, 2.2}, {2700, 2.0, 2.5}, {3900, 0.5, 2.0}}, 5500, 0, 0},
        {"tavrix_gb_606_low", 6144, 65, 0.7, {92, 4.0, 1.4}, 170, 4.5,
         {{1200, 3.0, 0.8}, {2300, 1.5, 1.5}, {3300, -1.5, 1.8}}, 5000, 0, 0},
        {"tavrix_v30_57_a", 4096, 90, 0.8, {110, 3.5, 2.0}, 250, 0.0,
         {{500, -2.0, 1.0}, {2500, 5.0, 1.8}, {3800, 4.5, 2.4}, {5200, -3.0, 3.0}}, 6800, 0, 0},
        {"tavrix_v30_57_b", 4096, 90, 0.8, {110, 3.5, 2.0}, 250, 0.0,
         {{500, -1.5, 1.0}, {2400, 4.5, 1.8}, {3700, 3.0, 2.4}, {5000, -3.5, 3.0}}, 6200, 0, 0},
        {"tavrix_v30_57_c", 4096, 90, 0.8, {110, 4.0, 2.0}, 250, 0.0,
         {{600, 0.5, 1.0}, {2300, 3.5, 1.8}, {3500, 0.5, 2.2}, {4600, -4.0, 2.5}}, 5400, 0, 0},
        {"tavrix_v30_dyn", 4096, 95, 0.8, {115, 3.0, 1.8}, 250, 0.0,
         {{550, -1.0, 1.0}, {2400, 4.0, 1.8}, {3600, 1.0, 2.0}, {4500, -2.0, 2.0}}, 5900, 0, 0},
        {"tavrix_v30_mix", 8192, 95, 0.8, {115, 3.0, 1.8}, 250, 0.0,
         {{550, -1.0, 1.0}, {2400, 4.0, 1.8}, {3600, 4.0, 2.0}, {4500, 2.5, 2.0}}, 6400, 38, 0.35},
        {"tavrix_mesa_bal", 4096, 88, 0.75, {100, 4.0, 1.7}, 220, 1.0,
         {{450, -2.5, 0.9}, {1600, 1.5, 1.5}, {2700, 4.0, 2.0}, {3900, 2.5, 2.6}}, 6000, 0, 0},
        {"tavrix_mesa_deep", 6144, 65, 0.7, {90, 5.5, 1.6}, 160, 5.0,
         {{450, -3.0, 0.9}, {1600, 1.0, 1.5}, {2700, 3.5, 2.0}, {3900, 2.0, 2.6}}, 5700, 0, 0},
        {"tavrix_mesa_tight", 4096, 120, 0.9, {130, 2.0, 2.2}, 220, -3.0,
         {{450, -1.5, 0.9}, {1600, 2.0, 1.5}, {2800, 4.5, 2.0}, {4100, 3.0, 2.6}}, 6600, 0, 0},
    };
}

std::vector<float> render(const Cabinet& cab) {
    std::vector<double> h(cab.length + 1024, 0.0);
    h[0] = 1.0;
    filter(h, design("highpass", cab.highPassHz, cab.highPassQ));
    filter(h, design("peak", cab.resonance.hz, cab.resonance.q, cab.resonance.db));
    if (cab.lowShelfDb != 0.0) filter(h, design("lowshelf", cab.lowShelfHz, 0.7, cab.lowShelfDb));
    for (const Peak& p : cab.peaks) filter(h, design("peak", p.hz, p.q, p.db));
    for (double q : {0.51763809, 0.70710678, 1.93185165}) filter(h, design("lowpass", cab.lowPassHz, q));

    if (cab.reflectionDelay > 0) {
        const std::vector<double> direct = h;
        for (size_t i = static_cast<size_t>(cab.reflectionDelay); i < h.size(); ++i) {
            h[i] += cab.reflectionGain * direct[i - static_cast<size_t>(cab.reflectionDelay)];
        }
    }

    // Onset at the first sample: the low-pass makes the first few samples nearly silent.
    double peak = 0.0;
    for (double v : h) peak = std::max(peak, std::fabs(v));
    size_t onset = 0;
    while (std::fabs(h[onset]) < 0.001 * peak) ++onset;
    std::vector<double> cut(h.begin() + static_cast<std::ptrdiff_t>(onset),
                            h.begin() + static_cast<std::ptrdiff_t>(onset + cab.length));

    for (size_t j = 0; j < kFadeSamples; ++j) {
        cut[cab.length - kFadeSamples + j] *= 1.0 - static_cast<double>(j) / static_cast<double>(kFadeSamples - 1);
    }

    double energy = 0.0;
    for (double v : cut) energy += v * v;
    const double gain = kTargetNorm / std::sqrt(energy);
    std::vector<float> out(cut.size());
    for (size_t i = 0; i < cut.size(); ++i) out[i] = static_cast<float>(cut[i] * gain);
    return out;
}

// Float 32-bit mono at 48000 Hz with the plain 44-byte header.
bool writeWav(const std::filesystem::path& path, const std::vector<float>& samples) {
    const std::string b = tavrix::floatWavFile(samples.data(), samples.size(), 1, 48000);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const Cabinet& cab : catalogue()) {
        const std::vector<float> samples = render(cab);
        if (!writeWav(folder / (std::string(cab.id) + ".wav"), samples)) {
            std::fprintf(stderr, "cannot write %s\n", cab.id);
            return 1;
        }
        char count[24];
        const auto end = std::to_chars(count, count + sizeof count, samples.size()).ptr;
        std::printf("%s: %.*s samples\n", cab.id, static_cast<int>(end - count), count);
    }
    return 0;
}
