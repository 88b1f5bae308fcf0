#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/nam/activations.h"
#include "neural/nam/dsp.h"
#include "neural/nam/model_file.h"

// The "WaveNet" configuration of a model file: stacked layer arrays of dilated residual layers, an
// optional post-stack head and an optional conditioning model.
namespace nam::wavenet {

enum class GatingMode : int32_t { none = 0, gated = 1, blended = 2 };

struct Layer1x1Params {
    bool active = true;
    int32_t groups = 1;
};

struct Head1x1Params {
    bool active = false;
    int32_t out_channels = 0;
    int32_t groups = 1;
};

// One conditioning modulation: a scale (and a shift) computed from the condition signal.
struct FiLMParams {
    bool active = false;
    bool shift = false;
    int32_t groups = 1;
};

// The post-stack head.
struct HeadConfig {
    int32_t in_channels = 0;
    int32_t channels = 0;
    int32_t out_channels = 0;
    std::vector<int32_t> kernel_sizes;
    activations::ActivationConfig activation;
};

// One layer array; every per-layer list has one entry per dilation.
struct LayerArrayParams {
    // Raises std::invalid_argument when the head kernel is below 1, kernel_sizes is empty or a
    // per-layer list's length differs from the number of dilations.
    LayerArrayParams(int32_t input_size, int32_t condition_size, int32_t head_size, int32_t head_dilation,
                     int32_t head_kernel_size, int32_t channels, int32_t bottleneck, std::vector<int32_t> kernel_sizes,
                     std::vector<int32_t> dilations, std::vector<activations::ActivationConfig> activation_configs,
                     std::vector<GatingMode> gating_modes, bool head_bias, int32_t groups_input,
                     int32_t groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
                     std::vector<activations::ActivationConfig> secondary_activation_configs, FiLMParams conv_pre_film,
                     FiLMParams conv_post_film, FiLMParams input_mixin_pre_film, FiLMParams input_mixin_post_film,
                     FiLMParams activation_pre_film, FiLMParams activation_post_film, FiLMParams layer1x1_post_film,
                     FiLMParams head1x1_post_film);

    int32_t input_size;
    int32_t condition_size;
    int32_t head_size;
    int32_t head_dilation;
    int32_t head_kernel_size;
    int32_t channels;
    int32_t bottleneck;
    std::vector<int32_t> kernel_sizes;
    std::vector<int32_t> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int32_t groups_input;
    int32_t groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    std::vector<activations::ActivationConfig> secondary_activation_configs;
    FiLMParams conv_pre_film;
    FiLMParams conv_post_film;
    FiLMParams input_mixin_pre_film;
    FiLMParams input_mixin_post_film;
    FiLMParams activation_pre_film;
    FiLMParams activation_post_film;
    FiLMParams layer1x1_post_film;
    FiLMParams head1x1_post_film;
};

class WaveNetConfig : public ModelConfig {
public:
    int32_t in_channels = 1;
    std::vector<LayerArrayParams> layer_arrays;
    float head_scale = 1.0f;
    bool with_head = false;
    // The head and the conditioning model are handed to the model by createDsp, so one
    // configuration builds one model.
    mutable std::optional<HeadConfig> head;
    mutable std::unique_ptr<DSP> condition_dsp;

    // [control thread] Builds the general WaveNet; the head, the weights and the conditioning model
    // are moved into it.
    std::unique_ptr<DSP> createDsp(std::vector<float> weights, double expectedSampleRate) const override;
};

// [control thread] The key-by-key parse; raises on the first problem.
WaveNetConfig parseWaveNetConfig(const nlohmann::json& config, double expectedSampleRate);

// [control thread] The parser registered as "WaveNet": slimmable configurations, then the A2 fast
// shape, then the general WaveNet.
std::unique_ptr<ModelConfig> parseConfig(const nlohmann::json& config, double expectedSampleRate);

}  // namespace nam::wavenet
