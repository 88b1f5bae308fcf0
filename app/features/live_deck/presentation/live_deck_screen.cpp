#include "features/live_deck/presentation/live_deck_screen.h"

#include "core/prefs/preference_store.h"
#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_brand_mark.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_round_switch.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/effects/application/rack80_state.h"
#include "core/logging/tavrix_console_log.h"
#include "features/morph/application/tavrix_morph_protocol.h"
#include "features/effects/application/tavrix_phaser_controller.h"
#include "features/morph/infrastructure/tavrix_morph_store.h"
#include "features/stage_desk/infrastructure/tavrix_stage_desk_store.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/effects/presentation/phaser_panel.h"
#include "features/effects/presentation/rack80_sheet.h"
#include "features/songs/presentation/song_preset_screen.h"
#include "features/live_deck/presentation/tavrix_bank_picker_sheet.h"
#include "features/guitar/presentation/tavrix_guitar_picker.h"
#include "features/pedals/presentation/tavrix_midi_help_sheet.h"
#include "features/tuner/presentation/tavrix_tuner_screen.h"
#include "features/pedals/presentation/wah_expression_sheet.h"
#include "features/settings/infrastructure/tavrix_input_calibration.h"
#include "features/songs/presentation/song_playback_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <any>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace tavrix {

