/*
 * Shows the page on which side B of a morph is edited, and hands the user's changes to a
 * TavrixMorphEditorController, which holds the settings. Rows made by addSlider() and addSwitch()
 * write through the controller and register a refresher that reads the value back. refresh() runs
 * on the controller's changed signal and when the library cabinet ids arrive, and copies the
 * controller's state into the widgets. The guitar box is rebuilt when the shown guitar model
 * changes, while the rest of the page is built once. buildPage() has to run before the first
 * refresh(), which uses the widgets it creates.
 */
#include "features/morph/presentation/morph_editor_screen.h"

#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_title_bar.h"
#include "features/presets/domain/tavrix_amp_gain_range.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrix {

namespace {

// One row of the amp combo. The row's index in kAmps is also its index in the combo, which both
// the activated handler and refresh() rely on.
struct AmpChoice {
    TavrixNamModelId id;
    const char* name;
};
// Only the id goes into side B, never the index, so the order here can change without altering a
// stored morph.
constexpr AmpChoice kAmps[] = {
    {TavrixNamModelId::lstm, "TAVRIX LSTM"},           {TavrixNamModelId::deluxe57Clean, "TAVRIX 57 CLEAN"},
    {TavrixNamModelId::deluxe57Drive, "TAVRIX 57 DRIVE"}, {TavrixNamModelId::plexi, "TAVRIX PLEXI"},
    {TavrixNamModelId::jubilee, "TAVRIX JUBILEE"},     {TavrixNamModelId::amp5150III, "TAVRIX 5150 III"},
    {TavrixNamModelId::markIIC, "TAVRIX MARK IIC"},
};

// Works like AmpChoice: the index in kDrives is the index in the drive combo.
struct DriveChoice {
    TavrixDriveModelId id;
    const char* name;
};
constexpr DriveChoice kDrives[] = {
    {TavrixDriveModelId::legacy, "LEGACY"}, {TavrixDriveModelId::tsPro, "TS PRO"},
    {TavrixDriveModelId::santo, "SANTO"},   {TavrixDriveModelId::vexlo, "VEXLO"},
    {TavrixDriveModelId::ice, "ICE"},       {TavrixDriveModelId::acLead, "AC LEAD"},
    {TavrixDriveModelId::modernLead, "MODERN LEAD"},
};

// Becomes part of the item's text, so a combo row has to be identified by its index and not by its
// text.
const QString kSameAsA = QStringLiteral("  (igual ao A)");

QLabel* textLabel(QWidget* parent, const QString& text, TavrixTextRole role) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    TavrixTheme::setTextRole(l, role);
    return l;
}

// Replaces a combo's items without emitting and selects `current`.
void setItems(QComboBox* combo, const QStringList& items, int current) {
    // Blocks the index change signals that clear(), addItems() and setCurrentIndex() would send,
    // so filling the combo does not look like a choice.
    const QSignalBlocker block(combo);
    // The list is rebuilt only when the count or a text differs; most refreshes change a value and
    // leave the items as they are.
    bool same = combo->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i) same = combo->itemText(i) == items[i];
    if (!same) {
        combo->clear();
        combo->addItems(items);
    }
    // An index of -1 clears the selection, which is how a model missing from the list is shown. It
    // also undoes the first item being selected when an empty combo is filled.
    combo->setCurrentIndex(current);
}

// Empties a layout, nested layouts included. takeAt() gives up ownership, so each item is deleted
// by hand. Widgets go through deleteLater(), which lets one be removed while a signal it sent is
// still being handled.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* l = item->layout()) clearLayout(l);
        // For a nested layout the item is the layout itself, so this deletes it after its contents
        // were cleared.
        delete item;
    }
}

}  // namespace

// The order of the steps matters: the controller comes first because buildPage() reads it, its
// signals are connected before open(), and the widgets exist before anything can call refresh().
MorphEditorScreen::MorphEditorScreen(std::shared_ptr<TavrixEngineBridge> bridge, QString cardName, QColor cardColour,
                                     TavrixPresetValues sideA, std::optional<TavrixMorphSettings> current,
                                     TavrixGuitarSettings currentGuitar, TavrixMorphEditorActions actions,
                                     TavrixMorphEditorSources sources, QWidget* parent)
    : QWidget(parent), cardName_(std::move(cardName)), cardColour_(cardColour), sources_(std::move(sources)) {
    // An empty list is replaced by the rig's own guitars, because rebuildGuitar() looks up names
    // and positions in it.
    if (sources_.guitarModels.empty()) sources_.guitarModels = TavrixMorphEditorSources::rig().guitarModels;
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    controller_ = new TavrixMorphEditorController(std::move(bridge), std::move(sideA), std::move(current),
                                                  currentGuitar, std::move(actions), this);
    connect(controller_, &TavrixMorphEditorController::changed, this, &MorphEditorScreen::refresh);
    // The screen does not close itself. The controller's request and the back button both end in
    // closeRequested, which the owner has to act on.
    connect(controller_, &TavrixMorphEditorController::closeRequested, this, &MorphEditorScreen::closeRequested);
    connect(controller_, &TavrixMorphEditorController::message, this, &MorphEditorScreen::message);
    buildPage();

    // Asked for after buildPage(), since a callback that runs at once already refreshes the
    // finished page. Without this source the combo offers the built-in cabinets and the one B
    // names.
    if (sources_.usableIrIds) {
        // The answer may come after the screen has been destroyed; the guarded pointer is then
        // null and the ids are dropped.
        QPointer<MorphEditorScreen> self(this);
        sources_.usableIrIds([self](std::vector<QString> ids) {
            if (!self) return;
            self->libraryIrIds_ = std::move(ids);
            self->refresh();
        });
    }
    controller_->open();
    // Fills the widgets even if open() sends no changed signal.
    refresh();
}

