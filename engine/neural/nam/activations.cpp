/*
 * Transforms runs of floats in place and hands out the objects that do it by name or by
 * configuration. JSON goes through parseActivationConfig into an ActivationConfig, and
 * getActivation turns that into either a shared registry instance or a new object holding its own
 * parameters. The registry stays empty until registerActivations has run, and lookups in it yield
 * null until then. The fast-tanh switch lives in two places, an atomic flag and the registry's
 * "Tanh" entry, and the two are kept in step whichever of enableFastTanh and registerActivations
 * comes first.
 */
#include "neural/nam/activations.h"

#include "neural/nam/json_numbers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace nam::activations {
namespace {

// Kept outside the registry so that switching it on before the registry is filled is not lost.
// Relaxed order is enough because no other data is published through it; the entries have their
// own mutex.
std::atomic<bool> fastTanhFlag{false};

// Registry entries point to static instances that nothing ever deletes.
template <typename T>
ActivationPtr make_singleton_ptr(T& instance) {
    // The empty deleter matters: the default one would call delete on an object with static
    // storage. It also means that dropping the last pointer never touches the instance.
    return ActivationPtr(&instance, [](Activation*) {});
}

// The mutex guards the map only. Lookups copy the shared pointer out under the lock, and apply
// then runs without it.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, ActivationPtr> entries;
};

Registry& registry() {
    // Built on the first call, which the language makes thread-safe, so no caller depends on
    // static initialisation order.
    static Registry r;
    return r;
}

// Spellings accepted in a configuration, matched case-sensitively. Two spellings lead to
// LeakyHardtanh, while the registry holds only "LeakyHardtanh".
const std::unordered_map<std::string, ActivationType>& configNames() {
    static const std::unordered_map<std::string, ActivationType> names{
        {"Tanh", ActivationType::Tanh},
        {"Hardtanh", ActivationType::Hardtanh},
        {"Fasttanh", ActivationType::Fasttanh},
        {"ReLU", ActivationType::ReLU},
        {"LeakyReLU", ActivationType::LeakyReLU},
        {"PReLU", ActivationType::PReLU},
        {"Sigmoid", ActivationType::Sigmoid},
        {"SiLU", ActivationType::SiLU},
        {"Hardswish", ActivationType::Hardswish},
        {"LeakyHardtanh", ActivationType::LeakyHardtanh},
        {"LeakyHardTanh", ActivationType::LeakyHardtanh},
        {"Softsign", ActivationType::Softsign},
    };
    return names;
}

ActivationType typeOfName(const std::string& name) {
    const auto it = configNames().find(name);
    if (it == configNames().end()) throw std::runtime_error("Unknown activation type: " + name);
    return it->second;
}

// The numeric parameters parsed below all pass through here, so defaults and given values are
// converted to float in the same way.
float readFloat(const nlohmann::json& value) { return jsonFloat32(value); }

}  // namespace

void ActivationTanh::apply(float* data, int64_t count) const {
    for (int64_t i = 0; i < count; ++i) data[i] = std::tanh(data[i]);
}

void ActivationHardTanh::apply(float* data, int64_t count) const {
    // Under IEEE comparison a NaN comes out as -1, because std::max returns its first argument
    // when the comparison fails.
    for (int64_t i = 0; i < count; ++i) data[i] = std::min(1.0f, std::max(-1.0f, data[i]));
}

void ActivationFastTanh::apply(float* data, int64_t count) const {
    for (int64_t i = 0; i < count; ++i) data[i] = fastTanh(data[i]);
}

