#include "features/tone_match/application/tone_match_controller.h"

#include "core/prefs/preference_store.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"
#include "support/recording_bridge_fixture.h"

#include "../tone_library/wav_ir_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

const QString kToneMatchHex = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
// What the engine describes while a stream runs; it has none once audio stops.
constexpr const char* kToneMatchRunningSheet = "Alto-falantes\t2\tMicrofone\t2\tCOMPARTILHADO\t48000\t480\t10.0";

// Shared setup for the controller tests. Everything on disk lives below one temporary directory,
// and the save callback notes each path before it accepts or refuses.
class ToneMatchControllerTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        // The temporary directory is redirected before the controller exists, so previews and
        // files to be saved land below the test's own directory, where their paths can be checked.
        // TearDown puts the old value back.
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("tmp"))));
        QDir().mkpath(dir.filePath(QStringLiteral("tmp")));
        store = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        store->load();
        libraryRoot = dir.filePath(QStringLiteral("library"));
        irSource = std::make_shared<ToneLibraryIrSource>(libraryRoot);
        // The deleter does nothing because the base fixture owns the bridge. This pointer just
        // fits the interface and must not be used after the bridge is gone.
        shared = std::shared_ptr<TavrixEngineBridge>(bridge.get(), [](TavrixEngineBridge*) {});
        cabinets = std::make_shared<TavrixCabinetIrManager>(
            TavrixCabinetIrManager::Options{store, [b = dir.filePath(QStringLiteral("support"))] { return b; }, irSource});
        timers = std::make_shared<testing::FakeTimers>();
        // Two inputs with the guitar on channel 0: the guitar meter reads 0.5 and the reference,
        // on channel 1, reads 0.25.
        recorder.setInput(2, 0, {0.5f, 0.25f});
        recorder.setText(testing::kTextStageInfo, kToneMatchRunningSheet);
        recorder.setCaptureAvailable(4800);
        controller = std::make_unique<ToneMatchController>(
            EngineToneMatchEngine([this] { return shared; }, cabinets),
            [this](const QString& path, std::function<void(ToneMatchSaveAnswer)> done) {
                savedPaths.push_back(path);
                // A refusal answers without copying anything, but the path was already noted, so a
                // test can see that the file was offered.
                if (libraryRefusal) return done({std::nullopt, *libraryRefusal});
                QDir().mkpath(libraryRoot + QStringLiteral("/convertidos"));
                // QFile::copy does not replace an existing file, so a second save in the same test
                // keeps the first copy. The id is the same for both, and the cabinet still
                // resolves.
                QFile::copy(path, libraryRoot + QStringLiteral("/convertidos/") + kToneMatchHex + QStringLiteral(".wav"));
                done({kToneMatchHex, {}});
            },
            timers);
        // Counts the changes of what a page shows. Level and progress updates use another signal
        // and do not count here.
        QObject::connect(controller.get(), &ToneMatchController::changed, [this] { ++notifications; });
    }
    void TearDown() override {
        // The controller goes first so that it asks for no more cabinet work. The queue is then
        // drained, its pending answers are delivered and the preferences are written, all before
        // the base fixture takes down the bridge.
        controller.reset();
        cabinets->waitForIdle();
        testing::spinEventLoop();
        store->flush();
        qputenv("TMPDIR", oldTmp);
        RecordingBridgeTest::TearDown();
    }
    // The cabinet's name and samples come back through the file queue and, for a library
    // cabinet, the library's listing; bounded, never timed.
    void startAndWait() {
        controller->startRecording();
        // Ends when the phase leaves setup or an error appears, or after 2000 rounds without
        // either. It reports nothing itself, so a test that needs a recording has to assert the
        // phase afterwards.
        for (int i = 0; i < 2000 && controller->phase() == ToneMatchPhase::setup && !controller->error(); ++i) {
            cabinets->waitForIdle();
            testing::spinEventLoop(1);
            // The condition is checked again so that no sleep is spent once the answer has
            // arrived.
            if (controller->phase() == ToneMatchPhase::setup && !controller->error()) QThread::msleep(1);
        }
    }
    // The worker's answer arrives through the event loop; bounded, never timed.
    void waitForAnalysis() {
        for (int i = 0; i < 5000 && controller->phase() == ToneMatchPhase::analyzing; ++i) {
            testing::spinEventLoop(1);
            QThread::msleep(2);
        }
        // A failed ASSERT leaves this helper but not the test that called it, which is why callers
        // check the phase again.
        ASSERT_NE(controller->phase(), ToneMatchPhase::analyzing);
    }
    // Takes the live path to a finished analysis. Tests that listen, save or close start from
    // here.
    void recordToResult() {
        controller->setSource(ToneMatchSource::live);
        startAndWait();
        ASSERT_EQ(controller->phase(), ToneMatchPhase::recording);
        // State 2 reports the capture as complete, so the next tick reads the 4800 frames and
        // starts the analysis, whatever the total of 96000 says.
        recorder.setToneMatchCapture(true, 2, 4800, 96000, 48000.0);
        timers->advance(ToneMatchController::kTickMs);
        waitForAnalysis();
        cabinets->waitForIdle();
    }
    QString writeReference(double seconds, int rate) {
        // Length and rate are both part of the name, so references of different lengths in one
        // test do not overwrite each other.
        const QString path = dir.filePath(QStringLiteral("ref_%1_%2.wav").arg(seconds).arg(rate));
        const std::vector<double> values(static_cast<size_t>(seconds * rate), 0.1);
        const std::string bytes = wav_ir_test::wav(values, 1, 1, rate, 16);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }
    // The paths the engine was told to load, oldest first. The last entry tells which cabinet is
    // playing, since listening and restoring both work by loading a file.
    std::vector<std::string> cabinetLoads() { return callsStartingWith("load_cabinet_ir_utf8"); }

    // Declared first among the members and so destroyed last, after the store, cabinets and
    // controller that work with paths inside it.
    QTemporaryDir dir;
    QByteArray oldTmp;
    std::shared_ptr<PreferenceStore> store;
    std::shared_ptr<ToneLibraryIrSource> irSource;
    QString libraryRoot;
    std::shared_ptr<TavrixEngineBridge> shared;
    std::shared_ptr<TavrixCabinetIrManager> cabinets;
    std::shared_ptr<testing::FakeTimers> timers;
    std::unique_ptr<ToneMatchController> controller;
    std::vector<QString> savedPaths;
    // When set, the library answers a save with this text in place of an id.
    std::optional<QString> libraryRefusal;
    int notifications = 0;
};

