#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/nam/dsp.h"

// Turns a parsed model file into a running model: version check, weights, sample rate, metadata,
// and the architecture's parser found by name in a process-wide registry.
namespace nam {

struct Version {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
};
bool operator<(const Version& a, const Version& b);

// Support levels of a version.
enum VersionSupport : int32_t { kVersionUnsupported = 0, kVersionPartial = 1, kVersionFull = 2 };

class IVersionSupportChecker {
public:
    virtual ~IVersionSupportChecker() = default;
    virtual int32_t supportLevel(const std::string& version) const = 0;
};

// 0.5.0 to 0.7.0 fully, later 0.7 patches partially, anything else not.
class CoreVersionSupportChecker : public IVersionSupportChecker {
public:
    int32_t supportLevel(const std::string& version) const override;
};

// "major.minor.patch" as three int32; a part beyond the int32 range raises std::out_of_range
// "Version string out of range: <text>".
Version parseVersion(const std::string& text);

// Returns for a supported version (after a warning line on standard error for a partial one);
// raises "Model config is an unsupported version <version>." otherwise.
void verifyConfigVersion(const std::string& version);

struct ModelFileData {
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata;
    std::vector<float> weights;
    double expectedSampleRate = -1.0;
};

class ModelConfig {
public:
    virtual ~ModelConfig() = default;
    // [control thread] Builds the model from the flat weight list, which it consumes.
    virtual std::unique_ptr<DSP> createDsp(std::vector<float> weights, double expectedSampleRate) const = 0;
};

using ConfigParser = std::function<std::unique_ptr<ModelConfig>(const nlohmann::json& config, double expectedSampleRate)>;

// Architecture name -> config parser. Written only by the library's registration call, read
// afterwards without a lock.
class ConfigParserRegistry {
public:
    static ConfigParserRegistry& instance();
    // Raises "Config parser already registered for: <name>".
    void registerParser(const std::string& name, ConfigParser parser);
    // Raises "No config parser registered for architecture: <name>".
    std::unique_ptr<ModelConfig> parse(const std::string& architecture, const nlohmann::json& config,
                                       double expectedSampleRate) const;
    bool has(const std::string& name) const { return parsers_.count(name) != 0; }

private:
    std::unordered_map<std::string, ConfigParser> parsers_;
};

// [control thread] Reads and checks the file's top level; the weights are bounded before they are
// converted.
ModelFileData readModelFileData(const nlohmann::json& file);
// [control thread] Consumes data.weights.
std::unique_ptr<DSP> createDspFromData(ModelFileData& data);
// [control thread] Never null on return. With warmUpOnPrepare given, the model is built inside a
// WarmUpOnPrepareScope of that value and given it once more; otherwise it takes the thread's default.
std::unique_ptr<DSP> createDspFromJson(const nlohmann::json& file, std::optional<bool> warmUpOnPrepare = std::nullopt);

}  // namespace nam
