/*
 * Tests the tone match page and its chart painter against a recording engine whose inputs, capture
 * state and calls the tests set or read directly. The fixture puts preferences, the tone library
 * and temporary files in its own directory, and opens the page on fake timers. A page test sets
 * the engine's inputs, opens the page, then advances the timers; the page polls the engine on
 * those ticks, and the event loop has to run before widgets are checked. Work in the cabinet IR
 * manager needs waitForIdle as well as the event loop. The chart tests need no page: they check
 * the mapping from values to pixels and compare two ways of painting.
 */
#include "features/tone_match/presentation/tone_match_screen.h"

#include "core/prefs/preference_store.h"
#include "design_system/tavrix_control_styles.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_match/presentation/tone_match_chart_painter.h"
#include "page_kit/match_page_kit.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"
#include "support/key_value_rows.h"
#include "support/recording_engine_control.h"
#include "support/steady_page.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QSlider>
#include <QStandardPaths>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tavrix {
namespace {

// What the engine describes while a stream runs; it has none once audio stops.
constexpr const char* kToneMatchPageRunningSheet = "Alto-falantes\t2\tMicrofone\t2\tCOMPARTILHADO\t48000\t480\t10.0";

// Members are ordered by dependency: the container's overrides use the store and the library, and
// the page uses the container and the timers. TearDown drops the page and the container itself,
// because work still running has to finish between the two.
class ToneMatchScreenTest : public ::testing::Test {
protected:
    // Runs after the fixture's members are built, so `dir` was created under the old TMPDIR and
    // only what comes later lands in its tmp folder. The overrides must be in place before a page
    // reads the providers, which is why no page is opened here.
    void SetUp() override {
        recorder.reset();
        oldTmp = qgetenv("TMPDIR");
        QDir().mkpath(dir.filePath(QStringLiteral("tmp")));
        qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("tmp"))));
        store = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        store->load();
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        container->overrideWith(toneLibraryIrSourceProvider, [root = dir.filePath(QStringLiteral("library"))](ProviderRef&) {
            return std::make_shared<ToneLibraryIrSource>(root);
        });
        // The bridge is built on `library`, which loads the same path as `recorder`. That is how
        // values set on the recorder reach the page, and how calls made by the page show up in the
        // recorder.
        container->overrideWith(tavrixEngineBridgeProvider, [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        timers = std::make_shared<testing::FakeTimers>();
        recorder.setText(testing::kTextStageInfo, kToneMatchPageRunningSheet);
        recorder.setCaptureAvailable(4800);
    }
    // The order matters. The page goes first because it works on the container; the IR manager is
    // then awaited while the container still exists, and the event loop delivers what that work
    // posted. Only then can the container go. The store is flushed while `dir`, which holds its
    // file, is still there.
    void TearDown() override {
        page.reset();
        TavrixCabinetIrManager::waitForIdle(*container);
        testing::spinEventLoop();
        container.reset();
        store->flush();
        qputenv("TMPDIR", oldTmp);
    }
    // Can be called again in the same test: the new page is built before the assignment destroys
    // the old one, so both exist for a moment on the same container. The save callback answers at
    // once, so no dialog has to be driven. Engine inputs should be set before this call, since the
    // page picks its starting mode from them.
    void open(QSize size = {1440, 900}) {
        MatchViewSeams seams;
        seams.timers = timers;
        page = std::make_unique<ToneMatchScreen>(
            *container, [](const QString&, std::function<void(ToneMatchSaveAnswer)> done) { done({QStringLiteral("x"), {}}); }, seams);
        page->resize(size);
        page->show();
        testing::spinEventLoop();
    }
    // Valid only after open(). The reference belongs to the current page, so it must not be kept
    // across another open().
    ToneMatchController& controller() { return page->controller(); }
    // A button that has an accessible name is matched by that name alone; its text counts only
    // when the accessible name is empty. Hidden matches are passed over, so nullptr means that no
    // such button is visible, not that none exists.
    QAbstractButton* button(const QString& name) const {
        for (auto* b : page->findChildren<QAbstractButton*>()) {
            if (b->accessibleName().isEmpty() ? b->text() == name : b->accessibleName() == name) {
                if (b->isVisible()) return b;
            }
        }
        return nullptr;
    }
    // Compares the whole text of a label, so a message that is only part of a longer label does
    // not count.
    bool shows(const QString& text) const {
        for (auto* l : page->findChildren<QLabel*>()) {
            if (l->isVisible() && l->text() == text) return true;
        }
        return false;
    }
    // Expects the page in setup and leaves it in result. It returns void because the ASSERT macros
    // need that; a failed one ends this helper, not the test that called it.
    void recordToResult() {
        controller().setSource(ToneMatchSource::live);
        controller().startRecording();
        // Starting is asynchronous: the phase leaves setup only after the IR manager's work and
        // the events it posts. An error ends the loop early, so the assert below fails at once
        // instead of after 2000 turns.
        for (int i = 0; i < 2000 && controller().phase() == ToneMatchPhase::setup && !controller().error(); ++i) {
            TavrixCabinetIrManager::waitForIdle(*container);
            testing::spinEventLoop(1);
        }
        ASSERT_EQ(controller().phase(), ToneMatchPhase::recording);
        // The second argument is the take's state: 2 is finished, 1 still running, 0 stopped. The
        // page learns of it only at its next poll, hence the tick that follows.
        recorder.setToneMatchCapture(true, 2, 4800, 96000, 48000.0);
        timers->advance(ToneMatchController::kTickMs);
        // The event loop alone would spin through its turns too quickly; with 2 ms of sleep in
        // each, the analysis gets at least 10 s (5000 x 2 ms) before the assert fails.
        for (int i = 0; i < 5000 && controller().phase() == ToneMatchPhase::analyzing; ++i) {
            testing::spinEventLoop(1);
            QThread::msleep(2);
        }
        ASSERT_EQ(controller().phase(), ToneMatchPhase::result) << controller().error().value_or(QString()).toStdString();
        testing::spinEventLoop();
    }

    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    QTemporaryDir dir;
    QByteArray oldTmp;
    std::shared_ptr<PreferenceStore> store;
    std::unique_ptr<ProviderContainer> container;
    // Shared with the page through the seams, so advancing them here fires the page's own polls
    // without waiting in real time.
    std::shared_ptr<testing::FakeTimers> timers;
    std::unique_ptr<ToneMatchScreen> page;
};

