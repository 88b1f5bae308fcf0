// The saved audio-device choice sent at engine start, and the input calibration, against the
// recording engine and a stepped clock.
#include "core/prefs/preference_store.h"
#include "features/settings/infrastructure/tavrix_audio_device_manager.h"
#include "features/settings/infrastructure/tavrix_input_calibration.h"
#include "support/recording_bridge_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace tavrix {
namespace {

using ::testing::ElementsAre;

// Adds a preference store in a temporary folder to the recording bridge. The base is set up first
// and torn down last, so the bridge is there for as long as the store is in use.
class AudioChoiceTest : public testing::RecordingBridgeTest {
protected:
    void SetUp() override {
        RecordingBridgeTest::SetUp();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
    }
    void TearDown() override {
        store->flush();
        RecordingBridgeTest::TearDown();
    }

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
};

TEST_F(AudioChoiceTest, ApplyPersistedSelectionSendsTheSavedChoice) {
    struct Case {
        const char* name;
        std::function<void(TavrixAudioDeviceManager&)> save;
        // The first four entries are the calls in the order they must reach the engine; the fifth
        // is the log note that sums up the choice.
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing saved", [](TavrixAudioDeviceManager&) {},
         {"audio_backend 0  0", "preferred_capture ", "preferred_render ", "input_channel -1",
          "log_note escolha salva: entrada=automatico saida=automatico canal=automatico"}},
        {"channel 0 logged as 1",
         [](TavrixAudioDeviceManager& m) {
             // The channel is stored and sent counting from 0 but logged counting from 1, so 0
             // must not be mistaken for the unset value, -1, which is logged as "automatico".
             m.setSelectedCaptureId(QStringLiteral("{cap}"));
             m.setSelectedRenderId(QStringLiteral("__TAVRIX_WINDOWS_DEFAULT__"));
             m.setSelectedInputChannel(0);
         },
         {"audio_backend 0  0", "preferred_capture {cap}", "preferred_render __TAVRIX_WINDOWS_DEFAULT__",
          "input_channel 0", "log_note escolha salva: entrada={cap} saida=__TAVRIX_WINDOWS_DEFAULT__ canal=1"}},
        {"rapid back end with a saved driver",
         [](TavrixAudioDeviceManager& m) { m.saveAudioBackend(2, 128, QStringLiteral("Focusrite USB")); },
         {"audio_backend 2 Focusrite USB 128", "preferred_capture ", "preferred_render ", "input_channel -1",
          "log_note escolha salva: entrada=automatico saida=automatico canal=automatico"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is shared by all cases, so without this the ids and channel saved in the
        // second would show up in the third.
        for (const QString& k : store->keys()) store->remove(k);
        recorder.reset();
        TavrixAudioDeviceManager manager(store);
        c.save(manager);
        manager.applyPersistedSelection(*bridge);
        // Log notes take no handle: read them as recorded.
        auto got = callsStartingWith("");
        // Cuts off later calls, and fills up with empty strings if there were fewer than four, so
        // a missing call fails the comparison below instead of an index.
        got.resize(4);
        const auto notes = recorder.callsStartingWith("log_note");
        ASSERT_EQ(notes.size(), 2u);
        // The first note describes the system and differs between machines, so only its start is
        // checked.
        EXPECT_THAT(notes[0], ::testing::StartsWith("log_note sistema="));
        got.push_back(notes[1]);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(AudioChoiceTest, TheOtherPlatformsChannelAnswersZeroAndZero) {
    TavrixAudioDeviceManager manager(store);
    // The saved 5 can still be read back, yet it does not affect the resolved ids, which are 0 for
    // both. An id never saved reads as -1.
    store->setInt(QString::fromLatin1(kTavrixAndroidInputKey), 5);
    const auto ids = manager.resolveAndroidDeviceIds();
    EXPECT_EQ(ids.inputDeviceId, 0);
    EXPECT_EQ(ids.outputDeviceId, 0);
    EXPECT_EQ(manager.selectedAndroidInputId(), 5);
    EXPECT_EQ(manager.selectedAndroidOutputId(), -1);
}

TEST_F(AudioChoiceTest, CalibrationSetsTheTrimFromThePeakOrLeavesEverythingWithoutSignal) {
    struct Case {
        float peak;
        double trim;
        bool answered;
        double rawDb;
        double newTrim;
    };
    // The raw level is the peak in dB less the trim in force, and the new trim brings it to -18
    // dB. A peak of 0.5 is -6.0206 dB, so the trim is -18 + 6.0206 = -11.9794. A peak of 0.002 is
    // -53.9794 dB; less the trim of 6 that is -59.9794, which would need 41.98 and is held at 24.
    // 0.0009 and NaN count as no signal.
    const Case cases[] = {
        {0.5f, 0.0, true, -6.0206, -11.9794},
        {0.002f, 6.0, true, -59.9794, 24.0},
        {0.0009f, 3.0, false, 0, 0},
        {std::numeric_limits<float>::quiet_NaN(), 3.0, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        store->setDouble(QString::fromLatin1(kTavrixInputTrimKey), c.trim);
        recorder.reset();
        recorder.setInputPeak(c.peak);
        std::function<void()> pending;
        int waitedMs = 0;
        // Keeps the delay and the continuation instead of waiting, so the test decides when the
        // 4000 ms are over.
        TavrixInputCalibration calibration(store, [&](int ms, std::function<void()> then) {
            waitedMs = ms;
            pending = std::move(then);
        });
        // The fixture still owns the bridge; the empty deleter keeps this second owner from
        // deleting it too.
        std::shared_ptr<TavrixEngineBridge> shared(bridge.get(), [](TavrixEngineBridge*) {});
        // The outer optional says whether the callback came, the inner one whether it brought a
        // measurement.
        std::optional<TavrixInputCalibration::Result> answer;
        calibration.calibrate(shared, [&](TavrixInputCalibration::Result r) { answer = r; });
        // One peak read comes before the wait and a second after it; there must be no answer in
        // between.
        EXPECT_THAT(calls(), ElementsAre("input_peak"));
        EXPECT_EQ(waitedMs, 4000);
        ASSERT_TRUE(pending);
        EXPECT_FALSE(answer.has_value());
        pending();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->has_value(), c.answered);
        if (c.answered) {
            EXPECT_NEAR((*answer)->first, c.rawDb, 1e-3);
            EXPECT_NEAR((*answer)->second, c.newTrim, 1e-3);
            EXPECT_NEAR(calibration.load(), c.newTrim, 1e-3);
            // The new trim is stored and also sent to the engine as the last call, with six
            // significant digits: -11.9794, or 24.
            EXPECT_EQ(calls().back(), "enqueue 10 2 " + QString::number(c.newTrim, 'g', 6).toStdString());
        } else {
            EXPECT_EQ(calibration.load(), c.trim);
            // Without signal there are the two peak reads and nothing else: no trim is sent and
            // the stored one stays.
            EXPECT_THAT(calls(), ElementsAre("input_peak", "input_peak"));
        }
    }
}

TEST_F(AudioChoiceTest, CalibrationAnswersNoneWhenTheBridgeIsGoneAfterTheWait) {
    std::function<void()> pending;
    TavrixInputCalibration calibration(store, [&](int, std::function<void()> then) { pending = std::move(then); });
    std::optional<TavrixInputCalibration::Result> answer;
    {
        // The test's only shared owner ends with this block, although the bridge itself lives on
        // in the fixture. The continuation must still answer, with none, and must not create the
        // trim key.
        std::shared_ptr<TavrixEngineBridge> shared(bridge.get(), [](TavrixEngineBridge*) {});
        calibration.calibrate(shared, [&](TavrixInputCalibration::Result r) { answer = r; });
    }
    pending();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
    EXPECT_FALSE(store->containsKey(QString::fromLatin1(kTavrixInputTrimKey)));
}

}  // namespace
}  // namespace tavrix