// Lays the page out from top to bottom and connects it, but leaves the values to refresh().
// Section headers must be added before their rows, because addSlider() looks back through the
// layout for the nearest one.
void MorphEditorScreen::buildPage() {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Title bar.
    const TavrixTitleBar titleBar =
        tavrixTitleBar(this, nullptr,
                       {.kind = TavrixTitleBarKind::surface, .barName = QStringLiteral("morphTitleBar"),
                        .title = QStringLiteral("MORPH  ") + cardName_, .titleName = QStringLiteral("morphTitle")});
    QWidget* bar = titleBar.bar;
    QHBoxLayout* barLayout = titleBar.row;
    connect(titleBar.back, &QToolButton::clicked, this, &MorphEditorScreen::closeRequested);
    auto* test = new QPushButton(QStringLiteral("TESTAR SEM SALVAR"), bar);
    test->setObjectName(QStringLiteral("morphTestWithoutSaving"));
    test->setToolTip(QStringLiteral("Usa o MORPH neste card até fechar o app. Não grava nada: o preset de fábrica "
                                    "continua original. Para guardar, use SALVAR COMO PRESET."));
    test->setStyleSheet(tavrixAccentTextButtonStyle(cardColour_));
    // Calls save() with its default argument. The remove button passes true, and a named preset
    // goes through saveAsPreset() instead.
    connect(test, &QPushButton::clicked, this, [this] { controller_->save(); });
    barLayout->addWidget(test);
    auto* saveAs = new QPushButton(QStringLiteral("SALVAR COMO PRESET"), bar);
    saveAs->setObjectName(QStringLiteral("morphSaveAsPreset"));
    saveAs->setStyleSheet(tavrixAccentFilledButtonStyle(cardColour_));
    connect(saveAs, &QPushButton::clicked, this, &MorphEditorScreen::openNameDialog);
    barLayout->addWidget(saveAs);
    outer->addWidget(bar);

    const TavrixScrollPage body = tavrixCentredScrollPage(this, QStringLiteral("morphScroll"), 960, 4);
    outer->addWidget(body.scroll, 1);
    QWidget* content = body.content;
    QVBoxLayout* layout = body.column;

    // Listen bar.
    auto* listen = new QHBoxLayout;
    listen->setSpacing(0);
    listenA_ = new QPushButton(QStringLiteral("OUVIR A"), content);
    listenA_->setObjectName(QStringLiteral("morphListenA"));
    listenB_ = new QPushButton(QStringLiteral("OUVIR B"), content);
    listenB_->setObjectName(QStringLiteral("morphListenB"));
    for (QPushButton* b : {listenA_, listenB_}) {
        // A click toggles a checkable button by itself, and the two are not an exclusive group.
        // refresh() sets both from listeningToB(), which leaves exactly one of them checked.
        b->setCheckable(true);
        b->setMinimumHeight(52);
        listen->addWidget(b, 1);
    }
    // The two buttons differ only in %3, the rounded corners: left ones for A and right ones for
    // B, so that they join into one bar.
    const QString segment = QStringLiteral(
        "QPushButton { background: %1; color: %2; border: none; font-weight: 700; font-size: 16px; %3 }"
        " QPushButton:checked { background: %4; color: %5; }");
    listenA_->setStyleSheet(segment.arg(tavrixCssRgb(palette.surface), tavrixCssRgb(palette.mainText),
                                        QStringLiteral("border-top-left-radius: 12px; border-bottom-left-radius: 12px;"),
                                        tavrixCssRgb(cardColour_), tavrixCssRgb(palette.onPrimary)));
    listenB_->setStyleSheet(segment.arg(tavrixCssRgb(palette.surface), tavrixCssRgb(palette.mainText),
                                        QStringLiteral("border-top-right-radius: 12px; border-bottom-right-radius: 12px;"),
                                        tavrixCssRgb(cardColour_), tavrixCssRgb(palette.onPrimary)));
    connect(listenA_, &QPushButton::clicked, this, [this] { controller_->listen(false); });
    connect(listenB_, &QPushButton::clicked, this, [this] { controller_->listen(true); });
    layout->addLayout(listen);

    busyNote_ = textLabel(content, QStringLiteral("Motor ocupado: ajuste de novo para reenviar."), TavrixTextRole::bodyLarge);
    busyNote_->setObjectName(QStringLiteral("morphBusyNote"));
    busyNote_->setStyleSheet(QStringLiteral("color: %1;").arg(tavrixCssRgb(palette.error)));
    // Hidden until refresh() finds that the controller's last send failed.
    busyNote_->setVisible(false);
    layout->addWidget(busyNote_);

    auto* hint = textLabel(content,
                           QStringLiteral("Ajuste aqui como o preset deve soar no estado B. Amp, drive e gabinete "
                                          "diferentes trocam sem corte; o resto desliza no tempo de subida."),
                           TavrixTextRole::bodyMedium);
    hint->setObjectName(QStringLiteral("morphHint"));
    hint->setContentsMargins(0, 10, 0, 0);
    layout->addWidget(hint);

    // M2: amp, drive, cabinet.
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("AMP / DRIVE / GABINETE EM B (MORPH M2)")));
    ampChoice_ = new TavrixChoiceRow(QStringLiteral("Amp em B"), content);
    ampChoice_->combo()->setObjectName(QStringLiteral("morphAmpChoice"));
    // activated is sent for a user's choice only, not for an index set by code, so a refresh never
    // comes back as an edit.
    connect(ampChoice_->combo(), &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(std::size(kAmps))) return;
        const TavrixNamModelId id = kAmps[index].id;
        controller_->editM2([id](TavrixPresetValues& b) {
            b.namModel = id;
            // A library model left in B would win over the amp just picked:
            // applyTavrixMorphDiscrete() selects namModel first and then the file found for
            // namUserId.
            b.namUserId.reset();
        });
    });
    layout->addWidget(ampChoice_);
    driveChoice_ = new TavrixChoiceRow(QStringLiteral("Drive em B"), content);
    driveChoice_->combo()->setObjectName(QStringLiteral("morphDriveChoice"));
    connect(driveChoice_->combo(), &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(std::size(kDrives))) return;
        const TavrixDriveModelId id = kDrives[index].id;
        // The id is captured by value, so the change does not depend on the combo or its index
        // once it is handed over.
        controller_->editM2([id](TavrixPresetValues& b) { b.driveModel = id; });
    });
    layout->addWidget(driveChoice_);
    cabinetChoice_ = new TavrixChoiceRow(QStringLiteral("Gabinete em B"), content);
    cabinetChoice_->combo()->setObjectName(QStringLiteral("morphCabinetChoice"));
    connect(cabinetChoice_->combo(), &QComboBox::activated, this, [this](int index) {
        // cabinetChoices_ runs parallel to the combo's rows; refreshCabinets() fills both
        // together.
        if (index < 0 || index >= static_cast<int>(cabinetChoices_.size())) return;
        // Copied, not referenced, because a refresh set off by the edit replaces cabinetChoices_.
        const QString id = cabinetChoices_[static_cast<size_t>(index)];
        const std::optional<QString> aId = controller_->sideA().cabinetIrId;
        // The first row has an empty id and means "same as A". B then takes A's id, which may
        // itself be absent.
        controller_->editM2([id, aId](TavrixPresetValues& b) { b.cabinetIrId = id.isEmpty() ? aId : std::optional(id); });
    });
    layout->addWidget(cabinetChoice_);

    // Guitar.
    guitarBox_ = new QWidget(content);
    guitarBox_->setObjectName(QStringLiteral("morphGuitar"));
    auto* guitarLayout = new QVBoxLayout(guitarBox_);
    guitarLayout->setContentsMargins(0, 0, 0, 0);
    guitarLayout->setSpacing(4);
    layout->addWidget(guitarBox_);

    // Continuous rows.
    using F = TavrixPresetFields;
    // The numbers in the rows below are minimum, maximum and decimals: -20, 20, 1 is a range of 40
    // dB shown with one decimal. The member pointer at the end ties the row to its field in side
    // B.
    const auto lin = TavrixTaper::linear;
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("VOLUME")));
    // The row edits the plain field, while the morph table takes its value from
    // effectivePresetLevelMatchingDb().
    addSlider(layout, QStringLiteral("Volume em B (dB)"), -20, 20, 1, lin, &F::presetLevelMatchingDb);
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("ENTRADA E DINÂMICA")));
    addSlider(layout, QStringLiteral("Ganho de entrada (dB)"), -24, 24, 1, lin, &F::inputGainDb);
    addSwitch(layout, QStringLiteral("Noise gate ligado em B"), &F::noiseGateOn);
    addSlider(layout, QStringLiteral("Gate threshold (dB)"), -60, 0, 0, lin, &F::noiseGateThresholdDb);
    addSwitch(layout, QStringLiteral("Compressor ligado em B"), &F::compressorOn);
    addSlider(layout, QStringLiteral("Comp threshold (dB)"), -60, -10, 0, lin, &F::compressorThresholdDb);
    addSlider(layout, QStringLiteral("Comp ratio"), 1, 20, 1, TavrixTaper::ratio, &F::compressorRatio);
    addSlider(layout, QStringLiteral("Comp makeup (dB)"), -12, 24, 1, lin, &F::compressorMakeupGainDb);
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("DRIVE")));
    addSwitch(layout, QStringLiteral("Drive ligado em B"), &F::overdriveOn);
    addSlider(layout, QStringLiteral("Drive"), 1, 15, 1, lin, &F::overdriveDrive);
    addSlider(layout, QStringLiteral("Saída do drive"), 0, 1, 2, lin, &F::overdriveOutputLevel);
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("VOZ DO DRIVE")));
    addSlider(layout, QStringLiteral("Tone"), 0, 1, 2, lin, &F::overdriveTone);
    addSlider(layout, QStringLiteral("Bass (dB)"), -12, 12, 1, lin, &F::overdriveBassDb);
    addSlider(layout, QStringLiteral("Mid (dB)"), -12, 12, 1, lin, &F::overdriveMidDb);
    addSlider(layout, QStringLiteral("Treble (dB)"), -12, 12, 1, lin, &F::overdriveTrebleDb);
    addSlider(layout, QStringLiteral("Presence"), 0, 1, 2, lin, &F::overdrivePresence);

    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("AMP")));
    // The knob runs through side A's gain range, also when B has another amp.
    auto* gain = new TavrixValueSlider(QStringLiteral("Gain do amp"), 0, 10, 1, lin, cardColour_, content);
    // Follows the naming pattern of addSlider(), which this row does not go through.
    gain->slider()->setObjectName(QStringLiteral("morphSlider_Gain do amp"));
    connect(gain, &TavrixValueSlider::valueChanged, this, [this](double knob) {
        const double dB = TavrixAmpGainRange::forModel(controller_->sideA().namModel).dbOf(knob);
        controller_->edit([dB](TavrixPresetValues& b) { b.ampPreampGainDb = dB; });
    });
    // The range is looked up at each refresh instead of being captured once, so it follows the
    // side A that the controller holds.
    refreshers_.push_back([this, gain] {
        gain->setValue(TavrixAmpGainRange::forModel(controller_->sideA().namModel)
                           .knobOf(controller_->settings().b.ampPreampGainDb));
    });
    layout->addWidget(gain);
    addSlider(layout, QStringLiteral("Saída do amp"), 0, 1, 2, lin, &F::ampOutputLevel);
    addSlider(layout, QStringLiteral("Graves"), -12, 12, 1, lin, &F::ampBassDb);
    addSlider(layout, QStringLiteral("Médios"), -12, 12, 1, lin, &F::ampMidDb);
    addSlider(layout, QStringLiteral("Agudos"), -12, 12, 1, lin, &F::ampTrebleDb);
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("EQ")));
    addSlider(layout, QStringLiteral("Low"), -12, 12, 1, lin, &F::eqLowDb);
    addSlider(layout, QStringLiteral("Mid"), -12, 12, 1, lin, &F::eqMidDb);
    addSlider(layout, QStringLiteral("High"), -12, 12, 1, lin, &F::eqHighDb);
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("DELAY")));
    addSwitch(layout, QStringLiteral("Delay ligado em B"), &F::delayOn);
    addSlider(layout, QStringLiteral("Mix (%)"), 0, 100, 0, lin, &F::delayMixPercent);
    addSlider(layout, QStringLiteral("Feedback (%)"), 0, 98, 0, lin, &F::delayFeedbackPercent);
    // The morph table gives the delay time, like the reverb pre-delay further down, the step
    // curve, whereas feedback, mix and level are linear.
    addSlider(layout, QStringLiteral("Tempo (ms)"), 1, 2000, 0, lin, &F::delayTimeMs);
    addSlider(layout, QStringLiteral("Level (dB)"), -24, 12, 1, lin, &F::delayLevelDb);
    addSlider(layout, QStringLiteral("Low cut (Hz)"), 30, 2000, 0, TavrixTaper::log, &F::delayFeedbackLowCutHz);
    addSlider(layout, QStringLiteral("High cut (Hz)"), 500, 12000, 0, TavrixTaper::log, &F::delayFeedbackHighCutHz);
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("REVERB")));
    addSwitch(layout, QStringLiteral("Reverb ligado em B"), &F::reverbOn);
    addSlider(layout, QStringLiteral("Mix (%)"), 0, 100, 0, lin, &F::reverbMixPercent);
    addSlider(layout, QStringLiteral("Decay (ms)"), 200, 8000, 0, lin, &F::reverbDecayMs);
    addSlider(layout, QStringLiteral("Pre-delay (ms)"), 0, 100, 0, lin, &F::reverbPreDelayMs);
    addSlider(layout, QStringLiteral("Damping (%)"), 0, 100, 0, lin, &F::reverbDampingPercent);
    addSlider(layout, QStringLiteral("Level (dB)"), -24, 12, 1, lin, &F::reverbLevelDb);
    addSlider(layout, QStringLiteral("High cut (Hz)"), 1000, 20000, 0, TavrixTaper::log, &F::reverbHighCutHz);
    addSlider(layout, QStringLiteral("Low cut (Hz)"), 20, 1000, 0, TavrixTaper::log, &F::reverbLowCutHz);
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("CHORUS")));
    addSwitch(layout, QStringLiteral("Chorus ligado em B"), &F::chorusOn);
    addSlider(layout, QStringLiteral("Mix (%)"), 0, 100, 0, lin, &F::chorusMixPercent);
    addSlider(layout, QStringLiteral("Rate (Hz)"), 0.05, 8, 2, lin, &F::chorusRateHz);
    addSlider(layout, QStringLiteral("Depth (%)"), 0, 100, 0, lin, &F::chorusDepthPercent);
    addSlider(layout, QStringLiteral("Largura estéreo (%)"), 0, 100, 0, lin, &F::chorusStereoWidthPercent);
    addSlider(layout, QStringLiteral("Level (dB)"), -24, 12, 1, lin, &F::chorusLevelDb);

    // Button mode and transition times.
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("BOTÃO")));
    // This row and the two time sliders belong to the morph and not to side B's preset values.
    // They therefore have setters of their own in the controller, and refresh() sets them directly
    // without a refresher.
    momentary_ = new TavrixSwitchRow(QStringLiteral("Momentâneo (segurou = B, soltou = A)"), cardColour_, content);
    momentary_->setObjectName(QStringLiteral("morphMomentary"));
    connect(momentary_, &QCheckBox::toggled, this, [this](bool on) { controller_->setMomentary(on); });
    layout->addWidget(momentary_);
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("TEMPO DA TRANSIÇÃO")));
    // The default time of 400 ms lies within this range of 50 to 5000 ms, so a new morph shows its
    // real value.
    rise_ = new TavrixValueSlider(QStringLiteral("A para B (ms)"), 50, 5000, 0, lin, cardColour_, content);
    rise_->slider()->setObjectName(QStringLiteral("morphRise"));
    connect(rise_, &TavrixValueSlider::valueChanged, this, [this](double ms) { controller_->setRiseMs(ms); });
    layout->addWidget(rise_);
    fall_ = new TavrixValueSlider(QStringLiteral("B para A (ms)"), 50, 5000, 0, lin, cardColour_, content);
    fall_->slider()->setObjectName(QStringLiteral("morphFall"));
    connect(fall_, &TavrixValueSlider::valueChanged, this, [this](double ms) { controller_->setFallMs(ms); });
    layout->addWidget(fall_);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 20, 0, 0);
    auto* equal = new QPushButton(QStringLiteral("B IGUAL A A"), content);
    equal->setObjectName(QStringLiteral("morphBEqualsA"));
    equal->setMinimumHeight(44);
    equal->setStyleSheet(tavrixOutlinedButtonStyle(palette.mainText));
    connect(equal, &QPushButton::clicked, this, [this] { controller_->resetBToA(); });
    actions->addWidget(equal, 1);
    remove_ = new QPushButton(QStringLiteral("REMOVER MORPH"), content);
    remove_->setObjectName(QStringLiteral("morphRemove"));
    remove_->setMinimumHeight(44);
    remove_->setStyleSheet(tavrixOutlinedButtonStyle(palette.error));
    // Read once, while the page is built; refresh() does not touch this button.
    remove_->setEnabled(controller_->openedWithMorph());
    connect(remove_, &QPushButton::clicked, this, [this] { controller_->save(true); });
    actions->addWidget(remove_, 1);
    layout->addLayout(actions);
    // Takes up the spare height, so that the rows stay together at the top of a tall window.
    layout->addStretch(1);
}

