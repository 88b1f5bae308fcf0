/*
 * Converts between the device's sample layouts and floats, picking a branch from the bit width and
 * the format tag. The capture side keeps the interleaving, while the render side interleaves
 * separate channel arrays and measures the level of what it stores in the same pass. Layouts
 * without a branch become silence in both directions. No state is kept between calls.
 */
#include "platform/windows/sample_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrix::dsp::platform::windows {

bool isFloatFormat(const WAVEFORMATEX* f) {
    if (!f) return false;
    if (f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
    // cbSize counts the bytes that follow the basic header. The extensible fields take 22, so a
    // shorter block must not be read as one.
    if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22) {
        const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
        GUID sub;
        // Copied bytewise because the packed format block need not be aligned for a GUID.
        std::memcpy(&sub, &x->SubFormat, sizeof sub);
        return IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) != 0;
    }
    return false;
}

const char* formatName(const WAVEFORMATEX* f) { return isFloatFormat(f) ? "float" : "pcm"; }

namespace {

bool isIntegerPcm(const WAVEFORMATEX* f) {
    if (f->wFormatTag == WAVE_FORMAT_PCM) return true;
    if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22) {
        const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
        GUID sub;
        std::memcpy(&sub, &x->SubFormat, sizeof sub);
        return IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_PCM) != 0;
    }
    return false;
}

}  // namespace

void convertCaptureToFloat(const BYTE* src, float* dst, uint32_t frames, const WAVEFORMATEX* f) {
    if (!f || !dst) return;
    const size_t n = static_cast<size_t>(frames) * f->nChannels;
    const unsigned bits = f->wBitsPerSample;
    // No source still yields a full block of silence, so the caller's buffer holds no stale
    // samples.
    if (!src) {
        std::fill(dst, dst + n, 0.0f);
        return;
    }
    if (bits == 32 && isFloatFormat(f)) {
        std::memcpy(dst, src, n * sizeof(float));
    } else if (bits == 32) {
        for (size_t i = 0; i < n; ++i) {
            int32_t v;
            std::memcpy(&v, src + i * 4, 4);
            // Scaled in double because a float cannot hold all 32 bits; -2147483648 gives exactly
            // -1.0.
            dst[i] = static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
        }
    } else if (bits == 24) {
        for (size_t i = 0; i < n; ++i) {
            const BYTE* p = src + i * 3;
            int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                             (static_cast<uint32_t>(p[2]) << 16));
            // Extends the sign of bit 23: bytes FF FF FF read as 16777215, and subtracting
            // 16777216 gives -1.
            if (v & 0x800000) v -= 0x1000000;
            dst[i] = static_cast<float>(v) * (1.0f / 8388608.0f);
        }
    } else if (bits == 16) {
        for (size_t i = 0; i < n; ++i) {
            int16_t v;
            std::memcpy(&v, src + i * 2, 2);
            dst[i] = static_cast<float>(v) * (1.0f / 32768.0f);
        }
    } else {
        std::fill(dst, dst + n, 0.0f);
    }
}

void writeRenderSamples(BYTE* dst, const float* const* channels, int32_t count, uint32_t frames, const WAVEFORMATEX* f,
                        double* rms, double* peak) {
    // Zeroed before the early return, so the caller gets defined levels even when nothing is
    // written.
    if (rms) *rms = 0.0;
    if (peak) *peak = 0.0;
    if (!f || !dst) return;
    const uint32_t devChannels = f->nChannels;
    const unsigned bits = f->wBitsPerSample;
    double sumSq = 0.0, pk = 0.0;
    auto source = [&](uint32_t j, uint32_t i) -> float {
        if (count < 1) return 0.0f;
        const float v = channels[std::min<int32_t>(static_cast<int32_t>(j), count - 1)][i];
        // NaN passes a clamp unchanged, and converting it to an integer is undefined.
        if (std::isnan(v)) return 0.0f;
        return std::clamp(v, -1.0f, 1.0f);
    };
    if (bits == 32 && isFloatFormat(f)) {
        for (uint32_t i = 0; i < frames; ++i) {
            for (uint32_t j = 0; j < devChannels; ++j) {
                const float v = source(j, i);
                std::memcpy(dst + (static_cast<size_t>(i) * devChannels + j) * 4, &v, 4);
                sumSq += static_cast<double>(v) * v;
                pk = std::max(pk, static_cast<double>(std::fabs(v)));
            }
        }
    } else if (bits == 16 && isIntegerPcm(f)) {
        for (uint32_t i = 0; i < frames; ++i) {
            for (uint32_t j = 0; j < devChannels; ++j) {
                const int16_t s = static_cast<int16_t>(source(j, i) * 32767.0f);
                std::memcpy(dst + (static_cast<size_t>(i) * devChannels + j) * 2, &s, 2);
                // Measured from the stored integer at the scale capture uses, so a full-scale
                // 32767 reads as 0.99997, not 1.0.
                const double back = s * (1.0 / 32768.0);
                sumSq += back * back;
                pk = std::max(pk, std::fabs(back));
            }
        }
    } else if ((bits == 24 || bits == 32) && isIntegerPcm(f)) {
        const size_t width = bits / 8;
        // Kept in double: as a float, 2147483647 would round up to 2147483648 and full scale would
        // overflow 32 bits.
        const double scale = bits == 24 ? 8388607.0 : 2147483647.0;
        for (uint32_t i = 0; i < frames; ++i) {
            for (uint32_t j = 0; j < devChannels; ++j) {
                const double x = source(j, i);
                const int64_t q = std::llround(x * scale);
                BYTE* p = dst + (static_cast<size_t>(i) * devChannels + j) * width;
                // Low byte first. The unsigned cast keeps the two's complement bits, so -1 at 24
                // bits is stored as FF FF FF.
                for (size_t b = 0; b < width; ++b) p[b] = static_cast<BYTE>(static_cast<uint64_t>(q) >> (8 * b));
                const double back = static_cast<double>(q) / (scale + 1.0);
                sumSq += back * back;
                pk = std::max(pk, std::fabs(back));
            }
        }
    } else {
        // Sized by nBlockAlign because the sample width has no branch here; rms and peak stay 0.
        std::memset(dst, 0, static_cast<size_t>(frames) * f->nBlockAlign);
    }
    const double count2 = static_cast<double>(frames) * devChannels;
    if (rms) *rms = count2 > 0 ? std::sqrt(sumSq / count2) : 0.0;
    if (peak) *peak = pk;
}

}  // namespace tavrix::dsp::platform::windows
