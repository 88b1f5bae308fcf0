// Both match pages after another page stopped the audio: the engine keeps the input count of its
// last connect, but drops its interface sheet, and the pages go by the sheet.
#include "core/prefs/preference_store.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/effect_match/presentation/effect_match_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_match/presentation/tone_match_screen.h"
#include "page_kit/match_page_kit.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"
#include "support/recording_engine_control.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// Opens the tone match and effect match pages in turn over a recording engine library whose
// inputs, interface sheet and capture progress the tests set by hand. The fixture fills one page
// record for either kind, so a single test body drives both. A change made through the recorder
// reaches an open page at a poll, which happens when the fake timers advance; the event loop is
// then spun for work the page has put off. One test checks what is shown and allowed with and
// without a sheet, the other what a poll may leave standing and what must be rebuilt.
constexpr const char* kMatchStoppedRunningSheet = "Alto-falantes\t4\tInterface USB\t4\tCOMPARTILHADO\t48000\t480\t10.0";

// An inert host for the effect match page: previews, applies and restores change nothing in the
// engine.
class MatchStoppedHost final : public EffectMatchHost {
public:
    EffectMatchParams current() override { return EffectMatchParams::defaults(); }
    void preview(const EffectMatchParams&) override {}
    std::optional<QString> apply(const EffectMatchParams&, bool, bool, bool) override { return std::nullopt; }
    void restore() override {}
    void suspend() override {}
};

// The visible accessible objects named `name` under `root`, as a screen reader finds them.
std::vector<QAccessibleInterface*> matchStoppedAccessible(QWidget* root, const QString& name) {
    std::vector<QAccessibleInterface*> found;
    std::vector<QAccessibleInterface*> open{QAccessible::queryAccessibleInterface(root)};
    // Walks the tree with a stack of its own. A hidden node is dropped together with its children.
    // Matches come in no reading order, so callers use the count, or the one element after
    // checking that it is alone.
    while (!open.empty()) {
        QAccessibleInterface* node = open.back();
        open.pop_back();
        if (!node || !node->isValid() || node->state().invisible) continue;
        if (node->text(QAccessible::Name) == name) found.push_back(node);
        for (int i = 0; i < node->childCount(); ++i) open.push_back(node->child(i));
    }
    return found;
}

// One of the two pages, as the table drives it.
struct MatchStoppedPage {
    std::unique_ptr<QWidget> widget;
    // Points into widget, as do the two functions below, so all three dangle once the widget is
    // reset or replaced.
    MatchController* controller = nullptr;
    std::function<std::vector<int>()> refChoices;
    std::function<void()> startRecording;
};

