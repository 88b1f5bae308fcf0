// The static analysis calls: sample arrays copied into zero-filled native buffers that each call
// owns (freed on every path by their owners), results copied back into new app lists.
#include "engine/tavrix_engine_bridge.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace tavrix {

namespace {

// Buffer lengths in elements, not bytes. Each goes to the engine together with its buffer, and
// checkedCount holds the engine's answer against the same number.
constexpr int kCurveCapacity = 2048;
constexpr int kScalarCapacity = 16;
constexpr int kFilterCapacity = 16384;
constexpr int kMergeCapacity = 8192;
constexpr int kMessageCapacity = 512;
const char* const kMemoryFailure = "Falha no calculo (memoria).";

// At least one element, so the engine always gets a valid pointer (with the true count).
std::vector<float> nativeSamples(const std::vector<float>& samples) {
    // An empty recording becomes one zero sample, while sampleCount still reports 0 for the
    // original list.
    return samples.empty() ? std::vector<float>(1, 0.0f) : samples;
}

// The engine counts in int, so a longer list is refused here before the cast could turn its size
// into a wrong or negative count.
int sampleCount(const std::vector<float>& samples) {
    if (samples.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw EngineBindingError("recording too long for the engine");
    return static_cast<int>(samples.size());
}

// A count the engine answers for a buffer of `capacity`; anything outside would read past it.
size_t checkedCount(int count, int capacity, const char* what) {
    if (count < 0 || count > capacity)
        throw EngineBindingError(std::string(what) + ": engine answered " + std::to_string(count) +
                                 " values for a buffer of " + std::to_string(capacity));
    return static_cast<size_t>(count);
}

}  // namespace

// Runs the analysis, then copies each part of the engine's result record into lists of the app's
// own, so nothing in the answer points into the record once it is released. A missing record gives
// an answer with a message, while an impossible count throws.
TavrixToneMatchNativeResult TavrixEngineBridge::toneMatchAnalyze(const std::vector<float>& own, bool live,
                                                                 const std::vector<float>& reference,
                                                                 int smoothing, double amount,
                                                                 double ownSampleRate, double referenceSampleRate,
                                                                 TavrixEngineLibrary& library) {
    // Bound before the analysis so that releasing its result cannot fail afterwards.
    const auto freeResult = library.tmResultFree();
    const auto resultOk = library.tmResultOk();
    const auto resultMessage = library.tmResultMessage();
    const auto resultScalars = library.tmResultScalars();
    const auto resultCurve = library.tmResultCurve();
    const auto resultFir = library.tmResultFir();
    const auto analyze = library.tmAnalyze();

    TavrixToneMatchResult* native = nullptr;
    {
        // The input copies live only in this block and are freed before the result buffers are
        // allocated. The engine takes the reference recording first and the app's own second, the
        // reverse of this method's parameters.
        const std::vector<float> referenceBuffer = nativeSamples(reference);
        const std::vector<float> ownBuffer = nativeSamples(own);
        native = analyze(referenceBuffer.data(), sampleCount(reference), referenceSampleRate, ownBuffer.data(),
                         sampleCount(own), ownSampleRate, 48000.0, smoothing, amount, live ? 1 : 0);
    }
    TavrixToneMatchNativeResult result;
    if (native == nullptr) {
        // Not even the result record could be allocated.
        result.message = QString::fromUtf8(kMemoryFailure);
        return result;
    }
    // Declared only once the record is known to exist; from here its destructor releases the
    // record on a normal return and also when checkedCount or an allocation throws.
    struct Release {
        decltype(freeResult) free;
        TavrixToneMatchResult* result;
        ~Release() { free(result); }
    } release{freeResult, native};

    // One buffer serves all seven curves in turn.
    std::vector<float> curveBuffer(kCurveCapacity, 0.0f);
    {
        std::vector<double> scalars(kScalarCapacity, 0.0);
        const size_t n = checkedCount(resultScalars(native, scalars.data(), kScalarCapacity), kScalarCapacity, "scalars");
        // Only the values the engine counted are kept: an answer of 9 copies the first 9 of the 16
        // and drops the zero padding.
        result.scalars.assign(scalars.begin(), scalars.begin() + static_cast<std::ptrdiff_t>(n));
    }
    {
        std::vector<float> filter(kFilterCapacity, 0.0f);
        const size_t n = checkedCount(resultFir(native, filter.data(), kFilterCapacity), kFilterCapacity, "filter");
        result.correctionFilter.assign(filter.begin(), filter.begin() + static_cast<std::ptrdiff_t>(n));
    }
    result.ok = resultOk(native) == 1;
    const char* message = resultMessage(native);
    // The text is copied into a QString while the record still exists; a null message becomes an
    // empty string.
    result.message = message ? QString::fromUtf8(message) : QString();
    for (int curve = 0; curve < 7; ++curve) {
        // Cleared before each curve, so values of a longer curve cannot linger behind a shorter
        // one.
        std::fill(curveBuffer.begin(), curveBuffer.end(), 0.0f);
        const size_t n = checkedCount(resultCurve(native, curve, curveBuffer.data(), kCurveCapacity), kCurveCapacity, "curve");
        // The engine's curve number is also the index in the answer, so the order of the curves
        // must stay the same on both sides. A count of 0 leaves that curve empty.
        result.curves[static_cast<size_t>(curve)].assign(curveBuffer.begin(),
                                                         curveBuffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return result;
}

// Answers the merged samples together with the tail value that the engine writes through the
// pointer.
std::pair<std::vector<float>, double> TavrixEngineBridge::toneMatchMergeIr(const std::vector<float>& impulse,
                                                                           const std::vector<float>& filter,
                                                                           TavrixEngineLibrary& library) {
    const auto merge = library.tmMergeIr();
    const std::vector<float> impulseBuffer = nativeSamples(impulse);
    const std::vector<float> filterBuffer = nativeSamples(filter);
    std::vector<float> out(kMergeCapacity, 0.0f);
    double tail = 0.0;
    const int written = merge(impulseBuffer.data(), sampleCount(impulse), filterBuffer.data(), sampleCount(filter),
                              out.data(), kMergeCapacity, &tail);
    // Cuts the buffer to the length written: 3000 samples leave a list of 3000, not 8192. A
    // negative answer throws in checkedCount before the resize.
    out.resize(checkedCount(written, kMergeCapacity, "merged response"));
    return {std::move(out), tail};
}

// Unlike the tone match, this call returns no record to release: the engine fills buffers that
// belong to this method, and they are moved into the answer.
TavrixEffectMatchAnswer TavrixEngineBridge::effectMatchAnalyze(const std::vector<double>& settings,
                                                               const std::vector<float>& own, bool live,
                                                               const std::vector<float>& reference,
                                                               double ownSampleRate, double referenceSampleRate,
                                                               TavrixEngineLibrary& library) {
    const auto analyze = library.emAnalyze();
    const std::vector<float> referenceBuffer = nativeSamples(reference);
    const std::vector<float> ownBuffer = nativeSamples(own);
    std::vector<double> settingsIn(kTavrixEffectMatchValues, 0.0);
    // The engine gets a list of fixed length whatever the caller passes: a shorter one is filled
    // up with zeros and values past the end of a longer one are dropped.
    std::copy_n(settings.begin(), std::min(settings.size(), settingsIn.size()), settingsIn.begin());
    std::vector<double> settingsOut(kTavrixEffectMatchValues, 0.0);
    std::vector<double> metrics(kTavrixEffectMatchMetrics, 0.0);
    std::vector<char> message(kMessageCapacity, '\0');

    // The result is kept as a plain code, and only 1 counts as success below.
    const int result = analyze(referenceBuffer.data(), sampleCount(reference), referenceSampleRate, ownBuffer.data(),
                               sampleCount(own), ownSampleRate, live ? 1 : 0, settingsIn.data(), settingsOut.data(),
                               metrics.data(), message.data(), kMessageCapacity);

    // The last byte stays a terminator even if the engine wrote all of them.
    message.back() = '\0';
    TavrixEffectMatchAnswer answer;
    answer.metrics = std::move(metrics);
    // Reads up to the first terminator, so a buffer the engine left untouched gives an empty
    // message.
    answer.message = QString::fromUtf8(message.data(), static_cast<qsizetype>(std::strlen(message.data())));
    answer.success = result == 1;
    // Metrics, message and values are handed over on failure too, so a caller has to look at
    // success before using them.
    answer.resultValues = std::move(settingsOut);
    return answer;
}

}  // namespace tavrix