// Ties one slider to one number of side B in both directions: valueChanged writes the field
// through edit(), and the refresher reads it back from the settings. The layout must already
// belong to a widget, since parentWidget() supplies the row's parent and with it the owner.
TavrixValueSlider* MorphEditorScreen::addSlider(QVBoxLayout* layout, const QString& label, double min, double max,
                                                int decimals, TavrixTaper taper, double TavrixPresetFields::*field) {
    auto* row = new TavrixValueSlider(label, min, max, decimals, taper, cardColour_, layout->parentWidget());
    // The name comes from the label alone, so it is not unique: delay, reverb and chorus each have
    // a "Mix (%)" slider with the same object name.
    row->slider()->setObjectName(QStringLiteral("morphSlider_") + label);
    // Sections repeat their knobs' names (Mix, Level...): a screen reader hears the section too.
    for (int i = layout->count() - 1; i >= 0; --i) {
        // Items that hold a layout or a space have no widget, and the cast then gives null.
        // Walking backwards finds the closest header first, so the reverb mix is read as the
        // reverb header's text, a comma and "Mix (%)". If no header precedes the row, no
        // accessible name is set here.
        auto* header = qobject_cast<QLabel*>(layout->itemAt(i)->widget());
        if (!header || header->objectName() != QLatin1String("tavrixSectionHeader")) continue;
        row->slider()->setAccessibleName(header->text() + QStringLiteral(", ") + label);
        break;
    }
    connect(row, &TavrixValueSlider::valueChanged, this,
            [this, field](double v) { controller_->edit([field, v](TavrixPresetValues& b) { b.*field = v; }); });
    // The bare row pointer can be kept because these rows stay until the screen goes. Guitar rows
    // are replaced, so their refreshers have a separate list.
    refreshers_.push_back([this, row, field] { row->setValue(controller_->settings().b.*field); });
    layout->addWidget(row);
    return row;
}

