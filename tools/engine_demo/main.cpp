// Engine demonstration: a generated guitar phrase through the whole engine, via the C interface
// only. On a system whose audio devices are simulated the phrase is played into the capture device
// and the render device writes the result; without a device the blocks go through
// tavrix_engine_process. Either way the result is a 32-bit float stereo WAV file.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tavrix_engine/tavrix_engine.h"
#include "tavrix_wav/float_wav_writer.h"

namespace {

// Rate in Hz shared by the phrase, the engine and both WAV files, so a sample index means the same
// time everywhere.
constexpr int kRate = 48000;
// Block length in frames given to the engine; the direct path's left and right buffers hold
// exactly this many, so no block may be longer.
constexpr int kBlock = 256;

// Plucked strings (Karplus-Strong): a short phrase of open-position notes.
std::vector<float> guitarPhrase(double seconds) {
    const double notes[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 246.94, 196.0};
    std::vector<float> out(static_cast<size_t>(seconds * kRate), 0.0f);
    // The fixed seed repeats the same noise on every run with a given standard library, so results
    // can be compared.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Each note gets an equal slot: 6 s is 288000 samples, and 288000 / 8 starts a new note every
    // 36000 samples, or 0.75 s.
    const size_t step = out.size() / (sizeof(notes) / sizeof(notes[0]));
    for (size_t n = 0; n < sizeof(notes) / sizeof(notes[0]); ++n) {
        // The delay line's length sets the pitch and must be whole: 48000 / 82.41 is about 582.4,
        // cut to 582.
        const size_t period = static_cast<size_t>(kRate / notes[n]);
        std::vector<float> line(period);
        for (auto& v : line) v = noise(rng) * 0.5f;
        size_t pos = 0;
        // A note runs to the end of the phrase, not just its slot, so later notes are added over
        // the ones still ringing.
        for (size_t i = n * step; i < out.size(); ++i) {
            const float a = line[pos];
            const float b = line[(pos + 1) % period];
            // Averaging with the next sample wears down high partials faster than low ones, and
            // the factor 0.996 keeps the loop gain below one so the note dies away.
            line[pos] = 0.996f * 0.5f * (a + b);
            out[i] += a;
            pos = (pos + 1) % period;
        }
    }
    return out;
}

// Expects samples already interleaved; the size handed on counts every channel, so 288000 stereo
// frames are passed as 576000 samples.
bool writeWav(const char* path, const std::vector<float>& interleaved, int channels) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const std::string bytes =
        tavrix::floatWavFile(interleaved.data(), interleaved.size(), static_cast<uint32_t>(channels), kRate);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    return std::fclose(f) == 0;
}

}  // namespace

// Live path: the phrase goes in through the capture device and out through the render device.
bool playThroughDevices(const std::vector<float>& dry, const std::string& outPath) {
    const std::string inPath = outPath + ".input.wav";
    std::vector<float> stereo(dry.size() * 2);
    for (size_t i = 0; i < dry.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = dry[i];
    if (!writeWav(inPath.c_str(), stereo, 2)) return false;
    // Settings of the simulated devices; they are read when the engine first touches the devices.
    setenv("TAVRIX_SIM_CAPTURE_WAV", inPath.c_str(), 0);
    // The final 0 keeps a value already present in the environment, so a caller can override these
    // settings.
    setenv("TAVRIX_SIM_RENDER_WAV", outPath.c_str(), 0);
    // The sleep below divides by this same 4; change the two together.
    setenv("TAVRIX_SIM_SPEED", "4", 0);

    TavrixEngineHandle* engine = tavrix_engine_create();
    if (!engine) return false;
    tavrix_engine_prepare(engine, kRate, kBlock, 2);
    tavrix_engine_set_preset_level_matching_db(engine, -3.0f);
    // A false return here sends main to the direct path, which creates its own engine, so this one
    // is destroyed first.
    if (!tavrix_engine_start_audio(engine)) {
        tavrix_engine_destroy(engine);
        return false;
    }
    const double seconds = static_cast<double>(dry.size()) / kRate;
    // Waits for the phrase at fourfold speed plus half a second of margin: 6 / 4 + 0.5 = 2 s.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 4.0 + 0.5));
    tavrix_engine_stop_audio(engine);
    // The handle must still be alive for the snapshot, so this comes after the stop but before the
    // destroy.
    const LatencySnapshot lat = tavrix_engine_latency_snapshot(engine);
    tavrix_engine_destroy(engine);
    std::printf("Played %.1f s through the audio devices into %s: %lld blocks, average %.4f ms per block (%.2f %% of real time)\n",
                seconds, outPath.c_str(), static_cast<long long>(lat.blockCount), lat.averageMs, lat.loadPercent);
    return true;
}

int main(int argc, char** argv) {
    const char* outPath = argc > 1 ? argv[1] : "tavrix_demo.wav";
    const std::vector<float> dry = guitarPhrase(6.0);
    if (playThroughDevices(dry, outPath)) return 0;
    std::printf("No audio device started; processing the blocks directly.\n");

    TavrixEngineHandle* engine = tavrix_engine_create();
    if (!engine) {
        std::fprintf(stderr, "could not create the engine\n");
        return 1;
    }
    tavrix_engine_prepare(engine, kRate, kBlock, 2);
    tavrix_engine_set_preset_level_matching_db(engine, -3.0f);
    std::vector<float> interleaved(dry.size() * 2);
    std::vector<float> left(kBlock), right(kBlock);
    // The engine works in place: these pointers supply the input and receive the output, so the
    // vectors must not be resized while in use.
    float* channels[2] = {left.data(), right.data()};
    for (size_t start = 0; start < dry.size(); start += kBlock) {
        // The last block shrinks to what is left; 288000 samples happen to fill 1125 blocks of 256
        // exactly.
        const int frames = static_cast<int>(std::min<size_t>(kBlock, dry.size() - start));
        std::memcpy(left.data(), &dry[start], sizeof(float) * static_cast<size_t>(frames));
        std::memcpy(right.data(), &dry[start], sizeof(float) * static_cast<size_t>(frames));
        tavrix_engine_process(engine, channels, 2, frames);
        for (int i = 0; i < frames; ++i) {
            // Frame 3 of the block starting at 256 lands at 518 for the left and 519 for the
            // right.
            interleaved[2 * (start + static_cast<size_t>(i))] = left[static_cast<size_t>(i)];
            interleaved[2 * (start + static_cast<size_t>(i)) + 1] = right[static_cast<size_t>(i)];
        }
    }
    const LatencySnapshot lat = tavrix_engine_latency_snapshot(engine);
    const float peak = tavrix_engine_take_output_peak_hold(engine);
    tavrix_engine_destroy(engine);

    if (!writeWav(outPath, interleaved, 2)) {
        std::fprintf(stderr, "could not write %s\n", outPath);
        return 1;
    }
    std::printf("Wrote %s: %.1f s processed in %lld blocks, average %.4f ms per block (%.2f %% of real time), output peak %.3f\n",
                outPath, static_cast<double>(dry.size()) / kRate, static_cast<long long>(lat.blockCount), lat.averageMs,
                lat.loadPercent, static_cast<double>(peak));
    return 0;
}
