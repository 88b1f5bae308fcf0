#include "neural/models/internal_lstm_model_dyn.h"

#include <stdexcept>
#include <string>

#include "neural/models/fast_math.h"
#include "neural/models/fixed_wavenet/fixed_wavenet_kernels.h"
#include "neural/models/json_reading.h"
#include "neural/models/model_limits.h"

#if defined(VAZEVA_FIXED_WAVENET_AVX2)
#define VAZEVA_LSTM_AVX2 1
#endif

namespace VazevaReviv {

DynLstmLayer::DynLstmLayer(int64_t inSize, int64_t hidSize)
    : inputSize(inSize),
      hiddenSize(hidSize),
      combinedSize(inSize + hidSize),
      gateSize(4 * hidSize),
      weights(Eigen::MatrixXf::Zero(4 * hidSize, inSize + hidSize)),
      bias(Eigen::VectorXf::Zero(4 * hidSize)),
      xh(Eigen::VectorXf::Zero(inSize + hidSize)),
      gates(Eigen::VectorXf::Zero(4 * hidSize)),
      cell(Eigen::VectorXf::Zero(hidSize)),
      forgetGateOffset(hidSize),
      cellCandidateOffset(2 * hidSize),
      outputGateOffset(3 * hidSize),
      hiddenOffset(inSize) {}

void DynLstmLayer::step(const float* input) {
    float* __restrict x = xh.data();
    float* __restrict g = gates.data();
    float* __restrict c = cell.data();
    const float* __restrict w = weights.data();
    const float* __restrict b = bias.data();
    const int64_t rows = gateSize;
    const int64_t h = hiddenSize;

    for (int64_t i = 0; i < inputSize; ++i) x[i] = input[i];

    // Column-major product as a sum of scaled columns: every inner loop runs over 4H contiguous
    // values, which the compiler vectorises.
    for (int64_t r = 0; r < rows; ++r) g[r] = b[r];
    for (int64_t col = 0; col < combinedSize; ++col) {
        const float v = x[col];
        const float* __restrict wc = w + col * rows;
        for (int64_t r = 0; r < rows; ++r) g[r] += wc[r] * v;
    }

    const float* gi = g + inputGateOffset;
    const float* gf = g + forgetGateOffset;
    const float* gc = g + cellCandidateOffset;
    const float* go = g + outputGateOffset;
    for (int64_t j = 0; j < h; ++j) {
        c[j] = fastSigmoid(gi[j]) * fastTanh(gc[j]) + fastSigmoid(gf[j]) * c[j];
    }
    float* __restrict hOut = x + hiddenOffset;
    for (int64_t j = 0; j < h; ++j) hOut[j] = fastSigmoid(go[j]) * fastTanh(c[j]);
}

namespace {

// One layer step with compile-time sizes: the gate accumulators stay in registers and the
// sum over columns is split in two chains, which halves the latency of the recurrent path.
template <int I, int H>
inline void stepFixed(DynLstmLayer& layer, const float* input) {
    constexpr int G = 4 * H;
    constexpr int C = I + H;
    float* __restrict x = layer.xh.data();
    float* __restrict c = layer.cell.data();
    const float* __restrict w = layer.weights.data();
    const float* __restrict b = layer.bias.data();
    for (int i = 0; i < I; ++i) x[i] = input[i];

    alignas(32) float acc0[G];
    alignas(32) float acc1[G];
    for (int r = 0; r < G; ++r) {
        acc0[r] = b[r] + w[r] * x[0];
        acc1[r] = w[G + r] * x[1];
    }
    int col = 2;
#pragma GCC unroll 16
    for (; col + 1 < C; col += 2) {
        const float v0 = x[col], v1 = x[col + 1];
        const float* __restrict w0 = w + col * G;
        const float* __restrict w1 = w0 + G;
        for (int r = 0; r < G; ++r) {
            acc0[r] += w0[r] * v0;
            acc1[r] += w1[r] * v1;
        }
    }
    if (col < C) {
        const float v0 = x[col];
        const float* __restrict w0 = w + col * G;
        for (int r = 0; r < G; ++r) acc0[r] += w0[r] * v0;
    }
    float* __restrict g = layer.gates.data();
    for (int r = 0; r < G; ++r) g[r] = acc0[r] + acc1[r];

    for (int j = 0; j < H; ++j) c[j] = fastSigmoid(g[j]) * fastTanh(g[2 * H + j]) + fastSigmoid(g[H + j]) * c[j];
    float* __restrict h = x + I;
    for (int j = 0; j < H; ++j) h[j] = fastSigmoid(g[3 * H + j]) * fastTanh(c[j]);
}

template <int H>
void processFixed(const LstmLayerSet& net, const float* input, float* output, size_t frames) {
    DynLstmLayer* layers = net.layers;
    const int64_t count = net.count;
    const float* __restrict hw = net.head;
    for (size_t n = 0; n < frames; ++n) {
        stepFixed<1, H>(layers[0], input + n);
        for (int64_t k = 1; k < count; ++k) stepFixed<H, H>(layers[k], layers[k - 1].hidden());
        const float* __restrict h = layers[count - 1].hidden();
        float sum = 0.0f;
        for (int j = 0; j < H; ++j) sum += hw[j] * h[j];
        output[n] = sum + net.headBias;
    }
}

#if defined(VAZEVA_LSTM_AVX2)
// The gate sums of V row vectors, column after column: in two register chains (even and odd
// columns, added at the end) where twice V registers fit, else in one.
template <int V, int C, int G>
[[gnu::always_inline]] inline void gateSums(const float* __restrict w, const float* __restrict b, const float* x,
                                            __m256 (&acc)[V]) {
    constexpr int kChains = 2 * V <= 12 ? 2 : 1;
    __m256 chain[kChains][V];
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
        chain[0][v] = _mm256_loadu_ps(b + 8 * v);
        if constexpr (kChains == 2) chain[1][v] = _mm256_setzero_ps();
    }
#pragma GCC unroll 64
    for (int col = 0; col < C; ++col) {
        const __m256 s = _mm256_broadcast_ss(x + col);
        const float* wc = w + col * G;
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v) {
            chain[col % kChains][v] = _mm256_fmadd_ps(_mm256_loadu_ps(wc + 8 * v), s, chain[col % kChains][v]);
        }
    }
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
        if constexpr (kChains == 2) {
            acc[v] = _mm256_add_ps(chain[0][v], chain[1][v]);
        } else {
            acc[v] = chain[0][v];
        }
    }
}

