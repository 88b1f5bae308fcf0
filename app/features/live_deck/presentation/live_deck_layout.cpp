/*
 * Builds the Live page's widgets and repaints them from the page's state. buildLayout stacks the
 * header, the optional show banner, the bank banner, the current preset panel, the card grid and
 * the bottom bar, and connects their signals to page methods. build then pushes the bank, cards,
 * switches and morph state into those widgets and creates none itself. The audio pill and the MIDI
 * button have their own repaints, setAudioRunning and presentMidi, so a device change does not
 * redraw the page. build and presentMidi need the layout in place first.
 */
#include "features/live_deck/presentation/live_deck_screen.h"

#include "design_system/tavrix_brand_mark.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_keyboard_focus.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_round_switch.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge.h"
#include "features/effects/application/rack80_state.h"
#include "core/logging/tavrix_console_log.h"
#include "features/effects/application/tavrix_phaser_controller.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_internal.h"
#include "page_kit/output_level_chip.h"
#include "page_kit/tavrix_guitar_picker.h"
#include "page_kit/tavrix_midi_help_sheet.h"
#include "page_kit/wah_expression_sheet.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace tavrix {

namespace {

using live_deck_detail::kPanelGlow;

const QColor kSwitchLit(0xE8, 0xB0, 0x4A);

const QColor kCleanLit(0xFF, 0x5A, 0x36);
// Colours the MIDI button while at least one device is listed; an empty list falls back to the
// theme's secondary text colour.
const QColor kMidiOn(0x3D, 0xDC, 0x84);
const QColor kLiveGreen(0x35, 0xD0, 0x7F);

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
                         .arg(palette.surface.name(), tavrixCssRgba(Qt::white, 0.08), tavrixCssRgba(Qt::white, 0.25),
                              tavrixCssRgba(Qt::white, 0.12)));
    return b;
}

}  // namespace

// Lays out the row from left to right: library, MIDI, song presets, the stretching brand mark,
// tuner, output chip and audio pill. The caller places the returned widget, which already belongs
// to the page. The button members filled here are used again by the focus setup at the end of
// buildLayout.
QWidget* LiveDeckScreen::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("liveHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const auto& palette = TavrixTheme::dark().palette();

    musicButton_ = headerTile(header, QStringLiteral("liveMusicLibraryButton"), QString::fromUtf8("Biblioteca de músicas"),
                              TavrixIcon::libraryMusic, palette.mainText);
    connect(musicButton_, &QToolButton::clicked, this, [this] { openMusicLibrary(); });
    row->addWidget(musicButton_);

    midiButton_ = new QPushButton(QStringLiteral("MIDI"), header);
    midiButton_->setObjectName(QStringLiteral("liveMidiButton"));
    midiButton_->setFixedHeight(44);
    midiButton_->setMinimumWidth(64);
    midiButton_->setCursor(Qt::PointingHandCursor);
    // buildLayout assigns midi_ only after the header exists, so the lambda reads the member at
    // the click and gets the input that is current then.
    connect(midiButton_, &QPushButton::clicked, this, [this] { showTavrixMidiHelpSheet(this, midi_.data()); });
    row->addWidget(midiButton_);

    songPresetsButton_ = headerTile(header, QStringLiteral("liveSongPresetsButton"), QString::fromUtf8("Presets das músicas"),
                                    TavrixIcon::bookmarks, palette.mainText);
    connect(songPresetsButton_, &QToolButton::clicked, this, [this] { openSongPresets(); });
    row->addWidget(songPresetsButton_);

    // The title block: the brand mark at height 30 in the free width.
    auto* brand = new TavrixBrandMark(30, header);
    brand->setObjectName(QStringLiteral("liveBrandMark"));
    brand->setMinimumWidth(60);
    brand->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The only item with a stretch factor, so it takes up the spare width and pushes the tuner,
    // chip and pill to the right edge.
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

    livePill_ = new QLabel(header);
    livePill_->setObjectName(QStringLiteral("livePill"));
    livePill_->setTextFormat(Qt::RichText);
    TavrixTheme::setTextRole(livePill_, TavrixTextRole::labelLarge);
    // Paints the pill from the stored state, which may have been set before the pill existed. It
    // must come after livePill_ is assigned, or the early return in setAudioRunning would leave
    // the label blank.
    setAudioRunning(audioRunning_);
    row->addWidget(livePill_, 0, Qt::AlignVCenter);
    return header;
}

