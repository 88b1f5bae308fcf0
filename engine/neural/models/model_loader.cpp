/*
 * Turns a model file into a loaded NeuralModel. The extension picks the NAM or the Keras path; on
 * the NAM path the JSON is first adapted in place to the engine rate, then its architecture,
 * version and layer shapes choose an implementation, which buildChosen creates and loads. The
 * optional warm-up comes last, after one checked block of silence. Failures take two forms: an
 * exception, or a null model, for which loadModelFileAs can give a reason. The WaveNet definitions
 * have to be registered before routing and building, so both public build functions begin with
 * that.
 */
#include "neural/models/model_loader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/models/composite_model.h"
#include "neural/models/fixed_wavenet/fixed_wavenet.h"
#include "neural/models/implementation_probes.h"
#include "neural/models/internal_lstm_model_dyn.h"
#include "neural/models/internal_wavenet_model_dyn.h"
#include "neural/models/json_reading.h"
#include "neural/models/layer_kit_model_dyn.h"
#include "neural/models/model_json_parser.h"
#include "neural/models/model_limits.h"
#include "neural/models/nam_model.h"
#include "neural/nam/model_file.h"

namespace VazevaReviv {
namespace {

// Mirrors reading an int from a stream: skips white space, optional sign, digits; false when no
// digit follows. Overflow saturates and counts as a failed read, as a stream does.
bool readStreamInt(const std::string& s, size_t& pos, int& out) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    size_t start = pos;
    // std::from_chars takes a minus sign but no plus, so a plus is stepped over here.
    if (start < s.size() && s[start] == '+') ++start;
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    int value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // Without a digit, out keeps the caller's value; isNewNamVersion counts on this for its zeros.
    if (ec == std::errc::invalid_argument) return false;
    // On overflow ptr still lies behind the whole run of digits, so pos moves past the number in
    // that case too.
    pos = static_cast<size_t>(ptr - s.data());
    if (ec == std::errc::result_out_of_range) {
        out = (*first == '-') ? INT_MIN : INT_MAX;
        return false;
    }
    out = value;
    return true;
}

bool readStreamChar(const std::string& s, size_t& pos) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos >= s.size()) return false;
    ++pos;
    return true;
}

bool isWaveNet(const Json& file) {
    if (!file.is_object()) return false;
    const auto it = file.find("architecture");
    // Comparing JSON values means an architecture that is not a string is simply unequal, where
    // get would raise.
    return it != file.end() && *it == Json("WaveNet");
}

// The config's "layers" when it is an array; null otherwise (the later readers raise then).
const Json* configLayers(const Json& config) {
    if (!config.is_object()) return nullptr;
    const auto it = config.find("layers");
    if (it == config.end() || !it->is_array()) return nullptr;
    return &*it;
}

// One layer array may match a fixed A2 shape, two may match a fixed A1 shape. A match on shape is
// not enough: if the layers hold something the fixed model does not honour, the core takes the
// file. Everything else, a missing or malformed "layers" included, goes to the run-time-sized
// model.
ModelImplementation chooseWaveNet(const Json& config) {
    const Json* layers = configLayers(config);
    if (layers && layers->size() == 1) {
        const ModelImplementation a2 = selectFixedA2(*layers);
        if (a2 != ModelImplementation::None) {
            return fixedA2HonoursLayers(*layers) ? a2 : ModelImplementation::ModelCore;
        }
    } else if (layers && layers->size() == 2) {
        if (const InternalWaveNetDefinitionBase* def = matchA1Shape(*layers)) {
            return fixedA1HonoursLayers(*layers) ? def->implementation() : ModelImplementation::ModelCore;
        }
    }
    return ModelImplementation::WaveNetDyn;
}

std::unique_ptr<NeuralModel> finishInternal(std::unique_ptr<InternalModel> model, const ModelLoadSettings& settings,
                                            const Json& file) {
    // The settings and input level go in before the JSON, so they are already there while the
    // model loads.
    model->setSettings(&settings);
    model->setRigInputLevelDbu(settings.inputLevelDbu);
    // A load that answers false destroys the model here, and the caller sees a null result.
    if (!model->loadNamJson(file)) return nullptr;
    return model;
}

std::unique_ptr<NeuralModel> buildCore(const ModelLoadSettings& settings, const Json& file) {
    auto model = std::make_unique<NAMModel>();
    model->load(settings, file);
    return model;
}