// With a single input live mode cannot work, so the page starts in file mode. Live can still be
// chosen, and then both the short reason and the full explanation have to be visible.
TEST_F(ToneMatchScreenTest, OneInputOpensInFileMode) {
    recorder.setInput(1, 0, {0.5f});
    open();
    EXPECT_EQ(controller().source(), ToneMatchSource::file);
    EXPECT_NE(button(QStringLiteral("Escolher WAV")), nullptr);
    button(QStringLiteral("AO VIVO"))->click();
    testing::spinEventLoop();
    EXPECT_TRUE(shows(QStringLiteral("a interface tem só 1 entrada")));
    EXPECT_TRUE(shows(QStringLiteral("A interface tem só 1 entrada. O modo AO VIVO precisa de 2: guitarra numa e a referência na "
                                     "outra. Use o modo ARQUIVO.")));
    testing::expectReferenceRowLikeGuitarRow(page.get());
}

// Walks one page through setup, recording, cancel, a full take, save and back to setup, checking
// at each stop which controls can be used. The stages build on each other: the cancel has to bring
// the phase back to setup before recordToResult can start a new take.
TEST_F(ToneMatchScreenTest, ControlsFollowThePhase) {
    recorder.setInput(2, 0, {0.5f, 0.02f});
    open();
    EXPECT_EQ(controller().source(), ToneMatchSource::live);
    // Far enough for one level poll. Until the timer fires, the controller has not read the inputs
    // set above.
    timers->advance(120);
    EXPECT_FLOAT_EQ(static_cast<float>(controller().guitarLevel()), 0.5f) << "the level timer reads the inputs in setup";
    ASSERT_NE(button(QStringLiteral("GRAVAR")), nullptr);
    EXPECT_TRUE(button(QStringLiteral("GRAVAR"))->isEnabled());

    controller().startRecording();
    for (int i = 0; i < 2000 && controller().phase() == ToneMatchPhase::setup; ++i) {
        TavrixCabinetIrManager::waitForIdle(*container);
        testing::spinEventLoop(1);
    }
    ASSERT_EQ(controller().phase(), ToneMatchPhase::recording);
    testing::spinEventLoop();
    EXPECT_FALSE(button(QStringLiteral("ARQUIVO WAV"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("30 s"))->isEnabled());
    EXPECT_FALSE(page->findChild<QComboBox*>()->isEnabled());
    EXPECT_NE(qobject_cast<TavrixComboBox*>(page->findChild<QComboBox*>()), nullptr);  // the design system's
    ASSERT_NE(button(QStringLiteral("Cancelar")), nullptr);
    EXPECT_TRUE(button(QStringLiteral("Cancelar"))->isEnabled());
    // One poll is enough for the progress text to appear; a real second does not have to pass.
    timers->advance(ToneMatchController::kTickMs);
    testing::spinEventLoop();
    EXPECT_TRUE(shows(QStringLiteral("Gravando... 1 de 30 s")));
    button(QStringLiteral("Cancelar"))->click();
    testing::spinEventLoop();
    EXPECT_EQ(controller().phase(), ToneMatchPhase::setup);

    recordToResult();
    struct Row {
        const char* name;
        bool enabledInResult;
    };
    // In result everything stays usable, the source chip included, because the player may
    // recalculate, save or start over. The same comparison controls are checked again after
    // saving, where they must be off.
    for (const Row& r : std::vector<Row>{{"ORIGINAL", true}, {"CLONADO", true}, {"1/6 oitava", true}, {"RECALCULAR", true},
                                         {"SALVAR NA BIBLIOTECA E USAR", true}, {"GRAVAR DE NOVO", true}, {"AO VIVO", true}}) {
        ASSERT_NE(button(QString::fromUtf8(r.name)), nullptr) << r.name;
        EXPECT_EQ(button(QString::fromUtf8(r.name))->isEnabled(), r.enabledInResult) << r.name;
    }
    EXPECT_TRUE(page->view()->nameField()->isEnabled());
    EXPECT_EQ(page->view()->nameField()->text(), QStringLiteral("Meu timbre"));

    page->view()->nameField()->setText(QStringLiteral("Meu limpo"));
    button(QStringLiteral("SALVAR NA BIBLIOTECA E USAR"))->click();
    // Saving goes through the IR manager, so the saved phase shows only once it is idle and its
    // events have been delivered.
    TavrixCabinetIrManager::waitForIdle(*container);
    testing::spinEventLoop();
    ASSERT_EQ(controller().phase(), ToneMatchPhase::saved);
    for (const char* name : {"ORIGINAL", "CLONADO", "1/6 oitava", "RECALCULAR"}) {
        ASSERT_NE(button(QString::fromUtf8(name)), nullptr) << name;
        EXPECT_FALSE(button(QString::fromUtf8(name))->isEnabled()) << name;
    }
    EXPECT_FALSE(page->findChild<QSlider*>()->isEnabled());
    // The save button is gone after saving, not merely disabled; another button takes the player
    // back to setup.
    EXPECT_EQ(button(QStringLiteral("SALVAR NA BIBLIOTECA E USAR")), nullptr);
    button(QStringLiteral("NOVA GRAVAÇÃO"))->click();
    testing::spinEventLoop();
    EXPECT_EQ(controller().phase(), ToneMatchPhase::setup);
    EXPECT_TRUE(shows(QStringLiteral("Grave para ver a comparação entre a referência e a TAVRIX.")));
}

// Each 100 ms poll moves the progress and both meters without redrawing the page, so what the
// player sees must follow the engine all the same.
TEST_F(ToneMatchScreenTest, RecordingPollsUpdateTheProgressAndMetersInPlace) {
    recorder.setInput(2, 0, {0.5f, 0.25f});
    open();
    controller().startRecording();
    for (int i = 0; i < 2000 && controller().phase() == ToneMatchPhase::setup; ++i) {
        TavrixCabinetIrManager::waitForIdle(*container);
        testing::spinEventLoop(1);
    }
    ASSERT_EQ(controller().phase(), ToneMatchPhase::recording);
    // Found by prefix because the seconds in the text change with each poll.
    const auto label = [this](const QString& prefix) -> QLabel* {
        for (auto* l : page->findChildren<QLabel*>()) {
            if (l->isVisible() && l->text().startsWith(prefix)) return l;
        }
        return nullptr;
    };
    // Found by the `matchLabel` property because a meter's accessible name contains its level and
    // changes with each poll.
    const auto meter = [this](const QString& name) -> QWidget* {
        for (auto* w : page->findChildren<QWidget*>()) {
            if (w->property("matchLabel").toString() == name) return w;
        }
        return nullptr;
    };
    // One engine state and what the page must show for it. At 48000 frames a second, position
    // 240000 is second 5; out of 1440000 frames that is 0.1667, so the bar stands at 167. Position
    // 720000 is second 15 and exactly half, so 500.
    struct Poll {
        int position;
        float guitar;
        float reference;
        const char* text;
        int bar;  // in thousandths, rounded
    };
    QLabel* first = nullptr;
    for (const Poll& poll : {Poll{240000, 0.5f, 0.25f, "Gravando... 5 de 30 s", 167},
                            Poll{720000, 0.01f, 0.7f, "Gravando... 15 de 30 s", 500}}) {
        SCOPED_TRACE(poll.text);
        recorder.setToneMatchCapture(true, 1, poll.position, 1440000, 48000.0);
        // Both the capture and the input levels are set before the tick, since a single poll has
        // to pick up both.
        recorder.setInput(2, 0, {poll.guitar, poll.reference});
        timers->advance(ToneMatchController::kTickMs);
        testing::spinEventLoop();
        QLabel* text = label(QStringLiteral("Gravando... "));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), QString::fromUtf8(poll.text));
        // The label of the first poll is remembered; the second poll must find the very same
        // widget with new text in it.
        if (!first) first = text;
        EXPECT_EQ(text, first) << "redrawn instead of updated";
        ASSERT_NE(page->findChild<QProgressBar*>(), nullptr);
        EXPECT_EQ(page->findChild<QProgressBar*>()->value(), poll.bar);
        ASSERT_NE(meter(QStringLiteral("Guitarra")), nullptr);
        // The expected name is built with the meter's own functions, so this checks that the right
        // level reaches the right meter, not how the level is written.
        EXPECT_EQ(meter(QStringLiteral("Guitarra"))->accessibleName(),
                  QStringLiteral("Guitarra") + MatchMeter::levelText(MatchMeter::dbfs(poll.guitar)));
        ASSERT_NE(meter(QStringLiteral("Referência")), nullptr);
        EXPECT_EQ(meter(QStringLiteral("Referência"))->accessibleName(),
                  QStringLiteral("Referência") + MatchMeter::levelText(MatchMeter::dbfs(poll.reference)));
    }
    // Stopped by the audio side: the whole page again, with the message.
    recorder.setToneMatchCapture(true, 0, 720000, 1440000, 48000.0);
    timers->advance(ToneMatchController::kTickMs);
    testing::spinEventLoop();
    EXPECT_EQ(label(QStringLiteral("Gravando... ")), nullptr);
    EXPECT_TRUE(shows(QStringLiteral("A gravação parou (o áudio foi interrompido). Tente de novo.")));
    EXPECT_NE(button(QStringLiteral("GRAVAR")), nullptr);
}