// Keeps the state first, then paints if the header is already built; a call made earlier is not
// lost, because buildHeader replays audioRunning_. The one colour chosen here tints the dot and,
// with alpha 0.12 and 0.6, the fill and the border.
void LiveDeckScreen::setAudioRunning(bool running) {
    audioRunning_ = running;
    if (!livePill_) return;
    const QColor colour = running ? kLiveGreen : TavrixTheme::dark().palette().error;
    const QString word = running ? QStringLiteral("LIVE") : QString::fromUtf8("ÁUDIO PARADO");
    livePill_->setText(QStringLiteral("<span style=\"color:%1;\">\u25CF</span>&nbsp;%2").arg(colour.name(), word));
    livePill_->setAccessibleName(word);
    livePill_->setStyleSheet(QStringLiteral("QLabel#livePill { background: %1; border: 1px solid %2; border-radius: 14px;"
                                            " padding: 4px 14px; }")
                                 .arg(tavrixCssRgba(colour, 0.12), tavrixCssRgba(colour, 0.6)));
}

// Builds the panel with one child box at its right end, holding the guitar chip, the round
// switches, MORPH and a chevron. The switches get no state here; build fills it in through
// present. LIMPO's click ends in the same toggleCleanBypass as its key and its MIDI action, so all
// three go through one check of the engine's answer.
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

    guitarChip_ = new TavrixGuitarChip(container_.read(tavrixMyGuitarPhotoProvider), controls);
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
        // Without a wah controller the click does nothing, and build shows the switch as OFF. The
        // check is made at the click, so it goes by the controller present then and not by the one
        // at layout time.
        if (wahExp_) showWahExpressionSheet(this, wahExp_.data(), {midi_.data(), services_.wah.pedals}, {});
    });

    phaserSwitch_ = new TavrixRoundSwitch(QStringLiteral("PHASER"), kSwitchLit, controls);
    phaserSwitch_->setObjectName(QStringLiteral("livePhaserSwitch"));
    phaserSwitch_->setToolTip(QStringLiteral("PHASER: pedal de phaser (groove, funk, ambiente)"));
    controlRow->addWidget(phaserSwitch_, 0, Qt::AlignVCenter);
    connect(phaserSwitch_, &QAbstractButton::clicked, this, [this] { openPhaserSheet(); });

    // Press and release are passed on apart from the tap, because a momentary morph lasts only
    // while it is held and a tap alone could not tell when it ends. The button's edit signal
    // bypasses the gestures and opens the editor directly.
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
        // The pixmap is allocated in device pixels and the ratio is set before painting, so the
        // drawing below uses logical units. At a ratio of 2 it is 64 x 44 pixels, still 32 x 22
        // logical, and the 22 wide icon leaves 10 on the right as the gap.
        icon.setDevicePixelRatio(devicePixelRatioF());
        icon.fill(Qt::transparent);
        QPainter p(&icon);
        drawTavrixIcon(p, TavrixIcon::tune, palette.mainText, QRectF(0, 0, 22, 22));
        // Painting has to finish before the pixmap is copied into the QIcon; the painter would
        // otherwise still be active on it.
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
            .arg(palette.surface.name(), palette.mainText.name(), tavrixCssRgba(Qt::white, 0.10), tavrixCssRgba(palette.primary, 0.8),
                 tavrixCssRgba(palette.primary, 0.25)));
    row->addWidget(editButton_, 1);
    connect(editButton_, &QPushButton::clicked, this, [this] { openLiveSetup(); });
    return bar;
}