// One layer step for a hidden size that is a multiple of 8, with the gate blocks in whole vectors
// that stay in registers from the product to the activations; the activations are the scalar
// formulas' operations in their order, eight values at a time.
template <int I, int H>
[[gnu::always_inline]] inline void stepVector(DynLstmLayer& layer, const float* input) {
    static_assert(H % 8 == 0);
    constexpr int G = 4 * H;
    constexpr int V = G / 8;
    constexpr int C = I + H;
    constexpr int K = H / 8;
    float* __restrict x = layer.xh.data();
    float* __restrict c = layer.cell.data();
    float* __restrict g = layer.gates.data();
    const float* __restrict w = layer.weights.data();
    const float* __restrict b = layer.bias.data();
    for (int i = 0; i < I; ++i) x[i] = input[i];

    __m256 acc[V];
    if constexpr (V <= 12) {
        gateSums<V, C, G>(w, b, x, acc);
    } else {
        // Beyond the register file: the gates in chunks of eight vectors.
        static_assert(V % 8 == 0);
        for (int v0 = 0; v0 < V; v0 += 8) {
            __m256 part[8];
            gateSums<8, C, G>(w + 8 * v0, b + 8 * v0, x, part);
            for (int v = 0; v < 8; ++v) acc[v0 + v] = part[v];
        }
    }
    for (int v = 0; v < V; ++v) _mm256_storeu_ps(g + 8 * v, acc[v]);

    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    // x / 2 and x * 0.5 round the same exact value, so the sigmoid keeps its exact values.
    auto sigmoid = [&](__m256 v) {
        return _mm256_mul_ps(_mm256_add_ps(fixed_simd::fastTanh8(_mm256_mul_ps(v, half)), one), half);
    };
    // The output gate waits for the new cells anyway: its divisions come after the cells'.
    float* __restrict h = x + I;
    __m256 cells[K];
    for (int k = 0; k < K; ++k) {
        cells[k] = _mm256_add_ps(_mm256_mul_ps(sigmoid(acc[k]), fixed_simd::fastTanh8(acc[2 * K + k])),
                                 _mm256_mul_ps(sigmoid(acc[K + k]), _mm256_loadu_ps(c + 8 * k)));
    }
    __m256 squashed[K];
    for (int k = 0; k < K; ++k) squashed[k] = fixed_simd::fastTanh8(cells[k]);
    for (int k = 0; k < K; ++k) {
        _mm256_storeu_ps(c + 8 * k, cells[k]);
        _mm256_storeu_ps(h + 8 * k, _mm256_mul_ps(sigmoid(acc[3 * K + k]), squashed[k]));
    }
}

