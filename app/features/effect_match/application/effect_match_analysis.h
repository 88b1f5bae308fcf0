#pragma once

#include "engine/tavrix_analysis_worker.h"
#include "engine/tavrix_engine_types.h"
#include "features/effect_match/domain/effect_match_host.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tavrix {

class TavrixEngineLibrary;

// What crosses to the effect match worker, copied there.
struct EffectMatchRequest {
    std::vector<float> referenceSamples;
    double referenceRate = 48000;
    std::vector<float> ownSamples;
    double ownRate = 48000;
    bool live = true;
    EffectMatchParams current;
};

// The engine's answer: the found settings (a block's flag is on when it was found) and its measures.
struct EffectMatchAnalysis {
    bool ok = false;
    QString message;
    EffectMatchParams params = EffectMatchParams::defaults();
    double delayConfidence = 0;
    double chorusConfidence = 0;
    double reverbConfidence = 0;
    double secondDelayMs = 0;
    double tempoBpm = 0;
    int noteValue = 0;
    double chorusCentreMs = 0;
    double beforeDiff = 0;
    double afterDiff = 0;
    bool rendered = false;
    bool liveTake = false;

    static EffectMatchAnalysis failed(const QString& message);
    // `liveTake`: the source was live and both rates are equal.
    static EffectMatchAnalysis fromNative(const TavrixEffectMatchAnswer& answer, bool liveTake);

    bool anyFound() const { return params.delayOn || params.chorusOn || params.reverbOn; }
    // The rig played the found effects and came out no closer to the reference than without
    // them: the page's own comparison speaks against using them, so none is marked at first. The
    // engine renders the found effects together, so the verdict is for them as one set; the file
    // mode's tail measures cover the reverb alone and decide nothing here.
    bool foundMovesAway() const { return anyFound() && rendered && beforeDiff > 0 && afterDiff >= beforeDiff; }
    QStringList warnings() const;
    // The delay time as a note value at a tempo ("colcheia pontuada a 120 BPM"), or empty.
    QString musicalTime() const;
};

// [analysis worker]
EffectMatchAnalysis analyzeEffectsNow(const EffectMatchRequest& request, TavrixEngineLibrary& library);

// Runs analyzeEffectsNow on a one-shot worker and hands the outcome to `done` on `receiver`'s
// thread (not at all once `receiver` is gone).
void nativeEffectMatchAnalyzer(QObject* receiver, const QString& libraryPath, EffectMatchRequest request,
                               std::function<void(TavrixAnalysisOutcome<EffectMatchAnalysis>)> done);

}  // namespace tavrix
