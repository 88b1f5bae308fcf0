#pragma once

#include "features/presets/domain/tavrix_song_board.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QDialog;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class ProviderContainer;
class SongBoardEditorScreen;
class TavrixEngineBridge;

// "MÚSICAS": the song boards; tapping one loads it into the rig through `apply` and closes the
// page. New boards are named here and filled in the board editor.
class SongPresetScreen : public QWidget {
    Q_OBJECT
public:
    using Apply = std::function<void(const TavrixSongBoard&)>;

    // `container` gives the router that pushes the rig setup editor from the board editor.
    SongPresetScreen(ProviderContainer& container, std::shared_ptr<TavrixEngineBridge> bridge,
                     TavrixCabinetIrManager cabinetIrManager, Apply apply, QWidget* parent = nullptr);

    const std::shared_ptr<TavrixEngineBridge>& bridge() const { return bridge_; }
    const TavrixCabinetIrManager& cabinetIrManager() const { return cabinetIrManager_; }
    const Apply& apply() const { return apply_; }

    const std::vector<TavrixSongBoard>& boards() const { return boards_; }
    bool loading() const { return loading_; }
    QPushButton* newButton() const { return newButton_; }
    // The board rows, in stored order.
    QList<QPushButton*> boardRows() const;

    // `_createNew`: asks for the name; returns the name dialog.
    QDialog* createNew();
    void applyBoard(const TavrixSongBoard& board);
    void deleteBoard(const QString& id);
    SongBoardEditorScreen* openEditor(const TavrixSongBoard& board);

    // "NOVA MÚSICA": `done` gets the trimmed text for CONTINUAR (or Enter), none for CANCELAR.
    static QDialog* askSongName(QWidget* parent, std::function<void(std::optional<QString>)> done);

private:
    void reload();
    void rebuild();

    ProviderContainer& container_;
    std::shared_ptr<TavrixEngineBridge> bridge_;
    TavrixCabinetIrManager cabinetIrManager_;
    Apply apply_;
    TavrixSongPresetStore store_;
    std::vector<TavrixSongBoard> boards_;
    bool loading_ = true;
    QProgressBar* progress_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QPushButton* newButton_ = nullptr;
};

}  // namespace tavrix
