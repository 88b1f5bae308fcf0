#pragma once

#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/presets/domain/tavrix_song_board.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QVBoxLayout;

namespace tavrix {

class ProviderContainer;
class TavrixEngineBridge;

// The editor of one song board's eight slots; every change is stored at once.
class SongBoardEditorScreen : public QWidget {
    Q_OBJECT
public:
    // `container` gives the router that pushes the rig setup editor ("/live-setup") on a slot.
    SongBoardEditorScreen(ProviderContainer& container, TavrixSongBoard board,
                          std::shared_ptr<TavrixEngineBridge> bridge, TavrixCabinetIrManager cabinetIrManager,
                          QWidget* parent = nullptr);

    const std::array<std::optional<TavrixSongSlot>, TavrixSongBoard::kSlotCount>& workingSlots() const { return slots_; }
    // The row of slot `index`.
    QWidget* slotRow(int index) const;

    // `_assignSlot`: returns the picker sheet.
    QDialog* assignSlot(int index);
    void putSlot(int index, std::optional<TavrixSongSlot> slot);
    void clearSlot(int index);
    void fineTuneSlot(int index);

private:
    void rebuild();
    void persist(std::function<void()> done = {});

    ProviderContainer& container_;
    TavrixSongBoard board_;
    std::shared_ptr<TavrixEngineBridge> bridge_;
    TavrixCabinetIrManager cabinetIrManager_;
    TavrixSongPresetStore store_;
    std::array<std::optional<TavrixSongSlot>, TavrixSongBoard::kSlotCount> slots_;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
};

}  // namespace tavrix
