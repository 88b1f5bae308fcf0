#include "features/songs/infrastructure/song_resampler.h"

#include "features/tone_library/domain/ir_resampler.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace tavrix {
namespace {

constexpr std::int64_t kSongTargetRate = kSongSincTargetRate;
// Rows of taps are padded to whole vectors of eight floats, with zero taps.
constexpr std::int64_t kVector = 8;
// The most taps a table of phases holds (16 MiB a channel): every phase of 44099 Hz, for instance.
// A rate with more phases times taps, such as 96001, computes each output's row as it comes: slow,
// and rare.
constexpr std::int64_t kMaxTableFloats = std::int64_t{1} << 22;

struct SongSincPlan {
    SongSincPlan(int rate, int channelCount)
        : sourceRate(rate), channels(channelCount), window(ir_resampler_detail::kaiserTable()) {
        const ir_resampler_detail::SincDesign design = ir_resampler_detail::sincDesign(rate);
        cutoff = design.cutoff;
        halfWidth = design.halfWidth;
        step = std::gcd<std::int64_t>(rate, kSongTargetRate);
        phases = kSongTargetRate / step;
        taps = 2 * halfWidth;
        stride = (taps + kVector - 1) / kVector * kVector;
        rowWidth = stride * channels;
        tabled = phases * stride <= kMaxTableFloats;
    }

    // The taps of one phase in float, as resampleSinc's table holds them in double: tap k weighs the
    // input frame g - halfWidth + 1 + k of an output whose instant lies `phase` steps past g. Each
    // tap stands once per channel, so that a row meets the interleaved frames as they lie.
    void fillRow(std::int64_t phase, float* row) const {
        const double f = static_cast<double>(phase * step) / kSongTargetRate;
        for (std::int64_t k = 0; k < taps; ++k) {
            bool inside = false;
            const double d = f + static_cast<double>(halfWidth - 1 - k);
            const auto tap = static_cast<float>(ir_resampler_detail::sincTap(d, cutoff, halfWidth, window, inside));
            for (int c = 0; c < channels; ++c) row[k * channels + c] = tap;
        }
        std::fill(row + taps * channels, row + rowWidth, 0.0f);
    }

    int sourceRate;
    int channels;
    std::vector<double> window;
    double cutoff = 0.0;
    std::int64_t halfWidth = 0;
    std::int64_t step = 1;
    std::int64_t phases = 1;
    std::int64_t taps = 0;
    std::int64_t stride = 0;
    std::int64_t rowWidth = 0;
    bool tabled = false;
};

// A stream's next output: its number, the whole part of its instant in input frames, its phase.
struct SongSincCursor {
    std::int64_t output = 0;
    std::int64_t g = 0;
    std::int64_t phase = 0;

    void advance(const SongSincPlan& plan) {
        ++output;
        g += plan.sourceRate / kSongTargetRate;
        phase += plan.sourceRate % kSongTargetRate / plan.step;
        if (phase >= plan.phases) {
            phase -= plan.phases;
            ++g;
        }
    }
};


// One output frame from one row over `width` interleaved floats. Lane v of each sum holds channel
// v mod Channels (a vector holds whole frames), and four chains keep the multiply-adds from waiting
// on each other.
#if defined(__AVX2__) && defined(__FMA__)

template <int Channels>
void convolveRow(const float* row, const float* input, std::int64_t width, float* out) {
    __m256 sums[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    std::int64_t k = 0;
    for (; k + 4 * kVector <= width; k += 4 * kVector)
        for (int chain = 0; chain < 4; ++chain)
            sums[chain] = _mm256_fmadd_ps(_mm256_loadu_ps(input + k + chain * kVector), _mm256_loadu_ps(row + k + chain * kVector),
                                          sums[chain]);
    for (int chain = 0; k < width; k += kVector, ++chain)
        sums[chain] = _mm256_fmadd_ps(_mm256_loadu_ps(input + k), _mm256_loadu_ps(row + k), sums[chain]);
    const __m256 all = _mm256_add_ps(_mm256_add_ps(sums[0], sums[1]), _mm256_add_ps(sums[2], sums[3]));
    __m128 half = _mm_add_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1));
    half = _mm_add_ps(half, _mm_movehl_ps(half, half));
    if constexpr (Channels == 1) {
        out[0] = _mm_cvtss_f32(_mm_add_ss(half, _mm_movehdup_ps(half)));
    } else {
        out[0] = _mm_cvtss_f32(half);
        out[1] = _mm_cvtss_f32(_mm_movehdup_ps(half));
    }
}

#else

template <int Channels>
void convolveRow(const float* row, const float* input, std::int64_t width, float* out) {
    float sums[kVector] = {};
    for (std::int64_t k = 0; k < width; k += kVector)
        for (std::int64_t v = 0; v < kVector; ++v) sums[v] += input[k + v] * row[k + v];
    for (int c = 0; c < Channels; ++c) {
        float sum = 0.0f;
        for (std::int64_t v = c; v < kVector; v += Channels) sum += sums[v];
        out[c] = sum;
    }
}

