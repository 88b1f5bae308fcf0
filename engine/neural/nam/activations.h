#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

// Element-wise activation functions of the model core, their process-wide registry and the
// fast-tanh switch.
namespace nam::activations {

// Rational tanh approximation; the operation order fixes its exact float32 values.
inline float fastTanh(float x) {
    const float a = std::fabs(x);
    const float x2 = x * x;
    const float num = x * (2.4555075f + 2.4555075f * a + x2 * (0.89322984f + 0.82122666f * a));
    const float den = 2.4450665f + (2.4450665f + x2) * std::fabs(x + 0.8146427f * x * a);
    return num / den;
}

// The LSTM's fast gate function.
inline float fastSigmoid(float x) { return 0.5f * (fastTanh(0.5f * x) + 1.0f); }

class Activation {
public:
    virtual ~Activation() = default;
    // [audio thread] In place over count consecutive values; never allocates.
    virtual void apply(float* data, int64_t count) const = 0;
    // Leading columns of a matrix (contiguous).
    virtual void apply(Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> block) const {
        apply(block.data(), static_cast<int64_t>(block.size()));
    }
    // Any block: column by column, so a block with an outer stride is still correct.
    virtual void apply(Eigen::Block<Eigen::MatrixXf> block) const {
        for (Eigen::Index c = 0; c < block.cols(); ++c) apply(&block.coeffRef(0, c), static_cast<int64_t>(block.rows()));
    }
    virtual void apply(Eigen::MatrixXf& matrix) const { apply(matrix.data(), static_cast<int64_t>(matrix.size())); }
};

class ActivationTanh : public Activation {
public:
    using Activation::apply;
    void apply(float* data, int64_t count) const override;
};

class ActivationHardTanh : public Activation {
public:
    using Activation::apply;
    void apply(float* data, int64_t count) const override;
};

class ActivationFastTanh : public Activation {
public:
    using Activation::apply;
    void apply(float* data, int64_t count) const override;
};

class ActivationReLU : public Activation {
public:
    using Activation::apply;
    void apply(float* data, int64_t count) const override;
};

class ActivationLeakyReLU : public Activation {
public:
    explicit ActivationLeakyReLU(float slope = 0.01f) : slope_(slope) {}
    using Activation::apply;
    void apply(float* data, int64_t count) const override;
    float slope() const { return slope_; }

private:
    float slope_;
};

class ActivationSigmoid : public Activation {
public:
    using Activation::apply;
    void apply(float* data, int64_t count) const override;
};

class ActivationSwish : public Activation {
public:
    using Activation::apply;
    void apply(float* data, int64_t count) const override;
};

class ActivationHardSwish : public Activation {
public:
    using Activation::apply;
    void apply(float* data, int64_t count) const override;
};

class ActivationLeakyHardTanh : public Activation {
public:
    ActivationLeakyHardTanh(float minVal = -1.0f, float maxVal = 1.0f, float minSlope = 0.01f, float maxSlope = 0.01f)
        : minVal_(minVal), maxVal_(maxVal), minSlope_(minSlope), maxSlope_(maxSlope) {}
    using Activation::apply;
    void apply(float* data, int64_t count) const override;
    float minVal() const { return minVal_; }
    float maxVal() const { return maxVal_; }
    float minSlope() const { return minSlope_; }
    float maxSlope() const { return maxSlope_; }

private:
    float minVal_, maxVal_, minSlope_, maxSlope_;
};

// A slope per position (flat run) or per row (whole matrix). Never empty: the config parser
// refuses an empty list and the constructors keep at least one slope.
class ActivationPReLU : public Activation {
public:
    explicit ActivationPReLU(float slope = 0.01f) : slopes_{slope} {}
    explicit ActivationPReLU(std::vector<float> slopes);
    using Activation::apply;
    void apply(float* data, int64_t count) const override;
    // Row r takes slope r; a matrix with more rows than slopes wraps around rather than read past
    // the list.
    void apply(Eigen::MatrixXf& matrix) const override;
    const std::vector<float>& slopes() const { return slopes_; }

private:
    std::vector<float> slopes_;
};

class ActivationSoftsign : public Activation {
public:
    using Activation::apply;
    void apply(float* data, int64_t count) const override;
};

using ActivationPtr = std::shared_ptr<Activation>;

enum class ActivationType : int32_t {
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10,
};

struct ActivationConfig {
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negativeSlope;
    std::optional<std::vector<float>> negativeSlopes;
    std::optional<float> minVal, maxVal, minSlope, maxSlope;
};

// [control thread] Raises "Unknown activation type: <name>" and "Invalid activation config:
// expected string or object"; the JSON library's type errors for parameters of the wrong kind.
ActivationConfig parseActivationConfig(const nlohmann::json& value);

// [control thread] A registry instance or a new parameterised one; null for a type outside 0-10.
ActivationPtr getActivation(const ActivationConfig& config);

// [control thread] The registry entry of that name; null when none is registered.
ActivationPtr registeredActivation(const std::string& name);

// [control thread] From now on every "Tanh" lookup yields the fast function and the LSTM gates use
// it; never undone.
void enableFastTanh();

// [any thread] The fast-tanh flag (relaxed: models read it on the audio thread).
bool fastTanhEnabled();

// Fills the registry with the eleven shared instances. Called once, by the library's registration.
void registerActivations();

}  // namespace nam::activations
