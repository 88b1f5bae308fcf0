/*
 * Runs the checkup over real preferences, a cabinet manager and a song database, while a recording
 * bridge answers for the engine with texts that the tests set. A report has eight items in a fixed
 * order, from the audio interface to the backup, and the tests compare them as short status
 * strings or by index. The run helper builds its managers anew over the shared preferences, so a
 * test changes the stored choices or the bridge's texts first and then runs. The last test goes
 * through the provider container instead, to see the report computed again.
 */
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/profile/application/tavrix_backup_providers.h"
#include "features/profile/application/tavrix_checkup_providers.h"
#include "features/profile/application/tavrix_checkup_service.h"
#include "features/profile/infrastructure/tavrix_backup_service.h"
#include "features/settings/infrastructure/tavrix_audio_device_manager.h"
#include "features/songs/infrastructure/song_library_repositories.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "l10n/tavrix_strings.h"
#include "logic/songs/song_library_test_support.h"
#include "support/event_loop.h"
#include "support/recording_bridge_fixture.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {


// Saved as a device id, this text passes on either side although no listed device has that id.
const char* const kCheckupSentinel = "__TAVRIX_WINDOWS_DEFAULT__";

class CheckupServiceTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        irSource = std::make_shared<ToneLibraryIrSource>(dir.path() + QStringLiteral("/library"));
        // The fixture's bridge keeps ownership; the empty deleter merely lends it out as the
        // shared pointer the service takes. It must not be used once bridge has been reset.
        shared = std::shared_ptr<TavrixEngineBridge>(bridge.get(), [](TavrixEngineBridge*) {});
        database = library.open();
        setlists = SetlistRepository(database);
        // One device per line: id, name and a flag, separated by tabs. In the cases below, a list
        // whose sole device has 0 there counts as having no default device.
        recorder.setText(testing::kTextDeviceList, "cap1\tFocusrite In\t1\nout1\tFocusrite Out\t0\n");
    }
    // Database and cabinet work is finished before the preferences are flushed and the base
    // fixture takes the bridge down.
    void TearDown() override {
        database->drain();
        cabinetLoads->waitForIdle();
        store->flush();
        RecordingBridgeTest::TearDown();
    }
    // A new manager per call, over the same preferences, folder, source and loads, so cabinets
    // extracted through one are there for the next.
    TavrixCabinetIrManager cabinet() {
        return TavrixCabinetIrManager({store, [base = dir.path() + QStringLiteral("/support")] { return base; }, irSource, cabinetLoads});
    }
    // Shared by the managers that cabinet() makes, so TearDown can wait for work whose manager is
    // already gone.
    std::shared_ptr<TavrixCabinetIrLoads> cabinetLoads = std::make_shared<TavrixCabinetIrLoads>();
    // Waits for the callback and returns the report. If none comes, the expectation prints the
    // error text and an empty report is returned.
    TavrixCheckupReport run(std::optional<qint64> showId = std::nullopt, std::optional<QDateTime> backup = std::nullopt,
                            TavrixLocale locale = TavrixLocale::pt) {
        std::optional<TavrixCheckupReport> got;
        // A start value the service does not send. An empty text means success here, so it cannot
        // also mean that no answer has come.
        QString error = QStringLiteral("no answer");
        TavrixCheckupService().run(showId, TavrixAudioDeviceManager(store), cabinet(), shared, backup, setlists,
                                   tavrixStringsFor(locale), [&](std::optional<TavrixCheckupReport> r, QString e) {
                                       got = std::move(r);
                                       error = e;
                                   });
        EXPECT_TRUE(song_test::waitUntil([&] { return error != QStringLiteral("no answer"); }));
        EXPECT_TRUE(got) << error.toStdString();
        return got.value_or(TavrixCheckupReport{});
    }
    // One short text per item: the status, then +R if the item can be resolved and +D if it has a
    // detail, as in "error+R+D". The names are picked by the number of the status, so they must
    // stay in the order of the enum.
    static std::vector<std::string> statuses(const TavrixCheckupReport& report) {
        std::vector<std::string> out;
        for (const auto& item : report.items) {
            const char* names[] = {"ok", "warning", "error"};
            out.push_back(std::string(names[static_cast<int>(item.status)]) + (item.resolvable ? "+R" : "") +
                          (item.detail ? "+D" : ""));
        }
        return out;
    }
    // Writes through a separate device manager; the one made in run sees the choice because both
    // work on the same preferences.
    void save(const char* capture, const char* render) {
        TavrixAudioDeviceManager devices(store);
        devices.setSelectedCaptureId(QString::fromUtf8(capture));
        devices.setSelectedRenderId(QString::fromUtf8(render));
    }

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    std::shared_ptr<ToneLibraryIrSource> irSource;
    std::shared_ptr<TavrixEngineBridge> shared;
    song_test::TempLibrary library;
    std::shared_ptr<SongLibraryDatabase> database;
    SetlistRepository setlists;
};

