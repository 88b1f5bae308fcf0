#pragma once

#include "engine/tavrix_analysis_worker.h"
#include "engine/tavrix_engine_types.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tavrix {

class TavrixEngineLibrary;

// What crosses to the analysis worker, copied there.
struct ToneMatchRequest {
    std::vector<float> referenceSamples;
    double referenceRate = 48000;
    std::vector<float> ownSamples;
    double ownRate = 48000;
    int smoothing = 6;
    double amount = 1.0;
    bool live = true;
    std::optional<std::vector<float>> cabinetSamples;
};

// One tone match analysis: the engine's curves and measures and the clone merged into the cabinet.
struct ToneMatchAnalysis {
    static constexpr const char* kMergeFailed = "Não deu para juntar a correção ao gabinete.";

    bool ok = false;
    QString message;
    std::vector<double> frequencies;
    std::vector<double> referenceCurve;
    std::vector<double> ownCurve;
    std::vector<double> targetCurve;
    std::vector<double> realCurve;
    double levelDiffDb = 0;
    double beforeDb = 0;
    double afterDb = 0;
    double lowCoverage = 0;
    double midCoverage = 0;
    double highCoverage = 0;
    std::optional<double> confidence;  // measured only for a live source
    std::optional<std::vector<float>> clonedIr;
    std::optional<double> tailDb;

    static ToneMatchAnalysis failed(const QString& message);
    // `merged` is the merge's output (none when no cabinet was asked for); an ok result whose
    // merge gave nothing is a failure, since there is no clone to play or save.
    static ToneMatchAnalysis fromNative(const TavrixToneMatchNativeResult& native,
                                        const std::optional<std::pair<std::vector<float>, double>>& merged);

    // Share of the difference the correction removes, 0..1.
    double improvement() const;
    QStringList warnings() const;
};

// [analysis worker] The engine's analysis, then the merge into the cabinet.
ToneMatchAnalysis analyzeToneMatchNow(const ToneMatchRequest& request, TavrixEngineLibrary& library);

// Runs analyzeToneMatchNow on a one-shot worker over the engine library at `libraryPath` and hands
// the outcome to `done` on `receiver`'s thread (not at all once `receiver` is gone).
void nativeToneMatchAnalyzer(QObject* receiver, const QString& libraryPath, ToneMatchRequest request,
                             std::function<void(TavrixAnalysisOutcome<ToneMatchAnalysis>)> done);
// The same with the request built on the worker: copying half a minute of takes on the UI thread
// stalls the page for tens of milliseconds.
void nativeToneMatchAnalyzer(QObject* receiver, const QString& libraryPath, std::function<ToneMatchRequest()> makeRequest,
                             std::function<void(TavrixAnalysisOutcome<ToneMatchAnalysis>)> done);

}  // namespace tavrix
