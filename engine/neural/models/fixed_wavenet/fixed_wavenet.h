#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>

#include <Eigen/Core>

#include "neural/models/fast_math.h"
#include "neural/models/fixed_wavenet/fixed_wavenet_kernels.h"
#include "neural/models/model_implementation.h"
#include "neural/models/neural_model.h"

// WaveNets whose every size is a compile-time constant: the common .nam shapes. A network is one
// aligned object; processing runs in chunks of at most 64 frames over linear rings that copy their
// history back to the start instead of wrapping, so every tap reads one contiguous run of frames.
namespace VazevaReviv {

inline constexpr int64_t kFixedChunkFrames = 64;
// Room for 25 chunks ahead of a ring's history; starts are staggered over 24 chunk positions.
inline constexpr int64_t kFixedRingRoom = 1600;
inline constexpr int64_t kFixedStaggerSteps = 24;
inline constexpr size_t kFixedNetworkAlignment = 64;

// C channels by S frames, the C values of a frame side by side. As a matrix: rows are channels,
// columns frames, stored column by column.
template <typename T, int C, int S>
struct alignas(32) ChannelBuffer {
    T values[static_cast<size_t>(C) * S];

    static constexpr size_t size() { return static_cast<size_t>(C) * S; }
    static constexpr size_t frameCount() { return S; }
    T* data() { return values; }
    const T* constData() const { return values; }
    T* frame(size_t j) { return values + j * C; }
    const T* constFrame(size_t j) const { return values + j * C; }
    T* at(size_t c, size_t j) { return values + j * C + c; }
    const T* constAt(size_t c, size_t j) const { return values + j * C + c; }
    void clear() { std::memset(values, 0, sizeof(values)); }
};

// The block view one part of a layer array hands the next.
template <int C>
struct FrameSpan {
    float* frames;  // first value of the first frame
    size_t frameCount;
};

// The input ring in front of a convolution of history R: R frames of past plus room for blocks.
template <int C, int R>
struct InputRing {
    static constexpr int S = R + static_cast<int>(kFixedRingRoom);
    ChannelBuffer<float, C, S> buffer;
    int64_t writePosition;

    // k: the ring's index in the network's construction order.
    void start(int32_t& k) {
        buffer.clear();
        writePosition = (S - kFixedChunkFrames) - kFixedChunkFrames * (k % kFixedStaggerSteps);
        ++k;
    }
    // After the convolution consumed n frames: when the next chunk would not fit, the last R frames
    // move to the front.
    void advance(int64_t n) {
        writePosition += n;
        if (static_cast<int64_t>(buffer.frameCount()) < writePosition + kFixedChunkFrames) {
            if constexpr (R > 0) {
                std::memmove(buffer.frame(0), buffer.constFrame(static_cast<size_t>(writePosition - R)),
                             sizeof(float) * C * R);
            }
            writePosition = R;
        }
    }
    // Warm-up: the current frame as if it had been the input for the whole history.
    void primeHistory() {
        const float* current = buffer.constFrame(static_cast<size_t>(writePosition));
        for (int i = 1; i <= R; ++i) std::memcpy(buffer.frame(static_cast<size_t>(writePosition - i)), current, sizeof(float) * C);
    }
    float* current() { return buffer.frame(static_cast<size_t>(writePosition)); }
    const float* current() const { return buffer.constFrame(static_cast<size_t>(writePosition)); }
};

enum class FixedActivation { FastTanh, LeakyRelu };

inline float leakyRelu(float x) { return x > 0.0f ? x : 0.01f * x; }

// In place over a flat run of values. The vector path computes the scalar formula's operations in
// its order (contraction is off), so a value's result is independent of its place.
inline void fastTanhRun(float* v, size_t count) {
    size_t i = 0;
#if defined(VAZEVA_FIXED_WAVENET_AVX2)
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(v + i, fixed_simd::fastTanh8(_mm256_loadu_ps(v + i)));
#endif
    for (; i < count; ++i) v[i] = fastTanh(v[i]);
}
inline void leakyReluRun(float* v, size_t count) {
    size_t i = 0;
#if defined(VAZEVA_FIXED_WAVENET_AVX2)
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(v + i, fixed_simd::leakyRelu8(_mm256_loadu_ps(v + i)));
#endif
    for (; i < count; ++i) v[i] = leakyRelu(v[i]);
}

// a = act(a) in place and head += a, over one flat run.
template <FixedActivation Act>
inline void activateIntoHead(float* a, float* head, size_t count) noexcept {
    size_t i = 0;
#if defined(VAZEVA_FIXED_WAVENET_AVX2)
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(a + i);
        const __m256 y = Act == FixedActivation::FastTanh ? fixed_simd::fastTanh8(x) : fixed_simd::leakyRelu8(x);
        _mm256_storeu_ps(a + i, y);
        _mm256_storeu_ps(head + i, _mm256_add_ps(_mm256_loadu_ps(head + i), y));
    }
#endif
    for (; i < count; ++i) {
        const float y = Act == FixedActivation::FastTanh ? fastTanh(a[i]) : leakyRelu(a[i]);
        a[i] = y;
        head[i] += y;
    }
}

