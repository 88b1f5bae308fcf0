#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "neural/nam/dsp.h"
#include "neural/nam/model_file.h"

// The A2 WaveNet shape (one array of 23 leaky-ReLU layers, 3 or 8 channels, a 16-tap head) with
// sizes fixed at build time and power-of-two history rings.
namespace nam::wavenet::a2_fast {

inline constexpr int32_t kLayerCount = 23;
inline constexpr int32_t kHeadTaps = 16;
inline constexpr std::array<int32_t, kLayerCount> kKernelSizes{6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
                                                                6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
inline constexpr std::array<int32_t, kLayerCount> kDilations{1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41,
                                                              101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239};

struct ShapeMatch {
    bool matches = false;
    int32_t channels = 0;
};

// [control thread] Reads the configuration without changing it. A missing key never raises; a key
// of an unexpected kind read with a default raises the JSON library's type error.
ShapeMatch matchesA2Shape(const nlohmann::json& config);

class A2FastConfig : public ModelConfig {
public:
    explicit A2FastConfig(int32_t channels_) : channels(channels_) {}
    int32_t channels;
    // Raises "A2FastConfig: unsupported channel count <n>" for anything but 3 and 8.
    std::unique_ptr<DSP> createDsp(std::vector<float> weights, double expectedSampleRate) const override;
};

// Raises "create_a2_fast_config: config does not match A2 shape" when the shape test fails.
std::unique_ptr<A2FastConfig> create_a2_fast_config(const nlohmann::json& config);

// History of one layer (or of the head): capacity frames in a power-of-two ring, followed by a
// mirror of the first maxFrames frames so any run of up to maxFrames frames reads contiguously.
template <int C>
struct HistoryRing {
    using Frames = Eigen::Matrix<float, C, Eigen::Dynamic>;
    Frames storage;
    int32_t capacity = 0;
    int32_t mask = 0;
    int32_t writePosition = 0;
    int32_t lookback = 0;

    void reset(int32_t maxFrames);
    // Writes n frames and returns the write position before them.
    int32_t write(const Frames& block, int32_t n, int32_t maxFrames);
};

template <int C>
class A2FastModel : public DSP {
public:
    // [control thread] Raises "A2FastModel: weight stream exhausted" and "A2FastModel: weight stream
    // has <N> trailing bytes".
    A2FastModel(const std::vector<float>& weights, double expectedSampleRate);

    // [audio thread] A block longer than the largest one grows the buffers first (an allocation and
    // a history reset): callers keep blocks within what they prepared.
    void process(const float* const* input, float* const* output, int32_t frames) override;
    int32_t warmUpSampleCount() const override { return receptiveField_; }
    void setMaxFrames(int32_t maxFrames) override;

    int32_t ringCapacity(int32_t layer) const { return layers_[static_cast<size_t>(layer)].ring.capacity; }
    int64_t ringStorageFrames(int32_t layer) const { return layers_[static_cast<size_t>(layer)].ring.storage.cols(); }
    int32_t headRingCapacity() const { return headRing_.capacity; }

private:
    using Vec = Eigen::Matrix<float, C, 1>;
    using Square = Eigen::Matrix<float, C, C>;
    using Frames = Eigen::Matrix<float, C, Eigen::Dynamic>;

    struct Layer {
        int32_t kernelSize = 0;
        int32_t dilation = 0;
        std::vector<Square> taps;  // taps[0] the oldest frame
        Vec bias;
        Vec mixin;
        Square conv1x1;
        Vec bias1x1;
        HistoryRing<C> ring;
    };

    Vec rechannel_;
    std::array<Layer, kLayerCount> layers_;
    std::array<Eigen::Matrix<float, 1, C>, kHeadTaps> headTaps_;
    float headBias_ = 0.0f;
    float headScale_ = 1.0f;
    HistoryRing<C> headRing_;
    Frames layerInput_, headAccumulator_, convolution_;
    Eigen::Matrix<float, 1, Eigen::Dynamic> raw_, out_;
    int32_t receptiveField_ = 0;
};

extern template class A2FastModel<3>;
extern template class A2FastModel<8>;

}  // namespace nam::wavenet::a2_fast