// A file the run-time-sized WaveNet would play wrongly goes to the model core, which runs every
// WaveNet form, when the core takes its version; otherwise the refusal stands.
std::unique_ptr<NeuralModel> buildWaveNetDyn(const ModelLoadSettings& settings, const Json& file) {
    try {
        return finishInternal(std::make_unique<InternalWaveNetModelDyn>(), settings, file);
    } catch (const WaveNetFeatureRefused&) {
        bool coreTakesVersion = true;
        try {
            nam::verifyConfigVersion(file.at("version").get<std::string>());
        } catch (const std::exception&) {
            // A missing version or one that is not a string ends up here too, as the JSON
            // library's exceptions derive from std::exception.
            coreTakesVersion = false;
        }
        // The inner handler has ended, so the bare throw raises the WaveNetFeatureRefused again
        // and not the version error.
        if (!coreTakesVersion) throw;  // the refusal itself
        return buildCore(settings, file);
    }
}

// The A1 shapes come from their compiled-in definitions.
std::unique_ptr<NeuralModel> buildFixedA1(ModelImplementation choice, const ModelLoadSettings& settings,
                                          const Json& file) {
    for (const auto& definition : waveNetDefinitions()) {
        if (definition->implementation() != choice) continue;
        std::unique_ptr<NeuralModel> created = definition->createModel();
        // The cast is unchecked: every definition registered must create a model derived from
        // InternalModel. Ownership passes straight from one pointer to the other.
        std::unique_ptr<InternalModel> model(static_cast<InternalModel*>(created.release()));
        return finishInternal(std::move(model), settings, file);
    }
    // No registered definition carries this choice.
    throw UnavailableModelError(choice);
}

std::unique_ptr<NeuralModel> buildComposite(const ModelLoadSettings& settings, Json& file) {
    auto model = std::make_unique<ScalableCompositeModel>();
    model->setSettings(&settings);
    model->setRigInputLevelDbu(settings.inputLevelDbu);
    readNamMetadata(*model, file);
    model->loadContainerJson(file);
    return model;
}

// Creates exactly the implementation named by choice, with one exception: when handOn is true, a
// WaveNet refused by the run-time-sized model may move on to the core. buildNamModelAs passes
// false, so there the refusal reaches its caller.
std::unique_ptr<NeuralModel> buildChosen(ModelImplementation choice, const ModelLoadSettings& settings, Json& file,
                                         bool handOn) {
    switch (choice) {
        case ModelImplementation::None: return nullptr;
        case ModelImplementation::LstmDyn:
            return finishInternal(std::make_unique<InternalLSTMModelDyn>(), settings, file);
        case ModelImplementation::WaveNetDyn:
            return handOn ? buildWaveNetDyn(settings, file)
                          : finishInternal(std::make_unique<InternalWaveNetModelDyn>(), settings, file);
        case ModelImplementation::ModelCore: return buildCore(settings, file);
        case ModelImplementation::ScalableComposite: return buildComposite(settings, file);
        case ModelImplementation::FixedA1_16_8:
        case ModelImplementation::FixedA1_12_6:
        case ModelImplementation::FixedA1_8_4:
        case ModelImplementation::FixedA1_4_2: return buildFixedA1(choice, settings, file);
        case ModelImplementation::FixedA2_3:
        case ModelImplementation::FixedA2_8: return finishInternal(createFixedWaveNet(choice), settings, file);
        // The other implementations come with later parts of the engine.
        default: throw UnavailableModelError(choice);
    }
}

// The first block of the warm-up, checked: finite weights can still overflow, and a model that
// answers silence with infinities or NaN would play nothing at all.
void refuseNonFiniteOutput(NeuralModel& model, int32_t maxBlockFrames) {
    // Between 1 and 64 frames: a maxBlockFrames of 0 gives 1, 32 stays 32 and 512 gives 64.
    const size_t frames = static_cast<size_t>(std::clamp(maxBlockFrames, 1, 64));
    std::vector<float> input(frames, 0.0f), output(frames, 0.0f);
    model.process(input.data(), output.data(), frames);
    for (const float v : output) {
        if (!std::isfinite(v)) throw std::runtime_error("The model's output on silence is not finite");
    }
}

std::unique_ptr<NeuralModel> buildNam(const ModelLoadSettings& settings, Json& file) {
    return buildChosen(chooseNamImplementation(settings, file), settings, file, true);
}

