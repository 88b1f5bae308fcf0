/*
 * Inspects a tone file first and goes on to the engine probe only for a NAM file that the
 * inspection leaves in play, then bundles this analysis with the IR conversion as the library's
 * collaborators.
 */
#include "features/tone_library/infrastructure/tone_intelligence.h"

#include "features/tone_library/domain/ir_engine_conversion.h"
#include "features/tone_library/infrastructure/tone_file_inspector.h"

#include <QFuture>

#include <memory>

namespace tavrix {

std::optional<ToneEngineProbe> ToneIntelligence::defaultProbe() {
    const std::optional<QString> program = ToneEngineProbe::locate();
    // No program found is no error: analyze then ends in applyProbeUnavailable.
    if (!program) return std::nullopt;
    return ToneEngineProbe(*program);
}

ToneAnalysis ToneIntelligence::analyze(const QString& path) const {
    QFuture<ToneAnalysis> inspection = ToneFileInspector::inspectInBackground(path);
    // Blocks the calling thread until the background inspection ends.
    inspection.waitForFinished();
    ToneAnalysis analysis = inspection.result();
    if (analysis.kind != ToneFileKind::nam || analysis.verification == ToneVerificationLevel::none ||
        analysis.compatibility() == ToneCompatibility::incompatible) {
        return analysis;
    }
    if (!probe_) return applyProbeUnavailable(analysis);
    return applyProbeRun(analysis, probe_->run(path));
}

ToneLibraryCollaborators toneLibraryCollaborators() {
    // The lambda's copy of the pointer keeps this object alive after the return; the program is
    // located once, here, not per analysis.
    auto intelligence = std::make_shared<const ToneIntelligence>(kTavrixEngineProfile, ToneIntelligence::defaultProbe());
    return ToneLibraryCollaborators{[intelligence](const QString& path) { return intelligence->analyze(path); },
                                    [](const QByteArray& wav) { return convertIrForEngine(wav); }};
}

}  // namespace tavrix
