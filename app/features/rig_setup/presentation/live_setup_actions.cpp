/*
 * Carries out what the user does in the rig setup editor, from switches, sliders and chain order
 * to amp, drive and cabinet choice, presets, calibration and effect matching. An edit usually
 * changes values_ first, refreshes the screen and then goes to the engine inside guarded(). Single
 * parameters pass through enqueue(), which first makes sure that the node is on, while amp
 * changes, resets and loaded presets send the whole record through applyValues(). Pickers, saves
 * and loads answer in callbacks that hold the screen by QPointer and do nothing once it is gone.
 * heldLibraryNam_ and cabinetIrId_ follow what the engine took, so that choosing the same item
 * again can be skipped or retried.
 */
#include "features/rig_setup/presentation/live_setup_screen.h"

#include "core/logging/tavrix_console_log.h"
#include "core/router/app_router.h"
#include "core/shell/tavrix_page_stack.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_notice.h"
#include "engine/tavrix_engine_bridge.h"
#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "features/effect_match/application/effect_match_page_request.h"
#include "features/presets/application/tavrix_library_nam_lookup.h"
#include "features/rig_setup/presentation/live_setup_effect_host.h"
#include "features/rig_setup/presentation/live_setup_rows.h"

#include <QDialog>

#include <exception>

