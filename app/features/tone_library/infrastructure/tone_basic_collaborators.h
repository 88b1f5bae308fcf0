#pragma once

#include "features/tone_library/application/tone_library.h"

namespace tavrix {

// The least analysis and conversion the app opens its library with until the file analysis is
// built. The analysis reads the kind from the extension (.nam a model; .wav and .wave an impulse
// response; anything else unknown) and streams the SHA-256; it verifies nothing (verification
// none, no findings) against the current engine profile. The conversion always fails, so an
// impulse response gets no engine copy. [worker thread]
ToneAnalysis toneBasicAnalyze(const QString& path);
IrConversionResult toneBasicConvertIr(const QByteArray& wav);
ToneLibraryCollaborators toneBasicCollaborators();

}  // namespace tavrix