// A reference playing in setup: two seconds of level polls move the meters and nothing else, so
// the focus on "GRAVAR", a click and what a screen reader finds stay where they were.
TEST_F(ToneMatchScreenTest, LevelPollsLeaveTheSetupInPlace) {
    recorder.setInput(2, 0, {0.5f, 0.25f});
    open();
    // A QPointer turns null when its button is destroyed, so a rebuilt column is noticed below
    // instead of leaving a dangling pointer.
    QPointer<QAbstractButton> record = button(QStringLiteral("GRAVAR"));
    ASSERT_NE(record, nullptr);
    record->setFocus(Qt::TabFocusReason);
    testing::spinEventLoop();
    ASSERT_TRUE(record->hasFocus());
    const testing::PageSnapshot before = testing::snapshotPage(*page);
    const QStringList steady{QStringLiteral("20 s"), QStringLiteral("30 s"), QStringLiteral("45 s"), QStringLiteral("60 s"),
                             QStringLiteral("GRAVAR"), QStringLiteral("AO VIVO"), QStringLiteral("Referência")};
    // Each name must occur exactly once before the polls; otherwise comparing the entries by name
    // afterwards would prove nothing.
    for (const QString& name : steady) ASSERT_EQ(before.accessible.count(name), 1u) << name.toStdString();
    float guitar = 0;
    float reference = 0;
    // 17 polls of 120 ms make 2040 ms. The levels change from poll to poll, and the reference also
    // passes through 0, so a silent input is covered. The last poll is number 16: guitar 0.05 x (1
    // + 1) = 0.1 and reference 0.3 x 1 = 0.3, the values the meters are checked for afterwards.
    for (int poll = 0; poll < 17; ++poll) {
        guitar = 0.05f * static_cast<float>(1 + poll % 5);
        reference = 0.3f * static_cast<float>(poll % 3);
        recorder.setInput(2, 0, {guitar, reference});
        timers->advance(120);
        testing::spinEventLoop();
    }
    const testing::PageSnapshot after = testing::snapshotPage(*page);
    EXPECT_EQ(after.widgets, before.widgets) << "rebuilt instead of updated";
    ASSERT_FALSE(record.isNull());
    EXPECT_TRUE(record->hasFocus());
    for (const QString& name : steady) {
        ASSERT_EQ(after.accessible.count(name), 1u) << name.toStdString();
        EXPECT_EQ(after.accessible.at(name), before.accessible.at(name)) << name.toStdString();
    }
    EXPECT_EQ(after.accessible.count(QStringLiteral("Guitarra") + MatchMeter::levelText(MatchMeter::dbfs(guitar))), 1u);
    EXPECT_EQ(after.accessible.count(QStringLiteral("Referência") + MatchMeter::levelText(MatchMeter::dbfs(reference))), 1u);
    // Clicks the button found before the polls, so the test also proves that this widget is still
    // the one that starts a recording.
    QTest::mouseClick(record, Qt::LeftButton);
    for (int i = 0; i < 2000 && controller().phase() == ToneMatchPhase::setup && !controller().error(); ++i) {
        TavrixCabinetIrManager::waitForIdle(*container);
        testing::spinEventLoop(1);
    }
    EXPECT_EQ(controller().phase(), ToneMatchPhase::recording) << "the click on GRAVAR was lost";
}