template <int H>
void processVector(const LstmLayerSet& net, const float* input, float* output, size_t frames) {
    DynLstmLayer* layers = net.layers;
    const int64_t count = net.count;
    const float* __restrict hw = net.head;
    for (size_t n = 0; n < frames; ++n) {
        stepVector<1, H>(layers[0], input + n);
        for (int64_t k = 1; k < count; ++k) stepVector<H, H>(layers[k], layers[k - 1].hidden());
        const float* __restrict h = layers[count - 1].hidden();
        __m256 sum = _mm256_mul_ps(_mm256_loadu_ps(hw), _mm256_loadu_ps(h));
        for (int k = 1; k < H / 8; ++k) sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(hw + 8 * k), _mm256_loadu_ps(h + 8 * k)));
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_movehdup_ps(s));
        output[n] = _mm_cvtss_f32(s) + net.headBias;
    }
}

// Hidden size 16 on processors with 512-bit vectors, chosen at run time (the build itself targets
// 256-bit ones): a gate block is one register, so the product takes half the multiply-adds and
// each activation one division for all sixteen values.
#define VAZEVA_LSTM_WIDE [[gnu::target("avx512f,avx512dq,avx512vl,avx2,fma")]]

// fastTanh of sixteen values: the scalar formula's operations in its order, no contraction.
VAZEVA_LSTM_WIDE inline __m512 fastTanh16(__m512 x) {
    const __m512 a = _mm512_abs_ps(x);
    const __m512 x2 = _mm512_mul_ps(x, x);
    const __m512 num = _mm512_mul_ps(
        _mm512_add_ps(_mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(0.82122666f), a), _mm512_set1_ps(0.89322984f)), x2),
                      _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(2.4555075f), a), _mm512_set1_ps(2.4555075f))),
        x);
    const __m512 inner = _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(0.8146427f), x), a), x);
    const __m512 den = _mm512_add_ps(_mm512_mul_ps(_mm512_abs_ps(inner), _mm512_add_ps(x2, _mm512_set1_ps(2.4450665f))),
                                     _mm512_set1_ps(2.4450665f));
    return _mm512_div_ps(num, den);
}

VAZEVA_LSTM_WIDE inline __m512 fastSigmoid16(__m512 v) {
    const __m512 half = _mm512_set1_ps(0.5f);
    return _mm512_mul_ps(_mm512_add_ps(fastTanh16(_mm512_mul_ps(v, half)), _mm512_set1_ps(1.0f)), half);
}

// Four gate registers summed in two chains (even and odd columns) added at the end: one chain of
// seventeen multiply-adds would wait on its own latency with only four sums in flight.
template <int I>
VAZEVA_LSTM_WIDE inline void stepWide16(DynLstmLayer& layer, const float* input) {
    constexpr int G = 64;
    float* __restrict x = layer.xh.data();
    float* __restrict c = layer.cell.data();
    float* __restrict g = layer.gates.data();
    const float* __restrict w = layer.weights.data();
    const float* __restrict b = layer.bias.data();
    for (int i = 0; i < I; ++i) x[i] = input[i];

    __m512 even[4];
    __m512 odd[4];
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) {
        even[v] = _mm512_loadu_ps(b + 16 * v);
        odd[v] = _mm512_setzero_ps();
    }
