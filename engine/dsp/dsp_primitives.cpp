/*
 * Computes second-order filter coefficients and applies tanh, cos, sin, 2^x and tan to float
 * arrays in place. When AVX2 and FMA are enabled at compile time, four floats at a time are
 * widened to double, reduced to a small interval, evaluated as a polynomial and narrowed back to
 * float; up to three leftover values take a scalar path. Other builds run the whole array through
 * the scalar path. The block functions keep no state between calls, accept unaligned pointers and
 * do nothing for n of zero or less.
 */
#include "dsp/dsp_primitives.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace tavrix {

// Works in locals until the final division by a0, so the early return for an unknown type leaves
// the old coefficients whole. sampleRate and q are divisors and must not be zero. Example: LowPass
// at f0 = fs/4 with q = 0.5 has c near 0 and alpha near 1, giving b = 0.25, 0.5, 0.25 and a1, a2
// near 0.
void Biquad::design(int type, float f0, float q, float gainDb) {
    const float fs = sampleRate;
    const float w0 = 6.2831855f * f0 / fs;
    const float c = std::cos(w0);
    const float s = std::sin(w0);
    // The divisor is 40 because A is the square root of the linear gain: Peak multiplies by A
    // above and divides by A below, reaching A squared at f0. For 12 dB A is about 1.995 and the
    // peak gain about 3.98.
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float alpha = s / (2.0f * q);
    float nb0, nb1, nb2, na0, na1, na2;
    switch (type) {
        case LowPass:
            nb0 = (1.0f - c) / 2.0f; nb1 = 1.0f - c; nb2 = (1.0f - c) / 2.0f;
            na0 = 1.0f + alpha; na1 = -2.0f * c; na2 = 1.0f - alpha;
            break;
        case HighPass:
            nb0 = (1.0f + c) / 2.0f; nb1 = -(1.0f + c); nb2 = (1.0f + c) / 2.0f;
            na0 = 1.0f + alpha; na1 = -2.0f * c; na2 = 1.0f - alpha;
            break;
        case Peak:
            nb0 = 1.0f + alpha * A; nb1 = -2.0f * c; nb2 = 1.0f - alpha * A;
            na0 = 1.0f + alpha / A; na1 = -2.0f * c; na2 = 1.0f - alpha / A;
            break;
        case LowShelf: {
            // This is 2 sqrt(A) alpha with q fixed at 1/sqrt(2), so the q argument does not affect
            // a shelf.
            const float beta = 2.0f * std::sqrt(A) * (s / 2.0f) * std::sqrt(2.0f);
            nb0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta);
            nb1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c);
            nb2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta);
            na0 = (A + 1.0f) + (A - 1.0f) * c + beta;
            na1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c);
            na2 = (A + 1.0f) + (A - 1.0f) * c - beta;
            break;
        }
        case HighShelf: {
            // Same fixed slope as LowShelf. The formulas are LowShelf's with c, b1 and a1 negated,
            // which mirrors the response in frequency; a change to one shelf needs its mirror
            // here.
            const float beta = 2.0f * std::sqrt(A) * (s / 2.0f) * std::sqrt(2.0f);
            nb0 = A * ((A + 1.0f) + (A - 1.0f) * c + beta);
            nb1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c);
            nb2 = A * ((A + 1.0f) + (A - 1.0f) * c - beta);
            na0 = (A + 1.0f) - (A - 1.0f) * c + beta;
            na1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c);
            na2 = (A + 1.0f) - (A - 1.0f) * c - beta;
            break;
        }
        default:
            return;
    }
    // process has no a0 term, so all five coefficients must be divided by it.
    b0 = nb0 / na0;
    b1 = nb1 / na0;
    b2 = nb2 / na0;
    a1 = na1 / na0;
    a2 = na2 / na0;
}

