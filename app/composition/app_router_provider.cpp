/*
 * Builds the app's router: a table from paths to functions that create pages. Routes and pushed
 * pages are registered up front, but a page is constructed only when its function runs. What the
 * opener wants to pass travels as a std::any, and each function that needs it checks its type
 * before building. The functions hold plain pointers to the container and the router, so both must
 * outlive any navigation.
 */
#include "composition/app_router_provider.h"

#include "core/shell/tavrix_page_stack.h"
#include "core/state/provider_container.h"
#include "features/cabinets/infrastructure/tone_engine_ab.h"
#include "features/effect_match/application/effect_match_page_request.h"
#include "features/effect_match/presentation/effect_match_screen.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/morph/application/morph_editor_request.h"
#include "features/morph/presentation/morph_editor_screen.h"
#include "features/profile/presentation/profile_screen.h"
#include "features/rig_setup/application/live_setup_request.h"
#include "features/rig_setup/presentation/live_setup_screen.h"
#include "features/settings/presentation/credits_screen.h"
#include "features/settings/presentation/settings_screen.h"
#include "features/songs/application/song_presets_request.h"
#include "features/songs/domain/live_song_board_request.h"
#include "features/songs/presentation/song_playback_screen.h"
#include "features/songs/presentation/song_preset_screen.h"
#include "features/stage_desk/presentation/stage_desk_screen.h"
#include "features/studio_deck/presentation/studio_deck_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/presentation/tone_library_screen.h"
#include "features/tone_match/presentation/tone_match_screen.h"
#include "features/tuner/presentation/tavrix_tuner_screen.h"

