// The app's quit waits for the cabinets' file work (the factory impulse responses written out at
// the start) and its answers, as it waits for the preference and vault writes: work left running
// past the quit read the app's built-in data while the process took it down. A stopped one does
// not hold the quit.
#include "composition/app_shutdown.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace tavrix {
namespace {

class CabinetLoadsQuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        ASSERT_TRUE(prefs->load());
        const QString vaultFolder = dir.filePath(QStringLiteral("vault"));
        container.overrideWith(preferenceStoreProvider, [prefs](ProviderRef&) { return prefs; });
        container.overrideWith(tavrixPresetVaultProvider,
                               [vaultFolder](ProviderRef&) { return std::make_shared<TavrixPresetVault>(vaultFolder); });
        loads = container.read(tavrixCabinetIrLoadsProvider);
    }

    // File work that waits until `release`, then answers by setting `answered`.
    void postHeldWork() {
        loads->post(nullptr, [release = release, answered = answered]() -> std::function<void()> {
            while (!release->load()) std::this_thread::yield();
            return [answered] { *answered = true; };
        });
    }

    QTemporaryDir dir;
    ProviderContainer container;
    std::shared_ptr<TavrixCabinetIrLoads> loads;
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<bool> answered = std::make_shared<bool>(false);
};

TEST_F(CabinetLoadsQuitTest, TheQuitWaitsForTheFileWorkAndItsAnswer) {
    postHeldWork();
    EXPECT_TRUE(writesStillPending(container));
    // Let go once the quit is waiting.
    QTimer::singleShot(0, [release = release] { *release = true; });
    ASSERT_TRUE(finishPendingWrites(container, 60000));
    EXPECT_TRUE(*answered);
    EXPECT_TRUE(loads->idle());
    EXPECT_FALSE(writesStillPending(container));
}

TEST_F(CabinetLoadsQuitTest, FileWorkThatNeverEndsDoesNotHoldTheQuit) {
    postHeldWork();
    EXPECT_FALSE(finishPendingWrites(container, 50));
    *release = true;
    loads->waitForIdle();
    EXPECT_TRUE(*answered);
}

}  // namespace
}  // namespace tavrix
