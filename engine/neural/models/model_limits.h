#pragma once

#include <cstdint>

// Bounds every model loader checks before it allocates: a model file may come from another user.
namespace VazevaReviv {

// Real model files are a few megabytes; the largest reach a few tens.
inline constexpr int64_t kMaxModelFileBytes = 64LL * 1024 * 1024;
inline constexpr int64_t kMaxModelWeights = 4LL * 1024 * 1024;
// A model's own sample rate, in the range the engine prepares at: some warm-ups last half the
// rate in frames, so a hostile rate would hang the load.
inline constexpr double kMinModelSampleRate = 8000.0;
inline constexpr double kMaxModelSampleRate = 384000.0;
inline constexpr int64_t kMaxLstmLayers = 16;
inline constexpr int64_t kMaxLstmHiddenSize = 1024;
// For the WaveNet loaders: channel counts, kernel sizes and the receptive field in seconds.
inline constexpr int64_t kMaxWaveNetChannels = 256;
inline constexpr int64_t kMaxWaveNetKernelSize = 64;
inline constexpr int64_t kMaxReceptiveFieldSeconds = 10;
// The model core's WaveNet: layers over all arrays, layer arrays, the rows of its per-block
// buffers (each maxFrames columns) and the floats of its convolution histories.
inline constexpr int64_t kMaxWaveNetLayers = 256;
inline constexpr int64_t kMaxWaveNetArrays = 16;
inline constexpr int64_t kMaxWaveNetBufferRows = 16384;
inline constexpr int64_t kMaxWaveNetHistoryFloats = 16LL * 1024 * 1024;

// The JSON text of a model file, checked before its tree is built. Deeper values would overflow the
// stack of the recursive readers and of dump().
inline constexpr int64_t kMaxModelJsonDepth = 256;
// The tree a file becomes may take at most this many times the file's size plus the slack (a list
// of one-digit numbers takes 8 times its text; a "{}" or "\"\"" tens of bytes), and never more than
// the total, so a file of tiny values cannot blow up memory.
inline constexpr int64_t kMaxModelJsonTreeBytesPerFileByte = 8;
inline constexpr int64_t kModelJsonTreeSlackBytes = 8LL * 1024 * 1024;
inline constexpr int64_t kMaxModelJsonTreeBytes = 256LL * 1024 * 1024;

}  // namespace VazevaReviv
