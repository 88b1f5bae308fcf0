/*
 * Checks the activation functions the neural models use: single values, lookup by name, building
 * from JSON and the process-wide fast tanh switch. A config passes through parseActivationConfig
 * to getActivation, and the resulting object is tried on one float or on a small matrix. The tests
 * share the registry and the switch, so the test that turns the switch on stands last, and the
 * value table skips its Tanh row once the switch is on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/library_init.h"
#include "neural/nam/activations.h"

namespace {

using namespace nam::activations;
// fastTanh and fastSigmoid are qualified: other test files sharing a unit bring in the layer
// library's functions of the same names.
using Json = nlohmann::json;

class NamActivations : public ::testing::Test {
protected:
    void SetUp() override { tavrix::initialiseEngineLibrary(); }

    // Activations work in place, so x is taken by value: apply overwrites the local copy, and the
    // caller's argument stays as it was.
    static float applyOne(const Activation& a, float x) {
        a.apply(&x, 1);
        return x;
    }
};

TEST_F(NamActivations, FastTanhValuesAndExactOddness) {
    EXPECT_EQ(nam::activations::fastTanh(0.0f), 0.0f);
    EXPECT_NEAR(nam::activations::fastTanh(1.0f), 0.76184f, 1e-5f);
    EXPECT_NEAR(nam::activations::fastTanh(0.5f), 0.46173f, 1e-5f);
    for (float x = -12.0f; x <= 12.0f; x += 0.0371f) {
        // Exact equality on purpose: negating the input may flip only the sign. The next check
        // merely bounds the error against std::tanh; at 1 the approximation gives 0.76184 where
        // tanh is 0.76159.
        ASSERT_EQ(nam::activations::fastTanh(-x), -nam::activations::fastTanh(x)) << x;
        ASSERT_LE(std::fabs(nam::activations::fastTanh(x) - std::tanh(x)), 0.03f) << x;
    }
    EXPECT_FLOAT_EQ(nam::activations::fastSigmoid(0.0f), 0.5f);
}

TEST_F(NamActivations, RegistryFunctionsTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rows lie on both sides of each bend where a function has one. LeakyHardtanh at 3 is 1 +
    // 0.01 * (3 - 1) = 1.02, Hardswish at 1 is 1 * (1 + 3) / 6, and Softsign at -3 is -3 / (1 + 3)
    // = -0.75. ReLU must turn NaN into 0, which a form like x < 0 ? 0 : x would not do, since
    // every comparison with NaN is false.
    const struct {
        const char* name;
        float x, expected;
    } rows[] = {
        {"Tanh", 0.5f, std::tanh(0.5f)},
        {"Hardtanh", 2.5f, 1.0f},
        {"Hardtanh", -2.5f, -1.0f},
        {"Hardtanh", 0.25f, 0.25f},
        {"Fasttanh", 1.0f, nam::activations::fastTanh(1.0f)},
        {"ReLU", -2.0f, 0.0f},
        {"ReLU", 2.0f, 2.0f},
        {"ReLU", nan, 0.0f},
        {"LeakyReLU", -2.0f, -0.02f},
        {"LeakyReLU", 3.0f, 3.0f},
        {"Sigmoid", 0.0f, 0.5f},
        {"SiLU", 1.0f, 1.0f / (1.0f + std::exp(-1.0f))},
        {"Hardswish", -3.0f, 0.0f},
        {"Hardswish", 3.0f, 3.0f},
        {"Hardswish", 1.0f, 4.0f * 0.16666667f},
        {"LeakyHardtanh", 3.0f, 1.02f},
        {"LeakyHardtanh", -3.0f, -1.02f},
        {"PReLU", -1.0f, -0.01f},
        {"Softsign", 1.0f, 0.5f},
        {"Softsign", -3.0f, -0.75f},
    };
    for (const auto& row : rows) {
        const ActivationPtr a = registeredActivation(row.name);
        // Must be an ASSERT: the pointer is dereferenced below.
        ASSERT_NE(a, nullptr) << row.name;
        if (std::string(row.name) == "Tanh" && fastTanhEnabled()) continue;  // switched by an earlier test
        EXPECT_FLOAT_EQ(applyOne(*a, row.x), row.expected) << row.name << " at " << row.x;
    }
}

TEST_F(NamActivations, PReLUSlopePerRowInMatrixFormAndPerPositionInFlatForm) {
    // Three slopes against a 3 x 4 matrix: row r takes slope r in every column, and the single
    // positive entry at (1, 2) has to come through unchanged.
    ActivationPReLU prelu(std::vector<float>{0.1f, 0.2f, 0.3f});
    Eigen::MatrixXf m = -Eigen::MatrixXf::Ones(3, 4);
    m(1, 2) = 5.0f;
    prelu.apply(m);
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(m(0, c), -0.1f);
        EXPECT_FLOAT_EQ(m(2, c), -0.3f);
        EXPECT_FLOAT_EQ(m(1, c), c == 2 ? 5.0f : -0.2f);
    }
    std::vector<float> flat(7, -1.0f);
    prelu.apply(flat.data(), 7);
    // Flat position i takes slope i % 3, so positions 3 and 6 start again at 0.1. The length need
    // not be a multiple of the slope count.
    const float expected[] = {-0.1f, -0.2f, -0.3f, -0.1f, -0.2f, -0.3f, -0.1f};
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(flat[static_cast<size_t>(i)], expected[i]) << i;

    // A block of leading columns goes through the flat form.
    Eigen::MatrixXf wide = -Eigen::MatrixXf::Ones(3, 4);
    // The matrix is column-major, so two columns of three rows are six consecutive floats and (0,
    // 1) is position 3, which wraps to slope 0. Column 3 lies outside the block and must keep its
    // -1.
    prelu.apply(wide.leftCols(2));
    EXPECT_FLOAT_EQ(wide(0, 1), -0.1f);  // flat position 3
    EXPECT_FLOAT_EQ(wide(1, 1), -0.2f);
    EXPECT_FLOAT_EQ(wide(0, 3), -1.0f);

    // More rows than slopes wraps instead of reading past the list.
    Eigen::MatrixXf tall = -Eigen::MatrixXf::Ones(5, 1);
    prelu.apply(tall);
    // Row 4 wraps to slope 4 % 3 = 1, which is 0.2.
    EXPECT_FLOAT_EQ(tall(4, 0), -0.2f);
}

TEST_F(NamActivations, ConfigParsingAndFactory) {
    {
        // A bare name gives the default slope of 0.01, so -2 becomes -0.02.
        const ActivationConfig c = parseActivationConfig(Json("PReLU"));
        EXPECT_EQ(c.type, ActivationType::PReLU);
        const ActivationPtr a = getActivation(c);
        EXPECT_FLOAT_EQ(applyOne(*a, -2.0f), -0.02f);
        EXPECT_FLOAT_EQ(applyOne(*a, 2.0f), 2.0f);
    }
    {
        // The object form builds a new instance, while the bare name returns the shared one from
        // the registry. The pointers therefore differ, but without parameters in the object both
        // must compute the same value.
        const ActivationPtr fresh = getActivation(parseActivationConfig(Json{{"type", "LeakyReLU"}}));
        const ActivationPtr shared = getActivation(parseActivationConfig(Json("LeakyReLU")));
        EXPECT_NE(fresh, shared);
        EXPECT_EQ(shared, registeredActivation("LeakyReLU"));
        EXPECT_EQ(applyOne(*fresh, -0.7f), applyOne(*shared, -0.7f));
    }
    {
        // This spelling with a capital T is accepted beside LeakyHardtanh and gives the same type.
        // An integer is fine for max_val, and the keys left out keep their defaults of -1 and
        // 0.01.
        const ActivationConfig c = parseActivationConfig(Json{{"type", "LeakyHardTanh"}, {"max_val", 2}});
        EXPECT_EQ(c.type, ActivationType::LeakyHardtanh);
        const auto a = std::dynamic_pointer_cast<ActivationLeakyHardTanh>(getActivation(c));
        ASSERT_NE(a, nullptr);
        EXPECT_FLOAT_EQ(a->minVal(), -1.0f);
        EXPECT_FLOAT_EQ(a->maxVal(), 2.0f);
        EXPECT_FLOAT_EQ(a->minSlope(), 0.01f);
        EXPECT_FLOAT_EQ(a->maxSlope(), 0.01f);
    }
    {
        const auto a = std::dynamic_pointer_cast<ActivationPReLU>(
            getActivation(parseActivationConfig(Json{{"type", "PReLU"}, {"negative_slopes", {0.5, 0.25}}})));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->slopes(), (std::vector<float>{0.5f, 0.25f}));
        // The singular key with one number ends up as a slope list of length one.
        const auto single = std::dynamic_pointer_cast<ActivationPReLU>(
            getActivation(parseActivationConfig(Json{{"type", "PReLU"}, {"negative_slope", 0.2}})));
        EXPECT_EQ(single->slopes(), (std::vector<float>{0.2f}));
    }
    // A type value the factory has no case for gives null instead of an exception, so callers have
    // to check the result.
    ActivationConfig outside;
    outside.type = static_cast<ActivationType>(11);
    EXPECT_EQ(getActivation(outside), nullptr);
}

TEST_F(NamActivations, RefusedConfigs) {
    const struct {
        Json value;
        const char* message;  // empty: the JSON library's type error
    } rows[] = {
        {Json("tanh"), "Unknown activation type: tanh"},
        {Json{{"type", "Swish"}}, "Unknown activation type: Swish"},
        {Json(3), "Invalid activation config: expected string or object"},
        {Json::array(), "Invalid activation config: expected string or object"},
        {Json(true), "Invalid activation config: expected string or object"},
        {Json(nullptr), "Invalid activation config: expected string or object"},
        {Json{{"type", "PReLU"}, {"negative_slopes", Json::array()}}, "PReLU negative_slopes must not be empty"},
        {Json{{"type", "PReLU"}, {"negative_slopes", "0.1"}}, ""},
        {Json{{"type", "LeakyReLU"}, {"negative_slope", "0.1"}}, ""},
        {Json{{"type", "LeakyHardtanh"}, {"min_val", Json::array()}}, ""},
    };
    // The JSON library's type_error does not derive from std::runtime_error, so each kind of
    // refusal reaches its own handler, and a row that fails in the wrong way is reported there.
    for (const auto& row : rows) {
        try {
            (void)parseActivationConfig(row.value);
            ADD_FAILURE() << row.value.dump() << " was accepted";
        } catch (const nlohmann::json::type_error&) {
            EXPECT_STREQ(row.message, "") << row.value.dump();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.message) << row.value.dump();
        }
    }
}

// Kept last in the file: the switch is process-wide and never undone.
TEST_F(NamActivations, EnableFastTanhSwitchesLaterTanhLookups) {
    // Parsed once and used on both sides of the switch: the choice between plain and fast tanh is
    // made when getActivation runs, not when the config is parsed.
    const ActivationConfig tanhConfig = parseActivationConfig(Json("Tanh"));
    const ActivationPtr before = getActivation(tanhConfig);
    const bool wasPlain = !fastTanhEnabled();  // each test runs in a fresh process under ctest
    if (wasPlain) {
        EXPECT_NE(before, registeredActivation("Fasttanh"));
        EXPECT_FLOAT_EQ(applyOne(*before, 1.0f), std::tanh(1.0f));
    }
    enableFastTanh();
    EXPECT_TRUE(fastTanhEnabled());
    const ActivationPtr after = getActivation(tanhConfig);
    EXPECT_EQ(after, registeredActivation("Fasttanh"));
    EXPECT_FLOAT_EQ(applyOne(*after, 1.0f), nam::activations::fastTanh(1.0f));
    if (wasPlain) {
        EXPECT_FLOAT_EQ(applyOne(*before, 1.0f), std::tanh(1.0f)) << "instances obtained earlier keep their function";
    }
    // Turning the switch on again must change nothing.
    enableFastTanh();
    EXPECT_EQ(getActivation(tanhConfig), registeredActivation("Fasttanh"));
}

}  // namespace
