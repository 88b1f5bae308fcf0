#pragma once
// The machine's dense float32 matrix-product rate, the reference every budget is read against: a
// figure measured on one machine travels to another through it. The rig benchmark reports it as
// BM_DenseMatrixProduct; other benchmarks print it beside their own results.
#include <Eigen/Core>

#include <chrono>

namespace tavrix::bench {

// m x k by k x n, into `c`: what `c.noalias() = a * b` does, with the product's packing space
// kept from one run to the next. Eigen allocates that space for every product and frees it after,
// so the rate measured depended on the allocator's state: with that space on top of a fresh heap,
// glibc gave it back and took it again each time, and the page faults cut the rate to a quarter
// in a program that had allocated little before.
struct DenseFloatProduct {
    using Gemm = Eigen::internal::general_matrix_matrix_product<Eigen::Index, float, Eigen::ColMajor, false, float,
                                                                Eigen::ColMajor, false, Eigen::ColMajor, 1>;
    using Packing = Eigen::internal::gemm_blocking_space<Eigen::ColMajor, float, float, Eigen::Dynamic, Eigen::Dynamic,
                                                         Eigen::Dynamic>;

    DenseFloatProduct(int m, int k, int n)
        : a(Eigen::MatrixXf::Random(m, k)), b(Eigen::MatrixXf::Random(k, n)), c(m, n), packing(m, n, k, 1, true) {
        // Without its own space, each product would take one for itself again.
        packing.allocateAll();
    }
    void run() {
        c.setZero();
        Gemm::run(c.rows(), c.cols(), a.cols(), a.data(), a.outerStride(), b.data(), b.outerStride(), c.data(), 1,
                  c.outerStride(), 1.0f, packing);
    }
    double flops() const { return 2.0 * double(a.rows()) * double(a.cols()) * double(b.cols()); }

    Eigen::MatrixXf a, b, c;
    Packing packing;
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
