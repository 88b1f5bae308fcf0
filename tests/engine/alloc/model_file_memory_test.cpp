#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/alloc/allocation_counter.h"
#include "engine/neural/support/temp_dir.h"
#include "neural/models/model_loader.h"

namespace tavrix::test {
namespace {

constexpr int64_t kMiB = 1024 * 1024;

// Writes prefix, then "0,0,...,0" and spaces up to exactly `bytes`, then suffix: a list of tiny
// values as large as wanted, without holding it in memory.
void writeFilledFile(const std::filesystem::path& path, const std::string& prefix, const std::string& unit,
                     const std::string& last, const std::string& suffix, int64_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << prefix;
    const int64_t room = bytes - static_cast<int64_t>(prefix.size() + last.size() + suffix.size());
    ASSERT_GT(room, 0);
    const int64_t units = room / static_cast<int64_t>(unit.size());
    std::string chunk;
    for (int i = 0; i < 65536; ++i) chunk += unit;
    const int64_t perChunk = 65536;
    for (int64_t written = 0; written < units;) {
        const int64_t n = std::min(perChunk, units - written);
        out.write(chunk.data(), static_cast<std::streamsize>(n * static_cast<int64_t>(unit.size())));
        written += n;
    }
    out << last << std::string(static_cast<size_t>(room % static_cast<int64_t>(unit.size())), ' ') << suffix;
    out.close();
    ASSERT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(bytes));
}

const std::string kNamLstmHead =
    "{\"version\":\"0.5.4\",\"architecture\":\"LSTM\",\"config\":{\"input_size\":1,\"hidden_size\":16,"
    "\"num_layers\":1},\"sample_rate\":48000,";

struct Refusal {
    const char* name;
    const char* file;
    std::string prefix, unit, last, suffix;
    int64_t bytes;
    const char* message;
};

// Refusing a hostile file near or over the size cap holds at most a few times its text: the limits
// are checked while the text is counted, before any JSON tree is built. (The JSON library keeps the
// punctuation and white space since the last literal for its error messages, so a file of those
// costs up to twice its size again.)
TEST(ModelFileMemory, RefusingLargeHostileFilesHoldsAtMostAFewTimesTheirText) {
    const std::string nested(300, '[');
    const std::vector<Refusal> cases = {
        {"100 MiB of weights, over the size cap", "big.nam", kNamLstmHead + "\"weights\":[", "0,", "0", "]}",
         100 * kMiB, "Model file is too large: 104857600 bytes (at most 67108864)"},
        {"60 MiB of weights, over the weight limit", "weights.nam", kNamLstmHead + "\"weights\":[", "0,", "0", "]}",
         60 * kMiB, "more than 4194304 values in one \"weights\" list"},
        {"60 MiB Keras file, weight rows over the weight limit", "weights.json",
         "{\"layers\":[{\"type\":\"lstm\",\"shape\":[null,null,16],\"weights\":[[0", ",0,0,0,0,0,0,0,0,0],[0", "",
         "]]}]}", 60 * kMiB, "more than 4194304 values in one \"weights\" list"},
        {"60 MiB of empty objects", "objects.nam", kNamLstmHead + "\"metadata\":[", "{},", "{}", "]}", 60 * kMiB,
         "too many small JSON values"},
        {"60 MiB of empty strings", "strings.aidax", "{\"layers\":[[\"\"", ",\"\",\"\",\"\"],[\"\"", "", "]]}",
         60 * kMiB, "too many small JSON values"},
        {"60 MiB of short number lists", "lists.nam", kNamLstmHead + "\"metadata\":[[0", ",0,0,0,0,0,0,0,0,0],[0", "",
         "]]}", 60 * kMiB, "too many small JSON values: its tree would take more than 268435456 bytes"},
        {"60 MiB of white space before deep nesting", "deep.nam", kNamLstmHead + "\"metadata\":", " ", nested,
         "", 60 * kMiB, "deeper than 256 levels"},
    };
    const VazevaReviv::ModelLoadSettings settings;
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / c.file;
        writeFilledFile(path, c.prefix, c.unit, c.last, c.suffix, c.bytes);
        std::string message;
        tavrix::testing::AllocationCounts counts;
        {
            tavrix::testing::ScopedAllocationCounter counter;
            try {
                (void)VazevaReviv::loadModelFile(&settings, path, false);
            } catch (const std::exception& e) {
                message = e.what();
            }
            counts = counter.counts();
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_LE(counts.peakLiveBytes, 3 * c.bytes);
        std::printf("%s: peak %.1f MiB held, %.1f MiB allocated in all\n", c.name,
                    static_cast<double>(counts.peakLiveBytes) / kMiB, static_cast<double>(counts.bytes) / kMiB);
    }
}

}  // namespace
}  // namespace tavrix::test
