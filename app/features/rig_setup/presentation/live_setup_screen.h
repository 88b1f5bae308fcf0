#pragma once

#include "core/state/provider.h"
#include "features/morph/domain/tavrix_morph_settings.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/rig_setup/presentation/live_setup_picker_sheets.h"
#include "features/settings/infrastructure/tavrix_input_calibration.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tavrix {

class ProviderContainer;

class LiveSetupCard;
class LiveSetupChainStrip;
class LiveSetupClipRow;
class LiveSetupSliderRow;
class PreferenceStore;
class TavrixEngineBridge;
class TavrixNotice;

// What the editor reaches outside itself. Unset members take the app's own: the four picker
// sheets, the tone library's lists, the container's preference store and a 4 s timer for
// calibration.
struct LiveSetupServices {
    std::function<void(QWidget*, const QString& currentId, const std::vector<LibraryIrEntry>&,
                       std::function<void(std::optional<QString>)>)>
        cabinetIrPicker;
    std::function<void(QWidget*, TavrixNamModelId, const std::optional<QString>&, const std::vector<LibraryNamEntry>&,
                       std::function<void(std::optional<NamModelPick>)>)>
        namModelPicker;
    std::function<void(QWidget*, TavrixDriveModelId, std::function<void(std::optional<TavrixDriveModelId>)>)>
        driveModelPicker;
    std::function<void(QWidget*, const std::vector<TavrixUserPreset>&,
                       std::function<void(std::optional<UserPresetPickerResult>)>)>
        userPresetPicker;
    std::function<void(ToneLibraryIrSource::IrsDelivered, ToneLibraryIrSource::Failed)> usableIrs;
    std::function<void(ToneLibraryIrSource::NamsDelivered, ToneLibraryIrSource::Failed)> usableNams;
    std::shared_ptr<PreferenceStore> preferences;
    TavrixInputCalibration::Delay calibrationDelay;
};

// What the editors of a container reach where their own services leave a member unset; every
// member unset by default (the app's own). Kept; tests give their container their own.
extern const Provider<const LiveSetupServices> liveSetupServicesProvider;

// The rig setup editor ("LIVE SETUP"): edits one preset record in place and plays every change
// on the engine at once. It never stores the record by itself: SAVE adds a MY PRESETS entry and,
// in song mode, SALVAR MÚSICA hands the record to the song's callback.
class LiveSetupScreen : public QWidget {
    Q_OBJECT
public:
    // Song mode's save: gets the edited record and calls `done` once the song is stored.
    using SaveToSong = std::function<void(TavrixPresetValues& values, std::function<void()> done)>;

    // `container` gives the router that pushes the effect match page.
    LiveSetupScreen(ProviderContainer& container, std::shared_ptr<TavrixEngineBridge> bridge,
                    const TavrixCabinetIrManager& cabinetIrManager,
                    QString presetName, QColor accent, TavrixPresetValues& values,
                    std::optional<QString> songContextLabel = std::nullopt, SaveToSong onSaveToSong = {},
                    std::optional<TavrixMorphSettings> morph = std::nullopt, LiveSetupServices services = {},
                    QWidget* parent = nullptr);
    ~LiveSetupScreen() override;

    TavrixPresetValues& values() { return values_; }
    const TavrixPresetValues& original() const { return *original_; }
    bool songMode() const { return static_cast<bool>(onSaveToSong_); }
    const QString& cabinetIrId() const { return cabinetIrId_; }
    bool cabinetBusy() const { return cabinetBusy_; }
    bool calibrating() const { return calibrating_; }
    const std::set<TavrixNodeId>& openNodes() const { return openNodes_; }
    const std::vector<LibraryIrEntry>& libraryIrs() const { return libraryIrs_; }
    QString titleText() const;
    QString subtitleText() const;
    // The message bar's text while it shows; empty when hidden.
    QString messageText() const;
    TavrixNotice* messageBar() const { return message_; }

    // The page's parts, for tests and their screenshots.
    LiveSetupChainStrip* chainStrip() const { return strip_; }
    LiveSetupCard* card(TavrixNodeId node) const;
    // The cards from top to bottom as they are laid out now.
    std::vector<LiveSetupCard*> cardsInOrder() const;
    // A parameter row by card node and row label ("MORE" for MORE/BOOST); null for CLIP.
    LiveSetupSliderRow* sliderRow(TavrixNodeId node, const QString& label) const;
    LiveSetupClipRow* clipRow() const { return clipRow_; }
    QDialog* nameDialog() const { return nameDialog_; }
    QString ampDisplayName() const;
    QString selectedIrName() const;
    QString selectedIrPack() const;
    QString cabinetCaption() const;

