#include "core/text/text_find.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrix {

qsizetype textFind(QStringView text, QStringView needle, qsizetype from) {
    const qsizetype n = text.size();
    const qsizetype m = needle.size();
    if (from < 0) from = 0;
    if (m == 0) return from <= n ? from : -1;
    if (m > n || from > n - m) return -1;
    const char16_t* t = text.utf16();
    const char16_t* p = needle.utf16();
    const qsizetype last = n - m;  // the last place the needle can start
    const auto here = [&](qsizetype at) {
        return std::memcmp(t + at, p, static_cast<std::size_t>(m) * sizeof(char16_t)) == 0;
    };
    qsizetype at = from;
#if defined(__SSE2__)
    // Eight places at once: those where the needle's first and last units both stand are the
    // only ones worth comparing in full.
    const __m128i first = _mm_set1_epi16(static_cast<short>(p[0]));
    const __m128i lastUnit = _mm_set1_epi16(static_cast<short>(p[m - 1]));
    for (; at + 7 <= last; at += 8) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at + m - 1));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(starts, first), _mm_cmpeq_epi16(ends, lastUnit))));
        while (mask != 0) {
            const qsizetype candidate = at + __builtin_ctz(mask) / 2;
            if (here(candidate)) return candidate;
            mask &= mask - 1;  // the two bits of one place
            mask &= mask - 1;
        }
    }
#endif
    for (; at <= last; ++at) {
        if (t[at] == p[0] && here(at)) return at;
    }
    return -1;
}

}  // namespace tavrix
