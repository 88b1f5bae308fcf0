/*
 * Drives the effect match page from setup through recording and analysis to its result, checking
 * what it shows, what a screen reader finds and what it asks of the preset. A test first sets the
 * engine's answers on the recorder, then opens the page, since the page reads them as it goes.
 * Time moves when a test advances the fake timers, and the event loop must then be spun before the
 * widgets are looked at. The host keeps a log of preset calls, and one plain test checks the text
 * lines without any page.
 */
#include "features/effect_match/presentation/effect_match_screen.h"

#include "core/prefs/preference_store.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "page_kit/match_page_kit.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"
#include "support/key_value_rows.h"
#include "support/recording_bridge_fixture.h"
#include "support/steady_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// What the engine describes while a stream runs; it has none once audio stops.
constexpr const char* kEffectMatchPageRunningSheet = "Alto-falantes\t2\tMicrofone\t2\tCOMPARTILHADO\t48000\t480\t10.0";

// Keeps what the page asked of the preset.
class EffectMatchPageHost final : public EffectMatchHost {
public:
    EffectMatchParams current() override { return EffectMatchParams::defaults(); }
    void preview(const EffectMatchParams&) override { calls.push_back("preview"); }
    std::optional<QString> apply(const EffectMatchParams&, bool chorus, bool delay, bool reverb) override {
        // The log entry spells out the chosen effects in a fixed order, so apply(false, true,
        // true) is kept as "apply delay reverb" and a test can compare one string instead of three
        // flags.
        calls.push_back(std::string("apply") + (chorus ? " chorus" : "") + (delay ? " delay" : "") + (reverb ? " reverb" : ""));
        return std::nullopt;
    }
    void restore() override { calls.push_back("restore"); }
    void suspend() override { calls.push_back("suspend"); }
    std::vector<std::string> calls;
};

// A delay and a reverb whose numbers agree with each other: at 120 BPM a quarter note lasts 500
// ms, and a dotted eighth is three quarters of that, 375 ms. Fields not set here keep their
// defaults, which is where the feedback, mix and decay figures in the expected lines come from.
EffectMatchAnalysis effectMatchPageAnalysis() {
    EffectMatchAnalysis a;
    a.ok = true;
    a.params = EffectMatchParams::defaults();
    a.params.delayOn = true;
    a.params.delayTimeMs = 375;
    a.params.delayFeedbackHighCutHz = 12000;
    a.params.reverbOn = true;
    a.params.reverbLowCutHz = 150;
    // Just under 1000 on purpose: the unit follows the unrounded value, so the text stays in Hz
    // and reads "1000 Hz" after rounding, not "1,0 kHz".
    a.params.reverbHighCutHz = 999.6;
    a.noteValue = 2;
    a.tempoBpm = 120;
    return a;
}

