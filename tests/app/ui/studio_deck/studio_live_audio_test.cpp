// The Studio's PAUSE and the Live page on the real engine library and its simulated interface, as a
// player goes from page to page: what each page says about the audio is what the engine does.
#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/studio_deck/presentation/studio_deck_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "support/app_theme.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace tavrix {
namespace {

using testing::spinEventLoop;

// The Live page's start-up waits on file work queued elsewhere; the bound only ends a hung run.
bool studioLiveStartedUp(ProviderContainer& container, LiveDeckScreen& page) {
    QDeadlineTimer deadline(60000);
    while (!page.startUpFinished()) {
        if (deadline.hasExpired()) return false;
        TavrixCabinetIrManager::waitForIdle(container);
        QTest::qWait(20);
    }
    return true;
}

// The shell's way between pages: the next page is built before the one it replaces goes, so the
// engine bridge that both watch stays.
template <typename Page>
Page* studioLiveGo(std::unique_ptr<QWidget>& shown, std::unique_ptr<Page> next) {
    Page* page = next.get();
    page->resize(1440, 820);
    page->show();
    shown = std::move(next);
    spinEventLoop();
    return page;
}

std::unique_ptr<LiveDeckScreen> studioLiveNewLive(ProviderContainer& container) {
    return std::make_unique<LiveDeckScreen>(container, nullptr, std::nullopt, std::nullopt, std::nullopt);
}

TEST(StudioLiveAudioRealEngine, PauseOnStudioThenLiveStartsTheAudioAgain) {
    const testing::ScopedAppTheme theme;
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    TavrixPresetValues::resetSharedState();
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    {
        ProviderContainer container;
        container.overrideWith(preferenceStoreProvider, [store](ProviderRef&) { return store; });
        provideTavrixAppRouter(container);
        container.overrideWith(tavrixEngineBridgeProvider,
                               [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        std::unique_ptr<QWidget> shown;

        LiveDeckScreen* live = studioLiveGo(shown, studioLiveNewLive(container));
        ASSERT_TRUE(studioLiveStartedUp(container, *live));
        const auto bridge = live->bridge();
        ASSERT_NE(bridge, nullptr);
        ASSERT_TRUE(bridge->stageInfo().has_value());
        EXPECT_EQ(live->livePill()->accessibleName(), QStringLiteral("LIVE"));

        // Studio, PAUSE: the audio stops.
        StudioDeckScreen* studio = studioLiveGo(shown, std::make_unique<StudioDeckScreen>(container));
        EXPECT_TRUE(studio->playing());
        EXPECT_EQ(studio->playButton()->accessibleName(), QStringLiteral("PAUSE"));
        studio->playButton()->click();
        EXPECT_FALSE(bridge->stageInfo().has_value());

        // A Studio page opened now says the audio is stopped.
        studio = studioLiveGo(shown, std::make_unique<StudioDeckScreen>(container));
        EXPECT_FALSE(studio->playing());
        EXPECT_EQ(studio->playButton()->text(), QStringLiteral("PLAY"));
        EXPECT_EQ(studio->playButton()->accessibleName(), QStringLiteral("PLAY"));
        EXPECT_TRUE(studio->grab().save(folder + QStringLiteral("/studio_deck_audio_stopped.png")));

        // Back on Live: the audio runs again and the page says LIVE.
        live = studioLiveGo(shown, studioLiveNewLive(container));
        ASSERT_TRUE(studioLiveStartedUp(container, *live));
        EXPECT_TRUE(bridge->stageInfo().has_value());
        EXPECT_TRUE(live->audioRunning());
        EXPECT_EQ(live->livePill()->accessibleName(), QStringLiteral("LIVE"));
        EXPECT_TRUE(live->grab().save(folder + QStringLiteral("/live_deck_audio_restarted.png")));

        // And the Studio shows PAUSE over running audio.
        studio = studioLiveGo(shown, std::make_unique<StudioDeckScreen>(container));
        EXPECT_TRUE(studio->playing());
        EXPECT_EQ(studio->playButton()->text(), QStringLiteral("PAUSE"));

        shown.reset();
        container.read(toneLibraryIrSourceProvider)->waitForIdle();
        TavrixCabinetIrManager::waitForIdle(container);
        spinEventLoop();
    }
    spinEventLoop();
    store->flush();
    TavrixPresetValues::resetSharedState();
    for (size_t i = 0; i < tavrixFactoryPresets().size(); ++i) {
        tavrixFactoryPresets()[i]->copyValuesFrom(originalFactoryPresetsCopy()[i]);
    }
}

}  // namespace
}  // namespace tavrix
