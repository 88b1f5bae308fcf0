#pragma once

#include "core/state/provider.h"
#include "engine/tavrix_engine_bridge.h"

#include <QString>

#include <memory>

namespace tavrix {

class TavrixEngineLibrary;

// Auto-disposing: created when a page first reads or watches it, disposed (engine destroyed, then
// the debug capture timer stopped) once no page watches it. Creation errors reach the page.
extern const Provider<TavrixEngineBridge> tavrixEngineBridgeProvider;

// What the provider does, over a given library (tests pass a recording one through an override).
std::shared_ptr<TavrixEngineBridge> createTavrixEngineBridgeValue(ProviderRef& ref, TavrixEngineLibrary& library,
                                                                  int debugCaptureIntervalMs = 500);

QString tavrixDebugDryPath();
QString tavrixDebugWetPath();

}  // namespace tavrix