namespace {

LiveDeckServices& defaults() {
    static LiveDeckServices s;
    return s;
}

const QColor kSwitchLit(0xE8, 0xB0, 0x4A);
constexpr int kPanelGlow = 10;  // room around the current preset panel's border for its glow

QString rgba(const QColor& c, double alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// Draws through a pixmap kept for `key`: a repaint with nothing changed is one copy.
template <typename Paint>
void paintCached(QWidget* widget, QPixmap& cache, QString& cacheKey, const QString& key, Paint paint) {
    const qreal ratio = widget->devicePixelRatioF();
    if (cache.isNull() || key != cacheKey || cache.size() != widget->size() * ratio) {
        cacheKey = key;
        cache = QPixmap(widget->size() * ratio);
        cache.setDevicePixelRatio(ratio);
        cache.fill(Qt::transparent);
        QPainter p(&cache);
        paint(p);
    }
    QPainter p(widget);
    p.drawPixmap(0, 0, cache);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start-up: `initState` step 7 onwards. One run per page; it holds the bridge it started with and
// reaches the page only through `page`, which is null once the page has closed.
struct LiveDeckStartup : std::enable_shared_from_this<LiveDeckStartup> {
    QPointer<LiveDeckScreen> page;
    ProviderContainer* container = nullptr;
    LiveDeckServices services;
    TavrixCabinetIrManager cabinet;
    TavrixAudioDeviceManager audioDevices;
    std::shared_ptr<TavrixEngineBridge> bridge;

    LiveDeckStartup(LiveDeckScreen* p, TavrixCabinetIrManager manager)
        : page(p), container(&p->container_), services(p->services_), cabinet(std::move(manager)),
          audioDevices(p->audioDeviceManager_) {}

    // Runs one step; an error ends the chain there.
    bool step(const QString& name, const std::function<void()>& body) {
        try {
            if (services.beforeStep) services.beforeStep(name);
            body();
            return true;
        } catch (const std::exception& e) {
            fail(name, QString::fromUtf8(e.what()));
        } catch (...) {
            fail(name, QStringLiteral("erro desconhecido"));
        }
        return false;
    }
    void fail(const QString& name, const QString& error) {
        tavrixConsoleLog(QStringLiteral("TAVRIX DEBUG: inicio do motor parou em ") + name + QStringLiteral(": ") + error);
    }

    void initAudioEngine() {
        auto self = shared_from_this();
        if (!step(QStringLiteral("bridge"), [&] { bridge = container->read(tavrixEngineBridgeProvider); })) return;
        tavrixConsoleLog(QStringLiteral("TAVRIX FFI: EngineBridge criado: TavrixEngineBridge"));
        if (bridge->isPrepared()) {
            tavrixConsoleLog(QString::fromUtf8(
                "TAVRIX FFI: engine ja preparado \u2014 pulando prepare()/startAudio() (reconexao de UI)"));
            continuation();
            return;
        }
        prepareEngineOnce([self] { self->afterPrepare(); });
    }

    void prepareEngineOnce(std::function<void()> then) {
        auto self = shared_from_this();
        if (!step(QStringLiteral("toneLibrary"), [] { ToneLibraryIrSource::ensureToneLibraryRoot(); })) return;
        ToneLibraryIrSource::warmUp([self, then] {
            const int current = self->page ? self->page->currentIndex_ : 0;
            const bool ok =
                self->step(QStringLiteral("selectNamModel"),
                           [&] { self->bridge->selectNamModel(tavrixFactoryPresets().at(current)->namModel); }) &&
                self->step(QStringLiteral("prepare"), [&] { self->bridge->prepare(); }) &&
                self->step(QStringLiteral("inputTrim"),
                           [&] { TavrixInputCalibration(self->services.cabinet.preferences).applySaved(*self->bridge); }) &&
                self->step(QStringLiteral("guitar"), [&] {
                    const auto guitar = TavrixGuitarSettings::load(self->services.cabinet.preferences);
                    if (self->page) self->page->guitar_ = guitar;
                    guitar.applyTo(*self->bridge);
                    TavrixPresetValues::currentGuitar = {guitar.model, guitar.position, guitar.volume, guitar.tone};
                    TavrixPresetValues::currentGuitarPiezoFx = guitar.piezoFx;
                }) &&
                self->step(QStringLiteral("audioDevices"), [&] { self->audioDevices.applyPersistedSelection(*self->bridge); });
            if (!ok) return;
            self->cabinet.extractAll([self, then](std::optional<QString> error) {
                if (error) {
                    self->fail(QStringLiteral("extractAll"), *error);
                    return;
                }
                self->cabinet.loadPersistedSelection(self->bridge, [self, then](bool loaded) {
                    tavrixConsoleLog(QStringLiteral("TAVRIX CAB: IR persistida carregada (loaded=") +
                                     (loaded ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
                    if (!self->step(QStringLiteral("seedChain"), [&] {
                            if (self->services.seedChain) self->services.seedChain(self->bridge);
                        })) {
                        return;
                    }
                    then();
                });
            });
        });
    }

    void afterPrepare() {
        bool started = false;
        const bool ok =
            step(QStringLiteral("usbDeviceIds"),
                 [&] {
                     const auto ids = audioDevices.resolveAndroidDeviceIds();
                     bridge->setUsbDeviceIds(ids.inputDeviceId, ids.outputDeviceId);
                 }) &&
            step(QStringLiteral("startAudio"), [&] { started = bridge->startAudio(); });
        if (!ok) return;
        tavrixConsoleLog(QStringLiteral("TAVRIX OBOE: startAudio = ") +
                         (started ? QStringLiteral("true") : QStringLiteral("false")));
        const bool sent =
            step(QStringLiteral("rack80"), [&] { rack80ApplyAll(*bridge); }) &&
            step(QStringLiteral("wah"), [&] {
                if (page && page->wahExp_) page->wahExp_->reapply(*bridge);
            }) &&
            step(QStringLiteral("phaser"), [&] {
                if (page && page->phaser_) page->phaser_->reapply(*bridge);
            }) &&
            step(QStringLiteral("stageDesk"), [&] {
                if (!started) return;
                if (services.stageDesk) {
                    services.stageDesk(bridge);
                } else {
                    TavrixStageDeskStore().applySavedAfterStart(*bridge);
                }
            });
        if (!sent) return;
        continuation();
    }

    void continuation() {
        if (!step(QStringLiteral("morphStore"), [&] { TavrixMorphStore::clearAll(services.cabinet.preferences); })) return;
        if (!page) return;
        page->morphs_.clear();
        if (!page->bankContents_.empty()) page->applyFactoryBankContent(page->bankContents_.front(), false);
        page->applyPendingSongBoard();
        page->startUpFinished_ = true;
        emit page->startUpEnded();
    }
};

// ---------------------------------------------------------------------------------------------

void LiveDeckScreen::setDefaultServices(LiveDeckServices services) { defaults() = std::move(services); }
LiveDeckServices LiveDeckScreen::defaultServices() { return defaults(); }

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

QString LiveDeckScreen::initialsOf(const QString& name) {
    const QStringList words = name.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QStringList initials;
    for (const QString& w : words) initials << w.left(1).toUpper();
    return initials.isEmpty() ? name : initials.join(u' ');
}

LiveDeckScreen::LiveDeckScreen(ProviderContainer& container, std::shared_ptr<const TavrixSongBoard> initialSongBoard,
                               std::optional<int> sourceShowId, std::optional<QString> sourceShowName,
                               std::optional<QDateTime> sourceShowScheduledAt, QWidget* parent)
    : QWidget(parent),
      container_(container),
      services_(defaults()),
      initialSongBoard_(std::move(initialSongBoard)),
      sourceShowId_(sourceShowId),
      sourceShowName_(std::move(sourceShowName)),
      sourceShowScheduledAt_(std::move(sourceShowScheduledAt)),
      bankContents_(factoryBankContentsForPlatform()),
      // The tone library's root is installed before the cabinet manager exists.
      cabinetIrManager_((ToneLibraryIrSource::ensureToneLibraryRoot(), TavrixCabinetIrManager(services_.cabinet))),
      audioDeviceManager_(services_.cabinet.preferences),
      cards_(initialCardStyles()) {
    currentBank_ = bankContents_.empty() ? TavrixBank{} : bankContents_.front().bank;
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    buildLayout();

    // initState.
    tavrixConsoleLog(QStringLiteral("TAVRIX DEBUG: LiveDeckScreen.initState executado"));
    registerHooks();
    wahExp_->start();
    TavrixMidiInput& midi = services_.midiInput ? *services_.midiInput : TavrixMidiInput::instance();
    if (services_.startMidi) {
        services_.startMidi();
    } else {
        midi.start();
    }
    midiSubscription_ = connect(&midi, &TavrixMidiInput::message, this, &LiveDeckScreen::onMidi);

    // The page watches the bridge while it is shown; a bridge that cannot be made is logged by
    // the start-up, which reads it again.
    try {
        bridgeWatch_ = container_.watch(tavrixEngineBridgeProvider);
        bridge_ = container_.read(tavrixEngineBridgeProvider);
    } catch (const std::exception&) {
    }
    auto startup = std::make_shared<LiveDeckStartup>(this, cabinetIrManager_);
    startup->initAudioEngine();
    build();
}

LiveDeckScreen::~LiveDeckScreen() {
    disconnect(midiSubscription_);
    // A page pushed over this one outside a shell is its child: it goes while this page is whole.
    closing_ = true;
    delete pushed_.data();
    // The editor's actions reach this page's card and morphs: it goes first.
    dropMorphEditor();
    if (TavrixPresetValues::onGuitarApplied.isOwnedBy(this)) {
        TavrixPresetValues::onGuitarApplied.clear();
        TavrixPresetValues::onRack80Applied.clear();
    }
    if (wahExp_) {
        TavrixPresetValues::onWahApplied.clearIfOwnedBy(wahExp_.data());
        disconnect(wahExp_, nullptr, this, nullptr);
        wahExp_->dispose();
    }
    if (phaser_) {
        TavrixPresetValues::onPhaserApplied.clearIfOwnedBy(phaser_.data());
        disconnect(phaser_, nullptr, this, nullptr);
    }
}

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
        auto& preset = *tavrixFactoryPresets().at(static_cast<size_t>(currentIndex_));
        preset.wahJson = wah;
        preset.expressionJson = expression;
        TavrixPresetValues::lastWahJson = wah;
        build();
    };
    wahCallbacks.morph = [this](double x) { expressionMorph(x); };
    wahExp_ = new TavrixWahExpressionController(std::move(wahCallbacks), services_.wah, this);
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

QString LiveDeckScreen::cardKey(int index) const { return currentBank_.id + QStringLiteral("#") + QString::number(index); }

const TavrixPresetValues& LiveDeckScreen::morphCard() const {
    return *tavrixFactoryPresets().at(static_cast<size_t>(currentIndex_));
}

void LiveDeckScreen::applyPresetAt(int index) {
    std::shared_ptr<TavrixEngineBridge> bridge;
    try {
        bridge = container_.read(tavrixEngineBridgeProvider);
        const auto& preset = *tavrixFactoryPresets().at(static_cast<size_t>(index));
        bridge->morphEvent(tavrix_morph_code::kReset, 0.0);
        preset.applyTo(*bridge);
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

void LiveDeckScreen::applyFactoryBankContent(const TavrixFactoryBankContent& content, bool showSnackBar) {
    auto& presets = tavrixFactoryPresets();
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

void LiveDeckScreen::applySongBoard(const TavrixSongBoard& board) {
    auto& presets = tavrixFactoryPresets();
    for (size_t i = 0; i < board.songSlots.size() && i < presets.size(); ++i) {
        const auto& slot = board.songSlots[i];
        if (!slot) continue;  // an empty slot leaves the card, name included
        presets[i]->copyValuesFrom(slot->values);
        if (i < cards_.size()) cards_[i].name = slot->basePresetName;
    }
    currentBank_ = TavrixBank{QStringLiteral("song:") + board.id, board.songName, TavrixBankType::user};
    applyPresetAt(currentIndex_);
    build();
    message_->showFor(QStringLiteral("Música \"") + board.songName + QStringLiteral("\" carregada no Live"));
}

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

ShowShowSongsSheet tavrixShowSongsSheetStandIn() {
    return [](QWidget*, std::optional<QDateTime> scheduledAt, int showId, const QString& showName,
              std::function<void(const TavrixSongBoard&)>) {
        tavrixConsoleLog(QStringLiteral("TAVRIX SONGS: lista de músicas do show %1 \"%2\" (%3) ainda não disponível")
                             .arg(showId)
                             .arg(showName, scheduledAt ? scheduledAt->toString(Qt::ISODate) : QStringLiteral("sem data")));
    };
}

void LiveDeckScreen::openSourceSetlist() {
    if (!sourceShowId_) return;
    const auto sheet = services_.showShowSongsSheet ? services_.showShowSongsSheet : tavrixShowSongsSheetStandIn();
    QPointer<LiveDeckScreen> self(this);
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
    showTavrixGuitarPicker(this, guitar_, [this] {
        build();
        sendGuitar();
    });
}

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

void LiveDeckScreen::moveCard(int card, int target) {
    if (card == target) return;
    const auto from = std::find(cardOrder_.begin(), cardOrder_.end(), card);
    const auto to = std::find(cardOrder_.begin(), cardOrder_.end(), target);
    if (from == cardOrder_.end() || to == cardOrder_.end()) return;
    const auto position = to - cardOrder_.begin();
    cardOrder_.erase(from);
    cardOrder_.insert(cardOrder_.begin() + position, card);
    build();
}

void LiveDeckScreen::pickUpCard(int position) {
    if (position < 0 || position >= static_cast<int>(cardWidgets_.size())) return;
    draggedPosition_ = position;
    LivePresetCard* card = cardWidgets_[static_cast<size_t>(position)];
    card->setLifted(true);
    if (!ghost_) ghost_ = new LiveCardGhost(this);
    const int index = cardOrder_.at(static_cast<size_t>(position));
    ghost_->present(card->style(), index == currentIndex_, card->hasMorph(), morphOnB_);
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

void LiveDeckScreen::dropCard(const QPoint& globalPos) {
    const int position = draggedPosition_;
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

LivePresetCard* LiveDeckScreen::cardAt(int position) const {
    return cardWidgets_.at(static_cast<size_t>(position));
}

void LiveDeckScreen::pushPage(QWidget* page) {
    pushed_ = page;
    QPointer<LiveDeckScreen> self(this);
    tavrixPushPage(this, page, [self](const std::any&) {
        if (self && !self->closing_ && self->isVisible()) self->setFocus(Qt::OtherFocusReason);
    });
}

void LiveDeckScreen::openTuner() {
    if (!bridge_) return;
    pushPage(new TavrixTunerScreen(bridge_));
}

void LiveDeckScreen::openMusicLibrary() { pushPage(new SongPlaybackScreen); }

void LiveDeckScreen::openSongPresets() {
    if (!bridge_) return;
    QPointer<LiveDeckScreen> self(this);
    pushPage(new SongPresetScreen(bridge_, cabinetIrManager_, [self](const TavrixSongBoard& board) {
        if (self) self->applySongBoard(board);
    }));
}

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

void LiveDeckScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

namespace {

const QColor kCleanLit(0xFF, 0x5A, 0x36);
const QColor kMidiOn(0x3D, 0xDC, 0x84);
const QColor kLiveGreen(0x35, 0xD0, 0x7F);
const QColor kGold(0xE0, 0xB2, 0x52);

// A 44 x 44 rounded tile with an icon, as the header's icon buttons are.
QToolButton* headerTile(QWidget* parent, const QString& name, const QString& accessible, TavrixIcon icon,
                        const QColor& colour) {
    const auto& palette = TavrixTheme::dark().palette();
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAccessibleName(accessible);
    b->setIcon(tavrixIcon(icon, colour, 24));
    b->setIconSize(QSize(24, 24));
    b->setFixedSize(44, 44);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 12px; }"
                                    " QToolButton:hover { border-color: %3; }"
                                    " QToolButton:pressed { background: %4; }")
                         .arg(palette.surface.name(), rgba(Qt::white, 0.08), rgba(Qt::white, 0.25),
                              rgba(Qt::white, 0.12)));
    return b;
}

}  // namespace

QWidget* LiveDeckScreen::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("liveHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const auto& palette = TavrixTheme::dark().palette();

    musicButton_ = headerTile(header, QStringLiteral("liveMusicLibraryButton"), QString::fromUtf8("Músicas"),
                              TavrixIcon::libraryMusic, palette.mainText);
    connect(musicButton_, &QToolButton::clicked, this, [this] { openMusicLibrary(); });
    row->addWidget(musicButton_);

    midiButton_ = new QPushButton(QStringLiteral("MIDI"), header);
    midiButton_->setObjectName(QStringLiteral("liveMidiButton"));
    midiButton_->setFixedHeight(44);
    midiButton_->setMinimumWidth(64);
    midiButton_->setCursor(Qt::PointingHandCursor);
    connect(midiButton_, &QPushButton::clicked, this, [this] { showTavrixMidiHelpSheet(this, midi_.data()); });
    row->addWidget(midiButton_);

    songPresetsButton_ = headerTile(header, QStringLiteral("liveSongPresetsButton"), QString::fromUtf8("MÚSICAS"),
                                    TavrixIcon::bookmarks, palette.mainText);
    connect(songPresetsButton_, &QToolButton::clicked, this, [this] { openSongPresets(); });
    row->addWidget(songPresetsButton_);

    // The title block: the brand mark at height 30 in the free width.
    auto* brand = new TavrixBrandMark(30, header);
    brand->setObjectName(QStringLiteral("liveBrandMark"));
    brand->setMinimumWidth(60);
    brand->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(brand, 1, Qt::AlignVCenter);

    tunerButton_ = headerTile(header, QStringLiteral("liveTunerButton"), QStringLiteral("AFINADOR"), TavrixIcon::tune,
                              palette.mainText);
    connect(tunerButton_, &QToolButton::clicked, this, [this] { openTuner(); });
    row->addWidget(tunerButton_);

    // The chip is the only reader of the output peak hold; a bridge that is gone throws, and the
    // chip skips that tick.
    outputChip_ = new OutputLevelChip(
        [this]() -> double {
            if (!bridge_) throw std::runtime_error("no engine bridge");
            return bridge_->takeOutputPeakHold();
        },
        header);
    outputChip_->setObjectName(QStringLiteral("liveOutputChip"));
    row->addWidget(outputChip_, 0, Qt::AlignVCenter);

    auto* pill = new QLabel(header);
    pill->setObjectName(QStringLiteral("livePill"));
    pill->setTextFormat(Qt::RichText);
    pill->setText(QStringLiteral("<span style=\"color:%1;\">\u25CF</span>&nbsp;LIVE").arg(kLiveGreen.name()));
    pill->setAccessibleName(QStringLiteral("LIVE"));
    TavrixTheme::setTextRole(pill, TavrixTextRole::labelLarge);
    pill->setStyleSheet(QStringLiteral("QLabel#livePill { background: %1; border: 1px solid %2; border-radius: 14px;"
                                       " padding: 4px 14px; }")
                            .arg(rgba(kLiveGreen, 0.12), rgba(kLiveGreen, 0.6)));
    row->addWidget(pill, 0, Qt::AlignVCenter);
    return header;
}

QWidget* LiveDeckScreen::buildCurrentPreset() {
    currentPanel_ = new LiveCurrentPresetPanel(this);
    currentPanel_->setObjectName(QStringLiteral("liveCurrentPreset"));
    auto* row = new QHBoxLayout(currentPanel_);
    // The left part is the panel's own drawing (tile, caption, name, initials).
    row->setContentsMargins(0, 14, 22, 14);
    row->setSpacing(10);
    row->addStretch(1);
    auto* controls = new QWidget(currentPanel_);
    controls->setObjectName(QStringLiteral("liveCurrentControls"));
    auto* controlRow = new QHBoxLayout(controls);
    controlRow->setContentsMargins(0, 0, 0, 0);
    controlRow->setSpacing(10);
    currentPanel_->setControls(controls);

    guitarChip_ = new TavrixGuitarChip(controls);
    guitarChip_->setObjectName(QStringLiteral("liveGuitarChip"));
    controlRow->addWidget(guitarChip_, 0, Qt::AlignVCenter);
    controlRow->addSpacing(4);
    connect(guitarChip_, &QAbstractButton::clicked, this, [this] { openGuitarSheet(); });

    cleanSwitch_ = new TavrixRoundSwitch(QStringLiteral("LIMPO"), kCleanLit, controls);
    cleanSwitch_->setObjectName(QStringLiteral("liveCleanSwitch"));
    controlRow->addWidget(cleanSwitch_, 0, Qt::AlignVCenter);
    connect(cleanSwitch_, &QAbstractButton::clicked, this, [this] { toggleCleanBypass(); });

    rack80Switch_ = new TavrixRoundSwitch(QStringLiteral("DERO 80"), kSwitchLit, controls);
    rack80Switch_->setObjectName(QStringLiteral("liveRack80Switch"));
    rack80Switch_->setToolTip(QStringLiteral("DERO 80: delays, chorus e reverb estilo rack de estudio"));
    controlRow->addWidget(rack80Switch_, 0, Qt::AlignVCenter);
    connect(rack80Switch_, &QAbstractButton::clicked, this, [this] { openRack80Sheet(); });

    wahSwitch_ = new TavrixRoundSwitch(QStringLiteral("WAH"), kSwitchLit, controls);
    wahSwitch_->setObjectName(QStringLiteral("liveWahSwitch"));
    wahSwitch_->setToolTip(QString::fromUtf8("WAH e pedal de expressão (wah, volume, MORPH, drive...)"));
    controlRow->addWidget(wahSwitch_, 0, Qt::AlignVCenter);
    connect(wahSwitch_, &QAbstractButton::clicked, this, [this] {
        if (wahExp_) showWahExpressionSheet(this, wahExp_.data());
    });

    phaserSwitch_ = new TavrixRoundSwitch(QStringLiteral("PHASER"), kSwitchLit, controls);
    phaserSwitch_->setObjectName(QStringLiteral("livePhaserSwitch"));
    phaserSwitch_->setToolTip(QStringLiteral("PHASER: pedal de phaser (groove, funk, ambiente)"));
    controlRow->addWidget(phaserSwitch_, 0, Qt::AlignVCenter);
    connect(phaserSwitch_, &QAbstractButton::clicked, this, [this] { openPhaserSheet(); });

    morphButton_ = new LiveMorphButton(controls);
    morphButton_->setObjectName(QStringLiteral("liveMorphButton"));
    controlRow->addWidget(morphButton_, 0, Qt::AlignVCenter);
    connect(morphButton_, &LiveMorphButton::tapped, this, [this] { onMorphGesture(LiveMorphGesture::tap); });
    connect(morphButton_, &QAbstractButton::pressed, this, [this] { onMorphGesture(LiveMorphGesture::press); });
    // Released covers both the end of a press and its cancel (the pointer left the button).
    connect(morphButton_, &QAbstractButton::released, this, [this] { onMorphGesture(LiveMorphGesture::release); });
    connect(morphButton_, &LiveMorphButton::longPressed, this, [this] { onMorphGesture(LiveMorphGesture::longPress); });
    connect(morphButton_, &LiveMorphButton::editClicked, this, [this] { openMorphEditor(); });

    auto* chevron = new QLabel(controls);
    chevron->setObjectName(QStringLiteral("liveCurrentChevron"));
    chevron->setPixmap(tavrixIconPixmap(TavrixIcon::chevronRight, TavrixTheme::dark().palette().secondaryText, 28,
                                        devicePixelRatioF()));
    controlRow->addWidget(chevron, 0, Qt::AlignVCenter);
    row->addWidget(controls, 0, Qt::AlignVCenter);
    return currentPanel_;
}

QWidget* LiveDeckScreen::buildBottomBar() {
    const auto& palette = TavrixTheme::dark().palette();
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("liveBottomBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    editButton_ = new QPushButton(QStringLiteral("EDIT"), bar);
    editButton_->setObjectName(QStringLiteral("liveEditButton"));
    {
        // The icon with a gap before the word.
        QPixmap icon(QSize(32, 22) * devicePixelRatioF());
        icon.setDevicePixelRatio(devicePixelRatioF());
        icon.fill(Qt::transparent);
        QPainter p(&icon);
        drawTavrixIcon(p, TavrixIcon::tune, palette.mainText, QRectF(0, 0, 22, 22));
        p.end();
        editButton_->setIcon(QIcon(icon));
        editButton_->setIconSize(QSize(32, 22));
    }
    editButton_->setCursor(Qt::PointingHandCursor);
    editButton_->setFixedHeight(52);
    editButton_->setStyleSheet(
        QStringLiteral("QPushButton#liveEditButton { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 14px; font-size: 16px; font-weight: 800; letter-spacing: 2px; padding: 0 28px; }"
                       " QPushButton#liveEditButton:hover { border-color: %4; }"
                       " QPushButton#liveEditButton:pressed { background: %5; }")
            .arg(palette.surface.name(), palette.mainText.name(), rgba(Qt::white, 0.10), rgba(palette.primary, 0.8),
                 rgba(palette.primary, 0.25)));
    row->addWidget(editButton_, 1);
    connect(editButton_, &QPushButton::clicked, this, [this] { openLiveSetup(); });
    return bar;
}

void LiveDeckScreen::buildLayout() {
    const auto& palette = TavrixTheme::dark().palette();
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    // The current preset's glow reaches into the page margin, so its box lines up with the rows.
    column->setContentsMargins(20 - kPanelGlow, 16, 20 - kPanelGlow, 12);
    column->setSpacing(12);
    const auto inset = [column](QWidget* row) {
        auto* box = new QHBoxLayout;
        box->setContentsMargins(kPanelGlow, 0, kPanelGlow, 0);
        box->addWidget(row);
        column->addLayout(box);
    };

    inset(buildHeader());

    // Show banner, only for a page opened on a show.
    if (sourceShowId_) {
        auto* show = new QFrame(this);
        show->setObjectName(QStringLiteral("liveShowBanner"));
        show->setStyleSheet(QStringLiteral("QFrame#liveShowBanner { background: %1; border-radius: 12px; }")
                                .arg(palette.surface.name()));
        auto* row = new QHBoxLayout(show);
        row->setContentsMargins(14, 4, 6, 4);
        row->setSpacing(10);
        auto* icon = new QLabel(show);
        icon->setPixmap(tavrixIconPixmap(TavrixIcon::songList, palette.secondary, 22, devicePixelRatioF()));
        row->addWidget(icon);
        showName_ = new QLabel(show);
        showName_->setObjectName(QStringLiteral("liveShowName"));
        showName_->setMinimumWidth(40);
        showName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        TavrixTheme::setTextRole(showName_, TavrixTextRole::bodyLarge);
        row->addWidget(showName_, 1);
        setlistButton_ = new QPushButton(QStringLiteral("SETLIST"), show);
        setlistButton_->setObjectName(QStringLiteral("liveSetlistButton"));
        setlistButton_->setIcon(QIcon(tavrixIconPixmap(TavrixIcon::list, palette.secondary, 18, devicePixelRatioF())));
        setlistButton_->setStyleSheet(tavrixAccentTextButtonStyle(palette.secondary));
        setlistButton_->setCursor(Qt::PointingHandCursor);
        row->addWidget(setlistButton_);
        connect(setlistButton_, &QPushButton::clicked, this, [this] { openSourceSetlist(); });
        inset(show);
    }

    // Bank banner.
    auto* bank = new QFrame(this);
    bank->setObjectName(QStringLiteral("liveBankBanner"));
    bank->setStyleSheet(
        QStringLiteral("QFrame#liveBankBanner { background: %1; border-radius: 12px; }").arg(palette.surface.name()));
    auto* bankRow = new QHBoxLayout(bank);
    bankRow->setContentsMargins(14, 4, 6, 4);
    bankRow->setSpacing(10);
    bankIcon_ = new QLabel(bank);
    bankIcon_->setObjectName(QStringLiteral("liveBankIcon"));
    bankRow->addWidget(bankIcon_);
    bankName_ = new QLabel(bank);
    bankName_->setObjectName(QStringLiteral("liveBankName"));
    bankName_->setMinimumWidth(40);
    bankName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    TavrixTheme::setTextRole(bankName_, TavrixTextRole::bodyLarge);
    bankRow->addWidget(bankName_, 1);
    factoryButton_ = new QPushButton(QStringLiteral("FACTORY"), bank);
    factoryButton_->setObjectName(QStringLiteral("liveFactoryButton"));
    factoryButton_->setIcon(QIcon(tavrixIconPixmap(TavrixIcon::factory, palette.secondary, 18, devicePixelRatioF())));
    factoryButton_->setStyleSheet(tavrixAccentTextButtonStyle(palette.secondary));
    factoryButton_->setCursor(Qt::PointingHandCursor);
    bankRow->addWidget(factoryButton_);
    connect(factoryButton_, &QPushButton::clicked, this, [this] { openBankPicker(); });
    inset(bank);

    column->addWidget(buildCurrentPreset());

    // The 2 x 4 grid in display order.
    grid_ = new QGridLayout;
    grid_->setContentsMargins(kPanelGlow, 0, kPanelGlow, 0);
    grid_->setSpacing(12);
    for (int position = 0; position < 8; ++position) {
        auto* card = new LivePresetCard(this);
        card->setObjectName(QStringLiteral("livePresetCard%1").arg(position));
        cardWidgets_.push_back(card);
        connect(card, &LivePresetCard::tapped, this, [this, position] {
            tapCard(cardOrder_.at(static_cast<size_t>(position)));
        });
        connect(card, &LivePresetCard::pickedUp, this, [this, position] { pickUpCard(position); });
        connect(card, &LivePresetCard::dragMoved, this, [this](const QPoint& at) { dragCardTo(at); });
        connect(card, &LivePresetCard::dropped, this, [this](const QPoint& at) { dropCard(at); });
        grid_->addWidget(card, position / 4, position % 4);
    }
    for (int c = 0; c < 4; ++c) grid_->setColumnStretch(c, 1);
    for (int r = 0; r < 2; ++r) grid_->setRowStretch(r, 1);
    column->addLayout(grid_, 1);

    inset(buildBottomBar());

    // The message bar at the page's bottom; a child of the page, so it shows only with it.
    message_ = new TavrixNotice(this);
    message_->setObjectName(QStringLiteral("liveMessage"));
    TavrixTheme::setTextRole(message_, TavrixTextRole::bodyMedium);
    inset(message_);

    // The page keeps the keyboard: no control of it takes the focus, so Space never presses one.
    for (QWidget* child : findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);

    // The header's MIDI button shows the devices of the input whose messages the page takes.
    midi_ = services_.midiInput ? services_.midiInput : &TavrixMidiInput::instance();
    connect(midi_, &TavrixMidiInput::devicesChanged, this, [this] { presentMidi(); });
    connect(midi_, &TavrixMidiInput::lastMessageChanged, this, [this] { presentMidi(); });
    presentMidi();
}

void LiveDeckScreen::presentMidi() {
    const auto& palette = TavrixTheme::dark().palette();
    const QStringList devices = midi_ ? midi_->devices() : QStringList();
    const QColor colour = devices.isEmpty() ? palette.secondaryText : kMidiOn;
    midiButton_->setToolTip(devices.isEmpty() ? QStringLiteral("MIDI: nenhum aparelho")
                                              : QStringLiteral("MIDI: ") + devices.join(QStringLiteral(", ")));
    const QString style = QStringLiteral("QPushButton#liveMidiButton { color: %1; background: %2; border: 1.5px solid %1;"
                                         " border-radius: 12px; font-weight: 800; letter-spacing: 1px;"
                                         " padding: 0 14px; }"
                                         " QPushButton#liveMidiButton:pressed { background: %3; }")
                              .arg(colour.name(), rgba(colour, 0.08), rgba(colour, 0.2));
    // Every message passes here before the page acts on it: restyle only when the colour changes.
    if (midiButton_->styleSheet() != style) midiButton_->setStyleSheet(style);
}

void LiveDeckScreen::build() {
    tavrixConsoleLog(QStringLiteral("TAVRIX DEBUG: LiveDeckScreen.build executado"));
    const auto& palette = TavrixTheme::dark().palette();
    if (showName_) showName_->setText(sourceShowName_.value_or(QString()));
    const bool factory = currentBank_.type == TavrixBankType::factory;
    bankIcon_->setPixmap(
        tavrixIconPixmap(factory ? TavrixIcon::factory : TavrixIcon::songList, palette.secondary, 22, devicePixelRatioF()));
    bankName_->setText(currentBank_.name);
    const LiveCardStyle& current = cards_.at(static_cast<size_t>(currentIndex_));
    currentPanel_->present(current);
    for (size_t position = 0; position < cardWidgets_.size(); ++position) {
        const int card = cardOrder_.at(position);
        cardWidgets_[position]->present(cards_.at(static_cast<size_t>(card)), card == currentIndex_,
                                        morphFor(card).has_value(), morphOnB_);
    }
    guitarChip_->present(guitar_);

    cleanSwitch_->present(cleanBypass_, cleanBypass_ ? QStringLiteral("ON") : QStringLiteral("OFF"));
    cleanSwitch_->setToolTip(cleanBypass_ ? QStringLiteral("Som LIMPO ligado (guitarra sem efeitos). Toque para voltar")
                                          : QStringLiteral("Tocar com o som limpo da guitarra, sem nenhum efeito"));
    rack80Switch_->present(Rack80State::on, Rack80State::on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    const bool wahOn = wahExp_ && wahExp_->wah().on;
    wahSwitch_->present(wahOn, !wahOn                    ? QStringLiteral("OFF")
                               : wahExp_->wah().autoWah ? QStringLiteral("AUTO")
                                                        : QStringLiteral("ON"));
    const bool phaserOn = phaser_ && phaser_->settings().on;
    phaserSwitch_->present(phaserOn, phaserOn ? QStringLiteral("ON") : QStringLiteral("OFF"));

    const auto morph = morphFor(currentIndex_);
    morphButton_->present(current.color, morph.has_value(), morph && morph->momentary, morphOnB_,
                          morph ? morphPosition_ : 0.0);
}

// ---------------------------------------------------------------------------------------------

LiveMorphButton::LiveMorphButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(64, 64);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("MORPH"));
    hold_ = new QTimer(this);
    hold_->setSingleShot(true);
    hold_->setInterval(500);
    connect(hold_, &QTimer::timeout, this, [this] {
        longFired_ = true;
        emit longPressed();
    });
    connect(this, &QAbstractButton::pressed, this, [this] {
        longFired_ = false;
        hold_->start();
    });
    connect(this, &QAbstractButton::released, hold_, &QTimer::stop);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!longFired_) emit tapped();
        longFired_ = false;
    });

    edit_ = new QToolButton(this);
    edit_->setObjectName(QStringLiteral("liveMorphEdit"));
    edit_->setToolTip(QStringLiteral("Editar o MORPH deste preset"));
    edit_->setAccessibleName(QStringLiteral("Editar o MORPH deste preset"));
    edit_->setIcon(tavrixIcon(TavrixIcon::edit, QColor(0x0B, 0x0D, 0x12), 10));
    edit_->setIconSize(QSize(10, 10));
    edit_->setFixedSize(18, 18);
    edit_->move(width() - 18, 0);
    edit_->setFocusPolicy(Qt::NoFocus);
    edit_->setCursor(Qt::PointingHandCursor);
    edit_->hide();
    connect(edit_, &QToolButton::clicked, this, &LiveMorphButton::editClicked);
}

void LiveMorphButton::present(const QColor& colour, bool hasMorph, bool momentary, bool onB, double position) {
    colour_ = colour;
    onB_ = onB;
    position_ = hasMorph ? std::clamp(position, 0.0, 1.0) : 0.0;
    letter_ = !hasMorph ? QStringLiteral("+") : onB ? QStringLiteral("B") : QStringLiteral("A");
    setToolTip(!hasMorph   ? QStringLiteral("Configurar o MORPH deste preset")
               : momentary ? QStringLiteral("Segure: B   Solte: A")
                           : QStringLiteral("Toque: A/B"));
    setAccessibleDescription(letter_);
    const QString editStyle =
        QStringLiteral("QToolButton { background: %1; border: 2px solid #0B0D12; border-radius: 9px; }").arg(colour.name());
    if (edit_->styleSheet() != editStyle) edit_->setStyleSheet(editStyle);  // restyling is costly: only on a change
    edit_->setVisible(hasMorph);
    update();
}

void LiveMorphButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The ring, 60 across: a dark track and the position as an arc from the top, clockwise.
    const QRectF ring(4, 4, 56, 56);
    p.setBrush(isDown() ? QColor(255, 255, 255, 18) : QColor(255, 255, 255, 6));
    p.setPen(QPen(QColor(0x2A, 0x31, 0x40), 4));
    p.drawEllipse(ring);
    if (position_ > 0) {
        QPen arc(colour_, 4, Qt::SolidLine, Qt::RoundCap);
        p.setPen(arc);
        p.setBrush(Qt::NoBrush);
        p.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(position_ * 360 * 16)));
    }
    QFont small = font();
    small.setPixelSize(8);
    small.setBold(true);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(small);
    p.setPen(QColor(0xB0, 0xB8, 0xC8));
    p.drawText(QRectF(0, 14, width(), 10), Qt::AlignCenter, QStringLiteral("MORPH"));
    QFont big = font();
    big.setPixelSize(22);
    big.setWeight(QFont::Black);
    p.setFont(big);
    p.setPen(letter_ == QStringLiteral("B") ? colour_ : QColor(Qt::white));
    p.drawText(QRectF(0, 24, width(), 28), Qt::AlignCenter, letter_);
}