// Builds the page from top to bottom, and the order matters: the message bar needs the bottom bar
// it floats above, the focus loop needs the children in place, and the MIDI button is painted
// last, once midi_ is set. It fills in no preset names or switch states, so a build call has to
// follow before the page shows the current preset.
void LiveDeckScreen::buildLayout() {
    const auto& palette = TavrixTheme::dark().palette();
    // The page takes the focus when shown and on a click, never from Tab: there it would be a stop
    // that shows nothing.
    setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(this);
    // The current preset's glow reaches into the page margin, so its box lines up with the rows.
    column->setContentsMargins(20 - kPanelGlow, 16, 20 - kPanelGlow, 12);
    column->setSpacing(12);
    // Gives a row back the side margin that the column gives up for the glow: 20 - 10 = 10 from
    // the column plus 10 here puts the row 20 from the page edge. The current preset panel is
    // added without it and spends those 10 on its glow.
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
        // Ignored drops the text's own width from the layout, so a long show name is cut rather
        // than widening the page; the minimum of 40 and the stretch of 1 then decide its width.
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
    // Position is the place in the grid, card the index in cards_, and cardOrder_ maps one to the
    // other. Position 5 lands in row 5 / 4 = 1, column 5 % 4 = 1, and gets slot number 6. The
    // widgets stay put; a new order only changes which card each one presents.
    for (int position = 0; position < 8; ++position) {
        auto* card = new LivePresetCard(this);
        card->setObjectName(QStringLiteral("livePresetCard%1").arg(position));
        card->setSlot(position + 1);
        cardWidgets_.push_back(card);
        // The card is looked up at the tap and not captured, as the order can change after the
        // layout is built. at() throws if cardOrder_ has no entry for this position.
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

    QWidget* bottomBar = buildBottomBar();
    inset(bottomBar);

    // The message bar floats over the bottom of the cards, above EDIT: in the layout it would
    // squeeze the card grid each time it shows. A child of the page, so it shows only with it.
    message_ = new TavrixNotice(this);
    message_->setObjectName(QStringLiteral("liveMessage"));
    TavrixTheme::setTextRole(message_, TavrixTextRole::bodyMedium);
    message_->floatAbove(bottomBar);

    // Tab reaches the controls and Enter presses them; a click gives the keyboard back to the page.
    // The cards, which the arrows choose, and the rest take no focus. Whatever has the focus, the
    // foot-switch keys are the page's (eventFilter), so Space stays MORPH's.
    for (QWidget* child : findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
    // The loop above has just cleared the focus policy of the page's descendants, so this table is
    // the list of Tab stops; a new control has to be added here to be reached that way. The radius
    // is that of the focus ring and follows the control's corners, such as 12 for the header tiles
    // and 14 for EDIT. Widgets created after this point keep their own focus policy.
    const struct {
        QAbstractButton* control;
        double radius;
    } keyboardControls[] = {{musicButton_, 12},  {midiButton_, 12},   {songPresetsButton_, 12}, {tunerButton_, 12},
                            {setlistButton_, 8}, {factoryButton_, 8}, {guitarChip_, 12},        {cleanSwitch_, 32},
                            {rack80Switch_, 32}, {wahSwitch_, 32},    {phaserSwitch_, 32},      {morphButton_, 32},
                            {morphButton_->editButton(), 9},          {editButton_, 14}};
    for (const auto& k : keyboardControls) {
        if (!k.control) continue;  // no show banner, no SETLIST
        k.control->setFocusPolicy(Qt::TabFocus);
        // Lets a focused control hand M, Space, L, the arrows and the page keys to the page before
        // its own key handling sees them.
        k.control->installEventFilter(this);
        tavrixShowFocusRing(k.control, k.radius);
        // MORPH's Enter is its foot switch's, held or not (eventFilter).
        if (k.control != morphButton_) tavrixPressOnEnter(k.control);
    }

    // The header's MIDI button shows the devices of the input whose messages the page takes.
    midi_ = services_.midiInput;
    connect(midi_, &TavrixMidiInput::devicesChanged, this, [this] { presentMidi(); });
    connect(midi_, &TavrixMidiInput::lastMessageChanged, this, [this] { presentMidi(); });
    presentMidi();
}

// Shows whether a device is listed: colour and tool tip both come from the device list, and a
// missing input counts as an empty list. With two devices A and B the tip reads MIDI: A, B.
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
                              .arg(colour.name(), tavrixCssRgba(colour, 0.08), tavrixCssRgba(colour, 0.2));
    // Every message passes here before the page acts on it: restyle only when the colour changes.
    if (midiButton_->styleSheet() != style) midiButton_->setStyleSheet(style);
}

// Repaints the page from its fields and can be called again at will, as it creates no widgets. It
// needs the layout in place, a currentIndex_ valid for cards_ and an entry in cardOrder_ for each
// card widget; at() throws otherwise. The morph follow-up calls it on its ticks, so work added
// here runs about thirty times a second while a morph moves.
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
    // Walks the display positions, so the widget in place 0 presents card cardOrder_[0]. With an
    // order starting 3, 0 and card 3 current, the first widget is the one told that it is current.
    // The morph side is the page's single flag, passed to each card alike.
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
    // A missing wah controller counts as off, and the test of on comes first: AUTO appears only
    // for a wah that is on with autoWah set, so autoWah alone still reads OFF.
    const bool wahOn = wahExp_ && wahExp_->wah().on;
    wahSwitch_->present(wahOn, !wahOn                    ? QStringLiteral("OFF")
                               : wahExp_->wah().autoWah ? QStringLiteral("AUTO")
                                                        : QStringLiteral("ON"));
    const bool phaserOn = phaser_ && phaser_->settings().on;
    phaserSwitch_->present(phaserOn, phaserOn ? QStringLiteral("ON") : QStringLiteral("OFF"));

    // Without a morph the button gets false for momentary and 0.0 for the position, so a
    // morphPosition_ left from before is not drawn.
    const auto morph = morphFor(currentIndex_);
    morphButton_->present(current.color, morph.has_value(), morph && morph->momentary, morphOnB_,
                          morph ? morphPosition_ : 0.0);
    keepSession();
}

}  // namespace tavrix