// The shown nodes of the accessibility tree under `root` that a screen reader reads as `name`.
std::vector<QAccessibleInterface*> toneMatchShownAccessible(QWidget* root, const QString& name) {
    // Walks the tree with its own stack. Children are pushed in order and popped from the back, so
    // matches do not come in screen order; rely on their number, or on the single match.
    std::vector<QAccessibleInterface*> found;
    std::vector<QAccessibleInterface*> open{QAccessible::queryAccessibleInterface(root)};
    while (!open.empty()) {
        QAccessibleInterface* node = open.back();
        open.pop_back();
        // An invisible node is dropped together with everything below it, because its children are
        // never pushed.
        if (!node || !node->isValid() || node->state().invisible) continue;
        if (node->text(QAccessible::Name) == name) found.push_back(node);
        for (int i = 0; i < node->childCount(); ++i) open.push_back(node->child(i));
    }
    return found;
}

// Choosing a chip rebuilds the column it is in, so the focus has to move to the chip's
// replacement. Checked in both layouts, as each open() builds a new page.
TEST_F(ToneMatchScreenTest, AChipChosenByTheKeyboardKeepsTheFocus) {
    recorder.setInput(2, 0, {0.5f, 0.02f});
    // Both columns side by side, and one list.
    for (const QSize size : {QSize(1440, 900), QSize(900, 700)}) {
        SCOPED_TRACE(size.width());
        open(size);
        page->activateWindow();
        // Qt reports a focus widget only for the active window, so without this wait the focus
        // checks would fail for the wrong reason.
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        // The order decides the end state: the last length picked is 60 s and the last source is
        // live, which is what is checked after the loop.
        const struct {
            const char* chip;
            Qt::Key key;
        } picks[] = {{"20 s", Qt::Key_Space}, {"60 s", Qt::Key_Space}, {"ARQUIVO WAV", Qt::Key_Space}, {"AO VIVO", Qt::Key_Space}};
        for (const auto& p : picks) {
            SCOPED_TRACE(p.chip);
            QAbstractButton* chip = button(QString::fromUtf8(p.chip));
            ASSERT_NE(chip, nullptr);
            chip->setFocus(Qt::TabFocusReason);
            QTest::keyClick(chip, p.key);
            testing::spinEventLoop();
            // Asks the application for the focus instead of using `chip`, which may no longer
            // exist once the event loop has run.
            auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(focused->text(), QString::fromUtf8(p.chip));  // the new chip of the rebuilt column
            EXPECT_TRUE(focused->isChecked());
        }
        EXPECT_EQ(controller().seconds(), 60);
        EXPECT_EQ(controller().source(), ToneMatchSource::live);
    }
}

