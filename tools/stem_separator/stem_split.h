#pragma once

#include <cstdint>
#include <string>

namespace tavrix::stems {

// What one separation wrote.
struct StemSplitResult {
    int sampleRate = 0;
    int64_t frames = 0;
    double durationSeconds = 0.0;
};

// The name the answers and manifests give to this separation.
inline constexpr const char* kStemModelName = "tavrix_stft_band_stereo_mask_v1";

// Decodes `input` (any format libsndfile reads, by content) and writes `guitar_proxy.wav`,
// `rest.wav` and then `manifest.json` into `outputDir` (created with its parents), each under a
// temporary name first and renamed into place once synced. Throws std::runtime_error with the
// reason; no temporary file is left behind then.
StemSplitResult splitStems(const std::string& input, const std::string& outputDir);

}  // namespace tavrix::stems
