#include "composition/app_startup.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/tone_library/application/tone_library_legacy_merge.h"
#include "features/tone_pack/infrastructure/tavrix_pack_archive.h"
#include "features/tone_pack/infrastructure/tavrix_pack_import_run.h"

namespace tavrix {

void addAppStartupSteps(StartupSequence& sequence, ProviderContainer& container) {
    sequence.addStep(QStringLiteral("preferencias"), kPreferenceLoadLimitMs, [](StartupSequence::Done done) {
        PreferenceStore::shared()->loadAsync([done](bool) { done(); });
    });
    sequence.addStep(QStringLiteral("TavrixPresetVault.restore"), kPresetVaultRestoreLimitMs,
                     [](StartupSequence::Done done) { TavrixPresetVault::restore([done](int) { done(); }); });
    sequence.addStep(QStringLiteral("ToneLibraryLegacyMerge.run"), kLegacyMergeLimitMs,
                     [](StartupSequence::Done done) { ToneLibraryLegacyMerge::run([done](int) { done(); }); });
    sequence.addStep(QStringLiteral("tavrixRecoverPackImports"), kPackRecoveryLimitMs,
                     [&container](StartupSequence::Done done) {
                         tavrixRecoverPackImportsAtStart(*container.read(tavrixPackArchiveProvider));
                         done();
                     });
}

}  // namespace tavrix