#pragma GCC unroll 32
    for (int col = 0; col < I + 16; ++col) {
        const __m512 s = _mm512_set1_ps(x[col]);
        const float* wc = w + col * G;
        if (col % 2 == 0) {
#pragma GCC unroll 4
            for (int v = 0; v < 4; ++v) even[v] = _mm512_fmadd_ps(_mm512_loadu_ps(wc + 16 * v), s, even[v]);
        } else {
#pragma GCC unroll 4
            for (int v = 0; v < 4; ++v) odd[v] = _mm512_fmadd_ps(_mm512_loadu_ps(wc + 16 * v), s, odd[v]);
        }
    }
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) {
        even[v] = _mm512_add_ps(even[v], odd[v]);
        _mm512_storeu_ps(g + 16 * v, even[v]);
    }
    const __m512 cell = _mm512_add_ps(_mm512_mul_ps(fastSigmoid16(even[0]), fastTanh16(even[2])),
                                      _mm512_mul_ps(fastSigmoid16(even[1]), _mm512_loadu_ps(c)));
    _mm512_storeu_ps(c, cell);
    _mm512_storeu_ps(x + I, _mm512_mul_ps(fastSigmoid16(even[3]), fastTanh16(cell)));
}

VAZEVA_LSTM_WIDE void processWide16(const LstmLayerSet& net, const float* input, float* output, size_t frames) {
    DynLstmLayer* layers = net.layers;
    const int64_t count = net.count;
    const float* __restrict hw = net.head;
    for (size_t n = 0; n < frames; ++n) {
        stepWide16<1>(layers[0], input + n);
        for (int64_t k = 1; k < count; ++k) stepWide16<16>(layers[k], layers[k - 1].hidden());
        const float* __restrict h = layers[count - 1].hidden();
        __m256 sum = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(hw), _mm256_loadu_ps(h)),
                                   _mm256_mul_ps(_mm256_loadu_ps(hw + 8), _mm256_loadu_ps(h + 8)));
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_movehdup_ps(s));
        output[n] = _mm_cvtss_f32(s) + net.headBias;
    }
}

// One layer of hidden size 16 on 512-bit vectors, the recurrent path cut short: the cells stay in a
// register through the block, each gate sums its columns in four chains (a quarter of the
// dependent multiply-adds), the cell's gates come before the output gate, and the sigmoid gates'
// weights arrive halved. The halves of the sigmoids' last step move onto values known earlier:
// ((t + 1) * 0.5) * y equals (t + 1) * (0.5 * y) exactly, as halving never rounds.
VAZEVA_LSTM_WIDE void processWide16OneLayer(const LstmLayerSet& net, const float* input, float* output, size_t frames) {
    if (frames == 0) return;
    constexpr int G = 64;
    DynLstmLayer& layer = net.layers[0];
    float* __restrict x = layer.xh.data();
    const float* __restrict w = net.scaledGates;
    const float* __restrict b = net.scaledGates + 17 * G;
    const float* __restrict hw = net.head;
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 half = _mm512_set1_ps(0.5f);
    __m512 cell = _mm512_loadu_ps(layer.cell.data());
    __m512 acc[4];
    for (size_t n = 0; n < frames; ++n) {
        const __m512 in = _mm512_set1_ps(input[n]);
        // Input, candidate, forget, then output gate: the out-of-order core takes the oldest first.
        constexpr int kOrder[4] = {0, 2, 1, 3};
#pragma GCC unroll 4
        for (int o = 0; o < 4; ++o) {
            const int v = kOrder[o];
            __m512 chain[4];
            chain[0] = _mm512_fmadd_ps(_mm512_loadu_ps(w + 16 * v), in, _mm512_loadu_ps(b + 16 * v));
            chain[1] = chain[2] = chain[3] = _mm512_setzero_ps();
#pragma GCC unroll 16
            for (int j = 0; j < 16; ++j) {
                chain[(j + 1) % 4] = _mm512_fmadd_ps(_mm512_loadu_ps(w + (j + 1) * G + 16 * v), _mm512_set1_ps(x[1 + j]),
                                                     chain[(j + 1) % 4]);
            }
            acc[v] = _mm512_add_ps(_mm512_add_ps(chain[0], chain[1]), _mm512_add_ps(chain[2], chain[3]));
        }
        cell = _mm512_add_ps(_mm512_mul_ps(_mm512_add_ps(fastTanh16(acc[0]), one), _mm512_mul_ps(fastTanh16(acc[2]), half)),
                             _mm512_mul_ps(_mm512_add_ps(fastTanh16(acc[1]), one), _mm512_mul_ps(cell, half)));
        const __m512 gate = _mm512_mul_ps(_mm512_add_ps(fastTanh16(acc[3]), one), half);
        const __m512 h = _mm512_mul_ps(gate, fastTanh16(cell));
        _mm512_storeu_ps(x + 1, h);
        const __m512 p = _mm512_mul_ps(_mm512_loadu_ps(hw), h);
        __m256 sum = _mm256_add_ps(_mm512_extractf32x8_ps(p, 0), _mm512_extractf32x8_ps(p, 1));
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_movehdup_ps(s));
        output[n] = _mm_cvtss_f32(s) + net.headBias;
    }
    x[0] = input[frames - 1];
    _mm512_storeu_ps(layer.cell.data(), cell);
    // The layer keeps the gate sums themselves: the halved ones doubled back, exactly.
    const __m512 two = _mm512_set1_ps(2.0f);
    float* __restrict g = layer.gates.data();
    _mm512_storeu_ps(g, _mm512_mul_ps(acc[0], two));
    _mm512_storeu_ps(g + 16, _mm512_mul_ps(acc[1], two));
    _mm512_storeu_ps(g + 32, acc[2]);
    _mm512_storeu_ps(g + 48, _mm512_mul_ps(acc[3], two));
}
#endif