// out[t] = W in[t] (+ bias) over n frames of In values, W Out x In stored column by column. Four
// frames at a time keep their sums in registers; each value sums its inputs in order.
template <int In, int Out, bool Assign>
inline void productFrames(const float* w, const float* in, float* out, int64_t n, const float* bias) {
#if defined(VAZEVA_FIXED_WAVENET_AVX2)
    fixed_simd::ProductTerms terms;
    terms.bias = bias;
    if constexpr (!Assign) terms.residual = out;
    fixed_simd::productRun<In, Out, 1>(w, 0, in, 0, terms, out, n);
#else
    if constexpr (Out >= 8 && In >= 8) {
        // Block products over the whole chunk; the matrix library keeps them in registers.
        using Block = Eigen::Matrix<float, Out, Eigen::Dynamic, 0, Out, 64>;
        const Eigen::Map<const Eigen::Matrix<float, Out, In>, Eigen::Aligned32> weights(w);
        const Eigen::Map<const Eigen::Matrix<float, In, Eigen::Dynamic, 0, In, 64>> x(in, In, n);
        Eigen::Map<Block> y(out, Out, n);
        if constexpr (Assign) {
            y.noalias() = weights * x;
        } else {
            y.noalias() += weights * x;
        }
        if (bias) y.colwise() += Eigen::Map<const Eigen::Matrix<float, Out, 1>>(bias);
        return;
    }
    int64_t f = 0;
    for (; f + 4 <= n; f += 4) {
        float acc[4][Out];
        for (int g = 0; g < 4; ++g)
            for (int o = 0; o < Out; ++o) acc[g][o] = Assign ? 0.0f : out[(f + g) * Out + o];
        for (int i = 0; i < In; ++i) {
            const float* col = w + i * Out;
            for (int g = 0; g < 4; ++g) {
                const float x = in[(f + g) * In + i];
                for (int o = 0; o < Out; ++o) acc[g][o] += col[o] * x;
            }
        }
        for (int g = 0; g < 4; ++g)
            for (int o = 0; o < Out; ++o) out[(f + g) * Out + o] = bias ? acc[g][o] + bias[o] : acc[g][o];
    }
    for (; f < n; ++f) {
        float acc[Out];
        for (int o = 0; o < Out; ++o) acc[o] = Assign ? 0.0f : out[f * Out + o];
        for (int i = 0; i < In; ++i) {
            const float* col = w + i * Out;
            const float x = in[f * In + i];
            for (int o = 0; o < Out; ++o) acc[o] += col[o] * x;
        }
        for (int o = 0; o < Out; ++o) out[f * Out + o] = bias ? acc[o] + bias[o] : acc[o];
    }
#endif
}

// A 1x1 convolution: Out x In weights, optional bias.
template <int In, int Out, bool HasBias>
struct Conv1x1T {
    ChannelBuffer<float, Out, In> weights;
    float bias[HasBias ? Out : 1];

