// Generator of Tavrix's seven built-in amp models (assets/nam/*.nam).
//
// Usage: tavrix_nam_model_generator <output folder>
//
// Nothing here is trained on or taken from an existing product: every model is a one-layer LSTM
// whose weights are designed by hand-written rules, so the files are small, cheap to run (hidden
// size at most 16) and fully deterministic (float32 arithmetic only, no random numbers).
//
// How a model is built. The LSTM's gates are used as fixed building blocks:
// - Saturator units: input gate ~ (1 - m), forget gate ~ m, output gate ~ 1, candidate
//   tanh(drive * x + bias). The cell is then a one-pole low-pass (memory m) of a biased soft
//   clipper, and h = tanh(cell) rounds it off once more. Drives are spread geometrically between
//   a low and a high value so the units clip at different levels (a smooth, level-dependent
//   transfer curve); the bias makes the clipping asymmetric (even harmonics).
// - An optional input tracker unit (slow input gate, fast forget gate, small linear candidate)
//   follows a low-passed copy of the input. Saturators subtract it in their candidate, which
//   high-passes the signal before clipping: the tight low end of the high-gain amps.
// - A DC tracker unit low-passes (about 35 Hz) the sum the head forms from the saturators, and
//   the head subtracts it: the asymmetric clipping leaves no DC offset.
// - The head sums the saturators with mildly varying weights.
// The initial hidden and cell states in the file are the states after one second of silence.
//
// Character of the seven files: "TAVRIX 57 CLEAN" low drive, nearly symmetric, warm; "TAVRIX 57
// DRIVE" medium drive, strongly asymmetric, dark; "lstm.nam" (the default) a medium crunch;
// "TAVRIX PLEXI" crunch with a lightly tightened low end; "TAVRIX JUBILEE" hotter and tighter;
// "TAVRIX 5150 III" high gain with a tight low end; "TAVRIX MARK IIC" high gain, tight and
// mid-focused (high-passed before and low-passed after clipping).
//
// metadata.loudness is measured by running the finished model: the output RMS in dBFS for the
// reference phrase, four plucked notes (82.41, 110, 146.83 and 196 Hz, six harmonics of
// amplitude 1/k each, decaying as exp(-3 t), 0.5 s each, peak 0.5) at 48 kHz. The file format
// version is 0.5.4 so the files run on the engine's run-time-sized LSTM.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

float fastTanh(float x) {
    const float a = std::fabs(x);
    const float x2 = x * x;
    const float num = ((0.82122666f * a + 0.89322984f) * x2 + (2.4555075f * a + 2.4555075f)) * x;
    const float den = std::fabs(0.8146427f * x * a + x) * (x2 + 2.4450665f) + 2.4450665f;
    return num / den;
}

float fastSigmoid(float x) { return (fastTanh(x / 2.0f) + 1.0f) * 0.5f; }

// Gate bias whose sigmoid is p (clamped away from 0 and 1).
float logit(float p) {
    p = std::fmin(std::fmax(p, 0.0005f), 0.9995f);
    return std::log(p / (1.0f - p));
}

constexpr float kSampleRate = 48000.0f;
constexpr float kPi = 3.14159265f;

struct Design {
    const char* fileName;
    const char* displayName;
    int saturators;
    float driveLow, driveHigh;
    float asymmetry;     // candidate bias, in units of the pre-activation
    float memory;        // forget gate of the saturators (0 = memoryless)
    float tightHz;       // input tracker corner; 0 = no tracker
    float tightAmount;   // fraction of the tracked low end removed before clipping
    float outputScale;   // head weight total
};

class Lstm {
public:
    explicit Lstm(int hidden) : H(hidden), W(4 * hidden, std::vector<float>(1 + hidden, 0.0f)), b(4 * hidden, 0.0f),
                                h(hidden, 0.0f), c(hidden, 0.0f), headW(hidden, 0.0f), xh(1 + hidden, 0.0f),
                                g(4 * hidden, 0.0f) {}

