/*
 * Supplies the two functions a tone library works with: one describes a file by its name, size and
 * digest without looking at what the content means, the other turns down each conversion whatever
 * bytes it gets. toneBasicCollaborators hands both over as plain function pointers, and neither
 * keeps state between calls.
 */
#include "features/tone_library/infrastructure/tone_basic_collaborators.h"

#include "features/tone_library/domain/tone_library_errors.h"

#include <QFileInfo>

namespace tavrix {

ToneAnalysis toneBasicAnalyze(const QString& path) {
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();
    ToneAnalysis analysis;
    analysis.kind = extension == QStringLiteral("nam")                                     ? ToneFileKind::nam
                    : extension == QStringLiteral("wav") || extension == QStringLiteral("wave") ? ToneFileKind::impulseResponse
                                                                                           : ToneFileKind::unknown;
    analysis.fileName = info.fileName().toStdString();
    analysis.sizeBytes = info.size();
    analysis.verification = ToneVerificationLevel::none;
    analysis.engineProfileId = std::string(kTavrixEngineProfile.id);
    // The fields above are filled before hashing starts, so a digest that throws
    // ToneFileSystemException costs only sha256: name, size and kind still reach the caller.
    try {
        analysis.sha256 = ToneLibraryStore::hashFile(path);
    } catch (const ToneFileSystemException&) {
        // An unreadable file is a candidate without a digest, which the import refuses.
    }
    return analysis;
}

IrConversionResult toneBasicConvertIr(const QByteArray&) {
    return IrConversionResult::failed("A conversão para o motor ainda não está disponível.");
}

ToneLibraryCollaborators toneBasicCollaborators() {
    return ToneLibraryCollaborators{&toneBasicAnalyze, &toneBasicConvertIr};
}

}  // namespace tavrix
