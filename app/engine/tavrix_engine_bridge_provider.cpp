/*
 * Creates the bridge behind the provider and polls it until the engine's debug capture is
 * complete, then tries once to write the dry and wet files. The returned pointer keeps both the
 * bridge and the polling timer alive. Destroying the engine is left to a dispose callback, because
 * releasing the bridge object does not do it.
 */
#include "engine/tavrix_engine_bridge_provider.h"

#include "core/paths/app_folders.h"
#include "engine/debug_capture_writer.h"

#include <QTimer>

#include <cstdio>
#include <exception>

namespace tavrix {

QString tavrixDebugDryPath() { return AppFolders::temporary() + QStringLiteral("/tavrix_debug_dry.wav"); }
QString tavrixDebugWetPath() { return AppFolders::temporary() + QStringLiteral("/tavrix_debug_wet.wav"); }

std::shared_ptr<TavrixEngineBridge> createTavrixEngineBridgeValue(ProviderRef& ref, TavrixEngineLibrary& library,
                                                                  int debugCaptureIntervalMs) {
    std::fprintf(stdout, "TAVRIX FFI: Provider iniciando TavrixEngineBridge.create()\n");
    std::fflush(stdout);
    std::shared_ptr<TavrixEngineBridge> bridge = TavrixEngineBridge::create(library);
    ref.onDispose([bridge] { bridge->dispose(); });

    const QString dryPath = tavrixDebugDryPath();
    const QString wetPath = tavrixDebugWetPath();
    auto timer = std::make_shared<QTimer>();
    timer->setInterval(debugCaptureIntervalMs);
    std::weak_ptr<TavrixEngineBridge> weakBridge = bridge;
    // A shared pointer captured in the timer's own connection would keep the timer alive for good.
    // The connection ends with the timer, so the raw pointer is enough.
    QTimer* rawTimer = timer.get();
    QObject::connect(rawTimer, &QTimer::timeout, rawTimer, [weakBridge, rawTimer, dryPath, wetPath] {
        auto current = weakBridge.lock();
        // Tested first because isDryWetCaptureComplete throws on a disposed bridge.
        if (!current || current->isDisposed()) {
            rawTimer->stop();
            return;
        }
        try {
            if (!current->isDryWetCaptureComplete()) return;
            // Stopped before the write, so a write that fails is not tried again at the next tick.
            rawTimer->stop();
            const bool ok = writeDebugCaptureSafely(*current, dryPath, wetPath);
            std::fprintf(stdout, "TAVRIX DEBUG CAPTURE: dry/wet gravados (ok=%s) em %s e %s\n", ok ? "true" : "false",
                         qPrintable(dryPath), qPrintable(wetPath));
            std::fflush(stdout);
        } catch (const std::exception& e) {
            // A timer tick has no caller to report to; a binding failure stops the timer.
            rawTimer->stop();
            std::fprintf(stderr, "TAVRIX DEBUG CAPTURE: %s\n", e.what());
        }
    });
    timer->start();
    ref.onDispose([timer] { timer->stop(); });
    // The timer object lives as long as the provider's value.
    return std::shared_ptr<TavrixEngineBridge>(bridge.get(), [bridge, timer](TavrixEngineBridge*) mutable {
        // This deleter destroys nothing directly: it drops its own two references, the timer's
        // before the bridge's.
        timer.reset();
        bridge.reset();
    });
}

const Provider<TavrixEngineBridge> tavrixEngineBridgeProvider(
    "tavrixEngineBridgeProvider", ProviderLifetime::autoDispose,
    [](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, TavrixEngineLibrary::forThisThread()); });

}  // namespace tavrix