TEST(EffectMatchPageText, CardLinesAndComparison) {
    EffectMatchAnalysis a = effectMatchPageAnalysis();
    const QStringList delay = EffectMatchView::delayLines(a);
    EXPECT_EQ(delay[0], QStringLiteral("Tempo 375,0 ms  (colcheia pontuada a 120 BPM)"));
    EXPECT_EQ(delay[1], QStringLiteral("Feedback 35%  ·  Mix 30%"));
    EXPECT_EQ(delay[2], QStringLiteral("Repetições: corte de agudos em 12,0 kHz"));
    // Without a note value the line drops the whole bracket, tempo included, although tempoBpm is
    // still 120.
    a.noteValue = 0;
    EXPECT_EQ(EffectMatchView::delayLines(a)[0], QStringLiteral("Tempo 375,0 ms"));
    EXPECT_EQ(EffectMatchView::reverbLines(a)[1], QStringLiteral("Damping 40%  ·  Corte de agudos 1000 Hz  ·  de graves 150 Hz"));
    EXPECT_EQ(EffectMatchView::reverbLines(a)[0], QStringLiteral("Decay 1,8 s  ·  Mix 30%  ·  Pré-delay 15 ms"));
    EXPECT_EQ(EffectMatchView::chorusLines(a)[0], QStringLiteral("Velocidade 0,80 Hz  ·  Profundidade 40%"));
    EXPECT_EQ(EffectMatchView::frequencyText(150), QStringLiteral("150 Hz"));
    EXPECT_EQ(EffectMatchView::frequencyText(12000), QStringLiteral("12,0 kHz"));

    // The percentage is the share of the difference that went away: (1 - 2 / 8) * 100 = 75.
    a.beforeDiff = 8.0;
    a.afterDiff = 2.0;
    a.rendered = true;
    EXPECT_EQ(EffectMatchView::comparisonLines(a)[0], QStringLiteral("Diferença: 8,0 dB  →  2,0 dB  (75% menor)"));
    a.rendered = false;
    // Now the result is worse than the start, 9 against 8, which would be minus 12.5%. The line
    // stops at 0% instead of showing a negative gain, and with rendered off it speaks of tail
    // measures, not dB.
    a.afterDiff = 9.0;
    EXPECT_EQ(EffectMatchView::comparisonLines(a)[0], QStringLiteral("Medidas da cauda: 0% mais perto da referência"));
    EXPECT_EQ(EffectMatchView::comparisonLines(a)[1], QStringLiteral("Modo arquivo: compara a queda do som no fim das notas e entre elas."));
}

class EffectMatchScreenTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        store = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        cabinets = std::make_unique<TavrixCabinetIrManager>(TavrixCabinetIrManager::Options{store, {}});
        host = std::make_shared<EffectMatchPageHost>();
        timers = std::make_shared<testing::FakeTimers>();
        // The stream description has to be in place before a page opens, because the page finds a
        // running audio stream through it.
        recorder.setText(testing::kTextStageInfo, kEffectMatchPageRunningSheet);
    }
    void TearDown() override {
        // The page goes first, while the bridge, cabinets and timers it uses still exist, and the
        // loop is spun so that deletions and queued calls it left behind run before the base
        // fixture is torn down.
        page.reset();
        testing::spinEventLoop();
        RecordingBridgeTest::TearDown();
    }
    void open(QSize size = {1440, 900}) {
        MatchViewSeams seams;
        seams.timers = timers;
        // The fixture keeps ownership of the bridge: the empty deleter lets the page hold a
        // shared_ptr without freeing it, so the page must not outlive the fixture's bridge. When
        // open() is called a second time, the new page is built before the assignment destroys the
        // old one.
        page = std::make_unique<EffectMatchScreen>(std::shared_ptr<TavrixEngineBridge>(bridge.get(), [](TavrixEngineBridge*) {}),
                                                   *cabinets, host, seams);
        page->resize(size);
        page->show();
        testing::spinEventLoop();
    }
    QAbstractButton* button(const QString& name) const {
        for (auto* b : page->findChildren<QAbstractButton*>()) {
            // Chips and icon buttons may carry their name as text or as accessible name, so either
            // matches. Hidden buttons are passed over, which lets tests take a null result as
            // proof that the page does not offer the button. Look a button up again after a
            // redraw, since the earlier pointer may be gone.
            if ((b->text() == name || b->accessibleName() == name) && b->isVisible()) return b;
        }
        return nullptr;
    }
    bool shows(const QString& text) const {
        for (auto* l : page->findChildren<QLabel*>()) {
            if (l->isVisible() && l->text() == text) return true;
        }
        return false;
    }
    void recordToResult() {
        EffectMatchController& c = page->controller();
        c.startRecording();
        ASSERT_EQ(c.phase(), EffectMatchPhase::recording);
        // The capture arguments used here are the state, the frames taken, the frames wanted and
        // the rate. State 2 with one timer tick ends the recording and starts the analysis; state
        // 1, used in the polling tests, keeps it recording.
        recorder.setToneMatchCapture(true, 2, 480, 960, 48000.0);
        timers->advance(EffectMatchController::kTickMs);
        // The analysis does not run on the fake timers, so this waits in real time. The loop
        // leaves as soon as the phase changes, and otherwise gives up after 5000 rounds of at
        // least 2 ms each, about ten seconds, so a stuck analysis fails the check below instead of
        // hanging the run.
        for (int i = 0; i < 5000 && c.phase() == EffectMatchPhase::analyzing; ++i) {
            testing::spinEventLoop(1);
            QThread::msleep(2);
        }
        ASSERT_EQ(c.phase(), EffectMatchPhase::result) << c.error().value_or(QString()).toStdString();
        testing::spinEventLoop();
    }

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    std::unique_ptr<TavrixCabinetIrManager> cabinets;
    std::shared_ptr<EffectMatchPageHost> host;
    std::shared_ptr<testing::FakeTimers> timers;
    std::unique_ptr<EffectMatchScreen> page;
};

