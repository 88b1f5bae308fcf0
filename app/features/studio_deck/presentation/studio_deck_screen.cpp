/*
 * Builds the studio page and carries its actions to the audio engine, the shared factory presets
 * and the router. An action typically changes a member such as presetIndex_, modules_ or playing_
 * and then calls rebuild(), which replaces nearly all widgets from those members; turning a quick
 * knob is the exception and goes to the engine alone. Cabinet names arrive through callbacks,
 * which a request counter and a QPointer guard against late answers and a closed page. What the
 * Live page left in the shared session decides the first card and the names shown.
 */
#include "features/studio_deck/presentation/studio_deck_screen.h"

#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_kept_place.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/live_deck/application/live_deck_session.h"
#include "features/presets/application/tavrix_library_nam_lookup.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/presets/domain/tavrix_song_board.h"
#include "features/rig_setup/application/live_setup_request.h"
#include "features/songs/application/song_presets_request.h"
#include "features/studio_deck/presentation/studio_deck_chain.h"
#include "features/studio_deck/presentation/studio_deck_components.h"
#include "features/studio_deck/presentation/studio_deck_controls.h"
#include "features/studio_deck/presentation/studio_deck_style.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrix {

namespace {

// Used for the scrolling column and for the action bar's inner row, so both stop growing at the
// same width.
constexpr int kColumnWidth = 560;

// The EDIT square and the wide play button of the action bar.
class StudioActionButton : public QAbstractButton {
public:
    // The wide form takes the width left over in its row, the other is fixed at 68 × 48. The label
    // also serves as the accessible name, since the button paints itself.
    StudioActionButton(StudioGlyph glyph, const QString& text, bool wide, bool active, QWidget* parent)
        : QAbstractButton(parent), glyph_(glyph), wide_(wide), active_(active) {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(48);
        if (!wide) setFixedWidth(68);
        setSizePolicy(wide ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the centre of the 1 px border on pixel centres, so it stays
        // sharp and inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor accent = StudioColours::accent();
        // The square form has one look and returns early; active_ changes only the wide form.
        if (!wide_) {
            p.setPen(QPen(QColor(255, 255, 255, 15), 1));
            p.setBrush(StudioColours::card());
            p.drawRoundedRect(r, 12, 12);
            drawStudioGlyph(p, glyph_, StudioColours::grey(), QRectF(width() / 2.0 - 10, 5, 20, 20));
            QFont f = font();
            f.setPixelSize(11);
            f.setBold(true);
            p.setFont(f);
            p.setPen(StudioColours::grey());
            p.drawText(QRectF(0, 27, width(), 16), Qt::AlignCenter, text());
            return;
        }
        if (active_) {
            QColor fill = accent;
            fill.setAlphaF(0.18f);
            QColor border = accent;
            border.setAlphaF(0.5f);
            p.setPen(QPen(border, 1));
            p.setBrush(fill);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x14, 0x17, 0x1E));
        }
        p.drawRoundedRect(r, 14, 14);
        QFont f = font();
        f.setPixelSize(15);
        f.setBold(true);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
        p.setFont(f);
        const int textWidth = QFontMetrics(f).horizontalAdvance(text());
        // Icon (20) and gap (10) take 30 px beside the text, and the group is centred as a whole.
        // With a width of 400 and a text of 70, left is 150: the icon covers 150 to 170 and the
        // text starts at 180.
        const double left = (width() - textWidth - 30) / 2.0;
        drawStudioGlyph(p, glyph_, active_ ? accent : Qt::white, QRectF(left, 14, 20, 20));
        p.setPen(active_ ? accent : QColor(Qt::white));
        p.drawText(QRectF(left + 30, 0, textWidth + 4, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    StudioGlyph glyph_;
    bool wide_;
    bool active_;
};

}  // namespace

// The order matters: the scroll page, bar and notice must exist before rebuild() fills them, and
// presetIndex_, playing_ and modules_ must be set before it reads them.
StudioDeckScreen::StudioDeckScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container), cabinets_({container.read(preferenceStoreProvider), {}, container.read(toneLibraryIrSourceProvider),
                 container.read(tavrixCabinetIrLoadsProvider)}) {
    bridgeWatch_ = container_.watch(tavrixEngineBridgeProvider);
    live_ = container_.read(liveDeckSessionProvider);
    // The session's index is taken only when it lies within the options, because presetIndex_ is
    // later passed to at() unchecked. Otherwise the page opens on card 0.
    if (live_->kept && live_->currentIndex >= 0 && live_->currentIndex < static_cast<int>(studioPresetOptions().size())) {
        presetIndex_ = live_->currentIndex;
    }
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const TavrixScrollPage page = tavrixCentredScrollPage(this, QStringLiteral("studioScroll"), kColumnWidth, 12);
    scroll_ = page.scroll;
    content_ = page.content;
    column_ = page.column;
    outer->addWidget(page.scroll, 1);
    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("studioActionBar"));
    bar_->setAttribute(Qt::WA_StyledBackground);
    bar_->setStyleSheet(QStringLiteral("QWidget#studioActionBar { background: %1; border-top: 1px solid %2; }")
                            .arg(TavrixTheme::dark().palette().pageBackground.name(), QColor(255, 255, 255, 20).name(QColor::HexArgb)));
    auto* barRow = new QHBoxLayout(bar_);
    barRow->setContentsMargins(24, 10, 24, 12);
    outer->addWidget(bar_);
    notice_ = new TavrixNotice(this);
    notice_->setObjectName(QStringLiteral("studioNotice"));
    notice_->floatAbove(bar_);  // over the page's foot, above the action bar, moving nothing

