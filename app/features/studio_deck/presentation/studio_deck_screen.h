#pragma once

#include "core/state/provider_container.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/studio_deck/domain/studio_chain.h"

#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tavrix {

class QuickControlsPanel;
class TavrixEngineBridge;
class TavrixNotice;
class TavrixPresetValues;
struct LiveDeckSession;
struct TavrixSongBoard;

// The page of "/studio": the eight factory presets as a grid and a previous/next bar, the signal
// chain as twelve switchable modules, the amp and cabinet, six quick knobs and play/pause.
// Works on the same bridge and the same factory presets as the Live page, and opens on the card
// and cabinet that play.
class StudioDeckScreen : public QWidget {
    Q_OBJECT
public:
    explicit StudioDeckScreen(ProviderContainer& container, QWidget* parent = nullptr);

    int presetIndex() const { return presetIndex_; }
    // The eight presets as this page names them: the Live page's card names once it has them.
    std::vector<StudioPresetOption> presetOptions() const;
    bool playing() const { return playing_; }
    const QString& cabinetName() const { return cabinetName_; }
    const std::vector<StudioModule>& modules() const { return modules_; }
    QuickControlsPanel* quickControls() const { return quick_; }
    QAbstractButton* playButton() const { return play_; }
    TavrixNotice* notice() const { return notice_; }

    void selectPreset(int index);
    void toggleModule(const QString& id);
    void togglePlay();
    void applyQuickControlChange(const QString& label, double value);
    void applySongBoard(const TavrixSongBoard& board);
    void openEdit();
    void openSongPresets();

private:
    std::shared_ptr<TavrixEngineBridge> engine() const;
    void rebuild();
    void syncModulesFromPreset(const TavrixPresetValues& preset);
    void applyPresetCabinetIr(const TavrixPresetValues& preset);
    void loadCabDisplayName();
    std::vector<std::pair<QString, double>> quickControlValues() const;
    QWidget* actionBar();

    ProviderContainer& container_;
    ProviderSubscription bridgeWatch_;
    std::shared_ptr<LiveDeckSession> live_;  // what the Live page left playing
    TavrixCabinetIrManager cabinets_;
    int presetIndex_ = 0;
    bool playing_ = false;  // whether audio runs, read from the engine when the page opens
    QString cabinetName_ = QStringLiteral("TAVRIX DEFAULT");
    std::vector<StudioModule> modules_;
    int cabinetRequest_ = 0;  // the latest cabinet request wins; older answers are dropped
    int quickKey_ = -1;       // the preset index the quick controls were made for
    bool animateSelection_ = false;

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QuickControlsPanel* quick_ = nullptr;
    QAbstractButton* play_ = nullptr;
    QWidget* bar_ = nullptr;
    TavrixNotice* notice_ = nullptr;
};

}  // namespace tavrix
