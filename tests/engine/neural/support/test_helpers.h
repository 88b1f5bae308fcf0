#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/neural/support/model_file_generator.h"
#include "neural/models/neural_model.h"

// Helpers the neural model tests share.
namespace tavrix::test {

// What `f` throws: "json" for any JSON error, whose wording is the library's, else the message.
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const nlohmann::json::exception&) {
        return "json";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

inline float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// A sine with noise on top, the same for a given seed.
inline std::vector<float> testSignal(size_t n, uint64_t seed = 99) {
    std::vector<float> x(n);
    SeededRandom rng(seed);
    for (size_t i = 0; i < n; ++i) x[i] = 0.6f * std::sin(0.031f * static_cast<float>(i)) + 0.3f * rng.uniform(-1.0f, 1.0f);
    return x;
}

// Runs the model in awkward block sizes.
inline std::vector<float> runBlocks(VazevaReviv::NeuralModel& model, const std::vector<float>& x) {
    std::vector<float> y(x.size(), 0.0f);
    const size_t sizes[] = {1, 7, 300, 64, 3};
    for (size_t pos = 0, k = 0; pos < x.size(); ++k) {
        const size_t n = std::min(sizes[k % 5], x.size() - pos);
        model.process(x.data() + pos, y.data() + pos, n);
        pos += n;
    }
    return y;
}

}  // namespace tavrix::test
