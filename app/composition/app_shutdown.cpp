#include "composition/app_shutdown.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/songs/application/song_playback_providers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace tavrix {

namespace {

qint64 monotonicMs() {
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

bool preferencesIdle(const std::shared_ptr<PreferenceStore>& prefs) {
    return prefs->flushFor(std::chrono::milliseconds(0));
}

}  // namespace

bool waitWhileWritesProgress(ProviderContainer& container, const std::function<bool()>& finished, int stallLimitMs,
                             const std::function<qint64()>& clockMs) {
    const auto now = [&clockMs] { return clockMs ? clockMs() : monotonicMs(); };
    const auto prefs = container.read(preferenceStoreProvider);
    const auto vault = container.read(tavrixPresetVaultProvider);
    const auto cabinets = container.read(tavrixCabinetIrLoadsProvider);
    const auto mark = [&prefs, &vault, &cabinets] {
        return vault->progress() + prefs->fileTasksFinished() + cabinets->progress();
    };
    std::uint64_t seen = mark();
    qint64 since = now();
    for (;;) {
        // The vault's steps between its file work run on this thread: they need the event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (finished()) return true;
        const std::uint64_t current = mark();
        const qint64 at = now();
        if (current != seen) {
            seen = current;
            since = at;
        } else if (at - since >= stallLimitMs) {
            return false;
        }
        QThread::msleep(2);
    }
}

bool writesStillPending(ProviderContainer& container) {
    return !container.read(tavrixPresetVaultProvider)->isIdle() ||
           !preferencesIdle(container.read(preferenceStoreProvider)) ||
           !container.read(tavrixCabinetIrLoadsProvider)->idle();
}

bool finishPendingWrites(ProviderContainer& container, int stallLimitMs, const std::function<qint64()>& clockMs) {
    const auto prefs = container.read(preferenceStoreProvider);
    const auto vault = container.read(tavrixPresetVaultProvider);
    // The cabinets' file work (the factory impulse responses written out at the start) too: left
    // running, it would read the app's built-in data while the process takes it down.
    const auto cabinets = container.read(tavrixCabinetIrLoadsProvider);
    const auto idle = [&prefs, &vault, &cabinets] { return vault->isIdle() && preferencesIdle(prefs) && cabinets->idle(); };
    const bool done = waitWhileWritesProgress(
        container,
        [&idle] {
            if (!idle()) return false;
            // A finished write answers through the event loop, and that answer may queue more (the
            // vault's mirror of a preference write): deliver the answers, then look again.
            QCoreApplication::sendPostedEvents();
            return idle();
        },
        stallLimitMs, clockMs);
    if (done) return true;
    const bool vaultIdle = vault->isIdle();
    const bool prefsWritten = preferencesIdle(prefs);
    std::fprintf(stderr, "TAVRIX SAIDA: gravacoes pendentes sem progresso por %d ms (%s%s%s); saindo sem esperar\n",
                 stallLimitMs, vaultIdle ? "" : "cofre ", prefsWritten ? "" : "preferencias ",
                 cabinets->idle() ? "" : "gabinetes");
    return false;
}

void stopOutsidePrograms(ProviderContainer& container) {
    // A bridge that was never made has no program to stop: none is made for it.
    if (container.exists(separationBridgeProvider)) container.read(separationBridgeProvider)->shutdown();
}

}  // namespace tavrix
