#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__AVX2__) && defined(__FMA__)
#define VAZEVA_FIXED_WAVENET_AVX2 1
#include <immintrin.h>
#endif

#include "neural/models/fast_math.h"

// Register kernels of the fixed-size WaveNets (AVX2 with fused multiply-add). A frame's channels
// sit in one or two vector registers and a group of frames is summed side by side, so each weight
// column is loaded once per group and every input value is broadcast straight from memory. Every
// output value takes its terms in the same order whatever group or chunk its frame falls in, so
// different chunkings of one signal give identical results.
#if defined(VAZEVA_FIXED_WAVENET_AVX2)
namespace VazevaReviv::fixed_simd {

template <int W>
struct Reg;

template <>
struct Reg<8> {
    using T = __m256;
    static T zero() { return _mm256_setzero_ps(); }
    static T broadcast(const float* p) { return _mm256_broadcast_ss(p); }
    static T fma(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
    static T add(T a, T b) { return _mm256_add_ps(a, b); }
    // The first V values at p (V = 8 or 6); the other lanes are zero.
    template <int V>
    static T load(const float* p) {
        if constexpr (V == 8) {
            return _mm256_loadu_ps(p);
        } else {
            static_assert(V == 6);
            const __m128 high = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p + 4));
            return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), high, 1);
        }
    }
    // Writes exactly the first V values.
    template <int V>
    static void store(float* p, T v) {
        if constexpr (V == 8) {
            _mm256_storeu_ps(p, v);
        } else {
            static_assert(V == 6);
            _mm_storeu_ps(p, _mm256_castps256_ps128(v));
            _mm_storel_pi(reinterpret_cast<__m64*>(p + 4), _mm256_extractf128_ps(v, 1));
        }
    }
};

template <>
struct Reg<4> {
    using T = __m128;
    static T zero() { return _mm_setzero_ps(); }
    static T broadcast(const float* p) { return _mm_broadcast_ss(p); }
    static T fma(T a, T b, T c) { return _mm_fmadd_ps(a, b, c); }
    static T add(T a, T b) { return _mm_add_ps(a, b); }
    template <int V>
    static T load(const float* p) {
        if constexpr (V == 4) {
            return _mm_loadu_ps(p);
        } else if constexpr (V == 3) {
            return _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)), _mm_load_ss(p + 2));
        } else if constexpr (V == 2) {
            return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
        } else {
            static_assert(V == 1);
            return _mm_load_ss(p);
        }
    }
    template <int V>
    static void store(float* p, T v) {
        if constexpr (V == 4) {
            _mm_storeu_ps(p, v);
        } else if constexpr (V == 3) {
            _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
            _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
        } else if constexpr (V == 2) {
            _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
        } else {
            static_assert(V == 1);
            _mm_store_ss(p, v);
        }
    }
};

// How the C values of a frame map onto registers: a first part of W0 lanes holding V0 values and,
// for 16 and 12 channels, a second part of W1 lanes right after it. F frames form one group.
template <int C>
struct FrameLayout;
template <>
struct FrameLayout<16> {
    static constexpr int W0 = 8, V0 = 8, W1 = 8, V1 = 8, F = 6;
};
template <>
struct FrameLayout<12> {
    static constexpr int W0 = 8, V0 = 8, W1 = 4, V1 = 4, F = 6;
};
template <>
struct FrameLayout<8> {
    static constexpr int W0 = 8, V0 = 8, W1 = 0, V1 = 0, F = 8;
};
template <>
struct FrameLayout<6> {
    static constexpr int W0 = 8, V0 = 6, W1 = 0, V1 = 0, F = 8;
};
template <>
struct FrameLayout<4> {
    static constexpr int W0 = 4, V0 = 4, W1 = 0, V1 = 0, F = 8;
};
template <>
struct FrameLayout<3> {
    static constexpr int W0 = 4, V0 = 3, W1 = 0, V1 = 0, F = 8;
};
template <>
struct FrameLayout<2> {
    static constexpr int W0 = 4, V0 = 2, W1 = 0, V1 = 0, F = 8;
};
template <>
struct FrameLayout<1> {
    static constexpr int W0 = 4, V0 = 1, W1 = 0, V1 = 0, F = 8;
};

// What a product adds to its start value besides its weighted inputs.
struct ProductTerms {
    const float* bias = nullptr;      // Out values, or none
    const float* mixin = nullptr;     // Out weights of the one condition channel, or none
    const float* condition = nullptr; // one value a frame
    const float* residual = nullptr;  // Out values a frame, or none
};

