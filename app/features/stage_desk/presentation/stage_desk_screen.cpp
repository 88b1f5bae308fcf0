/*
 * Builds the stage routing page: loads the saved setup for the current audio output, draws it as a
 * column of cards, and sends edits to the engine bridge. The constructor shows a busy bar and
 * defers load(), which fills the state and calls rebuild(). Edits change config_ and go through
 * apply(), which updates the engine at once, delays the save, and then redraws either the whole
 * page or just the problem list. Choosing an audio mode is separate: the pickers change fields
 * that take effect when applyBackend() restarts the audio. info_ is empty when there is no running
 * audio, and much of the page depends on it.
 */
#include "features/stage_desk/presentation/stage_desk_screen.h"

#include "core/prefs/preference_store.h"
#include "core/shell/tavrix_page_stack.h"
#include "core/timing/tavrix_timers.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_title_bar.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/stage_desk/infrastructure/tavrix_stage_desk_store.h"
#include "features/stage_desk/presentation/stage_desk_screen_parts.h"
#include "features/stage_desk/presentation/stage_desk_widgets.h"
#include "l10n/tavrix_count_text.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

namespace tavrix {

namespace {

// Counted from the last edit, since apply() cancels the previous wait. Edits at 0, 400 and 700 ms
// lead to one save at 1300 ms.
constexpr int kSaveDelayMs = 600;
// 80 ms gives at most 12.5 meter readings a second.
constexpr int kMeterPeriodMs = 80;
constexpr int kRestartWaitMs = 300;

}  // namespace

using namespace stage_desk_parts;

// Fills in real timers, clock and delay wherever the caller left a seam empty, so a caller can
// supply its own and control time. The widgets made here are the permanent frame; the cards inside
// the scroll column are replaced on every rebuild().
StageDeskScreen::StageDeskScreen(ProviderContainer& container, StageDeskSeams seams, QWidget* parent)
    : QWidget(parent),
      container_(container),
      seams_(std::move(seams)),
      devices_(container.read(preferenceStoreProvider)) {
    if (!seams_.timers) seams_.timers = std::make_shared<EventLoopTimers>();
    if (!seams_.clock) seams_.clock = tavrixSteadyClockMs();
    if (!seams_.delay) {
        seams_.delay = [](int ms, QObject* context, std::function<void()> fire) {
            // The context object matters: Qt drops the shot if it is destroyed first. apply() and
            // the destructor cancel a pending save by deleting its token, so a replacement delay
            // has to honour that as well.
            QTimer::singleShot(ms, context, std::move(fire));
        };
    }
    bridgeWatch_ = container_.watch(tavrixEngineBridgeProvider);

    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    back_ = tavrixTitleBar(this, outer,
                           {.kind = TavrixTitleBarKind::surface, .barName = QStringLiteral("stageDeskTitleBar"),
                            .title = QStringLiteral("TAVRIX STAGE DESK"), .titleName = QStringLiteral("stageDeskTitle")})
                .back;
    connect(back_, &QToolButton::clicked, this, [this] { tavrixPopPage(this); });

    loadingView_ = new QWidget(this);
    auto* loadingLayout = new QVBoxLayout(loadingView_);
    auto* progress = new QProgressBar(loadingView_);
    // An equal minimum and maximum of 0 makes Qt show a busy indicator instead of a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(240);
    progress->setAccessibleName(QStringLiteral("Carregando"));
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    outer->addWidget(loadingView_, 1);

    const TavrixScrollPage body = tavrixCentredScrollPage(this, QStringLiteral("stageDeskScroll"), 860, 14);
    scroll_ = body.scroll;
    column_ = body.content;
    columnLayout_ = body.column;
    scroll_->hide();
    outer->addWidget(scroll_, 1);

    // Runs from the event loop, after the constructor has returned, so the loading view is in
    // place first. Using this as context drops the call if the screen is destroyed before then.
    QTimer::singleShot(0, this, [this] { load(); });
}

// A live token means an edit is still waiting to be saved. The token goes first so that the
// delayed callback cannot run, then the save happens immediately. With no token there is nothing
// left to write.
StageDeskScreen::~StageDeskScreen() {
    if (saveToken_) {
        delete saveToken_.data();
        saveNow();
    }
}

std::shared_ptr<TavrixEngineBridge> StageDeskScreen::engine() const { return container_.read(tavrixEngineBridgeProvider); }

// Reads the audio choice, the device info and the stored routing, then draws the page. Without a
// device the routing starts from defaults and rebuild() shows just the notice that audio is
// stopped.
void StageDeskScreen::load() {
    const auto bridge = engine();
    const TavrixAudioBackendChoice saved = devices_.audioBackend();
    backend_ = saved.backend;
    // Kept apart from backend_, which follows the picker before anything is applied. deviceCard()
    // needs the mode that was last applied to decide on its fallback warning.
    startedBackend_ = saved.backend;
    asioBuffer_ = saved.buffer;
    asioDriver_ = saved.driver;
    asioDrivers_ = TavrixEngineBridge::asioCompiled(bridge->library())
                       ? TavrixEngineBridge::listAsioDrivers(bridge->library())
                       : QStringList();
    // With no saved driver the first listed one is preselected, so the ASIO row can match by name.
    if (asioDriver_.isEmpty() && !asioDrivers_.isEmpty()) asioDriver_ = asioDrivers_.first();

    info_ = bridge->stageInfo();
    StageDeskConfig config;
    if (info_) {
        // Routing is stored per output name, so each interface gets its own setup back. An output
        // with nothing stored starts from a default config.
        config = TavrixStageDeskStore::load(*container_.read(preferenceStoreProvider), info_->outputName)
                     .value_or(StageDeskConfig{});
    }
    // An empty output list is seeded with the first layout offered for the channel count. If no
    // layout fits, the list stays empty.
    if (config.outputs.empty()) {
        const auto layouts = StageLayout::forChannels(info_ ? info_->outputChannels : 0);
        if (!layouts.empty()) config.outputs = layouts.front().build();
    }
    config_ = std::move(config);
    loading_ = false;
    meters_.reset(info_ ? info_->outputChannels : 0);
    rebuild();
    // The flag keeps a repeated load() from adding a second repeating timer.
    if (!meterTimerStarted_) {
        meterTimerStarted_ = true;
        seams_.timers->every(kMeterPeriodMs, this, [this] { tickMeters(); });
    }
}

// Every routing edit ends here, after config_ has been changed. Refresh::all is for edits that add
// or remove cards; the lighter path leaves the controls alive, so a slider being dragged is not
// replaced under the pointer.
void StageDeskScreen::apply(Refresh refresh) {
    engine()->setStageConfig(stageBlockForBridge(config_));
    // Deleting the old token cancels its pending save, which restarts the wait. Deleting null is
    // harmless when no save is pending.
    delete saveToken_.data();
    saveToken_ = new QObject(this);
    seams_.delay(kSaveDelayMs, saveToken_, [this] {
        // The token is the context of the running callback, so it is released later rather than
        // deleted here. Clearing the pointer tells the destructor that no save is outstanding.
        saveToken_->deleteLater();
        saveToken_ = nullptr;
        saveNow();
    });
    if (refresh == Refresh::all) {
        scheduleRebuild();
    } else {
        refreshProblems();
    }
}

void StageDeskScreen::saveNow() {
    // The output name is the storage key, so without a device there is nowhere to save.
    if (!info_) return;
    TavrixStageDeskStore::save(*container_.read(preferenceStoreProvider), info_->outputName, config_);
}

void StageDeskScreen::scheduleRebuild() {
    // Later, from the event loop: the control that asked may not be deleted inside its own signal.
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        rebuildQueued_ = false;
        rebuild();
    });
}

