#pragma once

#include "features/tone_library/domain/tone_analysis.h"

#include <QFuture>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix {

// Turns a path into its first analysis without running anything: reads the file, tells a model
// from an impulse response by content (then by extension), hashes it and hands the bytes to the
// matching analyser. Problems with the file itself become findings, never errors.
class ToneFileInspector {
public:
    static constexpr std::int64_t kMaxFileBytes = 64LL * 1024 * 1024;
    static constexpr const char* kEngineTestPending = "Teste no motor real (carga, CPU, nível e ruído) ainda não foi feito.";
    static constexpr const char* kEarPending = "Avaliação do som: só o seu ouvido pode fazer.";

    // [any thread]
    static ToneAnalysis inspectFile(const QString& path);
    // Runs inspectFile on a one-shot worker. [any thread]
    static QFuture<ToneAnalysis> inspectInBackground(const QString& path);

    static ToneFileKind kindFromExtension(const QString& path);
    static ToneFileKind kindFromContent(std::string_view bytes);
    static ToneAnalysis unreadable(const QString& path, const char* code, std::string message, std::string guidance,
                                   std::int64_t size = 0);
};

}  // namespace tavrix
