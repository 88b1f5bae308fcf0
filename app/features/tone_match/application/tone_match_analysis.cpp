/*
 * Turns the engine's raw tone match output into one result that can be shown and played.
 * analyzeToneMatchNow runs the engine's analysis, merges the correction into the cabinet when
 * there is one, and passes both outputs to fromNative, which copies them into named fields. The
 * two nativeToneMatchAnalyzer overloads run that same path on a worker and differ only in where
 * the request is built. improvement and warnings work later from the stored measures alone,
 * without the engine.
 */
#include "features/tone_match/application/tone_match_analysis.h"

#include "engine/tavrix_engine_bridge.h"
#include "features/tone_library/domain/tone_number_text.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace tavrix {
namespace {

// Reads a measure by its position; a list too short to hold it gives 0 instead of an access past
// the end.
double toneMatchScalar(const std::vector<double>& scalars, size_t index) {
    return index < scalars.size() ? scalars[index] : 0.0;
}

}  // namespace

ToneMatchAnalysis ToneMatchAnalysis::failed(const QString& message) {
    ToneMatchAnalysis a;
    a.message = message;
    return a;
}

ToneMatchAnalysis ToneMatchAnalysis::fromNative(const TavrixToneMatchNativeResult& native,
                                                const std::optional<std::pair<std::vector<float>, double>>& merged) {
    ToneMatchAnalysis a;
    a.ok = native.ok;
    a.message = native.message;
    // No merge at all is not a failure: ok stays as the engine reported it and clonedIr stays
    // unset, so a caller that wants the clone must test both.
    if (merged) {
        if (!merged->first.empty()) {
            a.clonedIr = merged->first;
            a.tailDb = merged->second;
        } else {
            a.ok = false;
            a.message = QString::fromUtf8(kMergeFailed);
        }
    }
    // The curves are told apart by position alone, with the frequencies first, so this order has
    // to match the one the engine fills.
    a.frequencies = native.curves[0];
    a.referenceCurve = native.curves[1];
    a.ownCurve = native.curves[2];
    a.targetCurve = native.curves[3];
    a.realCurve = native.curves[4];
    const auto& s = native.scalars;
    a.levelDiffDb = toneMatchScalar(s, 0);
    a.beforeDb = toneMatchScalar(s, 1);
    a.afterDb = toneMatchScalar(s, 2);
    a.lowCoverage = toneMatchScalar(s, 6);
    a.midCoverage = toneMatchScalar(s, 7);
    a.highCoverage = toneMatchScalar(s, 8);
    // A negative value means that confidence was not measured. It is left unset, so warnings does
    // not mistake it for a low one.
    const double confidence = toneMatchScalar(s, 9);
    if (confidence >= 0) a.confidence = confidence;
    return a;
}

// With 6 dB before and 1.5 dB after, the result is 1 - 0.25 = 0.75. When the difference grew, say
// from 6 to 8 dB, the negative share is clamped to 0.
double ToneMatchAnalysis::improvement() const {
    // Written as a negated test so that NaN is caught too, along with the zero that would divide
    // by zero.
    if (!(beforeDb > 0)) return 0.0;
    return std::clamp(1.0 - afterDb / beforeDb, 0.0, 1.0);
}

// The tests are independent, so one analysis can give several warnings, in this order. A failed
// analysis gives none.
QStringList ToneMatchAnalysis::warnings() const {
    QStringList out;
    if (!ok) return out;
    if (lowCoverage < 0.6)
        out << QStringLiteral("Pouco grave na gravação: toque mais notas nas cordas graves. Nos graves a correção foi reduzida.");
    if (midCoverage < 0.6) out << QStringLiteral("Pouco médio na gravação: toque acordes e notas no meio do braço.");
    if (highCoverage < 0.6)
        out << QStringLiteral("Pouco agudo na gravação: toque notas agudas e palhetadas abertas. Nos agudos a correção foi reduzida.");
    // An unset confidence gives no warning. A value of 0.456 is shown as 46%, and exactly 0.6
    // counts as good enough.
    if (confidence && *confidence < 0.6)
        out << QStringLiteral("Confiança baixa (%1%): a referência distorce ou reage diferente do amp da TAVRIX. A cor foi "
                              "copiada, mas a distorção continua a do amp escolhido. Tente um amp mais parecido.")
                   .arg(std::llround(*confidence * 100.0));
    if (afterDb > 1.5)
        out << QStringLiteral("Ainda sobra diferença (%1 dB). Escolha um amp e um gabinete mais parecidos com a referência e "
                              "clone de novo.")
                   .arg(QString::fromStdString(decimalComma(afterDb, 1)));
    // The size is tested without its sign, so either side may be the louder one, while the text
    // shows the signed value without decimals.
    if (std::abs(levelDiffDb) > 12)
        out << QStringLiteral("A referência e a TAVRIX estavam com volumes muito diferentes (%1 dB). O cálculo igualou, mas "
                              "confira os níveis de entrada.")
                   .arg(QString::fromStdString(decimalComma(levelDiffDb, 0)));
    return out;
}

ToneMatchAnalysis analyzeToneMatchNow(const ToneMatchRequest& request, TavrixEngineLibrary& library) {
    const TavrixToneMatchNativeResult native = TavrixEngineBridge::toneMatchAnalyze(
        request.ownSamples, request.live, request.referenceSamples, request.smoothing, request.amount, request.ownRate,
        request.referenceRate, library);
    std::optional<std::pair<std::vector<float>, double>> merged;
    // The merge needs the correction filter, so it can only follow a good analysis. Empty cabinet
    // samples count as no cabinet, which keeps fromNative from reporting a failed merge.
    if (native.ok && request.cabinetSamples && !request.cabinetSamples->empty())
        merged = TavrixEngineBridge::toneMatchMergeIr(*request.cabinetSamples, native.correctionFilter, library);
    return ToneMatchAnalysis::fromNative(native, merged);
}

// The request moves into the job, so the worker owns its samples and does not depend on the
// caller's copies.
void nativeToneMatchAnalyzer(QObject* receiver, const QString& libraryPath, ToneMatchRequest request,
                             std::function<void(TavrixAnalysisOutcome<ToneMatchAnalysis>)> done) {
    startTavrixAnalysisWorker<ToneMatchAnalysis>(
        receiver, libraryPath,
        [request = std::move(request)](TavrixEngineLibrary& library) { return analyzeToneMatchNow(request, library); },
        std::move(done));
}

// makeRequest runs on the worker, so whatever it captures must stay valid and unchanged until
// then.
void nativeToneMatchAnalyzer(QObject* receiver, const QString& libraryPath, std::function<ToneMatchRequest()> makeRequest,
                             std::function<void(TavrixAnalysisOutcome<ToneMatchAnalysis>)> done) {
    startTavrixAnalysisWorker<ToneMatchAnalysis>(
        receiver, libraryPath,
        [makeRequest = std::move(makeRequest)](TavrixEngineLibrary& library) { return analyzeToneMatchNow(makeRequest(), library); },
        std::move(done));
}

}  // namespace tavrix
