#pragma once

#include "features/tone_library/application/tone_library.h"
#include "features/tone_library/domain/tone_library_errors.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

#include <QFileInfo>

namespace tavrix {

// A tone library whose analysis takes the kind from the extension alone (.nam a model, .wav and
// .wave an impulse response), streams the SHA-256 and verifies nothing, and whose conversion
// always fails: for tests and benchmarks about what happens around the analysis, with small
// stand-in files that the real analysis would refuse.
inline ToneAnalysis toneExtensionAnalyze(const QString& path) {
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();
    ToneAnalysis analysis;
    analysis.kind = extension == QStringLiteral("nam")                                          ? ToneFileKind::nam
                    : extension == QStringLiteral("wav") || extension == QStringLiteral("wave") ? ToneFileKind::impulseResponse
                                                                                                : ToneFileKind::unknown;
    analysis.fileName = info.fileName().toStdString();
    analysis.sizeBytes = info.size();
    analysis.verification = ToneVerificationLevel::none;
    analysis.engineProfileId = std::string(kTavrixEngineProfile.id);
    try {
        analysis.sha256 = ToneLibraryStore::hashFile(path);
    } catch (const ToneFileSystemException&) {
        // An unreadable file is a candidate without a digest, which the import refuses.
    }
    return analysis;
}

inline ToneLibraryCollaborators toneExtensionCollaborators() {
    return ToneLibraryCollaborators{&toneExtensionAnalyze, [](const QByteArray&) {
                                        return IrConversionResult::failed("A conversão para o motor ainda não está disponível.");
                                    }};
}

}  // namespace tavrix