// Does for an on/off field what addSlider() does for a number. The object name goes on the row
// itself, which is the checkbox. The section is not added to the name, as each label already says
// which effect it switches.
TavrixSwitchRow* MorphEditorScreen::addSwitch(QVBoxLayout* layout, const QString& label, bool TavrixPresetFields::*field) {
    auto* row = new TavrixSwitchRow(label, cardColour_, layout->parentWidget());
    row->setObjectName(QStringLiteral("morphSwitch_") + label);
    connect(row, &QCheckBox::toggled, this,
            [this, field](bool on) { controller_->edit([field, on](TavrixPresetValues& b) { b.*field = on; }); });
    refreshers_.push_back([this, row, field] { row->setOn(controller_->settings().b.*field); });
    layout->addWidget(row);
    return row;
}

// Copies state in one direction, from the controller to the widgets. Edits go the other way,
// through the connections made when the rows were built.
void MorphEditorScreen::refresh() {
    const TavrixMorphSettings& s = controller_->settings();
    const TavrixPresetValues& a = controller_->sideA();
    listenA_->setChecked(!controller_->listeningToB());
    listenB_->setChecked(controller_->listeningToB());
    busyNote_->setVisible(controller_->lastSendFailed());

    QStringList amps;
    // Stays -1 when B's amp is not in kAmps, and the combo then shows no selection.
    int ampIndex = -1;
    for (int i = 0; i < static_cast<int>(std::size(kAmps)); ++i) {
        // The mark follows side A and the selection follows side B. With plexi at A and jubilee at
        // B, the PLEXI item carries the suffix and ampIndex is 4.
        amps << QString::fromUtf8(kAmps[i].name) + (kAmps[i].id == a.namModel ? kSameAsA : QString());
        if (kAmps[i].id == s.b.namModel) ampIndex = i;
    }
    setItems(ampChoice_->combo(), amps, ampIndex);
    QStringList drives;
    int driveIndex = -1;
    for (int i = 0; i < static_cast<int>(std::size(kDrives)); ++i) {
        drives << QString::fromUtf8(kDrives[i].name) + (kDrives[i].id == a.driveModel ? kSameAsA : QString());
        if (kDrives[i].id == s.b.driveModel) driveIndex = i;
    }
    setItems(driveChoice_->combo(), drives, driveIndex);
    refreshCabinets();

    // Has to come before the guitar refreshers run, because a change of model replaces both the
    // widgets and the refreshers that point to them.
    rebuildGuitar();
    for (const auto& r : guitarRefreshers_) r();
    for (const auto& r : refreshers_) r();
    momentary_->setOn(s.momentary);
    rise_->setValue(s.riseMs);
    fall_->setValue(s.fallMs);
}