TEST_F(CheckupServiceTest, DeviceChoicesAndEngineStateGiveTheFirstItems) {
    struct Case {
        const char* what;
        const char* capture;
        const char* render;
        std::vector<std::string> firstFour;
    };
    // The first item covers the interface as a whole and fails if either side does: with capture
    // "gone" and render "out1", the first two are errors and the third is ok. The fourth is the
    // engine, which warns throughout because the bridge is not prepared here.
    const std::vector<Case> cases = {
        {"nothing saved", "", "", {"error+R+D", "error+R", "error+R", "warning"}},
        {"both the sentinel", kCheckupSentinel, kCheckupSentinel, {"ok", "ok", "ok", "warning"}},
        {"capture unplugged", "gone", "out1", {"error+R+D", "error+R", "ok", "warning"}},
        {"both listed", "cap1", "out1", {"ok", "ok", "ok", "warning"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        save(c.capture, c.render);
        auto items = statuses(run());
        // The items after the fourth do not concern devices or the engine, so they are cut off
        // before comparing.
        items.resize(4);
        EXPECT_EQ(items, c.firstFour);
    }
    save("", "");
    const auto report = run();
    EXPECT_EQ(report.overall(), TavrixCheckupStatus::error);
    EXPECT_EQ(report.items[0].detail, QStringLiteral("Interface de áudio não encontrada."));
}

// Nothing saved means the system's default devices: while the engine streams they are the ones it
// runs on; while its audio is stopped (the Studio's PAUSE), the listed defaults it opens when it
// starts again. A saved device that is gone stays missing, and so does a side without a device.
// Stopped audio is the engine line's warning, with how to start it again.
TEST_F(CheckupServiceTest, NothingSavedCountsTheDevicesTheEngineRunsOn) {
    struct Case {
        const char* what;
        const char* capture;
        const char* render;
        const char* stageInfo;  // what the running stream reports; null while stopped
        const char* devices;    // the listed devices of both sides
        std::vector<std::string> firstFour;
    };
    // Tab-separated, with the output's name first and the input's name third. The last case leaves
    // the third field empty, which is how a stream without an input looks.
    const char* const running = "Alto-falantes (Realtek)\t2\tMicrofone (USB Audio)\t2\tCOMPARTILHADO\t48000\t480\t10.0";
    const char* const listed = "cap1\tFocusrite In\t1\nout1\tFocusrite Out\t0\n";
    const std::vector<Case> cases = {
        {"nothing saved, streaming", "", "", running, listed, {"ok", "ok", "ok", "ok"}},
        {"nothing saved, stopped", "", "", nullptr, listed, {"ok", "ok", "ok", "warning+D"}},
        {"nothing saved, stopped, no default device", "", "", nullptr, "cap1\tFocusrite In\t0\n",
         {"error+R+D", "error+R", "error+R", "warning+D"}},
        {"nothing saved, stopped, no device at all", "", "", nullptr, "", {"error+R+D", "error+R", "error+R", "warning+D"}},
        {"both listed, stopped", "cap1", "out1", nullptr, listed, {"ok", "ok", "ok", "warning+D"}},
        {"a saved capture that is gone, streaming", "gone", "", running, listed, {"error+R+D", "error+R", "ok", "ok"}},
        {"a saved capture that is gone, stopped", "gone", "", nullptr, listed, {"error+R+D", "error+R", "ok", "warning+D"}},
        {"no input on the stream", "", "", "Alto-falantes (Realtek)\t2\t\t0\tCOMPARTILHADO\t48000\t480\t10.0", listed,
         {"error+R+D", "error+R", "ok", "ok"}},
    };
    // A prepared bridge without a stream gives the engine warning its detail, "warning+D"; the
    // unprepared one in the test above gives a bare "warning".
    bridge->prepare();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        save(c.capture, c.render);
        // Both texts are set again for every case, null included, so that a stream from the
        // previous case does not linger.
        recorder.setText(testing::kTextStageInfo, c.stageInfo);
        recorder.setText(testing::kTextDeviceList, c.devices);
        auto items = statuses(run());
        items.resize(4);
        EXPECT_EQ(items, c.firstFour);
    }
}

// Paused audio over a connected interface reads as stopped, with how to start it again, in every
// language; without an interface it still reads as missing.
TEST_F(CheckupServiceTest, StoppedAudioIsToldApartFromAMissingInterface) {
    bridge->prepare();
    ASSERT_TRUE(bridge->startAudio());
    recorder.setText(testing::kTextStageInfo, "Focusrite Out\t2\tFocusrite In\t2\tCOMPARTILHADO\t48000\t480\t10.0");
    EXPECT_EQ(run().items[3].status, TavrixCheckupStatus::ok);
    // The Studio's PAUSE: the engine stops its stream and drops its interface sheet.
    bridge->stopAudio();
    // The recorder answers with the text it was given last, so the end of the stream has to be set
    // by hand.
    recorder.setText(testing::kTextStageInfo, nullptr);
    const std::vector<std::pair<TavrixLocale, const char*>> stopped = {
        {TavrixLocale::pt, "O áudio está parado. Para ligá-lo de novo, toque PLAY no Studio ou abra o LIVE."},
        {TavrixLocale::en, "The audio is stopped. To start it again, tap PLAY in Studio or open LIVE."},
        {TavrixLocale::fr, "L'audio est arrêté. Pour le relancer, touchez PLAY dans Studio ou ouvrez LIVE."},
        {TavrixLocale::es, "El audio está detenido. Para iniciarlo de nuevo, toca PLAY en Studio o abre LIVE."},
    };
    for (const auto& [locale, text] : stopped) {
        const auto report = run(std::nullopt, std::nullopt, locale);
        EXPECT_EQ(report.overall(), TavrixCheckupStatus::warning);
        // No device was saved, so these three pass on the listed defaults while the audio is
        // stopped.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(report.items[i].status, TavrixCheckupStatus::ok) << i;
        EXPECT_EQ(report.items[3].status, TavrixCheckupStatus::warning);
        EXPECT_EQ(report.items[3].detail, QString::fromUtf8(text));
        EXPECT_EQ(tavrixCheckupTexts(locale).audioStopped, QString::fromUtf8(text));
    }
    // With no device listed the interface becomes an error, which outweighs the engine's warning
    // in the overall status. The engine line still says that the audio is stopped.
    recorder.setText(testing::kTextDeviceList, "");
    const auto missing = run();
    EXPECT_EQ(missing.overall(), TavrixCheckupStatus::error);
    EXPECT_EQ(missing.items[0].detail, QStringLiteral("Interface de áudio não encontrada."));
    EXPECT_EQ(missing.items[3].detail, tavrixCheckupTexts(TavrixLocale::pt).audioStopped);
}

TEST_F(CheckupServiceTest, AllPassingIsReadyWithTheNoteAndMissingPartsWarn) {
    save("cap1", "out1");
    auto report = run();
    // Devices are saved, but the engine is not prepared, no cabinets are extracted, and neither a
    // show nor a backup time is given. Each of these gaps is a warning and not an error, and so is
    // the overall status.
    EXPECT_EQ(statuses(report), (std::vector<std::string>{"ok", "ok", "ok", "warning", "ok", "warning", "warning", "warning"}));
    EXPECT_EQ(report.overall(), TavrixCheckupStatus::warning);

    bridge->prepare();
    recorder.setText(testing::kTextStageInfo, "Focusrite Out\t2\tFocusrite In\t2\tCOMPARTILHADO\t48000\t480\t10.0");
    // Success is reported as an empty optional, so the start value has to be some text for the
    // wait below to notice the answer.
    std::optional<QString> extractError = QStringLiteral("not answered");
    cabinet().extractAll([&](std::optional<QString> e) { extractError = e; });
    ASSERT_TRUE(song_test::waitUntil([&] { return extractError != QStringLiteral("not answered"); }));
    ASSERT_FALSE(extractError);
    const Show empty = song_test::valueOf<Show>([&](SongReply<Show> reply) {
        ShowRepository(database).createShow(QStringLiteral("Vazio"), std::nullopt, std::move(reply));
    });
    const Show full = song_test::valueOf<Show>([&](SongReply<Show> reply) {
        ShowRepository(database).createShow(QStringLiteral("Cheio"), std::nullopt, std::move(reply));
    });
    song_test::valueOf<SetlistItem>([&](SongReply<SetlistItem> reply) { setlists.addTrackToShow(full.id, 3, std::move(reply)); });

    // A show that exists but has no tracks still warns; the setlist item needs at least one.
    EXPECT_EQ(run(empty.id, QDateTime::currentDateTime()).items[6].status, TavrixCheckupStatus::warning);
    report = run(full.id, QDateTime::currentDateTime());
    EXPECT_EQ(statuses(report), std::vector<std::string>(8, "ok"));
    EXPECT_EQ(report.overall(), TavrixCheckupStatus::ok);
    // The note stays even when every item is ok, and it does not lower the overall status.
    EXPECT_EQ(report.notes, QStringList{QStringLiteral("Não verificável nesta versão")});
}

TEST_F(CheckupServiceTest, LabelsInEveryLanguageMatchTheReadinessLookups) {
    const std::vector<std::pair<TavrixLocale, const char*>> setlistLabels = {
        {TavrixLocale::pt, "Setlist completa"}, {TavrixLocale::en, "Setlist complete"},
        {TavrixLocale::fr, "Setlist complète"}, {TavrixLocale::es, "Setlist completa"}};
    for (const auto& [locale, label] : setlistLabels) {
        const auto report = run(std::nullopt, std::nullopt, locale);
        const auto& texts = tavrixCheckupTexts(locale);
        EXPECT_EQ(texts.setlistLabel(), QString::fromUtf8(label));
        // find goes by the label's text, so the labels in the report and in the language table
        // must agree to the letter. A translation changed in one place alone would make the lookup
        // return null.
        ASSERT_NE(report.find(texts.setlistLabel()), nullptr);
        ASSERT_NE(report.find(texts.interfaceLabel()), nullptr);
        EXPECT_EQ(report.notes.size(), 1);
    }
    EXPECT_EQ(tavrixCheckupTexts(TavrixLocale::pt).interfaceLabel(), QStringLiteral("Interface de áudio conectada"));
    EXPECT_EQ(tavrixCheckupTexts(TavrixLocale::fr).attention, QStringLiteral("ATTENTION"));
    // Labels are indexed like the items of the report, so 7 is the backup here as well.
    EXPECT_EQ(tavrixCheckupTexts(TavrixLocale::en).labels[7], QStringLiteral("Backup status"));
    EXPECT_EQ(tavrixCheckupStatusText(TavrixCheckupStatus::warning), QStringLiteral("TavrixCheckupStatus.warning"));
}

TEST_F(CheckupServiceTest, ADisposedBridgeFailsTheWholeReport) {
    bridge->dispose();
    std::optional<QString> error;
    // Nothing waits for the answer: with a disposed bridge the callback has to run before run
    // returns, and it brings an error instead of a partial report.
    TavrixCheckupService().run(std::nullopt, TavrixAudioDeviceManager(store), cabinet(), shared, std::nullopt, setlists,
                               tavrixStringsFor(TavrixLocale::pt),
                               [&](std::optional<TavrixCheckupReport> r, QString e) {
                                   EXPECT_FALSE(r);
                                   error = e;
                               });
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isEmpty());
    // Lets go of the disposed bridge before the base TearDown runs. From here on shared points at
    // nothing and is not used again.
    bridge.reset();
}

