/*
 * Decides from a parsed model file whether a WaveNet fits one of the fixed-size models. The A1
 * route compares two layer arrays with the compiled-in dilations, then looks the sizes up in a
 * process-wide list, which stays empty until registerWaveNetDefinitions has run. The A2 route
 * needs no list. Separate checks of kernel sizes and activations answer false on odd JSON, where
 * the shape tests may raise the library's errors.
 */
#include "neural/models/implementation_probes.h"

#include <cmath>
#include <mutex>
#include <string>

#include "neural/models/fixed_wavenet/fixed_wavenet.h"
#include "neural/models/json_reading.h"

namespace VazevaReviv {

template <size_t N>
bool jsonEqualsTable(const Json& value, const std::array<int, N>& table) {
    if (value.is_object() && value.size() == N) (void)value[size_t{0}];  // the library's type error
    if (!value.is_array() || value.size() != N) return false;
    for (size_t i = 0; i < N; ++i) {
        if (value[i] != Json(table[i])) return false;
    }
    return true;
}

// The template body is visible only in here, so each table length in use needs its own
// instantiation; a table of another length would fail to link.
template bool jsonEqualsTable(const Json&, const std::array<int, 23>&);
template bool jsonEqualsTable(const Json&, const std::array<int, 13>&);
template bool jsonEqualsTable(const Json&, const std::array<int, 10>&);
template bool jsonEqualsTable(const Json&, const std::array<int, 7>&);

// Sizes without a branch give None, which createModel() would pass on, so a new size needs a
// branch here as well as an instantiation and a registration.
template <int32_t C, int32_t H>
ModelImplementation InternalA1WaveNetDefinitionT<C, H>::implementation() const {
    if constexpr (C == 16 && H == 8) return ModelImplementation::FixedA1_16_8;
    if constexpr (C == 12 && H == 6) return ModelImplementation::FixedA1_12_6;
    if constexpr (C == 8 && H == 4) return ModelImplementation::FixedA1_8_4;
    if constexpr (C == 4 && H == 2) return ModelImplementation::FixedA1_4_2;
    return ModelImplementation::None;
}

template <int32_t C, int32_t H>
std::unique_ptr<NeuralModel> InternalA1WaveNetDefinitionT<C, H>::createModel() const {
    return createFixedWaveNet(implementation());
}

template class InternalA1WaveNetDefinitionT<16, 8>;
template class InternalA1WaveNetDefinitionT<12, 6>;
template class InternalA1WaveNetDefinitionT<8, 4>;
template class InternalA1WaveNetDefinitionT<4, 2>;

namespace {

// A function-local static is built on first use, whatever the initialisation order of other
// globals. Nothing locks the list, so registration has to finish before readers start.
std::vector<std::unique_ptr<InternalWaveNetDefinitionBase>>& definitionList() {
    static std::vector<std::unique_ptr<InternalWaveNetDefinitionBase>> list;
    return list;
}

// Guards the operator[] reads below, which on a const object must not be given a missing key. A
// value that is not an object answers false.
bool present(const Json& obj, const char* key) { return obj.is_object() && obj.contains(key); }

// Defaulted numeric access: the default when absent, the library's type error for a container that
// is not an object or a value that is not a number.
double numberOr(const Json& obj, const char* key, double fallback) {
    if (!obj.is_object()) return obj.value(key, fallback);  // raises the library's value() error
    const auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    // A key that is present but null does not count as absent: get() raises here instead of giving
    // the fallback.
    return it->get<double>();
}

bool boolOr(const Json& obj, const char* key, bool fallback) { return obj.value(key, fallback); }

// A section of a layer array counts as active when absent, or when its "active" is true.
bool sectionActive(const Json& layer, const char* key) {
    const auto it = layer.find(key);
    if (it == layer.end()) return true;
    // A section without "active" is inactive, so {} and {"active": false} both give false, while a
    // missing section has already given true.
    return boolOr(*it, "active", false);
}

bool leakyReluSlope(const Json& element) {
    if (!element.is_object()) return false;
    const auto type = element.find("type");
    if (type == element.end() || *type != Json("LeakyReLU")) return false;
    const float slope = static_cast<float>(numberOr(element, "negative_slope", 0.01));
    // The slope is compared as a float with a small tolerance: 0.010005 passes, 0.0101 does not,
    // and NaN fails because the comparison is false.
    return std::fabs(slope - 0.01f) <= 0.00001f;
}

// A required integer read for a lookup: the library's type error for a non-number, fallback for a
// number outside the int64 range.
int64_t toInt64Or(const Json& value, int64_t fallback) {
    if (!value.is_number()) return value.get<int64_t>();  // raises the library's type error
    int64_t v = 0;
    return jsonToInt64(value, v) ? v : fallback;
}

// --- honouring checks: tolerant readers, never raise ---

bool isNumberEqual(const Json& v, int expected) { return v.is_number() && v == Json(expected); }

bool kernelSizesAll(const Json& layer, int expected) {
    if (!layer.is_object()) return false;
    const bool hasSingle = layer.contains("kernel_size");
    const bool hasList = layer.contains("kernel_sizes");
    if (hasSingle == hasList) return false;
    if (hasSingle) return isNumberEqual(layer["kernel_size"], expected);
    const Json& list = layer["kernel_sizes"];
    // An empty list would get through the loop without a single comparison, so it is refused.
    if (!list.is_array() || list.empty()) return false;
    for (const Json& k : list) {
        if (!isNumberEqual(k, expected)) return false;
    }
    return true;
}

template <typename Predicate>
bool everyActivation(const Json& layer, Predicate single) {
    if (!layer.is_object()) return false;
    const auto it = layer.find("activation");
    if (it == layer.end()) return false;
    if (!it->is_array()) return single(*it);
    if (it->empty()) return false;
    for (const Json& a : *it) {
        if (!single(a)) return false;
    }
    return true;
}

// Takes the name from a plain string or from an object's "type". Both spellings pass, as the fixed
// A1 networks are compiled with FastTanh.
bool isTanhActivation(const Json& a) {
    const Json* name = &a;
    if (a.is_object()) {
        const auto t = a.find("type");
        if (t == a.end()) return false;
        name = &*t;
    }
    return *name == Json("Tanh") || *name == Json("Fasttanh");
}

// Unlike leakyReluSlope, this accepts the bare string and answers false for a slope that is not a
// number instead of raising. A missing slope counts as 0.01.
bool isSlope001LeakyRelu(const Json& a) {
    if (a.is_string()) return a == Json("LeakyReLU");
    if (!a.is_object()) return false;
    const auto t = a.find("type");
    if (t == a.end() || *t != Json("LeakyReLU")) return false;
    const auto s = a.find("negative_slope");
    if (s == a.end()) return true;
    if (!s->is_number()) return false;
    return std::fabs(jsonToFloat32(*s) - 0.01f) <= 0.00001f;
}

}  // namespace

void registerWaveNetDefinitions() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& list = definitionList();
        list.push_back(std::make_unique<InternalA1WaveNetDefinitionT<16, 8>>());
        list.push_back(std::make_unique<InternalA1WaveNetDefinitionT<12, 6>>());
        list.push_back(std::make_unique<InternalA1WaveNetDefinitionT<8, 4>>());
        list.push_back(std::make_unique<InternalA1WaveNetDefinitionT<4, 2>>());
    });
}