TEST_F(EffectMatchScreenTest, ADurationChosenBySpaceKeepsTheFocus) {
    recorder.setInput(2, 0, {0.5f, 0.25f});
    open();
    // Keyboard focus is reported for the active window, so without this wait focusWidget() could
    // be null however the page behaves.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    for (const char* name : {"20 s", "45 s"}) {
        SCOPED_TRACE(name);
        QAbstractButton* chip = button(QString::fromLatin1(name));
        ASSERT_NE(chip, nullptr);
        chip->setFocus(Qt::TabFocusReason);
        QTest::keyClick(chip, Qt::Key_Space);
        testing::spinEventLoop();
        // The focused button is asked for afresh and compared by its text, because choosing a
        // duration can redraw the page and replace the chip that took the key press.
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->text(), QString::fromLatin1(name));
        EXPECT_TRUE(focused->isChecked());
    }
    EXPECT_EQ(page->controller().seconds(), 45);
}

TEST_F(EffectMatchScreenTest, ResultCardsApplyAndScreenshot) {
    const testing::ScopedAppTheme theme;
    recorder.setInput(2, 0, {0.5f, 0.25f});
    recorder.setCaptureAvailable(480);
    // Delay 375 ms (dotted eighth at 120), a chorus and a reverb, compared by rendering.
    recorder.setEffectMatchAnswer({1, 375, 28, 22, 0, 6500, 90, 1, 0.9, 35, 30, 70, 0, 1, 2400, 20, 26, 0, 45, 7000, 150},
                                  {0.82, 0.64, 0.9, 0, 0, 120, 2, 0, 0, 14, 9.4, 3.1, 1});
    open();
    EXPECT_TRUE(shows(QStringLiteral("Grave para ver o que foi medido na referência.")));
    recordToResult();
    EXPECT_TRUE(shows(QStringLiteral("Tempo 375,0 ms  (colcheia pontuada a 120 BPM)")));
    // The engine's answer holds 9.4 before and 3.1 after, and 1 - 3.1 / 9.4 is about 0.67. The
    // tempo line above comes from the same answer, which carries 120 BPM and note value 2.
    EXPECT_TRUE(shows(QStringLiteral("Diferença: 9,4 dB  →  3,1 dB  (67% menor)")));
    EXPECT_TRUE(shows(QStringLiteral("Damping 45%  ·  Corte de agudos 7,0 kHz  ·  de graves 150 Hz")));
    EXPECT_TRUE(button(QStringLiteral("ORIGINAL"))->isEnabled());
    ASSERT_NE(button(QStringLiteral("usar CHORUS")), nullptr);

    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
    EXPECT_TRUE(page->grab().save(folder + QStringLiteral("/effect_match_result.png")));
    // The whole result column, below the fold included.
    for (auto* scroll : page->findChildren<QScrollArea*>()) {
        // The width test picks out the wide result column and leaves narrower scroll areas of the
        // page out of the picture.
        if (scroll->isVisible() && scroll->widget() && scroll->width() > 500) {
            EXPECT_TRUE(scroll->widget()->grab().save(folder + QStringLiteral("/effect_match_result_column.png")));
        }
    }

    // Unmarking the chorus before applying shows that the marks, not the list of found effects,
    // decide what reaches the preset: all three were found, yet the host is asked for delay and
    // reverb alone.
    button(QStringLiteral("usar CHORUS"))->click();
    testing::spinEventLoop();
    EXPECT_FALSE(page->controller().useChorus());
    button(QStringLiteral("USAR OS EFEITOS MARCADOS NO PRESET"))->click();
    testing::spinEventLoop();
    EXPECT_EQ(host->calls.back(), "apply delay reverb");
    EXPECT_EQ(page->controller().phase(), EffectMatchPhase::applied);
    // After applying, the choices stay on the page but are off, so each must be found first and
    // then be disabled; a missing button would fail the first check.
    for (const char* name : {"ORIGINAL", "CLONADO", "usar DELAY", "usar REVERB"}) {
        ASSERT_NE(button(QString::fromUtf8(name)), nullptr) << name;
        EXPECT_FALSE(button(QString::fromUtf8(name))->isEnabled()) << name;
    }
    EXPECT_NE(button(QStringLiteral("NOVA GRAVAÇÃO")), nullptr);
}