// With LIMPO on a press on GRAVAR records nothing: the button is off as a screen reader finds it,
// and the reason is there once, also after a start was asked for.
TEST_F(ToneMatchScreenTest, LimpoOnTurnsRecordOffAndSaysWhyOnce) {
    const QString limpo = QStringLiteral("O botão LIMPO está ligado (guitarra sem amp e sem gabinete). Desligue o LIMPO no LIVE e "
                                         "volte aqui.");
    recorder.setInput(2, 0, {0.5f, 0.02f});
    // Keeps the bridge provider in use through both rounds, whether or not a page is open. As a
    // local it ends before TearDown drops the container.
    const ProviderSubscription keep = container->watch(tavrixEngineBridgeProvider);
    for (const bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "LIMPO on" : "LIMPO off");
        // Set before open(), so the page has to find the state when it is built. The round with
        // LIMPO off shows that the button and the message do follow the bypass.
        ASSERT_TRUE(container->read(tavrixEngineBridgeProvider)->setMasterBypass(clean));
        open();
        const auto record = toneMatchShownAccessible(page.get(), QStringLiteral("GRAVAR"));
        ASSERT_EQ(record.size(), 1u);
        EXPECT_EQ(record[0]->state().disabled, clean);
        EXPECT_EQ(toneMatchShownAccessible(page.get(), limpo).size(), clean ? 1u : 0u);
        if (!clean) continue;
        QTest::mouseClick(button(QStringLiteral("GRAVAR")), Qt::LeftButton);
        controller().startRecording();  // as a key or a late click would
        testing::spinEventLoop();
        EXPECT_EQ(controller().phase(), ToneMatchPhase::setup);
        // The phase alone would not show a start that reached the engine and was then undone; the
        // recorded calls do.
        EXPECT_TRUE(recorder.callsStartingWith("tm_start").empty());
        EXPECT_EQ(toneMatchShownAccessible(page.get(), limpo).size(), 1u);
        // Counted among the visible labels too, since the accessibility tree and the widgets could
        // disagree on how often the message appears.
        int labels = 0;
        for (auto* l : page->findChildren<QLabel*>()) labels += l->isVisible() && l->text() == limpo;
        EXPECT_EQ(labels, 1);
    }
}

