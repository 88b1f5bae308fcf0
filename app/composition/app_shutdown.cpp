#include "composition/app_shutdown.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/songs/infrastructure/separation_engine_selector.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"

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
    const auto mark = [&prefs, &vault] { return vault->progress() + prefs->fileTasksFinished(); };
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
           !preferencesIdle(container.read(preferenceStoreProvider));
}

bool finishPendingWrites(ProviderContainer& container, int stallLimitMs, const std::function<qint64()>& clockMs) {
    const auto prefs = container.read(preferenceStoreProvider);
    const auto vault = container.read(tavrixPresetVaultProvider);
    const bool done = waitWhileWritesProgress(
        container,
        [&prefs, &vault] {
            if (!vault->isIdle() || !preferencesIdle(prefs)) return false;
            // A finished preference write answers through the event loop, and that answer may queue
            // the vault's mirror of it: deliver the answers, then look again.
            QCoreApplication::sendPostedEvents();
            return vault->isIdle() && preferencesIdle(prefs);
        },
        stallLimitMs, clockMs);
    if (done) return true;
    const bool vaultIdle = vault->isIdle();
    const bool prefsWritten = preferencesIdle(prefs);
    std::fprintf(stderr, "TAVRIX SAIDA: gravacoes pendentes sem progresso por %d ms (%s%s); saindo sem esperar\n",
                 stallLimitMs, vaultIdle ? "" : "cofre ", prefsWritten ? "" : "preferencias");
    return false;
}

void stopOutsidePrograms() { SeparationEngineSelector::shutdownSharedSpleeterEngine(); }

}  // namespace tavrix