// A level poll in setup and a recording poll move the meters, the bar and the recording text of
// the widgets already there; the rest of the page is not rebuilt.
TEST_F(EffectMatchScreenTest, PollsUpdateTheShownWidgetsInPlace) {
    recorder.setInput(2, 0, {0.5f, 0.25f});
    recorder.setCaptureAvailable(480);
    open();
    const auto label = [this](const QString& prefix) -> QLabel* {
        for (auto* l : page->findChildren<QLabel*>()) {
            if (l->isVisible() && l->text().startsWith(prefix)) return l;
        }
        return nullptr;
    };
    const auto meterName = [this](const QString& name) -> QString {
        for (auto* w : page->findChildren<QWidget*>()) {
            if (w->isVisible() && w->property("matchLabel").toString() == name) return w->accessibleName();
        }
        return QStringLiteral("no meter");
    };
    // Builds the accessible name a meter should have, its label followed by the level text, from
    // the same linear sample given to the recorder. The first input channel feeds "Guitarra" and
    // the second "Referência".
    const auto level = [](const char* name, float linear) { return QString::fromUtf8(name) + MatchMeter::levelText(MatchMeter::dbfs(linear)); };

    QAbstractButton* record = button(QStringLiteral("GRAVAR"));
    ASSERT_NE(record, nullptr);
    recorder.setInput(2, 0, {0.1f, 0.0f});
    timers->advance(120);
    testing::spinEventLoop();
    // Comparing pointers is the point: a rebuilt page would show a button with the same text but
    // at another address.
    EXPECT_EQ(button(QStringLiteral("GRAVAR")), record) << "redrawn instead of updated";
    EXPECT_EQ(meterName(QStringLiteral("Guitarra")), level("Guitarra", 0.1f));
    EXPECT_EQ(meterName(QStringLiteral("Referência")), level("Referência", 0.0f));

    // Anything else the page shows still redraws it.
    page->controller().setSeconds(45);
    testing::spinEventLoop();
    ASSERT_NE(button(QStringLiteral("GRAVAR")), nullptr);
    EXPECT_TRUE(button(QStringLiteral("45 s"))->isChecked());

    page->controller().startRecording();
    testing::spinEventLoop();
    ASSERT_EQ(page->controller().phase(), EffectMatchPhase::recording);
    QAbstractButton* cancel = button(QStringLiteral("Cancelar"));
    QLabel* text = label(QStringLiteral("Gravando... "));
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Gravando... 0 de 45 s"));
    // At 48000 frames a second this is 15 of 45 seconds, which gives the text checked below. The
    // progress bar counts in thousandths, so 15 / 45 reads as 333.
    recorder.setToneMatchCapture(true, 1, 48000 * 15, 48000 * 45, 48000.0);
    recorder.setInput(2, 0, {0.01f, 0.7f});
    timers->advance(EffectMatchController::kTickMs);
    testing::spinEventLoop();
    EXPECT_EQ(button(QStringLiteral("Cancelar")), cancel) << "redrawn instead of updated";
    EXPECT_EQ(label(QStringLiteral("Gravando... ")), text);
    EXPECT_EQ(text->text(), QStringLiteral("Gravando... 15 de 45 s"));
    ASSERT_NE(page->findChild<QProgressBar*>(), nullptr);
    EXPECT_EQ(page->findChild<QProgressBar*>()->value(), 333);
    EXPECT_EQ(meterName(QStringLiteral("Guitarra")), level("Guitarra", 0.01f));
    EXPECT_EQ(meterName(QStringLiteral("Referência")), level("Referência", 0.7f));

    button(QStringLiteral("Cancelar"))->click();
    testing::spinEventLoop();
    EXPECT_EQ(label(QStringLiteral("Gravando... ")), nullptr);
    EXPECT_NE(button(QStringLiteral("GRAVAR")), nullptr);
}