    // out[t] = W in[t] + bias; out never overlaps in.
    void process(const float* in, float* out, int64_t n) const noexcept {
        productFrames<In, Out, true>(weights.constData(), in, out, n, HasBias ? bias : nullptr);
    }
    // out[t] += W in[t], no bias.
    void accumulate(const float* in, float* out, int64_t n) const noexcept {
        productFrames<In, Out, false>(weights.constData(), in, out, n, nullptr);
    }
    void setWeights(const float*& cursor) {
        for (int o = 0; o < Out; ++o)
            for (int i = 0; i < In; ++i) *weights.at(o, i) = *cursor++;
        if constexpr (HasBias)
            for (int o = 0; o < Out; ++o) bias[o] = *cursor++;
    }
};

// The dilated causal convolution of a layer: K taps d frames apart, C channels in and out.
template <int C, int K, int D>
struct DilatedConvT {
    static constexpr int R = (K - 1) * D;
    InputRing<C, R> ring;  // history and writePosition
    ChannelBuffer<float, C, C> taps[K];  // tap 0 reads the oldest frame, R frames back
    float bias[C];

    // out (n <= 64 frames) = bias + sum over taps, oldest first, of W_k x[t - (K-1-k) d]; replaces out.
    void convolve(float* out, int64_t n) const noexcept {
#if defined(VAZEVA_FIXED_WAVENET_AVX2)
        fixed_simd::ProductTerms terms;
        terms.bias = bias;
        fixed_simd::productRun<C, C, K>(taps[0].constData(), sizeof(taps[0]) / sizeof(float), ring.current() - R * C,
                                        int64_t{D} * C, terms, out, n);
#else
        convolvePortable(out, n);
#endif
    }
    void convolvePortable(float* out, int64_t n) const noexcept {
        const float* x = ring.current();
        if constexpr (C >= 6) {
            // Taps oldest first, each a block product over the chunk; the bias last.
            using Block = Eigen::Matrix<float, C, Eigen::Dynamic, 0, C, 64>;
            Eigen::Map<Block> y(out, C, n);
            for (int k = 0; k < K; ++k) {
                const Eigen::Map<const Eigen::Matrix<float, C, C>, Eigen::Aligned32> w(taps[k].constData());
                const Eigen::Map<const Block> xs(x - static_cast<int64_t>(K - 1 - k) * D * C, C, n);
                if (k == 0) {
                    y.noalias() = w * xs;
                } else {
                    y.noalias() += w * xs;
                }
            }
            y.colwise() += Eigen::Map<const Eigen::Matrix<float, C, 1>>(bias);
            return;
        }
        int64_t f = 0;
        for (; f + 4 <= n; f += 4) {
            float acc[4][C] = {};
            for (int k = 0; k < K; ++k) {
                const float* src = x + (f - static_cast<int64_t>(K - 1 - k) * D) * C;
                const float* w = taps[k].constData();
                for (int i = 0; i < C; ++i) {
                    const float* col = w + i * C;
                    for (int g = 0; g < 4; ++g) {
                        const float v = src[g * C + i];
                        for (int o = 0; o < C; ++o) acc[g][o] += col[o] * v;
                    }
                }
            }
            for (int g = 0; g < 4; ++g)
                for (int o = 0; o < C; ++o) out[(f + g) * C + o] = acc[g][o] + bias[o];
        }
        for (; f < n; ++f) {
            float acc[C] = {};
            for (int k = 0; k < K; ++k) {
                const float* src = x + (f - static_cast<int64_t>(K - 1 - k) * D) * C;
                const float* w = taps[k].constData();
                for (int i = 0; i < C; ++i) {
                    const float v = src[i];
                    for (int o = 0; o < C; ++o) acc[o] += w[i * C + o] * v;
                }
            }
            for (int o = 0; o < C; ++o) out[f * C + o] = acc[o] + bias[o];
        }
    }
    // Per output channel, per input channel, the K taps; then the bias.
    void setWeights(const float*& cursor) {
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                for (int k = 0; k < K; ++k) *taps[k].at(o, i) = *cursor++;
        for (int o = 0; o < C; ++o) bias[o] = *cursor++;
    }
};

// One non-gated layer: a = act(conv(x) + M u); head += a; output = W a + b + x.
template <int C, int K, int D, FixedActivation Act>
struct WaveNetLayerT {
    static constexpr int kValues = C * C * (K + 1) + 3 * C;
    DilatedConvT<C, K, D> conv;
    Conv1x1T<1, C, false> inputMixin;
    Conv1x1T<C, C, true> layer1x1;
    ChannelBuffer<float, C, 64> scratch;

