/*
 * Runs the live page, where a grid of cards stands for the shared factory presets and one card is
 * current. Loading a bank or song board copies values into those presets; applyPresetAt then sends
 * the current one to the engine and build repaints. Edits made in the guitar, wah, phaser and rack
 * panels flow back into the current card's preset and into static "last applied" values, while
 * hooks on TavrixPresetValues carry applied presets to the page's controls. The constructor
 * resumes a kept session before building the layout, and the destructor stores it again before
 * taking anything apart.
 */
#include "features/live_deck/presentation/live_deck_screen.h"

#include "core/logging/tavrix_console_log.h"
#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_notice.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/effects/application/rack80_state.h"
#include "features/effects/application/tavrix_phaser_controller.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_internal.h"
#include "features/live_deck/presentation/tavrix_bank_picker_sheet.h"
#include "features/morph/application/tavrix_morph_protocol.h"
#include "features/pedals/application/tavrix_pedal_input_providers.h"
#include "features/presets/application/tavrix_library_nam_lookup.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/songs/application/song_presets_request.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "page_kit/phaser_panel.h"
#include "page_kit/rack80_sheet.h"
#include "page_kit/show_songs_sheet.h"
#include "page_kit/tavrix_guitar_picker.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>

#include <algorithm>
#include <any>
#include <exception>

