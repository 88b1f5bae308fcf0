// The Stage Desk page offscreen over the recording engine, with a clock the test moves by hand.
#include "features/stage_desk/presentation/stage_desk_screen.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_control_styles.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/settings/infrastructure/tavrix_audio_device_manager.h"
#include "features/stage_desk/infrastructure/tavrix_stage_desk_store.h"
#include "features/stage_desk/presentation/stage_desk_widgets.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"
#include "support/recording_engine_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

namespace tavrix {
namespace {

using testing::spinEventLoop;
using ::testing::ElementsAre;

// One-shot delays on the same hand-moved clock as the periodic timers.
struct FakeDelays {
    // One queued one-shot: the time it is due on FakeTimers' clock, the object it belongs to, and
    // what to run. The QPointer turns null when that object is destroyed, which is how a delay
    // dies with its owner.
    struct Pending {
        long long due;
        QPointer<QObject> context;
        std::function<void()> fire;
    };
    // Moves the shared clock forward by ms, stopping at the due time of each delay that falls
    // inside the span. With timers.now at 400 and a delay due at 1000, advance(599) ends at 999
    // and leaves it waiting; a further advance(1) reaches 1000 and runs it, because the bound is
    // inclusive.
    void advance(testing::FakeTimers& timers, int ms) {
        const long long end = timers.now + ms;
        for (;;) {
            Pending* next = nullptr;
            for (auto& p : pending) {
                // An entry is skipped when its context has died or its callback has been spent.
                // The strict comparison keeps the first of two equal due times, so delays due
                // together run in the order they were queued. A callback that queues another delay
                // inside the span has it picked up on a later turn of the outer loop.
                if (p.context && p.fire && p.due <= end && (!next || p.due < next->due)) next = &p;
            }
            if (!next) break;
            timers.advance(static_cast<int>(next->due - timers.now));
            // The callback is moved out and the entry marked spent before the call, because fire
            // may queue a new delay and the push_back can move the vector's storage, leaving next
            // dangling.
            auto fire = std::move(next->fire);
            next->fire = nullptr;
            fire();
        }
        // The periodic timers still have to cover the stretch after the last delay, or the whole
        // span when nothing was due.
        timers.advance(static_cast<int>(end - timers.now));
    }
    // Spent and orphaned entries stay in the vector and are passed over by the search, so nothing
    // is erased while advance walks it.
    std::vector<Pending> pending;
};

// Fixture that runs the real page, store and bridge code against the recording engine library,
// with time replaced by FakeTimers and FakeDelays. A test describes the hardware with interface(),
// may store a configuration with saveConfig(), then calls open(). After that it drives the widgets
// and reads back the page's config, the recorded engine calls and the stored text.
class StageDeskScreenTest : public ::testing::Test {
protected:
    // The recorder is cleared first so that call counts start at zero for this test. The overrides
    // have to be in the container before open() builds the page from it. Clock, periodic timers
    // and delays share timers->now, so a tap time, a meter step and a save delay can be placed on
    // one time line.
    void SetUp() override {
        recorder.reset();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        timers = std::make_shared<testing::FakeTimers>();
        seams.timers = timers;
        seams.clock = [this] { return static_cast<qint64>(timers->now); };
        // Stores the absolute due time, not the length, so a delay queued at 400 for 600 ms is due
        // at 1000 however the test splits its advances.
        seams.delay = [this](int ms, QObject* context, std::function<void()> fire) {
            delays.pending.push_back({timers->now + ms, QPointer<QObject>(context), std::move(fire)});
        };
    }
    // The page goes first because it was built on a reference to the container. The event loop
    // then runs deferred deletions and posted events while the container still exists, and the
    // store is flushed before the temporary folder is removed with the fixture.
    void TearDown() override {
        page.reset();
        spinEventLoop();
        container.reset();
        store->flush();
    }
    // Describes a running interface to the page as one tab-separated line: output device, output
    // count, input device, input count, mode, sample rate, period and a last field of 0. Call it
    // before open(). A test that leaves it out gets the page as it looks with the audio stopped.
    // The meter count follows the outputs, so the two figures agree.
    void interface(int outputs, int inputs = 2, const char* mode = "COMPARTILHADO") {
        info = std::string(kDevice) + "\t" + std::to_string(outputs) + "\tLine In\t" + std::to_string(inputs) + "\t" +
               mode + "\t48000\t256\t0";
        recorder.setText(testing::kTextStageInfo, info.c_str());
        recorder.setMeterCount(outputs);
    }
    // Builds and shows the page, then lets its posted work run. The assignment creates the new
    // page before it destroys an old one, so tests that open twice reset page first and do not
    // have two pages alive on the same store.
    void open(QSize size = {1440, 900}) {
        page = std::make_unique<StageDeskScreen>(*container, seams);
        page->resize(size);
        page->show();
        spinEventLoop();
    }
    // Moves the hand clock, then runs the event loop so that whatever the timers posted, such as a
    // rebuild, has happened before the next check.
    void advance(int ms) {
        delays.advance(*timers, ms);
        spinEventLoop();
    }
    // The configurations sent to the engine since SetUp, oldest first; the tests count these to
    // prove that one edit makes one send.
    std::vector<std::string> sent() const { return recorder.callsStartingWith("stage_config"); }
    // Finds a visible button by its accessible name, the same name a screen reader gets. An edit
    // can rebuild the page, so look a button up again after the event loop has run instead of
    // keeping the pointer.
    QAbstractButton* buttonNamed(const QString& name) const {
        for (auto* b : page->findChildren<QAbstractButton*>()) {
            if (b->accessibleName() == name && b->isVisible()) return b;
        }
        return nullptr;
    }
    // With several outputs on the page the same name occurs once per output, and nth picks among
    // them from 0. The decrement sits last in the condition, so hidden boxes and boxes of another
    // name do not use up a count.
    QComboBox* choiceNamed(const QString& name, int nth = 0) const {
        for (auto* b : page->findChildren<QComboBox*>()) {
            if (b->accessibleName() == name && b->isVisible() && nth-- == 0) return b;
        }
        return nullptr;
    }
    QSlider* sliderNamed(const QString& name, int nth = 0) const {
        for (auto* s : page->findChildren<QSlider*>()) {
            if (s->accessibleName() == name && s->isVisible() && nth-- == 0) return s;
        }
        return nullptr;
    }
    // Matches the whole label text, not a part of it. A label scrolled out of view still counts as
    // visible in Qt; one that is hidden, or sits in a hidden parent, does not.
    bool showsText(const QString& text) const {
        for (auto* l : page->findChildren<QLabel*>()) {
            if (l->text() == text && l->isVisible()) return true;
        }
        return false;
    }
    // Reads the raw text under the device's own key, past TavrixStageDeskStore, so a test can tell
    // "nothing stored" from "stored with default values".
    std::optional<QString> stored() const {
        return store->getString(QStringLiteral("tavrix_stage_desk_v1::") + QString::fromUtf8(kDevice));
    }
    static QStringList items(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }
    // Writes a configuration as an earlier visit would have left it. It has to run before open(),
    // since the tests expect the page to show it from the start.
    void saveConfig(const StageDeskConfig& c) { TavrixStageDeskStore::save(*store, QString::fromUtf8(kDevice), c); }