    // withOutput false: the head-only step (nothing reads this layer's output).
    void process(const float* condition, float* headAccumulator, float* output, int64_t n,
                 bool withOutput) noexcept {
        float* a = scratch.data();
        const size_t count = static_cast<size_t>(n) * C;
#if defined(VAZEVA_FIXED_WAVENET_AVX2)
        (void)count;
        constexpr size_t tapStride = sizeof(conv.taps[0]) / sizeof(float);
        int64_t done = 0;
        if constexpr (C == 3) {
            // Whole groups of eight frames with the channels apart; any rest below.
            done = n & ~int64_t{7};
            for (int64_t f = 0; f < done; f += 8) {
                fixed_simd::layerThree8<K, Act == FixedActivation::FastTanh>(
                    conv.taps[0].constData(), tapStride, conv.bias, inputMixin.weights.constData(),
                    layer1x1.weights.constData(), layer1x1.bias, conv.ring.current() + f * C, int64_t{D} * C,
                    condition + f, headAccumulator + f * C, withOutput ? output + f * C : nullptr);
            }
            if (done == n) return;
        }
        const int64_t rest = n - done;
        const float* x = conv.ring.current() + done * C;
        fixed_simd::ProductTerms mixed;
        mixed.bias = conv.bias;
        mixed.mixin = inputMixin.weights.constData();
        mixed.condition = condition + done;
        fixed_simd::productRun<C, C, K>(conv.taps[0].constData(), tapStride, x - conv.R * C, int64_t{D} * C, mixed, a,
                                        rest);
        activateIntoHead<Act>(a, headAccumulator + done * C, static_cast<size_t>(rest) * C);
        if (!withOutput) return;
        fixed_simd::ProductTerms terms;
        terms.bias = layer1x1.bias;
        terms.residual = x;
        fixed_simd::productRun<C, C, 1>(layer1x1.weights.constData(), 0, a, 0, terms, output + done * C, rest);
#else
        conv.convolve(a, n);
        inputMixin.accumulate(condition, a, n);
        activateIntoHead<Act>(a, headAccumulator, count);
        if (!withOutput) return;
        layer1x1.process(a, output, n);
        const float* x = conv.ring.current();
        for (size_t v = 0; v < count; ++v) output[v] += x[v];
#endif
    }
    void setWeights(const float*& cursor) {
        conv.setWeights(cursor);
        inputMixin.setWeights(cursor);
        layer1x1.setWeights(cursor);
    }
};

template <int K, int D>
struct LayerShape {
    static constexpr int kernel = K;
    static constexpr int dilation = D;
};

// One stage: rechannel, the layer chain, the head convolution over the head accumulator's ring.
template <int In, int C, int H, int HK, bool HeadBias, FixedActivation Act, bool HeadOnlyLast, typename... Shapes>
struct WaveNetLayerArrayT {
    static constexpr size_t kLayers = sizeof...(Shapes);
    static constexpr int32_t receptiveField = (((Shapes::kernel - 1) * Shapes::dilation) + ... + 0) + (HK - 1);
    static constexpr int64_t kWeights = int64_t{C} * In + (int64_t{WaveNetLayerT<C, Shapes::kernel, Shapes::dilation, Act>::kValues} + ... + 0) +
                                        int64_t{HK} * C * H + (HeadBias ? H : 0);
    static constexpr int kChannels = C;
    static constexpr int kHeadSize = H;

    std::tuple<WaveNetLayerT<C, Shapes::kernel, Shapes::dilation, Act>...> layers;
    ChannelBuffer<float, C, In> rechannel;
    InputRing<C, HK - 1> headRing;
    ChannelBuffer<float, H, C> headRechannel[HK];
    float headBias[H];
    // The one-output head's taps side by side, oldest first: one dot product per frame.
    alignas(32) float headTaps[H == 1 ? HK * C : 1];
    ChannelBuffer<float, C, 64> layerOutputs;
    ChannelBuffer<float, H, 64> headOutputs;

    void startRings(int32_t& k) {
        std::apply([&k](auto&... layer) { (layer.conv.ring.start(k), ...); }, layers);
        headRing.start(k);
    }

