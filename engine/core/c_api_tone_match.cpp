// C exports of tone match. They take no engine handle, keep no state and may be called from
// several threads at once; a result is read from any thread until it is freed.
#include <algorithm>

#include "analysis/tone_match/correction_filter.h"
#include "analysis/tone_match/tone_match_analysis.h"
#include "core/c_api_guard.h"
#include "tavrix_engine/tavrix_engine.h"

using tavrix::cBoundary;
using tavrix::cBoundaryVoid;

extern "C" {

// The request holds the caller's sample pointers, not copies, so both buffers must stay valid
// until the call returns. The result belongs to the caller, who gives it back through
// tavrix_tm_result_free, the counterpart that deletes it. The nullptr passed to cBoundary is the
// fallback answer, and the readers below all accept a null result.
TavrixToneMatchResult* tavrix_tm_analyze(const float* reference, int referenceLength, double referenceSampleRate,
                                         const float* own, int ownLength, double ownSampleRate, double sampleRate,
                                         int smoothing, double amount, int live) {
    return cBoundary<TavrixToneMatchResult*>(__func__, nullptr, [&] {
        tavrix::ToneMatchRequest request;
        request.reference = reference;
        request.referenceLength = referenceLength;
        request.referenceSampleRate = referenceSampleRate;
        request.own = own;
        request.ownLength = ownLength;
        request.ownSampleRate = ownSampleRate;
        request.sampleRate = sampleRate;
        request.smoothing = smoothing;
        request.amount = amount;
        request.live = live;
        return tavrix::runToneMatch(request);
    });
}

int tavrix_tm_result_ok(const TavrixToneMatchResult* result) {
    return cBoundary<int>(__func__, 0, [&] { return result && result->record.ok ? 1 : 0; });
}

// The pointer leads into the result's own string, so it dies with tavrix_tm_result_free and the
// caller must copy the text to keep it longer. For a null result it points to a literal, which
// must not be freed either.
const char* tavrix_tm_result_message(const TavrixToneMatchResult* result) {
    return cBoundary<const char*>(__func__, "", [&] { return result ? result->record.message.c_str() : ""; });
}

int tavrix_tm_result_scalars(const TavrixToneMatchResult* result, double* out, int maxCount) {
    return cBoundary<int>(__func__, 0, [&] {
        if (!result || !out) return 0;
        const auto scalars = result->record.scalars();
        // A negative maxCount makes n negative, and the test below turns that into 0 before copy_n
        // runs. With 10 scalars and maxCount 4, the first 4 are written and 4 is returned.
        const int n = std::min(maxCount, static_cast<int>(scalars.size()));
        if (n <= 0) return 0;
        std::copy_n(scalars.begin(), n, out);
        return n;
    });
}

int tavrix_tm_result_curve(const TavrixToneMatchResult* result, int curve, float* out, int maxCount) {
    return cBoundary<int>(__func__, 0, [&] {
        // The range is checked while curve is still signed; as an index, -1 would become a huge
        // std::size_t.
        if (!result || !out || curve < 0 || curve >= tavrix::kToneMatchCurveCount) return 0;
        const auto& values = result->record.curves[static_cast<std::size_t>(curve)];
        // maxCount is raised to 0 before the cast. Without that, -1 would turn into the largest
        // size, the minimum would pick the whole curve and the loop would write past the caller's
        // buffer.
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(maxCount, 0)), values.size()));
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(values[static_cast<std::size_t>(i)]);
        return n;
    });
}

int tavrix_tm_result_fir(const TavrixToneMatchResult* result, float* out, int maxCount) {
    return cBoundary<int>(__func__, 0, [&] {
        if (!result || !out) return 0;
        const auto& taps = result->record.correctionFir;
        // Same clamp as for the curves: a short buffer gets only the first taps, and a count of 0
        // or less copies nothing.
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(maxCount, 0)), taps.size()));
        std::copy_n(taps.begin(), n, out);
        return n;
    });
}

void tavrix_tm_result_free(TavrixToneMatchResult* result) {
    // Deleting null does nothing, so a failed analysis may be freed like any other.
    cBoundaryVoid(__func__, [&] { delete result; });
}

int tavrix_tm_merge_ir(const float* ir, int irLength, const float* fir, int firLength, float* out, int outCapacity,
                       double* tailDb) {
    return cBoundary<int>(__func__, 0, [&] {
        return tavrix::mergeCorrectionIntoIr(ir, irLength, fir, firLength, out, outCapacity, tailDb);
    });
}

}  // extern "C"