    // The play button starts from the audio as it is: PAUSE over stopped audio would promise sound
    // that is not there. The engine drops its interface sheet when audio stops.
    playing_ = engine()->stageInfo().has_value();
    modules_ = buildDefaultSignalChain();
    // Needs the modules in place, as it only switches flags on existing entries.
    syncModulesFromPreset(*tavrixFactoryPresets().at(static_cast<size_t>(presetIndex_)));
    rebuild();
    // Comes last because its answer calls rebuild(); until then the page shows the default cabinet
    // name.
    loadCabDisplayName();
}

std::shared_ptr<TavrixEngineBridge> StudioDeckScreen::engine() const { return container_.read(tavrixEngineBridgeProvider); }

std::vector<StudioPresetOption> StudioDeckScreen::presetOptions() const {
    std::vector<StudioPresetOption> options = studioPresetOptions();
    if (!live_->kept) return options;
    // Stops at the shorter of the two lists, so options beyond the card names keep their own name
    // and tag.
    for (size_t i = 0; i < options.size() && i < live_->cardNames.size(); ++i) {
        if (options[i].name == live_->cardNames[i]) continue;
        // The style tag belongs to the slot's own preset, not to what a bank or song put there.
        options[i].name = live_->cardNames[i];
        options[i].tag.clear();
    }
    return options;
}