TEST_F(CheckupServiceTest, TheReportRunsAgainAfterABackup) {
    ProviderContainer container;
    container.overrideWith(preferenceStoreProvider, [this](ProviderRef&) { return store; });
    container.overrideWith(tavrixEngineBridgeProvider, [this](ProviderRef&) { return shared; });
    container.overrideWith(songLibraryDatabaseProvider, [this](ProviderRef&) { return database; });
    container.overrideWith(tavrixBackupServiceProvider, [this](ProviderRef&) {
        return std::make_shared<const TavrixBackupService>(store, [this] { return dir.path(); });
    });
    // Held through both waits below and released before the container goes away.
    auto watch = container.watch(tavrixCheckupReportProvider);
    // Empty while the report has no value yet, so the waits below can tell "still computing" from
    // a status.
    auto backupItem = [&]() -> std::optional<TavrixCheckupStatus> {
        const auto report = container.read(tavrixCheckupReportProvider);
        if (!report->value) return std::nullopt;
        return report->value->items.at(7).status;
    };
    ASSERT_TRUE(song_test::waitUntil([&] { return backupItem().has_value(); }));
    EXPECT_EQ(backupItem(), TavrixCheckupStatus::warning);
    // Stores the time directly instead of running a backup. The report learns of it through the
    // invalidated backup status, which makes it run again.
    store->setString(TavrixBackupService::kLastBackupKey, QStringLiteral("2026-12-15T21:07:00.000"));
    container.invalidate(tavrixBackupStatusProvider);
    // The new report may take a while, and until then the old warning can still be read, so the
    // test waits for ok instead of checking once.
    ASSERT_TRUE(song_test::waitUntil([&] { return backupItem() == TavrixCheckupStatus::ok; }));
    watch.reset();
    testing::spinEventLoop();
    // TearDown waits for the fixture's own cabinetLoads; cabinet work started through the
    // container is waited for here, while the container still exists.
    TavrixCabinetIrManager::waitForIdle(container);
}

}  // namespace
}  // namespace tavrix