#endif

struct SongSincStreamState final : SongSincStream::State {
    SongSincStreamState(int channelCount, int rate) : plan(rate, channelCount) {}

    SongSincPlan plan;
    std::vector<float> kernel;
    std::vector<float> ownRow;
    // The song's frames from `first` on (interleaved), zeros standing for the frames before the
    // first and, once finished, after the last: resampleSinc skips those taps, and a row's padding
    // reads there too.
    std::vector<float> frames;
    std::int64_t first = 0;
    std::int64_t received = 0;
    bool finished = false;
    std::int64_t outLength = -1;  // known once finished
    SongSincCursor cursor;
    std::size_t passed = 0;  // at 48000: the frames of `frames` already given
};

SongSincStreamState& streamState(const std::unique_ptr<SongSincStream::State>& state) {
    return static_cast<SongSincStreamState&>(*state);
}

}  // namespace

SongSincStream::SongSincStream(int channels, int sourceRate) {
    if (channels < 1 || channels > 2 || sourceRate <= 0) throw std::invalid_argument("SongSincStream: channels or rate out of range");
    state_ = std::make_unique<SongSincStreamState>(channels, sourceRate);
    SongSincStreamState& s = streamState(state_);
    if (sourceRate == kSongTargetRate) return;
    if (s.plan.tabled) {
        s.kernel.resize(static_cast<std::size_t>(s.plan.phases * s.plan.rowWidth));
        for (std::int64_t phase = 0; phase < s.plan.phases; ++phase) s.plan.fillRow(phase, s.kernel.data() + phase * s.plan.rowWidth);
    } else {
        s.ownRow.resize(static_cast<std::size_t>(s.plan.rowWidth));
    }
    s.first = -s.plan.halfWidth;
    s.frames.assign(static_cast<std::size_t>(s.plan.halfWidth * channels), 0.0f);
}

SongSincStream::~SongSincStream() = default;

void SongSincStream::push(const float* interleaved, std::int64_t frames) {
    SongSincStreamState& s = streamState(state_);
    if (s.finished || frames <= 0) return;
    s.frames.insert(s.frames.end(), interleaved, interleaved + frames * s.plan.channels);
    s.received += frames;
}

void SongSincStream::finish() {
    SongSincStreamState& s = streamState(state_);
    if (s.finished) return;
    s.finished = true;
    if (s.plan.sourceRate == kSongTargetRate) return;
    s.outLength = (s.received * kSongTargetRate + s.plan.sourceRate - 1) / s.plan.sourceRate;
    s.frames.insert(s.frames.end(), static_cast<std::size_t>(s.plan.stride * s.plan.channels), 0.0f);
}

std::int64_t SongSincStream::pull(float* out, std::int64_t maxFrames) {
    SongSincStreamState& s = streamState(state_);
    const std::int64_t channels = s.plan.channels;
    if (s.plan.sourceRate == kSongTargetRate) {
        const auto ready = static_cast<std::int64_t>(s.frames.size() - s.passed) / channels;
        const std::int64_t count = std::min(ready, maxFrames);
        std::copy_n(s.frames.begin() + static_cast<std::ptrdiff_t>(s.passed), count * channels, out);
        s.passed += static_cast<std::size_t>(count * channels);
        if (s.passed == s.frames.size()) {
            s.frames.clear();
            s.passed = 0;
        }
        return count;
    }
    std::int64_t made = 0;
    for (; made < maxFrames; ++made) {
        SongSincCursor& c = s.cursor;
        const std::int64_t from = c.g - s.plan.halfWidth + 1;
        if (s.finished ? c.output >= s.outLength : from + s.plan.stride > s.received) break;
        const float* row = nullptr;
        if (s.plan.tabled) {
            row = s.kernel.data() + c.phase * s.plan.rowWidth;
        } else {
            s.plan.fillRow(c.phase, s.ownRow.data());
            row = s.ownRow.data();
        }
        const float* input = s.frames.data() + (from - s.first) * channels;
        if (channels == 2)
            convolveRow<2>(row, input, s.plan.rowWidth, out + made * channels);
        else
            convolveRow<1>(row, input, s.plan.rowWidth, out + made * channels);
        c.advance(s.plan);
    }
    // Frames no later output reads go, a stretch at a time so that the move is rare.
    const std::int64_t needed = s.cursor.g - s.plan.halfWidth + 1;
    if (needed - s.first >= 16384) {
        s.frames.erase(s.frames.begin(), s.frames.begin() + static_cast<std::ptrdiff_t>((needed - s.first) * channels));
        s.first = needed;
    }
    return made;
}

}  // namespace tavrix