namespace {

// tanh through one double-precision exponential; +-1 beyond 20, NaN stays NaN.
float tanhThroughExp(float x) {
    if (std::fabs(x) > 20.0f) return std::copysign(1.0f, x);
    // Double precision covers the cancellation in e - 1: at x = 0.001 the difference is about
    // 0.002 and loses some nine bits, still leaving far more than a float holds.
    const double e = std::exp(2.0 * static_cast<double>(x));
    return static_cast<float>((e - 1.0) / (e + 1.0));
}

}  // namespace

#if defined(__AVX2__) && defined(__FMA__)
namespace {

// exp(t) of four doubles with |t| <= 40: t = n ln 2 + r with |r| <= ln 2 / 2, the Taylor series of
// exp(r) to the 13th term (relative error near 1e-16), scaled by 2^n through the exponent bits.
inline __m256d exp4(__m256d t) {
    // Rounding to nearest, not down, is what keeps r within half of ln 2. For t = 10 the product
    // is 14.43, so n = 14 and r is about 0.296.
    const __m256d n = _mm256_round_pd(_mm256_mul_pd(t, _mm256_set1_pd(1.4426950408889634)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 is subtracted as a leading part and a small remainder; one rounded constant would lose
    // low digits of r as n grows.
    __m256d r = _mm256_fnmadd_pd(n, _mm256_set1_pd(6.93147180369123816490e-01), t);
    r = _mm256_fnmadd_pd(n, _mm256_set1_pd(1.90821492927058770002e-10), r);
    __m256d p = _mm256_set1_pd(1.0 / 6227020800.0);
    const double inverseFactorials[] = {1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0,
                                        1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,     1.0 / 120.0,
                                        1.0 / 24.0,        1.0 / 6.0,        0.5,             1.0,
                                        1.0};
    // Horner's scheme, from the highest power down, so the order of the table matters.
    for (double f : inverseFactorials) p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(f));
    const __m128i ni = _mm256_cvtpd_epi32(n);
    // Builds 2^n by placing n + 1023 in the exponent field: n = 3 stores 1026, which reads as 8.0.
    // With |t| <= 40, n stays within 58 of zero, well inside the field.
    const __m256i bits = _mm256_slli_epi64(_mm256_add_epi64(_mm256_cvtepi32_epi64(ni), _mm256_set1_epi64x(1023)), 52);
    return _mm256_mul_pd(p, _mm256_castsi256_pd(bits));
}

// Needs |x| <= 20, since exp4 receives 2x; tanhBlock replaces larger lanes beforehand.
inline __m128 tanh4(__m128 x) {
    const __m256d e = exp4(_mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_cvtps_pd(x)));
    const __m256d one = _mm256_set1_pd(1.0);
    return _mm256_cvtpd_ps(_mm256_div_pd(_mm256_sub_pd(e, one), _mm256_add_pd(e, one)));
}

}  // namespace