// ---------------------------------------------------------------------------------------------

LiveMorphBadge::LiveMorphBadge(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSize);
    setAccessibleName(QStringLiteral("A B"));
}

void LiveMorphBadge::present(bool current, bool onB) {
    current_ = current;
    onB_ = onB;
    setToolTip(current ? QStringLiteral("MORPH: toque no card para alternar A/B")
                       : QStringLiteral("Este preset tem MORPH (A/B)"));
    update();
}

void LiveMorphBadge::paint(QPainter& p, const QRectF& box, bool current, bool onB, const QFont& base) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = box.adjusted(0.75, 0.75, -0.75, -0.75);
    const double half = frame.width() / 2;
    if (current) {
        const QRectF cell = onB ? QRectF(frame.left() + half, frame.top(), half, frame.height())
                                : QRectF(frame.left(), frame.top(), half, frame.height());
        QPainterPath clip;
        clip.addRoundedRect(frame, 6, 6);
        p.setClipPath(clip);
        p.fillRect(cell, kGold);
        p.setClipping(false);
    }
    p.setPen(QPen(current ? kGold : QColor(255, 255, 255, 46), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 6, 6);
    QFont f = base;
    f.setPixelSize(11);
    f.setWeight(QFont::Black);
    p.setFont(f);
    const QColor dark(0x14, 0x12, 0x0C);
    const QColor plain = current ? kGold : QColor(0xB0, 0xB8, 0xC8);
    p.setPen(current && !onB ? dark : plain);
    p.drawText(QRectF(frame.left(), frame.top(), half, frame.height()), Qt::AlignCenter, QStringLiteral("A"));
    p.setPen(current && onB ? dark : plain);
    p.drawText(QRectF(frame.left() + half, frame.top(), half, frame.height()), Qt::AlignCenter, QStringLiteral("B"));
    p.restore();
}

void LiveMorphBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), current_, onB_, font());
}

// ---------------------------------------------------------------------------------------------

LivePresetCard::LivePresetCard(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(180);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        amount_ = v.toDouble();
        update();
    });
    hold_ = new QTimer(this);
    hold_->setSingleShot(true);
    hold_->setInterval(500);
    connect(hold_, &QTimer::timeout, this, [this] {
        if (!pressed_) return;
        dragging_ = true;
        emit pickedUp();
    });
    badge_ = new LiveMorphBadge(this);
    badge_->hide();
}

void LivePresetCard::present(const LiveCardStyle& style, bool current, bool morph, bool onB) {
    style_ = style;
    morph_ = morph;
    setAccessibleName(style.name);
    setToolTip(style.name);
    if (current != current_) {
        current_ = current;
        fade_->stop();
        if (isVisible()) {
            fade_->setStartValue(amount_);
            fade_->setEndValue(current ? 1.0 : 0.0);
            fade_->start();
        } else {
            amount_ = current ? 1.0 : 0.0;
        }
    }
    badge_->present(current, current && onB);
    badge_->setVisible(morph);
    update();
}

void LivePresetCard::setLifted(bool lifted) {
    lifted_ = lifted;
    update();
}

void LivePresetCard::resizeEvent(QResizeEvent*) {
    badge_->move(width() - 16 - badge_->width(), 16 + (44 - badge_->height()) / 2);
}