const std::vector<std::unique_ptr<InternalWaveNetDefinitionBase>>& waveNetDefinitions() { return definitionList(); }

// The sizes stay 64-bit in the comparison, so 4294967312 does not wrap to 16 and match. The list
// keeps ownership of the result.
const InternalWaveNetDefinitionBase* findWaveNetDefinition(int64_t channels, int64_t headSize) {
    for (const auto& d : definitionList()) {
        if (d->channels() == channels && d->headSize() == headSize) return d.get();
    }
    return nullptr;
}

ModelImplementation selectFixedA2(const Json& layers) {
    const Json& l0 = layers.at(0);
    if (!jsonEqualsTable(l0.at("dilations"), kA2DilationTable)) return ModelImplementation::None;
    const Json& channels = l0.at("channels");
    if (channels == Json(3)) return ModelImplementation::FixedA2_3;
    if (channels == Json(8)) return ModelImplementation::FixedA2_8;
    return ModelImplementation::None;
}

const InternalWaveNetDefinitionBase* matchA1Shape(const Json& layers) {
    const Json& l0 = layers.at(0);
    const Json& l1 = layers.at(1);
    if (l0.at("gated").get<bool>()) return nullptr;
    if (l1.at("gated").get<bool>()) return nullptr;
    // The compiled A1 networks have a head bias only on their second array, so other combinations
    // cannot match.
    if (l0.at("head_bias").get<bool>()) return nullptr;
    if (!l1.at("head_bias").get<bool>()) return nullptr;
    // 16 channels is compiled with the full list twice, the other sizes with short then long. With
    // matching lists, channels 8 and head_size 4 find the 8/4 definition, while 16 and 4 find
    // none.
    if (l0.at("channels") == Json(16)) {
        if (!jsonEqualsTable(l0.at("dilations"), kFullDilationTable)) return nullptr;
        if (!jsonEqualsTable(l1.at("dilations"), kFullDilationTable)) return nullptr;
    } else {
        if (!jsonEqualsTable(l0.at("dilations"), kShortDilationTable)) return nullptr;
        if (!jsonEqualsTable(l1.at("dilations"), kLongDilationTable)) return nullptr;
    }
    // The fallback -1 equals no registered size, so a number beyond int64 ends in a null result.
    const int64_t headSize = toInt64Or(l0.at("head_size"), -1);
    const int64_t channels = toInt64Or(l0.at("channels"), -1);
    return findWaveNetDefinition(channels, headSize);
}