    float step(float x) {
        xh[0] = x;
        for (int j = 0; j < H; ++j) xh[1 + j] = h[j];
        for (int r = 0; r < 4 * H; ++r) {
            const float* row = W[r].data();
            float s = 0.0f;
            for (int k = 0; k <= H; ++k) s += row[k] * xh[k];
            g[r] = s + b[r];
        }
        for (int j = 0; j < H; ++j) c[j] = fastSigmoid(g[j]) * fastTanh(g[2 * H + j]) + fastSigmoid(g[H + j]) * c[j];
        for (int j = 0; j < H; ++j) h[j] = fastSigmoid(g[3 * H + j]) * fastTanh(c[j]);
        float y = headB;
        for (int j = 0; j < H; ++j) y += headW[j] * h[j];
        return y;
    }

    int H;
    std::vector<std::vector<float>> W;  // [4H][1 + H]: input gate, forget gate, candidate, output gate
    std::vector<float> b, h, c, headW;
    float headB = 0.0f;

private:
    std::vector<float> xh, g;  // scratch of one step
};

Lstm build(const Design& d) {
    const bool tight = d.tightHz > 0.0f;
    const int tracker = tight ? d.saturators : -1;
    const int dc = d.saturators + (tight ? 1 : 0);
    const int hidden = dc + 1;
    Lstm m(hidden);
    const int H = hidden;
    auto setGates = [&](int j, float inputGate, float forgetGate) {
        m.b[j] = logit(inputGate);
        m.b[H + j] = logit(forgetGate);
        m.b[3 * H + j] = 8.0f;  // output gate open
    };

    constexpr float trackerGain = 0.2f;
    if (tight) {
        const float alpha = 1.0f - std::exp(-2.0f * kPi * d.tightHz / kSampleRate);
        setGates(tracker, alpha, 1.0f - alpha);
        m.W[2 * H + tracker][0] = trackerGain;
    }

    float weightSum = 0.0f;
    for (int j = 0; j < d.saturators; ++j) {
        const float t = d.saturators > 1 ? static_cast<float>(j) / static_cast<float>(d.saturators - 1) : 0.0f;
        const float drive = d.driveLow * std::pow(d.driveHigh / d.driveLow, t);
        setGates(j, 1.0f - d.memory, d.memory > 0.0f ? d.memory : 0.0005f);
        m.W[2 * H + j][0] = drive;
        m.b[2 * H + j] = d.asymmetry * (0.5f + 0.5f * t);
        if (tight) m.W[2 * H + j][1 + tracker] = -drive * d.tightAmount / trackerGain;
        m.headW[j] = 1.0f + 0.25f * std::sin(1.7f * static_cast<float>(j));
        weightSum += m.headW[j];
    }
    for (int j = 0; j < d.saturators; ++j) m.headW[j] *= d.outputScale / weightSum;

    // DC tracker over the head's saturator sum.
    constexpr float dcGain = 0.1f;
    const float beta = 1.0f - std::exp(-2.0f * kPi * 35.0f / kSampleRate);
    setGates(dc, beta, 1.0f - beta);
    for (int j = 0; j < d.saturators; ++j) m.W[2 * H + dc][1 + j] = dcGain * m.headW[j];
    m.headW[dc] = -1.0f / dcGain;

    for (int i = 0; i < static_cast<int>(kSampleRate); ++i) m.step(0.0f);  // settle on silence
    return m;
}

std::vector<float> referencePhrase() {
    const float notes[4] = {82.41f, 110.0f, 146.83f, 196.0f};
    std::vector<float> x;
    const int perNote = static_cast<int>(kSampleRate / 2.0f);
    float peak = 0.0f;
    for (float f : notes) {
        for (int i = 0; i < perNote; ++i) {
            const float t = static_cast<float>(i) / kSampleRate;
            float v = 0.0f;
            for (int k = 1; k <= 6; ++k) v += std::sin(2.0f * kPi * f * static_cast<float>(k) * t) / static_cast<float>(k);
            v *= std::exp(-3.0f * t);
            x.push_back(v);
            peak = std::fmax(peak, std::fabs(v));
        }
    }
    for (float& v : x) v *= 0.5f / peak;
    return x;
}