void LivePresetCard::paintCard(QPainter& p, const QRectF& area, const LiveCardStyle& style, double current, bool check,
                               const QFont& base) {
    const auto& palette = TavrixTheme::dark().palette();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = area.adjusted(1, 1, -1, -1);
    const double t = std::clamp(current, 0.0, 1.0);
    const double tint = 0.2 * t;
    const QColor fill = QColor::fromRgbF(palette.surface.redF() * (1 - tint) + style.color.redF() * tint,
                                         palette.surface.greenF() * (1 - tint) + style.color.greenF() * tint,
                                         palette.surface.blueF() * (1 - tint) + style.color.blueF() * tint);
    QColor border = style.color;
    border.setAlphaF(0.08 + 0.92 * t);
    const QColor faint(255, 255, 255, 20);
    p.setPen(QPen(t > 0 ? border : faint, 1.0 + t));
    p.setBrush(fill);
    p.drawRoundedRect(box, 16, 16);

    const double pad = 16;
    const QRectF tile(box.left() + pad, box.top() + pad, 44, 44);
    QColor tileFill = style.color;
    tileFill.setAlphaF(0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(tileFill);
    p.drawRoundedRect(tile, 12, 12);
    drawTavrixIcon(p, style.icon, style.color, tile.adjusted(10, 10, -10, -10));
    if (check) drawTavrixIcon(p, TavrixIcon::checkCircle, style.color, QRectF(box.right() - pad - 24, tile.top() + 10, 24, 24));

    QFont nameFont = TavrixTheme::dark().font(TavrixTextRole::bodyLarge, base);
    nameFont.setWeight(QFont::Bold);
    p.setFont(nameFont);
    p.setPen(palette.mainText);
    const QFontMetricsF nameMetrics(nameFont);
    QFont small = TavrixTheme::dark().font(TavrixTextRole::bodyMedium, base);
    small.setWeight(QFont::DemiBold);
    const QFontMetricsF smallMetrics(small);
    // Name and initials sit at the bottom, but never over the tile.
    const double nameTop =
        std::max(tile.bottom() + 6, box.bottom() - pad - 4 - smallMetrics.height() - nameMetrics.height());
    const QRectF nameBox(box.left() + pad, nameTop, box.width() - 2 * pad, nameMetrics.height());
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(style.name, Qt::ElideRight, nameBox.width()));
    p.setFont(small);
    p.setPen(style.color);
    const QRectF initialsBox(box.left() + pad, nameBox.bottom() + 4, box.width() - 2 * pad, smallMetrics.height());
    p.drawText(initialsBox, Qt::AlignLeft | Qt::AlignVCenter,
               smallMetrics.elidedText(LiveDeckScreen::initialsOf(style.name), Qt::ElideRight, initialsBox.width()));
    p.restore();
}