void ActivationReLU::apply(float* data, int64_t count) const {
    for (int64_t i = 0; i < count; ++i) data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply(float* data, int64_t count) const {
    // Zero and NaN take the slope branch too and stay zero and NaN. With slope 0.01, -2 becomes
    // -0.02.
    for (int64_t i = 0; i < count; ++i) data[i] = data[i] > 0.0f ? data[i] : slope_ * data[i];
}

void ActivationSigmoid::apply(float* data, int64_t count) const {
    // For strongly negative input the exponential overflows to infinity and the quotient becomes
    // 0, so the result still saturates correctly.
    for (int64_t i = 0; i < count; ++i) data[i] = 1.0f / (1.0f + std::exp(-data[i]));
}

void ActivationSwish::apply(float* data, int64_t count) const {
    for (int64_t i = 0; i < count; ++i) data[i] = data[i] * (1.0f / (1.0f + std::exp(-data[i])));
}

void ActivationHardSwish::apply(float* data, int64_t count) const {
    for (int64_t i = 0; i < count; ++i) {
        const float x = data[i];
        // The factor is x + 3 clamped to 0..6 and divided by 6. For x = 1 that is 4/6, giving
        // about 0.667; at or below -3 the result is zero, and from 3 upwards it is practically x.
        data[i] = x * std::min(6.0f, std::max(0.0f, x + 3.0f)) * 0.16666667f;
    }
}

// Values inside the limits stay untouched. Outside, the line continues from the limit itself, so
// there is no jump: with limits of -1 and 1 and slopes of 0.01, 3 becomes (3 - 1) * 0.01 + 1 =
// 1.02.
void ActivationLeakyHardTanh::apply(float* data, int64_t count) const {
    for (int64_t i = 0; i < count; ++i) {
        const float x = data[i];
        if (x < minVal_) {
            data[i] = (x - minVal_) * minSlope_ + minVal_;
        } else if (x > maxVal_) {
            data[i] = (x - maxVal_) * maxSlope_ + maxVal_;
        }
    }
}

ActivationPReLU::ActivationPReLU(std::vector<float> slopes) : slopes_(std::move(slopes)) {
    // Tests the member, since the parameter has already been moved from. Both apply overloads
    // index the list without checking for emptiness.
    if (slopes_.empty()) throw std::runtime_error("PReLU needs at least one slope");
}

// Slopes follow the position in the run and start again at the first one on each call. In
// column-major data they line up with rows only when the row count is a multiple of the slope
// count.
void ActivationPReLU::apply(float* data, int64_t count) const {
    const size_t n = slopes_.size();
    size_t s = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (!(data[i] > 0.0f)) data[i] *= slopes_[s];
        if (++s == n) s = 0;
    }
}

// Unlike the flat overload, the slope restarts in each column. With 3 rows and 2 slopes, the first
// value of column 1 takes slope 0 here, but would take slope 1 in a flat run.
void ActivationPReLU::apply(Eigen::MatrixXf& matrix) const {
    const size_t n = slopes_.size();
    for (Eigen::Index c = 0; c < matrix.cols(); ++c) {
        float* column = &matrix.coeffRef(0, c);
        for (Eigen::Index r = 0; r < matrix.rows(); ++r) {
            if (!(column[r] > 0.0f)) column[r] *= slopes_[static_cast<size_t>(r) % n];
        }
    }
}

void ActivationSoftsign::apply(float* data, int64_t count) const {
    // The denominator is at least 1, so zero needs no special case; 3 gives 3/4 = 0.75.
    for (int64_t i = 0; i < count; ++i) data[i] = data[i] / (1.0f + std::fabs(data[i]));
}

ActivationConfig parseActivationConfig(const nlohmann::json& value) {
    ActivationConfig config;
    if (value.is_string()) {
        // The plain string form leaves every optional empty, and getActivation then picks the
        // defaults.
        config.type = typeOfName(value.get<std::string>());
        return config;
    }
    if (!value.is_object()) throw std::runtime_error("Invalid activation config: expected string or object");
    config.type = typeOfName(value.at("type").get<std::string>());
    switch (config.type) {
        case ActivationType::PReLU:
            // A single slope wins when both keys are present. With neither, both optionals stay
            // empty and getActivation uses 0.01.
            if (value.contains("negative_slope")) {
                config.negativeSlope = readFloat(value["negative_slope"]);
            } else if (value.contains("negative_slopes")) {
                std::vector<float> slopes;
                const nlohmann::json& list = value["negative_slopes"];
                if (!list.is_array()) (void)list.get<std::vector<float>>();  // the library's type error
                slopes.reserve(list.size());
                for (const auto& s : list) slopes.push_back(readFloat(s));
                // An empty list would leave the slope lookup nothing to wrap around.
                if (slopes.empty()) throw std::runtime_error("PReLU negative_slopes must not be empty");
                config.negativeSlopes = std::move(slopes);
            }
            break;
        case ActivationType::LeakyReLU:
            // The object form sets the slope even when the key is missing, so getActivation builds
            // a new instance for it; only the string form shares the registered one.
            config.negativeSlope = readFloat(value.value("negative_slope", nlohmann::json(0.01)));
            break;
        case ActivationType::LeakyHardtanh:
            config.minVal = readFloat(value.value("min_val", nlohmann::json(-1.0)));
            config.maxVal = readFloat(value.value("max_val", nlohmann::json(1.0)));
            config.minSlope = readFloat(value.value("min_slope", nlohmann::json(0.01)));
            config.maxSlope = readFloat(value.value("max_slope", nlohmann::json(0.01)));
            break;
        default: break;
    }
    return config;
}

