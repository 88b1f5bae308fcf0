/*
 * Reports whether a weights file is on disk and answers every separation request with a failure,
 * reading no audio. Both methods check the path anew at each call, so a file added while the app
 * runs changes their answers without a restart. Replies run before the method returns.
 */
#include "features/songs/infrastructure/tavrix_guitar_reduction_engine.h"

#include "core/paths/app_folders.h"
#include "features/songs/domain/separation_errors.h"

#include <QFileInfo>

#include <exception>

namespace tavrix {

TavrixGuitarReductionEngine::TavrixGuitarReductionEngine(QString appSupport) : appSupport_(std::move(appSupport)) {}

QString TavrixGuitarReductionEngine::weightsFilePath() const {
    const QString folder = appSupport_.isEmpty() ? AppFolders::appSupport() : appSupport_;
    return folder + QStringLiteral("/tavrix_guitar_reduction_v1.onnx");
}

void TavrixGuitarReductionEngine::isAvailable(std::function<void(bool)> reply) {
    bool available = false;
    try {
        available = QFileInfo::exists(weightsFilePath());
    } catch (...) {
        available = false;
    }
    // Called outside the try, so an exception from the callback itself is not mistaken for a
    // failed lookup.
    reply(available);
}

void TavrixGuitarReductionEngine::separate(const QString&, const QString&, SongReply<SeparationResult> reply) {
    std::exception_ptr error;
    // The file decides only which error is sent, SeparationNotImplemented or SeparationException.
    if (QFileInfo::exists(weightsFilePath())) {
        error = std::make_exception_ptr(SeparationNotImplemented(QStringLiteral(
            "Inferencia do TavrixGuitarReductionEngine ainda nao implementada (aguardando pesos treinados da Fase 2).")));
    } else {
        error = std::make_exception_ptr(SeparationException(QStringLiteral(
            "TavrixGuitarReductionEngine sem pesos treinados ainda \u2014 use SpleeterBridgeSeparationEngine ou "
            "NullSeparationEngine via SeparationEngineSelector.")));
    }
    reply(SongResult<SeparationResult>::failure(error));
}

}  // namespace tavrix