class MatchStoppedAudioTest : public ::testing::Test {
protected:
    // The order matters: the recorder is cleared before a bridge can call the engine, and TMPDIR
    // is redirected, with its folder already made, before the store, the container and the pages
    // exist.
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
        container->overrideWith(tavrixEngineBridgeProvider, [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        keep = container->watch(tavrixEngineBridgeProvider);
        cabinets = std::make_unique<TavrixCabinetIrManager>(TavrixCabinetIrManager::Options{
            store, {}, container->read(toneLibraryIrSourceProvider), container->read(tavrixCabinetIrLoadsProvider)});
        timers = std::make_shared<testing::FakeTimers>();
    }
    // Goes from user to used: the page works on the container and the cabinets, pending loads and
    // events are finished while the container exists, and the store is flushed before dir, a
    // member, is removed.
    void TearDown() override {
        page.widget.reset();
        TavrixCabinetIrManager::waitForIdle(*container);
        testing::spinEventLoop();
        keep.reset();
        container.reset();
        store->flush();
        qputenv("TMPDIR", oldTmp);
    }
    void open(bool tone) {
        page.widget.reset();
        testing::spinEventLoop();
        MatchViewSeams seams;
        // Polls run when a test advances these timers, so the moment of each update is the test's
        // to choose.
        seams.timers = timers;
        if (tone) {
            auto screen = std::make_unique<ToneMatchScreen>(
                *container, [](const QString&, std::function<void(ToneMatchSaveAnswer)> done) { done({QStringLiteral("x"), {}}); },
                seams);
            // Moving the unique_ptr below hands over ownership but leaves the screen where it is,
            // so this pointer stays valid.
            ToneMatchScreen* shown = screen.get();
            page.refChoices = [shown] { return shown->controller().refChoices(); };
            page.startRecording = [shown] { shown->controller().startRecording(); };
            page.controller = &shown->controller();
            page.widget = std::move(screen);
        } else {
            auto screen = std::make_unique<EffectMatchScreen>(container->read(tavrixEngineBridgeProvider), *cabinets,
                                                              std::make_shared<MatchStoppedHost>(), seams);
            EffectMatchScreen* shown = screen.get();
            page.refChoices = [shown] { return shown->controller().refChoices(); };
            page.startRecording = [shown] { shown->controller().startRecording(); };
            page.controller = &shown->controller();
            page.widget = std::move(screen);
        }
        page.widget->resize(1440, 900);
        page.widget->show();
        testing::spinEventLoop();
    }
    // Counts visible labels with exactly this text. It complements the accessible search: a
    // message found once by a screen reader could still be drawn twice.
    int labelsShowing(const QString& text) const {
        int n = 0;
        for (auto* l : page.widget->findChildren<QLabel*>()) n += l->isVisible() && l->text() == text;
        return n;
    }

    // Loads the same path as library below, so what the recorder sets is what the bridge's engine
    // calls answer.
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    QTemporaryDir dir;
    QByteArray oldTmp;
    std::shared_ptr<PreferenceStore> store;
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription keep;
    std::unique_ptr<TavrixCabinetIrManager> cabinets;
    std::shared_ptr<testing::FakeTimers> timers;
    MatchStoppedPage page;
};

// The engine's count still says 4 inputs after the Studio's PAUSE: a page that believed it would
// offer GRAVAR and record nothing. Stopped, each page says so once, GRAVAR is off as a screen
// reader finds it, a start asked for anyway records nothing, and no stale input or level is shown.
TEST_F(MatchStoppedAudioTest, BothPagesTellStoppedAudioByTheInterfaceSheet) {
    const QString stopped = QStringLiteral("O áudio está parado. Abra o LIVE com a interface ligada e volte aqui.");
    struct Case {
        const char* name;
        bool tone;
        bool running;
        std::vector<int> refChoices;
        const char* guitarMeter;
    };
    // With four inputs and the guitar on 0 the reference may be 1, 2 or 3; without a sheet there
    // is nothing to choose, whatever the input count says.
    const std::vector<Case> cases{
        {"tone match, audio stopped", true, false, {}, "Guitarra  sem sinal"},
        {"tone match, audio running", true, true, {1, 2, 3}, "Guitarra  -6 dBFS"},
        {"effect match, audio stopped", false, false, {}, "Guitarra  sem sinal"},
        {"effect match, audio running", false, true, {1, 2, 3}, "Guitarra  -6 dBFS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The inputs carry levels in the stopped cases too, so a page that went by them would show
        // a signal and choices there. 20 * log10(0.5) is -6.02, hence the expected -6 dBFS.
        recorder.setInput(4, 0, {0.5f, 0.25f, 0.25f, 0.25f});
        // The engine answers an empty sheet while no stream runs.
        recorder.setText(testing::kTextStageInfo, c.running ? kMatchStoppedRunningSheet : "");
        open(c.tone);
        timers->advance(120);  // one level poll
        testing::spinEventLoop();

        const auto record = matchStoppedAccessible(page.widget.get(), QStringLiteral("GRAVAR"));
        ASSERT_EQ(record.size(), 1u);
        EXPECT_EQ(record[0]->state().disabled, !c.running);
        EXPECT_EQ(matchStoppedAccessible(page.widget.get(), stopped).size(), c.running ? 0u : 1u);
        EXPECT_EQ(page.refChoices(), c.refChoices);
        EXPECT_EQ(matchStoppedAccessible(page.widget.get(), QString::fromUtf8(c.guitarMeter)).size(), 1u);
        // A start in the running cases would really record, so just the stopped ones go on.
        if (c.running) continue;

        page.startRecording();  // as a key or a late click would
        // A recording waits for the cabinet loads, so these must finish first; otherwise the
        // missing tm_start would prove nothing.
        TavrixCabinetIrManager::waitForIdle(*container);
        testing::spinEventLoop();
        EXPECT_TRUE(recorder.callsStartingWith("tm_start").empty());
        EXPECT_EQ(matchStoppedAccessible(page.widget.get(), stopped).size(), 1u);
        EXPECT_EQ(labelsShowing(stopped), 1);
    }
}

// The setup column's scroll area of a page shown in two columns.
QScrollArea* matchUpdatesSetupScroll(QWidget* page) {
    // Tells the column by its exact width; the result is null when no visible scroll area has it.
    for (auto* scroll : page->findChildren<QScrollArea*>()) {
        if (scroll->isVisible() && scroll->width() == MatchColumns::kSetupWidth) return scroll;
    }
    return nullptr;
}

// Finds the first visible button with exactly this text. A rebuild may delete it, so the tests
// look it up again after a change.
QAbstractButton* matchUpdatesButton(QWidget* page, const QString& text) {
    for (auto* b : page->findChildren<QAbstractButton*>()) {
        if (b->isVisible() && b->text() == text) return b;
    }
    return nullptr;
}

// Levels and recording progress move the meters, the bar and the recording text where they stand,
// at the poll itself: nothing is rebuilt, and the focus and the scroll position stay. A change of
// what a page shows rebuilds it, scrolled where it was: a duration chosen, or LIMPO switched on
// elsewhere, which the next level poll finds.
TEST_F(MatchStoppedAudioTest, LevelsMoveInPlaceAndWhatIsShownRebuilds) {
    const QString limpo = QStringLiteral("O botão LIMPO está ligado (guitarra sem amp e sem gabinete). Desligue o LIMPO no LIVE e "
                                         "volte aqui.");
    // The expected text comes from MatchMeter itself, so this test follows its rounding; the test
    // above pins the wording.
    const auto level = [](const char* name, float linear) {
        return QString::fromUtf8(name) + MatchMeter::levelText(MatchMeter::dbfs(linear));
    };
    for (const bool tone : {true, false}) {
        SCOPED_TRACE(tone ? "tone match" : "effect match");
        recorder.setInput(4, 0, {0.5f, 0.25f, 0.25f, 0.25f});
        recorder.setText(testing::kTextStageInfo, kMatchStoppedRunningSheet);
        recorder.setCaptureAvailable(4800);
        open(tone);
        TavrixCabinetIrManager::waitForIdle(*container);
        testing::spinEventLoop();
        // Wide enough for two columns and so low that the setup column overflows; without more
        // than 40 of scroll range the position checks would mean nothing.
        page.widget->resize(1200, 420);
        testing::spinEventLoop();
        QScrollArea* setup = matchUpdatesSetupScroll(page.widget.get());
        ASSERT_NE(setup, nullptr);
        // This bar is used across the rebuilds below, so the scroll area has to survive them while
        // its content is replaced.
        QScrollBar* scroll = setup->verticalScrollBar();
        ASSERT_GT(scroll->maximum(), 40);
        // Runs one poll and checks that it updates without rebuilding. The focus settles before
        // the scroll position is set, so focusing cannot move the column afterwards. The new texts
        // must be there before the event loop turns, which rules out a deferred update. A failed
        // assertion here ends the lambda, not the test.
        const auto holdsStill = [&](const QString& focus, const std::function<void()>& poll, const QStringList& shownAtOnce) {
            // A QPointer turns null if the button is deleted, so the later check does not touch
            // freed memory.
            QPointer<QAbstractButton> focused = matchUpdatesButton(page.widget.get(), focus);
            ASSERT_NE(focused, nullptr);
            focused->setFocus(Qt::TabFocusReason);
            testing::spinEventLoop();
            ASSERT_TRUE(focused->hasFocus());
            scroll->setValue(40);
            const QList<QWidget*> built = page.widget->findChildren<QWidget*>();
            poll();
            for (const QString& name : shownAtOnce)
                EXPECT_EQ(matchStoppedAccessible(page.widget.get(), name).size(), 1u) << name.toStdString();
            testing::spinEventLoop();
            EXPECT_EQ(page.widget->findChildren<QWidget*>(), built) << "rebuilt instead of updated";
            ASSERT_FALSE(focused.isNull());
            EXPECT_TRUE(focused->hasFocus());
            EXPECT_EQ(scroll->value(), 40);
        };

        // Both levels differ from those the page was opened with: the guitar falls from 0.5 to 0.1
        // (-20 dBFS) and the reference on input 1 rises from 0.25 to 0.7 (about -3).
        holdsStill(QStringLiteral("30 s"), [&] {
            recorder.setInput(4, 0, {0.1f, 0.7f, 0.25f, 0.25f});
            timers->advance(120);
        }, {level("Guitarra", 0.1f), level("Referência", 0.7f)});

        page.controller->startRecording();
        // The start goes through cabinet loads and queued events, so both are pumped until the
        // page leaves setup. An error or 2000 rounds end the wait, and the assertion below then
        // fails.
        for (int i = 0; i < 2000 && page.controller->stage() == MatchStage::setup && !page.controller->error(); ++i) {
            TavrixCabinetIrManager::waitForIdle(*container);
            testing::spinEventLoop(1);
        }
        ASSERT_EQ(page.controller->stage(), MatchStage::recording);
        testing::spinEventLoop();
        EXPECT_EQ(scroll->value(), 40) << "the rebuild kept the column where it was";
        holdsStill(QStringLiteral("Cancelar"), [&] {
            // 720000 of 1440000 frames at 48000 Hz are 15 of 30 s, the progress expected below.
            recorder.setToneMatchCapture(true, 1, 720000, 1440000, 48000.0);
            recorder.setInput(4, 0, {0.01f, 0.5f, 0.25f, 0.25f});
            timers->advance(MatchController::kTickMs);
        }, {QStringLiteral("Gravando... 15 de 30 s"), level("Guitarra", 0.01f), level("Referência", 0.5f)});
        page.controller->cancelRecording();
        testing::spinEventLoop();

        // Cancelling changed what the page shows, so the position and the widget list are taken
        // afresh.
        scroll->setValue(40);
        const QList<QWidget*> setupBuilt = page.widget->findChildren<QWidget*>();
        page.controller->setSeconds(45);
        testing::spinEventLoop();
        EXPECT_NE(page.widget->findChildren<QWidget*>(), setupBuilt);
        ASSERT_NE(matchUpdatesButton(page.widget.get(), QStringLiteral("45 s")), nullptr);
        EXPECT_TRUE(matchUpdatesButton(page.widget.get(), QStringLiteral("45 s"))->isChecked());
        EXPECT_EQ(scroll->value(), 40);

        ASSERT_TRUE(container->read(tavrixEngineBridgeProvider)->setMasterBypass(true));
        timers->advance(120);
        testing::spinEventLoop();
        EXPECT_EQ(labelsShowing(limpo), 1);
        const auto record = matchStoppedAccessible(page.widget.get(), QStringLiteral("GRAVAR"));
        ASSERT_EQ(record.size(), 1u);
        EXPECT_TRUE(record[0]->state().disabled);
        // The next page in the loop shares this bridge and could not record with LIMPO still on.
        ASSERT_TRUE(container->read(tavrixEngineBridgeProvider)->setMasterBypass(false));
    }
}

}  // namespace
}  // namespace tavrix
