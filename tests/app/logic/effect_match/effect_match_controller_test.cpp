/*
 * Takes the effect match controller from recording to an applied or dropped result, with a
 * recording bridge, a recording host and timers moved by hand. Starting a recording suspends the
 * host, a timer tick reads the capture state, and the analysis finishes while the event loop
 * spins; its result can then be selected, previewed and applied. The tests check the commands that
 * reach the bridge and the order of calls on the host. Capture state has to be set before the tick
 * that reads it. The last two tests need no controller and check parameter lists and analysis
 * texts.
 */
#include "features/effect_match/application/effect_match_controller.h"

#include "core/prefs/preference_store.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"
#include "support/recording_bridge_fixture.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// What the engine describes while a stream runs; it has none once audio stops.
constexpr const char* kEffectMatchRunningSheet = "Alto-falantes\t2\tMicrofone\t2\tCOMPARTILHADO\t48000\t480\t10.0";

// Records what the controller asks of the edited preset.
class EffectMatchRecordingHost final : public EffectMatchHost {
public:
    EffectMatchParams current() override { return own; }
    void preview(const EffectMatchParams& params) override {
        calls.push_back("preview");
        previewed = params;
    }
    // The flags are written in the fixed order chorus, delay, reverb, so chorus and reverb
    // together give "apply chorus reverb" and no flag gives plain "apply". The note a test placed
    // here beforehand goes back to the controller, which adds it to its notice.
    std::optional<QString> apply(const EffectMatchParams& params, bool chorus, bool delay, bool reverb) override {
        calls.push_back(std::string("apply") + (chorus ? " chorus" : "") + (delay ? " delay" : "") + (reverb ? " reverb" : ""));
        applied = params;
        return note;
    }
    void restore() override { calls.push_back("restore"); }
    void suspend() override { calls.push_back("suspend"); }

    // The preset's settings before matching. The delay is on at 420 ms, while the prepared
    // analysis has it off at 350, so a test can tell a value kept from the preset from one taken
    // from the analysis.
    EffectMatchParams own = [] {
        EffectMatchParams p = EffectMatchParams::defaults();
        p.delayOn = true;
        p.delayTimeMs = 420;
        p.delayLevelDb = -3;
        p.chorusStereoWidthPercent = 55;
        p.chorusLevelDb = -2;
        p.reverbLevelDb = -1;
        return p;
    }();
    std::vector<std::string> calls;
    // Empty until the first preview, then overwritten by each later one. The order of events is
    // kept in calls alone.
    std::optional<EffectMatchParams> previewed;
    std::optional<EffectMatchParams> applied;
    std::optional<QString> note;
};

// Builds a controller with a live source on top of the base fixture's bridge. The fixture keeps
// its own handles to the host and timers it passes in, so a test can change them and read them
// between steps.
class EffectMatchControllerTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        store = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        // The base fixture owns the bridge, so this pointer gets a deleter that does nothing. With
        // the default deleter the bridge would be destroyed twice.
        shared = std::shared_ptr<TavrixEngineBridge>(bridge.get(), [](TavrixEngineBridge*) {});
        cabinets = std::make_shared<TavrixCabinetIrManager>(
            TavrixCabinetIrManager::Options{store, [b = dir.filePath(QStringLiteral("support"))] { return b; }});
        host = std::make_shared<EffectMatchRecordingHost>();
        timers = std::make_shared<testing::FakeTimers>();
        recorder.setInput(2, 0, {0.5f, 0.25f});
        recorder.setText(testing::kTextStageInfo, kEffectMatchRunningSheet);
        recorder.setCaptureAvailable(480);
        controller = std::make_unique<EffectMatchController>(EngineToneMatchEngine([this] { return shared; }, cabinets), host,
                                                             timers);
        controller->setSource(EffectMatchSource::live);
    }
    void TearDown() override {
        // The controller goes first, while the bridge, host and timers still exist. Spinning the
        // loop afterwards lets already queued events run before the base fixture is torn down.
        controller.reset();
        testing::spinEventLoop();
        RecordingBridgeTest::TearDown();
    }
    // Polls instead of blocking, because the phase changes only if this thread's event loop gets
    // to run. 5000 rounds with a sleep of 2 ms give at least 10 seconds before the wait counts as
    // failed.
    void waitForAnalysis() {
        for (int i = 0; i < 5000 && controller->phase() == EffectMatchPhase::analyzing; ++i) {
            testing::spinEventLoop(1);
            QThread::msleep(2);
        }
        // A failed ASSERT returns from this helper but not from the test that called it, so
        // recordToResult checks the phase again for itself.
        ASSERT_NE(controller->phase(), EffectMatchPhase::analyzing);
    }
    // The recording engine finds a chorus and a reverb, never a delay, and they bring its render
    // closer to the reference.
    void recordToResult() {
        // The first list has 21 numbers, as many as EffectMatchParams::toList gives: the delay
        // switch is 0 at the front, the chorus switch is 1 at index 7 and the reverb switch is 1
        // at index 13.
        recorder.setEffectMatchAnswer({0, 350, 35, 30, 0, 12000, 60, 1, 0.9, 35, 30, 70, 0, 1, 2400, 20, 26, 0, 45, 7000, 150},
                                      {0, 0.64, 0.9, 0, 0, 0, 0, 0, 0, 14, 9.4, 3.1, 1});
        controller->startRecording();
        // The second argument is the capture state: 1 is still recording, 2 is complete and 0 is
        // stopped. The controller notices the change to 2 on its next tick, hence the advance by
        // exactly one kTickMs.
        recorder.setToneMatchCapture(true, 2, 480, 960, 48000.0);
        timers->advance(EffectMatchController::kTickMs);
        waitForAnalysis();
        ASSERT_EQ(controller->phase(), EffectMatchPhase::result) << controller->error().value_or(QString()).toStdString();
    }

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    std::shared_ptr<TavrixEngineBridge> shared;
    std::shared_ptr<TavrixCabinetIrManager> cabinets;
    std::shared_ptr<EffectMatchRecordingHost> host;
    std::shared_ptr<testing::FakeTimers> timers;
    std::unique_ptr<EffectMatchController> controller;
};

