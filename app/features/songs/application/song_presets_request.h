#pragma once

#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/presets/domain/tavrix_song_board.h"

#include <functional>
#include <memory>

namespace tavrix {

class TavrixEngineBridge;

// The extra value of a push of "/song-presets": the opener's bridge and cabinet manager, and what
// applying a song board does there.
struct SongPresetsRequest {
    std::shared_ptr<TavrixEngineBridge> bridge;
    TavrixCabinetIrManager cabinetIrManager;
    std::function<void(const TavrixSongBoard&)> apply;
};

}  // namespace tavrix
