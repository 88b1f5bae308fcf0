/*
 * Puts the page together: a cabinet manager and an engine wrapper are made first, the controller
 * takes the engine, and the header and view go into the column last. The view works through a
 * reference to the controller, so construction runs from controller to view and the destructor
 * goes the other way.
 */
#include "features/tone_match/presentation/tone_match_screen.h"

#include "core/prefs/preference_store.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "page_kit/match_page_kit.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace tavrix {

ToneMatchScreen::ToneMatchScreen(ProviderContainer& container, ToneMatchController::SaveClone saveClone, MatchViewSeams seams,
                                 QWidget* parent)
    : QWidget(parent), container_(container) {
    bridgeWatch_ = container_.watch(tavrixEngineBridgeProvider);
    cabinets_ = std::make_shared<TavrixCabinetIrManager>(
        TavrixCabinetIrManager::Options{container_.read(preferenceStoreProvider), {},
                                        container_.read(toneLibraryIrSourceProvider),
                                        container_.read(tavrixCabinetIrLoadsProvider)});
    // The callback reads the provider at every call instead of keeping one bridge, so it gets
    // whatever bridge the container holds then. The container must outlive the controller for this
    // pointer to stay valid.
    ProviderContainer* provider = &container_;
    EngineToneMatchEngine engine(
        [provider]() -> std::shared_ptr<TavrixEngineBridge> { return provider->read(tavrixEngineBridgeProvider); }, cabinets_);
    // The timers are taken from `seams` here, before the view's construction below moves the rest
    // away.
    controller_ = std::make_unique<ToneMatchController>(std::move(engine), std::move(saveClone), seams.timers);

    QVBoxLayout* column = matchScreenColumn(this);
    back_ = addMatchHeader(this, column, QStringLiteral("RARARU RIR"), QStringLiteral("toneMatchTitle"));
    view_ = new ToneMatchView(*controller_, std::move(seams), this);
    column->addWidget(view_, 1);
}

ToneMatchScreen::~ToneMatchScreen() {
    // Left to Qt, the view would be deleted in the QWidget destructor, after the `controller_`
    // member is gone, and would hold a dangling reference. Deleting it here also comes before
    // close() and dispose(), so it never sees a disposed controller.
    delete view_;
    view_ = nullptr;
    controller_->close();
    controller_->dispose();
}

}  // namespace tavrix
