#pragma once

#include "features/songs/domain/tavrix_song_board.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace tavrix {

class TavrixEngineBridge;

// "MÚSICAS": the song boards, each loaded into the rig through `apply`. Not built yet: it keeps
// what it is opened with and shows its title and a back arrow.
class SongPresetScreen : public QWidget {
    Q_OBJECT
public:
    using Apply = std::function<void(const TavrixSongBoard&)>;

    SongPresetScreen(std::shared_ptr<TavrixEngineBridge> bridge, TavrixCabinetIrManager cabinetIrManager, Apply apply,
                     QWidget* parent = nullptr);

    const std::shared_ptr<TavrixEngineBridge>& bridge() const { return bridge_; }
    const TavrixCabinetIrManager& cabinetIrManager() const { return cabinetIrManager_; }
    const Apply& apply() const { return apply_; }

private:
    std::shared_ptr<TavrixEngineBridge> bridge_;
    TavrixCabinetIrManager cabinetIrManager_;
    Apply apply_;
};

}  // namespace tavrix