// out[g] = terms + sum over taps k < K and inputs i < In of W_k(:, i) x_k[g][i] for F frames. Tap k
// reads its frames from x + k * tapStride; its matrix is Out x In column by column at
// w + k * tapWeightStride. out never overlaps an input.
template <int In, int Out, int K, int F>
inline void productGroup(const float* w, size_t tapWeightStride, const float* x, int64_t tapStride,
                         const ProductTerms& terms, float* out) noexcept {
    using L = FrameLayout<Out>;
    using R0 = Reg<L::W0>;
    using R1 = Reg<(L::W1 > 0 ? L::W1 : 4)>;
    constexpr bool two = L::W1 > 0;
    typename R0::T a0[F];
    typename R1::T a1[F];
    {
        const typename R0::T b0 = terms.bias ? R0::template load<L::V0>(terms.bias) : R0::zero();
        typename R1::T b1 = R1::zero();
        if constexpr (two) b1 = terms.bias ? R1::template load<L::V1>(terms.bias + L::W0) : R1::zero();
        for (int g = 0; g < F; ++g) {
            a0[g] = b0;
            if constexpr (two) a1[g] = b1;
        }
    }
    if (terms.mixin) {
        const typename R0::T m0 = R0::template load<L::V0>(terms.mixin);
        for (int g = 0; g < F; ++g) a0[g] = R0::fma(m0, R0::broadcast(terms.condition + g), a0[g]);
        if constexpr (two) {
            const typename R1::T m1 = R1::template load<L::V1>(terms.mixin + L::W0);
            for (int g = 0; g < F; ++g) a1[g] = R1::fma(m1, R1::broadcast(terms.condition + g), a1[g]);
        }
    }
    if (terms.residual) {
        for (int g = 0; g < F; ++g) {
            a0[g] = R0::add(a0[g], R0::template load<L::V0>(terms.residual + g * Out));
            if constexpr (two) a1[g] = R1::add(a1[g], R1::template load<L::V1>(terms.residual + g * Out + L::W0));
        }
    }
    for (int k = 0; k < K; ++k) {
        const float* src = x + k * tapStride;
        const float* wk = w + k * tapWeightStride;
        for (int i = 0; i < In; ++i) {
            const float* column = wk + i * Out;
            const typename R0::T w0 = R0::template load<L::V0>(column);
            if constexpr (two) {
                const typename R1::T w1 = R1::template load<L::V1>(column + L::W0);
                for (int g = 0; g < F; ++g) {
                    const float* v = src + g * In + i;
                    a0[g] = R0::fma(w0, R0::broadcast(v), a0[g]);
                    a1[g] = R1::fma(w1, R1::broadcast(v), a1[g]);
                }
            } else {
                for (int g = 0; g < F; ++g) a0[g] = R0::fma(w0, R0::broadcast(src + g * In + i), a0[g]);
            }
        }
    }
    for (int g = 0; g < F; ++g) {
        R0::template store<L::V0>(out + g * Out, a0[g]);
        if constexpr (two) R1::template store<L::V1>(out + g * Out + L::W0, a1[g]);
    }
}

// productGroup over n frames: whole groups, then groups of 4, 2 and 1 for the rest.
template <int In, int Out, int K>
inline void productRun(const float* w, size_t tapWeightStride, const float* x, int64_t tapStride, ProductTerms terms,
                       float* out, int64_t n) noexcept {
    constexpr int F = FrameLayout<Out>::F;
    auto step = [&](auto frames) {
        constexpr int G = decltype(frames)::value;
        productGroup<In, Out, K, G>(w, tapWeightStride, x, tapStride, terms, out);
        x += G * In;
        out += G * Out;
        if (terms.condition) terms.condition += G;
        if (terms.residual) terms.residual += G * Out;
    };
    int64_t f = 0;
    for (; f + F <= n; f += F) step(std::integral_constant<int, F>{});
    if constexpr (F > 4) {
        if (n - f >= 4) {
            step(std::integral_constant<int, 4>{});
            f += 4;
        }
    }
    if (n - f >= 2) {
        step(std::integral_constant<int, 2>{});
        f += 2;
    }
    if (n - f >= 1) step(std::integral_constant<int, 1>{});
}

// out[j] = bias + sum of the L weights times the L values from x + j * Stride, for n frames: a head
// whose taps read consecutive frames forms one dot product per frame.
template <int L, int Stride>
inline void dotRun(const float* w, const float* x, float bias, float* out, int64_t n) noexcept {
    static_assert(L % 8 == 0);
    for (int64_t j = 0; j < n; ++j) {
        const float* v = x + j * Stride;
        __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
        int i = 0;
        for (; i + 16 <= L; i += 16) {
            s0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(v + i), s0);
            s1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 8), _mm256_loadu_ps(v + i + 8), s1);
        }
        if constexpr (L % 16 != 0) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(v + i), s0);
        const __m256 s = _mm256_add_ps(s0, s1);
        __m128 q = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
        q = _mm_add_ps(q, _mm_movehl_ps(q, q));
        q = _mm_add_ss(q, _mm_movehdup_ps(q));
        out[j] = _mm_cvtss_f32(q) + bias;
    }
}

