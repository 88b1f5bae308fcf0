#pragma once

#include "core/state/provider_container.h"
#include "features/morph/application/tavrix_live_morphs.h"
#include "features/pedals/application/tavrix_midi_action.h"
#include "features/pedals/application/tavrix_midi_input.h"
#include "features/effects/application/tavrix_phaser_controller.h"
#include "features/pedals/application/tavrix_wah_expression_controller.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/guitar/domain/tavrix_guitar_settings.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/live_deck/application/live_deck_session.h"
#include "design_system/tavrix_icons.h"
#include "features/presets/domain/tavrix_song_board.h"
#include "features/settings/infrastructure/tavrix_audio_device_manager.h"

#include <QColor>
#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QGridLayout;
class QKeyEvent;
class QLabel;
class QPushButton;
class QToolButton;

namespace tavrix {

class TavrixEngineBridge;
class LiveCardGhost;
class LiveMorphBadge;
class LiveMorphButton;
class LivePresetCard;
class LiveCurrentPresetPanel;
class OutputLevelChip;
class TavrixGuitarChip;
class TavrixNotice;
class TavrixRoundSwitch;

// Opens the songs of one show (scheduled date, show id, show name, play-now callback); its
// play-now hands the chosen song's board to the callback.
using ShowShowSongsSheet = std::function<void(QWidget* context, std::optional<QDateTime> scheduledAt, int showId,
                                              const QString& showName,
                                              std::function<void(const TavrixSongBoard&)> onPlayNow)>;

// One card's style: only the name changes (a bank or song board overwrites it).
struct LiveCardStyle {
    QString name;
    QColor color;
    TavrixIcon icon;
};

// What the Live page reaches outside itself. Unset members take the app's own (the container's MIDI
// input and game controllers included): the seed presets, song boards and the Stage Desk's saved
// configurations arrive with their own work, so until then those call sites do nothing.
struct LiveDeckServices {
    std::function<void()> startMidi;                                         // start-up step 6
    TavrixMidiInput* midiInput = nullptr;  // whose messages reach onMidi; unset: the container's
    std::shared_ptr<TavrixTimers> timers;  // the morph follow-up; unset: the event loop's
    std::function<void(std::shared_ptr<TavrixEngineBridge>)> seedChain;      // not awaited
    std::function<void(std::shared_ptr<TavrixEngineBridge>)> stageDesk;      // only when audio started
    std::function<void(const TavrixSongBoard&)> applySongBoard;              // the pending song board (tests)
    ShowShowSongsSheet showShowSongsSheet;                                   // the "SETLIST" action
    // Gets each bank picker sheet once it is shown (tests).
    std::function<void(QDialog*)> bankPickerShown;
    // Called before each start-up step with its name; a test throws here to fail that step.
    std::function<void(const QString& step)> beforeStep;
    TavrixWahExpressionController::Services wah;
    TavrixCabinetIrManager::Options cabinet;
};

// What the Live pages of a container reach: every member unset by default (the app's own). Kept;
// the app sets the seed chain here, and tests give their container their own.
extern const Provider<const LiveDeckServices> liveDeckServicesProvider;

// What a gesture on the MORPH button does, by the current card's morph.
enum class LiveMorphGesture { tap, press, release, longPress };
enum class LiveMorphAction { none, toggle, toB, toA, openEditor };
LiveMorphAction liveMorphButtonAction(LiveMorphGesture gesture, const std::optional<TavrixMorphSettings>& morph);

// The page of "/live": the only place that prepares and starts the engine. Its start-up runs as a
// chain of continuations on the UI thread; file work waits on the cabinet manager's queue, and a
// step that throws ends the chain (logged, nothing shown). The chain outlives a closed page so the
// engine is never left half started; what touches the page checks it is still there.
class LiveDeckScreen : public QWidget {
    Q_OBJECT
public:
    LiveDeckScreen(ProviderContainer& container, std::shared_ptr<const TavrixSongBoard> initialSongBoard,
                   std::optional<int> sourceShowId, std::optional<QString> sourceShowName,
                   std::optional<QDateTime> sourceShowScheduledAt, QWidget* parent = nullptr);
    ~LiveDeckScreen() override;