    // The player's actions, as the page's controls call them.
    void toggleOpen(TavrixNodeId node);
    // What a chain chip does: the card opens or closes, and an opened card is scrolled into view.
    void tapChip(TavrixNodeId node);
    void reorderChain(int from, int gap);
    void setCardOn(TavrixNodeId node, bool on);
    void revertToOriginal();
    void openMyPresetsPicker();
    void saveAsUserPreset();
    void saveSongPreset();
    void openNamModelPicker();
    void selectNamModel(TavrixNamModelId model);
    void selectLibraryNam(const QString& id);
    void openDriveModelPicker();
    void selectDriveModel(TavrixDriveModelId voicing);
    void stepCabinetIr(int delta);
    void selectCabinetIr(const QString& id);
    void openCabinetIrPicker();
    void calibrateInput();
    void openEffectMatch();
    // Back arrow: leaves the page (nothing is sent or stored).
    void leave();

    // Whether a node counts as on (the cabinet by its rule).
    bool isOn(TavrixNodeId node);
    bool cabinetActive();

private:
    void build();
    QWidget* buildAppBar();
    void buildCards(QVBoxLayout* column);
    QWidget* selectorBox(const QString& objectName, QLabel** tag, QLabel** name, QWidget* parent);
    void refresh();
    void refreshSelectors();
    void relayoutCards();
    void onRowMoved(const LiveSetupSliderRow* row, double sliderValue);
    void onClipToggled(bool on);
    void enqueue(TavrixNodeId node, int param, double value);
    void ensureOn(TavrixNodeId node);
    void setNodeOn(TavrixNodeId node, bool on);
    bool modelBypassesCabinet();
    void showMessage(const QString& text, int ms = 4000);
    void refreshLibraryIrs(std::function<void()> then = {});
    void loadUserPreset(const TavrixUserPreset& entry);
    // Sends the whole record (applyTo) and notes whether its library model went to the engine;
    // with `askFailed`, whether the engine then refused it.
    void applyValues(const char* what, bool askFailed, bool* failed = nullptr);
    // Whether the engine plays the cabinet of `id` now (its last successful load).
    bool engineHoldsCabinet(const QString& id) const;
    void guarded(const char* what, const std::function<void()>& action);

    ProviderContainer& container_;
    std::shared_ptr<ToneLibraryIrSource> library_;  // the container's catalogue
    std::shared_ptr<TavrixEngineBridge> bridge_;
    TavrixCabinetIrManager cabinetIrManager_;
    QString presetName_;
    QColor accent_;
    TavrixPresetValues& values_;
    std::optional<QString> songContextLabel_;
    SaveToSong onSaveToSong_;
    std::optional<TavrixMorphSettings> morph_;
    LiveSetupServices services_;

    std::optional<TavrixPresetValues> original_;  // written once, at opening
    QString cabinetIrId_ = TavrixCabinetIrManager::kDefaultId;
    // The library model this page's last application got into the engine; none before one, or
    // when it did not.
    std::optional<QString> heldLibraryNam_;
    bool cabinetBusy_ = false;
    TavrixUserPresetStore userPresetStore_{nullptr};  // over the services' store, once they are known
    std::vector<LibraryIrEntry> libraryIrs_;
    bool calibrating_ = false;
    std::set<TavrixNodeId> openNodes_;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    LiveSetupChainStrip* strip_ = nullptr;
    QVBoxLayout* cardColumn_ = nullptr;
    std::map<TavrixNodeId, LiveSetupCard*> cards_;
    std::vector<LiveSetupSliderRow*> rows_;
    LiveSetupClipRow* clipRow_ = nullptr;
    QWidget* effectMatchButton_ = nullptr;
    std::vector<int> laidOutOrder_;
    QPushButton* calibrate_ = nullptr;
    QLabel* ampTag_ = nullptr;
    QLabel* ampName_ = nullptr;
    QLabel* driveName_ = nullptr;
    QLabel* driveTag_ = nullptr;
    QLabel* cabinetTag_ = nullptr;
    QLabel* cabinetName_ = nullptr;
    QWidget* cabinetBox_ = nullptr;
    QToolButton* cabinetPrev_ = nullptr;
    QToolButton* cabinetNext_ = nullptr;
    QProgressBar* cabinetSpinner_ = nullptr;
    QLabel* cabinetCaption_ = nullptr;
    QLabel* cabinetNote_ = nullptr;
    TavrixNotice* message_ = nullptr;
    QPointer<QDialog> nameDialog_;
};

}  // namespace tavrix
