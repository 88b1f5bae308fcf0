#pragma once

#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"

#include <memory>

namespace tavrix {

class EffectMatchHost;
class TavrixEngineBridge;

// The extra value of a push of "/effect-match": the rig setup editor's bridge, its cabinet
// manager and the host over the edited preset.
struct EffectMatchPageRequest {
    std::shared_ptr<TavrixEngineBridge> bridge;
    TavrixCabinetIrManager cabinetIrManager;
    std::shared_ptr<EffectMatchHost> host;
};

}  // namespace tavrix
