#include "composition/app_startup.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/tone_library/application/tone_library_legacy_merge.h"
#include "features/tone_library/infrastructure/tone_library_kept.h"
#include "features/tone_pack/infrastructure/tavrix_pack_archive.h"
#include "features/tone_pack/infrastructure/tavrix_pack_import_run.h"

#include <QTimer>

namespace tavrix {

void addAppStartupSteps(StartupSequence& sequence, ProviderContainer& container) {
    const auto prefs = container.read(preferenceStoreProvider);
    sequence.addStep(QStringLiteral("preferencias"), kPreferenceLoadLimitMs, [&container, prefs](StartupSequence::Done done) {
        // The preset mirror is read meanwhile, on its own thread, for the restore that follows.
        container.read(tavrixPresetVaultProvider)->readAhead();
        prefs->loadAsync([done](bool) { done(); });
    });
    sequence.addStep(QStringLiteral("TavrixPresetVault.restore"), kPresetVaultRestoreLimitMs,
                     [&container, prefs](StartupSequence::Done done) {
                         // The step ends once the preference store holds the merge; the vault's
                         // file is rewritten behind it, in the vault's own chain.
                         container.read(tavrixPresetVaultProvider)->restore(prefs, {}, [done](int) { done(); });
                     });
    // The kept library opens only after the merge, even when start-up stops waiting for it, so it
    // holds what the merge brought.
    const auto library = container.read(toneLibraryKeeperProvider);
    library->holdOpening();
    sequence.addStep(QStringLiteral("ToneLibraryLegacyMerge.run"), kLegacyMergeLimitMs,
                     [prefs, library](StartupSequence::Done done) {
                         ToneLibraryLegacyMerge::run(prefs, [done, library](int) {
                             library->releaseOpening();
                             done();
                         });
                     });
    sequence.addStep(QStringLiteral("tavrixRecoverPackImports"), kPackRecoveryLimitMs,
                     [&sequence, &container, prefs, library](StartupSequence::Done done) {
                         // The recovery waits for the preset vault's answers. Started straight from
                         // the step before, it can run inside the vault's restore job, before that
                         // job has queued its file write: the recovery's own writes, queued behind
                         // it, would then never be answered. It starts on a turn of its own.
                         QTimer::singleShot(0, &sequence, [&container, prefs, library, done] {
                             tavrixRecoverPackImportsAtStart(prefs, container.read(tavrixPresetVaultProvider),
                                                             *container.read(tavrixPackArchiveProvider), *library);
                             done();
                         });
                     });
}

}  // namespace tavrix