// Two seconds of level polls in setup, then of recording ticks: the focused control keeps the
// focus and a screen reader finds the same objects, because nothing is rebuilt.
TEST_F(EffectMatchScreenTest, PollsKeepTheFocusAndTheAccessibleObjects) {
    recorder.setInput(2, 0, {0.5f, 0.25f});
    recorder.setCaptureAvailable(480);
    open();
    const auto steadyThrough = [this](const QString& focused, const QStringList& steady, int pollMs, int total) {
        SCOPED_TRACE(focused.toStdString());
        // A QPointer turns null when its button is deleted, so a rebuild during the polls shows up
        // as a failed check and not as a read of freed memory.
        QPointer<QAbstractButton> target = button(focused);
        ASSERT_NE(target, nullptr);
        target->setFocus(Qt::TabFocusReason);
        testing::spinEventLoop();
        ASSERT_TRUE(target->hasFocus());
        const testing::PageSnapshot before = testing::snapshotPage(*page);
        // Runs polls until 2000 ms of fake time have passed; at 120 ms that is 17 polls, numbered
        // 0 to 16. The guitar level cycles through five values and the reference through three, so
        // each poll gives the meters something new to draw, and a rebuild triggered by a level
        // change would be caught.
        for (int poll = 0; poll * pollMs < 2000; ++poll) {
            recorder.setToneMatchCapture(true, 1, 480 * poll, total, 48000.0);
            recorder.setInput(2, 0, {0.05f * static_cast<float>(1 + poll % 5), 0.3f * static_cast<float>(poll % 3)});
            timers->advance(pollMs);
            testing::spinEventLoop();
        }
        const testing::PageSnapshot after = testing::snapshotPage(*page);
        EXPECT_EQ(after.widgets, before.widgets) << "rebuilt instead of updated";
        ASSERT_FALSE(target.isNull());
        EXPECT_TRUE(target->hasFocus());
        for (const QString& name : steady) {
            // Presence is checked before at(), which throws for a name that is not in the map.
            ASSERT_EQ(before.accessible.count(name), 1u) << name.toStdString();
            ASSERT_EQ(after.accessible.count(name), 1u) << name.toStdString();
            EXPECT_EQ(after.accessible.at(name), before.accessible.at(name)) << name.toStdString();
        }
    };
    steadyThrough(QStringLiteral("GRAVAR"), {QStringLiteral("20 s"), QStringLiteral("30 s"), QStringLiteral("45 s"),
                                             QStringLiteral("60 s"), QStringLiteral("GRAVAR")},
                  120, 0);
    // The second round needs the recording phase, with its own controls and tick length. The
    // wanted length is 480 * 1000 frames and each poll adds 480, so the capture would need 1000
    // polls to fill up.
    page->controller().startRecording();
    testing::spinEventLoop();
    ASSERT_EQ(page->controller().phase(), EffectMatchPhase::recording);
    steadyThrough(QStringLiteral("Cancelar"), {QStringLiteral("30 s"), QStringLiteral("Cancelar"),
                                               QStringLiteral("Progresso da gravação")},
                  EffectMatchController::kTickMs, 480 * 1000);
}