// Conflicts are judged against the channel counts of the current device, so the list is empty when
// there is no device or the desk is switched off.
QStringList StageDeskScreen::problems() const {
    if (!info_ || !config_.enabled) return {};
    return config_.problemsFor(info_->inputChannels, info_->outputChannels);
}

// Throws away all cards and draws them again from the current fields, so no card has to keep
// itself in step. It may be called from a click handler because the old widgets are released with
// deleteLater().
void StageDeskScreen::rebuild() {
    ++rebuilds_;
    loadingView_->setVisible(loading_);
    scroll_->setVisible(!loading_);
    // Read before the column is emptied, since the bar's range shrinks with its content.
    const int scrolled = scroll_->verticalScrollBar()->value();
    // Direct children are enough because nested widgets go with their parents. Hiding them at once
    // keeps the old cards from showing alongside the new ones until the deletion happens.
    for (QWidget* old : column_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    while (QLayoutItem* item = columnLayout_->takeAt(0)) delete item;  // the widgets go with deleteLater
    // These point into the cards just discarded. Cleared, they make refreshProblems() and setBpm()
    // skip widgets that are about to be deleted.
    problemsBox_ = nullptr;
    tempoLabel_ = nullptr;
    tempoSlider_ = nullptr;
    if (loading_) return;
    // Everything past this check may dereference info_; deviceCard() and the switch handler in
    // stageSwitchCard() rely on it.
    if (!info_) {
        auto* card = new StageCard(QStringLiteral("1. AUDIO DEVICE"), QColor(), column_);
        card->body()->addWidget(
            stageNote(QStringLiteral("Áudio parado. Abra a tela LIVE com a interface ligada e volte aqui."), card));
        columnLayout_->addWidget(card);
        columnLayout_->addStretch(1);
        return;
    }
    columnLayout_->addWidget(deviceCard());
    columnLayout_->addWidget(stageSwitchCard());
    if (config_.enabled) {
        columnLayout_->addWidget(layoutCard());
        for (int k = 0; k < static_cast<int>(config_.outputs.size()); ++k) columnLayout_->addWidget(outputCard(k));
        // Adding an output needs both room under the limit and at least one unused channel.
        if (static_cast<int>(config_.outputs.size()) < StageDeskConfig::kMaxSentOutputs && freeChannel()) {
            columnLayout_->addWidget(addOutputButton(), 0, Qt::AlignLeft);
        }
        columnLayout_->addWidget(returnCard());
        columnLayout_->addWidget(clickCard());
        columnLayout_->addWidget(sumCard());
    }
    columnLayout_->addWidget(diagnosticsCard());
    columnLayout_->addWidget(stageSafeCard());
    // Restored from the event loop, once the new cards have had a chance to be laid out; set now,
    // the value could be clamped to an outdated range.
    QTimer::singleShot(0, scroll_, [bar = scroll_->verticalScrollBar(), scrolled] { bar->setValue(scrolled); });
}

// Replaces just the lines inside the problem box, leaving the other cards alone. The box must have
// a QVBoxLayout, because the cast is unchecked.
void StageDeskScreen::refreshProblems() {
    if (!problemsBox_) return;
    auto* layout = static_cast<QVBoxLayout*>(problemsBox_->layout());
    for (QWidget* old : problemsBox_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    if (!config_.enabled) return;
    const QStringList list = problems();
    if (list.isEmpty()) {
        layout->addWidget(stageNote(QStringLiteral("Configuração cabe nesta interface. Sem conflitos."), problemsBox_));
    }
    for (const QString& text : list) layout->addWidget(stageWarn(text, problemsBox_));
}

// Returns the lowest zero-based channel that no output covers. With outputs at channel 0 (width 2)
// and channel 3 (width 1) on a 4-channel device, 0, 1 and 3 are used and the result is 2. Without
// a device there are no channels, so the result is empty.
std::optional<int> StageDeskScreen::freeChannel() const {
    std::set<long long> used;
    for (const auto& o : config_.outputs) {
        // Counting in long long keeps ch + n from overflowing an int when a stored channel number
        // is very large.
        for (long long c = o.ch; c <= static_cast<long long>(o.ch) + o.n - 1; ++c) used.insert(c);
    }
    const int channels = info_ ? info_->outputChannels : 0;
    for (int c = 0; c < channels; ++c) {
        if (!used.count(c)) return c;
    }
    return std::nullopt;
}

// Limits the tempo to 30 to 300 and updates the existing controls directly, so both the tapped
// tempo and any other caller end up with matching label, slider and config.
void StageDeskScreen::setBpm(double bpm) {
    config_.bpm = std::clamp(bpm, 30.0, 300.0);
    if (tempoLabel_) tempoLabel_->setText(stageTempoText(config_.bpm));
    if (tempoSlider_) {
        // Without the blocker, moving the slider here would signal a change of its own. The slider
        // holds whole numbers, so 127.7 is shown as 128 while config_ keeps the decimal.
        const QSignalBlocker block(tempoSlider_);
        tempoSlider_->setValue(static_cast<int>(std::lround(config_.bpm)));
    }
    apply(Refresh::values);
}

void StageDeskScreen::tap() {
    // Nothing changes until the tap helper yields an interval. An interval of 470 ms gives 60000 /
    // 470 = 127.66, rounded to one decimal as 127.7.
    if (const auto interval = tapTempo_.tap(seams_.clock())) {
        setBpm(std::round(60000.0 / *interval * 10.0) / 10.0);
    }
}

// Skips the engine reads while the page is hidden or has no device, and signals listeners only
// when the meter state reports a change.
void StageDeskScreen::tickMeters() {
    if (!isVisible() || !info_) return;
    const auto bridge = engine();
    StageMeterReading reading;
    auto [clips, levels] = bridge->readStageMeters();
    reading.clips = std::move(clips);
    reading.levels = std::move(levels);
    reading.returnPeak = bridge->stageReturnPeak();
    reading.beatCount = bridge->stageClickBeatCount();
    reading.beatInBar = bridge->stageClickBeatInBar();
    if (meters_.tick(reading)) emit metersChanged();
}

// Restarts audio with the picked mode in two stages: the stop and start happen now, and the
// outcome is judged after a short wait. restarting_ blocks a second run in between, and the first
// rebuild() shows the button disabled.
void StageDeskScreen::applyBackend() {
    if (restarting_) return;
    restarting_ = true;
    backendError_.reset();
    rebuild();
    // Saved before the restart, so the choice is kept even if audio fails to start.
    devices_.saveAudioBackend(backend_, asioBuffer_, asioDriver_);
    startedBackend_ = backend_;
    const auto bridge = engine();
    // The bridge takes two flags: backend 1 sets the first (ASIO), backend 2 the last (the fast
    // mode), and backend 0 leaves both false.
    bridge->setAudioBackend(backend_ == 1, asioBuffer_, asioDriver_, backend_ == 2);
    bridge->stopAudio();
    const bool started = bridge->startAudio();
    auto* token = new QObject(this);
    seams_.delay(kRestartWaitMs, token, [this, token, started] {
        token->deleteLater();
        info_ = engine()->stageInfo();
        // A failed start takes priority. Next comes audio that did start but not in ASIO although
        // ASIO was asked for. A fast mode that fell back is not an error here; deviceCard() warns
        // about it.
        if (!started) {
            backendError_ = QStringLiteral("O áudio não reiniciou. Verifique a interface e o log de diagnóstico.");
        } else if (backend_ == 1 && (!info_ || info_->mode != QStringLiteral("ASIO"))) {
            backendError_ = QStringLiteral("O ASIO não abriu com \"") + asioDriver_ +
                            QStringLiteral("\"; a TAVRIX continua no WASAPI. Confira se a interface está ligada e se "
                                           "nenhum outro programa está usando o ASIO dela.");
        } else {
            backendError_.reset();
        }
        restarting_ = false;
        // The restarted device may have a different channel count, so the meters are sized again
        // before the redraw.
        meters_.reset(info_ ? info_->outputChannels : 0);
        rebuild();
    });
}

// Shows the device and the audio mode controls. The pickers change only the pending fields and
// redraw; the engine keeps its current mode until the restart button is pressed.
QWidget* StageDeskScreen::deviceCard() {
    auto* card = new StageCard(QStringLiteral("1. AUDIO DEVICE"), QColor(), column_);
    QVBoxLayout* body = card->body();
    const TavrixStageInfo& info = *info_;
    body->addWidget(stageKeyValue(QStringLiteral("Saída"),
                                  info.outputName + kDot + tavrixCountText(info.outputChannels, QStringLiteral("canal"), QStringLiteral("canais")),
                                  card));
    body->addWidget(stageKeyValue(QStringLiteral("Entrada"),
                                  info.inputName + kDot + tavrixCountText(info.inputChannels, QStringLiteral("canal"), QStringLiteral("canais")),
                                  card));
    body->addWidget(stageKeyValue(QStringLiteral("Driver"), stageDriverText(info), card));

    // The back-end section.
    const auto bridge = engine();
    const bool asioAvailable = TavrixEngineBridge::asioCompiled(bridge->library());
    const std::optional<TavrixAsioInfo> asio = asioAvailable ? bridge->asioInfo() : std::nullopt;
    std::vector<std::pair<QString, int>> modes{{QStringLiteral("Estável (recomendado)"), 0},
                                               {QStringLiteral("Rápido (menor latência)"), 1}};
    // The number in each modes entry is an index into this table, not a backend id. With drivers A
    // and B the rows are {0}, {2}, {1, A}, {1, B}, so picking index 3 means backend 1 with driver
    // B. Both lists must grow in the same order.
    std::vector<std::pair<int, QString>> modeValues{{0, QString()}, {2, QString()}};
    if (asioAvailable) {
        for (const QString& driver : asioDrivers_) {
            modes.push_back({QStringLiteral("ASIO: ") + driver, static_cast<int>(modeValues.size())});
            modeValues.push_back({1, driver});
        }
    }
    // Row 0 is shown when nothing matches. For ASIO the driver name has to match too, since
    // several rows share backend 1.
    int selected = 0;
    for (size_t i = 0; i < modeValues.size(); ++i) {
        if (modeValues[i].first == backend_ && (backend_ != 1 || modeValues[i].second == asioDriver_)) {
            selected = static_cast<int>(i);
            break;
        }
    }
    auto* controls = flowRow();
    controls->addWidget(stageChoice(QStringLiteral("Modo de áudio"), modes, selected,
                                    [this, modeValues](int index) {
                                        backend_ = modeValues[static_cast<size_t>(index)].first;
                                        // Other modes leave the driver name alone, so the last
                                        // ASIO driver is remembered while another mode is
                                        // selected.
                                        if (backend_ == 1) asioDriver_ = modeValues[static_cast<size_t>(index)].second;
                                        scheduleRebuild();
                                    },
                                    card));
    if (backend_ == 1) {
        std::vector<std::pair<QString, int>> buffers{{QStringLiteral("Preferido do driver"), 0}};
        const auto choices = stageBufferChoices(asio);
        for (int n : choices) {
            buffers.push_back({QString::number(n) + QStringLiteral(" amostras (") + stageMsText(n, info.sampleRate) +
                                   QStringLiteral(" ms)"),
                               n});
        }
        // A stored size the driver does not offer is shown as 0, the driver's preferred size.
        const int shown = std::find(choices.begin(), choices.end(), asioBuffer_) != choices.end() ? asioBuffer_ : 0;
        controls->addWidget(stageChoice(QStringLiteral("Buffer ASIO"), buffers, shown,
                                        [this](int n) {
                                            asioBuffer_ = n;
                                            scheduleRebuild();
                                        },
                                        card));
    }
    QPushButton* restart = button(restarting_ ? QStringLiteral("Reiniciando...") : QStringLiteral("Aplicar e reiniciar o áudio"),
                                  themeColours().primary, card);
    restart->setEnabled(!restarting_);
    connect(restart, &QPushButton::clicked, this, [this] { applyBackend(); });
    controls->addWidget(restart, 0, Qt::AlignBottom);
    if (asio) {
        QPushButton* panel = button(QStringLiteral("Painel do driver"), themeColours().secondary, card);
        connect(panel, &QPushButton::clicked, this, [this] { engine()->openAsioPanel(); });
        controls->addWidget(panel, 0, Qt::AlignBottom);
    }
    controls->addStretch(1);
    body->addLayout(controls);

    if (asioAvailable && asioDrivers_.isEmpty()) {
        body->addWidget(stageNote(QStringLiteral("Nenhum driver ASIO instalado neste computador."), card));
    }
    // Compares the mode last applied with the one actually running, so merely selecting the fast
    // mode in the picker does not raise this warning.
    if (startedBackend_ == 2 && info.mode == QStringLiteral("COMPARTILHADO")) {
        body->addWidget(stageWarn(QStringLiteral("Este computador não acompanhou o modo Rápido, então a TAVRIX voltou ao "
                                                 "Estável para o som não picotar. Deixe em Estável (recomendado)."),
                                  card));
    }
    body->addWidget(stageNote(QStringLiteral("Estável: funciona em qualquer computador. Rápido: menos latência, para "
                                             "computadores fortes; se picotar ou embolar, volte para Estável."),
                              card));
    if (asio) {
        const int rate = info.sampleRate;
        // Latencies are added as sample counts and converted once. For example, 128 + 192 = 320
        // samples, about 6.67 ms at 48000 Hz, with no error from adding rounded parts.
        const double sum = (asio->inputLatency + asio->outputLatency);
        body->addWidget(stageKeyValue(
            QStringLiteral("ASIO ativo"),
            asio->driver + QStringLiteral("  ·  buffer ") + QString::number(asio->buffer) + QStringLiteral(" (") +
                stageMsText(asio->buffer, rate) + QStringLiteral(" ms)  ·  latência informada pelo driver: entrada ") +
                stageMsText(asio->inputLatency, rate) + QStringLiteral(" ms + saída ") +
                stageMsText(asio->outputLatency, rate) + QStringLiteral(" ms = ") + stageMsText(sum, rate) +
                QStringLiteral(" ms (sem os conversores da interface)"),
            card));
    }
    if (backendError_) body->addWidget(stageWarn(*backendError_, card));
    if (backend_ == 1) {
        body->addWidget(
            stageNote(QStringLiteral("Buffer menor = menos latência e mais uso do processador. Se estalar, suba um passo."),
                      card));
    }
    if (info.mode != QStringLiteral("ASIO") && info.driverForcedPeriodMs > 0) {
        const double ms = info.driverForcedPeriodMs;
        body->addWidget(stageWarn(
            QStringLiteral("O driver desta interface só entrega áudio a cada ~") + QString::number(ms, 'f', 1) +
                QStringLiteral(" ms no modo do Windows (~") + QString::number(std::lround(ms * info.sampleRate / 1000.0)) +
                QStringLiteral(" amostras), por isso a latência não desce mais. Ajustar o \"buffer size\" no painel do "
                               "driver pode ajudar; se não mudar, é limite do driver: use o ASIO da interface (acima)."),
            card));
    }
    body->addWidget(stageNote(QStringLiteral("Para trocar de interface: Ajustes > Áudio (Windows) e reiniciar o app. Cada "
                                             "interface guarda o seu próprio roteamento."),
                              card));
    return card;
}

// Draws the main on/off switch. Turning it off keeps the outputs in config_, so turning it on
// again brings back the same routing.
QWidget* StageDeskScreen::stageSwitchCard() {
    auto* card = new StageCard(QStringLiteral("STAGE DESK"), themeColours().primary, column_);
    const bool on = config_.enabled;
    card->body()->addWidget(switchWithSubtitle(
        on ? QStringLiteral("LIGADO: roteamento de palco") : QStringLiteral("DESLIGADO: saída normal"),
        on ? QStringLiteral("As saídas seguem a configuração abaixo.")
           : QStringLiteral("L na saída 1, R na saída 2, exatamente como antes do Stage Desk."),
        on, themeColours().primary,
        [this](bool enabled) {
            // Switching on with no outputs would leave nothing to route, so the first layout for
            // this device is filled in when there is one.
            if (enabled && config_.outputs.empty()) {
                const auto layouts = StageLayout::forChannels(info_->outputChannels);
                if (!layouts.empty()) config_.outputs = layouts.front().build();
            }
            config_.enabled = enabled;
            // The routing cards exist only while the desk is enabled, so the whole page has to be
            // redrawn.
            apply(Refresh::all);
        },
        card));
    return card;
}

}  // namespace tavrix