namespace tavrix {

namespace {

using N = TavrixNodeId;

// Gives the on flag as a member pointer, so one expression, values_.*onFlag(node), can read or
// write it for each node. For the cabinet this is cabinetOn alone, which is not the whole rule;
// isOn(), setCardOn() and ensureOn() treat that node apart.
bool TavrixPresetFields::*onFlag(TavrixNodeId node) {
    switch (node) {
        case N::inputGain: return &TavrixPresetFields::inputGainOn;
        case N::noiseGate: return &TavrixPresetFields::noiseGateOn;
        case N::compressor: return &TavrixPresetFields::compressorOn;
        case N::overdrive: return &TavrixPresetFields::overdriveOn;
        case N::amplifier: return &TavrixPresetFields::amplifierOn;
        case N::cabinet: return &TavrixPresetFields::cabinetOn;
        case N::eq: return &TavrixPresetFields::eqOn;
        case N::delay: return &TavrixPresetFields::delayOn;
        case N::chorus: return &TavrixPresetFields::chorusOn;
        case N::reverb: return &TavrixPresetFields::reverbOn;
    }
    return &TavrixPresetFields::inputGainOn;
}

// Does nothing for a node other than these three, so callers need not check which kind they have.
void sendTimeEffect(TavrixEngineBridge& bridge, const TavrixPresetValues& values, TavrixNodeId node) {
    if (node == N::delay) values.applyDelayParams(bridge);
    if (node == N::chorus) values.applyChorusParams(bridge);
    if (node == N::reverb) values.applyReverbParams(bridge);
}

std::optional<TavrixJsonMap> deepCopy(const std::optional<TavrixJsonMap>& map) { return map; }

// What RESET puts back, and a MY PRESETS entry brings in: the amp model with its level
// reference (the level matching reads both), the on flags but those of the time effects, the
// chain order, the drive voicing, every input, gate, compressor, drive, amp and EQ value, the
// guitar and the sub-settings. `withTimeEffects` adds delay, chorus and reverb.
void copySetupFields(TavrixPresetValues& to, const TavrixPresetValues& from, bool withTimeEffects) {
    to.namModel = from.namModel;
    // Takes the answer of levelReference() and not the plain field, so `to` holds the reference
    // that `from` works with.
    to.levelRefModel = from.levelReference();
    to.namUserId = from.namUserId;
    to.presetLevelMatchingDb = from.presetLevelMatchingDb;
    to.inputGainOn = from.inputGainOn;
    to.noiseGateOn = from.noiseGateOn;
    to.compressorOn = from.compressorOn;
    to.overdriveOn = from.overdriveOn;
    to.amplifierOn = from.amplifierOn;
    to.cabinetOn = from.cabinetOn;
    // Both cabinet flags travel together, because cabinetActive() needs the second one as soon as
    // the loaded model bypasses the cabinet.
    to.cabinetOnFullRig = from.cabinetOnFullRig;
    to.eqOn = from.eqOn;
    to.chainOrder = std::vector<int>(from.chainOrder);
    to.driveModel = from.driveModel;
    to.inputGainDb = from.inputGainDb;
    to.noiseGateThresholdDb = from.noiseGateThresholdDb;
    to.noiseGateAttackMs = from.noiseGateAttackMs;
    to.noiseGateReleaseMs = from.noiseGateReleaseMs;
    to.compressorThresholdDb = from.compressorThresholdDb;
    to.compressorRatio = from.compressorRatio;
    to.compressorAttackMs = from.compressorAttackMs;
    to.compressorReleaseMs = from.compressorReleaseMs;
    to.compressorMakeupGainDb = from.compressorMakeupGainDb;
    to.overdriveDrive = from.overdriveDrive;
    to.overdriveOutputLevel = from.overdriveOutputLevel;
    to.overdriveTone = from.overdriveTone;
    to.overdrivePresence = from.overdrivePresence;
    to.overdriveMidFocus = from.overdriveMidFocus;
    to.overdriveTight = from.overdriveTight;
    to.overdriveMore = from.overdriveMore;
    to.overdriveBassDb = from.overdriveBassDb;
    to.overdriveMidDb = from.overdriveMidDb;
    to.overdriveTrebleDb = from.overdriveTrebleDb;
    to.ampGain = from.ampGain;
    to.ampPreampGainDb = from.ampPreampGainDb;
    to.ampOutputLevel = from.ampOutputLevel;
    to.ampBassDb = from.ampBassDb;
    to.ampMidDb = from.ampMidDb;
    to.ampTrebleDb = from.ampTrebleDb;
    to.ampSagAmount = from.ampSagAmount;
    to.eqLowDb = from.eqLowDb;
    to.eqMidDb = from.eqMidDb;
    to.eqHighDb = from.eqHighDb;
    to.copyGuitarFrom(from);
    to.morphJson = deepCopy(from.morphJson);
    to.rack80Json = deepCopy(from.rack80Json);
    to.wahJson = deepCopy(from.wahJson);
    to.expressionJson = deepCopy(from.expressionJson);
    to.phaserJson = deepCopy(from.phaserJson);
    // A reset ends here: delay, chorus and reverb keep the flags and values the user has given
    // them.
    if (!withTimeEffects) return;
    to.delayOn = from.delayOn;
    to.chorusOn = from.chorusOn;
    to.reverbOn = from.reverbOn;
    to.delayTimeMs = from.delayTimeMs;
    to.delayFeedbackPercent = from.delayFeedbackPercent;
    to.delayMixPercent = from.delayMixPercent;
    to.delayLevelDb = from.delayLevelDb;
    to.delayFeedbackHighCutHz = from.delayFeedbackHighCutHz;
    to.delayFeedbackLowCutHz = from.delayFeedbackLowCutHz;
    to.chorusRateHz = from.chorusRateHz;
    to.chorusDepthPercent = from.chorusDepthPercent;
    to.chorusMixPercent = from.chorusMixPercent;
    to.chorusLevelDb = from.chorusLevelDb;
    to.chorusStereoWidthPercent = from.chorusStereoWidthPercent;
    to.reverbDecayMs = from.reverbDecayMs;
    to.reverbPreDelayMs = from.reverbPreDelayMs;
    to.reverbMixPercent = from.reverbMixPercent;
    to.reverbLevelDb = from.reverbLevelDb;
    to.reverbDampingPercent = from.reverbDampingPercent;
    to.reverbHighCutHz = from.reverbHighCutHz;
    to.reverbLowCutHz = from.reverbLowCutHz;
}

}  // namespace

// The answer is about the model the engine holds now, so it can change with each applyValues();
// that is why callers refresh once more afterwards. An exception counts as no bypass, which leaves
// cabinetOn alone to decide.
bool LiveSetupScreen::modelBypassesCabinet() {
    try {
        return bridge_->currentModelBypassesCabinet();
    } catch (const std::exception&) {
        return false;
    }
}

// cabinetOn is needed in both cases, and a model that bypasses the cabinet needs cabinetOnFullRig
// as well. With cabinetOn true and cabinetOnFullRig false, the cabinet is active for an ordinary
// model and off for a bypassing one.
bool LiveSetupScreen::cabinetActive() {
    const bool bypasses = modelBypassesCabinet();
    if (!values_.cabinetOn) return false;
    if (bypasses) return values_.cabinetOnFullRig;
    return true;
}

bool LiveSetupScreen::isOn(TavrixNodeId node) {
    if (node == N::cabinet) return cabinetActive();
    return values_.*onFlag(node);
}

// `gap` is a place between entries, 0 to the chain's size, counted while the moved entry is still
// in the list. Taking out an entry that lies before the gap shifts the gap down by one. In the
// order 1 2 3 4, moving from 0 to gap 3 inserts at 2 and gives 2 3 1 4; moving from 3 to gap 1
// inserts at 1 and gives 1 4 2 3. The gaps on either side of the entry leave the order as it was.
void LiveSetupScreen::reorderChain(int from, int gap) {
    std::vector<int> order = values_.chainOrder;
    if (from < 0 || from >= static_cast<int>(order.size()) || gap < 0 || gap > static_cast<int>(order.size())) return;
    const int entry = order[static_cast<size_t>(from)];
    order.erase(order.begin() + from);
    const int at = from < gap ? gap - 1 : gap;
    order.insert(order.begin() + at, entry);
    values_.chainOrder = order;
    refresh();
    // The engine gets the order with a 0 in front that the record does not receive: a stored 2 1 3
    // goes out as 0 2 1 3.
    std::vector<int> sent{0};
    sent.insert(sent.end(), order.begin(), order.end());
    guarded("ordem", [this, &sent] { bridge_->setChainOrder(sent); });
}

void LiveSetupScreen::setNodeOn(TavrixNodeId node, bool on) {
    bridge_->setNodeState(node, on ? TavrixNodeState::on : TavrixNodeState::bypass);
}

void LiveSetupScreen::setCardOn(TavrixNodeId node, bool on) {
    guarded("liga", [&] {
        if (node == N::cabinet) {
            values_.cabinetOn = on;
            // cabinetOnFullRig changes only while a bypassing model is loaded, so using the switch
            // with an ordinary model leaves the user's choice for full-rig models alone.
            if (modelBypassesCabinet()) values_.cabinetOnFullRig = on;
            refresh();
        } else {
            values_.*onFlag(node) = on;
            refresh();
            // The values go out before the node is switched on, so the effect does not start with
            // old ones. Switching off needs no values.
            if (on) sendTimeEffect(*bridge_, values_, node);
        }
        setNodeOn(node, on);
    });
}

// Switches a node on because one of its controls was used. It returns at once when the node is
// already on, so a slider being dragged does this work and shows the message only at the first
// step. Engine errors are not handled here; callers put this call, or enqueue(), inside guarded().
void LiveSetupScreen::ensureOn(TavrixNodeId node) {
    if (isOn(node)) return;
    if (node == N::cabinet) {
        values_.cabinetOn = true;
        if (modelBypassesCabinet()) values_.cabinetOnFullRig = true;
    } else {
        values_.*onFlag(node) = true;
    }
    refresh();
    // A whole-preset application sends a time effect's values only while it is on, so the
    // engine may hold stale ones for a node that was off.
    sendTimeEffect(*bridge_, values_, node);
    setNodeOn(node, true);
    message_->hide();
    showMessage(liveSetupNodeName(node) + QStringLiteral(" ligado"), 1500);
}

// values_ already holds the new value when the row handlers call this, so a time effect that is
// switched on here gets it with its other values too. If the queue drops the parameter, the record
// still has it.
void LiveSetupScreen::enqueue(TavrixNodeId node, int param, double value) {
    ensureOn(node);
    bridge_->enqueueParameter(node, param, value);  // a full queue drops it
}

void LiveSetupScreen::onRowMoved(const LiveSetupSliderRow* row, double sliderValue) {
    const LiveSetupRowSpec& spec = row->spec();
    // Rows can show another scale than the record keeps. The converted value goes both to the
    // record and to the engine, so the two agree.
    const double stored = liveSetupStoredValue(spec, sliderValue, values_);
    values_.*spec.field = stored;
    refresh();
    guarded("parametro", [&] { enqueue(spec.node, spec.param, stored); });
}

void LiveSetupScreen::onClipToggled(bool on) {
    const LiveSetupRowSpec& spec = clipRow_->spec();
    // The switch is an ordinary numeric parameter, 1.0 for on and 0.0 for off. As it goes through
    // enqueue(), either position also switches on a node that was off.
    const double stored = on ? 1.0 : 0.0;
    values_.*spec.field = stored;
    refresh();
    guarded("clip", [&] { enqueue(spec.node, spec.param, stored); });
}

// Sends the whole record to the engine and notes which library model it took. `failed` is written
// only after applyTo() has returned, so callers set it to false beforehand.
void LiveSetupScreen::applyValues(const char* what, bool askFailed, bool* failed) {
    guarded(what, [&] {
        const TavrixLibraryNamLookup lookup(library_);
        // Cleared before the send, so that an exception on the way leaves no model marked as held
        // and selectLibraryNam() will load it again.
        heldLibraryNam_.reset();
        values_.applyTo(*bridge_, lookup);
        const bool sent = lookup.cachedNam(values_.namUserId).has_value();
        const bool refused = askFailed && bridge_->namUserModelFailed();
        if (failed) *failed = refused;
        // Needs a model that the lookup could supply and no known refusal. With `askFailed` false
        // the engine is not asked, and a supplied model counts as held.
        if (sent && !refused) heldLibraryNam_ = values_.namUserId;
    });
}

// The cabinet IR is not among the copied fields, so the chosen one stays, as do the time effects.
void LiveSetupScreen::revertToOriginal() {
    copySetupFields(values_, *original_, false);
    refresh();
    applyValues("reset", false);
    refresh();  // the cabinet rule asks about the model just loaded
}

void LiveSetupScreen::openMyPresetsPicker() {
    std::vector<TavrixUserPreset> list;
    try {
        list = userPresetStore_.loadAll();
    } catch (const TavrixUserPresetsLoading& e) {
        showMessage(QString::fromUtf8(e.what()));
        return;
    } catch (const std::exception& e) {
        tavrixConsoleLog(QStringLiteral("TAVRIX SETUP: MY PRESETS ilegivel: ") + QString::fromUtf8(e.what()));
        return;
    }
    QPointer<LiveSetupScreen> self(this);
    services_.userPresetPicker(this, list, [self](std::optional<UserPresetPickerResult> answer) {
        if (!self || !answer) return;
        // Removing only deletes the stored entry; the setup being edited does not change. The name
        // is copied because the store's answer may come after this one is gone.
        if (answer->remove) {
            const QString name = answer->preset.name;
            self->userPresetStore_.remove(answer->preset.id, [self, name](const QString& error) {
                if (!self || !error.isEmpty()) return;
                self->showMessage(QStringLiteral("Preset \"") + name + QStringLiteral("\" excluído"));
            });
            return;
        }
        self->loadUserPreset(answer->preset);
    });
}

// Unlike a reset, this brings in the time effects too. The record holds the entry's values before
// anything is sent, and the screen refreshes again once the model is loaded.
void LiveSetupScreen::loadUserPreset(const TavrixUserPreset& entry) {
    copySetupFields(values_, entry.values, true);
    refresh();
    // A library model the catalogue lacks is named unavailable on the AMP card; one the engine
    // refused is told here.
    const bool askFailed = TavrixLibraryNamLookup(library_).cachedNam(values_.namUserId).has_value();
    bool failed = false;
    applyValues("MY PRESETS", askFailed, &failed);
    refresh();
    // Follows applyValues() because the cabinet rule depends on the model loaded there. An entry
    // without a cabinet keeps the present one.
    if (entry.cabinetIrId) selectCabinetIr(*entry.cabinetIrId);
    showMessage(failed ? QStringLiteral("Este NAM não carregou no motor. O amp de fábrica do preset continua tocando.")
                       : QString(QStringLiteral("Preset \"") + entry.name + QStringLiteral("\" carregado")));
}

void LiveSetupScreen::saveAsUserPreset() {
    // One name dialog at a time: while it is open, asking again does nothing.
    if (nameDialog_) return;
    QPointer<LiveSetupScreen> self(this);
    nameDialog_ = openTavrixNameDialog(
        this,
        {.title = QStringLiteral("SALVAR PRESET"),
         .note = {},
         .text = {},
         .placeholder = QStringLiteral("Nome do preset (ex.: Meu Clean)"),
         .accent = accent_,
         .minimumWidth = 420,
         .dialogName = QStringLiteral("setupSaveDialog"),
         .fieldName = QStringLiteral("setupSaveName"),
         .cancelName = QStringLiteral("setupSaveCancel"),
         .confirmName = QStringLiteral("setupSaveConfirm")},
        [self](std::optional<QString> name) {
            if (!self || !name || name->isEmpty()) return;
            // A preset without guitar settings takes the guitar playing now, in the edited record too.
            self->values_.captureCurrentGuitarIfUnset();
            // The morph settings go into a copy, so saving does not write them into the record
            // being edited. The cabinet is passed on its own, as the screen keeps it in
            // cabinetIrId_.
            TavrixPresetValues copy = self->values_.copy();
            if (self->morph_) copy.morphJson = self->morph_->toJson();
            self->userPresetStore_.save(*name, copy, self->cabinetIrId_, std::nullopt,
                                        [self, name = *name](std::optional<TavrixUserPreset> saved, const QString&) {
                                            if (!self || !saved) return;
                                            self->showMessage(QStringLiteral("Preset \"") + name +
                                                              QStringLiteral("\" salvo em MY PRESETS"));
                                        });
        });
}

void LiveSetupScreen::saveSongPreset() {
    // Empty outside song mode, where this does nothing.
    if (!onSaveToSong_) return;
    values_.captureCurrentGuitarIfUnset();
    // The callback receives nothing but the record, so the cabinet has to be written into it
    // first.
    values_.cabinetIrId = cabinetIrId_;
    QPointer<LiveSetupScreen> self(this);
    onSaveToSong_(values_, [self] {
        if (self) self->showMessage(QStringLiteral("Ajustes da música salvos"));
    });
}

void LiveSetupScreen::openNamModelPicker() {
    QPointer<LiveSetupScreen> self(this);
    // Serves the success and the failure of the listing. On failure it gets an empty list, so the
    // picker still opens and the built-in models can be chosen.
    auto show = [self](std::vector<LibraryNamEntry> nams) {
        if (!self) return;
        self->services_.namModelPicker(self, self->values_.namModel, self->values_.namUserId, nams,
                                       [self](std::optional<NamModelPick> answer) {
                                           if (!self || !answer) return;
                                           // The answer is a variant: a model id means a built-in
                                           // amp, a string means an entry of the library.
                                           if (const auto* model = std::get_if<TavrixNamModelId>(&*answer)) {
                                               self->selectNamModel(*model);
                                           } else {
                                               self->selectLibraryNam(std::get<QString>(*answer));
                                           }
                                       });
    };
    services_.usableNams(show, [show](const QString&) { show({}); });
}

void LiveSetupScreen::selectNamModel(TavrixNamModelId model) {
    // The same built-in model is skipped only when no library model is set. With a library model
    // on top of it, picking it again goes on and drops the library one.
    if (model == values_.namModel && !values_.namUserId) return;
    values_.namModel = model;
    values_.namUserId.reset();
    refresh();
    applyValues("amp", false);
    refresh();  // the new model may bring its own cabinet
    showMessage(QStringLiteral("Amplificador carregado."));
}

void LiveSetupScreen::selectLibraryNam(const QString& id) {
    // The ticked model loads again while the engine does not hold it: its preset may have been
    // applied before the catalogue knew it, or the engine refused it.
    if (values_.namUserId == id && heldLibraryNam_ == id) return;
    // namModel is left alone, as it is the amp that goes on playing when the library model is
    // refused. The id stays in the record even then, but heldLibraryNam_ stays empty, so picking
    // the model again makes another attempt.
    values_.namUserId = id;
    refresh();
    bool failed = false;
    applyValues("NAM", true, &failed);
    refresh();
    showMessage(failed ? QStringLiteral("Este NAM não carregou no motor. O amp de fábrica do preset continua tocando.")
                       : QStringLiteral("Amplificador da biblioteca carregado."));
}

void LiveSetupScreen::openDriveModelPicker() {
    QPointer<LiveSetupScreen> self(this);
    services_.driveModelPicker(this, values_.driveModel, [self](std::optional<TavrixDriveModelId> answer) {
        if (self && answer) self->selectDriveModel(*answer);
    });
}

void LiveSetupScreen::selectDriveModel(TavrixDriveModelId voicing) {
    if (voicing == values_.driveModel) return;
    values_.driveModel = voicing;
    refresh();
    guarded("drive", [this, voicing] {
        // Choosing another voicing also switches the drive on, before the voicing is sent.
        ensureOn(N::overdrive);
        bridge_->selectDriveModel(voicing);
    });
}

void LiveSetupScreen::stepCabinetIr(int delta) {
    const auto& catalogue = tavrixCabinetIrCatalog();
    const int count = static_cast<int>(catalogue.size());
    // -1 stands for a cabinet that is not in the catalogue, such as one from the library; a step
    // of +1 then lands on the first entry.
    int i = -1;
    for (int k = 0; k < count; ++k) {
        if (catalogue[static_cast<size_t>(k)].id == cabinetIrId_) i = k;
    }
    // % keeps the sign of its left operand in C++, so adding count brings the result back into
    // range. With 5 entries, one step back from 0 gives -1, then 4, the last one. The catalogue
    // must not be empty, as count is the divisor.
    const int j = ((i + delta) % count + count) % count;
    selectCabinetIr(catalogue[static_cast<size_t>(j)].id);
}

// A library id is compared as it stands, while a catalogue id is first resolved to the entry that
// tavrixCabinetIrFind() gives for it. With nothing loaded the answer is false.
bool LiveSetupScreen::engineHoldsCabinet(const QString& id) const {
    const auto loaded = cabinetIrManager_.loadedIrId();
    return loaded && *loaded == (ToneLibraryIrSource::isLibraryId(id) ? id : tavrixCabinetIrFind(id).id);
}

void LiveSetupScreen::selectCabinetIr(const QString& id) {
    // The same id goes through again when the engine holds something else. While a load is
    // running, further choices are dropped, not queued.
    if ((id == cabinetIrId_ && engineHoldsCabinet(id)) || cabinetBusy_) return;
    guarded("cabinet", [this] { ensureOn(N::cabinet); });
    // Stays set until `done` runs, so every way out has to reach it, the catch below included;
    // otherwise later choices would be ignored.
    cabinetBusy_ = true;
    refresh();
    QPointer<LiveSetupScreen> self(this);
    auto done = [self, id](bool ok) {
        if (!self) return;
        self->cabinetBusy_ = false;
        // A refused cabinet leaves the one the engine holds, which is the default after a
        // library file that is gone.
        self->cabinetIrId_ = ok ? id : self->cabinetIrManager_.loadedIrId().value_or(self->cabinetIrId_);
        self->refresh();
        if (!ok) self->showMessage(QStringLiteral("Falha ao carregar o cabinet IR selecionado"));
    };
    try {
        cabinetIrManager_.selectIr(bridge_, id, !songMode(), done, this);
    } catch (const std::exception& e) {
        tavrixConsoleLog(QStringLiteral("TAVRIX SETUP: cabinet: ") + QString::fromUtf8(e.what()));
        done(false);
    }
}

void LiveSetupScreen::refreshLibraryIrs(std::function<void()> then) {
    QPointer<LiveSetupScreen> self(this);
    // Shared, because both callbacks need the one function and only one of them gets to use it.
    // `then` also runs after a failed listing, with the earlier libraryIrs_ still in place.
    auto finish = std::make_shared<std::function<void()>>(std::move(then));
    services_.usableIrs(
        [self, finish](std::vector<LibraryIrEntry> irs) {
            if (!self) return;
            self->libraryIrs_ = std::move(irs);
            self->refresh();
            if (*finish) (*finish)();
        },
        [self, finish](const QString&) {
            if (self && *finish) (*finish)();
        });
}

void LiveSetupScreen::openCabinetIrPicker() {
    QPointer<LiveSetupScreen> self(this);
    // The list is read anew first, so that the picker offers the library as it is now, or the last
    // known list if that fails.
    refreshLibraryIrs([self] {
        if (!self) return;
        self->services_.cabinetIrPicker(self, self->cabinetIrId_, self->libraryIrs_,
                                        [self](std::optional<QString> id) {
                                            if (self && id) self->selectCabinetIr(*id);
                                        });
    });
}

void LiveSetupScreen::calibrateInput() {
    // One run at a time; `done` clears the flag after a result, no result or an exception.
    if (calibrating_) return;
    calibrating_ = true;
    refresh();
    QPointer<LiveSetupScreen> self(this);
    auto done = [self](TavrixInputCalibration::Result result) {
        if (!self) return;
        self->calibrating_ = false;
        self->refresh();
        if (!result) {
            self->showMessage(QStringLiteral("Nenhum sinal: toque forte durante a calibração e confira o cabo/interface."));
            return;
        }
        const auto [peak, trim] = *result;
        // QString::number() writes a minus but no plus, so the plus is added by hand: 2.5 reads
        // "+2.5" and -3 reads "-3.0".
        self->showMessage(QStringLiteral("Entrada calibrada: pico da sua guitarra ") + QString::number(peak, 'f', 1) +
                          QStringLiteral(" dBFS, ajuste ") + (trim >= 0 ? QStringLiteral("+") : QString()) +
                          QString::number(trim, 'f', 1) + QStringLiteral(" dB."));
    };
    try {
        TavrixInputCalibration(services_.preferences, services_.calibrationDelay).calibrate(bridge_, done);
    } catch (const std::exception& e) {
        tavrixConsoleLog(QStringLiteral("TAVRIX SETUP: calibracao: ") + QString::fromUtf8(e.what()));
        done(std::nullopt);
    }
}

void LiveSetupScreen::openEffectMatch() {
    // The host edits this screen's record directly through a plain pointer, so the record has to
    // stay alive while the page is open. The bridge is shared, and the host's own copy keeps it
    // alive.
    TavrixPresetValues* values = &values_;
    std::shared_ptr<TavrixEngineBridge> bridge = bridge_;
    auto host = std::make_shared<LiveSetupEffectHost>([values]() -> TavrixPresetValues& { return *values; },
                                                      [bridge]() -> TavrixEngineBridge& { return *bridge; });
    QPointer<LiveSetupScreen> self(this);
    container_.read(appRouterProvider)
        ->push(this, QStringLiteral("/effect-match"), EffectMatchPageRequest{bridge_, cabinetIrManager_, host},
               [self](const std::any&) {
                   // The page may have changed the record through the host, so the screen is
                   // brought up to date on return.
                   if (self) self->refresh();
               });
}

}  // namespace tavrix