TEST_F(EffectMatchScreenTest, NothingFoundShowsTheMessageAndNoApply) {
    recorder.setInput(2, 0, {0.5f, 0.25f});
    recorder.setCaptureAvailable(480);
    recorder.setText(testing::kTextEffectMatchMessage, "Nenhum efeito encontrado na referência.");
    recorder.setEffectMatchAnswer({0, 350, 35, 30, 0, 12000, 60, 0, 0.8, 40, 35, 70, 0, 0, 1800, 15, 30, 0, 40, 8000, 150}, {});
    // The smaller size also covers the narrow layout, where the page falls back to one column.
    open({900, 800});
    EXPECT_FALSE(page->view()->twoColumns());
    recordToResult();
    EXPECT_TRUE(shows(QStringLiteral("Nenhum efeito encontrado na referência.")));
    EXPECT_EQ(button(QStringLiteral("USAR OS EFEITOS MARCADOS NO PRESET")), nullptr);
    EXPECT_EQ(button(QStringLiteral("ORIGINAL")), nullptr);
    EXPECT_NE(button(QStringLiteral("NOVA GRAVAÇÃO")), nullptr);
    // One recording suspends the preset's effects once, and destroying the page, done by hand here
    // so the log can still be read, hands them back as the last call.
    EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "suspend"), 1);
    page.reset();
    EXPECT_EQ(host->calls.back(), "restore");
}

// A dry reference: the engine finds no effect, yet its echo search heard a lag. No second-delay
// hint stands beside "no delay found".
TEST_F(EffectMatchScreenTest, DryReferenceHasNoSecondDelayHint) {
    recorder.setInput(2, 0, {0.5f, 0.25f});
    recorder.setCaptureAvailable(480);
    recorder.setText(testing::kTextEffectMatchMessage, "Não achei delay, chorus nem reverb claros na referência.");
    recorder.setEffectMatchAnswer({0, 350, 35, 30, 0, 12000, 60, 0, 0.8, 40, 35, 70, 0, 0, 1800, 15, 30, 0, 40, 8000, 150},
                                  {0, 0, 0, 0, 770});
    open();
    recordToResult();
    EXPECT_TRUE(shows(QStringLiteral("Não achei delay, chorus nem reverb claros na referência.")));
    int missing = 0;
    for (auto* l : page->findChildren<QLabel*>()) {
        if (!l->isVisible()) continue;
        // The comparison adds 1 for each matching label, and the total of 3 stands for the delay,
        // chorus and reverb cards.
        missing += l->text() == QStringLiteral("não encontrado");
        EXPECT_FALSE(l->text().contains(QStringLiteral("SEGUNDO delay"))) << l->text().toStdString();
    }
    EXPECT_EQ(missing, 3);
}

// The shown nodes of the accessibility tree under `root` that a screen reader reads as `name`.
std::vector<QAccessibleInterface*> effectMatchShownAccessible(QWidget* root, const QString& name) {
    // Walks the tree with its own stack instead of recursion. An invisible node is dropped
    // together with everything under it, and null or invalid children are skipped before they are
    // asked for anything, so the result holds what a screen reader could reach.
    std::vector<QAccessibleInterface*> found;
    std::vector<QAccessibleInterface*> open{QAccessible::queryAccessibleInterface(root)};
    while (!open.empty()) {
        QAccessibleInterface* node = open.back();
        open.pop_back();
        if (!node || !node->isValid() || node->state().invisible) continue;
        if (node->text(QAccessible::Name) == name) found.push_back(node);
        for (int i = 0; i < node->childCount(); ++i) open.push_back(node->child(i));
    }
    return found;
}