    const std::shared_ptr<const TavrixSongBoard>& initialSongBoard() const { return initialSongBoard_; }
    const std::optional<int>& sourceShowId() const { return sourceShowId_; }
    const std::optional<QString>& sourceShowName() const { return sourceShowName_; }
    const std::optional<QDateTime>& sourceShowScheduledAt() const { return sourceShowScheduledAt_; }

    // The bridge this page watches; null when creating it failed.
    std::shared_ptr<TavrixEngineBridge> bridge() const { return bridge_; }

    // State, as the page shows it.
    int currentIndex() const { return currentIndex_; }
    const TavrixBank& currentBank() const { return currentBank_; }
    const std::vector<LiveCardStyle>& cards() const { return cards_; }
    const std::vector<int>& cardOrder() const { return cardOrder_; }
    const TavrixGuitarSettings& guitar() const { return guitar_; }
    bool morphOnB() const { return morphOnB_; }
    double morphPosition() const { return morphPosition_; }
    TavrixWahExpressionController* wahExp() const { return wahExp_; }
    TavrixPhaserController* phaser() const { return phaser_; }
    // True once the start-up chain has run to its end (bank loaded); false while running or failed.
    bool startUpFinished() const { return startUpFinished_; }
    // True when the page took up what an earlier Live page left instead of starting afresh.
    bool resumed() const { return resumed_; }
    // Whether the engine's audio runs, as the start-up found or left it; the header's pill shows
    // "LIVE" only then.
    bool audioRunning() const { return audioRunning_; }
    QLabel* livePill() const { return livePill_; }

    // The card widget at display position `position` (0..7).
    LivePresetCard* cardAt(int position) const;
    LiveMorphButton* morphButton() const { return morphButton_; }
    // The open morph editor's pushed page (covering the page's window outside a shell).
    QWidget* morphEditorPage() const { return morphPage_; }
    const TavrixPresetValues& morphCard() const;
    // The key under which the current card's morph is kept when its preset carries none.
    QString morphKey() const { return cardKey(currentIndex_); }
    const TavrixLiveMorphs& morphs() const { return morphs_; }

    static QString initialsOf(const QString& name);
    static std::vector<LiveCardStyle> initialCardStyles();

    // Sends card i to the engine; the current card stays as it is.
    void applyPresetAt(int index);
    // Copies a factory bank into the cards and sends the current card; the message bar names it.
    void applyFactoryBankContent(const TavrixFactoryBankContent& content, bool showSnackBar = true);
    // Copies a song board's filled slots into the cards (names included) and sends the current card.
    void applySongBoard(const TavrixSongBoard& board);
    // The bank picker over this page (after the song boards are read).
    void openBankPicker();
    // The source show's songs, with applySongBoard as their play-now action.
    void openSourceSetlist();
    // The Dero 80 and phaser sheets of the switches.
    QDialog* openRack80Sheet();
    QDialog* openPhaserSheet();
    // Takes a guitar chosen in the picker: repaints, sends, stores and writes it into the card.
    void setGuitar(const TavrixGuitarSettings& guitar);
    // Writes the Dero 80 state into the current card and the shared last map.
    void onRack80PanelChanged();
    // Morph (live_deck_morph.cpp); clean bypass, keys and MIDI (live_deck_keys_midi.cpp).
    // Card i's morph: its preset's own, else the page's under "<bankId>#<i>"; none outside 0..7.
    std::optional<TavrixMorphSettings> morphFor(int index) const;
    // Glides the current card towards B (true) or A; nothing when the card has no morph.
    void setMorphB(bool b);
    // Opens the morph editor when the current card has no morph, else switches side.
    void toggleMorph();
    // The expression pedal's morph role: the engine follows `position` directly.
    void expressionMorph(double position);
    // Pushes the morph editor on the current card.
    void openMorphEditor();
    void toggleCleanBypass();
    bool cleanBypass() const { return cleanBypass_; }
    void onMidi(const TavrixMidiMessage& message);
    // What a mapped MIDI message does on this page (onMidi after the pedals passed on it).
    void dispatchMidiAction(const TavrixMidiAction& action);
    // The page's foot-switch keys; false when the key is not one of them (it goes on to the parent).
    // They reach it whichever of its controls has the focus; Enter on MORPH is MORPH's key.
    bool onPedalKey(QKeyEvent* event, bool pressed);
    // True while the engine's morph position is being followed for the ring.
    bool morphFollowing() const { return morphFollow_ != nullptr; }
    // Side last reached by the expression pedal's morph.
    bool expressionOnB() const { return expressionOnB_; }

