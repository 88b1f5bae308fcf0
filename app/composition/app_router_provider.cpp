#include "composition/app_router_provider.h"

#include "core/router/pushed_pages.h"
#include "core/state/provider_container.h"
#include "features/cabinets/infrastructure/tone_engine_ab.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/profile/presentation/profile_screen.h"
#include "features/settings/presentation/credits_screen.h"
#include "features/settings/presentation/settings_screen.h"
#include "features/songs/domain/live_song_board_request.h"
#include "features/stage_desk/presentation/stage_desk_screen.h"
#include "features/studio_deck/presentation/studio_deck_screen.h"
#include "features/tone_library/presentation/tone_library_screen.h"
#include "features/tone_match/presentation/tone_match_screen.h"

namespace tavrix {

namespace {

QWidget* buildLiveDeck(ProviderContainer& container, const std::any& extra) {
    // Only a LiveSongBoardRequest opens the page on a song; any other extra is ignored.
    if (const auto* request = std::any_cast<LiveSongBoardRequest>(&extra)) {
        return new LiveDeckScreen(container, request->songBoard, request->showId, request->showName, request->scheduledAt);
    }
    return new LiveDeckScreen(container, nullptr, std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace

void addTavrixPushedPages() {
    PushedPages::add(QStringLiteral("/stage-desk"),
                     [](ProviderContainer& container, const std::any&) -> QWidget* { return new StageDeskScreen(container); });
    PushedPages::add(QStringLiteral("/tone-library"), [](ProviderContainer& container, const std::any&) -> QWidget* {
        return new ToneLibraryScreen(container, toneLibraryRig);
    });
    PushedPages::add(QStringLiteral("/tone-match"), [](ProviderContainer& container, const std::any& extra) -> QWidget* {
        const auto* saveClone = std::any_cast<ToneMatchSaveClone>(&extra);
        return saveClone ? new ToneMatchScreen(container, *saveClone) : nullptr;
    });
}

const Provider<AppRouter> appRouterProvider("appRouterProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
    ProviderContainer* container = &ref.container();
    addTavrixPushedPages();
    auto router = std::make_shared<AppRouter>(QStringLiteral("/live"));
    AppRouter* r = router.get();
    r->addRoute(QStringLiteral("/live"), [container](const std::any& extra) { return buildLiveDeck(*container, extra); });
    r->addRoute(QStringLiteral("/studio"),
                [container](const std::any&) -> QWidget* { return new StudioDeckScreen(*container); });
    r->addRoute(QStringLiteral("/profile"),
                [container, r](const std::any&) -> QWidget* { return new ProfileScreen(*container, *r); });
    r->addRoute(QStringLiteral("/settings"),
                [container](const std::any&) -> QWidget* { return new SettingsScreen(*container); });
    r->addRoute(QStringLiteral("/credits"), [r](const std::any&) -> QWidget* { return new CreditsScreen(*r); });
    return router;
});

}  // namespace tavrix