void LivePresetCard::paintEvent(QPaintEvent*) {
    const bool check = current_ && !morph_ && amount_ > 0.5;
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6")
                            .arg(style_.name, style_.color.name())
                            .arg(static_cast<int>(style_.icon))
                            .arg(amount_)
                            .arg(check)
                            .arg(lifted_);
    paintCached(this, cache_, cacheKey_, key, [&](QPainter& p) {
        if (lifted_) p.setOpacity(0.35);
        paintCard(p, QRectF(rect()), style_, amount_, check, font());
    });
}

void LivePresetCard::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    dragging_ = false;
    if (pressed_) hold_->start();
    event->accept();
}

void LivePresetCard::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) emit dragMoved(event->globalPosition().toPoint());
    event->accept();
}

void LivePresetCard::mouseReleaseEvent(QMouseEvent* event) {
    hold_->stop();
    const bool wasPressed = pressed_ && event->button() == Qt::LeftButton;
    pressed_ = false;
    event->accept();
    if (dragging_) {
        dragging_ = false;
        emit dropped(event->globalPosition().toPoint());
        return;
    }
    if (wasPressed && rect().contains(event->position().toPoint())) emit tapped();
}

LiveCardGhost::LiveCardGhost(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void LiveCardGhost::present(const LiveCardStyle& style, bool current, bool morph, bool onB) {
    style_ = style;
    current_ = current;
    morph_ = morph;
    onB_ = onB;
    update();
}

void LiveCardGhost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    LivePresetCard::paintCard(p, QRectF(rect()), style_, current_ ? 1.0 : 0.0, current_ && !morph_, font());
    if (morph_) {
        const QSize b = LiveMorphBadge::kSize;
        LiveMorphBadge::paint(p, QRectF(width() - 17 - b.width(), 17 + (44 - b.height()) / 2.0, b.width(), b.height()),
                              current_, current_ && onB_, font());
    }
}

