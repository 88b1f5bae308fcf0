#pragma once

#include <cstdint>

// Bounds every model loader checks before it allocates: a model file may come from another user.
namespace VazevaReviv {

inline constexpr int64_t kMaxModelFileBytes = 128LL * 1024 * 1024;
inline constexpr int64_t kMaxModelWeights = 4LL * 1024 * 1024;
inline constexpr int64_t kMaxLstmLayers = 16;
inline constexpr int64_t kMaxLstmHiddenSize = 1024;
// For the WaveNet loaders: channel counts, kernel sizes and the receptive field in seconds.
inline constexpr int64_t kMaxWaveNetChannels = 256;
inline constexpr int64_t kMaxWaveNetKernelSize = 64;
inline constexpr int64_t kMaxReceptiveFieldSeconds = 10;

}  // namespace VazevaReviv
