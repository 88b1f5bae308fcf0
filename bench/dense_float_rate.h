#pragma once
// The machine's dense float32 matrix-product rate, the reference every budget is read against: a
// figure measured on one machine travels to another through it. The rig benchmark reports it as
// BM_DenseMatrixProduct; other benchmarks print it beside their own results.
#include <Eigen/Core>

#include <chrono>

namespace tavrix::bench {

// m x k by k x n, into `c`.
struct DenseFloatProduct {
    DenseFloatProduct(int m, int k, int n)
        : a(Eigen::MatrixXf::Random(m, k)), b(Eigen::MatrixXf::Random(k, n)), c(m, n) {}
    void run() { c.noalias() = a * b; }
    double flops() const { return 2.0 * double(a.rows()) * double(a.cols()) * double(b.cols()); }

    Eigen::MatrixXf a, b, c;
};

// GFLOP/s of 256-cubed products over about `seconds`, the best of three stretches (a shared
// machine's other programs only ever slow it down).
inline double denseFloatGflops(double seconds = 0.3) {
    DenseFloatProduct product(256, 256, 256);
    product.run();
    double best = 0.0;
    for (int stretch = 0; stretch < 3; ++stretch) {
        const auto start = std::chrono::steady_clock::now();
        long runs = 0;
        double elapsed = 0.0;
        do {
            product.run();
            ++runs;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (elapsed < seconds / 3.0);
        const double rate = double(runs) * product.flops() / elapsed / 1e9;
        if (rate > best) best = rate;
    }
    return best;
}

}  // namespace tavrix::bench
