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

class TavrixEngineBridge;

// The editor of one song board's eight slots; every change is stored at once.
class SongBoardEditorScreen : public QWidget {
    Q_OBJECT
public:
    // Opens the rig setup editor on a slot's own values; `save` stores what it hands back.
    struct FineTune {
        QString presetName;
        QColor accent;
        TavrixPresetValues* values = nullptr;
        QString songContextLabel;
        std::function<void(TavrixPresetValues& values, std::function<void()> done)> save;
    };
    using FineTuneOpener = std::function<void(QWidget* from, const FineTune& request)>;

    SongBoardEditorScreen(TavrixSongBoard board, std::shared_ptr<TavrixEngineBridge> bridge,
                          TavrixCabinetIrManager cabinetIrManager, QWidget* parent = nullptr);

    // Tests see what would open instead of the rig setup editor; empty restores it.
    static void setFineTuneOpener(FineTuneOpener opener);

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

    TavrixSongBoard board_;
    std::shared_ptr<TavrixEngineBridge> bridge_;
    TavrixCabinetIrManager cabinetIrManager_;
    TavrixSongPresetStore store_;
    std::array<std::optional<TavrixSongSlot>, TavrixSongBoard::kSlotCount> slots_;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
};

}  // namespace tavrix