// Builds the ids and their labels in the same order, so that combo row i stands for
// cabinetChoices_[i]. The order is: same as A, built-in cabinets, library cabinets, and last B's
// own if it was in neither list.
void MorphEditorScreen::refreshCabinets() {
    const TavrixPresetValues& a = controller_->sideA();
    const TavrixPresetValues& b = controller_->settings().b;
    // The empty id in first place stands for "same as A".
    std::vector<QString> choices{QString()};
    auto add = [&choices](const QString& id) {
        // Keeps the first place of an id that occurs in both sources. An empty id from a source is
        // dropped as well, since the first row already holds it.
        if (std::find(choices.begin(), choices.end(), id) == choices.end()) choices.push_back(id);
    };
    for (const QString& id : sources_.builtInCabinetIds) add(id);
    for (const QString& id : libraryIrIds_) add(id);
    // B's cabinet may be missing from both lists, for instance before the library ids have
    // arrived. It still gets a row, so that the selection has something to point at.
    if (b.cabinetIrId && b.cabinetIrId != a.cabinetIrId) add(*b.cabinetIrId);
    cabinetChoices_ = choices;

    QStringList labels;
    for (const QString& id : choices) {
        // Without a display name function the bare id is shown.
        labels << (id.isEmpty() ? QStringLiteral("IGUAL AO A")
                                : (sources_.cabinetDisplayName ? sources_.cabinetDisplayName(id) : id));
    }
    // Row 0 is used when B names no cabinet and also when it names A's. With rows "", x, y and A
    // on x, a B on y selects row 2, while a B on x selects row 0 and not row 1.
    int current = 0;
    if (b.cabinetIrId && b.cabinetIrId != a.cabinetIrId) {
        // The search cannot miss, because add() made sure above that this id is in the list.
        current = static_cast<int>(std::find(choices.begin(), choices.end(), *b.cabinetIrId) - choices.begin());
    }
    setItems(cabinetChoice_->combo(), labels, current);
}