// ---------------------------------------------------------------------------------------------

LiveCurrentPresetPanel::LiveCurrentPresetPanel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(116 + 2 * kPanelGlow);
    setContentsMargins(kPanelGlow, kPanelGlow, kPanelGlow, kPanelGlow);
}

QSize LiveCurrentPresetPanel::minimumSizeHint() const {
    const int controls = controls_ ? controls_->sizeHint().width() : 0;
    return {controls + 2 * kPanelGlow + 22 + 300, 116 + 2 * kPanelGlow};
}

void LiveCurrentPresetPanel::present(const LiveCardStyle& style) {
    style_ = style;
    setAccessibleName(QStringLiteral("CURRENT PRESET ") + style.name);
    update();
}

void LiveCurrentPresetPanel::paintEvent(QPaintEvent*) {
    const int controlsLeft = controls_ ? controls_->geometry().left() : -1;
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(style_.name, style_.color.name())
                            .arg(static_cast<int>(style_.icon))
                            .arg(controlsLeft);
    paintCached(this, cache_, cacheKey_, key, [this](QPainter& p) { paintPanel(p); });
}

void LiveCurrentPresetPanel::paintPanel(QPainter& p) {
    const auto& palette = TavrixTheme::dark().palette();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kPanelGlow, kPanelGlow, -kPanelGlow, -kPanelGlow);
    // The glow: a few widening outlines fading out.
    for (int i = kPanelGlow; i >= 2; i -= 2) {
        QColor glow = style_.color;
        glow.setAlphaF(0.05 * (1.0 - static_cast<double>(i) / (kPanelGlow + 2)));
        p.setPen(QPen(glow, 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(-i + 1, -i + 1, i - 1, i - 1), 18 + i, 18 + i);
    }
    QLinearGradient gradient(box.topLeft(), box.topRight());
    QColor start = style_.color;
    start.setAlphaF(0.28);
    gradient.setColorAt(0, start);
    gradient.setColorAt(0.6, palette.surface);
    gradient.setColorAt(1, palette.surface);
    QColor border = style_.color;
    border.setAlphaF(0.7);
    p.setPen(QPen(border, 1.5));
    p.setBrush(gradient);
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 18, 18);

    const double pad = 18;
    const double tileSize = box.height() - 2 * pad;
    const QRectF tile(box.left() + pad, box.top() + pad, tileSize, tileSize);
    QColor tileFill = style_.color;
    tileFill.setAlphaF(0.2);
    p.setPen(QPen(style_.color, 1.5));
    p.setBrush(tileFill);
    p.drawRoundedRect(tile, 14, 14);
    drawTavrixIcon(p, style_.icon, style_.color,
                   tile.adjusted(tileSize * 0.22, tileSize * 0.22, -tileSize * 0.22, -tileSize * 0.22));

    const double textLeft = tile.right() + 18;
    const double textRight = controls_ ? controls_->geometry().left() - 16 : box.right() - pad;
    const double textWidth = std::max(0.0, textRight - textLeft);
    QFont caption = TavrixTheme::dark().font(TavrixTextRole::bodyMedium, font());
    caption.setWeight(QFont::DemiBold);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    QFont large = TavrixTheme::dark().font(TavrixTextRole::headlineMedium, font());
    large.setWeight(QFont::Black);
    QFont initials = TavrixTheme::dark().font(TavrixTextRole::bodyLarge, font());
    initials.setWeight(QFont::Bold);
    const QFontMetricsF cm(caption), lm(large), im(initials);
    const double total = cm.height() + lm.height() + im.height() + 4;
    double y = box.center().y() - total / 2;
    p.setFont(caption);
    p.setPen(palette.secondaryText);
    p.drawText(QRectF(textLeft, y, textWidth, cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               cm.elidedText(QStringLiteral("CURRENT PRESET"), Qt::ElideRight, textWidth));
    y += cm.height();
    p.setFont(large);
    p.setPen(palette.mainText);
    p.drawText(QRectF(textLeft, y, textWidth, lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               lm.elidedText(style_.name, Qt::ElideRight, textWidth));
    y += lm.height() + 4;
    p.setFont(initials);
    p.setPen(style_.color);
    p.drawText(QRectF(textLeft, y, textWidth, im.height()), Qt::AlignLeft | Qt::AlignVCenter,
               im.elidedText(LiveDeckScreen::initialsOf(style_.name), Qt::ElideRight, textWidth));
}

}  // namespace tavrix
