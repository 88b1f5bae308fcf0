// The rig setup editor on the real engine library: every row, the drive voicing, the amp model
// and a cabinet play at once, and the page with the AMPLIFIER and DELAY cards open is written to
// the build folder as a player sees it.
#include "core/state/provider_container.h"
#include "core/prefs/preference_store.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/rig_setup/presentation/live_setup_chain.h"
#include "features/rig_setup/presentation/live_setup_rows.h"
#include "features/rig_setup/presentation/live_setup_screen.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>

namespace tavrix {
namespace {

using testing::spinEventLoop;

TEST(LiveSetupRealEngine, EveryControlPlaysAndTheScreenshot) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    const auto vault = std::make_shared<TavrixPresetVault>(dir.path() + QStringLiteral("/vault"));
    TavrixPresetValues::resetSharedState();
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    std::shared_ptr<TavrixEngineBridge> bridge = TavrixEngineBridge::create(library);
    bridge->prepare();
    TavrixCabinetIrManager manager({store, [&dir] { return dir.path() + QStringLiteral("/support"); }});

    TavrixPresetValues values = *tavrixFactoryPresets().at(2);
    values.namModel = TavrixNamModelId::plexi;
    values.delayOn = false;
    LiveSetupServices services;
    services.usableIrs = [](ToneLibraryIrSource::IrsDelivered done, ToneLibraryIrSource::Failed) { done({}); };
    services.usableNams = [](ToneLibraryIrSource::NamsDelivered done, ToneLibraryIrSource::Failed) { done({}); };
    services.preferences = store;
    {
        ProviderContainer container;
        container.overrideWith(tavrixPresetVaultProvider, [vault](ProviderRef&) { return vault; });
        container.overrideWith(preferenceStoreProvider, [store](ProviderRef&) { return store; });
        LiveSetupScreen page(container, bridge, manager, QStringLiteral("Solo Anos 80"), QColor(0xFF, 0x6A, 0x2B),
                             values, std::nullopt, {}, std::nullopt, services);
        page.resize(1440, 900);
        page.show();
        spinEventLoop();

        // Every row moved once reaches the engine's queue (three blocks' worth; nothing refused).
        for (auto* row : page.findChildren<LiveSetupSliderRow*>()) {
            if (row->isHidden()) continue;
            row->slider()->setValue(row->slider()->value() == 400 ? 600 : 400);
        }
        EXPECT_TRUE(values.delayOn);  // switched on by its row
        EXPECT_TRUE(bridge->enqueueParameter(TavrixNodeId::eq, 0, values.eqLowDb));
        page.selectDriveModel(TavrixDriveModelId::modernLead);
        page.selectNamModel(TavrixNamModelId::markIIC);
        page.stepCabinetIr(1);
        manager.waitForIdle();
        spinEventLoop();
        EXPECT_NE(page.messageText(), QStringLiteral("Falha ao carregar o cabinet IR selecionado"));
        EXPECT_EQ(page.cabinetIrId(), tavrixCabinetIrCatalog()[1].id);  // the engine took it
        EXPECT_EQ(bridge->lastNodeState(TavrixNodeId::delay), TavrixNodeState::on);

        // As a player sees it: the amp and the delay open.
        page.selectNamModel(TavrixNamModelId::plexi);
        page.selectDriveModel(TavrixDriveModelId::santo);
        page.toggleOpen(TavrixNodeId::amplifier);
        page.toggleOpen(TavrixNodeId::delay);
        page.messageBar()->hide();
        spinEventLoop();
        const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        auto* scroll = page.findChild<QScrollArea*>(QStringLiteral("setupScroll"));
        ASSERT_NE(scroll, nullptr);
        scroll->verticalScrollBar()->setValue(scroll->widget()->mapTo(scroll->widget(), page.card(TavrixNodeId::amplifier)
                                                                                               ->mapTo(scroll->widget(), QPoint(0, 0)))
                                                  .y() -
                                              40);
        spinEventLoop();
        const QString shot = folder + QStringLiteral("/live_setup.png");
        ASSERT_TRUE(page.grab().save(shot));
        std::printf("screenshot: %s\n", qPrintable(shot));
        EXPECT_THAT(testing::clippedTexts(page), ::testing::IsEmpty());
        page.resize(1024, 640);
        spinEventLoop();
        const QString small = folder + QStringLiteral("/live_setup_small.png");
        ASSERT_TRUE(page.grab().save(small));
        std::printf("screenshot: %s\n", qPrintable(small));
        EXPECT_THAT(testing::clippedTexts(page), ::testing::IsEmpty());
        // The whole page at once, with every selector open, for review.
        page.toggleOpen(TavrixNodeId::inputGain);
        page.toggleOpen(TavrixNodeId::overdrive);
        page.toggleOpen(TavrixNodeId::cabinet);
        page.resize(1440, 2300);
        spinEventLoop();
        const QString full = folder + QStringLiteral("/live_setup_full.png");
        ASSERT_TRUE(page.grab().save(full));
        std::printf("screenshot: %s\n", qPrintable(full));
        EXPECT_THAT(testing::clippedTexts(page), ::testing::IsEmpty());
    }
    manager.waitForIdle();
    spinEventLoop();
    bridge->dispose();
    EXPECT_TRUE(vault->waitForIdle());
    store->flush();
    TavrixPresetValues::resetSharedState();
}

}  // namespace
}  // namespace tavrix