void tanhBlock(float* values, int32_t n) {
    // -0.0f has only the sign bit set, so the same mask strips the sign for the magnitude and
    // extracts it for the saturated result.
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 limit = _mm_set1_ps(20.0f);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(values + i);
        const __m128 magnitude = _mm_andnot_ps(sign, x);
        // Beyond 20 the result is +-1; the clamped argument keeps the exponential in range.
        const __m128 big = _mm_cmpgt_ps(magnitude, limit);
        const __m128 t = tanh4(_mm_blendv_ps(x, _mm_setzero_ps(), big));
        const __m128 saturated = _mm_or_ps(_mm_and_ps(sign, x), _mm_set1_ps(1.0f));
        // Lanes marked big were computed from 0 and are overwritten here, so -35 yields -1. A NaN
        // compares as not big and comes through tanh4 as NaN.
        _mm_storeu_ps(values + i, _mm_blendv_ps(t, saturated, big));
    }
    for (; i < n; ++i) values[i] = tanhThroughExp(values[i]);
}
namespace {

// Horner sums of the sine and cosine series of r, |r| <= pi/4, to below 1e-17.
inline void sinCos4(__m256d r, __m256d& sine, __m256d& cosine) {
    const __m256d r2 = _mm256_mul_pd(r, r);
    const double sinTerms[] = {-1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0,
                               -1.0 / 5040.0,           1.0 / 120.0,        -1.0 / 6.0,         1.0};
    const double cosTerms[] = {-1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0, 1.0 / 40320.0,
                               -1.0 / 720.0,          1.0 / 24.0,        -0.5,              1.0};
    // Both series run in r squared from the highest term down; the sine gets its odd powers from
    // the final multiplication by r.
    __m256d s = _mm256_set1_pd(1.0 / 355687428096000.0);
    for (double t : sinTerms) s = _mm256_fmadd_pd(s, r2, _mm256_set1_pd(t));
    __m256d c = _mm256_set1_pd(1.0 / 20922789888000.0);
    for (double t : cosTerms) c = _mm256_fmadd_pd(c, r2, _mm256_set1_pd(t));
    sine = _mm256_mul_pd(s, r);
    cosine = c;
}

// x = k pi/2 + r with |r| <= pi/4 (for |x| up to about 1e6); the quadrant k mod 4 as masks.
inline __m256d reduceQuarterTurns(__m256d x, __m256d& odd, __m256d& negateCos) {
    const __m256d k = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(0.63661977236758134308)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // pi/2 is also subtracted in two parts, to preserve the digits of r when x lies near a
    // multiple of it.
    __m256d r = _mm256_fnmadd_pd(k, _mm256_set1_pd(1.57079632679489655800e+00), x);
    r = _mm256_fnmadd_pd(k, _mm256_set1_pd(6.12323399573676603587e-17), r);
    const __m256i q = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k));
    // Masking the two's complement integer gives the right quadrant for negative k too: -1 acts as
    // 3.
    odd = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(q, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(1)));
    // cos(x) is -cos(r) or -sin(r) in quadrants 1 and 2: (k + 1) & 2.
    const __m256i q1 = _mm256_and_si256(_mm256_add_epi64(q, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(2));
    negateCos = _mm256_castsi256_pd(_mm256_cmpeq_epi64(q1, _mm256_set1_epi64x(2)));
    return r;
}

inline __m128 cos4(__m128 x) {
    __m256d odd, negate;
    const __m256d r = reduceQuarterTurns(_mm256_cvtps_pd(x), odd, negate);
    __m256d s, c;
    sinCos4(r, s, c);
    // Example: x = 2 gives k = 1 and r = 0.429, so the sine is picked and then negated: -0.416.
    const __m256d v = _mm256_blendv_pd(c, s, odd);
    return _mm256_cvtpd_ps(_mm256_blendv_pd(v, _mm256_sub_pd(_mm256_setzero_pd(), v), negate));
}

inline __m128 sin4(__m128 x) {
    __m256d odd, negateCos;
    const __m256d r = reduceQuarterTurns(_mm256_cvtps_pd(x), odd, negateCos);
    __m256d s, c;
    sinCos4(r, s, c);
    // sin(x) is cos(r) in odd quadrants and negated in quadrants 2 and 3: k & 2.
    const __m256d v = _mm256_blendv_pd(s, c, odd);
    // reduceQuarterTurns returns only the cosine's sign mask, so k is derived again. The factor
    // and rounding must match those used there, or the sign would belong to another quadrant. For
    // x = 4, k = 3 and r = -0.712, giving -cos(r) = -0.757.
    const __m256d k = _mm256_round_pd(_mm256_mul_pd(_mm256_cvtps_pd(x), _mm256_set1_pd(0.63661977236758134308)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256i q = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k));
    const __m256d negate =
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(q, _mm256_set1_epi64x(2)), _mm256_set1_epi64x(2)));
    return _mm256_cvtpd_ps(_mm256_blendv_pd(v, _mm256_sub_pd(_mm256_setzero_pd(), v), negate));
}

