#include "composition/app_router_provider.h"

#include "core/state/provider_container.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/profile/presentation/profile_screen.h"
#include "features/settings/presentation/credits_screen.h"
#include "features/settings/presentation/settings_screen.h"
#include "features/songs/domain/live_song_board_request.h"
#include "features/studio_deck/presentation/studio_deck_screen.h"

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

const Provider<AppRouter> appRouterProvider("appRouterProvider", ProviderLifetime::keepAlive, [](ProviderRef& ref) {
    ProviderContainer* container = &ref.container();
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
