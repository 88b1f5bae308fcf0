/*
 * Turns the engine's effect match answer into named results and into the Portuguese texts shown
 * with them. nativeEffectMatchAnalyzer moves a request to a worker, where analyzeEffectsNow calls
 * the engine and fromNative unpacks the flat list of measures by position. The warnings and the
 * musical time are then worked out on demand from the stored fields, with no further engine call.
 */
#include "features/effect_match/application/effect_match_analysis.h"

#include "engine/tavrix_engine_bridge.h"

#include <cmath>
#include <utility>

namespace tavrix {
namespace {

// Lets a shorter list be read without going out of bounds: with 6 measures, index 10 gives 0.0.
double effectMatchMeasure(const std::vector<double>& measures, size_t index) {
    return index < measures.size() ? measures[index] : 0.0;
}

}  // namespace

EffectMatchAnalysis EffectMatchAnalysis::failed(const QString& message) {
    EffectMatchAnalysis a;
    a.message = message;
    return a;
}

// The positions are a contract with the engine, and 3, 7 and 8 are not read here. Measures that
// are absent become 0, so `rendered` is then false and foundMovesAway cannot hold.
EffectMatchAnalysis EffectMatchAnalysis::fromNative(const TavrixEffectMatchAnswer& answer, bool liveTake) {
    EffectMatchAnalysis a;
    a.ok = answer.success;
    a.message = answer.message;
    a.params = EffectMatchParams::fromList(answer.resultValues);
    const std::vector<double>& m = answer.metrics;
    a.delayConfidence = effectMatchMeasure(m, 0);
    a.chorusConfidence = effectMatchMeasure(m, 1);
    a.reverbConfidence = effectMatchMeasure(m, 2);
    a.secondDelayMs = effectMatchMeasure(m, 4);
    a.tempoBpm = effectMatchMeasure(m, 5);
    // Whole numbers and flags travel as doubles, so this is rounded rather than cut: 2.9999
    // becomes 3, not 2.
    a.noteValue = static_cast<int>(std::llround(effectMatchMeasure(m, 6)));
    a.chorusCentreMs = effectMatchMeasure(m, 9);
    a.beforeDiff = effectMatchMeasure(m, 10);
    a.afterDiff = effectMatchMeasure(m, 11);
    a.rendered = effectMatchMeasure(m, 12) > 0.5;
    a.liveTake = liveTake;
    return a;
}

// The checks are independent and several can apply at once; their order here is the order of the
// list.
QStringList EffectMatchAnalysis::warnings() const {
    QStringList out;
    // The engine reports a second echo whether or not it found a first delay; "the main one was
    // used" is only true when one was.
    if (params.delayOn && secondDelayMs > 0)
        out << QStringLiteral("A referência parece ter um SEGUNDO delay (%1 ms). A TAVRIX tem um delay só: foi usado o principal.")
                   .arg(std::llround(secondDelayMs));
    if (!liveTake)
        out << QStringLiteral("Modo arquivo: as medidas dependem de você ter tocado parecido com a referência (notas soltas e "
                              "pausas no fim das frases ajudam a medir o reverb).");
    // The limits themselves raise no warning: 9.0 and 21.0 pass, 8.9 and 21.1 do not.
    if (params.chorusOn && (chorusCentreMs < 9 || chorusCentreMs > 21))
        out << QStringLiteral("O chorus da referência balança em volta de %1 ms; o da TAVRIX fica em volta de 15 ms. Velocidade "
                              "e profundidade foram copiadas.")
                   .arg(QString::number(chorusCentreMs, 'f', 1));
    if (!params.chorusOn && params.reverbOn)
        out << QStringLiteral("Chorus não encontrado. Com reverb e delay juntos, um chorus pode ficar escondido nas caudas; se "
                              "você ouve chorus na referência, ligue o chorus e ajuste de ouvido (e confira o reverb: ele pode "
                              "ter saído um pouco mais curto).");
    return out;
}

// noteValue counts from 1, so 2 at 119.6 BPM reads "colcheia pontuada a 120 BPM". Writing the
// tempo test as a negation also rejects NaN.
QString EffectMatchAnalysis::musicalTime() const {
    static const char* const kNames[] = {"semínima", "colcheia pontuada", "colcheia", "tercina de semínima",
                                         "semínima pontuada", "mínima"};
    if (noteValue < 1 || noteValue > 6 || !(tempoBpm > 0)) return {};
    return QString::fromUtf8(kNames[noteValue - 1]) + QStringLiteral(" a ") + QString::number(std::llround(tempoBpm)) +
           QStringLiteral(" BPM");
}

EffectMatchAnalysis analyzeEffectsNow(const EffectMatchRequest& request, TavrixEngineLibrary& library) {
    const TavrixEffectMatchAnswer answer =
        TavrixEngineBridge::effectMatchAnalyze(request.current.toList(), request.ownSamples, request.live,
                                               request.referenceSamples, request.ownRate, request.referenceRate, library);
    // A live take recorded at 48000 against a reference at 44100 does not count as live here, and
    // so gets the file mode warning.
    return EffectMatchAnalysis::fromNative(answer, request.live && request.referenceRate == request.ownRate);
}

void nativeEffectMatchAnalyzer(QObject* receiver, const QString& libraryPath, EffectMatchRequest request,
                               std::function<void(TavrixAnalysisOutcome<EffectMatchAnalysis>)> done) {
    // The request is moved into the job, so the worker owns the samples and shares no buffer with
    // the caller.
    startTavrixAnalysisWorker<EffectMatchAnalysis>(
        receiver, libraryPath,
        [request = std::move(request)](TavrixEngineLibrary& library) { return analyzeEffectsNow(request, library); },
        std::move(done));
}

}  // namespace tavrix