    // Pushes the rig setup editor on the current card; on return re-applies the card when it had
    // morph settings at opening or has them now.
    void openLiveSetup();

    const std::vector<TavrixFactoryBankContent>& bankContents() const { return bankContents_; }
    TavrixNotice* messageBar() const { return message_; }
    QPushButton* setlistButton() const { return setlistButton_; }
    QPushButton* factoryButton() const { return factoryButton_; }
    TavrixGuitarChip* guitarChip() const { return guitarChip_; }
    TavrixRoundSwitch* rack80Switch() const { return rack80Switch_; }
    TavrixRoundSwitch* phaserSwitch() const { return phaserSwitch_; }
    TavrixRoundSwitch* cleanSwitch() const { return cleanSwitch_; }
    TavrixRoundSwitch* wahSwitch() const { return wahSwitch_; }
    QToolButton* musicLibraryButton() const { return musicButton_; }
    QPushButton* midiButton() const { return midiButton_; }
    QToolButton* songPresetsButton() const { return songPresetsButton_; }
    QToolButton* tunerButton() const { return tunerButton_; }
    OutputLevelChip* outputChip() const { return outputChip_; }
    QPushButton* editButton() const { return editButton_; }
    QString bankName() const;

    // Moves card `card` to the display position that card `target` holds (a drop of one card's
    // drag on another's cell); nothing when they are the same card.
    void moveCard(int card, int target);
    // Repaints every control from the page state.
    void build();
    // The page last pushed from its header (tuner, music library, song presets) while it is open.
    QWidget* pushedPage() const { return pushed_; }

signals:
    void startUpEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct LiveDeckStartup;
    friend class LiveDeckScreenTestAccess;  // sets the morph side and clean bypass for layout tests

    void registerHooks();
    // Takes up the kept session (before the layout: the show banner depends on it).
    void resumeSession();
    // Writes what the page shows into the kept session, once its start has ended.
    void keepSession();
    void onPresetGuitarApplied(int model, int position, double volume, double tone);
    void onPresetRack80Applied(const std::optional<TavrixJsonMap>& map);
    void onWahExpChanged();
    void applyPendingSongBoard();
    void sendGuitar();
    void openGuitarSheet();
    void applyPresetCabinetIr(const std::shared_ptr<TavrixEngineBridge>& bridge, const TavrixPresetValues& preset);
    void tapCard(int index);
    void buildLayout();
    QWidget* buildHeader();
    QWidget* buildCurrentPreset();
    QWidget* buildBottomBar();
    void setAudioRunning(bool running);
    void presentMidi();
    void onMorphGesture(LiveMorphGesture gesture);
    void pushPage(const QString& path, const std::any& extra = {});
    void openTuner();
    void openMusicLibrary();
    void openSongPresets();
    void pickUpCard(int position);
    void dragCardTo(const QPoint& globalPos);
    void dropCard(const QPoint& globalPos);
    QString cardKey(int index) const;

