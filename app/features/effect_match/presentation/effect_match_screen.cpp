/*
 * Puts the effect matching page together: a controller that reaches the engine through the bridge,
 * and under the header a view over that controller. The view keeps a reference to the controller,
 * so the controller is created first and the view is destroyed first.
 */
#include "features/effect_match/presentation/effect_match_screen.h"

#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_match/application/engine_tone_match_engine.h"
#include "page_kit/match_page_kit.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace tavrix {

EffectMatchScreen::EffectMatchScreen(std::shared_ptr<TavrixEngineBridge> bridge, TavrixCabinetIrManager& cabinetIrManager,
                                     std::shared_ptr<EffectMatchHost> host, MatchViewSeams seams, QWidget* parent)
    : QWidget(parent), bridge_(std::move(bridge)), host_(std::move(host)) {
    // The manager keeps no state of its own (see its class comment): a copy reads and loads the same.
    auto cabinets = std::make_shared<const TavrixCabinetIrManager>(cabinetIrManager);
    std::shared_ptr<TavrixEngineBridge> given = bridge_;
    // seams.timers has to be read here, because seams is moved into the view further down.
    controller_ = std::make_unique<EffectMatchController>(EngineToneMatchEngine([given] { return given; }, std::move(cabinets)), host_,
                                                          seams.timers);
    QVBoxLayout* column = matchScreenColumn(this);
    back_ = addMatchHeader(this, column, QStringLiteral("CLONAR EFEITOS"), QStringLiteral("effectMatchTitle"));
    view_ = new EffectMatchView(*controller_, std::move(seams), this);
    column->addWidget(view_, 1);
}

EffectMatchScreen::~EffectMatchScreen() {
    // Leaving this to QWidget, which deletes its children in its own destructor, would be too
    // late: controller_ is destroyed before that and the view would be left with a dangling
    // reference.
    delete view_;
    view_ = nullptr;
    controller_->close();
    controller_->dispose();
}

}  // namespace tavrix
