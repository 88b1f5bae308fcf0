#pragma once

#include <QString>

namespace tavrix {

class TavrixEngineBridge;

// Writes the engine's dry/wet capture to two fixed names in the shared temporary folder without
// trusting what is already there: each file is first written under a fresh name created
// exclusively and readable by the owner only, then renamed onto its target (a planted link is
// replaced, not followed). Either both targets are replaced or the temporaries are removed.
bool writeDebugCaptureSafely(TavrixEngineBridge& bridge, const QString& dryPath, const QString& wetPath);

}  // namespace tavrix