    // Morph (live_deck_morph.cpp); clean bypass, keys and MIDI (live_deck_keys_midi.cpp).
    friend class LiveDeckControlsTest;  // sets the display order without the drag
    // Sends card i's morph table when it has one; the page returns to side A at position 0.
    void sendMorphTable(TavrixEngineBridge& bridge, int index);
    void applyMorphDiscrete(const std::shared_ptr<TavrixEngineBridge>& bridge, const TavrixPresetValues& values);
    void cancelMorphFollow();
    void startMorphFollow();
    void stepCard(int delta);
    // The morph foot switch (M, Space): handled or passed on, as onPedalKey says.
    bool morphKey(bool pressed, bool repeat);
    void selectCard(int index);
    void morphEditorClosed();
    // Closes the editor without its closing actions (the page is going).
    void dropMorphEditor();
    // A parse of one card preset's morph map, kept while that card's map is unchanged.
    struct MorphCacheEntry {
        TavrixJsonMap parsed;
        std::optional<TavrixMorphSettings> settings;
    };
    mutable std::vector<std::optional<MorphCacheEntry>> morphCache_;
    QPointer<QObject> morphFollow_;  // the follow-up timer's context; deleting it cancels the timer
    int morphFollowTicks_ = 0;
    bool expressionOnB_ = false;
    int morphEditorToken_ = 0;  // moves on when the editor is dropped, so its late callbacks do nothing
    QMetaObject::Connection midiSubscription_;

    ProviderContainer& container_;
    LiveDeckServices services_;
    std::shared_ptr<const TavrixSongBoard> initialSongBoard_;
    std::optional<int> sourceShowId_;
    std::optional<QString> sourceShowName_;
    std::optional<QDateTime> sourceShowScheduledAt_;
    ProviderSubscription bridgeWatch_;
    std::shared_ptr<TavrixEngineBridge> bridge_;

    // State, in the order the page declares it.
    int currentIndex_ = 0;
    std::vector<TavrixFactoryBankContent> bankContents_;
    TavrixBank currentBank_;
    std::vector<int> cardOrder_{0, 1, 2, 3, 4, 5, 6, 7};
    TavrixCabinetIrManager cabinetIrManager_;
    TavrixAudioDeviceManager audioDeviceManager_;
    TavrixLiveMorphs morphs_;  // the morphs of cards whose preset carries none
    bool morphOnB_ = false;
    double morphPosition_ = 0.0;
    TavrixGuitarSettings guitar_;
    bool cleanBypass_ = false;
    QPointer<TavrixWahExpressionController> wahExp_;
    QPointer<TavrixPhaserController> phaser_;
    std::vector<LiveCardStyle> cards_;
    bool startUpFinished_ = false;
    bool audioRunning_ = false;
    std::shared_ptr<LiveDeckSession> session_;
    bool resumed_ = false;

    // Widgets.
    QLabel* bankIcon_ = nullptr;
    QLabel* bankName_ = nullptr;
    QLabel* showName_ = nullptr;
    LiveCurrentPresetPanel* currentPanel_ = nullptr;
    LiveMorphButton* morphButton_ = nullptr;
    std::vector<LivePresetCard*> cardWidgets_;
    QGridLayout* grid_ = nullptr;
    QPointer<QWidget> morphPage_;
    TavrixNotice* message_ = nullptr;
    QPushButton* setlistButton_ = nullptr;
    QPushButton* factoryButton_ = nullptr;
    TavrixGuitarChip* guitarChip_ = nullptr;
    TavrixRoundSwitch* rack80Switch_ = nullptr;
    TavrixRoundSwitch* phaserSwitch_ = nullptr;
    TavrixRoundSwitch* cleanSwitch_ = nullptr;
    TavrixRoundSwitch* wahSwitch_ = nullptr;
    QToolButton* musicButton_ = nullptr;
    QPushButton* midiButton_ = nullptr;
    QToolButton* songPresetsButton_ = nullptr;
    QToolButton* tunerButton_ = nullptr;
    OutputLevelChip* outputChip_ = nullptr;
    QLabel* livePill_ = nullptr;
    QPushButton* editButton_ = nullptr;
    QPointer<TavrixMidiInput> midi_;
    QPointer<QWidget> pushed_;
    bool closing_ = false;
    LiveCardGhost* ghost_ = nullptr;
    int draggedPosition_ = -1;  // display position of the card being dragged, -1 when none
};

}  // namespace tavrix
