/*
 * Runs the pre-show check-up with the current language, bridge, show, backup time and setlists,
 * and keeps its answer as a value that pages can read and watch. The provider hands back an empty
 * value first; the callback given to the service fills in a report or an error and then notifies.
 * The two functions at the end wrap reading and watching, so that a failure to make the provider
 * does not reach the pages as an exception.
 */
#include "features/profile/application/tavrix_checkup_providers.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/profile/application/tavrix_backup_providers.h"
#include "features/settings/infrastructure/tavrix_audio_device_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "l10n/tavrix_locale_providers.h"

#include <exception>
#include <memory>

namespace tavrix {

const Provider<SongAsyncValue<TavrixCheckupReport>> tavrixCheckupReportProvider(
    "tavrixCheckupReportProvider", ProviderLifetime::autoDispose, [](ProviderRef& ref) {
        const auto strings = ref.watch(tavrixStringsProvider);
        auto bridge = ref.watch(tavrixEngineBridgeProvider);
        const auto activeShowId = ref.watch(activeShowIdProvider)->state();
        const auto backup = ref.watch(tavrixBackupStatusProvider);
        const auto preferences = ref.watch(preferenceStoreProvider);
        const TavrixCabinetIrManager cabinet(
            {preferences, {}, ref.watch(toneLibraryIrSourceProvider), ref.read(tavrixCabinetIrLoadsProvider)});
        const auto setlists = ref.watch(setlistRepositoryProvider);
        auto value = std::make_shared<SongAsyncValue<TavrixCheckupReport>>();
        // The callback holds the value weakly: a check-up still waiting for its answer must not
        // keep alive a report that its provider has already dropped.
        std::weak_ptr<SongAsyncValue<TavrixCheckupReport>> weak = value;
        auto notify = ref.changeNotifier();
        TavrixCheckupService().run(activeShowId, TavrixAudioDeviceManager(preferences), cabinet, std::move(bridge),
                                   backup->lastBackupAt, *setlists, *strings,
                                   [weak, notify](std::optional<TavrixCheckupReport> report, QString error) {
                                       const auto target = weak.lock();
                                       if (!target) return;
                                       if (report) {
                                           // The value is set and the old error cleared before
                                           // notify(), so a watcher that reads at once sees a
                                           // consistent result.
                                           target->value = std::move(*report);
                                           target->error.clear();
                                       } else {
                                           target->error = error;
                                       }
                                       notify();
                                   });
        return value;
    });

std::shared_ptr<SongAsyncValue<TavrixCheckupReport>> tavrixCheckupReportOrFailure(ProviderContainer& container) {
    try {
        return container.read(tavrixCheckupReportProvider);
    } catch (const std::exception& e) {
        // This value belongs to no provider, so nothing will fill it in later. A page that wants a
        // real report has to read again.
        auto failed = std::make_shared<SongAsyncValue<TavrixCheckupReport>>();
        failed->error = QString::fromUtf8(e.what());
        return failed;
    }
}

ProviderSubscription tavrixWatchCheckupReport(ProviderContainer& container, std::function<void()> onChange) {
    try {
        return container.watch(tavrixCheckupReportProvider, std::move(onChange));
    } catch (const std::exception&) {
        // The error text is dropped here; tavrixCheckupReportOrFailure is what carries it to the
        // page. The caller holds an empty subscription.
        return {};
    }
}

}  // namespace tavrix
