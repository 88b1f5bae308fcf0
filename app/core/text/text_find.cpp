#include "core/text/text_find.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrix {

namespace {

template <typename Unit>
qsizetype findUnits(const Unit* t, qsizetype n, const Unit* p, qsizetype m, qsizetype from) {
    if (from < 0) from = 0;
    if (m == 0) return from <= n ? from : -1;
    if (m > n || from > n - m) return -1;
    const qsizetype last = n - m;  // the last place the needle can start
    // Compared here rather than by memcmp: a call in the loop below made it keep its comparands
    // in memory instead of registers, which halved its pace.
    const auto here = [&](qsizetype at) {
        for (qsizetype k = 1; k < m; ++k) {
            if (t[at + k] != p[k]) return false;
        }
        return t[at] == p[0];
    };
    qsizetype at = from;
#if defined(__SSE2__)
    // Sixteen bytes at once: the places where the needle's first and last units both stand are the
    // only ones worth comparing in full.
    constexpr qsizetype kPlaces = 16 / sizeof(Unit);
    const auto same = [](__m128i a, __m128i b) {
        if constexpr (sizeof(Unit) == 1) return _mm_cmpeq_epi8(a, b);
        else return _mm_cmpeq_epi16(a, b);
    };
    const auto spread = [](Unit unit) {
        if constexpr (sizeof(Unit) == 1) return _mm_set1_epi8(static_cast<char>(unit));
        else return _mm_set1_epi16(static_cast<short>(unit));
    };
    const __m128i first = spread(p[0]);
    const __m128i lastUnit = spread(p[m - 1]);
    for (; at + kPlaces - 1 <= last; at += kPlaces) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at + m - 1));
        const __m128i both = _mm_and_si128(same(starts, first), same(ends, lastUnit));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(both));
        while (mask != 0) {
            const qsizetype candidate = at + __builtin_ctz(mask) / static_cast<int>(sizeof(Unit));
            if (here(candidate)) return candidate;
            for (std::size_t bit = 0; bit < sizeof(Unit); ++bit) mask &= mask - 1;  // the bits of one place
        }
    }
#endif
    for (; at <= last; ++at) {
        if (t[at] == p[0] && here(at)) return at;
    }
    return -1;
}

}  // namespace

qsizetype textFind(QStringView text, QStringView needle, qsizetype from) {
    return findUnits(text.utf16(), text.size(), needle.utf16(), needle.size(), from);
}

qsizetype textFind(QLatin1StringView text, QLatin1StringView needle, qsizetype from) {
    return findUnits(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     reinterpret_cast<const unsigned char*>(needle.data()), needle.size(), from);
}

}  // namespace tavrix