// Writes the whole shown guitar into B before applying the one change. B may have no guitar model
// of its own, and a lone volume or position would then have no effect: tavrixMorphHasM2() and
// applyTavrixMorphDiscrete() skip the guitar of a side without a model.
void MorphEditorScreen::editGuitar(const std::function<void(TavrixPresetValues& b)>& change) {
    const TavrixGuitarSettings shown = controller_->guitarShownForB();
    controller_->editM2([shown, change](TavrixPresetValues& b) {
        b.guitarModel = shown.model;
        b.guitarPosition = shown.position;
        b.guitarVolume = shown.volume;
        b.guitarTone = shown.tone;
        b.guitarPiezoFx = shown.piezoFx;
        // Runs last, so that the new value replaces the copied one.
        change(b);
    });
}

// Replaces the guitar controls only when the shown model changes. Other refreshes keep the
// widgets, so a slider being dragged is not deleted under the user's hand by the refresh that its
// own edit sets off.
void MorphEditorScreen::rebuildGuitar() {
    const TavrixGuitarSettings g = controller_->guitarShownForB();
    if (g.model == guitarModelShown_) return;
    guitarModelShown_ = g.model;
    // These closures hold bare pointers to the widgets that are about to go, so they must be
    // dropped and never called again.
    guitarRefreshers_.clear();
    auto* layout = qobject_cast<QVBoxLayout*>(guitarBox_->layout());
    clearLayout(layout);

    // Model 0 gets a hint instead of controls, and no refreshers are registered for it.
    if (g.model == 0) {
        layout->addWidget(tavrixSectionHeader(guitarBox_, QStringLiteral("GUITARRA EM B")));
        auto* text = textLabel(guitarBox_,
                               QStringLiteral("Escolha uma guitarra virtual no botão GUITARRA para mudar a chave "
                                              "(ex.: PIEZO) no estado B."),
                               TavrixTextRole::bodyMedium);
        text->setObjectName(QStringLiteral("morphGuitarHint"));
        layout->addWidget(text);
        return;
    }
    const TavrixGuitarModel& model = tavrixGuitarModelFor(sources_.guitarModels, g.model);
    layout->addWidget(tavrixSectionHeader(guitarBox_, QStringLiteral("GUITARRA EM B (") + model.name + QStringLiteral(")")));
    // Position chips appear only when the lookup returned the very model asked for and it has
    // positions. Otherwise the volume and tone sliders still follow.
    if (model.id == g.model && !model.positions.empty()) {
        auto* chips = new QHBoxLayout;
        chips->setSpacing(8);
        const TavrixPalette& palette = TavrixTheme::dark().palette();
        const QString chipStyle = QStringLiteral(
            "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 14px; padding: 6px 16px;"
            " min-height: 16px; }"
            " QPushButton:checked { background: %4; color: %5; border-color: %4; font-weight: 700; }")
                                      .arg(tavrixCssRgb(palette.surface), tavrixCssRgb(palette.mainText),
                                           tavrixCssRgb(palette.secondaryText), tavrixCssRgb(cardColour_),
                                           tavrixCssRgb(palette.onPrimary));
        for (size_t i = 0; i < model.positions.size(); ++i) {
            // Positions count from 1 while the list counts from 0, so the chip at index 0 sets
            // position 1.
            const int position = static_cast<int>(i) + 1;
            auto* chip = new QPushButton(model.positions[i].label, guitarBox_);
            chip->setObjectName(QStringLiteral("morphGuitarPosition%1").arg(position));
            chip->setToolTip(model.positions[i].description);
            chip->setCheckable(true);
            chip->setStyleSheet(chipStyle);
            // The chosen chip draws its text bold, which its size hint (from the regular font) does
            // not count: every chip keeps room for the bold text, so none is cut or jumps when chosen.
            chip->ensurePolished();
            // The style sheet has been applied by now, so the font and the size hint are the ones
            // the chip is drawn with.
            QFont bold = chip->font();
            bold.setBold(true);
            const QString& text = model.positions[i].label;
            // Adds just the extra width of the bold text. With a size hint of 80 and a text 40
            // wide in regular and 44 in bold, the minimum becomes 80 + 44 - 40 = 84.
            chip->setMinimumWidth(chip->sizeHint().width() + QFontMetrics(bold).horizontalAdvance(text) -
                                  chip->fontMetrics().horizontalAdvance(text));
            connect(chip, &QPushButton::clicked, this,
                    [this, position] { editGuitar([position](TavrixPresetValues& b) { b.guitarPosition = position; }); });
            // A click has already toggled its own chip. Each chip is set again from the
            // controller's position, so the one chosen before loses its mark.
            guitarRefreshers_.push_back([this, chip, position] {
                const QSignalBlocker block(chip);
                chip->setChecked(controller_->guitarShownForB().position == position);
            });
            chips->addWidget(chip);
        }
        // Keeps the chips at their own width on the left when the box is wider.
        chips->addStretch(1);
        layout->addLayout(chips);
    }
    // Only model 5 gets this switch. For other models editGuitar() still carries the piezo flag
    // along unchanged.
    if (g.model == 5) {
        auto* piezo = new TavrixSwitchRow(QStringLiteral("PIEZO COM EFEITOS em B"), cardColour_, guitarBox_);
        piezo->setObjectName(QStringLiteral("morphGuitarPiezo"));
        connect(piezo, &QCheckBox::toggled, this,
                [this](bool on) { editGuitar([on](TavrixPresetValues& b) { b.guitarPiezoFx = on; }); });
        guitarRefreshers_.push_back([this, piezo] { piezo->setOn(controller_->guitarShownForB().piezoFx); });
        layout->addWidget(piezo);
    }
    // Not made with addSlider(), because the value shown comes from guitarShownForB() and not from
    // B's own field, and because writing has to go through editGuitar().
    auto* volume = new TavrixValueSlider(QStringLiteral("Volume da guitarra"), 0, 10, 1, TavrixTaper::linear,
                                         cardColour_, guitarBox_);
    volume->slider()->setObjectName(QStringLiteral("morphGuitarVolume"));
    connect(volume, &TavrixValueSlider::valueChanged, this,
            [this](double v) { editGuitar([v](TavrixPresetValues& b) { b.guitarVolume = v; }); });
    guitarRefreshers_.push_back([this, volume] { volume->setValue(controller_->guitarShownForB().volume); });
    layout->addWidget(volume);
    auto* tone = new TavrixValueSlider(QStringLiteral("Tone da guitarra"), 0, 10, 1, TavrixTaper::linear, cardColour_,
                                       guitarBox_);
    tone->slider()->setObjectName(QStringLiteral("morphGuitarTone"));
    // Takes the same path as the volume: a first move of the tone also gives B the shown model,
    // position and volume.
    connect(tone, &TavrixValueSlider::valueChanged, this,
            [this](double v) { editGuitar([v](TavrixPresetValues& b) { b.guitarTone = v; }); });
    guitarRefreshers_.push_back([this, tone] { tone->setValue(controller_->guitarShownForB().tone); });
    layout->addWidget(tone);
}

// A second press does nothing while nameDialog_ is set, so two name dialogs are not opened at
// once. The suggested name is the card's name plus " A-B": a card called Lead gives "Lead A-B".
void MorphEditorScreen::openNameDialog() {
    if (nameDialog_) return;
    QPointer<MorphEditorScreen> self(this);
    nameDialog_ = openTavrixNameDialog(
        this,
        {.title = QStringLiteral("SALVAR COMO PRESET"),
         .note = QStringLiteral("Vai para MEUS PRESETS com o MORPH (A e B) dentro. Depois é só colocar numa música."),
         .text = cardName_ + QStringLiteral(" A-B"),
         .placeholder = QStringLiteral("Nome do preset"),
         .accent = cardColour_,
         .minimumWidth = 440,
         .dialogName = QStringLiteral("morphNameDialog"),
         .fieldName = QStringLiteral("morphPresetName"),
         .cancelName = QStringLiteral("morphNameCancel"),
         .confirmName = QStringLiteral("morphNameSave")},
        [self](std::optional<QString> name) {
            // The dialog's answer may come after the screen has gone, in which case it is dropped.
            // An absent name is passed on as it is, and the controller decides what it means.
            if (self) self->controller_->saveAsPreset(name);
        });
}

}  // namespace tavrix