// With LIMPO on a press on GRAVAR records nothing: the button is off as a screen reader finds it,
// and the reason is there once, also after a start was asked for.
TEST_F(EffectMatchScreenTest, LimpoOnTurnsRecordOffAndSaysWhyOnce) {
    const QString limpo = QStringLiteral("O botão LIMPO está ligado (guitarra sem amp e sem gabinete). Desligue o LIMPO no LIVE e "
                                         "volte aqui.");
    recorder.setInput(2, 0, {0.5f, 0.25f});
    for (const bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "LIMPO on" : "LIMPO off");
        // Set before open(), so each page is built with the bypass already in its state. The off
        // case runs first and shows that the button is enabled and the message absent without it.
        ASSERT_TRUE(bridge->setMasterBypass(clean));
        open();
        const auto record = effectMatchShownAccessible(page.get(), QStringLiteral("GRAVAR"));
        ASSERT_EQ(record.size(), 1u);
        EXPECT_EQ(record[0]->state().disabled, clean);
        EXPECT_EQ(effectMatchShownAccessible(page.get(), limpo).size(), clean ? 1u : 0u);
        if (!clean) continue;
        QTest::mouseClick(button(QStringLiteral("GRAVAR")), Qt::LeftButton);
        // This goes past the disabled button straight to the controller, so the controller itself
        // has to refuse: the phase stays in setup and no "tm_start" call reaches the engine.
        page->controller().startRecording();  // as a key or a late click would
        testing::spinEventLoop();
        EXPECT_EQ(page->controller().phase(), EffectMatchPhase::setup);
        EXPECT_TRUE(callsStartingWith("tm_start").empty());
        EXPECT_EQ(effectMatchShownAccessible(page.get(), limpo).size(), 1u);
        int labels = 0;
        for (auto* l : page->findChildren<QLabel*>()) labels += l->isVisible() && l->text() == limpo;
        EXPECT_EQ(labels, 1);
    }
}