    // The slash, parentheses, spaces and accented letters are there on purpose: the name becomes
    // part of a preference key and of a label, and has to come through both unchanged. It is
    // UTF-8, hence fromUtf8 wherever it turns into a QString.
    static constexpr const char* kDevice = "Stage/Box (USB) Ação";
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<testing::FakeTimers> timers;
    FakeDelays delays;
    StageDeskSeams seams;
    std::string info;
    // Declared last so that it is destroyed first, ahead of the seams, delays and container it
    // works with, even if TearDown did not get to reset it.
    std::unique_ptr<StageDeskScreen> page;
};

TEST_F(StageDeskScreenTest, WithoutAudioOnlyTheStoppedCardShows) {
    // interface() is not called, so the engine has no interface text to give and the page has to
    // take the audio as stopped.
    open();
    EXPECT_FALSE(page->loading());
    EXPECT_TRUE(showsText(QStringLiteral("TAVRIX STAGE DESK")));
    EXPECT_TRUE(showsText(QStringLiteral("1. AUDIO DEVICE")));
    EXPECT_TRUE(showsText(QStringLiteral("Áudio parado. Abra a tela LIVE com a interface ligada e volte aqui.")));
    EXPECT_FALSE(showsText(QStringLiteral("STAGE DESK")));
    // 800 ms is ten of the 80 ms steps used by the meter tests. With no device there must be no
    // meter read in that time, and no configuration sent either.
    advance(800);
    EXPECT_TRUE(recorder.callsStartingWith("stage_meters").empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(StageDeskScreenTest, LoadShowsTheDeviceAndSendsNothingUntilTheFirstEdit) {
    interface(8);
    open();
    EXPECT_TRUE(showsText(QString::fromUtf8(kDevice) + QStringLiteral("  ·  8 canais")));
    // The period in milliseconds is derived from the two figures of the sheet: 256 / 48000 = 5.33
    // ms, shown with one decimal.
    EXPECT_TRUE(showsText(QStringLiteral("WASAPI compartilhado  ·  48000 Hz  ·  período 256 amostras (5.3 ms)")));
    EXPECT_NE(buttonNamed(QStringLiteral("DESLIGADO: saída normal")), nullptr);
    for (int c = 1; c <= 8; ++c) {
        SCOPED_TRACE(c);
        bool found = false;
        for (auto* m : page->findChildren<StageMeterRow*>()) found |= m->accessibleName() == QStringLiteral("Canal %1").arg(c);
        EXPECT_TRUE(found);
    }
    // Off with no stored outputs: the default layout is filled in memory only.
    ASSERT_EQ(page->config().outputs.size(), 1u);
    EXPECT_EQ(page->config().outputs[0].n, 2);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(stored().has_value());
    EXPECT_TRUE(showsText(QStringLiteral("saída normal (1 = L, 2 = R)")));
    // While the desk is off there is nothing to go back from, so the button is on the page but
    // disabled.
    EXPECT_FALSE(buttonNamed(QStringLiteral("Voltar à saída normal agora"))->isEnabled());
}

// Sending and storing run on different schedules: the engine hears an edit at once, while the
// preference is written after 600 ms without a further edit. The clicks fall at 0, 200 and 400, so
// the write is due at 1000.
TEST_F(StageDeskScreenTest, EditsAreSentAtOnceAndStoredOnce600MsAfterTheLast) {
    interface(4);
    open();
    buttonNamed(QStringLiteral("DESLIGADO: saída normal"))->click();
    spinEventLoop();
    EXPECT_EQ(sent().size(), 1u);
    advance(200);
    buttonNamed(QStringLiteral("Mais 1 BPM"))->click();
    advance(200);
    buttonNamed(QStringLiteral("Mais 1 BPM"))->click();
    EXPECT_EQ(sent().size(), 3u);
    // This stops at 999. A write timed from the first click would have come at 600, and one timed
    // from the second at 800, so an empty store here shows that later edits push the write back.
    advance(599);
    EXPECT_FALSE(stored().has_value());
    advance(1);
    ASSERT_TRUE(stored().has_value());
    const auto back = TavrixStageDeskStore::load(*store, QString::fromUtf8(kDevice));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->enabled);
    // The tempo starts at 120 and the two clicks add one each.
    EXPECT_EQ(back->bpm, 122);
    // Switched on with no outputs on 4 channels: the first layout, "PA estéreo (1-2)".
    ASSERT_EQ(back->outputs.size(), 1u);
    EXPECT_EQ(back->outputs[0].n, 2);
    EXPECT_EQ(back->outputs[0].mode, StageMode::stereo);
    // Loading the stored text and writing it out again gives the same text, so the round trip
    // through the store neither loses nor reorders a field.
    EXPECT_EQ(*stored(), QString::fromStdString(back->toJson().dump()));
}

// The pending write must not be lost when the page goes away inside the 600 ms. The edit is 100 ms
// old when the page is destroyed, and the destructor path has to write it there and then.
TEST_F(StageDeskScreenTest, ClosingSoonAfterAnEditStoresItAtOnce) {
    interface(4);
    open();
    buttonNamed(QStringLiteral("DESLIGADO: saída normal"))->click();
    advance(100);
    EXPECT_FALSE(stored().has_value());
    EXPECT_TRUE(page->savePending());
    const auto sentBefore = sent().size();
    page.reset();
    store->flush();
    ASSERT_TRUE(stored().has_value());
    EXPECT_NE(stored()->indexOf(QStringLiteral("\"enabled\":true")), -1);
    EXPECT_EQ(sent().size(), sentBefore);  // closing sends nothing
    // This passes the 600 ms mark with the page already destroyed. FakeDelays still holds the
    // entry, but its context pointer is null, so the callback cannot run into the dead page.
    advance(1000);                          // and the cancelled delay never fires
}

// A tempo is 60000 divided by the gap in milliseconds: 500 gives 120 and 600 gives 100. The tempo
// is first set to 140, so a later 120 can come only from the taps.
TEST_F(StageDeskScreenTest, TapTempoAndItsClamps) {
    interface(2);
    open();
    struct Tap {
        int afterMs;
        double bpm;
    };
    // The 3000 ms gap starts a new series instead of counting as a beat: the tempo stays at 120 on
    // that tap. The next tap, 600 ms later, gives exactly 100, which it would not if the older
    // gaps were still averaged in.
    const Tap taps[] = {{0, 120}, {500, 120}, {500, 120}, {500, 120}, {500, 120}, {3000, 120}, {600, 100}};
    page->setBpm(140);
    for (size_t i = 0; i < std::size(taps); ++i) {
        SCOPED_TRACE(i);
        advance(taps[i].afterMs);
        page->tap();
        // A first tap has no gap to measure, so its row in the table is not compared.
        if (i >= 1) {
            EXPECT_EQ(page->config().bpm, taps[i].bpm);
        }
    }
    // Another long pause starts a fresh series. Its 150 ms gaps would mean 60000 / 150 = 400,
    // which is held at the upper limit of 300.
    advance(3000);
    for (int i = 0; i < 3; ++i) {
        advance(150);
        page->tap();
    }
    EXPECT_EQ(page->config().bpm, 300);
    // One step past either end leaves the value where it is, so the accepted range is 30 to 300
    // inclusive for setBpm as well as for taps.
    page->setBpm(page->config().bpm + 1);
    EXPECT_EQ(page->config().bpm, 300);
    page->setBpm(30);
    page->setBpm(page->config().bpm - 1);
    EXPECT_EQ(page->config().bpm, 30);
}

TEST_F(StageDeskScreenTest, OutputsChannelsAndTheAddButton) {
    interface(4);
    StageDeskConfig c;
    c.enabled = true;
    // Channels are counted from 0 in the config and from 1 on the page. An output spans two
    // channels unless told otherwise, so ch 0 shows as 1-2 and ch 2 as 3-4, and together they fill
    // the four-channel interface.
    StageOutput a;
    a.ch = 0;
    StageOutput b;
    b.ch = 2;
    b.role = StageRole::monitor;
    c.outputs = {a, b};
    saveConfig(c);
    open();
    EXPECT_TRUE(showsText(QStringLiteral("SAÍDA 2  ·  3-4  ·  MONITOR")));
    // With no channel left, freeChannel is empty and the add button is not on the page at all,
    // rather than being disabled.
    EXPECT_EQ(page->freeChannel(), std::nullopt);
    EXPECT_EQ(buttonNamed(QStringLiteral("Adicionar saída")), nullptr);
    // Pairs start on odd channel numbers only: 1-2 and 3-4 are offered, 2-3 is not. Four channels
    // therefore give four mono entries and two pairs.
    EXPECT_THAT(items(choiceNamed(QStringLiteral("Canais"))),
                ElementsAre("Saída 1 (mono)", "Saídas 1-2 (par)", "Saída 2 (mono)", "Saída 3 (mono)", "Saídas 3-4 (par)",
                            "Saída 4 (mono)"));
    // The lookup returns the first match, the button of output 1, so it is channels 1 and 2 that
    // become free and the monitor on 3-4 that stays.
    buttonNamed(QStringLiteral("Remover saída"))->click();
    spinEventLoop();
    ASSERT_EQ(page->config().outputs.size(), 1u);
    QAbstractButton* add = buttonNamed(QStringLiteral("Adicionar saída"));
    ASSERT_NE(add, nullptr);
    add->click();
    spinEventLoop();
    ASSERT_EQ(page->config().outputs.size(), 2u);
    const StageOutput& added = page->config().outputs[1];
    // The new output is appended to the list but takes the lowest free channel. It is a
    // one-channel monitor even though two channels are free.
    EXPECT_EQ(added.ch, 0);
    EXPECT_EQ(added.n, 1);
    EXPECT_EQ(added.role, StageRole::monitor);
    // A one-channel output shows "Soma L+R" and offers no "Estéreo".
    QComboBox* mode = choiceNamed(QStringLiteral("Modo"), 1);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->currentText(), QStringLiteral("Soma L+R"));
    EXPECT_FALSE(items(mode).contains(QStringLiteral("Estéreo")));
    EXPECT_TRUE(showsText(QStringLiteral("Canal 1 usado por duas saídas: os sinais se somam.")) ||
                showsText(QStringLiteral("Configuração cabe nesta interface. Sem conflitos.")));
}

// Off sits at a different end for each control, and the stored value for it is special: the guitar
// level stores -100 at its lowest position, the high cut stores 0 at its highest, and the low cut
// stores 0 at its lowest.
TEST_F(StageDeskScreenTest, SliderEndsStoreOffValues) {
    interface(2);
    StageDeskConfig c;
    c.enabled = true;
    StageOutput o;
    o.eq = true;
    o.role = StageRole::monitor;
    c.outputs = {o};
    saveConfig(c);
    {
        // The theme has to be in place before open(), since text widths and the picture depend on
        // it. It is limited to this block; the slider checks below do not need it.
        const testing::ScopedAppTheme theme;
        open();
        EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
        QDir().mkpath(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
        // Grabbing the widget inside the scroll area gives the full height of the page, including
        // what does not fit the window.
        EXPECT_TRUE(page->findChild<QScrollArea*>()->widget()->grab().save(QStringLiteral(TAVRIX_SCREENSHOT_DIR) +
                                                                            QStringLiteral("/stage_desk_output_eq.png")));
    }
    QSlider* guitar = sliderNamed(QStringLiteral("Guitarra (som da TAVRIX)"));
    ASSERT_NE(guitar, nullptr);
    guitar->setValue(guitar->minimum());
    EXPECT_EQ(page->config().outputs[0].guitar, -100);
    EXPECT_TRUE(showsText(QStringLiteral("desl.")));
    QSlider* high = sliderNamed(QStringLiteral("Corte de agudo"));
    ASSERT_NE(high, nullptr);
    high->setValue(high->minimum());
    EXPECT_EQ(page->config().outputs[0].hc, 2000);
    // The top of the travel does not mean a very high cut frequency but no cut at all, so the
    // value jumps to 0.
    high->setValue(high->maximum());
    EXPECT_EQ(page->config().outputs[0].hc, 0);
    QSlider* low = sliderNamed(QStringLiteral("Corte de grave"));
    // 500 is a slider step, not a frequency. The check asks only that some real cut above 20 is
    // stored.
    low->setValue(500);
    EXPECT_GT(page->config().outputs[0].lc, 20);
    low->setValue(low->minimum());
    EXPECT_EQ(page->config().outputs[0].lc, 0);
    // A screen reader hears each value as the row shows it ("desl.", "1.2 kHz"), not the slider's step.
    for (QSlider* moved : {guitar, high, low}) {
        SCOPED_TRACE(moved->accessibleName().toStdString());
        // The value label is found through the slider's own row, so each slider is compared with
        // the number shown beside it and not with another row's.
        auto* shown = moved->parentWidget()->findChild<QLabel*>(QStringLiteral("stageSliderValue"));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(moved)->text(QAccessible::Description), shown->text());
    }
    // Sliders only send and store: the page is not rebuilt under the player's hand.
    const int rebuilds = page->rebuilds();
    // A rebuild here would replace the slider in the middle of a drag, so the rebuild count has to
    // stay the same after the event loop has run.
    sliderNamed(QStringLiteral("Nível da saída"))->setValue(10);
    spinEventLoop();
    EXPECT_EQ(page->rebuilds(), rebuilds);
}

TEST_F(StageDeskScreenTest, MetersRepaintOnlyWhenWhatTheyShowChanges) {
    interface(8);
    open();
    advance(80);
    ASSERT_EQ(page->meters().channels(), 8);
    // Channel indexes start at 0, so index 7 is the eighth channel: 8 times 0.1 is 0.8.
    EXPECT_NEAR(page->meters().level(7), 0.8, 1e-6);  // the recording engine reports 0.1 per channel step
    EXPECT_TRUE(page->meters().clipShown(0));
    StageMeterRow* row = nullptr;
    for (auto* m : page->findChildren<StageMeterRow*>()) {
        if (m->accessibleName() == QStringLiteral("Canal 1")) row = m;
    }
    ASSERT_NE(row, nullptr);
    // Channel 1 reads 0.1 of full scale, and 20 * log10(0.1) is -20 dB. The leading spaces are
    // part of the expected text.
    EXPECT_EQ(row->valueText(), QStringLiteral("  -20.0 dBFS"));  // the diagnostics meters never show the clip
    // Forty steps of 80 ms first let the changes that follow opening die down. The counters are
    // taken after that, and twenty more steps with the same engine figures must not raise either
    // of them.
    advance(80 * 40);
    QTest::qWait(0);
    const int changes = page->meters().changes();
    const int rebuilds = page->rebuilds();
    advance(80 * 20);
    EXPECT_EQ(page->meters().changes(), changes);
    EXPECT_EQ(page->rebuilds(), rebuilds);
}

TEST_F(StageDeskScreenTest, BackendRestartErrors) {
    interface(2);
    open();
    QComboBox* mode = choiceNamed(QStringLiteral("Modo de áudio"));
    ASSERT_NE(mode, nullptr);
    EXPECT_NE(qobject_cast<TavrixComboBox*>(mode), nullptr);  // the design system's drop-down
    EXPECT_THAT(items(mode), ElementsAre("Estável (recomendado)", "Rápido (menor latência)"));
    mode->setCurrentIndex(1);
    // Qt emits activated for a user's choice but not for setCurrentIndex, so the test emits it by
    // hand after moving the index.
    emit mode->activated(1);
    spinEventLoop();
    recorder.setStartAudioResult(false);
    buttonNamed(QStringLiteral("Aplicar e reiniciar o áudio"))->click();
    spinEventLoop();
    // The restart does not run inside the click. The page first shows that it is busy, with the
    // button renamed and disabled, and the engine is restarted from a delay that has run once 300
    // ms have passed.
    EXPECT_TRUE(page->restarting());
    EXPECT_NE(buttonNamed(QStringLiteral("Reiniciando...")), nullptr);
    EXPECT_FALSE(buttonNamed(QStringLiteral("Reiniciando..."))->isEnabled());
    // Position 1 in the list is stored as backend 2, so list index and backend number differ. The
    // choice is already saved at this point, before the restart has been tried. A separate manager
    // reads it, which shows that it reached the store and not just the page.
    EXPECT_EQ(TavrixAudioDeviceManager(store).audioBackend().backend, 2);
    advance(300);
    EXPECT_FALSE(page->restarting());
    EXPECT_EQ(page->backendError(),
              QStringLiteral("O áudio não reiniciou. Verifique a interface e o log de diagnóstico."));
    EXPECT_EQ(recorder.callsStartingWith("audio_backend").size(), 1u);
    // The running mode falls back to shared: the fallback warning shows.
    EXPECT_TRUE(showsText(QStringLiteral("Este computador não acompanhou o modo Rápido, então a TAVRIX voltou ao "
                                         "Estável para o som não picotar. Deixe em Estável (recomendado).")));

    // An ASIO choice saved earlier, on an engine whose stream comes back as WASAPI: the ASIO error
    // names the driver, and the choice stays stored.
    page.reset();
    TavrixAudioDeviceManager(store).saveAudioBackend(1, 128, QStringLiteral("Focusrite USB ASIO"));
    // This time the start succeeds, yet the interface text still names the shared mode. That
    // mismatch alone has to produce the error, since the engine reports no failure.
    recorder.setStartAudioResult(true);
    open();
    EXPECT_EQ(page->chosenBackend(), 1);
    QComboBox* buffers = choiceNamed(QStringLiteral("Buffer ASIO"));
    ASSERT_NE(buffers, nullptr);
    EXPECT_EQ(buffers->itemText(0), QStringLiteral("Preferido do driver"));
    // The label works the delay out from the sample rate: 128 / 48000 = 2.67 ms, shown as 2.7.
    EXPECT_EQ(buffers->currentText(), QStringLiteral("128 amostras (2.7 ms)"));
    buttonNamed(QStringLiteral("Aplicar e reiniciar o áudio"))->click();
    advance(300);
    EXPECT_EQ(page->backendError(),
              QStringLiteral("O ASIO não abriu com \"Focusrite USB ASIO\"; a TAVRIX continua no WASAPI. Confira se a "
                             "interface está ligada e se nenhum outro programa está usando o ASIO dela."));
    EXPECT_EQ(TavrixAudioDeviceManager(store).audioBackend().backend, 1);
    // The engine receives the backend number, then the driver name, then the buffer size.
    EXPECT_THAT(recorder.callsStartingWith("audio_backend").back(), ::testing::EndsWith(" 1 Focusrite USB ASIO 128"));
}

// The fallback warning speaks of a start that happened: choosing "Rápido" alone tries nothing.
TEST_F(StageDeskScreenTest, RapidFallbackWarningOnlyAfterARapidStart) {
    const QString warning = QStringLiteral("Este computador não acompanhou o modo Rápido, então a TAVRIX voltou ao "
                                           "Estável para o som não picotar. Deixe em Estável (recomendado).");
    interface(2);
    open();
    QComboBox* mode = choiceNamed(QStringLiteral("Modo de áudio"));
    ASSERT_NE(mode, nullptr);
    mode->setCurrentIndex(1);
    emit mode->activated(1);
    spinEventLoop();
    EXPECT_EQ(page->chosenBackend(), 2);
    EXPECT_FALSE(showsText(warning));
    buttonNamed(QStringLiteral("Aplicar e reiniciar o áudio"))->click();
    advance(300);
    EXPECT_FALSE(page->backendError().has_value());
    // The start reported success, so there is no backend error, but the sheet still says
    // COMPARTILHADO while the stored choice is backend 2. The warning comes from those two
    // together.
    EXPECT_TRUE(showsText(warning));  // started in the rapid mode, running shared

    // The page opened again after that start still says so.
    page.reset();
    open();
    // The container and the store outlive the page, so what is known about the last start has to
    // be kept outside it.
    EXPECT_TRUE(showsText(warning));
}

TEST_F(StageDeskScreenTest, LayoutNotesFollowTheChannelCount) {
    const QString fourOrMore = QStringLiteral(
        "PA estéreo + monitor estéreo ou click em saída própria: indisponível nesta interface (precisa de 4 ou mais "
        "saídas físicas).");
    const QString mirrored = QStringLiteral(
        "Nesta interface o fone ESPELHA as saídas 1 e 2: com PA mono (1) + monitor (2), o fone toca o PA num ouvido e "
        "o monitor no outro.");
    struct Case {
        int outputs;
        int layouts;
        bool fourNote;
        bool mirrorNote;
    };
    // The first note goes with fewer than four outputs. The mirroring note goes with exactly two:
    // one output has no second channel to mirror, and four give the monitor channels of its own.
    for (const Case c : {Case{1, 1, true, false}, Case{2, 3, true, true}, Case{4, 5, false, false}}) {
        SCOPED_TRACE(c.outputs);
        interface(c.outputs);
        StageDeskConfig on;
        on.enabled = true;
        saveConfig(on);
        open();
        EXPECT_TRUE(showsText(QStringLiteral("MONTAGEM DO PALCO (%1 saídas nesta interface)").arg(c.outputs)));
        int uses = 0;
        // Counts the layouts on offer by their visible "Usar" buttons, adding the bool as 0 or 1.
        for (auto* b : page->findChildren<QAbstractButton*>()) uses += b->isVisible() && b->text() == QStringLiteral("Usar");
        EXPECT_EQ(uses, c.layouts);
        EXPECT_EQ(showsText(fourOrMore), c.fourNote);
        EXPECT_EQ(showsText(mirrored), c.mirrorNote);
        // Loaded without outputs: the first layout, in memory only.
        ASSERT_FALSE(page->config().outputs.empty());
        // A single output can carry just a mono layout, so the first one spans one channel there
        // and a pair on the larger interfaces.
        EXPECT_EQ(page->config().outputs[0].n, c.outputs == 1 ? 1 : 2);
        // Close the page before the next pass changes the interface text and the stored
        // configuration, so the old page does not react to them or write over them.
        page.reset();
        spinEventLoop();
    }
}

TEST_F(StageDeskScreenTest, ReturnInputsClickLightsAndStageSafe) {
    interface(4, 2);
    StageDeskConfig c;
    c.enabled = true;
    StageOutput monitor;
    monitor.ch = 2;
    monitor.role = StageRole::monitor;
    c.outputs = {monitor};
    saveConfig(c);
    open();
    // R without L stores none; choosing L shows the return meter and the two-input note.
    QComboBox* right = choiceNamed(QStringLiteral("Entrada R (opcional)"));
    ASSERT_NE(right, nullptr);
    EXPECT_THAT(items(right), ElementsAre("Nenhuma", "Entrada 1", "Entrada 2"));
    // The list starts with "Nenhuma", so position 2 is input 2, stored as index 1, and -1 stands
    // for none. The signal's argument carries the choice; the box itself is not moved.
    emit right->activated(2);
    spinEventLoop();
    EXPECT_EQ(page->config().returnInputR, -1);
    emit choiceNamed(QStringLiteral("Entrada (mono ou L)"))->activated(2);
    spinEventLoop();
    EXPECT_EQ(page->config().returnInputL, 1);
    emit choiceNamed(QStringLiteral("Entrada R (opcional)"))->activated(1);
    spinEventLoop();
    EXPECT_EQ(page->config().returnInputR, 0);
    bool returnMeter = false;
    for (auto* m : page->findChildren<StageMeterRow*>()) returnMeter |= m->isVisible() && m->label() == QStringLiteral("Retorno");
    EXPECT_TRUE(returnMeter);
    EXPECT_TRUE(showsText(QStringLiteral("Retorno do técnico escolhido, mas nenhuma saída de MONITOR tem volume de retorno.")));
    // Clearing L also clears R, which keeps the rule that a right input does not exist without a
    // left one.
    emit choiceNamed(QStringLiteral("Entrada (mono ou L)"))->activated(0);
    spinEventLoop();
    EXPECT_EQ(page->config().returnInputL, -1);
    EXPECT_EQ(page->config().returnInputR, -1);

    // Beat lights: never lit with the click off, lit on the engine's beat with it on.
    auto* lights = page->findChild<StageBeatLights*>();
    ASSERT_NE(lights, nullptr);
    advance(80);
    // The meters note the beat even with the click off; it is the lights that ignore it.
    EXPECT_EQ(page->meters().beatFlash(), 2);
    EXPECT_EQ(lights->litLight(), -1);
    const int generation = page->config().clickGeneration;
    buttonNamed(QStringLiteral("Metrônomo"))->click();
    spinEventLoop();
    EXPECT_TRUE(page->config().clickOn);
    // The generation goes up by one when the click is switched on, so the engine can be given a
    // different number for a new start of the click.
    EXPECT_EQ(page->config().clickGeneration, generation + 1);
    // Looked up again because the click may have rebuilt the page and replaced the lights.
    lights = page->findChild<StageBeatLights*>();
    EXPECT_EQ(lights->litLight(), 3);  // the recording engine's beat in bar
    EXPECT_EQ(lights->lightColour(3), StageDeskColours::teal());
    // The flash stood at 2 when the click came on. One 80 ms step later the light is still lit,
    // and after the second it is out, as the engine's beat has not moved on.
    advance(80);
    EXPECT_EQ(lights->litLight(), 3);
    advance(80);
    EXPECT_EQ(lights->litLight(), -1);

    // Stage safe: back to normal output keeps the outputs for the next time.
    EXPECT_TRUE(showsText(QStringLiteral("3-4 MONITOR")));
    buttonNamed(QStringLiteral("Voltar à saída normal agora"))->click();
    spinEventLoop();
    EXPECT_FALSE(page->config().enabled);
    EXPECT_EQ(page->config().outputs.size(), 1u);
    EXPECT_TRUE(showsText(QStringLiteral("saída normal (1 = L, 2 = R)")));
    // One send for each of the six actions above: R refused, L chosen, R chosen, L cleared, click
    // on, back to normal. The refused R still sends, and loading the enabled configuration sent
    // nothing.
    EXPECT_EQ(sent().size(), 6u);
}

TEST_F(StageDeskScreenTest, ScreenshotsOffAndOnWithThreeOutputs) {
    const testing::ScopedAppTheme theme;
    interface(8, 2);
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    for (const QSize size : {QSize(1440, 900), QSize(1024, 640)}) {
        SCOPED_TRACE(size.width());
        // The first pass leaves an enabled three-output configuration stored for this device.
        // Without the removal the second size would open switched on and the "DESLIGADO" button
        // would not be there to press.
        store->remove(QStringLiteral("tavrix_stage_desk_v1::") + QString::fromUtf8(kDevice));
        open(size);
        advance(160);
        const QString suffix = size.width() == 1440 ? QString() : QStringLiteral("_small");
        EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
        EXPECT_TRUE(page->grab().save(folder + QStringLiteral("/stage_desk_off") + suffix + QStringLiteral(".png")));
        buttonNamed(QStringLiteral("DESLIGADO: saída normal"))->click();
        spinEventLoop();
        buttonNamed(QStringLiteral("Usar PA (1-2) + Monitor (3-4) + Click da banda (5-6)"))->click();
        spinEventLoop();
        // Two 80 ms steps let the meters take readings, so the picture shows levels and not empty
        // rows.
        advance(160);
        ASSERT_EQ(page->config().outputs.size(), 3u);
        EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
        EXPECT_TRUE(page->grab().save(folder + QStringLiteral("/stage_desk_on") + suffix + QStringLiteral(".png")));
        auto* scroll = page->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_TRUE(scroll->widget()->grab().save(folder + QStringLiteral("/stage_desk_on_full") + suffix +
                                                  QStringLiteral(".png")));
        page.reset();
        spinEventLoop();
    }
}

}  // namespace
}  // namespace tavrix