// Each way a recording can end must leave the host with one suspend and one restore. A missing
// restore would leave the preset silenced, and a second one would show up as an extra entry in the
// list.
TEST_F(EffectMatchControllerTest, EveryWayOutOfARecordingResumesTheHost) {
    enum class End { refused, complete, stopped, cancelled, closed };
    struct Case {
        const char* name;
        End end;
        // True where the controller itself ends a running capture. In the other cases the engine
        // refused to start or has already ended it, so there is nothing to cancel.
        bool cancelsCapture;
    };
    for (const Case& c : std::vector<Case>{{"refused", End::refused, false},
                                           {"complete", End::complete, false},
                                           {"stopped by the audio side", End::stopped, false},
                                           {"cancelled", End::cancelled, true},
                                           {"page closed", End::closed, true}}) {
        SCOPED_TRACE(c.name);
        // Clears the commands of the previous case, so that tm_cancel is counted per case. The
        // engine answers from SetUp are then given again.
        recorder.reset();
        recorder.setInput(2, 0, {0.5f, 0.25f});
        recorder.setText(testing::kTextStageInfo, kEffectMatchRunningSheet);
        recorder.setCaptureAvailable(480);
        recorder.setToneMatchCapture(c.end != End::refused, 1, 10, 960, 48000.0);
        host->calls.clear();
        // Takes the controller back from whatever phase the last case ended in. It must not touch
        // the host here, since the list is compared whole further down and has to begin with
        // "suspend".
        controller->restart();
        controller->startRecording();
        EXPECT_EQ(host->calls.front(), "suspend");
        if (c.end == End::refused) {
            EXPECT_EQ(controller->error(), QStringLiteral("O motor não começou a gravar (áudio parado?)."));
        }
        // Only these two endings are discovered by polling, so they need a tick. Refusal is known
        // as soon as startRecording returns, and cancelling and closing act at once.
        if (c.end == End::complete || c.end == End::stopped) {
            recorder.setToneMatchCapture(true, c.end == End::complete ? 2 : 0, 480, 960, 48000.0);
            timers->advance(EffectMatchController::kTickMs);
        }
        if (c.end == End::cancelled) controller->cancelRecording();
        if (c.end == End::closed) controller->close();
        EXPECT_EQ(host->calls, (std::vector<std::string>{"suspend", "restore"}));
        EXPECT_FALSE(controller->suspended());
        EXPECT_EQ(callsStartingWith("tm_cancel").size(), c.cancelsCapture ? 1u : 0u);
        // A completed capture starts an analysis. It has to finish before the next case resets the
        // recorder underneath it.
        waitForAnalysis();
    }
}