// Replaces the page's widgets from the current members, so pointers to them, such as the one from
// playButton(), hold only until the next call. The quick knobs survive while the preset index
// stays the same, which lets a module switch or a late cabinet name arrive without resetting them.
void StudioDeckScreen::rebuild() {
    const std::vector<StudioPresetOption> options = presetOptions();
    const StudioPresetOption& option = options.at(static_cast<size_t>(presetIndex_));
    // quickKey_ starts at -1, which matches no preset, so the first call always makes the knobs.
    const bool newKnobs = quickKey_ != presetIndex_;
    // The predicate picks the widgets about to be replaced: those in the column except kept knobs,
    // and those in the bar. The object has to be made before they go and restored once the new
    // ones stand.
    TavrixKeptPlace kept(scroll_, this, [this, newKnobs](QWidget* w) {
        const bool keptKnobs = quick_ && !newKnobs && (w == quick_ || quick_->isAncestorOf(w));
        return (content_->isAncestorOf(w) && !keptKnobs) || bar_->isAncestorOf(w);
    });
    // Direct children are enough, since nested widgets go with their parents. Deletion is deferred
    // because a rebuild often runs inside a click on one of these widgets, which must outlive its
    // own signal; hiding them keeps old and new from showing together. Emptying the layout
    // afterwards frees only its items, not the widgets.
    for (QWidget* old : content_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (old == quick_ && !newKnobs) continue;
        old->hide();
        old->deleteLater();
    }
    while (QLayoutItem* item = column_->takeAt(0)) delete item;
    if (newKnobs) {
        quickKey_ = presetIndex_;
        // The former panel was already scheduled for deletion above, so the pointer can simply be
        // overwritten.
        quick_ = new QuickControlsPanel(quickControlValues(),
                                        [this](const QString& label, double value) { applyQuickControlChange(label, value); },
                                        content_);
    }
    column_->addWidget(new StudioHeader(option.name, [this] { openSongPresets(); }, content_));
    // Adding 7 modulo 8 steps back without going negative: from 0 it gives 7, from 3 it gives 2.
    // The next button wraps from 7 to 0. Both rely on there being eight presets.
    column_->addWidget(new PresetBar(option.name, option.tag, [this] { selectPreset((presetIndex_ + 7) % 8); },
                                     [this] { selectPreset((presetIndex_ + 1) % 8); }, content_));
    column_->addWidget(new StudioSectionLabel(QStringLiteral("PRESETS"), content_));
    column_->addWidget(new StudioPresetGrid(options, presetIndex_, animateSelection_,
                                            [this](int i) { selectPreset(i); }, content_));
    // One use only: later rebuilds, such as a module switch, must not replay the selection
    // animation.
    animateSelection_ = false;
    column_->addWidget(new StudioSectionLabel(QStringLiteral("SIGNAL CHAIN"), content_));
    column_->addWidget(new SignalChainStrip(modules_, [this](const QString& id) { toggleModule(id); }, content_));
    column_->addWidget(new StudioSectionLabel(QStringLiteral("AMP / CAB"), content_));
    QString ampName;
    for (const auto& m : modules_) {
        if (m.id == QLatin1String("amp")) ampName = m.displayName;
    }
    auto* ampCab = new AmpCabSpotlight(ampName, cabinetName_, [this] { openEdit(); }, content_);
    column_->addWidget(ampCab);
    column_->addWidget(new StudioSectionLabel(QStringLiteral("QUICK CONTROLS"), content_));
    quick_->show();
    column_->addWidget(quick_);
    // Kept knobs are older than the rest of the page: Tab reaches them where they stand, after CAB.
    QWidget* before = ampCab->cabCard();
    for (StudioKnob* knob : quick_->knobs()) {
        // Each call places a knob right after the one before it, so the loop has to follow the
        // knobs' order.
        QWidget::setTabOrder(before, knob);
        before = knob;
    }
    column_->addWidget(new StudioSectionLabel(QStringLiteral("MODULES"), content_));
    for (const auto& m : modules_) {
        // The two ends of the chain appear in the strip above but get no tile here.
        if (m.id == QLatin1String("input") || m.id == QLatin1String("output")) continue;
        column_->addWidget(new ModuleTile(m, [this](const QString& id) { toggleModule(id); }, content_));
    }
    column_->addStretch(1);

    auto* barRow = static_cast<QHBoxLayout*>(bar_->layout());
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately; the widget is deferred because the click on play may still be running.
    while (QLayoutItem* item = barRow->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    auto* inner = new QWidget(bar_);
    inner->setMaximumWidth(kColumnWidth);
    auto* innerRow = new QHBoxLayout(inner);
    innerRow->setContentsMargins(0, 0, 0, 0);
    innerRow->setSpacing(12);
    auto* edit = new StudioActionButton(StudioGlyph::tune, QStringLiteral("EDIT"), false, true, inner);
    connect(edit, &QAbstractButton::clicked, this, [this] { openEdit(); });
    innerRow->addWidget(edit);
    play_ = new StudioActionButton(playing_ ? StudioGlyph::pause : StudioGlyph::play,
                                   playing_ ? QStringLiteral("PAUSE") : QStringLiteral("PLAY"), true, playing_, inner);
    connect(play_, &QAbstractButton::clicked, this, [this] { togglePlay(); });
    innerRow->addWidget(play_, 1);
    barRow->addWidget(inner, 1);
    // Keeps the notice on top of its sibling widgets.
    notice_->raise();
    kept.restore();
}

// Copies the preset's on/off flags to the modules by id. A module whose id is not in the table
// keeps the state it had.
void StudioDeckScreen::syncModulesFromPreset(const TavrixPresetValues& p) {
    const std::pair<const char*, bool> flags[] = {
        {"input", p.inputGainOn}, {"gate", p.noiseGateOn}, {"comp", p.compressorOn}, {"drive", p.overdriveOn},
        {"amp", p.amplifierOn},   {"cab", p.cabinetOn},    {"eq", p.eqOn},           {"delay", p.delayOn},
        {"chorus", p.chorusOn},   {"reverb", p.reverbOn},
    };
    for (auto& m : modules_) {
        for (const auto& [id, on] : flags) {
            if (m.id == QLatin1String(id)) m.enabled = on;
        }
    }
}

// Flips one module on the page and in the engine; an unknown id changes nothing. The preset itself
// is not written, so selecting a preset again brings its own flags back.
void StudioDeckScreen::toggleModule(const QString& id) {
    auto found = std::find_if(modules_.begin(), modules_.end(), [&](const StudioModule& m) { return m.id == id; });
    if (found == modules_.end()) return;
    const auto node = studioModuleNode(id);
    found->enabled = !found->enabled;
    const bool enabled = found->enabled;
    rebuild();
    // A module without an engine node changes on the page only.
    if (node) engine()->setNodeState(*node, enabled ? TavrixNodeState::on : TavrixNodeState::bypass);
}

// Sends the preset's values to the engine, asks for its cabinet, then updates the page. The index
// must be a valid position: it is not clamped, and at() is the only check. Choosing the current
// preset again is useful, as it sends its values once more.
void StudioDeckScreen::selectPreset(int index) {
    const auto bridge = engine();
    TavrixPresetValues& preset = *tavrixFactoryPresets().at(static_cast<size_t>(index));
    preset.applyTo(*bridge, TavrixLibraryNamLookup(cabinets_.library()));
    applyPresetCabinetIr(preset);
    // Compared before presetIndex_ is overwritten; selecting the same card again therefore does
    // not animate.
    animateSelection_ = index != presetIndex_;
    presetIndex_ = index;
    // Live comes back on the card that plays; the card starts on its A side.
    if (live_->kept) {
        live_->currentIndex = index;
        live_->morphOnB = false;
        live_->morphPosition = 0.0;
    }
    syncModulesFromPreset(preset);
    rebuild();
}

void StudioDeckScreen::applyPresetCabinetIr(const TavrixPresetValues& preset) {
    // A preset without a cabinet of its own uses the one chosen last.
    const QString id = preset.cabinetIrId.value_or(cabinets_.selectedId());
    // If request 3 is still waiting when another preset raises the counter to 4, the answer to 3
    // no longer matches and is dropped, so an older name cannot replace a newer one.
    const int request = ++cabinetRequest_;
    QPointer<StudioDeckScreen> self(this);
    cabinets_.selectIr(
        engine(), id, false,
        [self, id, request](bool) {
            // Checked again in the inner callback, because the page may close or a newer request
            // start between the two steps.
            if (!self || request != self->cabinetRequest_) return;
            self->cabinets_.displayNameForAsync(id, [self, request](QString name) {
                if (!self || request != self->cabinetRequest_) return;
                self->cabinetName_ = name;
                self->rebuild();
            });
        },
        this);
}

// Looks up the name without loading a cabinet. It shares the counter with applyPresetCabinetIr, so
// whichever of the two asked last sets the name.
void StudioDeckScreen::loadCabDisplayName() {
    const int request = ++cabinetRequest_;
    QPointer<StudioDeckScreen> self(this);
    // The cabinet the engine took last (a card's own, or one put to play from the library), else
    // the one chosen last.
    const QString id = container_.read(tavrixCabinetIrLoadsProvider)->loadedId().value_or(cabinets_.selectedId());
    cabinets_.displayNameForAsync(id, [self, request](QString name) {
        if (!self || request != self->cabinetRequest_) return;
        self->cabinetName_ = name;
        self->rebuild();
    });
}

// Reads the knob positions from the current preset, not from the engine, in the order of the label
// list.
std::vector<std::pair<QString, double>> StudioDeckScreen::quickControlValues() const {
    const TavrixPresetValues& preset = *tavrixFactoryPresets().at(static_cast<size_t>(presetIndex_));
    std::vector<std::pair<QString, double>> values;
    for (const QString& label : studioQuickKnobLabels()) values.push_back({label, studioQuickKnobFromPreset(label, preset)});
    return values;
}

// Runs for each knob movement, so it does not rebuild the page or write to the preset. A label
// without an engine parameter is ignored.
void StudioDeckScreen::applyQuickControlChange(const QString& label, double value) {
    if (const auto target = studioQuickParameter(label, value)) {
        engine()->enqueueParameter(target->node, target->param, target->value);  // a full queue drops it
    }
}

// Stops or starts audio, then rebuilds so the button gets the matching glyph, text and colours.
void StudioDeckScreen::togglePlay() {
    const auto bridge = engine();
    if (playing_) {
        bridge->stopAudio();
        playing_ = false;
    } else {
        // The flag follows the engine: a start that fails leaves PLAY showing.
        playing_ = bridge->startAudio();
        if (!playing_) notice_->showFor(QStringLiteral("O áudio não iniciou."));
    }
    rebuild();
}

void StudioDeckScreen::openEdit() {
    const auto bridge = engine();
    const StudioPresetOption option = presetOptions().at(static_cast<size_t>(presetIndex_));
    // The request carries a pointer to the shared factory preset, not a copy, so changes made
    // through it are seen by everything that reads that preset.
    TavrixPresetValues& preset = *tavrixFactoryPresets().at(static_cast<size_t>(presetIndex_));
    QPointer<StudioDeckScreen> self(this);
    LiveSetupRequest request;
    request.bridge = bridge;
    request.cabinetIrManager = cabinets_;
    request.presetName = option.name;
    // Forces the alpha byte to opaque: a colour of 0x123456 becomes 0xFF123456.
    request.accentArgb = 0xFF000000u | option.colour;
    request.values = &preset;
    auto closed = [self](const std::any&) {
        // The cabinet may have changed meanwhile, so its name is looked up again; the answer also
        // rebuilds the page.
        if (self) self->loadCabDisplayName();
    };
    container_.read(appRouterProvider)
        ->push(this, QStringLiteral("/live-setup"), std::move(request), std::move(closed));
}

// Opens the song list and hands it a callback that applies the chosen board here. The QPointer
// turns the callback into a no-op if this page is gone by then.
void StudioDeckScreen::openSongPresets() {
    QPointer<StudioDeckScreen> self(this);
    auto apply = [self](const TavrixSongBoard& board) {
        if (self) self->applySongBoard(board);
    };
    container_.read(appRouterProvider)
        ->push(this, QStringLiteral("/song-presets"), SongPresetsRequest{engine(), cabinets_, std::move(apply)});
}

// Copies the song's values into the shared factory presets, slot by slot. An empty slot leaves its
// preset as it was, and slots beyond the preset list are ignored.
void StudioDeckScreen::applySongBoard(const TavrixSongBoard& board) {
    auto& presets = tavrixFactoryPresets();
    for (size_t i = 0; i < board.songSlots.size() && i < presets.size(); ++i) {
        if (board.songSlots[i]) presets[i]->copyValuesFrom(board.songSlots[i]->values);
    }
    // Has to come before selectPreset(), whose rebuild reads the card names from this session.
    if (live_->kept) live_->takeSongBoard(board);
    // The index stays the same, but the values behind it may be new; this sends them to the engine
    // and refreshes the module flags.
    selectPreset(presetIndex_);
    notice_->showFor(QStringLiteral("Música \"") + board.songName + QStringLiteral("\" carregada (áudio atualizado)"));
}

}  // namespace tavrix
