// tavrix_tone_probe: measures one neural amp model the way the live rig would play it.
//
// Usage: tavrix_tone_probe --nam <path>
//
// Loads the model at <path> as a .nam model, whatever its name ends in, with the engine's own
// loader (48000 Hz, warmed up, exactly as the amp node loads a library model), runs fixed test
// signals through it in blocks of 64 samples on this one thread, and prints one JSON object on one
// line on standard output (the engine's log lines go to standard error). Exits 0 whenever it
// answered; 2 for a wrong command line.
//
//   refused: {"loaded":false,"error":"<the loader's reason>","probeVersion":"tavrix-probe-1"}
//   loaded:  {"loaded":true,"probeVersion":"tavrix-probe-1","loadMs":…,"recommendedOutputDb":…,
//             "cpu":{"realtimePercent":…,"us64":…},
//             "pluck":{"peakDbfs":…,"rmsDbfs":…,"acRmsDbfs":…,"nonFinite":…},
//             "silence":{"peakDbfs":…,"nonFinite":…},"tone196":{"inharmonicDb":…,"nonFinite":…}}
//
// The measures, all taken on the model's output after the engine's level correction:
//   loadMs               wall time of the load and warm-up.
//   recommendedOutputDb  the correction the engine applies from the file's loudness (0 without one).
//   silence              2 s of silent input, played first: the peak of what the model makes of
//                        nothing, its constant (DC) part left out, since that is not heard.
//   pluck                a decaying plucked low A (110 Hz, Karplus-Strong from a seeded noise
//                        burst), 2 s peaking at -9 dBFS: peak, RMS and RMS without DC.
//   tone196              a 196 Hz sine at -23 dBFS with a seeded noise floor 52 dB below it (a
//                        pickup's hiss): the energy outside ±2 Hz bands around the tone and its
//                        harmonics relative to all energy, over its last second, in dB.
//   cpu                  realtimePercent = processing time ÷ audio time × 100 over all three
//                        signals (5.25 s of audio); us64 = microseconds per block of 64 samples.
// Levels below -200 dBFS are written as -200. Signals and seeds are fixed: two runs on one machine
// agree within timing noise.
#include "tone_probe_measures.h"

#include "neural/models/model_loader.h"
#include "neural/models/neural_model.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
namespace probe = tavrix::tone_probe;

constexpr const char* kProbeVersion = "tavrix-probe-1";

double rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

void answer(const Json& object) {
    // A path in an error may hold bytes that are not UTF-8: they are replaced, never printed raw.
    const std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Json refused(const std::string& why) {
    Json out;
    out["loaded"] = false;
    out["error"] = why.empty() ? std::string("model not loaded") : why;
    out["probeVersion"] = kProbeVersion;
    return out;
}

Json measure(VazevaReviv::NeuralModel& model, double loadMs) {
    const double recommendedDb = model.recommendedOutputDb();
    const float makeup = static_cast<float>(std::pow(10.0, recommendedDb / 20.0));
    const probe::BlockProcessor process = [&](const float* in, float* out, int frames) {
        model.process(in, out, static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) out[i] *= makeup;
    };
    double seconds = 0.0;
    const std::vector<float> silentInput(2 * probe::kSampleRate, 0.0f);
    const std::vector<float> pluckInput = probe::pluckSignal();
    const std::vector<float> toneInput = probe::toneSignal();
    const std::vector<float> silence = probe::runBlocks(process, silentInput, seconds);
    const std::vector<float> pluck = probe::runBlocks(process, pluckInput, seconds);
    const std::vector<float> tone = probe::runBlocks(process, toneInput, seconds);

    const double audioSeconds =
        static_cast<double>(silentInput.size() + pluckInput.size() + toneInput.size()) / probe::kSampleRate;
    const double blocks = std::ceil(silentInput.size() / double(probe::kBlockFrames)) +
                          std::ceil(pluckInput.size() / double(probe::kBlockFrames)) +
                          std::ceil(toneInput.size() / double(probe::kBlockFrames));
    const probe::LevelMeasure pluckLevels = probe::measureLevels(pluck);
    const probe::LevelMeasure silenceLevels = probe::measureLevels(silence);
    // The silence's peak around its own mean: a constant offset is no sound.
    double silenceMean = 0.0;
    for (const float v : silence) silenceMean += std::isfinite(v) ? v : 0.0f;
    silenceMean /= static_cast<double>(silence.size());
    std::vector<float> silenceAc(silence.size());
    for (std::size_t i = 0; i < silence.size(); ++i)
        silenceAc[i] = std::isfinite(silence[i]) ? static_cast<float>(silence[i] - silenceMean) : silence[i];
    const probe::LevelMeasure silenceAcLevels = probe::measureLevels(silenceAc);
    const probe::LevelMeasure toneLevels = probe::measureLevels(tone);

    Json out;
    out["loaded"] = true;
    out["probeVersion"] = kProbeVersion;
    out["loadMs"] = rounded(loadMs, 1);
    out["recommendedOutputDb"] = rounded(recommendedDb, 2);
    out["cpu"] = {{"realtimePercent", rounded(seconds / audioSeconds * 100.0, 2)},
                  {"us64", rounded(seconds * 1e6 / blocks, 3)}};
    out["pluck"] = {{"peakDbfs", rounded(pluckLevels.peakDbfs, 2)},
                    {"rmsDbfs", rounded(pluckLevels.rmsDbfs, 2)},
                    {"acRmsDbfs", rounded(pluckLevels.acRmsDbfs, 2)},
                    {"nonFinite", pluckLevels.nonFinite}};
    out["silence"] = {{"peakDbfs", rounded(silenceAcLevels.peakDbfs, 2)}, {"nonFinite", silenceLevels.nonFinite}};
    out["tone196"] = {{"inharmonicDb", rounded(probe::inharmonicDb(tone), 2)}, {"nonFinite", toneLevels.nonFinite}};
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--nam") != 0) {
        std::fprintf(stderr, "usage: tavrix_tone_probe --nam <path>\n");
        return 2;
    }
    const std::filesystem::path path(argv[2]);
    try {
        VazevaReviv::ModelLoadSettings settings;
        settings.sampleRate = probe::kSampleRate;
        settings.maxBlockFrames = probe::kBlockFrames;
        std::string reason;
        const auto start = std::chrono::steady_clock::now();
        // The caller's analysis found a model by its content: it is loaded as one whatever its
        // name ends in (a model saved as ".wav" is still a model).
        std::unique_ptr<VazevaReviv::NeuralModel> model =
            VazevaReviv::loadModelFileAs(&settings, path, std::filesystem::path(".nam"), true, &reason);
        if (!model) {
            answer(refused(reason));
            return 0;
        }
        model->warmUp();
        if (model->isScalable()) model->setScale(1.0f);
        const double loadMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        answer(measure(*model, loadMs));
    } catch (const std::exception& e) {
        answer(refused(e.what()));
    } catch (...) {
        answer(refused("unknown error"));
    }
    return 0;
}