// Three channels over eight frames, the channels apart: channel c of frame g is lane g of vector c.
// Three loads, two blends and one permutation per channel.
inline void splitThree(const float* p, __m256 (&c)[3]) {
    const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8), d = _mm256_loadu_ps(p + 16);
    const __m256 t0 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), d, 0x24);
    const __m256 t1 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), d, 0x49);
    const __m256 t2 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), d, 0x92);
    c[0] = _mm256_permutevar8x32_ps(t0, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    c[1] = _mm256_permutevar8x32_ps(t1, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    c[2] = _mm256_permutevar8x32_ps(t2, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
}

// The inverse of splitThree: the 24 values of eight frames back side by side.
inline void joinThree(const __m256 (&c)[3], __m256 (&v)[3]) {
    const __m256 t0 = _mm256_permutevar8x32_ps(c[0], _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    const __m256 t1 = _mm256_permutevar8x32_ps(c[1], _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
    const __m256 t2 = _mm256_permutevar8x32_ps(c[2], _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    v[0] = _mm256_blend_ps(_mm256_blend_ps(t0, t1, 0x92), t2, 0x24);
    v[1] = _mm256_blend_ps(_mm256_blend_ps(t0, t1, 0x24), t2, 0x49);
    v[2] = _mm256_blend_ps(_mm256_blend_ps(t0, t1, 0x49), t2, 0x92);
}

inline __m256 fastTanh8(__m256 x);
inline __m256 leakyRelu8(__m256 x);

// One three-channel layer step over eight frames with each channel's eight frames in one vector:
// every weight is broadcast once per group and every input load serves eight frames. Each value
// takes the same operations in the same order as in the frame-wise kernels, so the results are
// identical. x: the first of the eight current frames in the ring; out null: head-only.
template <int K, bool Tanh>
inline void layerThree8(const float* taps, size_t tapWeightStride, const float* bias, const float* mixin,
                        const float* w1, const float* b1, const float* x, int64_t tapStride, const float* condition,
                        float* head, float* out) noexcept {
    __m256 acc[3];
    const __m256 u = _mm256_loadu_ps(condition);
    for (int o = 0; o < 3; ++o) acc[o] = _mm256_fmadd_ps(_mm256_broadcast_ss(mixin + o), u, _mm256_broadcast_ss(bias + o));
    __m256 xs[3];
    for (int k = 0; k < K; ++k) {
        splitThree(x - (K - 1 - k) * tapStride, xs);
        const float* w = taps + k * tapWeightStride;
        for (int i = 0; i < 3; ++i)
            for (int o = 0; o < 3; ++o) acc[o] = _mm256_fmadd_ps(_mm256_broadcast_ss(w + i * 3 + o), xs[i], acc[o]);
    }
    for (int o = 0; o < 3; ++o) acc[o] = Tanh ? fastTanh8(acc[o]) : leakyRelu8(acc[o]);
    __m256 flat[3];
    joinThree(acc, flat);
    for (int v = 0; v < 3; ++v) _mm256_storeu_ps(head + 8 * v, _mm256_add_ps(_mm256_loadu_ps(head + 8 * v), flat[v]));
    if (!out) return;
    // xs holds the current frames (the last tap): the residual.
    __m256 y[3];
    for (int o = 0; o < 3; ++o) y[o] = _mm256_add_ps(_mm256_broadcast_ss(b1 + o), xs[o]);
    for (int i = 0; i < 3; ++i)
        for (int o = 0; o < 3; ++o) y[o] = _mm256_fmadd_ps(_mm256_broadcast_ss(w1 + i * 3 + o), acc[i], y[o]);
    joinThree(y, flat);
    for (int v = 0; v < 3; ++v) _mm256_storeu_ps(out + 8 * v, flat[v]);
}

// fastTanh of eight values: the scalar formula's operations in its order, no contraction.
inline __m256 fastTanh8(__m256 x) {
    const __m256 a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    const __m256 x2 = _mm256_mul_ps(x, x);
    const __m256 num = _mm256_mul_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.82122666f), a), _mm256_set1_ps(0.89322984f)), x2),
                      _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(2.4555075f), a), _mm256_set1_ps(2.4555075f))),
        x);
    const __m256 inner = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.8146427f), x), a), x);
    const __m256 den = _mm256_add_ps(
        _mm256_mul_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), inner), _mm256_add_ps(x2, _mm256_set1_ps(2.4450665f))),
        _mm256_set1_ps(2.4450665f));
    return _mm256_div_ps(num, den);
}

// x when 0 < x, else 0.01 x (NaN and both zeros take the product).
inline __m256 leakyRelu8(__m256 x) {
    const __m256 scaled = _mm256_mul_ps(_mm256_set1_ps(0.01f), x);
    return _mm256_blendv_ps(scaled, x, _mm256_cmp_ps(_mm256_setzero_ps(), x, _CMP_LT_OQ));
}

}  // namespace VazevaReviv::fixed_simd
#endif