inline __m128 tan4(__m128 x) {
    __m256d odd, negate;
    const __m256d r = reduceQuarterTurns(_mm256_cvtps_pd(x), odd, negate);
    __m256d s, c;
    sinCos4(r, s, c);
    // tan(r) in even quadrants, -cot(r) in odd ones.
    const __m256d even = _mm256_div_pd(s, c);
    // Both quotients are computed for all lanes. At x = 0 this one divides by zero, but k is even
    // and the blend discards it.
    const __m256d other = _mm256_div_pd(_mm256_sub_pd(_mm256_setzero_pd(), c), s);
    return _mm256_cvtpd_ps(_mm256_blendv_pd(even, other, odd));
}

inline __m128 exp2Four(__m128 x) {
    const __m256d e = _mm256_cvtps_pd(x);
    const __m256d n = _mm256_round_pd(e, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // Splits 2^x into 2^n and e^t with |t| at most ln 2 / 2. For x = 3.3, n = 3 and t is about
    // 0.208, so the result is 8 times 1.231, or 9.85.
    const __m256d t = _mm256_mul_pd(_mm256_sub_pd(e, n), _mm256_set1_pd(0.69314718055994530942));
    __m256d p = _mm256_set1_pd(1.0 / 6227020800.0);
    const double terms[] = {1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0,
                            1.0 / 5040.0,      1.0 / 720.0,      1.0 / 120.0,     1.0 / 24.0,     1.0 / 6.0,
                            0.5,               1.0,              1.0};
    for (double f : terms) p = _mm256_fmadd_pd(p, t, _mm256_set1_pd(f));
    // Keeps n + 1023 inside the exponent field. A finite x far out of range still ends properly:
    // 2000 becomes 2^1000, which narrows to infinity, and -2000 narrows to 0.
    const __m256d clamped = _mm256_min_pd(_mm256_max_pd(n, _mm256_set1_pd(-1000.0)), _mm256_set1_pd(1000.0));
    const __m256i bits = _mm256_slli_epi64(
        _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(clamped)), _mm256_set1_epi64x(1023)), 52);
    return _mm256_cvtpd_ps(_mm256_mul_pd(p, _mm256_castsi256_pd(bits)));
}

// Four and One must compute the same function, because both write into one array: with n = 10,
// indices 0 to 7 go through Four and 8 and 9 through One. The last float place may therefore
// depend on a value's index.
template <__m128 (*Four)(__m128), float (*One)(float)>
void applyBlock(float* values, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(values + i, Four(_mm_loadu_ps(values + i)));
    for (; i < n; ++i) values[i] = One(values[i]);
}

// The overloaded library functions are wrapped so that each template argument names a single float
// function.
float cosOne(float x) { return std::cos(x); }
float sinOne(float x) { return std::sin(x); }
float exp2One(float x) { return std::exp2(x); }
float tanOne(float x) { return std::tan(x); }

}  // namespace

void cosBlock(float* values, int32_t n) { applyBlock<cos4, cosOne>(values, n); }
void sinBlock(float* values, int32_t n) { applyBlock<sin4, sinOne>(values, n); }
void exp2Block(float* values, int32_t n) { applyBlock<exp2Four, exp2One>(values, n); }
void tanBlock(float* values, int32_t n) { applyBlock<tan4, tanOne>(values, n); }
#else
void cosBlock(float* values, int32_t n) {
    for (int32_t i = 0; i < n; ++i) values[i] = std::cos(values[i]);
}
void sinBlock(float* values, int32_t n) {
    for (int32_t i = 0; i < n; ++i) values[i] = std::sin(values[i]);
}
void exp2Block(float* values, int32_t n) {
    for (int32_t i = 0; i < n; ++i) values[i] = std::exp2(values[i]);
}
void tanBlock(float* values, int32_t n) {
    for (int32_t i = 0; i < n; ++i) values[i] = std::tan(values[i]);
}
// Uses the same scalar function as the leftover values of the AVX2 version, which is why
// tanhThroughExp is defined outside the conditional block.
void tanhBlock(float* values, int32_t n) {
    for (int32_t i = 0; i < n; ++i) values[i] = tanhThroughExp(values[i]);
}
#endif

}  // namespace tavrix