std::unique_ptr<NeuralModel> buildKeras(const ModelLoadSettings& settings, const Json& file) {
    const Json& layers = file.at("layers");
    const std::string firstType = layers.at(0).at("type").get<std::string>();
    // Only the first layer's type and the load mode decide whether the internal LSTM is tried. If
    // its loader answers false, that model is dropped and the layer library loads the same file
    // from the start; an exception from it is not caught and ends the load.
    if (firstType == "lstm" && settings.lstmLoadMode == 0) {
        auto model = std::make_unique<InternalLSTMModelDyn>();
        readKerasMetadata(*model, file);
        if (model->loadKerasJson(file)) return model;
    }
    auto model = std::make_unique<LayerKitModelDyn>();
    model->loadKerasJson(file);
    return model;
}

}  // namespace

// True from 0.5.5 on. Parts that cannot be read stay 0, so "0.5.4" and "0.5" are old, while
// "0.5.5", "0.6" and "1" are new; in "0.6" the second separator is missing, so the patch is never
// read, but the minor number already decides.
bool isNewNamVersion(const std::string& version) {
    int major = 0, minor = 0, patch = 0;
    size_t pos = 0;
    if (readStreamInt(version, pos, major) && readStreamChar(version, pos) && readStreamInt(version, pos, minor) &&
        readStreamChar(version, pos)) {
        readStreamInt(version, pos, patch);
    }
    return major >= 1 || minor >= 6 || (minor == 5 && patch >= 5);
}

// Stretches the dilations so that a network made for a lower rate spans the same time at the
// engine rate: a 48000 Hz model at 96000 Hz has factor 2, and dilation 4 becomes 8. The stored
// sample_rate is left alone, so a second call on the same document would stretch it again. An
// exception can leave some dilations already changed, so the document should not be used
// afterwards.
void adaptWaveNetSampleRate(Json& file, int32_t engineRate) {
    if (!isWaveNet(file)) return;
    int64_t modelRate = 48000;
    if (const auto sr = file.find("sample_rate"); sr != file.end() && sr->is_number()) {
        const float rate = jsonToFloat32(*sr);
        // Written as a negated range so that NaN returns here as well; the bounds also keep the
        // cast below defined.
        if (!(rate > -2.0e9f && rate < 2.0e9f)) return;
        modelRate = static_cast<int64_t>(rate);
    }
    // A model rate of 0 or below has no ratio to the engine rate.
    if (modelRate <= 0 || engineRate <= 0) return;
    // Only whole multiples are adapted. A 44100 Hz model at 96000 Hz stays as it is, and so does a
    // 96000 Hz model at 48000 Hz, where the remainder is 48000.
    if (engineRate == modelRate || engineRate % modelRate != 0) return;
    const int64_t factor = engineRate / modelRate;
    const auto config = file.find("config");
    if (config == file.end() || !config->is_object()) return;
    const auto layers = config->find("layers");
    if (layers == config->end() || !layers->is_array()) return;
    for (Json& array : *layers) {
        if (!array.is_object()) continue;
        if (const auto dilations = array.find("dilations"); dilations != array.end() && dilations->is_array()) {
            for (Json& d : *dilations) {
                if (!d.is_number()) (void)d.get<double>();  // raises "type must be number"
                int64_t v = 0;
                if (!jsonToInt64(d, v) || v > INT32_MAX || v < INT32_MIN) {
                    throw std::runtime_error("WaveNet dilation " + d.dump() + " is out of range");
                }
                // The readers of the adapted file take dilations as 32-bit integers.
                const int64_t adapted = v * factor;
                // Both factors fit in 32 bits, so the 64-bit product cannot overflow before this
                // test.
                if (adapted > INT32_MAX || adapted < INT32_MIN) {
                    throw std::runtime_error("WaveNet dilation " + d.dump() + " times " + std::to_string(factor) +
                                             " is out of range");
                }
                d = adapted;
            }
        }
        // The head receives the factor itself, not a product; a head_dilation already in the file
        // is overwritten.
        if (const auto head = array.find("head"); head != array.end() && head->is_object()) {
            (*head)["head_dilation"] = factor;
        }
    }
}

// The rate is adapted first, so the shape tests below see the dilations that will really run. A
// container is decided before the version is read and so needs none here.
ModelImplementation chooseNamImplementation(const ModelLoadSettings& settings, Json& file) {
    adaptWaveNetSampleRate(file, settings.sampleRate);
    const std::string architecture = file.at("architecture").get<std::string>();
    if (architecture == "SlimmableContainer") {
        (void)file.at("config");
        return ModelImplementation::ScalableComposite;
    }
    const std::string version = file.at("version").get<std::string>();
    // Load mode 2 sends every architecture but the container to the core. Otherwise a new version
    // goes there too, unless the file matches the A2 fast shape and can still reach a fixed model.
    bool core = settings.waveNetLoadMode == 2;
    if (!core && isNewNamVersion(version) && !matchesA2FastShape(file)) core = true;
    // Read before the core is returned, so a file without "config" raises whichever way it is
    // routed.
    const Json& config = file.at("config");
    if (core) return ModelImplementation::ModelCore;
    if (architecture == "WaveNet") return chooseWaveNet(config);
    if (architecture == "LSTM") {
        (void)config.at("hidden_size");
        (void)config.at("num_layers");
        return ModelImplementation::LstmDyn;
    }
    // An architecture with no implementation outside the core becomes a null model, not an
    // exception.
    return ModelImplementation::None;
}