// Follows one result through selection, preview and apply. Blocks that were not found or not
// chosen must keep the preset's own values the whole way.
TEST_F(EffectMatchControllerTest, SelectionUseAndApply) {
    host->note = QStringLiteral("O Dero 80 ficou desligado.");
    recordToResult();
    const std::vector<std::string> analyze = recorder.callsStartingWith("em_analyze");
    ASSERT_EQ(analyze.size(), 1u);
    EXPECT_NE(analyze[0].find("live=1"), std::string::npos);
    // The list sent to the engine starts with the delay switch and the delay time, so a preset
    // with its delay on at 420 ms reads "in=1,420,".
    EXPECT_NE(analyze[0].find("in=1,420,"), std::string::npos) << "the preset's current settings go to the engine";
    const EffectMatchAnalysis& a = *controller->analysis();
    EXPECT_FALSE(a.params.delayOn);
    EXPECT_TRUE(a.params.chorusOn);
    EXPECT_TRUE(a.params.reverbOn);
    EXPECT_FALSE(controller->useDelay());
    EXPECT_TRUE(controller->useChorus());

    // The arguments are delay, chorus and reverb, and nullopt leaves a choice as it is. Asking for
    // the delay has no effect because the analysis did not find one.
    controller->setUse(true, std::nullopt, std::nullopt);
    EXPECT_FALSE(controller->useDelay()) << "a block not found stays unusable";

    // The selection mixes two sources. Used blocks take rate and decay from the analysis, but
    // stereo width and levels stay those of the preset: 55, -2 and -1.
    const EffectMatchParams sel = controller->selected();
    EXPECT_EQ(sel.delayTimeMs, 420) << "the preset's own delay plays on";
    EXPECT_EQ(sel.chorusRateHz, a.params.chorusRateHz);
    EXPECT_EQ(sel.chorusStereoWidthPercent, 55);
    EXPECT_EQ(sel.chorusLevelDb, -2);
    EXPECT_EQ(sel.reverbLevelDb, -1);
    EXPECT_EQ(sel.delayLevelDb, -3);
    EXPECT_EQ(sel.reverbDecayMs, a.params.reverbDecayMs);

    controller->listenClone();
    EXPECT_EQ(controller->listening(), EffectMatchListen::clone);
    // With the clone playing, a changed choice is previewed again without another listenClone. The
    // chorus then falls back to the preset's own rate.
    controller->setUse(std::nullopt, false, std::nullopt);
    ASSERT_TRUE(host->previewed.has_value());
    EXPECT_EQ(host->previewed->chorusRateHz, host->own.chorusRateHz) << "switching a block off is heard at once";
    EXPECT_TRUE(controller->canApply());

    controller->applyToPreset();
    // The flags name the blocks taken from the analysis, not those that sound. The preset's own
    // delay is on, yet "delay" is absent.
    EXPECT_EQ(host->calls.back(), "apply reverb");
    EXPECT_EQ(controller->phase(), EffectMatchPhase::applied);
    EXPECT_EQ(controller->notice(), QStringLiteral("Ajustes colocados no preset e tocando agora. Para guardar, salve o preset no "
                                                   "LIVE. O Dero 80 ficou desligado."));
    // Closing would restore the host if a preview were still open. After apply it must add no
    // call, or the new settings would be undone.
    const size_t calls = host->calls.size();
    controller->close();
    EXPECT_EQ(host->calls.size(), calls) << "applied effects stay";
}

TEST_F(EffectMatchControllerTest, NothingToApplyAndClosingWhileTheClonePlays) {
    recordToResult();
    // The delay was not found, so switching off chorus and reverb leaves nothing to take over.
    // Applying then does nothing and the phase stays at result.
    controller->setUse(std::nullopt, false, false);
    EXPECT_FALSE(controller->canApply());
    controller->applyToPreset();
    EXPECT_EQ(controller->phase(), EffectMatchPhase::result);
    controller->setUse(std::nullopt, true, std::nullopt);
    controller->listenClone();
    // The clone is playing but was not applied, so closing has to give the host its own sound
    // back.
    controller->close();
    EXPECT_EQ(host->calls.back(), "restore");
    EXPECT_EQ(controller->listening(), EffectMatchListen::none);
}

TEST(EffectMatchParamsList, DefaultsRoundTripAndShortLists) {
    const EffectMatchParams d = EffectMatchParams::defaults();
    EXPECT_EQ(d.toList(), (std::vector<double>{0, 350, 35, 30, 0, 12000, 60, 0, 0.8, 40, 35, 70, 0, 0, 1800, 15, 30, 0, 40, 8000,
                                               150}));
    EXPECT_EQ(EffectMatchParams::fromList(d.toList()), d);
    // Ten numbers cover indexes 0 to 9. The remaining eleven must come from the defaults, so a
    // short list is accepted rather than refused.
    const std::vector<double> ten{1, 500, 20, 25, -6, 9000, 80, 0.6, 2.5, 60};
    const std::vector<double> read = EffectMatchParams::fromList(ten).toList();
    std::vector<double> expected = d.toList();
    std::copy(ten.begin(), ten.end(), expected.begin());
    expected[7] = 1.0;  // 0.6 is above 0.5: on
    EXPECT_EQ(read, expected);
    // The switch threshold is strict: 0.6 counts as on, exactly 0.5 as off.
    EXPECT_FALSE(EffectMatchParams::fromList({0.5}).delayOn);
}