    // input: In values a frame; condition: one; headAccumulator: C, added to. Warm: one frame, each
    // history primed first, no ring moves.
    template <bool Warm>
    void step(const float* input, const float* condition, float* headAccumulator, int64_t n) noexcept {
        productFrames<In, C, true>(rechannel.constData(), input, std::get<0>(layers).conv.ring.current(), n, nullptr);
        runLayer<0, Warm>(condition, headAccumulator, n);
        std::memcpy(headRing.current(), headAccumulator, sizeof(float) * C * static_cast<size_t>(n));
        if constexpr (Warm) headRing.primeHistory();
        head(n);
        if constexpr (!Warm) headRing.advance(n);
    }

    void setWeights(const float*& cursor) {
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < In; ++i) *rechannel.at(o, i) = *cursor++;
        std::apply([&cursor](auto&... layer) { (layer.setWeights(cursor), ...); }, layers);
        for (int h = 0; h < H; ++h)
            for (int c = 0; c < C; ++c)
                for (int k = 0; k < HK; ++k) *headRechannel[k].at(h, c) = *cursor++;
        if constexpr (HeadBias)
            for (int h = 0; h < H; ++h) headBias[h] = *cursor++;
        if constexpr (H == 1)
            for (int k = 0; k < HK; ++k)
                for (int c = 0; c < C; ++c) headTaps[k * C + c] = *headRechannel[k].constAt(0, c);
    }

private:
    template <size_t I, bool Warm>
    void runLayer(const float* condition, float* headAccumulator, int64_t n) noexcept {
        auto& layer = std::get<I>(layers);
        if constexpr (Warm) layer.conv.ring.primeHistory();
        float* out;
        if constexpr (I + 1 < kLayers) {
            out = std::get<I + 1>(layers).conv.ring.current();
        } else {
            out = layerOutputs.data();
        }
        const bool withOutput = Warm || !(HeadOnlyLast && I + 1 == kLayers);
        layer.process(condition, headAccumulator, out, n, withOutput);
        if constexpr (!Warm) layer.conv.ring.advance(n);
        if constexpr (I + 1 < kLayers) runLayer<I + 1, Warm>(condition, headAccumulator, n);
    }

    // out[j] = bias + sum over taps, oldest first, of W_t ring[p + j - (HK-1-t)].
    void head(int64_t n) noexcept {
        const float* x = headRing.current();
        float* out = headOutputs.data();
#if defined(VAZEVA_FIXED_WAVENET_AVX2)
        if constexpr (HK == 1) {
            fixed_simd::ProductTerms terms;
            if constexpr (HeadBias) terms.bias = headBias;
            fixed_simd::productRun<C, H, 1>(headRechannel[0].constData(), 0, x, 0, terms, out, n);
            return;
        } else if constexpr (H == 1 && (HK * C) % 8 == 0) {
            fixed_simd::dotRun<HK * C, C>(headTaps, x - (HK - 1) * C, HeadBias ? headBias[0] : 0.0f, out, n);
            return;
        }
#endif
        for (int64_t j = 0; j < n; ++j) {
            float acc[H];
            for (int h = 0; h < H; ++h) acc[h] = 0.0f;
            for (int t = 0; t < HK; ++t) {
                const float* frame = x + (j - (HK - 1 - t)) * C;
                const float* w = headRechannel[t].constData();
                for (int c = 0; c < C; ++c)
                    for (int h = 0; h < H; ++h) acc[h] += w[c * H + h] * frame[c];
            }
            for (int h = 0; h < H; ++h) out[j * H + h] = HeadBias ? acc[h] + headBias[h] : acc[h];
        }
    }
};

struct NoLayerArray {};

// The network: one array (A2) or two chained arrays (A1), the input block and the head accumulator.
template <typename Array1, typename Array2 = NoLayerArray>
struct WaveNetModelT {
    static constexpr bool kTwoArrays = !std::is_same_v<Array2, NoLayerArray>;
    static constexpr int32_t kReceptiveField = [] {
        if constexpr (kTwoArrays) {
            return Array1::receptiveField + Array2::receptiveField;
        } else {
            return Array1::receptiveField;
        }
    }();
    static constexpr int64_t kWeights = [] {
        if constexpr (kTwoArrays) {
            return Array1::kWeights + Array2::kWeights + 1;
        } else {
            return Array1::kWeights + 1;
        }
    }();