// Tests both sides of the limit: 999 still gives one list, 1000 is the first width with two
// columns.
TEST_F(ToneMatchScreenTest, ColumnsSideBySideFrom1000Wide) {
    recorder.setInput(2, 0, {0.5f, 0.25f});
    for (const auto& [width, two] : std::vector<std::pair<int, bool>>{{999, false}, {1000, true}}) {
        open({width, 800});
        EXPECT_EQ(page->view()->twoColumns(), two) << width;
        EXPECT_NE(button(QStringLiteral("GRAVAR")), nullptr);
    }
}

// A reference file named as downloads are, without a blank: its row wraps the name within the
// left column, which stays as wide as its view, and reads it as written.
TEST_F(ToneMatchScreenTest, ALongReferenceFileNameWrapsInItsColumn) {
    recorder.setInput(1, 0, {0.5f});
    // 11 + 110 + 4 = 125 characters without a space, so ordinary wrapping between words finds no
    // place to break.
    QString name = QStringLiteral("Referencia_");
    for (int i = 0; i < 110; ++i) name += QChar('a' + i % 26);
    name += QStringLiteral(".wav");
    QFile wav(dir.filePath(name));
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    // WAV fields are little-endian, so the lowest byte goes first: le(48000, 4) writes 80 BB 00
    // 00.
    const auto le = [&wav](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) wav.putChar(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    // One second of mono 16-bit sound at 48 kHz, thus 96000 data bytes. The RIFF size is the 36
    // header bytes that follow it plus the data, 96036.
    const quint32 frames = 48000;
    wav.write("RIFF");
    le(36 + 2 * frames, 4);
    wav.write("WAVEfmt ");
    // The format chunk: 16 bytes long, PCM, one channel, 48000 frames a second, 48000 x 2 = 96000
    // bytes a second, 2 bytes a frame, 16 bits a sample.
    le(16, 4), le(1, 2), le(1, 2), le(48000, 4), le(96000, 4), le(2, 2), le(16, 2);
    wav.write("data");
    le(2 * frames, 4);
    // A sine of about 439 Hz (0.0575 x 48000 / 2π) at roughly a quarter of full scale. The cast
    // through qint16 and quint16 keeps the two's complement bits of negative samples: -1 is
    // written as FF FF.
    for (quint32 i = 0; i < frames; ++i) le(static_cast<quint16>(static_cast<qint16>(8000 * std::sin(i * 0.0575))), 2);
    wav.close();
    open({1024, 680});
    controller().loadRefFile(wav.fileName());
    testing::spinEventLoop();
    ASSERT_TRUE(controller().refAudio()) << controller().error().value_or(QString()).toStdString();
    QLabel* shown = nullptr;
    for (auto* l : page->findChildren<QLabel*>()) {
        if (l->isVisible() && l->accessibleName() == QStringLiteral("Arquivo")) shown = l;
    }
    ASSERT_NE(shown, nullptr);
    // The description has to hold the plain file name, whatever the wrapping does to the text on
    // screen.
    EXPECT_EQ(shown->accessibleDescription(), name);
    EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
    // The column the row is in is no wider than the view that shows it.
    QWidget* up = shown;
    while (up && !qobject_cast<QScrollArea*>(up)) up = up->parentWidget();
    auto* area = qobject_cast<QScrollArea*>(up);
    ASSERT_NE(area, nullptr);
    EXPECT_LE(area->widget()->width(), area->viewport()->width());
}

// The frequency axis is logarithmic from 20 Hz to 20 kHz, three decades: 1000 Hz on a width of 600
// lies at 600 x ln 50 / ln 1000, about 339.8.
TEST(ToneMatchChartMapping, AxesGridAndMeans) {
    EXPECT_DOUBLE_EQ(ToneMatchChartPainter::xOf(20, 600), 0.0);
    EXPECT_NEAR(ToneMatchChartPainter::xOf(1000, 600), 600 * std::log(50.0) / std::log(1000.0), 1e-9);
    EXPECT_NEAR(ToneMatchChartPainter::xOf(20000, 600), 600.0, 1e-9);
    EXPECT_EQ(ToneMatchChartPainter::gridValues(ToneMatchChartMode::spectra), (std::vector<double>{-36, -24, -12, 0, 12}));
    EXPECT_EQ(ToneMatchChartPainter::gridValues(ToneMatchChartMode::correction), (std::vector<double>{-14, -8, -2, 4, 10}));
    QStringList labels;
    for (const double f : ToneMatchChartPainter::gridFrequencies()) labels << ToneMatchChartPainter::frequencyLabel(f);
    EXPECT_EQ(labels.join(' '), QStringLiteral("50 100 200 500 1k 2k 5k 10k"));
    // 199.9 and 2000 lie outside the mean's band.
    EXPECT_DOUBLE_EQ(ToneMatchChartPainter::spectrumMean({100, 199.9, 200, 1000, 1999, 2000}, {50, 50, 2, 4, 6, 50}), 4.0);
    // No frequency falls in the band here; the mean must then be 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(ToneMatchChartPainter::spectrumMean({50, 5000}, {1, 2}), 0.0);

    ToneMatchAnalysis a;
    a.ok = true;
    a.frequencies = {100, 500, 1000};
    a.referenceCurve = {10, 12, 14};
    a.ownCurve = {0, 0, 3};
    a.targetCurve = {20, -20, 1};
    a.realCurve = {1, 2, 3};
    const ToneMatchChartPainter spectra(a, ToneMatchChartMode::spectra);
    const auto curves = spectra.curves();
    // The spectra are drawn relative to their own mean. Only 500 and 1000 Hz lie in the band, so
    // the reference mean is (12 + 14) / 2 = 13, and 10, 12, 14 become -3, -1, 1.
    EXPECT_EQ(curves[0].values, (std::vector<double>{-3, -1, 1}));
    EXPECT_EQ(curves[0].colour, QColor(0xF5, 0xA5, 0x24));
    // 12 dB is the top edge. Values below the range stay on the bottom edge, so -100 gives the
    // full height and not a point outside the chart.
    EXPECT_DOUBLE_EQ(spectra.yOf(12, 170), 0.0);
    EXPECT_DOUBLE_EQ(spectra.yOf(-100, 170), 170.0);
    const ToneMatchChartPainter correction(a, ToneMatchChartMode::correction);
    // The correction is drawn as it is, with no mean taken off, and 0 dB sits halfway up, at 70 of
    // 140.
    EXPECT_EQ(correction.curves()[0].values, a.targetCurve);
    EXPECT_DOUBLE_EQ(correction.yOf(0, 140), 70.0);
    // Two painters with equal data and mode need no repaint although they are different objects; a
    // change of mode alone does need one.
    EXPECT_FALSE(correction.shouldRepaint(ToneMatchChartPainter(a, ToneMatchChartMode::correction)));
    EXPECT_TRUE(correction.shouldRepaint(spectra));
}

// The curves are stroked in strips of the chart; a painter that is already clipped gets each curve
// as one line. Both must give the same pixels: no seam, no strip left out, no clip left behind for
// the next curve.
TEST(ToneMatchChartMapping, CurvesInStripsMatchOneLine) {
    ToneMatchAnalysis a;
    a.ok = true;
    constexpr int kPoints = 479;
    for (int i = 0; i < kPoints; ++i) {
        // Evenly spaced on the log axis: the first point is 20 Hz, point 239 about 632 Hz and the
        // last, 478, is 20000 Hz.
        a.frequencies.push_back(20.0 * std::pow(1000.0, static_cast<double>(i) / (kPoints - 1)));
        const double ripple = 9.0 * std::sin(i * 0.37);
        a.referenceCurve.push_back(ripple - 0.01 * i);
        a.ownCurve.push_back(-ripple);
        a.targetCurve.push_back(ripple);
        a.realCurve.push_back(0.5 * ripple);
    }
    a.frequencies[7] = 0.0;  // off the log axis: skipped
    // A value that cannot be drawn in the middle of a curve: both ways of painting have to treat
    // it alike.
    a.realCurve[200] = std::nan("");
    for (const ToneMatchChartMode mode : {ToneMatchChartMode::spectra, ToneMatchChartMode::correction}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const ToneMatchChartPainter chart(a, mode);
        const auto draw = [&chart](bool clipped) {
            QImage image(QSize(941, 170), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter painter(&image);
            // The clip covers the entire image, so it cuts nothing off; it only makes the painter
            // count as clipped, which selects the single line.
            if (clipped) painter.setClipRect(image.rect());
            chart.paint(painter, QSizeF(941, 170));
            return image;
        };
        const QImage strips = draw(false);
        const QImage whole = draw(true);
        EXPECT_TRUE(strips == whole);
    }
}

TEST_F(ToneMatchScreenTest, ScreenshotOfAResult) {
    const testing::ScopedAppTheme theme;
    recorder.setInput(2, 0, {0.5f, 0.25f});
    // Set before the recording, because the analysis at its end is what uses it.
    recorder.setToneMatchShaped(true);
    open();
    recordToResult();
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
    EXPECT_TRUE(page->grab().save(folder + QStringLiteral("/tone_match_result.png")));
    // The whole result column, below the fold included.
    for (auto* scroll : page->findChildren<QScrollArea*>()) {
        // The width picks out the wide result column. Grabbing the scrolled widget instead of the
        // scroll area renders its full height, not just the part in view.
        if (scroll->isVisible() && scroll->widget() && scroll->width() > 500) {
            EXPECT_TRUE(scroll->widget()->grab().save(folder + QStringLiteral("/tone_match_result_column.png")));
        }
    }
}

}  // namespace
}  // namespace tavrix