TEST(EffectMatchAnalysisText, MusicalTimeAndWarnings) {
    struct TimeCase {
        int note;
        double tempo;
        QString text;
    };
    // Text needs a known note value and a tempo above zero; 0 and 7 lie outside the known notes
    // and give an empty string. The tempo is rounded, so 99.6 reads as 100 BPM.
    for (const TimeCase& c : std::vector<TimeCase>{{2, 120, QStringLiteral("colcheia pontuada a 120 BPM")},
                                                   {1, 99.6, QStringLiteral("semínima a 100 BPM")},
                                                   {6, 80, QStringLiteral("mínima a 80 BPM")},
                                                   {0, 120, QString()},
                                                   {7, 120, QString()},
                                                   {2, 0, QString()}}) {
        EffectMatchAnalysis a;
        a.noteValue = c.note;
        a.tempoBpm = c.tempo;
        EXPECT_EQ(a.musicalTime(), c.text) << c.note << " " << c.tempo;
    }

    const QString second = QStringLiteral("A referência parece ter um SEGUNDO delay (251 ms). A TAVRIX tem um delay só: foi usado o principal.");
    const QString file = QStringLiteral("Modo arquivo: as medidas dependem de você ter tocado parecido com a referência (notas soltas e "
                                        "pausas no fim das frases ajudam a medir o reverb).");
    const QString centre = QStringLiteral("O chorus da referência balança em volta de 8.5 ms; o da TAVRIX fica em volta de 15 ms. "
                                          "Velocidade e profundidade foram copiadas.");
    const QString hidden = QStringLiteral("Chorus não encontrado. Com reverb e delay juntos, um chorus pode ficar escondido nas caudas; "
                                          "se você ouve chorus na referência, ligue o chorus e ajuste de ouvido (e confira o reverb: "
                                          "ele pode ter saído um pouco mais curto).");
    struct WarnCase {
        const char* name;
        bool delay;
        double secondDelay;
        bool live;
        bool chorus;
        bool reverb;
        double centre;
        QStringList expected;
    };
    // Warnings depend on their block being found: a chorus centre of 3 is ignored while the chorus
    // is off. A centre of 9 passes and 8.5 warns. The second delay is shown in whole milliseconds,
    // 250.6 as 251, and comes before the file mode text.
    const std::vector<WarnCase> cases{
        {"quiet", true, 0, true, true, true, 15, {}},
        {"second delay and file", true, 250.6, false, true, false, 9, {second, file}},
        // A dry reference: the echo search heard a lag, but no delay was found to be a first one.
        {"second lag without a delay", false, 770, true, false, false, 15, {}},
        {"second lag without a delay, file", false, 770, false, false, false, 15, {file}},
        {"chorus centre out of range", false, 0, true, true, false, 8.5, {centre}},
        {"centre at 21 is fine", false, 0, true, true, false, 21, {}},
        {"reverb without chorus", false, 0, true, false, true, 3, {hidden}},
    };
    for (const WarnCase& c : cases) {
        EffectMatchAnalysis a;
        a.ok = true;
        a.params.delayOn = c.delay;
        a.secondDelayMs = c.secondDelay;
        a.liveTake = c.live;
        a.params.chorusOn = c.chorus;
        a.params.reverbOn = c.reverb;
        a.chorusCentreMs = c.centre;
        EXPECT_EQ(a.warnings(), c.expected) << c.name;
    }

    // A short answer must still be readable. The seventh metric, 2.4, becomes note value 2, the
    // metrics past the end read as zero or false, and parameters that were not set become the
    // defaults.
    TavrixEffectMatchAnswer answer;
    answer.success = true;
    answer.metrics = {0.9, 0.8, 0.7, 0, 0, 120, 2.4};
    const EffectMatchAnalysis short_ = EffectMatchAnalysis::fromNative(answer, true);
    EXPECT_EQ(short_.noteValue, 2);
    EXPECT_EQ(short_.beforeDiff, 0.0);
    EXPECT_FALSE(short_.rendered);
    EXPECT_EQ(short_.params, EffectMatchParams::defaults());
}

}  // namespace
}  // namespace tavrix