float measureLoudness(Lstm m) {
    double sum = 0.0;
    const std::vector<float> x = referencePhrase();
    for (float v : x) {
        const float y = m.step(v);
        sum += static_cast<double>(y) * y;
    }
    return static_cast<float>(10.0 * std::log10(sum / static_cast<double>(x.size()) + 1e-30));
}

void appendFloat(std::string& out, float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

std::string serialise(const Lstm& m, const Design& d, float loudness) {
    std::vector<float> w;
    for (int r = 0; r < 4 * m.H; ++r) w.insert(w.end(), m.W[r].begin(), m.W[r].end());
    w.insert(w.end(), m.b.begin(), m.b.end());
    w.insert(w.end(), m.h.begin(), m.h.end());
    w.insert(w.end(), m.c.begin(), m.c.end());
    w.insert(w.end(), m.headW.begin(), m.headW.end());
    w.push_back(m.headB);

    std::string out = "{\"version\":\"0.5.4\",\"architecture\":\"LSTM\",\"config\":{\"input_size\":1,\"hidden_size\":";
    out += std::to_string(m.H);
    out += ",\"num_layers\":1},\"sample_rate\":48000,\"metadata\":{\"name\":\"";
    out += d.displayName;
    out += "\",\"modeled_by\":\"Tavrix model generator\",\"gear_type\":\"amp\",\"loudness\":";
    appendFloat(out, loudness);
    out += "},\"weights\":[";
    for (size_t i = 0; i < w.size(); ++i) {
        if (i) out += ',';
        appendFloat(out, w[i]);
    }
    out += "]}\n";
    return out;
}

const Design kDesigns[] = {
    {"lstm.nam", "TAVRIX LSTM", 6, 2.5f, 9.0f, 0.25f, 0.45f, 0.0f, 0.0f, 0.9f},
    {"TAVRIX 57 CLEAN.nam", "TAVRIX 57 CLEAN", 5, 0.7f, 1.8f, 0.08f, 0.3f, 0.0f, 0.0f, 1.1f},
    {"TAVRIX 57 DRIVE.nam", "TAVRIX 57 DRIVE", 8, 3.0f, 12.0f, 0.6f, 0.6f, 0.0f, 0.0f, 0.8f},
    {"TAVRIX PLEXI.nam", "TAVRIX PLEXI", 10, 5.0f, 18.0f, 0.3f, 0.4f, 120.0f, 0.4f, 0.8f},
    {"TAVRIX JUBILEE.nam", "TAVRIX JUBILEE", 12, 9.0f, 30.0f, 0.25f, 0.45f, 180.0f, 0.6f, 0.75f},
    {"TAVRIX 5150 III.nam", "TAVRIX 5150 III", 14, 25.0f, 80.0f, 0.15f, 0.5f, 350.0f, 0.85f, 0.7f},
    {"TAVRIX MARK IIC.nam", "TAVRIX MARK IIC", 14, 20.0f, 70.0f, 0.2f, 0.7f, 550.0f, 0.9f, 0.75f},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    for (const Design& d : kDesigns) {
        const Lstm m = build(d);
        const float loudness = measureLoudness(m);
        std::ofstream f(folder / d.fileName, std::ios::binary | std::ios::trunc);
        f << serialise(m, d, loudness);
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", (folder / d.fileName).string().c_str());
            return 1;
        }
        std::printf("%-22s hidden %2d  loudness %7.2f dB\n", d.fileName, m.H, static_cast<double>(loudness));
    }
    return 0;
}