// Several reasons can hold at once and the first in a fixed order is shown: stopped audio, LIMPO,
// cabinet off, then what the chosen source needs. The early cases leave later reasons true as
// well; the first has LIMPO on and the cabinet off, yet reports the stopped audio.
TEST_F(ToneMatchControllerTest, BlockReasonsInTheirOrder) {
    const QString shortRef = writeReference(4.9, 8000);
    const QString okRef = writeReference(5.0, 8000);
    struct Case {
        const char* name;
        int inputs;
        bool running;
        bool clean;
        bool cabinetOff;
        ToneMatchSource source;
        int refChannel;
        std::optional<QString> refFile;
        std::optional<QString> reason;
    };
    const QString stopped = QStringLiteral("O áudio está parado. Abra o LIVE com a interface ligada e volte aqui.");
    const QString clean = QStringLiteral("O botão LIMPO está ligado (guitarra sem amp e sem gabinete). Desligue o LIMPO no LIVE e volte aqui.");
    const QString cabinet = QStringLiteral("O preset atual está com o gabinete da TAVRIX desligado (captura que já traz gabinete). O clone "
                                           "vive no gabinete: escolha um preset com gabinete ligado.");
    const QString one = QStringLiteral("A interface tem só 1 entrada. O modo AO VIVO precisa de 2: guitarra numa e a referência na "
                                       "outra. Use o modo ARQUIVO.");
    const QString pick = QStringLiteral("Escolha a entrada da referência (diferente da guitarra).");
    const QString noFile = QStringLiteral("Escolha o WAV da referência (só a guitarra, sem banda).");
    const QString tooShort = QStringLiteral("A referência tem menos de 5 segundos.");
    // The first case still has 4 inputs from the last connection, so stopped audio must be
    // recognised by the empty sheet and not by the input count. The 4.9 s and 5.0 s files sit on
    // either side of the limit, and exactly 5 s is accepted.
    const std::vector<Case> cases{
        {"audio stopped, 4 inputs at the last connect", 4, false, true, true, ToneMatchSource::live, -1, std::nullopt, stopped},
        {"clean before cabinet", 2, true, true, true, ToneMatchSource::live, -1, std::nullopt, clean},
        {"cabinet off", 2, true, false, true, ToneMatchSource::live, -1, std::nullopt, cabinet},
        {"one input", 1, true, false, false, ToneMatchSource::live, -1, std::nullopt, one},
        {"no reference channel", 2, true, false, false, ToneMatchSource::live, -1, std::nullopt, pick},
        {"reference on the guitar channel", 2, true, false, false, ToneMatchSource::live, 0, std::nullopt, pick},
        {"live ready", 2, true, false, false, ToneMatchSource::live, 1, std::nullopt, std::nullopt},
        {"file without reference", 1, true, false, false, ToneMatchSource::file, -1, std::nullopt, noFile},
        {"file of 4.9 s", 1, true, false, false, ToneMatchSource::file, -1, shortRef, tooShort},
        {"file of 5 s", 1, true, false, false, ToneMatchSource::file, -1, okRef, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.setInput(c.inputs, 0, {0.5f, 0.25f});
        // The engine answers an empty sheet while no stream runs.
        recorder.setText(testing::kTextStageInfo, c.running ? kToneMatchRunningSheet : "");
        bridge->setMasterBypass(c.clean);
        bridge->setNodeState(TavrixNodeId::cabinet, c.cabinetOff ? TavrixNodeState::bypass : TavrixNodeState::on);
        // Each case gets its own controller, so no error or reference carries over. The save
        // callback is empty because nothing here gets as far as saving.
        ToneMatchController t(EngineToneMatchEngine([this] { return shared; }, cabinets), {}, timers);
        t.setSource(c.source);
        // Has to follow setSource, because choosing the live source picks a reference channel by
        // itself. Set afterwards, -1 really means that none is chosen.
        t.setRefChannel(c.refChannel);
        if (c.refFile) t.loadRefFile(*c.refFile);
        EXPECT_EQ(t.blockReason(), c.reason);
        if (c.reason) {
            // A blocked start is refused at once, so no waiting is needed: the reason becomes the
            // error and the phase stays at setup.
            t.startRecording();
            EXPECT_EQ(t.error(), c.reason);
            EXPECT_EQ(t.phase(), ToneMatchPhase::setup);
        }
    }
    // Looks at the calls of all the cases together: none of the refusals reached the engine.
    EXPECT_TRUE(callsStartingWith("tm_start").empty());
}

TEST_F(ToneMatchControllerTest, LiveRecordingRunsToAResult) {
    controller->setSource(ToneMatchSource::live);
    EXPECT_EQ(controller->refChannel(), 1);
    startAndWait();
    ASSERT_EQ(controller->phase(), ToneMatchPhase::recording);
    // The last number is the reference channel; the file source sends -1 in its place.
    EXPECT_EQ(callsStartingWith("tm_start"), std::vector<std::string>{"tm_start 30 1"});
    timers->advance(ToneMatchController::kTickMs);
    EXPECT_DOUBLE_EQ(controller->progress(), 0.05);
    EXPECT_FLOAT_EQ(static_cast<float>(controller->guitarLevel()), 0.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(controller->refLevel()), 0.25f);

    // The capture reports 44100 while the sheet says 48000. The two differ so that the analyze
    // call shows that the samples carry the capture's own rate.
    recorder.setToneMatchCapture(true, 2, 4800, 96000, 44100.0);
    timers->advance(ToneMatchController::kTickMs);
    EXPECT_EQ(controller->phase(), ToneMatchPhase::analyzing);
    // The tick must stop with the recording, or it would go on reading a capture that has ended.
    EXPECT_EQ(timers->count(), 0);
    // Number 2 is the player's own rig and 1 the reference. With a file as reference, 2 is read
    // alone.
    EXPECT_EQ(callsStartingWith("tm_read"), (std::vector<std::string>{"tm_read 2 4800", "tm_read 1 4800"}));
    waitForAnalysis();
    ASSERT_EQ(controller->phase(), ToneMatchPhase::result) << controller->error().value_or(QString()).toStdString();
    const std::vector<std::string> analyze = recorder.callsStartingWith("tm_analyze");
    ASSERT_EQ(analyze.size(), 1u);
    // After the two recordings and 48000 come the smoothing (6), the amount (1) and the live flag
    // (1). The recompute test changes the first two and sees 12 and 0.5 in the same places.
    EXPECT_EQ(analyze[0], "tm_analyze ref=4800 first=0.25 rate=44100 own=4800 first=0.25 rate=44100 48000 6 1 1");
    ASSERT_TRUE(controller->previewPath().has_value());
    EXPECT_TRUE(QFileInfo(*controller->previewPath()).fileName().startsWith(QStringLiteral("tavrix_clone_previa_")));
    EXPECT_EQ(QFileInfo(*controller->previewPath()).absolutePath(), QFileInfo(dir.filePath(QStringLiteral("tmp"))).absoluteFilePath());
    const ToneMatchAudio preview = ToneMatchWav::read(*controller->previewPath());
    EXPECT_EQ(preview.samples, (std::vector<float>{0.125f, 0.25f, 0.375f}));
    QFile previewFile(*controller->previewPath());
    ASSERT_TRUE(previewFile.open(QIODevice::ReadOnly));
    // A 44-byte header and three 4-byte float samples make 56 bytes. A saved clone has a marker
    // chunk before its data, which would make the file longer.
    EXPECT_EQ(previewFile.size(), 44 + 12) << "the preview carries no marker";
    EXPECT_EQ(controller->startCabinetId(), QStringLiteral("default_cabinet"));
}

// The reference comes from a WAV, so one input is enough and just the rig is recorded.
TEST_F(ToneMatchControllerTest, FileSourceRecordsTheRigOnlyAtTheFileRate) {
    recorder.setInput(1, 0, {0.5f});
    controller->setSource(ToneMatchSource::file);
    controller->loadRefFile(writeReference(6.0, 8000));
    ASSERT_FALSE(controller->error().has_value());
    startAndWait();
    EXPECT_EQ(callsStartingWith("tm_start"), std::vector<std::string>{"tm_start 30 -1"});
    recorder.setToneMatchCapture(true, 2, 4800, 96000, 48000.0);
    timers->advance(ToneMatchController::kTickMs);
    EXPECT_EQ(callsStartingWith("tm_read"), std::vector<std::string>{"tm_read 2 4800"});
    waitForAnalysis();
    const std::vector<std::string> analyze = recorder.callsStartingWith("tm_analyze");
    ASSERT_EQ(analyze.size(), 1u);
    // Six seconds at 8000 Hz are 48000 reference samples. They go in at the file's own rate, next
    // to 4800 samples from the rig.
    EXPECT_NE(analyze[0].find("ref=48000 "), std::string::npos) << analyze[0];
    EXPECT_NE(analyze[0].find("rate=8000 own=4800"), std::string::npos) << analyze[0];
    EXPECT_NE(analyze[0].find(" 0"), std::string::npos);
    EXPECT_EQ(analyze[0].substr(analyze[0].size() - 2), " 0") << "not live";

    // A failed load also drops the reference loaded before, so a later start cannot use the old
    // audio beside an error about the new file.
    controller->loadRefFile(dir.filePath(QStringLiteral("missing.wav")));
    EXPECT_TRUE(controller->error()->startsWith(QStringLiteral("Não deu para abrir a referência: ")));
    EXPECT_FALSE(controller->refAudio().has_value());
}

TEST_F(ToneMatchControllerTest, RecordingEndsWithoutAResult) {
    struct Case {
        const char* name;
        bool accepted;
        int state;  // what the tick reads; -1 = cancelled by the player
        std::optional<QString> error;
        ToneMatchPhase phase;
    };
    const std::vector<Case> cases{
        {"refused start", false, 1, QStringLiteral("O motor não começou a gravar (áudio parado?)."), ToneMatchPhase::setup},
        {"stopped by the audio side", true, 0, QStringLiteral("A gravação parou (o áudio foi interrompido). Tente de novo."),
         ToneMatchPhase::setup},
        {"cancelled", true, -1, std::nullopt, ToneMatchPhase::setup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset removes the previous case's calls, so one cancel can be counted. Inputs and
        // sheet must be set again after it, since without a running sheet the start would be
        // blocked before the engine is asked.
        recorder.reset();
        recorder.setInput(2, 0, {0.5f, 0.25f});
        recorder.setText(testing::kTextStageInfo, kToneMatchRunningSheet);
        // The first value says whether the engine accepts the start. A refusal is reported without
        // any tick, so that case changes nothing further.
        recorder.setToneMatchCapture(c.accepted, 1, 100, 1000, 48000.0);
        controller->setSource(ToneMatchSource::live);
        startAndWait();
        if (c.state == -1) {
            controller->cancelRecording();
            EXPECT_EQ(callsStartingWith("tm_cancel").size(), 1u);
        } else if (c.accepted) {
            // State 0 on a tick means that the audio side ended the capture early. The controller
            // returns to setup with an error, while a cancel by the player leaves no error.
            recorder.setToneMatchCapture(true, c.state, 100, 1000, 48000.0);
            timers->advance(ToneMatchController::kTickMs);
        }
        EXPECT_EQ(controller->phase(), c.phase);
        EXPECT_EQ(controller->error(), c.error);
        EXPECT_EQ(timers->count(), 0);
        EXPECT_TRUE(recorder.callsStartingWith("tm_analyze").empty());
    }
}

// Levels and recording progress are signalled apart from changes of what a page shows, so a page
// moves its meters without rebuilding; an engine fact that a page shows (LIMPO, found by a level
// poll) and every phase step are changes.
TEST_F(ToneMatchControllerTest, LevelsAndProgressAreSignalledApartFromChanges) {
    int levelUpdates = 0;
    // Ties the connection to this test. The controller outlives the test body, and the receiver is
    // destroyed before the counter the handler writes to, so the handler cannot run on a dead
    // variable.
    QObject receiver;
    QObject::connect(controller.get(), &MatchController::levelsChanged, &receiver, [&levelUpdates] { ++levelUpdates; });
    controller->setSource(ToneMatchSource::live);
    // What one step signals: changes of what is shown, and level or progress updates.
    const auto signalled = [&](const std::function<void()>& step) {
        // Both counters are noted before the step, and the pair gives the difference: (0, 1) is a
        // level update alone, (1, 0) a change alone.
        const int changes = notifications;
        const int levels = levelUpdates;
        step();
        return std::make_pair(notifications - changes, levelUpdates - levels);
    };

    recorder.setInput(2, 0, {0.4f, 0.2f});
    EXPECT_EQ(signalled([&] { controller->refreshLevels(); }), std::make_pair(0, 1));
    EXPECT_FLOAT_EQ(static_cast<float>(controller->guitarLevel()), 0.4f);
    EXPECT_FLOAT_EQ(static_cast<float>(controller->refLevel()), 0.2f);
    // Set on the bridge and not through the controller, so the next poll has to discover it. That
    // poll signals a change in place of a level update, and the one after finds nothing new and
    // signals levels again.
    ASSERT_TRUE(bridge->setMasterBypass(true));
    EXPECT_EQ(signalled([&] { controller->refreshLevels(); }), std::make_pair(1, 0)) << "LIMPO is shown as the block reason";
    EXPECT_EQ(signalled([&] { controller->refreshLevels(); }), std::make_pair(0, 1));
    ASSERT_TRUE(bridge->setMasterBypass(false));
    EXPECT_EQ(signalled([&] { controller->refreshLevels(); }), std::make_pair(1, 0));

    startAndWait();
    ASSERT_EQ(controller->phase(), ToneMatchPhase::recording);
    // State 1 is a capture still running: 24000 of 96000 frames give a progress of 0.25 and a
    // level update, not a change.
    recorder.setToneMatchCapture(true, 1, 24000, 96000, 48000.0);
    EXPECT_EQ(signalled([&] { timers->advance(ToneMatchController::kTickMs); }), std::make_pair(0, 1));
    EXPECT_DOUBLE_EQ(controller->progress(), 0.25);
    recorder.setToneMatchCapture(true, 2, 96000, 96000, 48000.0);
    // A lower bound is enough here, because what matters is that the step to analyzing is
    // signalled as a change.
    EXPECT_GE(signalled([&] { timers->advance(ToneMatchController::kTickMs); }).first, 1);
    EXPECT_EQ(controller->phase(), ToneMatchPhase::analyzing);
    // Lets the worker finish and its answer arrive before the fixture is taken down.
    waitForAnalysis();
}

// Closes and disposes the controller while the worker is still analyzing. Its answer must then
// alter neither phase nor result and must signal nothing.
TEST_F(ToneMatchControllerTest, ALateResultAfterDisposeChangesNothing) {
    controller->setSource(ToneMatchSource::live);
    startAndWait();
    recorder.setToneMatchCapture(true, 2, 4800, 96000, 48000.0);
    timers->advance(ToneMatchController::kTickMs);
    ASSERT_EQ(controller->phase(), ToneMatchPhase::analyzing);
    controller->close();
    controller->dispose();
    // Taken after close and dispose, so that signals of their own are not mistaken for the late
    // answer.
    const int before = notifications;
    // Waits by sleeping, without running the event loop, until the native result has been freed.
    // The worker is then done with it, and the rounds below give its answer the chance to be
    // delivered.
    for (int i = 0; i < 5000 && recorder.toneMatchFrees() == 0; ++i) QThread::msleep(2);
    ASSERT_EQ(recorder.toneMatchFrees(), 1);
    for (int i = 0; i < 20; ++i) {
        testing::spinEventLoop(1);
        QThread::msleep(2);
    }
    EXPECT_EQ(controller->phase(), ToneMatchPhase::analyzing);
    EXPECT_FALSE(controller->analysis().has_value());
    EXPECT_EQ(notifications, before);
}

TEST_F(ToneMatchControllerTest, RecomputeWhileTheClonePlaysLoadsTheNewPreview) {
    recordToResult();
    ASSERT_EQ(controller->phase(), ToneMatchPhase::result);
    const QString first = *controller->previewPath();
    controller->listenClone();
    EXPECT_EQ(controller->listening(), ToneMatchListen::clone);
    // Amounts above 1 are held to 1, so 1.5 reads back as 1.0.
    controller->setAmount(1.5);
    EXPECT_EQ(controller->amount(), 1.0);
    controller->setAmount(0.5);
    // Amount and smoothing are just stored; the engine runs again when recompute is called.
    controller->setSmoothing(12);
    EXPECT_EQ(recorder.callsStartingWith("tm_analyze").size(), 1u) << "settings alone run nothing";
    controller->recompute();
    waitForAnalysis();
    ASSERT_TRUE(controller->previewPath().has_value());
    // A recompute writes its preview under a new name. As the clone was playing, that file is
    // loaded at once and listening stays on the clone.
    EXPECT_NE(*controller->previewPath(), first);
    EXPECT_EQ(cabinetLoads().back(), "load_cabinet_ir_utf8 " + controller->previewPath()->toStdString());
    EXPECT_EQ(controller->listening(), ToneMatchListen::clone);
    EXPECT_NE(recorder.callsStartingWith("tm_analyze").back().find(" 12 0.5 1"), std::string::npos);

    // Going back to the original loads the cabinet that was active when the recording started.
    controller->listenOriginal();
    cabinets->waitForIdle();
    EXPECT_EQ(controller->listening(), ToneMatchListen::original);
    EXPECT_NE(cabinetLoads().back().find("default_cabinet.wav"), std::string::npos);
    EXPECT_FALSE(store->containsKey(TavrixCabinetIrManager::kSelectedKey)) << "A/B never stores the choice";
}

// Saving has two outcomes that can differ: the library may refuse the file, and the engine may
// fail to load it. A refusal keeps the phase at result with an error. A failed load still counts
// as saved, but the notice asks the player to choose the cabinet.
TEST_F(ToneMatchControllerTest, SavePaths) {
    struct Case {
        const char* name;
        std::optional<QString> refusal;
        bool engineLoads;
        ToneMatchPhase phase;
        std::optional<QString> notice;
        std::optional<QString> error;
    };
    const std::vector<Case> cases{
        {"saved and playing", std::nullopt, true, ToneMatchPhase::saved,
         QStringLiteral("Salvo na Biblioteca como \"CLONE Meu timbre\" e tocando agora no gabinete. Para guardar no preset, "
                        "salve o preset no LIVE."),
         std::nullopt},
        {"saved, engine did not load", std::nullopt, false, ToneMatchPhase::saved,
         QStringLiteral("Salvo na Biblioteca como \"CLONE Meu timbre\", mas o motor não carregou agora. Escolha esse gabinete no LIVE."),
         std::nullopt},
        {"library refuses", QStringLiteral("Biblioteca fechada."), true, ToneMatchPhase::result, std::nullopt,
         QStringLiteral("Não deu para salvar: Biblioteca fechada.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.reset();
        recorder.setInput(2, 0, {0.5f, 0.25f});
        recorder.setText(testing::kTextStageInfo, kToneMatchRunningSheet);
        recorder.setCaptureAvailable(4800);
        controller->restart();
        recordToResult();
        ASSERT_EQ(controller->phase(), ToneMatchPhase::result);
        // Refusal and load result are set after the recording, so they affect the save and not the
        // steps that lead to it.
        libraryRefusal = c.refusal;
        recorder.setCabinetResult(c.engineLoads);
        savedPaths.clear();
        // The slash cannot stay in a file name, so it becomes a space and the file is "CLONE Meu
        // timbre.wav".
        controller->save(QStringLiteral("Meu/timbre"));
        cabinets->waitForIdle();
        EXPECT_EQ(controller->phase(), c.phase);
        EXPECT_EQ(controller->notice(), c.notice);
        EXPECT_EQ(controller->error(), c.error);
        // Holds for the refused case too: the file is written first and then offered to the
        // library.
        ASSERT_EQ(savedPaths.size(), 1u);
        const QFileInfo file(savedPaths[0]);
        EXPECT_EQ(file.fileName(), QStringLiteral("CLONE Meu timbre.wav"));
        EXPECT_TRUE(file.absolutePath().contains(QStringLiteral("/tmp/tavrix_clonar_tom_")));
        QFile saved(savedPaths[0]);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        // Offset 36 follows the 12-byte RIFF header and the 24-byte format chunk. There sit the
        // chunk name, the length 8 as four little-endian bytes and the 8 bytes of text. The
        // expected value needs its explicit length of 16, because the zero bytes would otherwise
        // end it early.
        EXPECT_EQ(saved.readAll().mid(36, 16), QByteArray("txtm\x08\0\0\0KEEPLVL1", 16));
        if (!c.refusal) {
            // The choice is stored even when the engine could not load the cabinet, so the saved
            // clone stays the selected one.
            EXPECT_EQ(store->getString(TavrixCabinetIrManager::kSelectedKey), QStringLiteral("lib:") + kToneMatchHex);
            EXPECT_EQ(controller->listening(), ToneMatchListen::none);
        }
        recorder.setCabinetResult(true);
    }
}

// Closing while the clone plays brings back the cabinet the player started with. After a save the
// clone is the chosen cabinet, so closing must leave it alone.
TEST_F(ToneMatchControllerTest, CloseRestoresTheStartingCabinetUnlessSaved) {
    for (const bool saveFirst : {false, true}) {
        SCOPED_TRACE(saveFirst ? "after saving" : "while the clone plays");
        recorder.reset();
        recorder.setInput(2, 0, {0.5f, 0.25f});
        recorder.setText(testing::kTextStageInfo, kToneMatchRunningSheet);
        recorder.setCaptureAvailable(4800);
        controller->restart();
        recordToResult();
        controller->listenClone();
        if (saveFirst) {
            controller->save(QStringLiteral("x"));
            cabinets->waitForIdle();
            ASSERT_EQ(controller->phase(), ToneMatchPhase::saved);
        }
        // Loads are counted just before closing, since listening and saving load cabinets too.
        // Closing may add one load without a save and none after it.
        const size_t loads = cabinetLoads().size();
        controller->close();
        cabinets->waitForIdle();
        const std::vector<std::string> after = cabinetLoads();
        if (saveFirst) {
            EXPECT_EQ(after.size(), loads);
        } else {
            ASSERT_EQ(after.size(), loads + 1);
            EXPECT_NE(after.back().find("default_cabinet.wav"), std::string::npos);
        }
    }
}

TEST(ToneMatchSafeName, Table) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB8");  // two UTF-16 units
    struct Case {
        QString in, out;
    };
    // Forbidden characters become spaces, runs of blanks shrink to one, the ends are trimmed and
    // an empty rest becomes "Clone". The limit is 60 UTF-16 units. After 59 letters the emoji
    // would be cut in half at 60, so it is dropped whole; after 58 it fits exactly. With 59
    // letters and " bc" the cut leaves a space at the end, which is trimmed as well.
    const std::vector<Case> cases{
        {QStringLiteral("  Meu / timbre:  limpo "), QStringLiteral("Meu timbre limpo")},
        {QStringLiteral("a\\b*c?d\"e<f>g|h"), QStringLiteral("a b c d e f g h")},
        {QStringLiteral(" \t  "), QStringLiteral("Clone")},
        {QStringLiteral("///"), QStringLiteral("Clone")},
        {QString(80, QLatin1Char('a')), QString(60, QLatin1Char('a'))},
        {QString(59, QLatin1Char('a')) + emoji + QStringLiteral("b"), QString(59, QLatin1Char('a'))},
        {QString(58, QLatin1Char('a')) + emoji + QStringLiteral("b"), QString(58, QLatin1Char('a')) + emoji},
        {QString(59, QLatin1Char('a')) + QStringLiteral(" bc"), QString(59, QLatin1Char('a'))},
    };
    for (const Case& c : cases) EXPECT_EQ(ToneMatchController::safeName(c.in), c.out) << c.in.toStdString();
}

}  // namespace
}  // namespace tavrix
