// The Stage Desk page over the real engine library and its simulated interface: switching routing
// on reaches the driver, the routing is stored under the interface's name, and the next audio start
// applies it; on an eight-output interface whose name holds "/", as a player would try it.
#include "features/stage_desk/presentation/stage_desk_screen.h"

#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/stage_desk/infrastructure/tavrix_stage_desk_store.h"
#include "features/stage_desk/presentation/stage_desk_widgets.h"
#include "support/child_test_run.h"
#include "support/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tavrix {
namespace {

using ::testing::HasSubstr;
using testing::spinEventLoop;

// What this process writes to standard error while `run` runs.
template <typename Fn>
std::string capturedStandardError(Fn run) {
    // Empties anything already buffered, so text written before the call doesn't land in the
    // captured file.
    std::fflush(stderr);
    // A writable array, because mkstemp replaces the X's in place; the same array then names the
    // file to read back and unlink.
    char path[] = "/tmp/tavrix_stage_ui_stderr_XXXXXX";
    const int file = ::mkstemp(path);
    // Keeps the original descriptor 2 so it can be put back afterwards. Redirecting the
    // descriptor, rather than a C++ stream, also catches what the engine library writes, since it
    // shares this process's descriptor.
    const int saved = ::dup(2);
    ::dup2(file, 2);
    run();
    // Has to come before descriptor 2 is restored, or text still buffered would go to the real
    // standard error and be missing from the result.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    // Opened afresh by name to read from the first byte; the offset of `file` stands at the end of
    // what was written.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    return text.str();
}

TEST(StageDeskRealEngine, RoutingReachesTheDriverIsStoredAndComesBackAtTheNextStart) {
    // Declared first and so destroyed last: the preferences file lies in this directory and must
    // outlive the store's final flush.
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    // Stands outside the container's block because the bridge override below captures it by
    // reference.
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    {
        ProviderContainer container;
        // The page and the test share this one store object, so a save made by the page shows up
        // here without reading the file.
        container.overrideWith(preferenceStoreProvider, [store](ProviderRef&) { return store; });
        container.overrideWith(tavrixEngineBridgeProvider,
                               [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        // Held to the end of the block, so the bridge provider keeps a listener while the page
        // comes and goes.
        ProviderSubscription keep = container.watch(tavrixEngineBridgeProvider);
        auto bridge = container.read(tavrixEngineBridgeProvider);
        bridge->prepare();
        ASSERT_TRUE(bridge->startAudio());
        // Read while the audio runs; the interface's name in it gives the key the routing is saved
        // under.
        const auto info = bridge->stageInfo();
        ASSERT_TRUE(info.has_value());
        const QString key = TavrixStageDeskStore::keyFor(info->outputName);
        {
            // In a block of its own, so the page is gone before the audio stops and before the
            // container it was built on.
            StageDeskScreen page(container);
            page.resize(1440, 900);
            page.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 60000));  // a guard against a hang
            QAbstractButton* toggle = nullptr;
            // The toggle's accessible name tells its current state, so finding it under this name
            // also shows that the page opened with routing off.
            for (auto* b : page.findChildren<QAbstractButton*>()) {
                if (b->accessibleName() == QStringLiteral("DESLIGADO: saída normal")) toggle = b;
            }
            ASSERT_NE(toggle, nullptr);
            // Only what is written before click() returns is captured, so the change must reach
            // the driver within the click itself.
            const std::string log = capturedStandardError([&] { toggle->click(); });
            // The count is not the interface's channel count: the eight-channel test below expects
            // the same 1.
            EXPECT_THAT(log, HasSubstr("STAGE_DESK config: LIGADO saidas=1"));
            // The save may complete after the click returns, so events are processed until the key
            // appears.
            EXPECT_TRUE(QTest::qWaitFor([&] { return store->containsKey(key); }, 60000));  // a guard against a hang
        }
        // Read once the page is destroyed, so the value comes from the store and not from the
        // page's state.
        const auto saved = store->getString(key);
        ASSERT_TRUE(saved.has_value());
        // Only the start is compared, which leaves the rest of the routing free to vary.
        EXPECT_TRUE(saved->startsWith(QStringLiteral("{\"v\":1,\"enabled\":true,")));
        bridge->stopAudio();
        ASSERT_TRUE(bridge->startAudio());
        // Called by hand straight after the restart, with no page open, so the routing can only
        // come from the store.
        const std::string next = capturedStandardError([&] { TavrixStageDeskStore::applySavedAfterStart(*store, *bridge); });
        // The quoted name ties the applied routing to the interface that was started.
        EXPECT_THAT(next, HasSubstr(("APP STAGE_DESK aplicado de \"" + info->outputName + "\" (1 saidas)").toStdString()));
        bridge->stopAudio();
        // Runs events left by the page and the stop while the container still exists; the second
        // call below does so after it is gone.
        spinEventLoop();
    }
    spinEventLoop();
    store->flush();
}

constexpr const char* kEightOutputs = "Palco 1-8 / FOH";

// The library builds its simulated interface from the environment once, when first used. Run in a
// process of its own with the variables set, so an earlier test's interface never stands in.
TEST(StageDeskRealEngine, EightOutputInterfaceWithASlashInItsName) {
    // The variable doubles as the marker: the parent finds another value and starts the child, and
    // the child finds this name and runs the test body.
    if (qEnvironmentVariable("TAVRIX_SIM_RENDER_NAME") != QString::fromUtf8(kEightOutputs)) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVRIX_SIM_RENDER_CHANNELS"), QStringLiteral("8"));
        env.insert(QStringLiteral("TAVRIX_SIM_RENDER_NAME"), QString::fromUtf8(kEightOutputs));
        // Repeats the suite and test name as text, so renaming the test means changing it here
        // too.
        testing::runTestInChildProcess(QStringLiteral("StageDeskRealEngine.EightOutputInterfaceWithASlashInItsName"), env);
        return;
    }
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    {
        ProviderContainer container;
        container.overrideWith(preferenceStoreProvider, [store](ProviderRef&) { return store; });
        container.overrideWith(tavrixEngineBridgeProvider,
                               [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        ProviderSubscription keep = container.watch(tavrixEngineBridgeProvider);
        auto bridge = container.read(tavrixEngineBridgeProvider);
        bridge->prepare();
        ASSERT_TRUE(bridge->startAudio());
        const auto info = bridge->stageInfo();
        ASSERT_TRUE(info.has_value());
        // The name must come back whole, with its slash and spaces, since the storage key is built
        // from it.
        EXPECT_EQ(info->outputName, QString::fromUtf8(kEightOutputs));
        EXPECT_EQ(info->outputChannels, 8);
        {
            StageDeskScreen page(container);
            page.resize(1440, 900);
            page.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 60000));  // a guard against a hang
            // One more turn of events after loading, so that queued layout and show work is done
            // before visibility is checked.
            spinEventLoop();
            bool deviceShown = false;
            for (auto* l : page.findChildren<QLabel*>())
                deviceShown |= l->isVisible() && l->text() == QString::fromUtf8(kEightOutputs) + QStringLiteral("  ·  8 canais");
            EXPECT_TRUE(deviceShown);
            // The page numbers channels from 1, while the stored routing counts from 0: "Canal 1"
            // is "ch":0.
            for (int c = 1; c <= 8; ++c) {
                bool meter = false;
                for (auto* m : page.findChildren<StageMeterRow*>())
                    meter |= m->isVisible() && m->accessibleName() == QStringLiteral("Canal %1").arg(c);
                EXPECT_TRUE(meter) << "Canal " << c;
            }
            // Saving a picture doesn't create missing directories. It is taken before the click,
            // so it shows the page with routing off.
            QDir().mkpath(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
            EXPECT_TRUE(page.grab().save(QStringLiteral(TAVRIX_SCREENSHOT_DIR) + QStringLiteral("/stage_desk_real_eight_outputs.png")));
            QAbstractButton* toggle = nullptr;
            for (auto* b : page.findChildren<QAbstractButton*>()) {
                if (b->accessibleName() == QStringLiteral("DESLIGADO: saída normal")) toggle = b;
            }
            ASSERT_NE(toggle, nullptr);
            const std::string log = capturedStandardError([&] { toggle->click(); });
            EXPECT_THAT(log, HasSubstr("STAGE_DESK config: LIGADO saidas=1"));
            // Spelled out instead of calling keyFor, so a change of key format, which would leave
            // players' saved routings unfound, fails here.
            const QString key = QStringLiteral("tavrix_stage_desk_v1::") + QString::fromUtf8(kEightOutputs);
            EXPECT_TRUE(QTest::qWaitFor([&] { return store->containsKey(key); }, 60000));  // a guard against a hang
            const auto saved = store->getString(key);
            ASSERT_TRUE(saved.has_value());
            // Pins the field order and number format as well as the values: the trim is written
            // -6.0, not -6.
            EXPECT_TRUE(saved->startsWith(QStringLiteral("{\"v\":1,\"enabled\":true,\"sumTrim\":-6.0,\"outputs\":[{\"ch\":0,\"n\":2,")))
                << saved->toStdString();
        }
        bridge->stopAudio();
        spinEventLoop();
    }
    spinEventLoop();
    store->flush();
}

// After the audio stops (the Studio's PAUSE), the page says so rather than show the last
// interface with frozen meters.
TEST(StageDeskRealEngine, StoppedAudioShowsTheStoppedCard) {
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    {
        ProviderContainer container;
        container.overrideWith(preferenceStoreProvider, [store](ProviderRef&) { return store; });
        container.overrideWith(tavrixEngineBridgeProvider,
                               [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        ProviderSubscription keep = container.watch(tavrixEngineBridgeProvider);
        auto bridge = container.read(tavrixEngineBridgeProvider);
        bridge->prepare();
        ASSERT_TRUE(bridge->startAudio());
        // Shows the interface did open, so the card checked below comes from the stop and not from
        // a failed start.
        ASSERT_TRUE(bridge->stageInfo().has_value());
        // Stopped before the page is built: the page meets stopped audio while loading, and
        // loading must still finish.
        bridge->stopAudio();
        {
            StageDeskScreen page(container);
            page.resize(1440, 900);
            page.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 60000));  // a guard against a hang
            spinEventLoop();
            bool stopped = false;
            for (auto* l : page.findChildren<QLabel*>())
                stopped |= l->isVisible() && l->text() == QStringLiteral("Áudio parado. Abra a tela LIVE com a interface ligada e volte aqui.");
            EXPECT_TRUE(stopped);
            // Visibility isn't asked here: no meter rows may exist at all, even hidden.
            EXPECT_TRUE(page.findChildren<StageMeterRow*>().isEmpty());
        }
        spinEventLoop();
    }
    spinEventLoop();
    store->flush();
}

// Only its presence is tested, so the value given to the child doesn't matter.
constexpr const char* kStageRoutingOffMarker = "TAVRIX_STAGE_ROUTING_OFF_CHILD";

// The peak of each channel over the last `frames` frames the simulated interface has played, read
// from the float file it is writing (its 44-byte header rewritten only when it closes).
std::vector<float> stageRenderedPeaks(const QString& path, int channels, int frames) {
    QFile file(path);
    // An empty result tells the caller there is nothing to compare yet, and it tries again.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const qsizetype frameBytes = static_cast<qsizetype>(channels) * 4;
    // Taken from the file's size, as the header is stale during writing. Division drops a
    // half-written last frame: with 8 channels a frame is 32 bytes, so 100 bytes of samples give 3
    // frames. A file shorter than the header gives no frames and all-zero peaks.
    const qsizetype whole = (bytes.size() - 44) / frameBytes;
    std::vector<float> peaks(static_cast<size_t>(channels), 0.0f);
    // With 10000 frames written and 4800 asked for, this reads 5200 to 9999; with fewer than asked
    // for, it starts at 0.
    for (qsizetype f = std::max<qsizetype>(0, whole - frames); f < whole; ++f) {
        for (int c = 0; c < channels; ++c) {
            float v = 0;
            // Copied bytewise because the sample sits in a raw byte buffer. Frame 2, channel 1 of
            // 8 starts at 44 + 64 + 4 = 112.
            std::memcpy(&v, bytes.constData() + 44 + f * frameBytes + c * 4, 4);
            peaks[static_cast<size_t>(c)] = std::max(peaks[static_cast<size_t>(c)], std::fabs(v));
        }
    }
    return peaks;
}

// Routing off, outputs 1 and 2 play the rig: their meters show that level, not silence. The
// interface is built from the environment once per process, so the case runs in a child with a
// looped tone as its capture and the played samples written to a file.
TEST(StageDeskRealEngine, RoutingOffMetersShowWhatOutputsOneAndTwoPlay) {
    if (!qEnvironmentVariableIsSet(kStageRoutingOffMarker)) {
        // Belongs to the parent and holds both the tone the child reads and the file it writes.
        QTemporaryDir dir;
        const QString capture = dir.filePath(QStringLiteral("tone.wav"));
        {
            // Appends the low `bytes` bytes of v, lowest first, as WAV requires: 16 in 4 bytes
            // becomes 10 00 00 00 in hex.
            const auto put = [](QByteArray& b, quint32 v, int bytes) {
                for (int i = 0; i < bytes; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
            };
            // One second at 48000 Hz. The 220 Hz tone fits exactly 220 cycles into it, so the loop
            // joins without a jump.
            constexpr quint32 frames = 48000;
            QByteArray b("RIFF");
            // The RIFF size leaves out its own first 8 bytes: 36 remaining header bytes plus
            // 192000 of samples gives 192036.
            put(b, 36 + frames * 4, 4);
            b.append("WAVEfmt ");
            put(b, 16, 4);
            // Format 3 is IEEE float; with one channel of 32 bits, a frame is 4 bytes and a second
            // 192000.
            put(b, 3, 2);
            put(b, 1, 2);
            put(b, 48000, 4);
            put(b, 48000 * 4, 4);
            put(b, 4, 2);
            put(b, 32, 2);
            b.append("data");
            put(b, frames * 4, 4);
            for (quint32 f = 0; f < frames; ++f) {
                const float v = static_cast<float>(0.3 * std::sin(6.283185307179586 * 220.0 * f / 48000.0));
                quint32 raw = 0;
                // Takes the float's bit pattern, since put() works on integers and a cast would
                // cut the sample to 0.
                std::memcpy(&raw, &v, 4);
                put(b, raw, 4);
            }
            // The file closes at the end of this block, so the tone is complete on disk before the
            // child starts.
            QFile file(capture);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(b);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromUtf8(kStageRoutingOffMarker), QStringLiteral("1"));
        env.insert(QStringLiteral("TAVRIX_SIM_CAPTURE_WAV"), capture);
        env.insert(QStringLiteral("TAVRIX_SIM_CAPTURE_LOOP"), QStringLiteral("1"));
        env.insert(QStringLiteral("TAVRIX_SIM_RENDER_CHANNELS"), QStringLiteral("8"));
        env.insert(QStringLiteral("TAVRIX_SIM_RENDER_WAV"), dir.filePath(QStringLiteral("played.wav")));
        testing::runTestInChildProcess(QStringLiteral("StageDeskRealEngine.RoutingOffMetersShowWhatOutputsOneAndTwoPlay"), env);
        return;
    }
    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    {
        ProviderContainer container;
        container.overrideWith(preferenceStoreProvider, [store](ProviderRef&) { return store; });
        container.overrideWith(tavrixEngineBridgeProvider,
                               [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        ProviderSubscription keep = container.watch(tavrixEngineBridgeProvider);
        auto bridge = container.read(tavrixEngineBridgeProvider);
        bridge->prepare();
        // The tone has a single channel, so the input is set to the first, before the audio
        // starts.
        bridge->setInputChannel(0);
        ASSERT_TRUE(bridge->startAudio());
        {
            StageDeskScreen page(container);
            page.resize(1440, 900);
            page.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 60000));  // a guard against a hang
            // Stops the test here if the count is wrong, as the code below reads channels by
            // index.
            ASSERT_EQ(page.meters().channels(), 8);
            EXPECT_FALSE(page.config().enabled);
            const QString played = qEnvironmentVariable("TAVRIX_SIM_RENDER_WAV");
            std::vector<float> peaks;
            // The meters' fall follows the played level once the rig's sound has settled: both
            // readings are taken at the same moment, the file's over the last 100 ms.
            const auto agree = [&] {
                peaks = stageRenderedPeaks(played, 8, 4800);
                // Below 0.01, about -40 dBFS, the rig counts as not yet sounding, so silence on
                // both sides can't pass as agreement.
                if (peaks.size() != 8 || peaks[0] < 0.01f) return false;
                for (int c = 0; c < 2; ++c) {
                    const double shown = page.meters().hold(c);
                    // Compares in decibels: with 0.30 played, a shown 0.27 is 0.9 dB low and
                    // passes, while 0.25 is 1.6 dB low and fails. The test for a positive value
                    // keeps zero out of the logarithm; a silent second output gives an infinite
                    // difference and fails.
                    if (!(shown > 0) || std::fabs(20.0 * std::log10(shown / peaks[static_cast<size_t>(c)])) > 1.5) return false;
                }
                return true;
            };
            // Both readings are taken again on each try until they agree or 20 seconds pass;
            // `peaks` keeps the last ones for the message.
            EXPECT_TRUE(QTest::qWaitFor(agree, 20000))
                << "played " << (peaks.empty() ? 0.0f : peaks[0]) << ", shown " << page.meters().hold(0);
            // Checks the text the player sees as well as the meter values behind it: rows 1 and 2
            // show hold(0) and hold(1).
            for (int c = 1; c <= 2; ++c) {
                for (auto* m : page.findChildren<StageMeterRow*>()) {
                    if (m->accessibleName() == QStringLiteral("Canal %1").arg(c)) {
                        EXPECT_NE(m->valueText(), QStringLiteral("  -inf dBFS")) << "Canal " << c;
                    }
                }
            }
        }
        bridge->stopAudio();
        spinEventLoop();
    }
    spinEventLoop();
    // Flushed while `dir` still exists, since the store's file lies in it.
    store->flush();
}

}  // namespace
}  // namespace tavrix