// The caller gets its own reference to the entry as it is now. A "Tanh" pointer fetched before
// enableFastTanh keeps the function it had.
ActivationPtr registeredActivation(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.entries.find(name);
    return it == r.entries.end() ? nullptr : it->second;
}

// Types without parameters are looked up by name rather than built, which is how a Tanh
// configuration picks up the fast function after the switch.
ActivationPtr getActivation(const ActivationConfig& config) {
    switch (config.type) {
        case ActivationType::Tanh: return registeredActivation("Tanh");
        case ActivationType::Hardtanh: return registeredActivation("Hardtanh");
        case ActivationType::Fasttanh: return registeredActivation("Fasttanh");
        case ActivationType::ReLU: return registeredActivation("ReLU");
        case ActivationType::Sigmoid: return registeredActivation("Sigmoid");
        case ActivationType::SiLU: return registeredActivation("SiLU");
        case ActivationType::Hardswish: return registeredActivation("Hardswish");
        case ActivationType::Softsign: return registeredActivation("Softsign");
        case ActivationType::LeakyReLU:
            if (config.negativeSlope) return std::make_shared<ActivationLeakyReLU>(*config.negativeSlope);
            return registeredActivation("LeakyReLU");
        case ActivationType::PReLU:
            if (config.negativeSlopes) return std::make_shared<ActivationPReLU>(*config.negativeSlopes);
            if (config.negativeSlope) return std::make_shared<ActivationPReLU>(*config.negativeSlope);
            // PReLU and LeakyHardtanh always get a fresh object here; their registry entries are
            // reached only through registeredActivation.
            return std::make_shared<ActivationPReLU>(0.01f);
        case ActivationType::LeakyHardtanh:
            return std::make_shared<ActivationLeakyHardTanh>(config.minVal.value_or(-1.0f), config.maxVal.value_or(1.0f),
                                                             config.minSlope.value_or(0.01f),
                                                             config.maxSlope.value_or(0.01f));
    }
    return nullptr;
}

void enableFastTanh() {
    // The flag must be set before the lock is taken. If registerActivations gets the mutex later,
    // it sees the flag and swaps the entry itself; if it had the mutex earlier, the filled map is
    // found below.
    fastTanhFlag.store(true, std::memory_order_relaxed);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto fast = r.entries.find("Fasttanh");
    if (fast == r.entries.end()) return;
    // "Tanh" is registered together with "Fasttanh", so this finds an existing entry. An insertion
    // here could rehash the map and invalidate the iterator in fast.
    ActivationPtr& tanh = r.entries["Tanh"];
    if (tanh.get() != fast->second.get()) tanh = fast->second;
}

bool fastTanhEnabled() { return fastTanhFlag.load(std::memory_order_relaxed); }

void registerActivations() {
    static ActivationTanh tanh;
    static ActivationHardTanh hardTanh;
    static ActivationFastTanh fastTanhInstance;
    static ActivationReLU relu;
    static ActivationLeakyReLU leakyRelu(0.01f);
    static ActivationSigmoid sigmoid;
    static ActivationSwish swish;
    static ActivationHardSwish hardSwish;
    static ActivationLeakyHardTanh leakyHardTanh(-1.0f, 1.0f, 0.01f, 0.01f);
    static ActivationPReLU prelu(0.01f);
    static ActivationSoftsign softsign;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A repeated call leaves the map alone, including a "Tanh" entry that has already been
    // replaced.
    if (!r.entries.empty()) return;
    r.entries.emplace("Tanh", make_singleton_ptr(tanh));
    r.entries.emplace("Hardtanh", make_singleton_ptr(hardTanh));
    r.entries.emplace("Fasttanh", make_singleton_ptr(fastTanhInstance));
    r.entries.emplace("ReLU", make_singleton_ptr(relu));
    r.entries.emplace("LeakyReLU", make_singleton_ptr(leakyRelu));
    r.entries.emplace("Sigmoid", make_singleton_ptr(sigmoid));
    r.entries.emplace("SiLU", make_singleton_ptr(swish));
    r.entries.emplace("Hardswish", make_singleton_ptr(hardSwish));
    r.entries.emplace("LeakyHardtanh", make_singleton_ptr(leakyHardTanh));
    r.entries.emplace("PReLU", make_singleton_ptr(prelu));
    r.entries.emplace("Softsign", make_singleton_ptr(softsign));
    // The fast tanh may have been switched on before the registry was filled.
    if (fastTanhEnabled()) r.entries["Tanh"] = r.entries["Fasttanh"];
}

}  // namespace nam::activations
