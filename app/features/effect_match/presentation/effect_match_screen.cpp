#include "features/effect_match/presentation/effect_match_screen.h"

namespace tavrix {

EffectMatchScreen::EffectMatchScreen(std::shared_ptr<TavrixEngineBridge> bridge, TavrixCabinetIrManager& cabinetIrManager,
                                     std::shared_ptr<EffectMatchHost> host, QWidget* parent)
    : QWidget(parent), bridge_(std::move(bridge)), cabinetIrManager_(cabinetIrManager), host_(std::move(host)) {}

}  // namespace tavrix