namespace tavrix {

namespace {

// Builds the live page with or without a song. Since this is also the start route, it must cope
// with an empty extra: the pointer form of any_cast then gives null instead of throwing, and the
// page opens with no song board and no show details.
QWidget* buildLiveDeck(ProviderContainer& container, const std::any& extra) {
    // Only a LiveSongBoardRequest opens the page on a song; any other extra is ignored.
    if (const auto* request = std::any_cast<LiveSongBoardRequest>(&extra)) {
        return new LiveDeckScreen(container, request->songBoard, request->showId, request->showName, request->scheduledAt);
    }
    return new LiveDeckScreen(container, nullptr, std::nullopt, std::nullopt, std::nullopt);
}

// Registers the pages that open over another one. A function that depends on its extra returns
// null when the type does not match, and the router is left to treat that as no page. any_cast
// matches the exact type, so an opener must wrap precisely the request type named here, not a
// pointer to it or a derived class.
void addTavrixPushedPages(AppRouter& router, ProviderContainer* container) {
    router.addPushedPage(QStringLiteral("/stage-desk"),
                         [container](const std::any&) -> QWidget* { return new StageDeskScreen(*container); });
    router.addPushedPage(QStringLiteral("/tone-library"), [container](const std::any&) -> QWidget* {
        return new ToneLibraryScreen(*container, toneLibraryRig);
    });
    router.addPushedPage(QStringLiteral("/tone-match"), [container](const std::any& extra) -> QWidget* {
        const auto* saveClone = std::any_cast<ToneMatchSaveClone>(&extra);
        return saveClone ? new ToneMatchScreen(*container, *saveClone) : nullptr;
    });
    router.addPushedPage(QStringLiteral("/live-setup"), [container](const std::any& extra) -> QWidget* {
        const auto* request = std::any_cast<LiveSetupRequest>(&extra);
        // `values` is checked along with the request because it is dereferenced for the
        // constructor below. A request without values therefore opens nothing, just like an extra
        // of the wrong type.
        if (!request || !request->values) return nullptr;
        return new LiveSetupScreen(*container, request->bridge, request->cabinetIrManager, request->presetName,
                                   QColor::fromRgba(request->accentArgb), *request->values, request->songContextLabel,
                                   request->saveToSong, request->morph);
    });
    // Captures no container: all that this page gets comes from the request, so the opener must
    // fill in the bridge, the cabinet manager and the host.
    router.addPushedPage(QStringLiteral("/effect-match"), [](const std::any& extra) -> QWidget* {
        const auto* request = std::any_cast<EffectMatchPageRequest>(&extra);
        if (!request) return nullptr;
        TavrixCabinetIrManager cabinets = request->cabinetIrManager;  // the page keeps a copy of its own
        return new EffectMatchScreen(request->bridge, cabinets, request->host);
    });
    router.addPushedPage(QStringLiteral("/morph-editor"), [container](const std::any& extra) -> QWidget* {
        const auto* request = std::any_cast<MorphEditorRequest>(&extra);
        if (!request) return nullptr;
        // `request` points into `extra`, which belongs to the caller, so nothing connected below
        // may keep that pointer. The impulse response source comes from the container rather than
        // from the opener.
        auto* editor = new MorphEditorScreen(request->bridge, request->cardName, QColor::fromRgba(request->cardArgb),
                                             request->sideA, request->morph, request->guitar, request->actions,
                                             TavrixMorphEditorSources::rig(container->read(toneLibraryIrSourceProvider)));
        editor->setObjectName(QStringLiteral("morphEditorScreen"));
        // The callback is optional, and an empty one is not connected, since calling an empty
        // std::function throws. connect() stores its own copy, so it stays valid after the request
        // is gone. With the editor as context, the connection ends when the editor is destroyed.
        if (request->showMessage) QObject::connect(editor, &MorphEditorScreen::message, editor, request->showMessage);
        // Closed by its back arrow or a finished save; the opener hears it through the push's answer.
        QObject::connect(editor, &MorphEditorScreen::closeRequested, editor, [editor] { tavrixPopPage(editor); });
        return editor;
    });
    router.addPushedPage(QStringLiteral("/tuner"), [](const std::any& extra) -> QWidget* {
        // The extra must hold exactly a std::shared_ptr<TavrixEngineBridge>; a raw bridge pointer
        // would not match and would open nothing.
        const auto* bridge = std::any_cast<std::shared_ptr<TavrixEngineBridge>>(&extra);
        return bridge ? new TavrixTunerScreen(*bridge) : nullptr;
    });
    router.addPushedPage(QStringLiteral("/song-playback"),
                         [container](const std::any&) -> QWidget* { return new SongPlaybackScreen(*container); });
    router.addPushedPage(QStringLiteral("/song-presets"), [container](const std::any& extra) -> QWidget* {
        const auto* request = std::any_cast<SongPresetsRequest>(&extra);
        if (!request) return nullptr;
        return new SongPresetScreen(*container, request->bridge, request->cabinetIrManager, request->apply);
    });
}

// Creates the router with its routes and pushed pages. The lambdas take the container's address
// and not `ref`, because they run on later navigation, after this call has returned.
std::shared_ptr<AppRouter> createTavrixAppRouter(ProviderRef& ref) {
    ProviderContainer* container = &ref.container();
    auto router = std::make_shared<AppRouter>(QStringLiteral("/live"));
    // The lambdas are stored inside the router, so capturing the shared_ptr would make the router
    // own itself and never be freed. The plain pointer avoids that cycle.
    AppRouter* r = router.get();
    r->addRoute(QStringLiteral("/live"), [container](const std::any& extra) { return buildLiveDeck(*container, extra); });
    r->addRoute(QStringLiteral("/studio"),
                [container](const std::any&) -> QWidget* { return new StudioDeckScreen(*container); });
    r->addRoute(QStringLiteral("/profile"),
                [container, r](const std::any&) -> QWidget* { return new ProfileScreen(*container, *r); });
    r->addRoute(QStringLiteral("/settings"),
                [container](const std::any&) -> QWidget* { return new SettingsScreen(*container); });
    r->addRoute(QStringLiteral("/credits"), [r](const std::any&) -> QWidget* { return new CreditsScreen(*r); });
    addTavrixPushedPages(*r, container);
    return router;
}

}  // namespace

void provideTavrixAppRouter(ProviderContainer& container) {
    // Only registers the factory; no router exists until appRouterProvider is first read.
    container.overrideWith(appRouterProvider, createTavrixAppRouter);
}

}  // namespace tavrix
