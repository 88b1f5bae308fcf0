/*
 * Reads a WaveNet's JSON description and decides which kind of model is built from it. parseConfig
 * picks the slimmable, the fast or the general path; the general path goes through
 * parseWaveNetConfig, which builds a nested condition model, reads the layer arrays and then the
 * optional head. Settings that may be given once or per layer are expanded to lists with one entry
 * per dilation, and LayerArrayParams checks those lengths again for callers that do not come from
 * JSON. Bad input ends in an exception, and createDsp finally hands the parsed parts to the
 * WaveNet constructor.
 */
#include "neural/nam/wavenet_config.h"

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "neural/models/model_limits.h"
#include "neural/nam/a2_fast.h"
#include "neural/nam/json_numbers.h"
#include "neural/nam/slimmable_wavenet.h"
#include "neural/nam/wavenet.h"

namespace nam::wavenet {
namespace {

using nlohmann::json;
using activations::ActivationConfig;
using activations::ActivationType;

// An integer of the file: the library's type error for a non-number; values beyond int32 are
// refused here, the model's own checks bound them further.
int32_t intOf(const json& value, const std::string& what) {
    return static_cast<int32_t>(jsonBoundedInt(value, "WaveNet " + what, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max()));
}

// Stream formatting gives "44100" where std::to_string would give "44100.000000".
std::string streamed(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string arrayPrefix(size_t i) { return "Layer array " + std::to_string(i) + ": "; }

// The secondary activation of a gated or blended layer when the configuration names none.
ActivationConfig sigmoidConfig() {
    ActivationConfig c;
    c.type = ActivationType::Sigmoid;
    return c;
}

// The placeholder of a layer that never uses its secondary activation.
ActivationConfig emptyConfig() { return ActivationConfig{}; }

// The match is exact and case-sensitive. A value that is not a string raises the library's type
// error at get.
GatingMode gatingModeOf(const json& value) {
    const std::string text = value.get<std::string>();
    if (text == "none") return GatingMode::none;
    if (text == "gated") return GatingMode::gated;
    if (text == "blended") return GatingMode::blended;
    throw std::runtime_error("Invalid gating_mode: " + text);
}

// Appends D entries to both lists, which stay aligned by layer index. The sources are tried in
// order: a gating_mode list, a single gating_mode, the boolean gated, then no gating. The first
// one present wins, so gated is not looked at when gating_mode exists.
void readGating(const json& la, size_t i, size_t D, std::vector<GatingMode>& modes,
                std::vector<ActivationConfig>& secondaries) {
    const auto gm = la.find("gating_mode");
    const auto sa = la.find("secondary_activation");
    const bool hasSecondary = sa != la.end();
    if (gm != la.end() && gm->is_array()) {
        for (const json& entry : *gm) {
            const GatingMode mode = gatingModeOf(entry);
            modes.push_back(mode);
            // A layer without gating still gets an entry, or the later layers would read their
            // neighbour's secondary activation. Its own item in a secondary_activation list is
            // skipped unparsed.
            if (mode == GatingMode::none) {
                secondaries.push_back(emptyConfig());
            } else if (hasSecondary) {
                if (sa->is_array()) {
                    // modes already includes the current layer, so its size is the number of
                    // secondary entries needed so far. At the third layer it is 3 and the item
                    // read is index 2. The test has to come first because indexing a const JSON
                    // array is not range-checked.
                    if (sa->size() < modes.size()) {
                        throw std::runtime_error(arrayPrefix(i) + "secondary_activation array size must be at least " +
                                                 std::to_string(modes.size()));
                    }
                    secondaries.push_back(activations::parseActivationConfig((*sa)[modes.size() - 1]));
                } else {
                    secondaries.push_back(activations::parseActivationConfig(*sa));
                }
            } else {
                secondaries.push_back(sigmoidConfig());
            }
        }
        if (modes.size() != D) {
            throw std::runtime_error(arrayPrefix(i) + "gating_mode array size (" + std::to_string(modes.size()) +
                                     ") must match dilations size (" + std::to_string(D) + ")");
        }
        // Catches what the test in the loop lets through: a list longer than D, or a short one
        // whose missing entries belong to layers without gating.
        if (hasSecondary && sa->is_array() && sa->size() != D) {
            throw std::runtime_error(arrayPrefix(i) + "secondary_activation array size (" + std::to_string(sa->size()) +
                                     ") must match dilations size (" + std::to_string(D) + ")");
        }
        return;
    }
    if (gm != la.end()) {
        const GatingMode mode = gatingModeOf(*gm);
        ActivationConfig secondary = emptyConfig();
        // With a single mode of none, secondary_activation is ignored; otherwise the one parsed
        // value is used for all D layers.
        if (mode != GatingMode::none) secondary = hasSecondary ? activations::parseActivationConfig(*sa) : sigmoidConfig();
        modes.assign(D, mode);
        secondaries.assign(D, secondary);
        return;
    }
    // This form has no choice of secondary activation: true means gated with a sigmoid in all
    // layers, whatever secondary_activation says.
    if (const auto gated = la.find("gated"); gated != la.end()) {
        const bool on = gated->get<bool>();
        modes.assign(D, on ? GatingMode::gated : GatingMode::none);
        secondaries.assign(D, on ? sigmoidConfig() : emptyConfig());
        return;
    }
    modes.assign(D, GatingMode::none);
    secondaries.assign(D, emptyConfig());
}

// A missing key and false both give the default parameters. An object switches the FiLM on unless
// it says otherwise, so {} means active, with shift and one group.
FiLMParams readFiLM(const json& la, const char* key) {
    const auto it = la.find(key);
    if (it == la.end() || *it == json(false)) return FiLMParams{};
    FiLMParams f;
    // value() raises the library's type error for anything but an object (true included).
    f.active = it->value("active", true);
    f.shift = it->value("shift", true);
    f.groups = intOf(it->value("groups", json(1)), std::string(key) + ".groups");
    return f;
}

// Reads one element of "layers" into the parameters of a layer array. Keys read with at() are
// required and throw when missing, those read with value() have a default, and the index i serves
// the error messages.
LayerArrayParams parseLayerArray(const json& element, size_t i) {
    // On a const JSON object, operator[] does not check for a missing key, so the la[...] reads
    // below are each guarded by a contains test.
    const json la = element;
    const int32_t groupsInput = intOf(la.value("groups_input", json(1)), "groups_input");
    const int32_t groupsInputMixin = intOf(la.value("groups_input_mixin", json(1)), "groups_input_mixin");
    const int32_t channels = intOf(la.at("channels"), "channels");
    const int32_t bottleneck = la.contains("bottleneck") ? intOf(la["bottleneck"], "bottleneck") : channels;
    Layer1x1Params layer1x1;
    // The whole object may be left out, which keeps the struct's defaults, but once it is there
    // both active and groups are required.
    if (const auto it = la.find("layer1x1"); it != la.end()) {
        layer1x1.active = it->at("active").get<bool>();
        layer1x1.groups = intOf(it->at("groups"), "layer1x1.groups");
    }
    const int32_t inputSize = intOf(la.at("input_size"), "input_size");
    const int32_t conditionSize = intOf(la.at("condition_size"), "condition_size");

    // The head rechannel comes either as a head object or as the flat head_size and head_bias. The
    // flat form leaves kernel and dilation at 1, so it looks at the current frame only. A null
    // head counts as absent.
    int32_t headSize = 0, headDilation = 1, headKernel = 1;
    bool headBias = false;
    if (const auto head = la.find("head"); head != la.end() && !head->is_null()) {
        if (!head->is_object()) throw std::runtime_error(arrayPrefix(i) + "'head' must be a JSON object");
        headSize = intOf(head->at("out_channels"), "head.out_channels");
        if (head->contains("head_dilation")) headDilation = intOf((*head)["head_dilation"], "head.head_dilation");
        headKernel = intOf(head->at("kernel_size"), "head.kernel_size");
        headBias = head->at("bias").get<bool>();
        if (headKernel < 1) throw std::runtime_error(arrayPrefix(i) + "head.kernel_size must be >= 1");
    } else {
        if (!la.contains("head_size")) {
            throw std::runtime_error(arrayPrefix(i) +
                                     "expected 'head' object with out_channels, kernel_size, and bias, or legacy "
                                     "'head_size' and 'head_bias'");
        }
        headSize = intOf(la["head_size"], "head_size");
        headBias = la.at("head_bias").get<bool>();
    }

    const json& dilationsJson = la.at("dilations");
    // size() also answers for values that are not arrays: 0 for null, 1 for a number. Such a value
    // is refused further down, where the dilations are read. The limit stands here because D sets
    // how much the lists below allocate.
    const size_t D = dilationsJson.size();
    // The per-layer lists below take D entries each.
    if (D > static_cast<size_t>(VazevaReviv::kMaxWaveNetLayers)) {
        throw std::runtime_error(arrayPrefix(i) + std::to_string(D) + " layers is too many (at most " +
                                 std::to_string(VazevaReviv::kMaxWaveNetLayers) + ")");
    }

    std::vector<int32_t> kernelSizes;
    // Exactly one of the two keys must be present. A single kernel_size of 3 with three dilations
    // becomes 3, 3, 3, while a list must already have D entries.
    const bool hasSingle = la.contains("kernel_size");
    const bool hasList = la.contains("kernel_sizes");
    if (hasSingle && hasList) {
        throw std::runtime_error(arrayPrefix(i) + "only one of kernel_size (int) or kernel_sizes (array) may be provided");
    }
    if (hasSingle) {
        kernelSizes.assign(D, intOf(la["kernel_size"], "kernel_size"));
    } else if (hasList) {
        const json& list = la["kernel_sizes"];
        if (!list.is_array()) throw std::runtime_error(arrayPrefix(i) + "kernel_sizes must be an array");
        for (const json& k : list) kernelSizes.push_back(intOf(k, "kernel_sizes entry"));
        if (kernelSizes.size() != D) {
            throw std::runtime_error(arrayPrefix(i) + "kernel_sizes array size (" + std::to_string(kernelSizes.size()) +
                                     ") must match dilations size (" + std::to_string(D) + ")");
        }
    } else {
        throw std::runtime_error(arrayPrefix(i) + "either kernel_size (int) or kernel_sizes (array) must be provided");
    }

    std::vector<ActivationConfig> activationConfigs;
    // A missing activation becomes a JSON null and is passed on to parseActivationConfig like a
    // given value. A list is taken as one activation per layer, and a single one is repeated D
    // times.
    const json activation = la.value("activation", json());
    if (activation.is_array()) {
        for (const json& a : activation) activationConfigs.push_back(activations::parseActivationConfig(a));
        if (activationConfigs.size() != D) {
            throw std::runtime_error(arrayPrefix(i) + "activation array size (" +
                                     std::to_string(activationConfigs.size()) + ") must match dilations size (" +
                                     std::to_string(D) + ")");
        }
    } else {
        activationConfigs.assign(D, activations::parseActivationConfig(activation));
    }

    std::vector<GatingMode> gatingModes;
    std::vector<ActivationConfig> secondaries;
    readGating(la, i, D, gatingModes, secondaries);

    Head1x1Params head1x1;
    // Set even when there is no head1x1. The width takes effect only with the head1x1 active;
    // otherwise the contributions are as wide as the bottleneck.
    head1x1.out_channels = channels;
    if (const auto it = la.find("head1x1"); it != la.end()) {
        head1x1.active = it->at("active").get<bool>();
        head1x1.out_channels = intOf(it->at("out_channels"), "head1x1.out_channels");
        head1x1.groups = intOf(it->at("groups"), "head1x1.groups");
    }

    const FiLMParams convPre = readFiLM(la, "conv_pre_film");
    const FiLMParams convPost = readFiLM(la, "conv_post_film");
    const FiLMParams mixinPre = readFiLM(la, "input_mixin_pre_film");
    const FiLMParams mixinPost = readFiLM(la, "input_mixin_post_film");
    const FiLMParams activationPre = readFiLM(la, "activation_pre_film");
    const FiLMParams activationPost = readFiLM(la, "activation_post_film");
    const FiLMParams layer1x1Post = readFiLM(la, "layer1x1_post_film");
    const FiLMParams head1x1Post = readFiLM(la, "head1x1_post_film");
    // This FiLM acts on the layer1x1's output, so without an active layer1x1 it would have no
    // signal to work on.
    if (layer1x1Post.active && !layer1x1.active) {
        throw std::runtime_error(arrayPrefix(i) + "layer1x1_post_film cannot be active when layer1x1.active is false");
    }

    if (!dilationsJson.is_array()) (void)dilationsJson.get<std::vector<int32_t>>();  // the library's type error
    std::vector<int32_t> dilations;
    dilations.reserve(D);
    for (const json& d : dilationsJson) dilations.push_back(intOf(d, "dilation"));

    // The order has to follow the constructor exactly. The leading values are all int32_t and the
    // last eight are all FiLMParams, so two swapped arguments would compile and give a wrong
    // model.
    return LayerArrayParams(inputSize, conditionSize, headSize, headDilation, headKernel, channels, bottleneck,
                            std::move(kernelSizes), std::move(dilations), std::move(activationConfigs),
                            std::move(gatingModes), headBias, groupsInput, groupsInputMixin, layer1x1, head1x1,
                            std::move(secondaries), convPre, convPost, mixinPre, mixinPost, activationPre,
                            activationPost, layer1x1Post, head1x1Post);
}

}  // namespace

// The lists are moved into the members, so the checks in the body use the member names; the
// parameters with the trailing underscore may be empty by then. Refusals here are
// std::invalid_argument, while the parser's own are std::runtime_error.
LayerArrayParams::LayerArrayParams(int32_t input_size_, int32_t condition_size_, int32_t head_size_,
                                   int32_t head_dilation_, int32_t head_kernel_size_, int32_t channels_,
                                   int32_t bottleneck_, std::vector<int32_t> kernel_sizes_,
                                   std::vector<int32_t> dilations_, std::vector<ActivationConfig> activation_configs_,
                                   std::vector<GatingMode> gating_modes_, bool head_bias_, int32_t groups_input_,
                                   int32_t groups_input_mixin_, Layer1x1Params layer1x1_, Head1x1Params head1x1_,
                                   std::vector<ActivationConfig> secondary_activation_configs_,
                                   FiLMParams conv_pre_film_, FiLMParams conv_post_film_,
                                   FiLMParams input_mixin_pre_film_, FiLMParams input_mixin_post_film_,
                                   FiLMParams activation_pre_film_, FiLMParams activation_post_film_,
                                   FiLMParams layer1x1_post_film_, FiLMParams head1x1_post_film_)
    : input_size(input_size_),
      condition_size(condition_size_),
      head_size(head_size_),
      head_dilation(head_dilation_),
      head_kernel_size(head_kernel_size_),
      channels(channels_),
      bottleneck(bottleneck_),
      kernel_sizes(std::move(kernel_sizes_)),
      dilations(std::move(dilations_)),
      activation_configs(std::move(activation_configs_)),
      gating_modes(std::move(gating_modes_)),
      head_bias(head_bias_),
      groups_input(groups_input_),
      groups_input_mixin(groups_input_mixin_),
      layer1x1(layer1x1_),
      head1x1(head1x1_),
      secondary_activation_configs(std::move(secondary_activation_configs_)),
      conv_pre_film(conv_pre_film_),
      conv_post_film(conv_post_film_),
      input_mixin_pre_film(input_mixin_pre_film_),
      input_mixin_post_film(input_mixin_post_film_),
      activation_pre_film(activation_pre_film_),
      activation_post_film(activation_post_film_),
      layer1x1_post_film(layer1x1_post_film_),
      head1x1_post_film(head1x1_post_film_) {
    if (head_kernel_size < 1) throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
    // Together with the length checks this guarantees at least one layer. A configuration with an
    // empty dilations list ends here, and LayerArray::process depends on it when it takes the last
    // layer's output.
    if (kernel_sizes.empty()) throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
    const size_t D = dilations.size();
    // The lists are later indexed together by layer number without range checks, so a shorter one
    // would be read past its end.
    auto check = [D](const char* name, size_t n) {
        if (n != D) {
            throw std::invalid_argument("LayerArrayParams: dilations size (" + std::to_string(D) + ") must match " +
                                        name + " size (" + std::to_string(n) + ")");
        }
    };
    check("kernel_sizes", kernel_sizes.size());
    check("activation_configs", activation_configs.size());
    check("gating_modes", gating_modes.size());
    check("secondary_activation_configs", secondary_activation_configs.size());
}

// Parses the general configuration. The condition model is built completely at this point, with
// createDspFromJson working on the nested object, so a broken nested model fails before the outer
// layers are read.
WaveNetConfig parseWaveNetConfig(const json& config, double expectedSampleRate) {
    WaveNetConfig result;
    if (const auto cond = config.find("condition_dsp"); cond != config.end() && !cond->is_null()) {
        result.condition_dsp = createDspFromJson(*cond);
        const double rate = result.condition_dsp->expectedSampleRate();
        // Both models process the same samples, so their rates must be equal, without tolerance:
        // 44100 against 48000 is refused. Written as a negated equality, the test also refuses a
        // NaN on either side.
        if (!(rate == expectedSampleRate)) {
            throw std::runtime_error("Condition DSP expected sample rate (" + streamed(rate) +
                                     ") doesn't match WaveNet expected sample rate (" + streamed(expectedSampleRate) +
                                     "!\n");
        }
    }
    const json& layers = config.at("layers");
    // A null "layers" is treated like an empty list and refused by the check for at least one
    // array below; a missing key throws at at().
    if (!layers.is_null()) {
        if (!layers.is_array()) (void)layers.get<std::vector<json>>();  // the library's type error
        for (size_t i = 0; i < layers.size(); ++i) result.layer_arrays.push_back(parseLayerArray(layers[i], i));
    }
    const auto head = config.find("head");
    result.with_head = head != config.end() && !head->is_null();
    const json& scale = config.at("head_scale");
    // get<double>() accepts numbers only, so a boolean is converted to 1 or 0 by hand. The WaveNet
    // constructor later overwrites the value with the last weight, but the key is still required
    // here.
    result.head_scale = scale.is_boolean() ? (scale.get<bool>() ? 1.0f : 0.0f) : toFloat32(scale.get<double>());
    result.in_channels = intOf(config.value("in_channels", json(1)), "in_channels");
    // Has to precede the head section, which takes head_size from the last array.
    if (result.layer_arrays.empty()) throw std::runtime_error("WaveNet config requires at least one layer array");
    if (result.with_head) {
        const int32_t H = result.layer_arrays.back().head_size;
        // in_channels of the head is optional because the last array's head_size already fixes it.
        // A given value serves as a cross-check: 8 in the file against a head_size of 16 throws.
        if (const auto in = head->find("in_channels"); in != head->end() && !in->is_null()) {
            const int32_t given = intOf(*in, "head.in_channels");
            if (given != H) {
                throw std::runtime_error("WaveNet config: head.in_channels (" + std::to_string(given) +
                                         ") must equal last layer's head_size (" + std::to_string(H) + ")");
            }
        }
        HeadConfig h;
        h.in_channels = H;
        h.channels = intOf(head->at("channels"), "head.channels");
        h.out_channels = intOf(head->at("out_channels"), "head.out_channels");
        const json& kernels = head->at("kernel_sizes");
        if (!kernels.is_array()) (void)kernels.get<std::vector<int32_t>>();  // the library's type error
        for (const json& k : kernels) h.kernel_sizes.push_back(intOf(k, "head.kernel_sizes entry"));
        h.activation = activations::parseActivationConfig(head->at("activation"));
        if (h.kernel_sizes.empty()) throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
        result.head = std::move(h);
    }
    return result;
}

// The method is const yet moves the head and the condition model out of the configuration, so an
// object is good for one call. The layer arrays are passed by reference and stay.
std::unique_ptr<DSP> WaveNetConfig::createDsp(std::vector<float> weights, double expectedSampleRate) const {
    return std::make_unique<WaveNet>(in_channels, layer_arrays, head_scale, with_head, std::move(head),
                                     std::move(weights), std::move(condition_dsp), expectedSampleRate);
}

// The order of the tests matters. A slimmable request is looked for first, so it wins even if the
// shape would also suit the fast path; the general parser takes what is left.
std::unique_ptr<ModelConfig> parseConfig(const json& config, double expectedSampleRate) {
    if (const auto layers = config.find("layers"); config.is_object() && layers != config.end() && layers->is_array()) {
        for (const json& element : *layers) {
            // Elements that are not objects, have no slimmable object or leave the method empty
            // are passed over. The first one naming a method decides for the whole model.
            if (!element.is_object()) continue;
            const auto slimmable = element.find("slimmable");
            if (slimmable == element.end() || !slimmable->is_object()) continue;
            const std::string method = slimmable->value("method", std::string());
            if (method.empty()) continue;
            if (method == slimmable_wavenet::kSliceChannelsUniform) {
                // Hands over the raw JSON: the slimmable configuration parses the layers itself
                // when the model is created, so layer errors show up there and not here.
                return std::make_unique<slimmable_wavenet::SlimmableWavenetConfig>(config, expectedSampleRate);
            }
            // An unknown method is an error, as falling through would load the model at full size
            // and silently drop the slimming that was asked for.
            throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
        }
    }
    if (a2_fast::matchesA2Shape(config).matches) return a2_fast::create_a2_fast_config(config);
    return std::make_unique<WaveNetConfig>(parseWaveNetConfig(config, expectedSampleRate));
}

}  // namespace nam::wavenet
