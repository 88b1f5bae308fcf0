// Tone packs: decoding a 200 MiB pack (three stored 64 MiB resources and one deflated 8 MiB one,
// with the manifest naming them; budget 2 s, and a peak resident size during the call under three
// times the pack), encoding a pack around a 20 MiB model, and the CRC-32 and SHA-256 passes.
#include "core/hash/tavrix_sha256.h"
#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/domain/tavrix_zip.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace tavrix;
using Json = TavrixPackJson;

QByteArray noise(qsizetype size, std::uint64_t seed) {
    QByteArray out(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (qsizetype i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + i, &x, 8);
    }
    return out;
}

// Mostly silence with a sample now and then: deflates well, within the reader's ratio.
QByteArray sparse(qsizetype size) {
    QByteArray out(size, '\0');
    for (qsizetype i = 0; i < size; i += 40) out[i] = static_cast<char>(i * 7);
    return out;
}

std::string sha256Of(const QByteArray& bytes) {
    return TavrixSha256::hexOf(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

TavrixPackContent contentWith(const std::vector<QByteArray>& files) {
    TavrixPackContent c;
    c.manifest.title = "Benchmark";
    TavrixPackPresetEntry preset{"presets/p1.json", "Um", {}, {}};
    for (const QByteArray& file : files) {
        const std::string sha = sha256Of(file);
        c.manifest.resources.push_back(
            {sha, TavrixPackResourceType::nam, "Modelo", true, file.size(), {TavrixPackLicense::own, "", "", ""}});
        preset.resources.push_back(sha);
        c.resources[sha] = file;
    }
    c.manifest.presets = {preset};
    c.presets["presets/p1.json"] = Json{{"values", Json::object()}};
    return c;
}

// Resident sizes of this process, from /proc/self/status.
long long statusKiB(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long long value = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0) {
            std::sscanf(line + n, " %lld", &value);
            break;
        }
    }
    std::fclose(f);
    return value;
}

// Sets the peak resident size back to the current one, so the next reading is the peak of what
// follows.
void resetPeak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

void BM_DecodePack200MiB(benchmark::State& state) {
    constexpr qsizetype kMiB = 1024 * 1024;
    const QByteArray pack = tavrixPackEncode(
        contentWith({noise(64 * kMiB - 1024, 1), noise(64 * kMiB - 1024, 2), noise(64 * kMiB - 1024, 3), sparse(8 * kMiB - 1024)}));
    double peakOverInput = 0;
    for (auto _ : state) {
        resetPeak();
        TavrixPackContent decoded = tavrixPackDecode(pack);
        benchmark::DoNotOptimize(decoded);
        state.PauseTiming();
        const long long peak = statusKiB("VmHWM:");
        peakOverInput = static_cast<double>(peak) * 1024.0 / static_cast<double>(pack.size());
        decoded = {};
        state.ResumeTiming();
    }
    state.counters["pack_MiB"] = static_cast<double>(pack.size()) / kMiB;
    state.counters["peak_rss_over_pack"] = peakOverInput;
    state.SetBytesProcessed(state.iterations() * pack.size());
}
BENCHMARK(BM_DecodePack200MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EncodeModel20MiB(benchmark::State& state) {
    // A model file is JSON text of weights: it deflates, though not as far as silence.
    QByteArray model;
    model.reserve(20 * 1024 * 1024);
    model.append("{\"version\":\"0.5.4\",\"weights\":[");
    std::uint32_t x = 12345;
    while (model.size() < 20 * 1024 * 1024 - 16) {
        x = x * 1664525u + 1013904223u;
        model.append(QByteArray::number(static_cast<double>(x % 200000) / 100000.0 - 1.0, 'g', 8)).append(',');
    }
    model.append("0]}");
    const TavrixPackContent content = contentWith({model});
    for (auto _ : state) benchmark::DoNotOptimize(tavrixPackEncode(content));
    state.SetBytesProcessed(state.iterations() * model.size());
}
BENCHMARK(BM_EncodeModel20MiB)->Unit(benchmark::kMillisecond);

void BM_Crc32(benchmark::State& state) {
    const QByteArray bytes = noise(64 * 1024 * 1024, 9);
    for (auto _ : state) benchmark::DoNotOptimize(tavrixCrc32(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State& state) {
    const QByteArray bytes = noise(64 * 1024 * 1024, 10);
    for (auto _ : state) benchmark::DoNotOptimize(TavrixSha256::of(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

}  // namespace