using BlockKernel = void (*)(const LstmLayerSet&, const float*, float*, size_t);

// The whole-vector kernel where the build has it, the compile-time-sized one otherwise.
template <int H>
constexpr auto processFast =
#if defined(VAZEVA_LSTM_AVX2)
    &processVector<H>;
#else
    &processFixed<H>;
#endif

// The block kernel for a hidden size it runs as it is (a multiple of its vector width); null for
// the one-sample step.
BlockKernel kernelFor(int64_t hidden, bool wideVectors) {
#if defined(VAZEVA_LSTM_AVX2)
    if (wideVectors && hidden == 16) return &processWide16;
#else
    (void)wideVectors;
#endif
    switch (hidden) {
        case 4: return &processFixed<4>;
        case 8: return processFast<8>;
        case 12: return &processFixed<12>;
        case 16: return processFast<16>;
        case 20: return &processFixed<20>;
        case 24: return processFast<24>;
        case 32: return processFast<32>;
        default: return nullptr;
    }
}

// The size a small hidden size is padded to: the next whole number of vectors, a 512-bit one where
// it can hold the gate block of the sizes above 8.
int64_t paddedHiddenSize(int64_t hidden, bool wideVectors) {
    if (hidden > 32) return hidden;
#if defined(VAZEVA_LSTM_AVX2)
    if (wideVectors && hidden > 8 && hidden <= 16) return 16;
    return (hidden + 7) / 8 * 8;
#else
    (void)wideVectors;
    return (hidden + 3) / 4 * 4;
#endif
}

}  // namespace

DynLstmNetwork::DynLstmNetwork(int64_t count, int64_t size)
    : layerCount(count), lastLayer(count - 1), hiddenSize(size), headWeights(Eigen::VectorXf::Zero(size)) {
    layers.reserve(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) layers.emplace_back(k == 0 ? 1 : size, size);
    chooseKernel(wideVectorsAvailable());
}

