#include "composition/app_shutdown.h"

#include "core/prefs/preference_store.h"
#include "features/songs/infrastructure/separation_engine_selector.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"

#include <QDeadlineTimer>

#include <chrono>
#include <cstdio>

namespace tavrix {

bool finishPendingWrites(int limitMs) {
    QDeadlineTimer deadline(limitMs);
    // The vault first: its jobs run on the event loop, which nothing else turns any more, and a
    // late restore may still add preference writes. The store's own thread keeps writing meanwhile.
    const bool vaultIdle = TavrixPresetVault::waitForIdle(static_cast<int>(deadline.remainingTime()));
    const bool prefsWritten =
        PreferenceStore::shared()->flushFor(std::chrono::milliseconds(deadline.remainingTime()));
    if (vaultIdle && prefsWritten) return true;
    std::fprintf(stderr, "TAVRIX SAIDA: gravacoes pendentes apos %d ms (%s%s); saindo sem esperar\n", limitMs,
                 vaultIdle ? "" : "cofre ", prefsWritten ? "" : "preferencias");
    return false;
}

void stopOutsidePrograms() { SeparationEngineSelector::shutdownSharedSpleeterEngine(); }

}  // namespace tavrix
