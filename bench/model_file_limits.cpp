// Time to refuse large hostile model files (over the size cap, over the weight limit, too many tiny
// values) beside loading a large valid one, each file written once to a temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

#include "neural/models/internal_lstm_model_dyn.h"
#include "neural/models/model_loader.h"

namespace {

constexpr int64_t kMiB = 1024 * 1024;
// Ends in a comma with the object still open: the caller's prefix has to go on with a key, and its
// suffix has to close the object.
const std::string kNamLstmHead =
    "{\"version\":\"0.5.4\",\"architecture\":\"LSTM\",\"config\":{\"input_size\":1,\"hidden_size\":16,"
    "\"num_layers\":1},\"sample_rate\":48000,";

// The process id keeps runs at the same time apart. Creating a folder that already exists is no
// error, so each writer can call this.
std::filesystem::path benchFolder() {
    const auto dir = std::filesystem::temp_directory_path() / ("tavrix_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// prefix, unit repeated, spaces, suffix: exactly `bytes` long.
std::filesystem::path writeFilled(const std::string& name, const std::string& prefix, const std::string& unit,
                                  const std::string& suffix, int64_t bytes) {
    // `bytes` has to cover at least the prefix and suffix. Whole units fill the room between them,
    // and what is left, less than one unit, becomes spaces, which JSON allows there. With the
    // three-character ",{}" that is at most two spaces.
    const auto path = benchFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << prefix;
    const int64_t room = bytes - static_cast<int64_t>(prefix.size() + suffix.size());
    const int64_t units = room / static_cast<int64_t>(unit.size());
    std::string chunk;
    // Writing 4096 units at a time keeps memory small even for a 100 MiB file; the last write is
    // cut to the units still due.
    for (int i = 0; i < 4096; ++i) chunk += unit;
    for (int64_t done = 0; done < units;) {
        const int64_t n = std::min<int64_t>(4096, units - done);
        out.write(chunk.data(), static_cast<std::streamsize>(n * static_cast<int64_t>(unit.size())));
        done += n;
    }
    out << std::string(static_cast<size_t>(room - units * static_cast<int64_t>(unit.size())), ' ') << suffix;
    return path;
}

std::filesystem::path writeLargeLstm() {
    const auto path = benchFolder() / "large.nam";
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "{\"version\":\"0.5.4\",\"architecture\":\"LSTM\",\"config\":{\"input_size\":1,\"hidden_size\":512,"
           "\"num_layers\":2},\"weights\":[";
    // The arguments are layers, then hidden size, and must agree with the 2 and 512 written in the
    // header above, or the weights would not fit the configuration.
    const int64_t count = VazevaReviv::InternalLSTMModelDyn::namWeightCount(2, 512);
    for (int64_t i = 0; i < count; ++i) out << (i > 0 ? "," : "") << dist(rng);
    out << "]}";
    return path;
}

void BM_ModelFile(benchmark::State& state) {
    std::filesystem::path path;
    switch (state.range(0)) {
        case 0: path = writeFilled("capped.nam", kNamLstmHead + "\"weights\":[0", ",0", "]}", 100 * kMiB); break;
        case 1: path = writeFilled("weights.nam", kNamLstmHead + "\"weights\":[0", ",0", "]}", 60 * kMiB); break;
        case 2: path = writeFilled("objects.nam", kNamLstmHead + "\"metadata\":[{}", ",{}", "]}", 60 * kMiB); break;
        default: path = writeLargeLstm(); break;
    }
    // The size is rounded down to whole MiB.
    state.SetLabel(path.filename().string() + ", " + std::to_string(std::filesystem::file_size(path) / kMiB) + " MiB");
    const VazevaReviv::ModelLoadSettings settings;
    // Set by any standard exception from the load, so the counter tells whether a row timed a
    // refusal or a full load.
    bool refused = false;
    for (auto _ : state) {
        try {
            // Reading the file and releasing the loaded model both fall inside the timed loop.
            auto model = VazevaReviv::loadModelFile(&settings, path, false);
            benchmark::DoNotOptimize(model.get());
        } catch (const std::exception&) {
            refused = true;
        }
    }
    state.counters["refused"] = refused ? 1 : 0;
    // With an error code, a failed removal is ignored instead of throwing.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::remove(benchFolder(), ec);  // once it is empty
}
BENCHMARK(BM_ModelFile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