bool DynLstmNetwork::wideVectorsAvailable() {
#if defined(VAZEVA_LSTM_AVX2)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

void DynLstmNetwork::chooseKernel(bool wideVectors) {
    padded_.clear();
    paddedHead_.resize(0);
    scaledGates_.resize(0);
    const int64_t size = paddedHiddenSize(hiddenSize, wideVectors);
    blockFn_ = kernelFor(size, wideVectors);
    kernelHiddenSize_ = blockFn_ ? size : 0;
    if (blockFn_ && size != hiddenSize) padLayers(size);
#if defined(VAZEVA_LSTM_AVX2)
    if (blockFn_ == &processWide16 && layerCount == 1) {
        const DynLstmLayer& layer = padded_.empty() ? layers[0] : padded_[0];
        constexpr int64_t kRows = 64, kCols = 17;
        scaledGates_.resize(kRows * (kCols + 1));
        // Rows 32-47 are the cell candidate's, which goes through a tanh, not a sigmoid.
        auto scale = [](int64_t row) { return row >= 32 && row < 48 ? 1.0f : 0.5f; };
        for (int64_t c = 0; c < kCols; ++c) {
            for (int64_t r = 0; r < kRows; ++r) scaledGates_(c * kRows + r) = layer.weights(r, c) * scale(r);
        }
        for (int64_t r = 0; r < kRows; ++r) scaledGates_(kCols * kRows + r) = layer.bias(r) * scale(r);
        blockFn_ = &processWide16OneLayer;
    }
#endif
}

void DynLstmNetwork::padLayers(int64_t size) {
    const int64_t h = hiddenSize;
    padded_.reserve(static_cast<size_t>(layerCount));
    for (const DynLstmLayer& layer : layers) {
        const int64_t in = layer.inputSize == 1 ? 1 : size;
        DynLstmLayer& p = padded_.emplace_back(in, size);
        for (int64_t block = 0; block < 4; ++block) {
            for (int64_t j = 0; j < h; ++j) {
                const int64_t from = block * h + j, to = block * size + j;
                p.bias(to) = layer.bias(from);
                for (int64_t c = 0; c < layer.inputSize; ++c) p.weights(to, c) = layer.weights(from, c);
                for (int64_t c = 0; c < h; ++c) p.weights(to, in + c) = layer.weights(from, layer.inputSize + c);
            }
        }
    }
    paddedHead_ = Eigen::VectorXf::Zero(size);
    paddedHead_.head(h) = headWeights;
}

// The state goes in and out around each block, so the layers' own state stays the one that counts
// (the one-sample step and a change of kernel carry on from it).
void DynLstmNetwork::processPadded(const float* input, float* output, size_t frames) {
    if (frames == 0) return;
    const int64_t h = hiddenSize, size = kernelHiddenSize_;
    for (size_t k = 0; k < layers.size(); ++k) {
        const DynLstmLayer& from = layers[k];
        DynLstmLayer& to = padded_[k];
        for (int64_t j = 0; j < h; ++j) {
            to.xh(to.hiddenOffset + j) = from.xh(from.hiddenOffset + j);
            to.cell(j) = from.cell(j);
        }
    }
    blockFn_(LstmLayerSet{padded_.data(), layerCount, paddedHead_.data(), headBias, scaledGates_.data()}, input, output,
             frames);
    for (size_t k = 0; k < layers.size(); ++k) {
        const DynLstmLayer& from = padded_[k];
        DynLstmLayer& to = layers[k];
        for (int64_t j = 0; j < h; ++j) {
            to.xh(to.hiddenOffset + j) = from.xh(from.hiddenOffset + j);
            to.cell(j) = from.cell(j);
        }
        for (int64_t block = 0; block < 4; ++block) {
            for (int64_t j = 0; j < h; ++j) to.gates(block * h + j) = from.gates(block * size + j);
        }
        to.xh.head(to.inputSize) = from.xh.head(to.inputSize);
    }
}

void DynLstmNetwork::process(const float* input, float* output, size_t frames) {
    if (!blockFn_) {
        for (size_t n = 0; n < frames; ++n) output[n] = step(input[n]);
    } else if (!padded_.empty()) {
        processPadded(input, output, frames);
    } else {
        blockFn_(LstmLayerSet{layers.data(), layerCount, headWeights.data(), headBias, scaledGates_.data()}, input, output,
                 frames);
    }
}

float DynLstmNetwork::step(float sample) {
    layers[0].step(&sample);
    for (int64_t k = 1; k < layerCount; ++k) {
        layers[static_cast<size_t>(k)].step(layers[static_cast<size_t>(k - 1)].hidden());
    }
    const float* hLast = layers[static_cast<size_t>(lastLayer)].hidden();
    const float* hw = headWeights.data();
    float sum = 0.0f;
    for (int64_t j = 0; j < hiddenSize; ++j) sum += hw[j] * hLast[j];
    return sum + headBias;
}

InternalLSTMModelDyn::~InternalLSTMModelDyn() = default;

void InternalLSTMModelDyn::process(const float* input, float* output, size_t frames) {
    if (!network_) return;
    network_->process(input, output, frames);
}

void InternalLSTMModelDyn::warmUp() { warmUpWithSilence(2048, 64); }

int64_t InternalLSTMModelDyn::namWeightCount(int64_t layerCount, int64_t hiddenSize) {
    int64_t total = 0;
    for (int64_t k = 0; k < layerCount; ++k) {
        const int64_t in = k == 0 ? 1 : hiddenSize;
        total += 4 * hiddenSize * (in + hiddenSize) + 4 * hiddenSize + 2 * hiddenSize;
    }
    return total + hiddenSize + 1;
}

namespace {

void checkWeightBudget(int64_t count) {
    if (count > kMaxModelWeights) {
        throw std::runtime_error("LSTM model would need " + std::to_string(count) + " weights (at most " +
                                 std::to_string(kMaxModelWeights) + ")");
    }
}

// Flattens a Keras weight table depth first. Answers false when more than limit values would
// come out, so a hostile file cannot make it allocate without bound.
bool flattenWeights(const Json& value, std::vector<float>& out, size_t limit) {
    if (value.is_null()) return true;
    if (!value.is_array()) {
        (void)value[size_t{0}];  // raises the library's "cannot use operator[]" type error
        return false;
    }
    for (const Json& element : value) {
        if (element.is_array() || element.is_null()) {
            if (!flattenWeights(element, out, limit)) return false;
            continue;
        }
        if (out.size() >= limit) return false;
        out.push_back(jsonToFloat32(element));
    }
    return true;
}

// Last entry of a Keras "shape" value (a list or a plain number); false when there is none.
bool lastShapeEntry(const Json& shape, int64_t& out) {
    const Json* v = &shape;
    if (shape.is_array()) {
        if (shape.empty()) return false;
        v = &shape.back();
    }
    if (!v->is_number()) return false;
    return jsonToInt64(*v, out);
}

}  // namespace

bool InternalLSTMModelDyn::loadNamConfig(const Json& file) {
    network_.reset();
    const Json& config = file.at("config");
    const int64_t hidden = jsonToBoundedInt(config.at("hidden_size"), "LSTM hidden_size", 1, kMaxLstmHiddenSize);
    const int64_t layerCount = jsonToBoundedInt(config.at("num_layers"), "LSTM num_layers", 1, kMaxLstmLayers);
    const int64_t expected = namWeightCount(layerCount, hidden);
    checkWeightBudget(expected);

    const Json& weights = file.at("weights");
    if (!weights.is_array()) (void)weights.get<std::vector<float>>();  // raises the library's type error
    if (static_cast<int64_t>(weights.size()) != expected) {
        throw std::runtime_error("Wrong number of weights. Expected " + std::to_string(expected) + " but got " +
                                 std::to_string(weights.size()));
    }

    auto net = std::make_unique<DynLstmNetwork>(layerCount, hidden);
    size_t pos = 0;
    auto next = [&]() { return jsonToFloat32(weights[pos++]); };
    for (DynLstmLayer& layer : net->layers) {
        for (int64_t r = 0; r < layer.gateSize; ++r) {
            for (int64_t c = 0; c < layer.combinedSize; ++c) layer.weights(r, c) = next();
        }
        for (int64_t r = 0; r < layer.gateSize; ++r) layer.bias(r) = next();
        for (int64_t j = 0; j < hidden; ++j) layer.xh(layer.hiddenOffset + j) = next();
        for (int64_t j = 0; j < hidden; ++j) layer.cell(j) = next();
    }
    for (int64_t j = 0; j < hidden; ++j) net->headWeights(j) = next();
    net->headBias = next();
    net->chooseKernel(DynLstmNetwork::wideVectorsAvailable());
    network_ = std::move(net);
    return true;
}

bool InternalLSTMModelDyn::loadKerasJson(const Json& file) {
    network_.reset();
    const Json& layers = file.at("layers");
    if (!layers.is_array()) return false;
    const size_t n = layers.size();
    if (n <= 1) return false;
    int64_t hidden = 0;
    if (!lastShapeEntry(layers.at(0).at("shape"), hidden)) return false;
    if (hidden < 1 || hidden > kMaxLstmHiddenSize) {
        throw std::runtime_error("LSTM hidden size " + std::to_string(hidden) + " is out of range (1 to " +
                                 std::to_string(kMaxLstmHiddenSize) + ")");
    }
    if (layers.back().at("type").get<std::string>() != "dense") return false;
    const int64_t layerCount = static_cast<int64_t>(n) - 1;
    if (layerCount > kMaxLstmLayers) {
        throw std::runtime_error("LSTM layer count " + std::to_string(layerCount) + " is out of range (1 to " +
                                 std::to_string(kMaxLstmLayers) + ")");
    }
    checkWeightBudget(namWeightCount(layerCount, hidden));

    auto net = std::make_unique<DynLstmNetwork>(layerCount, hidden);

    // Head: the dense layer's kernel (H values) and the first value of its bias list.
    const Json& dense = layers.back().at("weights");
    if (!dense.is_array() || dense.size() < 2) return false;
    std::vector<float> headKernel;
    std::vector<float> headBias;
    if (!flattenWeights(dense.at(0), headKernel, static_cast<size_t>(hidden))) return false;
    if (!flattenWeights(dense.at(1), headBias, 1)) return false;
    if (headKernel.size() != static_cast<size_t>(hidden) || headBias.empty()) return false;

    // Every layer is checked and flattened before any of them is written.
    const size_t gateSize = static_cast<size_t>(4 * hidden);
    std::vector<std::vector<float>> kernels(layerCount), recurrents(layerCount), biases(layerCount);
    for (int64_t k = 0; k < layerCount; ++k) {
        const Json& layer = layers.at(static_cast<size_t>(k));
        if (layer.at("type").get<std::string>() != "lstm") return false;
        int64_t units = 0;
        if (!lastShapeEntry(layer.at("shape"), units) || units != hidden) return false;
        const Json& w = layer.at("weights");
        if (!w.is_array() || w.size() < 3) return false;
        const size_t in = static_cast<size_t>(k == 0 ? 1 : hidden);
        auto& kernel = kernels[static_cast<size_t>(k)];
        auto& recurrent = recurrents[static_cast<size_t>(k)];
        auto& bias = biases[static_cast<size_t>(k)];
        if (!flattenWeights(w.at(0), kernel, in * gateSize) || kernel.size() != in * gateSize) return false;
        if (!flattenWeights(w.at(1), recurrent, static_cast<size_t>(hidden) * gateSize) ||
            recurrent.size() != static_cast<size_t>(hidden) * gateSize) {
            return false;
        }
        if (!flattenWeights(w.at(2), bias, gateSize) || bias.size() != gateSize) return false;
    }

    for (int64_t j = 0; j < hidden; ++j) net->headWeights(j) = headKernel[static_cast<size_t>(j)];
    net->headBias = headBias[0];
    for (int64_t k = 0; k < layerCount; ++k) {
        DynLstmLayer& layer = net->layers[static_cast<size_t>(k)];
        const auto& kernel = kernels[static_cast<size_t>(k)];
        const auto& recurrent = recurrents[static_cast<size_t>(k)];
        const auto& bias = biases[static_cast<size_t>(k)];
        for (int64_t r = 0; r < layer.gateSize; ++r) {
            for (int64_t j = 0; j < layer.inputSize; ++j) {
                layer.weights(r, j) = kernel[static_cast<size_t>(j * layer.gateSize + r)];
            }
            for (int64_t j = 0; j < hidden; ++j) {
                layer.weights(r, layer.inputSize + j) = recurrent[static_cast<size_t>(j * layer.gateSize + r)];
            }
            layer.bias(r) = bias[static_cast<size_t>(r)];
        }
        layer.xh.setZero();
        layer.cell.setZero();
    }
    net->chooseKernel(DynLstmNetwork::wideVectorsAvailable());
    network_ = std::move(net);
    return true;
}

}  // namespace VazevaReviv
