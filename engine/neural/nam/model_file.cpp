/*
 * Turns parsed JSON into a running DSP in two stages. readModelFileData checks the top level and
 * copies it into a ModelFileData; createDspFromData finds the architecture's parser in
 * ConfigParserRegistry, lets the resulting config build the model from the weights and then
 * applies the metadata levels. createDspFromJson chains the two. Problems are reported as
 * exceptions, not as null results. The checker list and the parser registry are both process-wide,
 * but only the checker list has a lock, so registration has to be finished before models are
 * loaded.
 */
#include "neural/nam/model_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "neural/models/model_checks.h"
#include "neural/models/model_limits.h"
#include "neural/nam/json_numbers.h"

namespace nam {
namespace {

// The mutex guards checkers. The list starts with the core checker, so verifyConfigVersion has a
// verdict to go by from its first call.
struct CheckerList {
    std::mutex mutex;
    std::vector<std::shared_ptr<IVersionSupportChecker>> checkers{std::make_shared<CoreVersionSupportChecker>()};
};

CheckerList& checkerList() {
    static CheckerList list;
    return list;
}

bool allDigits(const std::string& s, size_t from, size_t to) {
    // An empty range is refused, so "1..2" and "1.2." both fail the pattern.
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// The whole text is digits "." digits "." digits. Checked by hand rather than with a regular
// expression: the standard library's matcher recurses per character and a long hostile version
// string would overflow the stack.
bool matchesVersionPattern(const std::string& s) {
    const size_t first = s.find('.');
    if (first == std::string::npos) return false;
    const size_t second = s.find('.', first + 1);
    if (second == std::string::npos) return false;
    return allDigits(s, 0, first) && allDigits(s, first + 1, second) && allDigits(s, second + 1, s.size());
}

// The standard string-to-int conversion: leading white space, an optional sign, digits.
int32_t versionPart(const std::string& part, const std::string& whole) {
    size_t i = 0;
    while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
    const char* begin = part.c_str() + i;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would be
    // taken for this part's.
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin) throw std::invalid_argument("Version string is not numeric: " + whole);
    // ERANGE covers text beyond long long; the comparisons cover what fits there but not in int32,
    // such as 3000000000.
    if (errno == ERANGE || v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) {
        throw std::out_of_range("Version string out of range: " + whole);
    }
    return static_cast<int32_t>(v);
}

// The returned reference points into file and lasts only as long as that object does.
const nlohmann::json& requireKey(const nlohmann::json& file, const char* key) {
    const auto it = file.find(key);
    if (it == file.end()) throw std::runtime_error(std::string("Model file is missing \"") + key + "\"");
    return *it;
}

}  // namespace

bool operator<(const Version& a, const Version& b) {
    // Compares major first, then minor, then patch, so 0.6.9 is below 0.7.0.
    return std::tie(a.major, a.minor, a.patch) < std::tie(b.major, b.minor, b.patch);
}

// Laxer than matchesVersionPattern: versionPart stops at the first character after the digits, so
// "0.5.1-rc" parses as 0.5.1 here, while supportLevel refuses it before parsing.
Version parseVersion(const std::string& text) {
    const size_t first = text.find('.');
    const size_t second = first == std::string::npos ? std::string::npos : text.find('.', first + 1);
    if (second == std::string::npos) throw std::invalid_argument("Version string is not major.minor.patch: " + text);
    size_t end = text.find_first_of("\r\n", second + 1);
    if (end == std::string::npos) end = text.size();
    Version v;
    v.major = versionPart(text.substr(0, first), text);
    v.minor = versionPart(text.substr(first + 1, second - first - 1), text);
    v.patch = versionPart(text.substr(second + 1, end - second - 1), text);
    return v;
}

int32_t CoreVersionSupportChecker::supportLevel(const std::string& version) const {
    // With the pattern matched, a part can still exceed int32; that raises std::out_of_range from
    // here instead of returning unsupported.
    if (!matchesVersionPattern(version)) return kVersionUnsupported;
    const Version v = parseVersion(version);
    const Version max{0, 7, 0};
    const Version min{0, 5, 0};
    if (v < min) return kVersionUnsupported;
    // Major and minor are compared on their own so that a higher patch alone gets through: 0.8.0
    // and 1.0.0 stop here, while 0.7.1 reaches the next line and is partial.
    if (v.major > max.major || v.minor > max.minor) return kVersionUnsupported;
    if (max < v) return kVersionPartial;
    return kVersionFull;
}

void verifyConfigVersion(const std::string& version) {
    int32_t level = kVersionUnsupported;
    {
        CheckerList& list = checkerList();
        std::lock_guard<std::mutex> lock(list.mutex);
        // The highest verdict wins, so one checker that knows a version is enough. The lock ends
        // with this block, before the verdict is raised or printed.
        for (const auto& checker : list.checkers) level = std::max(level, checker->supportLevel(version));
    }
    if (level == kVersionUnsupported) throw std::runtime_error("Model config is an unsupported version " + version + ".");
    if (level == kVersionPartial) {
        std::fprintf(stderr, "Model config is a partially-supported version %s. Continuing with partial support.\n",
                     version.c_str());
    }
}

ConfigParserRegistry& ConfigParserRegistry::instance() {
    static ConfigParserRegistry registry;
    return registry;
}

void ConfigParserRegistry::registerParser(const std::string& name, ConfigParser parser) {
    // Raises before the map changes, so the first parser under a name stays in place.
    if (parsers_.count(name) != 0) throw std::runtime_error("Config parser already registered for: " + name);
    parsers_.emplace(name, std::move(parser));
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse(const std::string& architecture,
                                                         const nlohmann::json& config,
                                                         double expectedSampleRate) const {
    const auto it = parsers_.find(architecture);
    if (it == parsers_.end()) throw std::runtime_error("No config parser registered for architecture: " + architecture);
    return it->second(config, expectedSampleRate);
}

ModelFileData readModelFileData(const nlohmann::json& file) {
    if (!file.is_object()) {
        throw std::runtime_error(std::string("Model file is not a JSON object but ") + file.type_name());
    }
    const std::string version = requireKey(file, "version").get<std::string>();
    // The version is checked before the other keys are read, so an unsupported file fails on its
    // version and not on a difference in layout.
    verifyConfigVersion(version);
    ModelFileData data;
    data.config = requireKey(file, "config");

    const auto weights = file.find("weights");
    if (weights == file.end()) throw std::runtime_error("Corrupted model file is missing weights.");
    if (!weights->is_array()) (void)weights->get<std::vector<float>>();  // the library's type error
    if (static_cast<int64_t>(weights->size()) > VazevaReviv::kMaxModelWeights) {
        throw std::runtime_error("Model file has " + std::to_string(weights->size()) + " weights (at most " +
                                 std::to_string(VazevaReviv::kMaxModelWeights) + ")");
    }

    data.version = version;
    data.architecture = requireKey(file, "architecture").get<std::string>();
    if (const auto meta = file.find("metadata"); meta != file.end()) data.metadata = *meta;
    data.weights.reserve(weights->size());
    for (const auto& w : *weights) {
        data.weights.push_back(jsonFloat32(w));
        // Reached directly by nested files (container members, condition models).
        if (!std::isfinite(data.weights.back())) {
            // The weight is already in the list, so its index is the size minus one.
            VazevaReviv::refuseNonFiniteWeight(static_cast<int64_t>(data.weights.size()) - 1);
        }
    }
    // Without the key the rate stays at -1.0, the default in ModelFileData.
    if (const auto rate = file.find("sample_rate"); rate != file.end()) data.expectedSampleRate = requireNumber(*rate);
    return data;
}

std::unique_ptr<DSP> createDspFromData(ModelFileData& data) {
    // Checked here too, because data may have been filled without readModelFileData.
    verifyConfigVersion(data.version);
    std::optional<double> loudness, inputLevel, outputLevel;
    // The levels are read before the model is built, so a bad entry raises while data.weights is
    // still whole. A null entry counts as absent, and for an absent one the model's setter is not
    // called.
    if (data.metadata.is_object()) {
        auto item = [&](const char* key, std::optional<double>& target) {
            const auto it = data.metadata.find(key);
            if (it != data.metadata.end() && !it->is_null()) target = requireNumber(*it);
        };
        item("loudness", loudness);
        item("input_level_dbu", inputLevel);
        item("output_level_dbu", outputLevel);
    }
    std::unique_ptr<ModelConfig> config =
        ConfigParserRegistry::instance().parse(data.architecture, data.config, data.expectedSampleRate);
    std::unique_ptr<DSP> dsp = config->createDsp(std::move(data.weights), data.expectedSampleRate);
    if (!dsp) throw std::runtime_error("The " + data.architecture + " parser built no model");
    if (loudness) dsp->setLoudness(*loudness);
    if (inputLevel) dsp->setInputLevelDbu(*inputLevel);
    if (outputLevel) dsp->setOutputLevelDbu(*outputLevel);
    return dsp;
}

std::unique_ptr<DSP> createDspFromJson(const nlohmann::json& file, std::optional<bool> warmUpOnPrepare) {
    if (!warmUpOnPrepare) {
        ModelFileData data = readModelFileData(file);
        return createDspFromData(data);
    }
    // The scope has to be alive while createDspFromData runs: nested files are loaded during that
    // call without a value of their own, as the condition model in slimmable_wavenet.cpp is, and
    // take the thread's default.
    WarmUpOnPrepareScope scope(*warmUpOnPrepare);
    ModelFileData data = readModelFileData(file);
    std::unique_ptr<DSP> dsp = createDspFromData(data);
    dsp->setWarmUpOnPrepare(*warmUpOnPrepare);
    return dsp;
}

}  // namespace nam