// Found effects with which the rig's render came out no closer to the reference (a reference that
// differs only by EQ, read as a chorus) are shown but not marked, and each card says why; the
// page's own comparison line is unchanged. Closer renders and the file mode's tail measures mark
// what was found, as before.
TEST_F(EffectMatchScreenTest, FoundEffectsThatMoveAwayStayUnmarkedAndSayWhy) {
    recorder.setInput(2, 0, {0.5f, 0.25f});
    recorder.setCaptureAvailable(480);
    // Position 0 says whether a delay was found and position 7 whether a chorus was. The two lists
    // differ there, one effect against two, which selects the singular or the joint wording of the
    // reason.
    const std::vector<double> chorusOnly = {0, 350, 35, 30, 0, 12000, 60, 1, 0.5, 9, 50, 70, 0, 0, 1800, 15, 30, 0, 40, 8000, 150};
    const std::vector<double> delayAndChorus = {1, 375, 28, 22, 0, 6500, 90, 1, 0.5, 9, 50, 70, 0, 0, 1800, 15, 30, 0, 40, 8000, 150};
    struct Row {
        const char* name;
        std::vector<double> params;
        double before, after, rendered;
        const char* reason;  // empty: every found effect is marked
    };
    // With a render, an effect is marked just when the difference shrinks, so an unchanged 6.3
    // stays unmarked too. The last row has the same worsening figures as the first but no render,
    // and there they do not hold the mark back.
    const std::vector<Row> rows = {
        {"EQ-only reference read as a chorus", chorusOnly, 6.3, 7.4, 1, "Não marcado: aumenta a diferença (6,3 dB → 7,4 dB)."},
        {"no closer", chorusOnly, 6.3, 6.3, 1, "Não marcado: não diminui a diferença (6,3 dB → 6,3 dB)."},
        {"two found, together further", delayAndChorus, 5.0, 5.6, 1,
         "Não marcado: os efeitos achados, juntos, aumentam a diferença (5,0 dB → 5,6 dB)."},
        {"closer", chorusOnly, 6.3, 4.0, 1, ""},
        {"file mode's tail measures", chorusOnly, 6.3, 7.4, 0, ""},
    };
    open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.setEffectMatchAnswer(row.params, {0.8, 1.0, 0, 0, 0, 0, 0, 0, 0, 15, row.before, row.after, row.rendered});
        // All rows share one page, so it is sent back to setup before each recording. The answer
        // is set first because the analysis reads it during recordToResult().
        page->controller().restart();
        recordToResult();
        EffectMatchController& c = page->controller();
        const QString reason = QString::fromUtf8(row.reason);
        const bool marked = reason.isEmpty();
        // Counts the found effects: 0 + 1 = 1 for the chorus alone and 1 + 1 = 2 for delay and
        // chorus. Each of their cards must carry the reason.
        const int found = static_cast<int>(row.params[0]) + static_cast<int>(row.params[7]);
        EXPECT_EQ(c.useChorus(), marked);
        EXPECT_EQ(c.useDelay(), marked && row.params[0] > 0.5);
        EXPECT_EQ(c.canApply(), marked);
        QAbstractButton* use = button(QStringLiteral("usar CHORUS"));
        ASSERT_NE(use, nullptr);
        EXPECT_EQ(use->isChecked(), marked);
        EXPECT_TRUE(use->isEnabled()) << "the player may still mark it";
        EXPECT_EQ(button(QStringLiteral("USAR OS EFEITOS MARCADOS NO PRESET"))->isEnabled(), marked);
        if (row.rendered > 0) {
            // The expected figure is held at zero when things got worse: 6.3 to 7.4 would be about
            // minus 17 and reads 0, while 6.3 to 4.0 gives 37. The decimal point is turned into
            // the comma the page shows.
            EXPECT_TRUE(shows(QStringLiteral("Diferença: %1 dB  →  %2 dB  (%3% menor)")
                                  .arg(QString::number(row.before, 'f', 1).replace('.', ','),
                                       QString::number(row.after, 'f', 1).replace('.', ','),
                                       QString::number(std::max(0L, std::lround((1 - row.after / row.before) * 100))))));
        }
        int lines = 0;
        for (auto* l : page->findChildren<QLabel*>()) {
            if (!l->isVisible() || !l->text().startsWith(QStringLiteral("Não marcado"))) continue;
            ++lines;
            EXPECT_EQ(l->text(), reason);
        }
        EXPECT_EQ(lines, marked ? 0 : found) << "one line in each found effect's card";
        if (marked) continue;
        // A screen reader reads the line as the text it shows.
        const auto read = effectMatchShownAccessible(page.get(), reason);
        // Both cards show the same sentence when two effects are found, so the tree must hold it
        // twice, once per card.
        ASSERT_EQ(read.size(), static_cast<size_t>(found));
        EXPECT_EQ(read[0]->role(), QAccessible::StaticText);
        // Marking it by hand still applies it.
        use->click();
        testing::spinEventLoop();
        EXPECT_TRUE(c.useChorus());
        EXPECT_TRUE(button(QStringLiteral("USAR OS EFEITOS MARCADOS NO PRESET"))->isEnabled());
    }
}

TEST_F(EffectMatchScreenTest, OneInputShowsTheReferenceRowLikeTheGuitarRow) {
    recorder.setInput(1, 0, {0.5f});
    open();
    // The input has one channel, and the live mode is chosen by its button so that the page lays
    // out the reference row that is then compared with the guitar row.
    button(QStringLiteral("AO VIVO (mais preciso)"))->click();
    testing::spinEventLoop();
    testing::expectReferenceRowLikeGuitarRow(page.get());
}

}  // namespace
}  // namespace tavrix