bool matchesA2FastShape(const Json& file) {
    if (!present(file, "architecture") || file["architecture"] != Json("WaveNet")) return false;
    if (!present(file, "config")) return false;
    const Json& c = file["config"];
    // A null head counts as no head, but condition_dsp rules the file out even when it is null.
    if (present(c, "head") && !c["head"].is_null()) return false;
    if (present(c, "condition_dsp")) return false;
    if (numberOr(c, "in_channels", 1) != 1) return false;
    if (!present(c, "layers") || c["layers"].size() != 1) return false;
    const Json& layers = c["layers"];
    // size() is also 1 for an object with one member, where an integer index would raise, so its
    // only value is taken as the layer.
    const Json& l0 = layers.is_array() ? layers[0] : *layers.begin();
    // The fallback of 0 makes a missing key fail, whereas in_channels above falls back to the
    // accepted 1 and passes.
    if (numberOr(l0, "input_size", 0) != 1 || numberOr(l0, "condition_size", 0) != 1) return false;
    const double n = numberOr(l0, "channels", 0);
    if (n != 3 && n != 8) return false;
    if (numberOr(l0, "bottleneck", n) != n) return false;
    if (!present(l0, "kernel_sizes") || !jsonEqualsTable(l0["kernel_sizes"], kA2KernelSizeTable)) return false;
    if (!present(l0, "dilations") || !jsonEqualsTable(l0["dilations"], kA2DilationTable)) return false;
    if (!present(l0, "activation")) return false;
    // Iterating a lone string visits the string itself, which leakyReluSlope refuses for not being
    // an object, so "activation": "LeakyReLU" fails here.
    for (const Json& a : l0["activation"]) {
        if (!leakyReluSlope(a)) return false;
    }
    if (present(l0, "secondary_activation")) {
        for (const Json& a : l0["secondary_activation"]) {
            if (!a.is_null()) return false;
        }
    }
    if (present(l0, "gating_mode")) {
        for (const Json& g : l0["gating_mode"]) {
            if (!g.is_null() && g != Json("none")) return false;
        }
    }
    if (!present(l0, "head")) return false;
    const Json& h = l0["head"];
    // The fallbacks agree with the head compiled into A2Net, so an empty head object passes while
    // a missing one was refused above.
    if (numberOr(h, "out_channels", 1) != 1 || numberOr(h, "kernel_size", 16) != 16 ||
        numberOr(h, "head_dilation", 1) != 1 || !boolOr(h, "bias", true)) {
        return false;
    }
    if (!sectionActive(l0, "layer1x1")) return false;
    if (present(l0, "layer1x1") && numberOr(l0["layer1x1"], "groups", 1) != 1) return false;
    static constexpr const char* kInactiveSections[] = {
        "head1x1", "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
        "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"};
    // Absent counts as active, so a file has to name each of these sections and leave it inactive
    // to match.
    for (const char* key : kInactiveSections) {
        if (sectionActive(l0, key)) return false;
    }
    if (numberOr(l0, "groups_input", 1) != 1 || numberOr(l0, "groups_input_mixin", 1) != 1) return false;
    if (present(l0, "slimmable") && !l0["slimmable"].is_null()) return false;
    return true;
}

bool fixedA1HonoursLayers(const Json& layers) {
    if (!layers.is_array() || layers.size() != 2) return false;
    for (const Json& layer : layers) {
        if (!kernelSizesAll(layer, 3) || !everyActivation(layer, isTanhActivation)) return false;
    }
    return true;
}

// Only the list form is accepted, since a single kernel_size cannot describe the mix of 6 and 15.
bool fixedA2HonoursLayers(const Json& layers) {
    if (!layers.is_array() || layers.size() != 1) return false;
    const Json& l0 = layers[0];
    if (!l0.is_object() || l0.contains("kernel_size") || !l0.contains("kernel_sizes")) return false;
    if (!l0["kernel_sizes"].is_array() || l0["kernel_sizes"].size() != kA2KernelSizeTable.size()) return false;
    for (size_t i = 0; i < kA2KernelSizeTable.size(); ++i) {
        if (!isNumberEqual(l0["kernel_sizes"][i], kA2KernelSizeTable[i])) return false;
    }
    return everyActivation(l0, isSlope001LeakyRelu);
}

}  // namespace VazevaReviv