    int32_t receptiveField;
    Array1 array1;
    [[no_unique_address]] Array2 array2;
    ChannelBuffer<float, 1, 64> inputBuffer;
    ChannelBuffer<float, Array1::kChannels, 64> headAccumulator;
    float headScale;

    // Clears and staggers every ring; the scratch blocks start zeroed.
    void build() {
        receptiveField = kReceptiveField;
        int32_t k = 0;
        array1.startRings(k);
        if constexpr (kTwoArrays) array2.startRings(k);
    }

    void processChunk(const float* input, float* output, int64_t n) noexcept {
        std::memcpy(inputBuffer.data(), input, sizeof(float) * static_cast<size_t>(n));
        runChunk<false>(n);
        const float* head = lastHead();
        for (int64_t i = 0; i < n; ++i) output[i] = head[i] * headScale;
    }

    // One silent frame with every history primed: the steady state for silence. Moves no ring.
    void warmUp() noexcept {
        inputBuffer.values[0] = 0.0f;
        runChunk<true>(1);
    }

    void setWeights(const float*& cursor) {
        array1.setWeights(cursor);
        if constexpr (kTwoArrays) array2.setWeights(cursor);
        headScale = *cursor++;
    }

    const float* lastHead() const {
        if constexpr (kTwoArrays) {
            return array2.headOutputs.constData();
        } else {
            return array1.headOutputs.constData();
        }
    }

private:
    template <bool Warm>
    void runChunk(int64_t n) noexcept {
        headAccumulator.clear();
        array1.template step<Warm>(inputBuffer.constData(), inputBuffer.constData(), headAccumulator.data(), n);
        if constexpr (kTwoArrays) {
            array2.template step<Warm>(array1.layerOutputs.constData(), inputBuffer.constData(),
                                       array1.headOutputs.data(), n);
        }
    }
};

// What every fixed-size model answers about itself.
class FixedWaveNetModel : public InternalModel {
public:
    explicit FixedWaveNetModel(ModelImplementation implementation) : implementation_(implementation) {}
    ModelImplementation implementation() const { return implementation_; }

private:
    ModelImplementation implementation_;
};

// The NeuralModel over one fixed-size network. The network is one aligned allocation per load.
template <typename Net>
class InternalWaveNetModelT final : public FixedWaveNetModel {
public:
    explicit InternalWaveNetModelT(ModelImplementation implementation) : FixedWaveNetModel(implementation) {}
    ~InternalWaveNetModelT() override = default;

    bool isFixedSize() const override { return true; }
    int32_t warmUpSampleCount() const override { return network_ ? network_->receptiveField : Net::kReceptiveField; }
    // [audio thread] Any length; chunks of at most 64 frames. Allocates nothing.
    void process(const float* input, float* output, size_t frames) override {
        if (!network_) return;
        for (size_t index = 0; index < frames;) {
            const size_t n = frames - index < 64 ? frames - index : 64;
            network_->processChunk(input + index, output + index, static_cast<int64_t>(n));
            index += n;
        }
    }
    // [control thread]
    void warmUp() override {
        if (network_) network_->warmUp();
    }
    bool loadKerasJson(const Json&) override { return false; }
    // [control thread] Builds a fresh network, then fills it from "weights". Raises the JSON
    // library's errors and a runtime error for a wrong weight count.
    bool loadNamConfig(const Json& file) override;

    static constexpr int64_t expectedWeightCount() { return Net::kWeights; }
    const Net* network() const { return network_.get(); }

private:
    struct Release {
        void operator()(Net* net) const {
            net->~Net();
            ::operator delete(net, std::align_val_t{kFixedNetworkAlignment});
        }
    };
    std::unique_ptr<Net, Release> network_;
};

// [control thread] A new fixed-size model without weights for one of the six compiled shapes;
// null for any other implementation.
std::unique_ptr<InternalModel> createFixedWaveNet(ModelImplementation implementation);

}  // namespace VazevaReviv