std::filesystem::path modelFileExtension(const std::filesystem::path& path) {
    // The name in its own characters (UTF-16 on Windows): a narrow form goes through the code page.
    using Char = std::filesystem::path::value_type;
    auto name = path.filename().native();
#ifdef _WIN32
    // An alternate stream name (":stream") is not part of the file name. Elsewhere ':' is an
    // ordinary character of names such as "Amp: Plexi.nam".
    if (const size_t colon = name.find(static_cast<Char>(':')); colon != name.npos) name.resize(colon);
#endif
    const Char dotText[] = {'.', 0}, dotDotText[] = {'.', '.', 0};
    if (name.empty() || name == dotText || name == dotDotText) return {};
    const size_t dot = name.rfind(static_cast<Char>('.'));
    // A dot in first place starts a name, not an extension: ".nam" has none, while "amp.v2.nam"
    // gives ".nam".
    if (dot == name.npos || dot == 0) return {};
    return std::filesystem::path(name.substr(dot));
}

std::unique_ptr<NeuralModel> buildModelFromJson(const ModelLoadSettings* settings, Json& file,
                                                const std::filesystem::path& extension, bool warmUp) {
    // Static because finishInternal hands a model the address of its settings; the defaults then
    // outlive any model that keeps it.
    static const ModelLoadSettings kDefaults;
    const ModelLoadSettings& s = settings ? *settings : kDefaults;
    registerWaveNetDefinitions();
    std::unique_ptr<NeuralModel> model;
    if (extension == std::filesystem::path(".nam")) {
        model = buildNam(s, file);
    } else if (extension == std::filesystem::path(".json") || extension == std::filesystem::path(".aidax")) {
        model = buildKeras(s, file);
    } else {
        return nullptr;
    }
    // The check runs before the full warm-up, so a model with non-finite output is refused after
    // at most 64 frames. With warmUp false neither step runs.
    if (model && warmUp) {
        refuseNonFiniteOutput(*model, s.maxBlockFrames);
        model->warmUp();
    }
    return model;
}

// Skips the routing but keeps the rate adaptation, so file must not have been through
// chooseNamImplementation already. Neither the silence check nor the warm-up is run.
std::unique_ptr<NeuralModel> buildNamModelAs(ModelImplementation implementation, const ModelLoadSettings& settings,
                                             Json& file) {
    registerWaveNetDefinitions();
    adaptWaveNetSampleRate(file, settings.sampleRate);
    return buildChosen(implementation, settings, file, false);
}

std::unique_ptr<NeuralModel> loadModelFile(const ModelLoadSettings* settings, const std::filesystem::path& path,
                                           bool warmUp, std::string* nullReason) {
    return loadModelFileAs(settings, path, modelFileExtension(path), warmUp, nullReason);
}

std::unique_ptr<NeuralModel> loadModelFileAs(const ModelLoadSettings* settings, const std::filesystem::path& path,
                                             const std::filesystem::path& extension, bool warmUp,
                                             std::string* nullReason) {
    // The reason is written only when null is returned; after a success or an exception the
    // caller's string is unchanged.
    auto refuse = [&](const char* reason) -> std::unique_ptr<NeuralModel> {
        if (nullReason) *nullReason = reason;
        return nullptr;
    };
    // Without this test a missing file would read as empty text and raise a parse error instead of
    // giving null.
    if (!std::filesystem::exists(path)) return refuse("the file does not exist");
    Json file = readModelJsonFile(path);
    auto model = buildModelFromJson(settings, file, extension, warmUp);
    if (model) return model;
    // The extension is looked at again only to tell the two causes of a null model apart.
    const bool known = extension == std::filesystem::path(".nam") || extension == std::filesystem::path(".json") ||
                       extension == std::filesystem::path(".aidax");
    return refuse(known ? "no implementation runs the file's architecture"
                        : "the file name ends in no model extension (.nam, .json, .aidax)");
}

}  // namespace VazevaReviv
