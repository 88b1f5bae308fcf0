#include "features/live_deck/presentation/live_deck_screen.h"

#include "core/prefs/preference_store.h"
#include "design_system/tavrix_brand_mark.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_round_switch.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/live_deck/application/rack80_state.h"
#include "features/live_deck/application/tavrix_console_log.h"
#include "features/live_deck/application/tavrix_morph_protocol.h"
#include "features/live_deck/application/tavrix_phaser_controller.h"
#include "features/live_deck/infrastructure/tavrix_morph_store.h"
#include "features/live_deck/infrastructure/tavrix_stage_desk_store.h"
#include "features/live_deck/infrastructure/tavrix_user_preset_store.h"
#include "features/live_deck/presentation/live_card_morph_editor.h"
#include "features/live_deck/presentation/phaser_panel.h"
#include "features/live_deck/presentation/rack80_sheet.h"
#include "features/live_deck/presentation/tavrix_bank_picker_sheet.h"
#include "features/live_deck/presentation/tavrix_guitar_picker.h"
#include "features/settings/infrastructure/tavrix_input_calibration.h"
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
#include <QVBoxLayout>

#include <exception>

namespace tavrix {

namespace {

LiveDeckServices& defaults() {
    static LiveDeckServices s;
    return s;
}

const QColor kSwitchLit(0xE8, 0xB0, 0x4A);

QString rgba(const QColor& c, double alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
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
    build();
    applyPresetAt(currentIndex_);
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
    build();
    applyPresetAt(currentIndex_);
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

void LiveDeckScreen::tapCard(int index) {
    const auto& preset = *tavrixFactoryPresets().at(static_cast<size_t>(index));
    const bool hasMorph = morphs_.morphOf(cardKey(index), preset).has_value();
    // Tapping the current card with a morph switches its side; that gesture comes with the morph
    // work, so such a tap does nothing yet.
    if (index == currentIndex_ && hasMorph) return;
    currentIndex_ = index;
    build();
    applyPresetAt(index);
}

LivePresetCard* LiveDeckScreen::cardAt(int position) const {
    return cardWidgets_.at(static_cast<size_t>(position));
}

void LiveDeckScreen::buildLayout() {
    const auto& palette = TavrixTheme::dark().palette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);

    // Header: the brand mark filling the free width, the LIVE pill on the right.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* brand = new TavrixBrandMark(30, this);
    brand->setObjectName(QStringLiteral("liveBrandMark"));
    header->addWidget(brand, 1);
    auto* pill = new QLabel(this);
    pill->setObjectName(QStringLiteral("livePill"));
    pill->setTextFormat(Qt::RichText);
    pill->setText(QStringLiteral("<span style=\"color:#35D07F;\">\u25CF</span>&nbsp;LIVE"));
    pill->setAccessibleName(QStringLiteral("LIVE"));
    TavrixTheme::setTextRole(pill, TavrixTextRole::labelLarge);
    pill->setStyleSheet(QStringLiteral("QLabel#livePill { background: %1; border: 1px solid %2; border-radius: 14px;"
                                       " padding: 4px 14px; }")
                            .arg(rgba(QColor(0x35, 0xD0, 0x7F), 0.12), rgba(QColor(0x35, 0xD0, 0x7F), 0.6)));
    header->addWidget(pill, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Show banner, only for a page opened on a show.
    if (sourceShowId_) {
        auto* show = new QFrame(this);
        show->setObjectName(QStringLiteral("liveShowBanner"));
        show->setStyleSheet(QStringLiteral("QFrame#liveShowBanner { background: %1; border-radius: 12px; }")
                                .arg(palette.surface.name()));
        auto* row = new QHBoxLayout(show);
        row->setContentsMargins(14, 8, 14, 8);
        auto* icon = new QLabel(show);
        icon->setPixmap(tavrixIconPixmap(TavrixIcon::songList, palette.secondary, 22, devicePixelRatioF()));
        row->addWidget(icon);
        showName_ = new QLabel(sourceShowName_.value_or(QString()), show);
        showName_->setObjectName(QStringLiteral("liveShowName"));
        showName_->setMinimumWidth(40);
        TavrixTheme::setTextRole(showName_, TavrixTextRole::bodyLarge);
        row->addWidget(showName_, 1);
        setlistButton_ = new QPushButton(QStringLiteral("SETLIST"), show);
        setlistButton_->setObjectName(QStringLiteral("liveSetlistButton"));
        setlistButton_->setIcon(QIcon(tavrixIconPixmap(TavrixIcon::list, palette.secondary, 18, devicePixelRatioF())));
        setlistButton_->setStyleSheet(tavrixAccentTextButtonStyle(palette.secondary));
        setlistButton_->setCursor(Qt::PointingHandCursor);
        row->addWidget(setlistButton_);
        connect(setlistButton_, &QPushButton::clicked, this, [this] { openSourceSetlist(); });
        column->addWidget(show);
    }

    // Bank banner.
    auto* bank = new QFrame(this);
    bank->setObjectName(QStringLiteral("liveBankBanner"));
    bank->setStyleSheet(
        QStringLiteral("QFrame#liveBankBanner { background: %1; border-radius: 12px; }").arg(palette.surface.name()));
    auto* bankRow = new QHBoxLayout(bank);
    bankRow->setContentsMargins(14, 8, 14, 8);
    bankRow->setSpacing(10);
    bankIcon_ = new QLabel(bank);
    bankIcon_->setObjectName(QStringLiteral("liveBankIcon"));
    bankRow->addWidget(bankIcon_);
    bankName_ = new QLabel(bank);
    bankName_->setObjectName(QStringLiteral("liveBankName"));
    bankName_->setMinimumWidth(40);
    TavrixTheme::setTextRole(bankName_, TavrixTextRole::bodyLarge);
    bankRow->addWidget(bankName_, 1);
    factoryButton_ = new QPushButton(QStringLiteral("FACTORY"), bank);
    factoryButton_->setObjectName(QStringLiteral("liveFactoryButton"));
    factoryButton_->setIcon(QIcon(tavrixIconPixmap(TavrixIcon::factory, palette.secondary, 18, devicePixelRatioF())));
    factoryButton_->setStyleSheet(tavrixAccentTextButtonStyle(palette.secondary));
    factoryButton_->setCursor(Qt::PointingHandCursor);
    bankRow->addWidget(factoryButton_);
    connect(factoryButton_, &QPushButton::clicked, this, [this] { openBankPicker(); });
    column->addWidget(bank);

    // Current preset, with the MORPH entry of the current card on its right.
    auto* currentRow = new QHBoxLayout;
    currentRow->setSpacing(12);
    currentPanel_ = new LiveCurrentPresetPanel(this);
    currentPanel_->setObjectName(QStringLiteral("liveCurrentPreset"));
    currentRow->addWidget(currentPanel_, 1);
    guitarChip_ = new TavrixGuitarChip(this);
    guitarChip_->setObjectName(QStringLiteral("liveGuitarChip"));
    currentRow->addWidget(guitarChip_, 0, Qt::AlignVCenter);
    connect(guitarChip_, &QPushButton::clicked, this, [this] { openGuitarSheet(); });
    rack80Switch_ = new TavrixRoundSwitch(QStringLiteral("DERO 80"), kSwitchLit, this);
    rack80Switch_->setObjectName(QStringLiteral("liveRack80Switch"));
    rack80Switch_->setToolTip(QStringLiteral("DERO 80: delays, chorus e reverb estilo rack de estudio"));
    currentRow->addWidget(rack80Switch_, 0, Qt::AlignVCenter);
    connect(rack80Switch_, &QAbstractButton::clicked, this, [this] { openRack80Sheet(); });
    phaserSwitch_ = new TavrixRoundSwitch(QStringLiteral("PHASER"), kSwitchLit, this);
    phaserSwitch_->setObjectName(QStringLiteral("livePhaserSwitch"));
    phaserSwitch_->setToolTip(QStringLiteral("PHASER: pedal de phaser (groove, funk, ambiente)"));
    currentRow->addWidget(phaserSwitch_, 0, Qt::AlignVCenter);
    connect(phaserSwitch_, &QAbstractButton::clicked, this, [this] { openPhaserSheet(); });
    morphButton_ = new QPushButton(QStringLiteral("MORPH"), this);
    morphButton_->setObjectName(QStringLiteral("liveMorphButton"));
    morphButton_->setToolTip(QStringLiteral("Configurar o MORPH deste preset"));
    morphButton_->setProperty("raised", true);
    morphButton_->setMinimumWidth(120);
    currentRow->addWidget(morphButton_, 0, Qt::AlignVCenter);
    column->addLayout(currentRow);
    connect(morphButton_, &QPushButton::clicked, this, [this] {
        if (!bridge_ || morphPage_) return;
        const int index = currentIndex_;
        auto* preset = tavrixFactoryPresets().at(static_cast<size_t>(index)).get();
        const auto& style = cards_.at(static_cast<size_t>(index));
        morphPage_ = openLiveCardMorphEditor(
            this, bridge_, LiveMorphCard{cardKey(index), style.name, style.color, preset}, morphs_,
            std::make_shared<TavrixUserPresetStore>(), [this](const QString& text) { message_->showFor(text); }, {});
    });

    // The 2 x 4 grid in display order.
    grid_ = new QGridLayout;
    grid_->setSpacing(12);
    for (int position = 0; position < 8; ++position) {
        auto* card = new LivePresetCard(this);
        card->setObjectName(QStringLiteral("livePresetCard%1").arg(position));
        cardWidgets_.push_back(card);
        connect(card, &LivePresetCard::tapped, this, [this, position] {
            tapCard(cardOrder_.at(static_cast<size_t>(position)));
        });
        grid_->addWidget(card, position / 4, position % 4);
    }
    for (int c = 0; c < 4; ++c) grid_->setColumnStretch(c, 1);
    for (int r = 0; r < 2; ++r) grid_->setRowStretch(r, 1);
    column->addLayout(grid_, 1);

    // The message bar at the page's bottom; a child of the page, so it shows only with it.
    message_ = new TavrixNotice(this);
    message_->setObjectName(QStringLiteral("liveMessage"));
    TavrixTheme::setTextRole(message_, TavrixTextRole::bodyMedium);
    column->addWidget(message_);
}

void LiveDeckScreen::build() {
    tavrixConsoleLog(QStringLiteral("TAVRIX DEBUG: LiveDeckScreen.build executado"));
    const auto& palette = TavrixTheme::dark().palette();
    if (showName_) showName_->setText(sourceShowName_.value_or(QString()));
    const bool factory = currentBank_.type == TavrixBankType::factory;
    bankIcon_->setPixmap(
        tavrixIconPixmap(factory ? TavrixIcon::factory : TavrixIcon::songList, palette.secondary, 22, devicePixelRatioF()));
    bankName_->setText(currentBank_.name);
    currentPanel_->present(cards_.at(static_cast<size_t>(currentIndex_)));
    for (size_t position = 0; position < cardWidgets_.size(); ++position) {
        const int card = cardOrder_.at(position);
        cardWidgets_[position]->present(cards_.at(static_cast<size_t>(card)), card == currentIndex_);
    }
    guitarChip_->present(guitar_);
    rack80Switch_->present(Rack80State::on, Rack80State::on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    const bool phaserOn = phaser_ && phaser_->settings().on;
    phaserSwitch_->present(phaserOn, phaserOn ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

// ---------------------------------------------------------------------------------------------

LivePresetCard::LivePresetCard(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void LivePresetCard::present(const LiveCardStyle& style, bool current) {
    style_ = style;
    current_ = current;
    setAccessibleName(style.name);
    setToolTip(style.name);
    update();
}

void LivePresetCard::paintEvent(QPaintEvent*) {
    const auto& palette = TavrixTheme::dark().palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = palette.surface;
    QColor border = QColor(255, 255, 255, 20);
    if (current_) {
        fill = QColor::fromRgbF(palette.surface.redF() * 0.8 + style_.color.redF() * 0.2,
                                palette.surface.greenF() * 0.8 + style_.color.greenF() * 0.2,
                                palette.surface.blueF() * 0.8 + style_.color.blueF() * 0.2);
        border = style_.color;
    }
    p.setPen(QPen(border, current_ ? 2.0 : 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(box, 16, 16);

    const double pad = 16;
    const QRectF tile(box.left() + pad, box.top() + pad, 44, 44);
    QColor tileFill = style_.color;
    tileFill.setAlphaF(0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(tileFill);
    p.drawRoundedRect(tile, 12, 12);
    drawTavrixIcon(p, static_cast<TavrixIcon>(style_.icon), style_.color, tile.adjusted(10, 10, -10, -10));
    if (current_) {
        drawTavrixIcon(p, TavrixIcon::checkCircle, style_.color, QRectF(box.right() - pad - 24, box.top() + pad + 10, 24, 24));
    }

    QFont nameFont = TavrixTheme::dark().font(TavrixTextRole::bodyLarge, font());
    nameFont.setWeight(QFont::Bold);
    p.setFont(nameFont);
    p.setPen(palette.mainText);
    const QFontMetricsF nameMetrics(nameFont);
    const double nameTop = box.bottom() - pad - 22 - nameMetrics.height();
    const QRectF nameBox(box.left() + pad, nameTop, box.width() - 2 * pad, nameMetrics.height());
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(style_.name, Qt::ElideRight, nameBox.width()));
    QFont small = TavrixTheme::dark().font(TavrixTextRole::bodyMedium, font());
    small.setWeight(QFont::DemiBold);
    p.setFont(small);
    p.setPen(style_.color);
    const QFontMetricsF smallMetrics(small);
    const QRectF initialsBox(box.left() + pad, nameBox.bottom() + 4, box.width() - 2 * pad, smallMetrics.height());
    p.drawText(initialsBox, Qt::AlignLeft | Qt::AlignVCenter,
               smallMetrics.elidedText(LiveDeckScreen::initialsOf(style_.name), Qt::ElideRight, initialsBox.width()));
}

void LivePresetCard::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void LivePresetCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (tap) emit tapped();
}

void LivePresetCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

LiveCurrentPresetPanel::LiveCurrentPresetPanel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(116);
}

void LiveCurrentPresetPanel::present(const LiveCardStyle& style) {
    style_ = style;
    setAccessibleName(QStringLiteral("CURRENT PRESET ") + style.name);
    update();
}

void LiveCurrentPresetPanel::paintEvent(QPaintEvent*) {
    const auto& palette = TavrixTheme::dark().palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QLinearGradient gradient(box.topLeft(), box.topRight());
    QColor start = style_.color;
    start.setAlphaF(0.28);
    QColor end = palette.surface;
    gradient.setColorAt(0, start);
    gradient.setColorAt(0.6, end);
    gradient.setColorAt(1, end);
    QColor border = style_.color;
    border.setAlphaF(0.7);
    p.setPen(QPen(border, 1.5));
    p.setBrush(gradient);
    p.drawRoundedRect(box, 18, 18);

    const double pad = 18;
    const double tileSize = box.height() - 2 * pad;
    const QRectF tile(box.left() + pad, box.top() + pad, tileSize, tileSize);
    QColor tileFill = style_.color;
    tileFill.setAlphaF(0.2);
    p.setPen(QPen(style_.color, 1.5));
    p.setBrush(tileFill);
    p.drawRoundedRect(tile, 14, 14);
    drawTavrixIcon(p, style_.icon, style_.color, tile.adjusted(tileSize * 0.22, tileSize * 0.22, -tileSize * 0.22, -tileSize * 0.22));

    const double textLeft = tile.right() + 18;
    const double textWidth = box.right() - pad - textLeft;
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
               QStringLiteral("CURRENT PRESET"));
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