namespace tavrix {

namespace {

// Unset stores take the container's preference store; an unset tone library its catalogue.
LiveDeckServices withAppPreferences(LiveDeckServices services, ProviderContainer& container) {
    // The services arrive by value, so filling the gaps here leaves the provider's shared object
    // untouched. Anything already set wins over the container's default.
    const auto preferences = container.read(preferenceStoreProvider);
    if (!services.cabinet.preferences) services.cabinet.preferences = preferences;
    if (!services.cabinet.library) services.cabinet.library = container.read(toneLibraryIrSourceProvider);
    if (!services.cabinet.loads) services.cabinet.loads = container.read(tavrixCabinetIrLoadsProvider);
    if (!services.wah.preferences) services.wah.preferences = preferences;
    if (!services.midiInput) services.midiInput = container.read(tavrixMidiInputProvider).get();
    if (!services.wah.pedals) services.wah.pedals = container.read(tavrixGamePedalInputProvider).get();
    return services;
}

}  // namespace

// The default object has nothing filled in; each page copies it and completes the copy through
// withAppPreferences.
const Provider<const LiveDeckServices> liveDeckServicesProvider(
    "liveDeckServicesProvider", ProviderLifetime::keepAlive,
    [](ProviderRef&) { return std::make_shared<const LiveDeckServices>(); });

// A style's place in this list is its card index, the same index used for tavrixFactoryPresets.
// Banks, song boards and resumed sessions replace just the name, so colour and icon stay with the
// index.
std::vector<LiveCardStyle> LiveDeckScreen::initialCardStyles() {
    return {
        {QStringLiteral("TAVRIX CLEAN PRO"), QColor(0x00, 0xC8, 0xFF), TavrixIcon::waves},
        {QStringLiteral("TAVRIX ROCK STAGE"), QColor(0xFF, 0x5A, 0x36), TavrixIcon::fire},
        {QStringLiteral("TAVRIX DRIVE PRO"), QColor(0xFF, 0xB0, 0x20), TavrixIcon::musicNote},
        {QStringLiteral("TAVRIX HIGH GAIN"), QColor(0xB5, 0x6C, 0xFF), TavrixIcon::lightningBolt},
        {QStringLiteral("TAVRIX CRUNCH VINTAGE"), QColor(0xFF, 0x3D, 0x81), TavrixIcon::graphicEqualiser},
        {QStringLiteral("TAVRIX WorShip"), QColor(0x4F, 0xD1, 0xA5), TavrixIcon::cloud},
        {QStringLiteral("TAVRIX S-CLASS SOLO"), QColor(0xFF, 0xD1, 0x66), TavrixIcon::star},
        {QStringLiteral("TAVRIX AMERICAN CLEAN"), QColor(0x56, 0xD3, 0x64), TavrixIcon::autoAwesome},
    };
}

// Takes the first letter of each whitespace-separated word: "TAVRIX CLEAN PRO" gives "T C P", and
// "TAVRIX S-CLASS SOLO" gives "T S S" because a hyphen does not split. A blank name has no words
// and comes back unchanged.
QString LiveDeckScreen::initialsOf(const QString& name) {
    const QStringList words = name.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QStringList initials;
    for (const QString& w : words) initials << w.left(1).toUpper();
    return initials.isEmpty() ? name : initials.join(u' ');
}

// Both device managers are built from services_, so services_ has to be declared ahead of them in
// the class: members initialise in declaration order, whatever the order of this list.
LiveDeckScreen::LiveDeckScreen(ProviderContainer& container, std::shared_ptr<const TavrixSongBoard> initialSongBoard,
                               std::optional<int> sourceShowId, std::optional<QString> sourceShowName,
                               std::optional<QDateTime> sourceShowScheduledAt, QWidget* parent)
    : QWidget(parent),
      container_(container),
      services_(withAppPreferences(*container.read(liveDeckServicesProvider), container)),
      initialSongBoard_(std::move(initialSongBoard)),
      sourceShowId_(sourceShowId),
      sourceShowName_(std::move(sourceShowName)),
      sourceShowScheduledAt_(std::move(sourceShowScheduledAt)),
      bankContents_(factoryBankContentsForPlatform()),
      cabinetIrManager_(services_.cabinet),
      audioDeviceManager_(services_.cabinet.preferences),
      cards_(initialCardStyles()) {
    // Only a default, with an empty bank when the platform offers none. resumeSession has to come
    // after it, or the kept bank would be overwritten.
    currentBank_ = bankContents_.empty() ? TavrixBank{} : bankContents_.front().bank;
    resumeSession();
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    buildLayout();

    // initState.
    tavrixConsoleLog(QStringLiteral("TAVRIX DEBUG: LiveDeckScreen.initState executado"));
    // Creates wahExp_, so it must run before the start call below.
    registerHooks();
    wahExp_->start();
    if (services_.startMidi) {
        services_.startMidi();
    } else {
        services_.midiInput->start();
    }
    midiSubscription_ = connect(services_.midiInput, &TavrixMidiInput::message, this, &LiveDeckScreen::onMidi);
    // The vault mirrors MY PRESETS and the song boards; once it stops, only the user can free the
    // folder, so say it here (the vault announces a run of failures once).
    connect(container_.read(tavrixPresetVaultProvider)->events(), &TavrixPresetVaultEvents::writeFailed, this, [this] {
        message_->showFor(QStringLiteral("Não foi possível salvar a cópia dos presets."));
    });

    // The page watches the bridge while it is shown; a bridge that cannot be made is logged by
    // the start-up, which reads it again.
    try {
        // If either read throws, bridge_ stays null and the page still opens; openTuner and
        // openSongPresets then do nothing.
        bridgeWatch_ = container_.watch(tavrixEngineBridgeProvider);
        bridge_ = container_.read(tavrixEngineBridgeProvider);
    } catch (const std::exception&) {
    }
    live_deck_detail::runLiveDeckStartup(this, cabinetIrManager_);
    build();
}

// The order matters. The session is stored while every field is still intact, and closing_ is set
// before the pushed page is deleted so that its result callback does not hand focus to a page that
// is going away.
LiveDeckScreen::~LiveDeckScreen() {
    keepSession();
    disconnect(midiSubscription_);
    // A page pushed over this one outside a shell is its child: it goes while this page is whole.
    closing_ = true;
    delete pushed_.data();
    // The editor's actions reach this page's card and morphs: it goes first.
    dropMorphEditor();
    // The hooks are static and shared between pages. If another page has registered since, they
    // belong to it and must stay. The guitar hook answers for the rack hook too, because
    // registerHooks sets both for the same owner.
    if (TavrixPresetValues::onGuitarApplied.isOwnedBy(this)) {
        TavrixPresetValues::onGuitarApplied.clear();
        TavrixPresetValues::onRack80Applied.clear();
    }
    if (wahExp_) {
        TavrixPresetValues::onWahApplied.clearIfOwnedBy(wahExp_.data());
        // The controllers are children of this widget and outlive this destructor's body, until
        // the QWidget base deletes them. Without the disconnect, a late changed signal could reach
        // a page whose own members are already gone.
        disconnect(wahExp_, nullptr, this, nullptr);
        wahExp_->dispose();
    }
    if (phaser_) {
        TavrixPresetValues::onPhaserApplied.clearIfOwnedBy(phaser_.data());
        disconnect(phaser_, nullptr, this, nullptr);
    }
}

// Restores what keepSession stored. It changes fields only: it neither repaints nor sends anything
// to the engine.
void LiveDeckScreen::resumeSession() {
    session_ = container_.read(liveDeckSessionProvider);
    const LiveDeckSession& kept = *session_;
    if (!kept.kept) return;
    resumed_ = true;
    currentIndex_ = kept.currentIndex;
    currentBank_ = kept.bank;
    // The shorter list sets the limit, so cards beyond the kept names hold on to their initial
    // ones.
    for (size_t i = 0; i < cards_.size() && i < kept.cardNames.size(); ++i) cards_[i].name = kept.cardNames[i];
    // An order of another length is ignored, since it would leave cards out of the grid or name
    // cards that do not exist.
    if (kept.cardOrder.size() == cardOrder_.size()) cardOrder_ = kept.cardOrder;
    morphs_ = kept.morphs;
    morphOnB_ = kept.morphOnB;
    morphPosition_ = kept.morphPosition;
    cleanBypass_ = kept.cleanBypass;
    guitar_ = kept.guitar;
    // A page opened on a song board or a show says which show it came from (or none); the bottom
    // bar's way back says nothing, so the show the player left stays.
    if (!initialSongBoard_ && !sourceShowId_) {
        sourceShowId_ = kept.showId;
        sourceShowName_ = kept.showName;
        sourceShowScheduledAt_ = kept.showScheduledAt;
    }
}

// Writes the page's state into the shared session object for the next page to pick up. Preset
// values are not part of it, as they live in tavrixFactoryPresets. For the cards only names and
// order are kept, since resumeSession lays the names over the initial styles.
void LiveDeckScreen::keepSession() {
    // A page closed before its start-up finished may hold half-loaded state, so the previous
    // session is left as it was.
    if (!startUpFinished_ || !session_) return;
    LiveDeckSession& kept = *session_;
    kept.kept = true;
    kept.currentIndex = currentIndex_;
    kept.bank = currentBank_;
    kept.cardNames.clear();
    for (const LiveCardStyle& card : cards_) kept.cardNames.push_back(card.name);
    kept.cardOrder = cardOrder_;
    kept.morphs = morphs_;
    kept.morphOnB = morphOnB_;
    kept.morphPosition = morphPosition_;
    kept.cleanBypass = cleanBypass_;
    kept.guitar = guitar_;
    kept.showId = sourceShowId_;
    kept.showName = sourceShowName_;
    kept.showScheduledAt = sourceShowScheduledAt_;
}

// Links the static preset hooks to this page and creates the wah and phaser controllers. The
// callbacks look up the bridge and currentIndex_ at each call instead of capturing them, so they
// follow the current card. A bridge that cannot be made therefore throws at the time of the call,
// not here.
void LiveDeckScreen::registerHooks() {
    TavrixPresetValues::onGuitarApplied.set(this, [this](int model, int position, double volume, double tone) {
        onPresetGuitarApplied(model, position, volume, tone);
    });
    TavrixPresetValues::onRack80Applied.set(this, [this](const std::optional<TavrixJsonMap>& map) {
        onPresetRack80Applied(map);
    });

    TavrixWahExpressionController::Callbacks wahCallbacks;
    wahCallbacks.bridge = [this]() -> TavrixEngineBridge& { return *container_.read(tavrixEngineBridgeProvider); };
    wahCallbacks.currentPreset = [this]() -> const TavrixPresetValues& {
        return *tavrixFactoryPresets().at(static_cast<size_t>(currentIndex_));
    };
    wahCallbacks.hasMorph = [this] { return morphFor(currentIndex_).has_value(); };
    wahCallbacks.cardChanged = [this](const TavrixJsonMap& wah, const TavrixJsonMap& expression) {
        // An edit goes to two places: the current card's preset, so that applying the card again
        // brings it back, and the static last value.
        auto& preset = *tavrixFactoryPresets().at(static_cast<size_t>(currentIndex_));
        preset.wahJson = wah;
        preset.expressionJson = expression;
        TavrixPresetValues::lastWahJson = wah;
        build();
    };
    wahCallbacks.morph = [this](double x) { expressionMorph(x); };
    wahExp_ = new TavrixWahExpressionController(std::move(wahCallbacks), services_.wah, this);
    // Owned by the controller rather than the page, which is why the destructor clears it with
    // wahExp_ as owner. The captured QPointer turns a call after the controller's deletion into a
    // no-op.
    TavrixPresetValues::onWahApplied.set(wahExp_.data(), [wah = wahExp_](const std::optional<TavrixJsonMap>& w,
                                                                         const std::optional<TavrixJsonMap>& e) {
        if (wah) wah->onPresetApplied(w, e);
    });
    connect(wahExp_, &TavrixWahExpressionController::changed, this, &LiveDeckScreen::onWahExpChanged);

    phaser_ = new TavrixPhaserController(
        [this]() -> TavrixEngineBridge& { return *container_.read(tavrixEngineBridgeProvider); },
        [this](const TavrixJsonMap& phaser) {
            tavrixFactoryPresets().at(static_cast<size_t>(currentIndex_))->phaserJson = phaser;
            TavrixPresetValues::lastPhaserJson = phaser;
            build();
        },
        this);
    TavrixPresetValues::onPhaserApplied.set(phaser_.data(), [phaser = phaser_](const std::optional<TavrixJsonMap>& m) {
        if (phaser) phaser->onPresetApplied(m);
    });
    connect(phaser_, &TavrixPhaserController::changed, this, &LiveDeckScreen::onWahExpChanged);
}

// Takes over a guitar that came with a preset. The hook carries four values, so piezoFx is read
// from the static and must already be up to date when the hook fires. Unlike setGuitar, this saves
// and repaints without sending to the engine.
void LiveDeckScreen::onPresetGuitarApplied(int model, int position, double volume, double tone) {
    guitar_ = TavrixGuitarSettings{model, position, volume, tone, TavrixPresetValues::currentGuitarPiezoFx};
    guitar_.save(services_.cabinet.preferences);
    build();
}

void LiveDeckScreen::onPresetRack80Applied(const std::optional<TavrixJsonMap>& map) {
    Rack80State::fromJson(map);
    build();
}

void LiveDeckScreen::onWahExpChanged() { build(); }

// Joins bank and card index, so card 3 of a bank with id "x" is "x#3". The same card has another
// key once the bank changes, and the index is the card's own, not its place in the grid.
QString LiveDeckScreen::cardKey(int index) const { return currentBank_.id + QStringLiteral("#") + QString::number(index); }

const TavrixPresetValues& LiveDeckScreen::morphCard() const {
    return *tavrixFactoryPresets().at(static_cast<size_t>(currentIndex_));
}

// Sends one card to the engine: morph reset, preset values, morph table, then cabinet response. A
// throw at any step is logged and skips the remaining ones, but what was already sent stays sent.
// Nothing is reported to the caller, and repainting is left to it.
void LiveDeckScreen::applyPresetAt(int index) {
    std::shared_ptr<TavrixEngineBridge> bridge;
    try {
        bridge = container_.read(tavrixEngineBridgeProvider);
        const auto& preset = *tavrixFactoryPresets().at(static_cast<size_t>(index));
        // The reset comes first, so the new values are not applied on top of the previous card's
        // morph position.
        bridge->morphEvent(tavrix_morph_code::kReset, 0.0);
        preset.applyTo(*bridge, TavrixLibraryNamLookup(cabinetIrManager_.library()));
        sendMorphTable(*bridge, index);
        applyPresetCabinetIr(bridge, preset);
    } catch (const std::exception& e) {
        tavrixConsoleLog(QStringLiteral("TAVRIX DSP: card ") + QString::number(index) +
                         QStringLiteral(" nao aplicado: ") + QString::fromUtf8(e.what()));
        return;
    }
    tavrixConsoleLog(QStringLiteral("TAVRIX DSP: ") + cards_.at(static_cast<size_t>(index)).name +
                     QStringLiteral(" aplicado ao Core DSP (via TavrixPresetValues)"));
}

void LiveDeckScreen::applyPresetCabinetIr(const std::shared_ptr<TavrixEngineBridge>& bridge,
                                          const TavrixPresetValues& preset) {
    tavrixApplyPresetCabinetIr(cabinetIrManager_, bridge, preset);
}

// Loads a bank into the cards and sends the current one. The values are copied into the existing
// preset objects, so pointers to them, such as the one handed to the live setup page, stay valid.
void LiveDeckScreen::applyFactoryBankContent(const TavrixFactoryBankContent& content, bool showSnackBar) {
    auto& presets = tavrixFactoryPresets();
    // Stops at the shorter list: a bank with 5 presets changes cards 0 to 4 and leaves the others
    // with their earlier values. Names have their own limit, so a preset without a name still
    // loads and the card keeps its old label.
    for (size_t i = 0; i < content.presets.size() && i < presets.size(); ++i) {
        presets[i]->copyValuesFrom(*content.presets[i]);
        if (i < cards_.size() && i < content.names.size()) cards_[i].name = content.names[i];
    }
    currentBank_ = content.bank;
    // Applying the card returns the morph to side A: the repaint follows it.
    applyPresetAt(currentIndex_);
    build();
    if (showSnackBar) message_->showFor(content.bank.name + QStringLiteral(" carregado no Live"));
}

// Works like a bank load, except that slots may be empty. With only slots 0 and 2 filled, just
// those two cards change. The current card is sent even if its own slot is empty, so it then plays
// its earlier values.
void LiveDeckScreen::applySongBoard(const TavrixSongBoard& board) {
    auto& presets = tavrixFactoryPresets();
    for (size_t i = 0; i < board.songSlots.size() && i < presets.size(); ++i) {
        const auto& slot = board.songSlots[i];
        if (!slot) continue;  // an empty slot leaves the card, name included
        presets[i]->copyValuesFrom(slot->values);
        if (i < cards_.size()) cards_[i].name = slot->basePresetName;
    }
    // cardKey builds on this bank's id, so from here on the cards' keys belong to the song board.
    currentBank_ = LiveDeckSession::songBoardBank(board);
    applyPresetAt(currentIndex_);
    build();
    message_->showFor(QStringLiteral("Música \"") + board.songName + QStringLiteral("\" carregada no Live"));
}

// Does nothing unless the page was opened with a board. The board is not cleared afterwards, so a
// second call would load it again over any edits.
void LiveDeckScreen::applyPendingSongBoard() {
    if (!initialSongBoard_) return;
    if (services_.applySongBoard) {
        services_.applySongBoard(*initialSongBoard_);
    } else {
        applySongBoard(*initialSongBoard_);
    }
}

QString LiveDeckScreen::bankName() const { return bankName_->text(); }

void LiveDeckScreen::openBankPicker() {
    QPointer<LiveDeckScreen> self(this);
    showTavrixBankPickerSheet(
        this, currentBank_.id, bankContents_,
        [self](const TavrixFactoryBankContent& content) {
            if (self) self->applyFactoryBankContent(content, true);
        },
        [self](const TavrixSongBoard& board) {
            if (self) self->applySongBoard(board);
        },
        services_.cabinet.preferences, services_.bankPickerShown);
}

// Works only when the page knows which show it came from, either from its constructor or from the
// resumed session. A missing show name is passed on as an empty string.
void LiveDeckScreen::openSourceSetlist() {
    if (!sourceShowId_) return;
    QPointer<LiveDeckScreen> self(this);
    // The show's songs sheet loads the chosen board here, without a route change.
    const auto sheet = services_.showShowSongsSheet
                           ? services_.showShowSongsSheet
                           : ShowShowSongsSheet([this](QWidget* context, std::optional<QDateTime> scheduledAt, int showId,
                                                       const QString& showName,
                                                       std::function<void(const TavrixSongBoard&)> onPlayNow) {
                                 showShowSongsSheet(context, container_, nullptr, std::move(scheduledAt), showId,
                                                    showName, std::move(onPlayNow));
                             });
    // The sheet function is called right here, so its capture of this is enough; the choice of a
    // board comes later, hence the QPointer check.
    sheet(this, sourceShowScheduledAt_, *sourceShowId_, sourceShowName_.value_or(QString()),
          [self](const TavrixSongBoard& board) {
              if (self) self->applySongBoard(board);
          });
}

QDialog* LiveDeckScreen::openRack80Sheet() {
    return showRack80Sheet(
        this, [this]() -> TavrixEngineBridge& { return *container_.read(tavrixEngineBridgeProvider); },
        [this] { onRack80PanelChanged(); });
}

QDialog* LiveDeckScreen::openPhaserSheet() {
    if (!phaser_) return nullptr;
    return showPhaserSheet(this, *phaser_);
}

// The panel edits the shared Rack80State. This reads it back and stores it in the current card's
// preset, the opposite direction to onPresetRack80Applied.
void LiveDeckScreen::onRack80PanelChanged() {
    const TavrixJsonMap map = Rack80State::toJson();
    tavrixFactoryPresets().at(static_cast<size_t>(currentIndex_))->rack80Json = map;
    TavrixPresetValues::lastRack80Json = map;
    build();
}

void LiveDeckScreen::setGuitar(const TavrixGuitarSettings& guitar) {
    guitar_ = guitar;
    build();
    sendGuitar();
}

// Pushes guitar_ to the engine, the preferences, the current preset and the static current guitar.
// An engine failure is only logged: the other three are still updated, so the choice is not lost
// and goes out when the card is next applied.
void LiveDeckScreen::sendGuitar() {
    try {
        guitar_.applyTo(*container_.read(tavrixEngineBridgeProvider));
    } catch (const std::exception& e) {
        tavrixConsoleLog(QStringLiteral("TAVRIX GUITAR: nao enviada: ") + QString::fromUtf8(e.what()));
    }
    guitar_.save(services_.cabinet.preferences);
    auto& preset = *tavrixFactoryPresets().at(static_cast<size_t>(currentIndex_));
    preset.guitarModel = guitar_.model;
    preset.guitarPosition = guitar_.position;
    preset.guitarVolume = guitar_.volume;
    preset.guitarTone = guitar_.tone;
    preset.guitarPiezoFx = guitar_.piezoFx;
    TavrixPresetValues::currentGuitar = {guitar_.model, guitar_.position, guitar_.volume, guitar_.tone};
    TavrixPresetValues::currentGuitarPiezoFx = guitar_.piezoFx;
}

void LiveDeckScreen::openGuitarSheet() {
    // The picker is a child of this page, so it edits this page's guitar for as long as it lives.
    showTavrixGuitarPicker(this, container_.read(tavrixMyGuitarPhotoProvider), guitar_, [this] {
        build();
        sendGuitar();
    });
}

// Decides what a gesture on the morph button means and has no side effects. Without a morph, a tap
// or long press opens the editor. A momentary morph goes to B on press and back to A on release,
// and ignores the tap, which would otherwise act a second time on the same touch. Any other morph
// toggles on tap alone.
LiveMorphAction liveMorphButtonAction(LiveMorphGesture gesture, const std::optional<TavrixMorphSettings>& morph) {
    if (!morph) {
        return gesture == LiveMorphGesture::tap || gesture == LiveMorphGesture::longPress ? LiveMorphAction::openEditor
                                                                                           : LiveMorphAction::none;
    }
    if (morph->momentary) {
        if (gesture == LiveMorphGesture::press) return LiveMorphAction::toB;
        if (gesture == LiveMorphGesture::release) return LiveMorphAction::toA;
        return LiveMorphAction::none;
    }
    return gesture == LiveMorphGesture::tap ? LiveMorphAction::toggle : LiveMorphAction::none;
}

void LiveDeckScreen::tapCard(int index) {
    // The current card with a morph switches side; any other tap makes the card current and sends it.
    if (index == currentIndex_ && morphFor(index).has_value()) {
        setMorphB(!morphOnB_);
        return;
    }
    // Set before the card is sent, because the wah and phaser callbacks find their preset through
    // currentIndex_.
    currentIndex_ = index;
    // Applying the card returns the morph to side A: the repaint follows it.
    applyPresetAt(index);
    build();
}

void LiveDeckScreen::onMorphGesture(LiveMorphGesture gesture) {
    switch (liveMorphButtonAction(gesture, morphFor(currentIndex_))) {
    case LiveMorphAction::none:
        break;
    case LiveMorphAction::toggle:
        toggleMorph();
        break;
    case LiveMorphAction::toB:
        setMorphB(true);
        break;
    case LiveMorphAction::toA:
        setMorphB(false);
        break;
    case LiveMorphAction::openEditor:
        openMorphEditor();
        break;
    }
}

// Moves a card into the slot held by the target and shifts those between. Both arguments are card
// indexes, not grid positions. An unknown card leaves the order as it is.
void LiveDeckScreen::moveCard(int card, int target) {
    if (card == target) return;
    const auto from = std::find(cardOrder_.begin(), cardOrder_.end(), card);
    const auto to = std::find(cardOrder_.begin(), cardOrder_.end(), target);
    if (from == cardOrder_.end() || to == cardOrder_.end()) return;
    // Taken before the erase, which invalidates both iterators. With order 0,1,2,3, moving card 0
    // onto 2 gives position 2; erasing leaves 1,2,3 and inserting gives 1,2,0,3. Moving 3 onto 1
    // gives 0,3,1,2. The position can equal the shortened length at most, which is a valid place
    // to insert.
    const auto position = to - cardOrder_.begin();
    cardOrder_.erase(from);
    cardOrder_.insert(cardOrder_.begin() + position, card);
    build();
}

// Starts a drag from a grid position, which cardOrder_ turns into a card index. The real card
// stays in its cell, marked as lifted, while a floating copy follows the pointer. A position
// outside the grid is ignored.
void LiveDeckScreen::pickUpCard(int position) {
    if (position < 0 || position >= static_cast<int>(cardWidgets_.size())) return;
    draggedPosition_ = position;
    LivePresetCard* card = cardWidgets_[static_cast<size_t>(position)];
    card->setLifted(true);
    // Created on the first drag and reused after that; present gives it the look of the card being
    // dragged.
    if (!ghost_) ghost_ = new LiveCardGhost(this);
    const int index = cardOrder_.at(static_cast<size_t>(position));
    ghost_->present(card->style(), index == currentIndex_, card->hasMorph(), morphOnB_);
    // Placed before it is shown, so it does not flash at the spot where the last drag ended.
    dragCardTo(QCursor::pos());
    ghost_->show();
    ghost_->raise();
}

void LiveDeckScreen::dragCardTo(const QPoint& globalPos) {
    if (!ghost_ || draggedPosition_ < 0) return;
    // The copy hangs from the pointer by its top centre.
    const QPoint local = mapFromGlobal(globalPos);
    ghost_->move(local.x() - LiveCardGhost::kSize.width() / 2, local.y() - 24);
}

// Ends the drag. If the pointer is over a cell, the card takes that cell's slot; anywhere else the
// order stays as it was. Dropping a card on its own cell also changes nothing, because moveCard
// returns when both cards are the same.
void LiveDeckScreen::dropCard(const QPoint& globalPos) {
    const int position = draggedPosition_;
    // The value -1 means that no drag is running. Clearing it first makes further dragCardTo calls
    // return at once.
    draggedPosition_ = -1;
    if (ghost_) ghost_->hide();
    if (position < 0) return;
    cardWidgets_[static_cast<size_t>(position)]->setLifted(false);
    for (size_t target = 0; target < cardWidgets_.size(); ++target) {
        LivePresetCard* cell = cardWidgets_[target];
        if (!cell->rect().contains(cell->mapFromGlobal(globalPos))) continue;
        moveCard(cardOrder_.at(static_cast<size_t>(position)), cardOrder_.at(target));
        return;
    }
}

// Takes a grid position, not a card index, and throws std::out_of_range when there is no such
// cell.
LivePresetCard* LiveDeckScreen::cardAt(int position) const {
    return cardWidgets_.at(static_cast<size_t>(position));
}

// Opens a route over this page and remembers it in pushed_, so that the destructor can delete it.
// The callback gives the keyboard back when the route returns, since pedal keys reach
// keyPressEvent only while the page or one of its children has focus.
void LiveDeckScreen::pushPage(const QString& path, const std::any& extra) {
    QPointer<LiveDeckScreen> self(this);
    pushed_ = container_.read(appRouterProvider)->push(this, path, extra, [self](const std::any&) {
        // Focus is left alone when the page is gone, being destroyed or hidden, as another page
        // may then be using the keyboard.
        if (!self || self->closing_ || !self->isVisible()) return;
        // The keyboard comes back to the page, or stays on the control it came back to (the
        // header button a player reached by Tab).
        const QWidget* focus = QApplication::focusWidget();
        if (!focus || !self->isAncestorOf(focus)) self->setFocus(Qt::OtherFocusReason);
    });
}

void LiveDeckScreen::openTuner() {
    if (!bridge_) return;
    pushPage(QStringLiteral("/tuner"), bridge_);
}

void LiveDeckScreen::openMusicLibrary() { pushPage(QStringLiteral("/song-playback")); }

// The board chosen there is loaded through the callback rather than as the route's result, so it
// can arrive while that page is still open.
void LiveDeckScreen::openSongPresets() {
    if (!bridge_) return;
    QPointer<LiveDeckScreen> self(this);
    auto apply = [self](const TavrixSongBoard& board) {
        if (self) self->applySongBoard(board);
    };
    pushPage(QStringLiteral("/song-presets"), SongPresetsRequest{bridge_, cabinetIrManager_, std::move(apply)});
}

// Pedal keys are consumed here. Anything else goes to QWidget, whose default handling ignores the
// event and lets it travel on to the parent. keyReleaseEvent does the same with false for the
// released state.
void LiveDeckScreen::keyPressEvent(QKeyEvent* event) {
    if (onPedalKey(event, true)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LiveDeckScreen::keyReleaseEvent(QKeyEvent* event) {
    if (onPedalKey(event, false)) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

// Takes focus each time the page appears, so that pedal keys work without a click first.
void LiveDeckScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

}  // namespace tavrix
