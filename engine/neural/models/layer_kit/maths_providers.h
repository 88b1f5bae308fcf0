#pragma once

#include <Eigen/Core>

// Compile-time policies for the coefficient-wise maths of the layers. Both use Eigen's float tanh
// and exp (vectorised, with a scalar tail); they differ only in the sigmoid.
namespace LayerKit {

struct DefaultMathsProvider {
    template <typename V>
    static void tanh(V&& v) { v = v.array().tanh().matrix(); }
    template <typename V>
    static void sigmoid(V&& v) { v = ((-v.array()).exp() + 1.0f).inverse().matrix(); }
    template <typename V>
    static void exp(V&& v) { v = v.array().exp().matrix(); }
};

}  // namespace LayerKit

namespace VazevaReviv {

struct FastMathsProvider {
    template <typename V>
    static void tanh(V&& v) { v = v.array().tanh().matrix(); }
    template <typename V>
    static void sigmoid(V&& v) { v = (((v.array() * 0.5f).tanh() + 1.0f) * 0.5f).matrix(); }
    template <typename V>
    static void exp(V&& v) { v = v.array().exp().matrix(); }
};

}  // namespace VazevaReviv
